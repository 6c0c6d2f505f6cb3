// Event trace: the names of addresses and pins in its lines.
#include "base/trace.h"

#include "base/elf_image.h"
#include "base/text_format.h"

namespace sim {

std::string Trace::register_name(uint32_t address) const {
  std::string n = regs::name_at(names_.registers, address);
  // Padded to eight digits: an unnamed 0x40 comes out as 0x00000040.
  return n.empty() ? format("0x%08X", address) : n;
}

std::string Trace::code_address(uint32_t address) const {
  std::string s = format("0x%08X", address);
  // The image pointer is null until set_names() gives one; the hex then stands alone.
  if (names_.image)
    if (std::string n = names_.image->symbol_text(address); !n.empty()) s += " <" + n + ">";
  return s;
}

std::string Trace::pin_name(int port, int pin) const {
  // The first match wins: a second entry for the same pin is never shown.
  for (const PinName& p : names_.pins)
    if (p.port == port && p.pin == pin) return format("P%d.%d %s", port, pin, p.name);
  return format("P%d.%d", port, pin);
}

}  // namespace sim
