# The memory map the server gives: flash with its erase block, RAM, and
# the register blocks; gdb refuses what lies outside without asking.
#
# expect: Using memory regions provided by the target\.
# expect: ^0\s+y\s+0x10000000 0x10010000 flash blocksize 0x100 nocache
# expect: ^1\s+y\s+0x20000000 0x20004000 rw nocache
# expect: ^2\s+y\s+0x40010000 0x40010400 rw nocache
# expect: 0xe000e010 0xe000e020 rw nocache
# expect: 0xe000ed00 0xe000ed30 rw nocache
# expect: ^0xe000ed00:\s+0x410cc200
# expect: Cannot access memory at address 0x30000000
# gdb-status: 1
info mem
x/wx 0xe000ed00
x/wx 0x30000000
