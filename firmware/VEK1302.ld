/*
 * VEK1302 memory map.
 *
 * Flash from 0x10001000: vector table (six words), Reset_Handler, the rest
 * of the code and read-only data up to eROData, then the load images of the
 * veneer block, the initialised data and the RAM code.
 *
 * RAM, 16 KB from 0x20000000:
 *   0x20000000  three words below the first veneer (exceptions 0 to 2)
 *   0x2000000C  veneer block: 45 slots for exceptions 3..47 and the
 *               table of 23 handler addresses, 0x110 bytes
 *   after it    stack, growing down from __initial_sp (8-byte aligned)
 *   after it    .data, RAM code, .bss
 *   after it    heap bank 1, up to the last word
 *   0x20003FFC  .no_init: SystemCoreClock, neither copied nor cleared
 */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x10001000, LENGTH = 0x10000
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 0x4000
}

ENTRY(Reset_Handler)

/* Only what the flash holds is loaded: code and read-only data, and the
 * images of the veneer block, the initialised data and the RAM code at
 * their flash addresses. Stack, zero-initialised data and the no-init word
 * belong to no loadable segment; RAM holds whatever it holds at power-on
 * until the reset sequence initialises it. */
PHDRS
{
  text PT_LOAD;
  veneer PT_LOAD;
  data PT_LOAD;
}

stack_size = DEFINED(stack_size) ? stack_size : 0x400;
no_init_size = 4;

SECTIONS
{
  .text :
  {
    sText = .;
    KEEP(*(.Vectors))
    KEEP(*(.text.Reset_Handler))
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.* .gnu.linkonce.r.*)

    /* Start-up arrays of the C library: present, and empty in this image. */
    . = ALIGN(4);
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    . = ALIGN(4);
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
    . = ALIGN(4);
  } > FLASH :text

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  . = ALIGN(4);
  eROData = .;

  /* Veneer block: linked at its fixed RAM address, loaded at eROData. */
  .VENEER_Code 0x2000000C : AT(eROData)
  {
    VeneerStart = .;
    KEEP(*(.VENEER_Code))
    . = ALIGN(4);
    VeneerEnd = .;
  } > SRAM :veneer
  VeneerSize = VeneerEnd - VeneerStart;

  /* Stack directly above the veneers; its top is rounded up to 8 bytes. */
  Stack (NOLOAD) :
  {
    . = . + stack_size;
    . = ALIGN(8);
    __initial_sp = .;
  } > SRAM AT > SRAM :NONE

  DataLoadAddr = eROData + VeneerSize;
  .data : AT(DataLoadAddr)
  {
    __data_start = .;
    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    __data_end = .;
  } > SRAM :data
  __data_size = __data_end - __data_start;

  __ram_code_load = DataLoadAddr + __data_size;
  .ram_code : AT(__ram_code_load)
  {
    __ram_code_start = .;
    *(.ram_code .ram_code.*)
    . = ALIGN(4);
    __ram_code_end = .;
  } > SRAM :data
  __ram_code_size = __ram_code_end - __ram_code_start;

  /* The end is rounded up to 8 bytes so that the heap starts aligned. */
  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(8);
    __bss_end = .;
  } > SRAM AT > SRAM :NONE
  __bss_size = __bss_end - __bss_start;

  Heap_Bank1_Start = __bss_end;
  Heap_Bank1_End = ORIGIN(SRAM) + LENGTH(SRAM) - no_init_size;
  Heap_Bank1_Size = Heap_Bank1_End - Heap_Bank1_Start;

  .no_init ORIGIN(SRAM) + LENGTH(SRAM) - no_init_size (NOLOAD) :
  {
    KEEP(*(.no_init))
  } > SRAM AT > SRAM :NONE

  /DISCARD/ : { *(.note.GNU-stack) }

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
}

ASSERT(__Vectors == 0x10001000, "vector table moved away from 0x10001000")
ASSERT(SIZEOF(.text) > 24, "vector table incomplete")
ASSERT(Reset_Handler == 0x10001019 || Reset_Handler == 0x10001018, "Reset_Handler does not follow the vector table")
ASSERT(VeneerStart == 0x2000000C, "veneer block moved away from 0x2000000C")
ASSERT(VeneerSize == 0x110, "veneer block is not 0x110 bytes")
ASSERT(__initial_sp % 8 == 0, "initial stack pointer not 8-byte aligned")
ASSERT(__data_start == __initial_sp, "initialised data does not start at the stack top")
ASSERT(__init_array_end == __init_array_start, "an object needs a constructor: the init array is not empty")
ASSERT(__preinit_array_end == __preinit_array_start, "the pre-init array is not empty")
ASSERT(__fini_array_end == __fini_array_start, "the fini array is not empty")
ASSERT(Heap_Bank1_Start % 8 == 0, "heap start not 8-byte aligned")
ASSERT(Heap_Bank1_Start <= Heap_Bank1_End, "RAM overflow: data and stack run into the no-init word")
ASSERT(ADDR(.no_init) == 0x20003FFC, "no-init word moved away from 0x20003FFC")
ASSERT(SystemCoreClock == 0x20003FFC, "SystemCoreClock is not the no-init word")
ASSERT(SIZEOF(.no_init) == 4, "the no-init section holds more than SystemCoreClock")
