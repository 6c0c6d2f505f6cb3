# detach over extended-remote keeps the connection and leaves the board
# running without the breakpoints; attach 1 halts it where it got to, and
# it is debugged as before.
#
# expect: Breakpoint 1, main \(\) at .*main\.cpp:\d+
# expect: \[Inferior 1 \(Remote target\) detached\]
# expect: ^#\d+ .* main \(\) at .*main\.cpp:\d+
# expect: typing 4 characters: dia\\r
# expect: Breakpoint 2, execute_command \(cmd_string=.*"dia"\)
# expect: \[Inferior 1 \(Remote target\) detached\]
# sim: debugger 1: detached: the board runs on; attach 1 or run takes it again
# sim: debugger 1: attached: the core is halted at 0x1000[0-9A-F]{4}
# console: dia\r\n>0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>
break main
continue
delete
detach
shell sleep 0.3
attach 1
bt
break execute_command
monitor type dia\r
continue
delete
detach
