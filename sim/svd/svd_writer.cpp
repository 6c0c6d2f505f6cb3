// The SVD writer; see svd_writer.h.
#include "svd/svd_writer.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "board/memory_map.h"

namespace sim {

namespace {

using regs::Access;
using regs::AddressRange;
using regs::BlockInfo;
using regs::FieldInfo;
using regs::InterruptInfo;
using regs::OnRead;
using regs::OnWrite;
using regs::RegInfo;

const char* access_name(Access a) {
  switch (a) {
    case Access::ReadOnly: return "read-only";
    case Access::WriteOnly: return "write-only";
    default: return "read-write";
  }
}

const char* read_action(OnRead r) {
  switch (r) {
    case OnRead::Clears: return "clear";
    case OnRead::Pops: return "modify";
    default: return nullptr;
  }
}

const char* write_values(OnWrite w) {
  switch (w) {
    case OnWrite::OneSets: return "oneToSet";
    case OnWrite::OneClears: return "oneToClear";
    case OnWrite::Clears: return "clear";
    default: return nullptr;
  }
}

std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool same_ranges(const BlockInfo& a, const BlockInfo& b) {
  return a.size == b.size && a.ranges.data() == b.ranges.data() && a.ranges.size() == b.ranges.size();
}

class Writer {
 public:
  std::string text;

  __attribute__((format(printf, 3, 4))) void line(int depth, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    text.append(static_cast<size_t>(2 * depth), ' ');
    text += buf;
    text += '\n';
  }
  void element(int depth, const char* name, std::string_view value) {
    line(depth, "<%s>%s</%s>", name, escaped(value).c_str(), name);
  }

  void field(int depth, const RegInfo& r, const FieldInfo& f, unsigned i) {
    const regs::Field at = f.at(i);
    line(depth, "<field>");
    element(depth + 1, "name", regs::field_name(f, i));
    element(depth + 1, "description", f.description);
    line(depth + 1, "<bitRange>[%u:%u]</bitRange>", at.pos + at.width - 1u, at.pos);
    element(depth + 1, "access", access_name(r.field_access(f)));
    if (const char* a = read_action(f.on_read)) element(depth + 1, "readAction", a);
    line(depth, "</field>");
  }

  void reg(int depth, const BlockInfo& b, const RegInfo& r) {
    line(depth, "<register>");
    if (r.count > 1) {
      line(depth + 1, "<dim>%u</dim>", r.count);
      line(depth + 1, "<dimIncrement>0x4</dimIncrement>");
      element(depth + 1, "name", std::string(r.name) + "[%s]");
    } else {
      element(depth + 1, "name", r.name);
    }
    element(depth + 1, "description", r.description);
    if (r.view_of) element(depth + 1, "alternateRegister", r.view_of);
    line(depth + 1, "<addressOffset>0x%03X</addressOffset>", r.offset);
    line(depth + 1, "<size>32</size>");
    element(depth + 1, "access", access_name(r.access));
    line(depth + 1, "<resetValue>0x%08X</resetValue>", b.reset_of(r));
    line(depth + 1, "<resetMask>0xFFFFFFFF</resetMask>");
    if (const char* w = write_values(r.on_write)) element(depth + 1, "modifiedWriteValues", w);
    if (const char* a = read_action(r.on_read)) element(depth + 1, "readAction", a);
    if (!r.fields.empty()) {
      line(depth + 1, "<fields>");
      for (const FieldInfo& f : r.fields)
        for (unsigned i = 0; i < f.count; ++i) field(depth + 2, r, f, i);
      line(depth + 1, "</fields>");
    }
    line(depth, "</register>");
  }

  void address_block(int depth, uint32_t offset, uint32_t size) {
    line(depth, "<addressBlock>");
    line(depth + 1, "<offset>0x%X</offset>", offset);
    line(depth + 1, "<size>0x%X</size>", size);
    line(depth + 1, "<usage>registers</usage>");
    line(depth, "</addressBlock>");
  }

  void interrupt(int depth, const InterruptInfo& n) {
    line(depth, "<interrupt>");
    element(depth + 1, "name", n.name);
    element(depth + 1, "description", n.description);
    line(depth + 1, "<value>%u</value>", n.number);
    line(depth, "</interrupt>");
  }

  // A block with the same table and reset values as an earlier one is
  // described as derived from it, with its own address blocks where they
  // differ.
  void peripheral(int depth, const BlockInfo& b, const BlockInfo* like, std::span<const InterruptInfo> interrupts) {
    if (like)
      line(depth, "<peripheral derivedFrom=\"%s\">", like->name);
    else
      line(depth, "<peripheral>");
    element(depth + 1, "name", b.name);
    element(depth + 1, "description", b.description);
    element(depth + 1, "groupName", b.group);
    line(depth + 1, "<baseAddress>0x%08X</baseAddress>", b.base);
    if (!like || !same_ranges(b, *like)) {
      if (b.ranges.empty()) address_block(depth + 1, 0, b.size);
      for (const AddressRange& a : b.ranges) address_block(depth + 1, a.offset, a.size);
    }
    for (const InterruptInfo& n : interrupts)
      if (std::string_view(n.block) == b.name) interrupt(depth + 1, n);
    if (!like) {
      line(depth + 1, "<registers>");
      for (const RegInfo& r : b.regs) reg(depth + 2, b, r);
      line(depth + 1, "</registers>");
    }
    line(depth, "</peripheral>");
  }
};

}  // namespace

std::string svd_description(std::span<const BlockInfo> blocks, std::span<const InterruptInfo> interrupts) {
  Writer w;
  w.line(0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  w.line(0, "<!-- Written by bridgeterm-svd from the simulated board's register tables: do not edit. -->");
  w.line(0,
         "<device schemaVersion=\"1.3\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\">");
  w.element(1, "name", "VEK1302");
  w.element(1, "version", "1.0");
  w.element(1, "description",
            "VEK1302, Arm Cortex-M0 at 32 MHz: the peripheral registers that the simulated board implements");
  w.line(1, "<cpu>");
  w.element(2, "name", "CM0");
  w.element(2, "revision", "r0p0");
  w.element(2, "endian", "little");
  w.element(2, "mpuPresent", "false");
  w.element(2, "fpuPresent", "false");
  w.element(2, "nvicPrioBits", "2");
  w.element(2, "vendorSystickConfig", "false");
  w.line(1, "</cpu>");
  w.element(1, "addressUnitBits", "8");
  w.element(1, "width", "32");
  w.element(1, "size", "32");
  w.element(1, "access", "read-write");
  w.element(1, "resetValue", "0x00000000");
  w.element(1, "resetMask", "0xFFFFFFFF");
  w.line(1, "<peripherals>");
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockInfo& b = blocks[i];
    const BlockInfo* like = nullptr;
    for (size_t j = 0; j < i && !like && b.resets.empty(); ++j)
      if (blocks[j].regs.data() == b.regs.data() && blocks[j].resets.empty() && blocks[j].size == b.size)
        like = &blocks[j];
    w.peripheral(2, b, like, interrupts);
  }
  w.line(1, "</peripherals>");
  w.line(0, "</device>");
  return w.text;
}

std::string svd_description() { return svd_description(memory_map::kBlocks, memory_map::kInterrupts); }

}  // namespace sim
