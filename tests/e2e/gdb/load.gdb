# The board started with another program (a test guest that only loops);
# gdb loads the firmware into its flash.  The flash is the board's: a reset
# runs what was loaded, compare-sections matches, run to main stops there
# with the frames named, and kill and run start the loaded firmware again.
#
# board-image: idle
# expect: Loading section \.text, size 0x[0-9a-f]+ lma 0x10001000
# expect: Start address 0x10001018, load size \d+
# expect: power-on reset: the core is halted at 0x10001018
# expect: Section \.text, range 0x10001000 -- 0x[0-9a-f]+: matched\.
# expect: Section \.data, range 0x[0-9a-f]+ -- 0x[0-9a-f]+: matched\.
# expect: Breakpoint 1, main \(\) at .*main\.cpp:\d+
# expect: ^#0  main \(\) at .*main\.cpp:\d+
# expect: \[Inferior 1 \(Remote target\) killed\]
# expect: Breakpoint 1, main \(\) at .*main\.cpp:\d+
# console: Brantel Technologies
load
monitor reset halt
compare-sections
break main
continue
bt
kill
run
delete
detach
