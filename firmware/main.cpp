/*
 * Entry of the firmware after start-up: bring the board up and start the
 * shell.  From then on all work happens in the 10 ms core-timer tick; the
 * main program only idles.
 */
#include "KIVO.h"
#include "shell.h"

extern "C" int main(void) {
  const KIVO_STATUS_t status = KIVO_Init();
  if (status == KIVO_STATUS_FAILURE) {
    /* Bring-up failed: halt silently, the shell never starts. */
    for (;;) {}
  }
  shell_init();
  for (;;) {}
}
