// Placeholder image until the start-up code and the shell land: a vector
// table whose reset entry idles.
#include <cstdint>

extern "C" [[noreturn]] void Reset_Handler() {
  for (;;) {
  }
}

extern "C" __attribute__((section(".Vectors"), used)) const uint32_t __Vectors[2] = {
    0x20000520u, reinterpret_cast<uint32_t>(&Reset_Handler)};
