/*
 * Cortex-M0 core peripherals: the core timer (SysTick), the system control
 * block and the interrupt controller, with the few intrinsics the firmware
 * needs. The tick set-up and priority routines live with their only user.
 *
 * Include through the device header, which defines __NVIC_PRIO_BITS first.
 */
#ifndef CORE_CM0_H
#define CORE_CM0_H

#include <cstddef>
#include <cstdint>

#ifndef __NVIC_PRIO_BITS
#define __NVIC_PRIO_BITS 2U
#endif

#define __STATIC_INLINE static inline

/* Core timer, 0xE000E010. */
struct SysTick_Type {
  volatile uint32_t CTRL;        /* 0x00 control and status */
  volatile uint32_t LOAD;        /* 0x04 reload value */
  volatile uint32_t VAL;         /* 0x08 current value */
  volatile const uint32_t CALIB; /* 0x0C calibration, read-only */
};
static_assert(offsetof(SysTick_Type, CTRL) == 0x00);
static_assert(offsetof(SysTick_Type, LOAD) == 0x04);
static_assert(offsetof(SysTick_Type, VAL) == 0x08);
static_assert(offsetof(SysTick_Type, CALIB) == 0x0C);

#define SysTick_CTRL_ENABLE_Msk 0x1UL
#define SysTick_CTRL_TICKINT_Msk 0x2UL
#define SysTick_CTRL_CLKSOURCE_Msk 0x4UL
#define SysTick_CTRL_COUNTFLAG_Msk 0x10000UL
#define SysTick_LOAD_RELOAD_Msk 0xFFFFFFUL

/* System control block, 0xE000ED00. */
struct SCB_Type {
  volatile const uint32_t CPUID;     /* 0x00 */
  volatile uint32_t ICSR;            /* 0x04 */
  volatile const uint32_t RESERVED0; /* 0x08 */
  volatile uint32_t AIRCR;           /* 0x0C */
  volatile uint32_t SCR;             /* 0x10 */
  volatile uint32_t CCR;             /* 0x14 */
  volatile const uint32_t RESERVED1; /* 0x18 */
  volatile uint32_t SHP[2];          /* 0x1C, 0x20 system handler priorities */
  volatile uint32_t SHCSR;           /* 0x24 */
};
static_assert(offsetof(SCB_Type, CPUID) == 0x00);
static_assert(offsetof(SCB_Type, ICSR) == 0x04);
static_assert(offsetof(SCB_Type, AIRCR) == 0x0C);
static_assert(offsetof(SCB_Type, SCR) == 0x10);
static_assert(offsetof(SCB_Type, CCR) == 0x14);
static_assert(offsetof(SCB_Type, SHP) == 0x1C);
static_assert(offsetof(SCB_Type, SHCSR) == 0x24);

/* Interrupt controller, 0xE000E100. */
struct NVIC_Type {
  volatile uint32_t ISER[1]; /* 0x000 set enable */
  volatile const uint32_t RESERVED0[31];
  volatile uint32_t ICER[1]; /* 0x080 clear enable */
  volatile const uint32_t RESERVED1[31];
  volatile uint32_t ISPR[1]; /* 0x100 set pending */
  volatile const uint32_t RESERVED2[31];
  volatile uint32_t ICPR[1]; /* 0x180 clear pending */
  volatile const uint32_t RESERVED3[31];
  volatile const uint32_t RESERVED4[64];
  volatile uint32_t IP[8]; /* 0x300 priorities, four per word */
};
static_assert(offsetof(NVIC_Type, ISER) == 0x000);
static_assert(offsetof(NVIC_Type, ICER) == 0x080);
static_assert(offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180);
static_assert(offsetof(NVIC_Type, IP) == 0x300);

#define SCS_BASE 0xE000E000UL
#define SysTick_BASE (SCS_BASE + 0x0010UL)
#define NVIC_BASE (SCS_BASE + 0x0100UL)
#define SCB_BASE (SCS_BASE + 0x0D00UL)

#define SysTick ((SysTick_Type *)SysTick_BASE)
#define NVIC ((NVIC_Type *)NVIC_BASE)
#define SCB ((SCB_Type *)SCB_BASE)

/* Intrinsics. */
__STATIC_INLINE void __NOP(void) { __asm volatile("nop"); }
__STATIC_INLINE void __WFI(void) { __asm volatile("wfi"); }
__STATIC_INLINE void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
__STATIC_INLINE void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }

#endif /* CORE_CM0_H */
