/*
 * System-call hooks of the C library: heap growth and the start-up array
 * hook. Nothing else is provided; the firmware has no files and no exit.
 */
#include <cstdint>

extern "C" {
extern uint8_t Heap_Bank1_Start[];
extern uint8_t Heap_Bank1_Size[];

void *_sbrk(int RequestedSize);
void _init(void);
}

/* Grow the heap by RequestedSize bytes, the break rounded up to 8 bytes.
 * Returns the old break, or (void *)-1 when the new break would reach the
 * no-init word at the top of RAM. */
extern "C" __attribute__((weak)) void *_sbrk(int RequestedSize) {
  static uint8_t *heap = nullptr;
  static uint8_t *HeapBound = nullptr;

  if (heap == nullptr) {
    heap = Heap_Bank1_Start;
    HeapBound = heap + (uintptr_t)Heap_Bank1_Size;
  }

  uint8_t *const CurrBreak = heap;
  uint8_t *const NextBreak = (uint8_t *)(((uintptr_t)heap + (uintptr_t)RequestedSize + 7U) & ~(uintptr_t)7U);

  if ((uintptr_t)NextBreak >= (uintptr_t)HeapBound) {
    return (void *)-1;
  }
  heap = NextBreak;
  return CurrBreak;
}

extern "C" __attribute__((weak)) void _init(void) {}
