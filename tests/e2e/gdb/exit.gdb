# A scripted run whose input is done while gdb waits for the board: gdb is
# told the program exited, with the run's exit status, and stderr says why.
#
# sim-args: --input dia\r --expect no_failure
# expect: \[Inferior 1 \(Remote target\) exited with code 01\]
# sim: the run ended with status 1 \(the scripted input is done\) while the debugger waited for the board: it is told the program exited
# sim-status: 1
continue
