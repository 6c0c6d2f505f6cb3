/* Link map of the board's test images: code at the flash image base, which
   is where the board takes the vector table from. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x10001000, LENGTH = 0xF000
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 0x4000
}
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  .data : { *(.data*) } > SRAM AT > FLASH
  .bss  : { *(.bss*) } > SRAM
}
