#!/usr/bin/env bash
# The mutation check of the device table: the simulator's chips keep their
# own facts, so a wrong figure in the program's table (io/devices.cpp) must
# make some test fail. Each mutant changes one value of one row in a scratch
# copy of the tree, builds it (one shared build folder: only the table and
# what links it rebuild) and runs the tests that drive the program against
# the simulated chips. A mutant that passes them survives. The check fails
# when a mutant survives that should not: every mutant that shortens a time,
# grows a latch row, changes an ID, narrows a mask or shrinks a size must be
# killed; a mutant that only makes a wait longer may survive (marked so).
#
# Usage: scripts/mutate.sh [NUMBER...]   (default: every mutant)
# ZOT_MUTATE_DIR: the scratch folder (default: build-mutate in the tree; kept
# between runs so rebuilds stay incremental).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(pwd)
scratch=${ZOT_MUTATE_DIR:-$tree/build-mutate}
jobs=${ZOT_MUTATE_JOBS:-8}

# The tests that run the program against the simulator: the families end to
# end, the simulated chips and circuits, the memory operations on the
# simulator and the end-to-end runs. (Tests that restate the table itself,
# such as the device list's text, are left out: they would kill any mutant
# without proving anything about the witness.)
tests='^(Families[A-Za-z]*|MemopsSimTest|Sim[A-Za-z]*|EndToEnd|LinesEndToEnd|Robustness)[./]'

# number | expect (killed, or may-survive) | row | field | new value | what it means
# A row is a device's name, or a family's device_family:: name (its row in
# the family table). Device fields: words bytes id latch prog data erase
# mask0 mask1; family fields: row (the write row the program loads).
mutants=(
  "1|killed|16F818|erase|2|16F818 chip erase 2 ms instead of 8 (a shorter time)"
  "2|killed|16F819|data|1|16F819 EEPROM write 1 ms instead of 10 (a shorter time)"
  "3|killed|16F87|mask1|0x0001|16F87 second configuration mask 0x0001 instead of 0x0003 (a narrower mask)"
  "4|killed|device_family::f87_88|row|8|16F87/88 write row of 8 words instead of 4 (a larger row)"
  "5|killed|16F628A|id|0x1080|16F628A device ID 0x1080 instead of 0x1060 (another ID)"
  "6|killed|16F877|words|4096|16F877 program memory 4096 words instead of 8192 (a smaller size)"
  "7|killed|16F84A|prog|4|16F84A program write 4 ms instead of 8 (a shorter time)"
  "8|killed|16F627A|data|3|16F627A EEPROM write 3 ms instead of 6 (a shorter time)"
  "9|killed|16F873A|erase|5|16F873A chip erase 5 ms instead of 10 (a shorter time)"
  "10|killed|16F648A|bytes|128|16F648A data EEPROM 128 bytes instead of 256 (a smaller size)"
  "11|killed|16F877A|mask0|0x2FCB|16F877A configuration mask without bit 2 (a narrower mask)"
  "12|may-survive|16F88|prog|3|16F88 program block 3 ms instead of 2 (a longer wait)"
  "13|killed|16F628|prog|8|16F628 program write 8 ms instead of 13 (a shorter time)"
  "14|killed|16F877|prog|4|16F877 program write 4 ms instead of 8 (a shorter time)"
)

field_index() {
  case "$1" in
    words) echo 2 ;; bytes) echo 3 ;; id) echo 6 ;; latch) echo 8 ;; prog) echo 9 ;;
    data) echo 10 ;; erase) echo 11 ;; mask0) echo 13.0 ;; mask1) echo 13.1 ;; row) echo 5 ;;
    *) echo "unknown field $1" >&2; return 1 ;;
  esac
}

# Rewrites one field of the row named $1 in the table file $4: field $2, value $3.
mutate_row() {
  local key="\"$1\""
  case "$1" in device_family::*) key="$1" ;; esac
  awk -v name="$key" -v field="$2" -v value="$3" '
    function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
    index($0, "{" name ",") > 0 && !done {
      lo = index($0, "{"); hi = length($0)
      while (substr($0, hi, 1) != "}") hi--
      body = substr($0, lo + 1, hi - lo - 1)
      n = 0; depth = 0; cur = ""
      for (i = 1; i <= length(body); i++) {
        c = substr(body, i, 1)
        if (c == "{") depth++
        if (c == "}") depth--
        if (c == "," && depth == 0) { f[n++] = trim(cur); cur = "" } else cur = cur c
      }
      f[n++] = trim(cur)
      split(field, at, ".")
      if (at[2] == "") {
        f[at[1]] = value
      } else {
        inner = f[at[1]]; gsub(/[{}]/, "", inner); split(inner, m, ",")
        m[at[2] + 1] = value
        f[at[1]] = "{" trim(m[1]) ", " trim(m[2]) "}"
      }
      line = substr($0, 1, lo)
      for (i = 0; i < n; i++) line = line (i ? ", " : "") f[i]
      print line substr($0, hi); done = 1; next
    }
    { print }' "$4" >"$4.new"
  if cmp -s "$4" "$4.new"; then
    echo "mutate.sh: row $1 field $2 not changed: the table has changed shape" >&2
    return 1
  fi
  mv "$4.new" "$4"
}

# The scratch tree: the sources as they are, never the build folders. A file
# is copied only when its contents differ (so it gets a new time and
# rebuilds, and nothing else does); a file gone from the tree goes from it.
mkdir -p "$scratch/src"
rm -rf "$scratch/incoming"
mkdir -p "$scratch/incoming"
(cd "$tree" && tar --exclude="./build*" --exclude=./.git -cf - .) | (cd "$scratch/incoming" && tar -xf -)
(cd "$scratch/incoming" && find . -type f) | while IFS= read -r f; do
  if ! cmp -s "$scratch/incoming/$f" "$scratch/src/$f"; then
    mkdir -p "$(dirname "$scratch/src/$f")"
    cp "$scratch/incoming/$f" "$scratch/src/$f"
  fi
done
(cd "$scratch/src" && find . -type f) | while IFS= read -r f; do
  [ -e "$scratch/incoming/$f" ] || rm -f "$scratch/src/$f"
done
rm -rf "$scratch/incoming"
table="$scratch/src/io/devices.cpp"
cp -p "$table" "$scratch/devices.cpp.orig"
cmake -S "$scratch/src" -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOT_WERROR=ON \
  >/dev/null

selected=("$@")
survivors=0
unexpected=0
summary=()
for m in "${mutants[@]}"; do
  IFS='|' read -r number expect row field value what <<<"$m"
  if [ ${#selected[@]} -gt 0 ] && [[ ! " ${selected[*]} " == *" $number "* ]]; then continue; fi
  cp -p "$scratch/devices.cpp.orig" "$table"
  mutate_row "$row" "$(field_index "$field")" "$value" "$table"
  start=$(date +%s)
  if ! cmake --build "$scratch/build" -j"$jobs" >"$scratch/build.log" 2>&1; then
    result="killed (does not build)"
  elif ctest --test-dir "$scratch/build" -j"$jobs" -R "$tests" </dev/null \
      >"$scratch/mutant-$number.log" 2>&1; then
    result="SURVIVED"
  else
    failed=$(grep -c '(Failed)\|(Timeout)\|(SEGFAULT)\|(Subprocess aborted)' \
      "$scratch/mutant-$number.log" || true)
    result="killed ($failed tests failed)"
  fi
  seconds=$(( $(date +%s) - start ))
  if [ "$result" = "SURVIVED" ]; then
    survivors=$((survivors + 1))
    [ "$expect" = "may-survive" ] || unexpected=$((unexpected + 1))
  fi
  line=$(printf '%3s  %-28s %-12s %4ss  %s' "$number" "$result" "($expect)" "$seconds" "$what")
  echo "$line"
  summary+=("$line")
done
# Leave the scratch table as the tree has it, so the next run starts clean.
cp "$scratch/devices.cpp.orig" "$table"

echo "mutation check: ${#summary[@]} mutants, $survivors survived, $unexpected of them unexpectedly"
[ "$unexpected" -eq 0 ]
