// Event trace: the names of addresses and pins in its lines.
#include "base/trace.h"

#include "base/elf_image.h"

namespace sim {

namespace {

std::string hex(uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", address);
  return buf;
}

}  // namespace

std::string Trace::register_name(uint32_t address) const {
  std::string n = regs::name_at(names_.registers, address);
  return n.empty() ? hex(address) : n;
}

std::string Trace::code_address(uint32_t address) const {
  std::string s = hex(address);
  if (names_.image)
    if (std::string n = names_.image->symbol_text(address); !n.empty()) s += " <" + n + ">";
  return s;
}

std::string Trace::pin_name(int port, int pin) const {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "P%d.%d", port, pin);
  for (const PinName& p : names_.pins)
    if (p.port == port && p.pin == pin) {
      std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " %s", p.name);
      break;
    }
  return buf;
}

}  // namespace sim
