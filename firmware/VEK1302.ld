/* Placeholder memory map: replaced by the full layout. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x10001000, LENGTH = 0x10000
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 0x4000
}
ENTRY(Reset_Handler)
SECTIONS
{
  .text : { KEEP(*(.Vectors)) *(.text*) *(.rodata*) } > FLASH
  .data : { *(.data*) } > SRAM AT > FLASH
  .bss  : { *(.bss*) *(COMMON) } > SRAM
}
