; blink84.asm - blinks an LED on RB0 of a PIC16F84 (4 MHz crystal).
; Build: gpasm blink84.asm   (writes blink84.hex, byte-addressed INHX8M)
; The data EEPROM holds two bytes (a blink count and a marker) so a
; programmer has data memory to write and verify; the ID words hold a
; version number.

        list    p=16f84
        include <p16f84.inc>
        errorlevel -302         ; TRISB is reached through bank 1 on purpose

        __config _CP_OFF & _WDT_OFF & _PWRTE_ON & _XT_OSC
        __idlocs 0x0102

count1  equ     0x0C            ; delay counters in file registers
count2  equ     0x0D

        org     0x0000
reset   goto    start

        org     0x0005
start   bsf     STATUS, RP0     ; bank 1
        movlw   b'11111110'     ; RB0 output, the rest inputs
        movwf   TRISB
        bcf     STATUS, RP0     ; bank 0
        clrf    PORTB
loop    movlw   0x01
        xorwf   PORTB, f        ; toggle the LED
        call    delay
        goto    loop

; About 200 ms at 4 MHz.
delay   movlw   0xFF
        movwf   count2
outer   movlw   0xFF
        movwf   count1
inner   decfsz  count1, f
        goto    inner
        decfsz  count2, f
        goto    outer
        return

        org     0x2100          ; data EEPROM
        de      0x05, 0xA5

        end
