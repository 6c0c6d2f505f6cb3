# A Cortex-M0 has four breakpoint comparators.  With the memory map gdb
# sets breakpoints in flash as hardware ones, and the fifth is refused when
# continue inserts them.
#
# expect: Note: automatically using hardware breakpoints for read-only addresses\.
# expect: Breakpoint 5 at 0x[0-9a-f]+
# expect: Cannot insert hardware breakpoint \d+\.
# expect: You may have requested too many hardware breakpoints/watchpoints\.
# expect: Command aborted\.
# gdb-status: 1
break main
break KIVO_Init
break execute_command
break SysTick_Handler
break uart_print
continue
