// The simulated VEK1302 board: the core with its memory and system control
// space (core_m0), the peripheral models on the bus, the bridge devices and
// the terminal on the console line, behind the Board API.
#include "board/board.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "arch/core_m0.h"
#include "base/elf_image.h"
#include "board/board_map.h"
#include "board/console_terminal.h"
#include "board/fault_report.h"
#include "board/spi_monitor.h"
#include "board/tdb4718.h"
#include "chip/ccu4.h"
#include "chip/ports.h"
#include "chip/scu.h"
#include "chip/usic/usic.h"

namespace sim {

namespace {

// The USIC0 channel of the console UART.
constexpr int kConsoleChannel = 1;

// The Thumb instruction "b ." that sits at the return trap.
constexpr uint16_t kBranchToSelf = 0xE7FE;

// A C++ function's plain name: "uart_print" for "uart_print(char const*)",
// "f" for "ns::f(int)"; empty when the symbol is no C++ name.
std::string plain_name(const std::string& mangled) {
  if (mangled.rfind("_Z", 0) != 0) return {};
  int status = 0;
  char* d = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return {};
  std::string s(d);
  std::free(d);
  const size_t paren = s.find('(');
  if (paren != std::string::npos) s.resize(paren);
  const size_t colons = s.rfind("::");
  if (colons != std::string::npos) s = s.substr(colons + 2);
  return s;
}

}  // namespace

struct Board::Impl {
  BoardOptions options;
  Context ctx;
  CoreM0 core;
  Scu scu;
  Ports ports;
  Ccu4 ccu4;
  Usic0 usic;
  BridgeChain bridges;
  SpiBusMonitor spi;
  ConsoleTerminal console;

  ElfImage image;
  bool loaded = false;
  uint64_t loads = 0;  // images loaded so far: names the one a snapshot belongs to
  // Names the board a snapshot belongs to (an address could be a later board's).
  const uint64_t id = [] {
    static std::atomic<uint64_t> boards{0};
    return ++boards;
  }();
  std::multimap<std::string, std::string, std::less<>> plain_names;  // plain C++ name -> symbol
  std::vector<PinChange> history;
  bool history_on = true;

  // The register blocks on the bus, and the system control space.
  struct Mapped {
    uint32_t base, size;
    MmioDevice* device;
  };
  std::vector<Mapped> mapped;

  std::vector<FaultReport> reports;  // the first and the latest

  explicit Impl(const BoardOptions& o)
      : options(o),
        core(ctx, o.check_alignment),
        scu(ctx),
        ports(ctx),
        ccu4(ctx),
        usic(ctx),
        bridges(ctx, options),
        spi(ctx),
        console(ctx, o.console_baud) {
    mapped = {{scu::kBase, scu::kSize, &scu},
              {ports::kBase, ports::kSize, &ports},
              {usic::kBase, usic::kSize, &usic},
              {ccu4::kBase, ccu4::kSize, &ccu4}};
    for (const Mapped& m : mapped) core.map_device(m.base, m.size, m.device);
    mapped.push_back({scs::kBase, scs::kSize, &core.system_control()});  // mapped by the core itself
    ctx.register_namer = [](uint32_t address) { return board_register_name(address); };
    ctx.code_namer = [this](uint32_t address) { return code_symbol(address); };
    ctx.fault_reporter = [this](const FaultInfo& f) { report_fault(f); };
    ctx.trace.enable(TraceCat::Fault);
    console.set_receiver_probe([this] { return usic.uart_receiving(kConsoleChannel); });
    for (int port = 0; port < kPorts; ++port)
      for (int pin = 0; pin < kPinsPerPort; ++pin)
        ctx.wiring.on_net(port, pin, [this, port, pin](const Waveform& w, Time at) {
          if (history_on) history.push_back(PinChange{at, port, pin, w});
        });
    // Room for the edges of a few hundred characters on the console line.
    history.reserve(16384);
  }

  std::optional<ElfSymbol> find_symbol(std::string_view name) const {
    if (auto s = image.symbol(name)) return s;
    auto [lo, hi] = plain_names.equal_range(name);
    if (lo == hi || std::next(lo) != hi) return std::nullopt;  // none, or not unique
    return image.symbol(lo->second);
  }

  const Mapped* device_at(uint32_t address) const {
    for (const Mapped& m : mapped)
      if (address - m.base < m.size) return &m;
    return nullptr;
  }

  // Builds the report of the fault the core has just recorded, keeps it and
  // traces it.
  void report_fault(const FaultInfo& f) {
    FaultTarget t;
    t.read32 = [this](uint32_t a) -> std::optional<uint32_t> {
      const uint8_t* p = core.host_ptr(a, 4);
      if (!p) return std::nullopt;
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    };
    t.symbol = [this](uint32_t a) { return image.symbol_at(a); };
    if (const uint8_t* p = core.host_ptr(CoreM0::kImageBase, 4)) std::memcpy(&t.stack_top, p, 4);
    t.code_begin = CoreM0::kFlashBase;
    t.code_end = CoreM0::kFlashBase + CoreM0::kFlashSize;
    FaultReport r = make_fault_report(f, t);
    for (const std::string& line : r.lines) ctx.trace.emit(TraceCat::Fault, r.at, "%s", line.c_str());
    if (reports.size() == 2) reports.pop_back();
    reports.push_back(std::move(r));
  }

  std::string code_symbol(uint32_t address) const {
    const auto s = image.symbol_at(address);
    if (!s) return {};
    return s->offset ? s->name + "+" + std::to_string(s->offset) : s->name;
  }

  std::optional<uint32_t> word(std::string_view name) const {
    const auto s = find_symbol(name);
    if (!s) return std::nullopt;
    return s->function ? (s->value & ~1u) : s->value;
  }

  void load_memory() {
    uint8_t* flash = core.flash();
    std::memset(flash, 0xFF, CoreM0::kFlashSize);
    std::memcpy(flash + (CoreM0::kReturnTrap - CoreM0::kFlashBase), &kBranchToSelf, 2);
    for (const auto& seg : image.segments()) {
      if (seg.bytes.empty()) continue;
      if (uint8_t* p = core.host_ptr(seg.paddr, seg.bytes.size());
          p && seg.paddr >= CoreM0::kFlashBase && seg.paddr < CoreM0::kRamBase)
        std::memcpy(p, seg.bytes.data(), seg.bytes.size());
    }
    // Power-on RAM: painted, so that uninitialised reads and stack use show.
    std::memset(core.ram(), 0xA5, CoreM0::kRamSize);
  }

  void reset() {
    ctx.events.clear();
    ctx.wiring.reset();
    ctx.set_now(0);
    load_memory();
    scu.reset();
    ports.reset();
    ccu4.reset();
    usic.reset();
    bridges.reset();
    spi.reset();
    console.reset();
    core.reset();
    ctx.set_now(0);
    history.clear();
    reports.clear();
  }
};

Board::Board(BoardOptions options) : impl_(std::make_unique<Impl>(options)) { impl_->reset(); }
Board::~Board() = default;

bool Board::load_elf(const std::string& path, std::string* error) {
  Impl& m = *impl_;
  ElfImage image;
  if (!image.load(path, error)) return false;
  for (const auto& seg : image.segments()) {
    if (seg.bytes.empty()) continue;
    const bool in_flash =
        seg.paddr >= CoreM0::kFlashBase && seg.paddr + seg.bytes.size() <= CoreM0::kFlashBase + CoreM0::kFlashSize;
    const bool in_ram =
        seg.paddr >= CoreM0::kRamBase && seg.paddr + seg.bytes.size() <= CoreM0::kRamBase + CoreM0::kRamSize;
    if (!in_flash && !in_ram) {
      if (error) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s: segment at 0x%08X (%zu bytes) lies outside flash and RAM", path.c_str(),
                      seg.paddr, seg.bytes.size());
        *error = buf;
      }
      return false;
    }
  }
  if (!image.word_at(CoreM0::kImageBase) || !image.word_at(CoreM0::kImageBase + 4)) {
    if (error) *error = path + ": no vector table at 0x10001000";
    return false;
  }
  m.image = std::move(image);
  m.plain_names.clear();
  for (const auto& [name, sym] : m.image.symbols()) {
    std::string plain = plain_name(name);
    if (!plain.empty() && plain != name) m.plain_names.emplace(std::move(plain), name);
  }
  m.loaded = true;
  ++m.loads;
  m.reset();
  return true;
}

void Board::reset() { impl_->reset(); }

// --- snapshots -------------------------------------------------------------------------

struct Board::Snapshot::Data {
  uint64_t board = 0;
  uint64_t image = 0;
  Context::State ctx;
  EventQueue events;
  Wiring::State wiring;
  CoreM0::Snapshot core;
  Scu::State scu;
  Ports::State ports;
  Ccu4::State ccu4;
  Usic0::State usic;
  BridgeChain::State bridges;
  SpiBusMonitor::State spi;
  ConsoleTerminal::State console;
  std::vector<PinChange> history;
  std::vector<FaultReport> reports;
};

Board::Snapshot::Snapshot(std::unique_ptr<Data> data) : data_(std::move(data)) {}
Board::Snapshot::Snapshot(Snapshot&&) noexcept = default;
Board::Snapshot& Board::Snapshot::operator=(Snapshot&&) noexcept = default;
Board::Snapshot::~Snapshot() = default;
Time Board::Snapshot::time() const { return data_ ? data_->ctx.now : 0; }

Board::Snapshot Board::snapshot() const {
  const Impl& m = *impl_;
  auto d = std::make_unique<Snapshot::Data>();
  d->board = m.id;
  d->image = m.loads;
  d->core = m.core.snapshot();  // first: it refuses while the board runs
  d->ctx = m.ctx.state();
  d->events = m.ctx.events;
  d->wiring = m.ctx.wiring.state();
  d->scu = m.scu.state();
  d->ports = m.ports.state();
  d->ccu4 = m.ccu4.state();
  d->usic = m.usic.state();
  d->bridges = m.bridges.state();
  d->spi = m.spi.state();
  d->console = m.console.state();
  d->history = m.history;
  d->reports = m.reports;
  return Snapshot(std::move(d));
}

void Board::restore(const Snapshot& snapshot) {
  Impl& m = *impl_;
  const Snapshot::Data* d = snapshot.data_.get();
  if (!d || d->board != m.id) throw std::logic_error("Board::restore: the snapshot is another board's");
  if (d->image != m.loads) throw std::logic_error("Board::restore: the snapshot was taken with another image loaded");
  m.core.restore(d->core);  // first: it refuses while the board runs
  m.ctx.restore(d->ctx);
  m.ctx.events = d->events;
  m.ctx.wiring.restore(d->wiring);
  m.scu.restore(d->scu);
  m.ports.restore(d->ports);
  m.ccu4.restore(d->ccu4);
  m.usic.restore(d->usic);
  m.bridges.restore(d->bridges);
  m.spi.restore(d->spi);
  m.console.restore(d->console);
  m.history = d->history;
  m.reports = d->reports;
}

struct Board::Course::Data {
  uint64_t board = 0;
  uint64_t image = 0;
  Time begin = 0, end = 0;
  std::shared_ptr<const CoreM0::Course> core;
};

Board::Course::Course() = default;
Board::Course::Course(const Course&) = default;
Board::Course& Board::Course::operator=(const Course&) = default;
Board::Course::~Course() = default;
Time Board::Course::begin() const { return data_ ? data_->begin : 0; }
Time Board::Course::end() const { return data_ ? data_->end : 0; }

// The core's stops are found stepping from block to block; then the run to
// the last one again, for the core's state there.
Board::Course Board::record_course(const Snapshot& from, Time limit) {
  Impl& m = *impl_;
  restore(from);
  auto d = std::make_shared<Course::Data>();
  d->board = m.id;
  d->image = m.loads;
  d->begin = d->end = now();
  std::vector<uint64_t> stops = m.core.course_stops(limit);
  restore(from);
  if (stops.size() >= 2) {
    m.core.run(m.core.time_of_cycle(stops.back()));
    CoreM0::Snapshot end = m.core.snapshot();
    restore(from);
    const Time t = m.core.time_of_cycle(stops.back());
    d->core = m.core.make_course(std::move(stops), std::move(end));
    if (d->core) d->end = t;
  }
  Course c;
  c.data_ = std::move(d);
  return c;
}

bool Board::follow(const Course& course) {
  const Impl& m = *impl_;
  const Course::Data* d = course.data_.get();
  return d && d->core && d->board == m.id && d->image == m.loads && impl_->core.follow(d->core);
}

void Board::keep_memory_hook(bool on) { impl_->core.keep_mem_hook(on); }
void Board::stay_in_emulation(bool on) { impl_->core.stay_in_emulation(on); }

// --- running ---------------------------------------------------------------------------

Time Board::now() const { return impl_->core.now(); }

StopReason Board::run_for(Time duration) { return run_until(now() + duration); }

StopReason Board::run_until(Time t) { return impl_->core.run(t); }

StopReason Board::run_until(const std::function<bool()>& done, Time timeout) {
  return impl_->core.run(now() + timeout, &done);
}

StopReason Board::run_until_event(const std::function<bool()>& done, Time timeout) {
  return impl_->core.run(now() + timeout, &done, std::nullopt, /*poll_done=*/false);
}

StopReason Board::run_to(std::string_view symbol, Time timeout) {
  const auto a = impl_->word(symbol);
  if (!a) return StopReason::TimeReached;
  return run_to_address(*a, timeout);
}

StopReason Board::run_to_address(uint32_t address, Time timeout) {
  return impl_->core.run(now() + timeout, nullptr, address & ~1u);
}

std::optional<uint32_t> Board::call(std::string_view function, std::initializer_list<uint32_t> args, Time timeout) {
  const auto a = impl_->word(function);
  if (!a) return std::nullopt;
  return call_address(*a, args, timeout);
}

std::optional<uint32_t> Board::call_address(uint32_t address, std::initializer_list<uint32_t> args, Time timeout) {
  return impl_->core.call(address, args, timeout);
}

// --- console ------------------------------------------------------------------------------

void Board::console_send(std::string_view bytes) {
  impl_->ctx.set_now(now());
  impl_->console.send(bytes);
}
bool Board::console_idle() const { return impl_->console.idle(); }
const std::string& Board::console_output() const { return impl_->console.output(); }
void Board::console_clear() { impl_->console.clear(); }
void Board::limit_console_output(size_t bytes) { impl_->console.limit_output(bytes); }
uint64_t Board::console_output_offset() const { return impl_->console.output_offset(); }
void Board::on_console_byte(std::function<void(uint8_t, Time)> listener) {
  impl_->console.on_byte(std::move(listener));
}
Time Board::console_last_byte_time() const { return impl_->console.last_byte_time(); }
void Board::console_send_break(Time duration) {
  impl_->ctx.set_now(now());
  impl_->console.send_break(duration);
}
void Board::console_send_framing_error(uint8_t byte) {
  impl_->ctx.set_now(now());
  impl_->console.send_bad_stop(byte);
}
bool Board::console_receiver_ready() const { return impl_->usic.uart_receiving(kConsoleChannel); }

// --- pins and bus -----------------------------------------------------------------------------

bool Board::pin(int port, int pin) const { return impl_->ctx.wiring.net_level(port, pin, now()); }
const Waveform& Board::net(int port, int pin) const { return impl_->ctx.wiring.net(port, pin); }
const std::vector<PinChange>& Board::pin_history() const { return impl_->history; }
void Board::set_pin_history(bool on) { impl_->history_on = on; }
void Board::set_spi_history(bool on) { impl_->spi.set_recording(on); }
const std::vector<SpiFrame>& Board::spi_frames() const { return impl_->spi.frames(); }
void Board::clear_history() {
  impl_->history.clear();
  impl_->spi.clear();
}

// --- bridge devices ------------------------------------------------------------------------------

void Board::bridge_inject_diag(int channel, uint8_t diagnosis) {
  impl_->ctx.set_now(now());
  impl_->bridges.inject_diag(channel, diagnosis);
}
void Board::bridge_set_revision(int channel, uint8_t revision) { impl_->bridges.set_revision(channel, revision); }
BridgeState Board::bridge(int channel) const { return impl_->bridges.state(channel); }
Waveform Board::bridge_output(int channel, int out) const { return impl_->bridges.output(channel, out); }
void Board::on_bridge_change(std::function<void(int channel, const BridgeState&, Time)> listener) {
  impl_->bridges.on_change(std::move(listener));
}
void Board::set_bridges(bool present) {
  impl_->ctx.set_now(now());
  impl_->bridges.set_present(present);
}
bool Board::bridges_present() const { return impl_->bridges.present(); }

// --- memory and symbols ------------------------------------------------------------------------------

std::optional<uint32_t> Board::symbol(std::string_view name) const { return impl_->word(name); }

std::optional<uint32_t> Board::symbol_size(std::string_view name) const {
  const auto s = impl_->find_symbol(name);
  if (!s) return std::nullopt;
  return s->size;
}

uint32_t Board::read32(uint32_t address) const {
  uint32_t v = 0;
  if (const uint8_t* p = impl_->core.host_ptr(address, 4)) std::memcpy(&v, p, 4);
  return v;
}
uint16_t Board::read16(uint32_t address) const {
  uint16_t v = 0;
  if (const uint8_t* p = impl_->core.host_ptr(address, 2)) std::memcpy(&v, p, 2);
  return v;
}
uint8_t Board::read8(uint32_t address) const {
  const uint8_t* p = impl_->core.host_ptr(address, 1);
  return p ? *p : 0;
}
std::vector<uint8_t> Board::read_bytes(uint32_t address, size_t n) const {
  std::vector<uint8_t> out(n, 0);
  for (size_t i = 0; i < n; ++i) out[i] = read8(address + static_cast<uint32_t>(i));
  return out;
}
void Board::write32(uint32_t address, uint32_t value) {
  if (uint8_t* p = impl_->core.host_ptr(address, 4)) {
    std::memcpy(p, &value, 4);
    impl_->core.invalidate_code(address, 4);
  }
}
void Board::write8(uint32_t address, uint8_t value) {
  if (uint8_t* p = impl_->core.host_ptr(address, 1)) {
    *p = value;
    impl_->core.invalidate_code(address, 1);
  }
}

std::optional<std::vector<uint8_t>> Board::debug_read(uint32_t address, size_t n) {
  Impl& m = *impl_;
  if (n > 0 && uint64_t{address} + (n - 1) > 0xFFFFFFFFu) return std::nullopt;  // past the end of the address space
  // Grown byte by byte: an unmapped byte ends it, so a huge n costs no more
  // than the mapped bytes before it.
  std::vector<uint8_t> out;
  out.reserve(std::min<size_t>(n, CoreM0::kFlashSize));
  const Impl::Mapped* dev = nullptr;
  uint32_t word_at = 1, word = 0;  // the register word last peeked (1: none, words are aligned)
  for (size_t i = 0; i < n; ++i) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    if (const uint8_t* p = m.core.host_ptr(a, 1)) {
      out.push_back(*p);
      continue;
    }
    if (!dev || a - dev->base >= dev->size) dev = m.device_at(a);
    if (!dev) return std::nullopt;
    if ((a & ~3u) != word_at) {
      word_at = a & ~3u;
      word = dev->device->peek(word_at - dev->base, 4);
    }
    out.push_back(static_cast<uint8_t>(word >> (8 * (a & 3))));
  }
  return out;
}

bool Board::debug_write(uint32_t address, std::span<const uint8_t> bytes) {
  Impl& m = *impl_;
  const size_t n = bytes.size();
  if (n > 0 && uint64_t{address} + (n - 1) > 0xFFFFFFFFu) return false;
  // The accesses first, all of them checked; then made.
  struct Access {
    uint32_t address;
    unsigned size;        // 0: a run of memory bytes, else a bus access of this width
    size_t from, length;  // memory: bytes[from, from + length)
    uint32_t value;
  };
  std::vector<Access> plan;
  for (size_t i = 0; i < n;) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    if (m.core.host_ptr(a, 1)) {
      if (!plan.empty() && plan.back().size == 0 && plan.back().address + plan.back().length == a)
        ++plan.back().length;
      else
        plan.push_back({a, 0, i, 1, 0});
      ++i;
      continue;
    }
    const Impl::Mapped* dev = m.device_at(a);
    if (!dev) return false;
    const size_t left = std::min<size_t>(n - i, dev->base + dev->size - a);
    const unsigned size = (a % 4 == 0 && left >= 4) ? 4 : (a % 2 == 0 && left >= 2) ? 2 : 1;
    if (dev->device == &m.core.system_control() && size != 4) return false;
    uint32_t v = 0;
    for (unsigned k = 0; k < size; ++k) v |= static_cast<uint32_t>(bytes[i + k]) << (8 * k);
    plan.push_back({a, size, i, size, v});
    i += size;
  }
  for (const Access& x : plan) {
    if (x.size == 0) {
      std::memcpy(m.core.host_ptr(x.address, x.length), bytes.data() + x.from, x.length);
      m.core.invalidate_code(x.address, static_cast<uint32_t>(x.length));
    } else {
      m.core.bus_write(x.address, x.value, x.size);
    }
  }
  return true;
}

std::string Board::register_name(uint32_t address) const { return board_register_name(address); }
std::string Board::code_symbol(uint32_t address) const { return impl_->code_symbol(address); }

bool Board::write_bytes(uint32_t address, const uint8_t* bytes, size_t n) {
  uint8_t* p = impl_->core.host_ptr(address, n);
  if (!p) return false;
  std::memcpy(p, bytes, n);
  impl_->core.invalidate_code(address, static_cast<uint32_t>(n));
  return true;
}

uint32_t Board::mmio_read(uint32_t address, unsigned size) { return impl_->core.bus_read(address, size); }
void Board::mmio_write(uint32_t address, uint32_t value, unsigned size) { impl_->core.bus_write(address, value, size); }
uint32_t Board::reg(int r) const { return impl_->core.reg(r); }
void Board::set_reg(int r, uint32_t value) { impl_->core.set_reg(r, value); }

// --- debugging ------------------------------------------------------------------------------------------

bool Board::add_breakpoint(uint32_t address) { return impl_->core.add_breakpoint(address); }
bool Board::remove_breakpoint(uint32_t address) { return impl_->core.remove_breakpoint(address); }
bool Board::add_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  return impl_->core.add_watchpoint(address, length, kind);
}
bool Board::remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  return impl_->core.remove_watchpoint(address, length, kind);
}
void Board::clear_debug_points() { impl_->core.clear_debug_points(); }
void Board::set_halt_on_fault(bool on) { impl_->core.set_halt_on_fault(on); }
void Board::discard_held_fault() { impl_->core.discard_held_fault(); }
StopReason Board::step() { return impl_->core.step(); }
void Board::request_halt() { impl_->core.request_halt(); }
bool Board::debug_stopped() const { return impl_->core.debug_stopped(); }
const DebugStop& Board::debug_stop() const { return impl_->core.debug_stop(); }
uint32_t Board::xpsr() const { return impl_->core.xpsr(); }
void Board::set_xpsr_flags(uint32_t value) { impl_->core.set_xpsr_flags(value); }
uint32_t Board::primask() const { return impl_->core.primask(); }
void Board::set_primask(uint32_t value) { impl_->core.set_primask(value); }
uint32_t Board::msp() const { return impl_->core.msp(); }
void Board::set_msp(uint32_t value) { impl_->core.set_msp(value); }
uint32_t Board::psp() const { return impl_->core.psp(); }
void Board::set_psp(uint32_t value) { impl_->core.set_psp(value); }
uint32_t Board::control() const { return impl_->core.control(); }
void Board::set_control(uint32_t value) { impl_->core.set_control(value); }

// --- peripheral access log ------------------------------------------------------------------------------

void Board::set_mmio_log(bool on) { impl_->core.set_mmio_log(on); }
const std::vector<MmioAccess>& Board::mmio_log() const { return impl_->core.mmio_log(); }
void Board::clear_mmio_log() { impl_->core.clear_mmio_log(); }

// --- status ------------------------------------------------------------------------------------------------

const FaultInfo& Board::fault() const { return impl_->core.fault(); }
const std::vector<FaultReport>& Board::fault_reports() const { return impl_->reports; }

BoardStats Board::stats() const {
  const Impl& m = *impl_;
  BoardStats s;
  s.sim_time = now();
  s.cycles = m.core.cycles();
  s.instructions = m.core.instructions();
  s.wall_seconds = m.core.wall_seconds();
  s.faults = m.core.faults();
  // Deepest stack use: the lowest word below the stack top that is no longer
  // the power-on paint, scanning up from the end of the veneer block.
  const auto top = m.word("__initial_sp");
  const auto bottom = m.word("VeneerEnd");
  s.stack_known = top && bottom && *bottom < *top;
  if (s.stack_known) {
    for (uint32_t a = (*bottom + 3) & ~3u; a + 4 <= *top; a += 4) {
      if (read32(a) != 0xA5A5A5A5) {
        s.stack_peak_bytes = *top - a;
        break;
      }
    }
  }
  // The break kept by the firmware's _sbrk in its function-local static.
  std::optional<uint32_t> heap = m.word("_ZZ5_sbrkE4heap");
  if (!heap) {
    for (const auto& [name, sym] : m.image.symbols())
      if (name.rfind("_ZZ5_sbrk", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, "4heap") == 0) {
        heap = sym.value;
        break;
      }
  }
  if (heap) {
    // Until the start-up code has cleared it, the word holds the power-on
    // paint or whatever else: only 0 or an address in the heap is a break.
    s.heap_break = read32(*heap);
    const uint32_t from = m.word("Heap_Bank1_Start").value_or(CoreM0::kRamBase);
    const uint32_t to = m.word("Heap_Bank1_End").value_or(CoreM0::kRamBase + CoreM0::kRamSize);
    s.heap_known = s.heap_break == 0 || (s.heap_break >= from && s.heap_break <= to);
  }
  return s;
}

Context& Board::context() { return impl_->ctx; }
const BoardOptions& Board::options() const { return impl_->options; }

}  // namespace sim
