# Going backwards through the run the session made: reverse-continue to
# the last write of a watched variable stops at the store that made it,
# with the registers of that moment (r2 holds the typed key); reverse-finish
# goes back to the call of the function; reverse-step from a handler's
# first line goes back through its entry into the thread code it came from.
#
# expect: Breakpoint 1, execute_command
# expect: Hardware watchpoint 2: SysTick_Handler::message_buffer\[0\]
# expect: Old value = 120 'x'
# expect: New value = 0 '\\000'
# expect: ^=> 0x[0-9a-f]+ <SysTick_Handler\(\)\+[0-9]+>:\s+strb\s+r2, \[r5, r3\]
# expect: ^\$1 = 120$
# expect: Breakpoint 3, execute_command
# expect: in SysTick_Handler \(\) at .*shell\.cpp:122
# expect: ^122\s+execute_command\(message_buffer\);
# expect: Breakpoint 4, SysTick_Handler \(\)
# expect: ^main \(\) at .*main\.cpp:16
# expect: ^\$2 = (1|true)$
break execute_command
monitor type x\r
continue
delete
watch SysTick_Handler::message_buffer[0]
reverse-continue
x/i $pc
p $r2
delete
break execute_command
continue
reverse-finish
delete
break SysTick_Handler
continue
delete
reverse-step
reverse-step
p ($xpsr & 0x3f) == 0
detach
