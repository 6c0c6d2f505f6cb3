/*
 * Command shell on the serial console: line editor in the 10 ms core-timer
 * tick, command interpreter, pin and PWM commands, and the commands that
 * talk to the two TDB4718 bridge devices over SPI.
 *
 * Everything after shell_init runs inside SysTick_Handler; the main program
 * only idles.
 */
#ifndef SHELL_H
#define SHELL_H

#include <cstdint>

/* Prints the banner and then starts the 10 ms tick. */
void shell_init(void);
/* Sends a NUL-terminated string on the console, waiting for the transmitter
 * to take each character. */
void uart_print(const char *send_string);

/* Splits one console line at single spaces and runs the command. */
void execute_command(const char *cmd_string);
void show_help(void);
void set_dis(const char *channel, const char *arg);
void set_dir(const char *channel, const char *arg);
void set_pwm(const char *channel, const char *dc, const char *f);

/* Bridge register commands; a bridge frame's low byte is channel 1's
 * device, its high byte channel 2's. */
int hex2dec(char hex);
void spi_write(const char *arg);
void show_diagnosis(void);
void reset_diagnosis(void);
void show_revision(void);
void show_control(void);
void set_ctrl(uint8_t bit, const char *channel, const char *arg);

/* Core timer exception: one character of console input per tick. */
extern "C" void SysTick_Handler(void);

#endif /* SHELL_H */
