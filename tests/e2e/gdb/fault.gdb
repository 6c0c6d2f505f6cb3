# An undefined instruction put in RAM and run: the core stops at it with
# SIGSEGV and the cause; continue takes the HardFault, whose handler
# loops for ever (said so, and stopped there), the call chain through the
# exception frame back to the faulting instruction.  Detached, the session
# ends in the fault (status 3).
#
# expect: Breakpoint 1, main \(\)
# expect: HardFault at 0x20002000 \(undefined instruction\), taken when the core goes on
# expect: Program received signal SIGSEGV
# expect: ^\$1 = \(void \(\*\)\(void\)\) 0x20002000
# expect: => 0x20002000:\s+udf\s+#1
# expect: the core is stuck in an exception handler's endless loop at 0x1000[0-9A-F]{4}
# expect: Default_handler \(\) at .*startup_VEK1302\.cpp
# expect: <signal handler called>
# expect: #\d+  0x20002000 in
# sim: fault: HardFault at 0x20002000 \(undefined instruction\)
# sim-status: 3
break main
continue
delete
set {unsigned short}0x20002000 = 0xde01
set $pc = 0x20002000
continue
print $pc
x/i $pc
continue
bt
detach
