# --gdb-hw-points lifts the comparators: five breakpoints in flash now go
# in, and the third of two watchpoints is refused.
#
# sim-args: --console tcp:0 --gdb-hw-points 5,2
# expect: Breakpoint 1, main \(\) at .*main\.cpp:\d+
# expect: Hardware watchpoint 7: SysTick_Handler::nchar
# expect: Could not insert hardware watchpoint \d+\.
# expect: Command aborted\.
# gdb-status: 1
break main
break KIVO_Init
break execute_command
break SysTick_Handler
break uart_print
continue
delete
watch SysTick_Handler::message_buffer[0]
watch SysTick_Handler::nchar
watch SysTick_Handler::input_char
continue
