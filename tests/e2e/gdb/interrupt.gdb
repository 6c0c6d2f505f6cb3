# A running core interrupted (the harness sends gdb SIGINT once it sees
# @@interrupt), a bridge failure injected and the firmware's report of it,
# the board's time and figures, and a power-on reset that halts the core at
# the reset vector.
#
# expect: Program received signal SIGINT, Interrupt\.
# expect: simulated time 0\.\d+ s, \d+ core cycles
# expect: channel 1's bridge reports diagnosis 0xD3
# expect: Program received signal SIGINT, Interrupt\.
# expect: bridgeterm-sim statistics:
# expect: monitor commands of bridgeterm-sim:
# expect: power-on reset: the core is halted at 0x10001018
# expect: ^pc\s+0x10001018\s+0x10001018 <Reset_Handler
# expect: simulated time 0\.000000000 s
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
maintenance flush register-cache
info registers pc
monitor time
detach
