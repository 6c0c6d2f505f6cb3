# kill and run over extended-remote, as a probe's user restarts: the board
# is reset from what its flash holds and held meanwhile, run starts it
# again to the breakpoint, and gdb shows the new registers (the server's
# answer to run is a stop, so gdb reads them again).
#
# expect: Breakpoint 1, main \(\) at .*main\.cpp:\d+
# expect: \[Inferior 1 \(Remote target\) killed\]
# expect: simulated time 0\.000000000 s, 0 core cycles
# expect: Breakpoint 1, main \(\) at .*main\.cpp:\d+
# expect: ^pc\s+0x[0-9a-f]+\s+0x[0-9a-f]+ <main\(\)>
# expect: ^sp\s+0x2000[0-9a-f]{4}
# expect: Inferior 1 \(Remote target\) detached
# sim: debugger 1: killed the program: the board is reset and held until run or attach
# sim: debugger 1: started the program: power-on reset, the core is halted at 0x10001018
break main
continue
kill
monitor time
run
info registers pc sp
detach
