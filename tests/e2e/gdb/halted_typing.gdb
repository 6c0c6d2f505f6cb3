# Keys typed on the console while the core is halted wait (time stands
# still meanwhile) and reach the firmware once it runs: "@@type rev" has the
# test type rev and a carriage return on the console socket.
#
# expect: simulated time 0\.000000000 s, 0 core cycles
# expect: simulated time 0\.000000000 s, 0 core cycles
# expect: Program received signal SIGINT, Interrupt\.
# console: rev\r\n>0x2121, 0x21 , 0x21\r\n>
monitor time
echo @@type rev\n
shell sleep 0.5
monitor time
echo @@interrupt\n
continue
detach
