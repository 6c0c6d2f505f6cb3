# A breakpoint in the command interpreter catches a line typed on the
# console; the line buffer by its symbol, the call chain through the
# SysTick exception, steps through C++ lines, finish, the registers and
# the vector table; detached, the board answers the command.
#
# expect: Breakpoint 1 at 0x[0-9a-f]+: file .*shell\.cpp
# expect: typing 4 characters: dia\\r
# expect: Breakpoint 1, execute_command \(cmd_string=.*"dia"\) at .*shell\.cpp:\d+
# expect: \$1 = "dia", '\\000' <repeats 16 times>
# expect: #0  execute_command \(
# expect: #1  0x[0-9a-f]+ in SysTick_Handler \(\) at .*shell\.cpp:\d+
# expect: #2  <signal handler called>
# expect: #3  main \(\) at .*main\.cpp:\d+
# expect: ^\d+\s+while \(\(\*next != '\\0'\) && \(\*next != ' '\)\) \{
# expect: ^\d+\s+if \(length < \(kFieldSize - 1U\)\) \{
# expect: SysTick_Handler \(\) at .*shell\.cpp:\d+
# expect: ^xpsr\s+0x[0-9a-f]+
# expect: ^msp\s+0x2000[0-9a-f]{4}
# expect: ^primask\s+0x0
# expect: ^0x10001000 <__Vectors>:\s+0x20000520\s+0x10001019
# expect: Inferior 1 \(Remote target\) detached
# console: dia\r\n>0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>
break execute_command
monitor type dia\r
continue
print SysTick_Handler::message_buffer
bt
next
next
step
finish
info registers
x/8wx 0x10001000
delete
detach
