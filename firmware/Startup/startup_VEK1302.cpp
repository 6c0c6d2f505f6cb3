/*
 * Reset entry and default exception handler.
 *
 * Reset_Handler runs on the stack the device loaded from the vector table:
 * it makes the veneer block live, sets up the clock, initialises RAM,
 * runs the C library's start-up arrays and enters main.
 */
#include <cstdint>

#include "system_VEK1302.h"

/* Symbols of the memory map. */
extern "C" {
extern uint32_t eROData[];
extern uint32_t VeneerStart[];
extern uint32_t VeneerEnd[];
extern uint32_t DataLoadAddr[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern uint32_t __ram_code_load[];
extern uint32_t __ram_code_start[];
extern uint32_t __ram_code_end[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];

void __libc_init_array(void);
int main(void);

[[noreturn]] void Reset_Handler(void);
void Default_handler(void);
}

/* Copy words from src to dst_start..dst_end, the highest word first.
 * Nothing happens when the destination range is empty or reversed. */
__attribute__((noinline, used)) static void __copy_data(const uint32_t *src, uint32_t *dst_start, uint32_t *dst_end) {
  int32_t n = (int32_t)((uintptr_t)dst_end - (uintptr_t)dst_start);
  if (n <= 0) {
    return;
  }
  const volatile uint8_t *const from = (const volatile uint8_t *)src;
  volatile uint8_t *const to = (volatile uint8_t *)dst_start;
  do {
    n -= 4;
    *(volatile uint32_t *)(to + n) = *(const volatile uint32_t *)(from + n);
  } while (n > 0);
}

/* Zero the words from start to end, the highest word first. */
__attribute__((noinline, used)) static void __clear_data(uint32_t *start, uint32_t *end) {
  int32_t n = (int32_t)((uintptr_t)end - (uintptr_t)start);
  volatile uint8_t *const to = (volatile uint8_t *)start;
  while (n > 0) {
    n -= 4;
    *(volatile uint32_t *)(to + n) = 0U;
  }
}

extern "C" __attribute__((section(".text.Reset_Handler"))) void Reset_Handler(void) {
  /* From here on every exception reaches its handler. */
  __copy_data(eROData, VeneerStart, VeneerEnd);

  /* Clock set-up; it must not rely on initialised data, and what it leaves
   * in zero-initialised data is cleared below. */
  SystemInit();

  __copy_data(DataLoadAddr, __data_start, __data_end);
  __copy_data(__ram_code_load, __ram_code_start, __ram_code_end);
  __clear_data(__bss_start, __bss_end);

  __libc_init_array();

  (void)main();
  for (;;) {}
}

/* Any exception without a handler of its own ends here. */
extern "C" __attribute__((weak)) void Default_handler(void) {
  for (;;) {}
}

#define VEK_DEFAULT_HANDLER(name) extern "C" void name(void) __attribute__((weak, alias("Default_handler")))

VEK_DEFAULT_HANDLER(HardFault_Handler);
VEK_DEFAULT_HANDLER(SVC_Handler);
VEK_DEFAULT_HANDLER(PendSV_Handler);
VEK_DEFAULT_HANDLER(SCU_0_IRQHandler);
VEK_DEFAULT_HANDLER(SCU_1_IRQHandler);
VEK_DEFAULT_HANDLER(SCU_2_IRQHandler);
VEK_DEFAULT_HANDLER(ERU0_0_IRQHandler);
VEK_DEFAULT_HANDLER(ERU0_1_IRQHandler);
VEK_DEFAULT_HANDLER(ERU0_2_IRQHandler);
VEK_DEFAULT_HANDLER(ERU0_3_IRQHandler);
VEK_DEFAULT_HANDLER(USIC0_0_IRQHandler);
VEK_DEFAULT_HANDLER(USIC0_1_IRQHandler);
VEK_DEFAULT_HANDLER(USIC0_2_IRQHandler);
VEK_DEFAULT_HANDLER(USIC0_3_IRQHandler);
VEK_DEFAULT_HANDLER(USIC0_4_IRQHandler);
VEK_DEFAULT_HANDLER(USIC0_5_IRQHandler);
VEK_DEFAULT_HANDLER(VADC0_C0_0_IRQHandler);
VEK_DEFAULT_HANDLER(VADC0_C0_1_IRQHandler);
VEK_DEFAULT_HANDLER(CCU40_0_IRQHandler);
VEK_DEFAULT_HANDLER(CCU40_1_IRQHandler);
VEK_DEFAULT_HANDLER(CCU40_2_IRQHandler);
VEK_DEFAULT_HANDLER(CCU40_3_IRQHandler);
