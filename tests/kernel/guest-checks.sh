#!/bin/sh
# Runs inside the real-kernel guest (busybox sh, as root): zot's real back-ends
# against the kernel's drivers. GPIO on a gpio-sim chip, ppdev on the emulated
# parallel port, the 8250 driver on the emulated 16550 at 0x2F8. Each line
# level is read from the kernel's side (gpio-sim's sysfs, the port registers
# through /dev/port). Prints one PASS or FAIL line per check, MEASURED lines
# for what is only recorded, and "N passed, N failed" at the end.
export PATH=/bin
cd /tmp || exit 1
passed=0
failed=0

expect() { # NAME GOT WANT
  if [ "$2" = "$3" ]; then
    echo "PASS $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1: got '$2', want '$3'; zot said:"
    sed 's/^/    /' out
    failed=$((failed + 1))
  fi
}

# The test mode with its keys on a pipe: one byte per key. zot flushes each
# prompt before it waits, so a prompt on the last line of its output means it
# waits there.
start_zot() { # ARGS...
  rm -f keys out
  mkfifo keys
  zot "$@" <keys >out 2>&1 &
  zot_pid=$!
  exec 3>keys
}

wait_prompt() { # TEXT: the start of the prompt zot must be waiting at
  tries=0
  while :; do
    case "$(tail -n 1 out)" in "$1"*) return 0 ;; esac
    tries=$((tries + 1))
    if [ $tries -gt 600 ] || ! kill -0 "$zot_pid" 2>/dev/null; then
      echo "FAIL no prompt \"$1\"; zot said:"
      sed 's/^/    /' out
      failed=$((failed + 1))
      return 1
    fi
    usleep 50000
  done
}

key() { printf "$1" >&3; }

end_zot() { # the exit status of zot, after its input is closed
  exec 3>&-
  wait "$zot_pid" 2>/dev/null
}

# A second zot (as root, or as USER) while the first waits at a prompt must
# be refused.
second_zot() { # NAME [USER]
  if [ -n "${2:-}" ]; then su "$2" -c "zot -q"; else zot -q; fi </dev/null >out2 2>&1
  expect "$1: a second zot is refused" "$?/$(grep -c 'in use by' out2)" 1/1
  echo "MEASURED $1: $(grep 'in use by' out2)"
}

# ---- GPIO: a gpio-sim chip of 28 lines labelled zot-sim, those in use named as on a Pi ----
mount -t configfs none /sys/kernel/config
sim=/sys/kernel/config/gpio-sim/zot
mkdir $sim $sim/bank0
echo 28 >$sim/bank0/num_lines
echo zot-sim >$sim/bank0/label
for n in 4 17 22 23 24 27; do
  mkdir $sim/bank0/line$n
  echo "GPIO$n" >$sim/bank0/line$n/name
done
echo 1 >$sim/live
chip=$(cat $sim/bank0/chip_name)
lines=/sys/devices/platform/$(cat $sim/dev_name)/$chip
expect "gpio-sim chip is /dev/gpiochip0" "$chip $(ls /dev/gpiochip0)" "gpiochip0 /dev/gpiochip0"

# Levels, and pulls (1 = pull-up), of vdd=24 mclr=4 (active low) clk=17
# data=27 pgm=23, in that order. A line's pull is what an input reads, and
# a back-end that asks for a bias changes it.
gpio_levels() {
  for n in 24 4 17 27 23; do printf '%s' "$(cat $lines/sim_gpio$n/value)"; done
}
gpio_pulls() {
  for n in 24 4 17 27 23; do
    case $(cat $lines/sim_gpio$n/pull) in pull-up) printf 1 ;; *) printf 0 ;; esac
  done
}
pull() { echo "pull-$2" >$lines/sim_gpio$1/pull; }
for n in 4 17 22 23 24 27; do pull $n down; done

export ZQGPIO=gpiochip0:vdd=24,mclr=~4,clk=GPIO17,data=GPIO27,pgm=23
expect "GPIO lines before zot" "$(gpio_levels)" 00000

# Each step with the levels it must leave (vdd mclr clk data pgm): exactly
# the named line moves, MCLR's line is low when MCLR is high.
gpio_step() { # PROMPT LEVELS
  wait_prompt "$1" && expect "GPIO test mode: $1" "$(gpio_levels)" "$2"
  key x
}
start_zot -q
wait_prompt "Debug mode entered" && echo "MEASURED GPIO pulls while zot holds the lines: $(gpio_pulls)"
gpio_step "Debug mode entered" 01000
wait_prompt "Remove PIC" && second_zot GPIO
gpio_step "Remove PIC" 01000
gpio_step "VDD on [line 24 (GPIO24)]" 11000
gpio_step "CLK (RB6) high [line 17 (GPIO17)]" 11100
gpio_step "OUT (RB7) high [line 27 (GPIO27)]" 11010
gpio_step "MCLR high [line 4 (GPIO4)]" 10000
gpio_step "PGM high [line 23 (GPIO23)]" 11001
gpio_step "PGM high, MCLR high" 10001
# IN on the shared data line: the resistor is the line's pull, set while the
# prompt waits (the line is an input then).
wait_prompt "Connect a 220 ohm resistor from RB7 to VDD" && pull 27 up
key x
wait_prompt "Connect a 220 ohm resistor from RB7 to GND" && pull 27 down
expect "GPIO test mode: IN reads the pull-up" "$(grep -c '^Input OK' out)" 1
key x
wait_prompt "Start over" && expect "GPIO test mode: off levels at the end of a pass" "$(gpio_levels)" 01000
expect "GPIO test mode: IN reads the pull-down" "$(grep -c '^Input OK' out)" 2
key '\003'
end_zot
expect "GPIO test mode: ^C leaves with status 0" $? 0
echo "MEASURED GPIO levels after zot released the lines: $(gpio_levels) (pulls $(gpio_pulls))"
expect "GPIO released lines drop to their pull" "$(gpio_levels)" "$(gpio_pulls)"

# After a signal, with VDD driven on: the released lines read their pulls,
# VDD's line included. MCLR's line is pulled up, as a circuit's resistor
# would hold its switch.
pull 4 up
for sig in INT KILL; do
  start_zot -q
  key xx
  wait_prompt "VDD on" && expect "GPIO VDD on before SIG$sig" "$(gpio_levels)" 11000
  kill -$sig $zot_pid
  end_zot
  echo "MEASURED GPIO levels after SIG$sig at VDD on: $(gpio_levels) (pulls $(gpio_pulls))"
  expect "GPIO levels after SIG$sig are the pulls" "$(gpio_levels)" "$(gpio_pulls)"
  expect "GPIO VDD off after SIG$sig" "$(gpio_levels | cut -c1)" 0
done
pull 4 down

# A chip made of pulls: an IN line of its own (line 22), pulled up, reads
# ones as an erased chip does. (Not the data line: a back-end that biases
# its outputs would set that line's pull itself.) The chip by its label.
export ZQGPIO=zot-sim:vdd=24,mclr=~4,clk=GPIO17,out=GPIO27,in=GPIO22,pgm=23
pull 22 up
printf ':10000000FF3FFF3FFF3FFF3FFF3FFF3FFF3FFF3F00\n:00000001FF\n' >blank.hex
zot -f84 -v blank.hex </dev/null >out 2>&1
expect "GPIO verify of an erased image on a pulled-up IN line passes" "$?/$(grep -c '^Verifying' out)" 0/1
echo "MEASURED GPIO levels after verify: $(gpio_levels) (pulls $(gpio_pulls))"
expect "GPIO levels after verify are the pulls" "$(gpio_levels)" "$(gpio_pulls)"
zot -f84 -d dump.hex </dev/null >out 2>&1
expect "GPIO dump of the pulled-up chip" "$(grep -c 'PIC is erased - nothing to dump' out)" 1
expect "GPIO levels after dump are the pulls" "$(gpio_levels)" "$(gpio_pulls)"
expect "GPIO IN keeps its pull-up" "$(cat $lines/sim_gpio22/pull)" pull-up
unset ZQGPIO

# ---- Parallel port: circuit 8 on /dev/parport0 (ppdev), registers at 0x378 ----
port_byte() { # ADDRESS (decimal): one register through /dev/port, in hex
  dd if=/dev/port bs=1 skip="$1" count=1 2>/dev/null | hexdump -e '1/1 "%02X"'
}
lpt_regs() { echo "$(port_byte 888) $(port_byte 890)"; }  # data, control
echo "MEASURED LPT data/control before zot: $(lpt_regs)"

export ZQSETUP=8 ZQPORT=1
# Off levels: data FF (MCLR is D0, active low), control DF; /STROBE (CLK),
# /AUTOLF (OUT) and /SELECTIN (READ) are inverted by the port, /INIT (PGM)
# is active low in the circuit.
lpt_step() { # PROMPT DATA CONTROL
  wait_prompt "$1" && expect "LPT test mode: $1" "$(lpt_regs)" "$2 $3"
  key x
}
start_zot -q
lpt_step "Debug mode entered" FF DF
wait_prompt "Remove PIC" && second_zot LPT
lpt_step "Remove PIC" FF DF
lpt_step "CLK (RB6) high" FF DE
lpt_step "OUT (RB7) high" FF DD
lpt_step "MCLR high" FE DF
lpt_step "PGM high ..." FF DB
lpt_step "PGM high, MCLR high" FE DB
# The IN checks read BUSY, which qemu's port ties to the strobe: only the
# registers are checked there.
lpt_step "Connect a 220 ohm resistor from RB7 to VDD" FF D5
lpt_step "Connect a 220 ohm resistor from RB7 to GND" FF D7
wait_prompt "Start over" && expect "LPT test mode: Start over" "$(lpt_regs)" "FF DF"
key '\003'
end_zot
expect "LPT test mode: ^C leaves with status 0" $? 0
echo "MEASURED LPT data/control after zot: $(lpt_regs)"
expect "LPT off levels stay after exit" "$(lpt_regs)" "FF DF"
start_zot -q
key xx
wait_prompt "CLK (RB6) high" && expect "LPT CLK high before SIGKILL" "$(lpt_regs)" "FF DE"
kill -KILL $zot_pid
end_zot
echo "MEASURED LPT data/control after SIGKILL at CLK high: $(lpt_regs)"
expect "LPT registers after SIGKILL keep the last levels" "$(lpt_regs)" "FF DE"
unset ZQSETUP ZQPORT

# ---- Serial port: circuit 13 on /dev/ttyS1 (8250), MCR 0x2FC, LCR 0x2FB ----
com_regs() { echo "$(port_byte 764) $(port_byte 763)"; }  # MCR, LCR
echo "MEASURED COM2 MCR/LCR before any open: $(com_regs)"
# What the kernel does by itself: a plain open and close from the shell.
exec 4<>/dev/ttyS1
echo "MEASURED COM2 MCR/LCR while the shell holds it open: $(com_regs)"
expect "COM open raises DTR, RTS and OUT2; LCR 8N1 with the even-parity bit" "$(com_regs)" "0B 13"
exec 4>&-
echo "MEASURED COM2 MCR/LCR after the shell closed it (hupcl): $(com_regs)"
expect "COM close with HUPCL drops DTR, RTS and OUT2" "$(com_regs)" "00 13"

export ZQSETUP=13 ZQPORT=2
echo 'user:x:1000:1000::/tmp:/bin/sh' >/etc/passwd
echo 'user:x:1000:' >/etc/group
chmod 666 /dev/ttyS1
# MCR: DTR (bit 0) = OUT, RTS (bit 1) = CLK, OUT2 (bit 3) set by the driver.
# LCR: the break (bit 6) is MCLR, active low: held while MCLR is low.
com_step() { # PROMPT MCR LCR
  wait_prompt "$1" && expect "COM test mode: $1" "$(com_regs)" "$2 $3"
  key x
}
start_zot -q
com_step "Debug mode entered" 08 53
# A second zot is refused at its lock file, before it opens the device: an
# open raises DTR and RTS, and TIOCEXCL would let root's open through.
wait_prompt "Remove PIC" && second_zot "COM (user)" user
expect "COM lines after a user's second zot was refused" "$(com_regs)" "08 53"
second_zot "COM (root)"
expect "COM lines after root's second zot was refused" "$(com_regs)" "08 53"
key x
com_step "CLK (RB6) high" 0A 53
com_step "OUT (RB7) high" 09 53
com_step "MCLR high" 08 13
com_step "Connect a 220 ohm resistor from RB7 to VDD" 09 53
com_step "Connect a 220 ohm resistor from RB7 to GND" 08 53
wait_prompt "Start over" && expect "COM test mode: Start over" "$(com_regs)" "08 53"
key '\003'
end_zot
expect "COM test mode: ^C leaves with status 0" $? 0
echo "MEASURED COM2 MCR/LCR after zot closed it: $(com_regs)"
expect "COM after close: OUT2 off, break cleared by the driver" "$(com_regs)" "00 13"
start_zot -q
key xx
wait_prompt "CLK (RB6) high" && expect "COM CLK high before SIGKILL" "$(com_regs)" "0A 53"
kill -KILL $zot_pid
end_zot
echo "MEASURED COM2 MCR/LCR after SIGKILL at CLK high: $(com_regs)"
expect "COM after SIGKILL: RTS kept (no hang-up), break cleared" "$(com_regs)" "02 13"
unset ZQSETUP ZQPORT

echo "$passed passed, $failed failed"
