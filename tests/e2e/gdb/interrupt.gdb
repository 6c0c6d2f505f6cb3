# A running core interrupted (the harness sends gdb SIGINT once it sees
# @@interrupt), a bridge failure injected and the firmware's report of it,
# the board's time and figures, and a power-on reset that halts the core at
# the reset vector: gdb shows the new registers from its next step on.
#
# expect: Program received signal SIGINT, Interrupt\.
# expect: simulated time 0\.\d+ s, \d+ core cycles
# expect: channel 1's bridge reports diagnosis 0xD3
# expect: Program received signal SIGINT, Interrupt\.
# expect: bridgeterm-sim statistics:
# expect: monitor commands of bridgeterm-sim:
# expect: power-on reset: the core is halted at 0x10001018 <Reset_Handler>, sp 0x20000520
# expect: gdb reads the registers again at its next step or stop
# expect: simulated time 0\.000000000 s
# expect: ^pc\s+0x1000101a\s+0x1000101a <Reset_Handler\(\)\+2>
# console: (CH1 UV, no failure ch2)
echo @@interrupt\n
continue
monitor time
monitor diag 1 d3
monitor type dia\r
echo @@interrupt\n
continue
monitor stats
monitor help
monitor reset
monitor time
stepi
info registers pc
detach
