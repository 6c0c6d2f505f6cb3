# A watchpoint on the line buffer's first byte stops at the store of the
# typed key: gdb shows the old and the new value and the line after the
# store (the stop came before the store, gdb stepped over it).
#
# expect: Breakpoint 1, execute_command
# expect: Hardware watchpoint 2: SysTick_Handler::message_buffer\[0\]
# expect: Old value = 0 '\\000'
# expect: New value = 120 'x'
# expect: SysTick_Handler \(\) at .*shell\.cpp:137
# expect: ^137\s+nchar = nchar \+ 1;
# expect: Hardware read watchpoint 3: SysTick_Handler::nchar
# expect: Value = 1
# console: x
break execute_command
monitor type \r
continue
delete
watch SysTick_Handler::message_buffer[0]
monitor type x
continue
delete
rwatch SysTick_Handler::nchar
monitor type y
continue
delete
detach
