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
#include <utility>

#include "arch/core_m0.h"
#include "base/debug_info.h"
#include "base/elf_image.h"
#include "base/sha256.h"
#include "base/text_format.h"
#include "board/board_pins.h"
#include "board/console_terminal.h"
#include "board/fault_report.h"
#include "board/memory_map.h"
#include "board/spi_monitor.h"
#include "board/tdb4718.h"

namespace sim {

namespace {

// The board's receive line, driven by the terminal.
constexpr Pin kRxd = board_pin("RXD");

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

// The models of the memory map's units, in its order (the core makes the
// system control space).
std::vector<std::unique_ptr<MmioDevice>> make_models(Context& ctx) {
  std::vector<std::unique_ptr<MmioDevice>> models;
  for (const memory_map::Unit& u : memory_map::kUnits)
    if (u.make) models.push_back(u.make(ctx));
  return models;
}

}  // namespace

struct Board::Impl {
  BoardOptions options;
  Context ctx;
  CoreM0 core;
  std::vector<std::unique_ptr<MmioDevice>> models;
  BridgeChain bridges;
  SpiBusMonitor spi;
  ConsoleTerminal console;

  ElfImage image;
  std::string image_hash;  // of its loadable contents (Board::image_hash())
  std::string image_path;
  // The image's debug information, for fault reports: read at the first
  // fault after a load (most runs never fault).
  DebugInfo debug;
  bool debug_read = false;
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

  // What the core's block counts are: the caller's, with the edge map
  // told by them; the board's own, which keep only the edges, for an edge
  // map alone; or none.
  BlockCounts* counts = nullptr;
  EdgeMap* edges = nullptr;
  BlockCounts edges_only{BlockCounts::Keep::Edges};
  void attach_counts(BlockCounts* new_counts, EdgeMap* new_edges) {
    if (counts && counts != new_counts) counts->set_edge_map(nullptr);
    counts = new_counts;
    edges = new_edges;
    if (counts) counts->set_edge_map(edges);
    edges_only.set_edge_map(counts ? nullptr : edges);
    BlockCounts* want = counts ? counts : edges ? &edges_only : nullptr;
    if (core.block_counts() != want) core.set_block_counts(want);
  }

  // The memory map's units with their models, the system control space among them.
  struct Mapped {
    uint32_t base, size;
    MmioDevice* device;
  };
  std::vector<Mapped> mapped;
  // Every part with state but the core, in the order they are reset: the
  // models on the bus, then the parts of the board outside the chip.
  std::vector<Part*> parts;

  std::vector<FaultReport> reports;  // the first and the latest

  // Board::set_quiet(): the listeners hear nothing; the trace's categories
  // wait here meanwhile.
  bool quiet = false;
  uint32_t quiet_trace = 0;

  // Input from outside (Board::on_input()): its listeners, and the input
  // about to be made with the moment it came (taken before it is made: a
  // reset or a call moves the board on).
  std::vector<std::function<void(const BoardInput&)>> input_listeners;
  std::optional<BoardInput> hear(BoardInput::Kind kind) const {
    if (input_listeners.empty() || quiet) return std::nullopt;
    BoardInput in;
    in.kind = kind;
    in.at = core.now();
    in.instructions = core.instructions();
    return in;
  }
  void tell(const std::optional<BoardInput>& in) {
    if (in)
      for (auto& l : input_listeners) l(*in);
  }
  // The common case: an input that leaves the moment as it was.
  template <class Fill>
  void heard(BoardInput::Kind kind, Fill fill) {
    std::optional<BoardInput> in = hear(kind);
    if (!in) return;
    fill(*in);
    tell(in);
  }

  explicit Impl(const BoardOptions& o)
      : options(o),
        core(ctx, o.check_alignment),
        models(make_models(ctx)),
        bridges(ctx, options),
        spi(ctx),
        console(ctx, o.console_baud) {
    auto model = models.begin();
    for (const memory_map::Unit& u : memory_map::kUnits) {
      MmioDevice* device = u.make ? (model++)->get() : &core.system_control();
      if (u.make) {
        core.map_device(u.base, u.size, device);  // (the core maps its system control space itself)
        parts.push_back(device);
      }
      mapped.push_back({u.base, u.size, device});
    }
    for (Part* p : std::initializer_list<Part*>{&bridges, &spi, &console}) parts.push_back(p);
    // Numbers for their events' tags: the parts', then the system control space's.
    for (size_t i = 0; i < parts.size(); ++i) parts[i]->set_number(static_cast<uint32_t>(i + 1));
    core.system_control().set_number(static_cast<uint32_t>(parts.size() + 1));
    ctx.trace.set_names(TraceNames{memory_map::kBlocks, &image, kBoardPins});
    core.set_fault_records(true);
    ctx.trace.enable(TraceCat::Fault);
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

  // The reports of the faults the core has recorded, kept and traced.  The
  // stack is the one the core recorded; the code (for return addresses) is
  // read from memory, which no host write has changed since: the core
  // stops right after each record.
  void report_faults() {
    for (const FaultRecord& f : core.take_fault_records()) {
      FaultTarget t;
      t.read32 = [this, &f](uint32_t a) -> std::optional<uint32_t> {
        if (const auto w = f.stack_word(a)) return w;
        const uint8_t* p = core.host_ptr(a, 4);
        if (!p) return std::nullopt;
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
      };
      t.symbol = [this](uint32_t a) { return image.symbol_at(a); };
      t.mapped = [](uint32_t a) {
        for (const MemoryArea& area : memory_map::kAreas)
          if (a - area.base < area.size) return true;
        return false;
      };
      t.stack_top = f.stack_top;
      if (const auto bottom = word("VeneerEnd"); bottom && *bottom < t.stack_top) t.stack_bottom = *bottom;
      if (!debug_read && !image_path.empty()) debug.load(image_path);
      debug_read = true;
      t.debug = &debug;
      t.code_begin = CoreM0::kFlashBase;
      t.code_end = CoreM0::kFlashBase + CoreM0::kFlashSize;
      FaultReport r = make_fault_report(f.fault, t);
      for (const std::string& line : r.lines) ctx.trace.emit(TraceCat::Fault, r.at, "%s", line.c_str());
      if (reports.size() == 2) reports.pop_back();
      reports.push_back(std::move(r));
    }
  }

  // A run of the core, its faults reported where they happen.
  StopReason run(Time limit, const std::function<bool()>* done = nullptr,
                 std::optional<uint32_t> breakpoint = std::nullopt, bool poll_done = true) {
    for (;;) {
      const StopReason r = core.run(limit, done, breakpoint, poll_done);
      report_faults();
      if (r != StopReason::FaultRecorded) return r;
    }
  }

  std::optional<uint32_t> word(std::string_view name) const {
    const auto s = find_symbol(name);
    if (!s) return std::nullopt;
    return s->function ? (s->value & ~1u) : s->value;
  }

  // Flash as a programmer leaves it: erased, the image's segments, the
  // return trap.  From then on the flash is the board's: a reset keeps it.
  void program_flash() {
    uint8_t* flash = core.flash();
    std::memset(flash, 0xFF, CoreM0::kFlashSize);
    std::memcpy(flash + (CoreM0::kReturnTrap - CoreM0::kFlashBase), &kBranchToSelf, 2);
    for (const auto& seg : image.segments()) {
      if (seg.bytes.empty()) continue;
      if (uint8_t* p = core.host_ptr(seg.paddr, seg.bytes.size());
          p && seg.paddr >= CoreM0::kFlashBase && seg.paddr < CoreM0::kRamBase)
        std::memcpy(p, seg.bytes.data(), seg.bytes.size());
    }
  }

  void reset() {
    ctx.events.clear();
    ctx.wiring.reset();
    ctx.set_now(0);
    // Power-on RAM: painted, so that uninitialised reads and stack use show.
    std::memset(core.ram(), 0xA5, CoreM0::kRamSize);
    for (Part* p : parts) p->reset();
    core.reset();
    ctx.set_now(0);
    history.clear();
    reports.clear();
  }
};

Board::Board(BoardOptions options) : impl_(std::make_unique<Impl>(options)) { impl_->reset(); }
Board::~Board() = default;


namespace {

// Whether the board can load an image: every segment with bytes loads into
// flash, and the vector table is there.  A segment whose bytes load into
// RAM is refused too: flash is all that a power-on finds programmed (the
// bytes of .data are in flash, and the start-up code copies them), so such
// an image would run here on contents the board never has.
bool fits_board(const ElfImage& image, const std::string& path, std::string* error) {
  for (const auto& seg : image.segments()) {
    if (seg.bytes.empty()) continue;
    const auto within = [&](uint32_t base, uint32_t size) {
      return seg.paddr >= base && seg.paddr + seg.bytes.size() <= uint64_t{base} + size;
    };
    const char* problem = nullptr;
    if (within(CoreM0::kRamBase, CoreM0::kRamSize))
      problem =
          "loads into RAM, which holds nothing at power-on: its bytes belong in flash, for the start-up code "
          "to copy (a load address in flash)";
    else if (!within(CoreM0::kFlashBase, CoreM0::kFlashSize))
      problem = "lies outside flash and RAM";
    if (problem) {
      if (error)
        *error = format("%s: segment at 0x%08X (%zu bytes) %s", path.c_str(), seg.paddr, seg.bytes.size(), problem);
      return false;
    }
  }
  if (!image.word_at(CoreM0::kImageBase) || !image.word_at(CoreM0::kImageBase + 4)) {
    if (error) *error = path + ": no vector table at 0x10001000";
    return false;
  }
  return true;
}

}  // namespace

bool Board::check_elf(const std::string& path, std::string* error) {
  ElfImage image;
  return image.load(path, error) && fits_board(image, path, error);
}

bool Board::load_elf(const std::string& path, std::string* error) {
  Impl& m = *impl_;
  ElfImage image;
  if (!image.load(path, error) || !fits_board(image, path, error)) return false;
  Sha256 digest;
  for (const auto& seg : image.segments()) {
    if (seg.bytes.empty()) continue;
    const uint32_t head[2] = {seg.paddr, static_cast<uint32_t>(seg.bytes.size())};
    digest.add(head, sizeof head);  // (little endian, as the board is)
    digest.add(seg.bytes.data(), seg.bytes.size());
  }
  m.image_hash = digest.hex();
  m.image = std::move(image);
  m.image_path = path;
  m.debug_read = false;
  m.plain_names.clear();
  for (const auto& [name, sym] : m.image.symbols()) {
    std::string plain = plain_name(name);
    if (!plain.empty() && plain != name) m.plain_names.emplace(std::move(plain), name);
  }
  m.loaded = true;
  ++m.loads;
  m.program_flash();
  m.reset();
  return true;
}

const std::string& Board::image_hash() const { return impl_->image_hash; }
const std::string& Board::image_path() const { return impl_->image_path; }

void Board::reset() {
  const std::optional<BoardInput> in = impl_->hear(BoardInput::Kind::Reset);
  impl_->reset();
  impl_->tell(in);
}

// --- input from outside ----------------------------------------------------------------

void Board::on_input(std::function<void(const BoardInput&)> listener) {
  impl_->input_listeners.push_back(std::move(listener));
}

uint64_t Board::instructions() const { return impl_->core.instructions(); }

void Board::set_quiet(bool on) {
  Impl& m = *impl_;
  if (m.quiet == on) return;
  m.quiet = on;
  Trace& t = m.ctx.trace;
  if (on) {
    m.quiet_trace = 0;
    for (int c = 0; c < static_cast<int>(TraceCat::Count); ++c)
      if (t.enabled(static_cast<TraceCat>(c))) m.quiet_trace |= 1u << c;
    t.disable_all();
  } else {
    for (int c = 0; c < static_cast<int>(TraceCat::Count); ++c)
      t.enable(static_cast<TraceCat>(c), (m.quiet_trace >> c) & 1u);
  }
}
bool Board::quiet() const { return impl_->quiet; }

bool Board::apply(const BoardInput& in) {
  using K = BoardInput::Kind;
  switch (in.kind) {
    case K::Console: console_send(in.bytes); return true;
    case K::Break: console_send_break(in.duration); return true;
    case K::FramingError: console_send_framing_error(static_cast<uint8_t>(in.value)); return true;
    case K::Diag: bridge_inject_diag(in.channel, static_cast<uint8_t>(in.value)); return true;
    case K::Revision: bridge_set_revision(in.channel, static_cast<uint8_t>(in.value)); return true;
    case K::Bridges: set_bridges(in.value != 0); return true;
    case K::Memory:
      return debug_write(in.address, std::span(reinterpret_cast<const uint8_t*>(in.bytes.data()), in.bytes.size()));
    case K::BusWrite: mmio_write(in.address, in.value, in.size); return true;
    case K::BusRead: mmio_read(in.address, in.size); return true;
    case K::Register:
      switch (in.reg) {
        case 16: set_xpsr_flags(in.value); return true;
        case 17: set_msp(in.value); return true;
        case 18: set_psp(in.value); return true;
        case 19: set_primask(in.value); return true;
        case 20: set_control(in.value); return true;
        default:
          if (in.reg > 15) return false;
          set_reg(in.reg, in.value);
          return true;
      }
    case K::Reset: reset(); return true;
    case K::HaltOnFault: set_halt_on_fault(in.value != 0); return true;
    case K::DiscardFault: discard_held_fault(); return true;
    case K::Call: {
      // call_address() takes its arguments as a list: at most four.
      uint32_t a[4] = {};
      for (size_t i = 0; i < in.args.size() && i < 4; ++i) a[i] = in.args[i];
      switch (in.args.size()) {
        case 0: call_address(in.address, {}, in.duration); break;
        case 1: call_address(in.address, {a[0]}, in.duration); break;
        case 2: call_address(in.address, {a[0], a[1]}, in.duration); break;
        case 3: call_address(in.address, {a[0], a[1], a[2]}, in.duration); break;
        default: call_address(in.address, {a[0], a[1], a[2], a[3]}, in.duration); break;
      }
      return true;
    }
  }
  return false;
}

// --- snapshots -------------------------------------------------------------------------

struct Board::Snapshot::Data {
  uint64_t board = 0;
  uint64_t image = 0;
  Context::State ctx;
  EventQueue events;
  Wiring::State wiring;
  CoreM0::Snapshot core;
  std::vector<std::any> parts;  // Impl::parts' states, in that order
  std::vector<PinChange> history;
  std::vector<FaultReport> reports;
};

Board::Snapshot::Snapshot(std::unique_ptr<Data> data) : data_(std::move(data)) {}
Board::Snapshot::Snapshot(Snapshot&&) noexcept = default;
Board::Snapshot& Board::Snapshot::operator=(Snapshot&&) noexcept = default;
Board::Snapshot::~Snapshot() = default;
Time Board::Snapshot::time() const { return data_ ? data_->ctx.now : 0; }

size_t Board::Snapshot::bytes() const {
  if (!data_) return 0;
  const Data& d = *data_;
  size_t n = sizeof d + d.core.bus.ram.size() + d.core.bus.flash.size() +
             d.core.bus.history.log.size() * sizeof(MmioAccess) + d.history.size() * sizeof(PinChange) +
             16384;  // the core's registers, the events and the rest
  for (const std::any& p : d.parts) {
    if (const auto* c = std::any_cast<ConsoleTerminal::State>(&p)) n += c->output.size() + c->pending.size() * 16;
    if (const auto* spi = std::any_cast<SpiBusMonitor::State>(&p)) n += spi->frames.size() * sizeof(SpiFrame);
  }
  for (const FaultReport& r : d.reports)
    for (const std::string& l : r.lines) n += l.size() + 32;
  return n;
}

Board::Snapshot Board::snapshot() const {
  const Impl& m = *impl_;
  auto d = std::make_unique<Snapshot::Data>();
  d->board = m.id;
  d->image = m.loads;
  d->core = m.core.snapshot();  // first: it refuses while the board runs
  d->ctx = m.ctx.state();
  d->events = m.ctx.events;
  d->wiring = m.ctx.wiring.state();
  d->parts.reserve(m.parts.size());
  for (const Part* p : m.parts) d->parts.push_back(p->save());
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
  for (size_t i = 0; i < m.parts.size(); ++i) m.parts[i]->load(d->parts[i]);
  m.history = d->history;
  m.reports = d->reports;
}

bool Board::write_snapshot(const Snapshot& snapshot, ByteWriter& w) const {
  const Impl& m = *impl_;
  const Snapshot::Data* d = snapshot.data_.get();
  if (!d || d->board != m.id) throw std::logic_error("Board::write_snapshot: the snapshot is another board's");
  EventQueue events = d->events;
  EventQueue::Named named;
  if (!events.named(&named)) return false;
  w.fields(d->ctx, named, d->wiring);
  m.core.write_snapshot(d->core, w);
  w.number<uint64_t>(d->parts.size());
  for (size_t i = 0; i < m.parts.size(); ++i) m.parts[i]->write_state(d->parts[i], w);
  w.fields(d->history, d->reports);
  return true;
}

bool Board::read_snapshot(ByteReader& r, Snapshot* out) const {
  const Impl& m = *impl_;
  auto d = std::make_unique<Snapshot::Data>();
  d->board = m.id;
  d->image = m.loads;
  EventQueue::Named named;
  r.fields(d->ctx, named, d->wiring);
  if (r.failed() || !m.core.read_snapshot(r, &d->core)) return false;
  const uint64_t parts = r.number<uint64_t>();
  if (!r.failed() && parts != m.parts.size())
    return r.fail(std::to_string(parts) + " parts where this board has " + std::to_string(m.parts.size()));
  for (size_t i = 0; i < m.parts.size() && !r.failed(); ++i) d->parts.push_back(m.parts[i]->read_state(r));
  r.fields(d->history, d->reports);
  if (r.failed()) return false;
  if (!r.at_end()) return r.fail("bytes after the snapshot's end");
  // Each event's action made again by the part its tag names.
  Part* const system_control = &const_cast<CoreM0&>(m.core).system_control();
  const auto make = [&](const EventTag& t) -> EventQueue::Action {
    if (t.owner >= 1 && t.owner <= m.parts.size()) return m.parts[t.owner - 1]->event_action(t);
    if (t.owner == m.parts.size() + 1) return system_control->event_action(t);
    return nullptr;
  };
  if (!d->events.load(named, make)) {
    return r.fail("pending events that do not hold together, or that no part of this board schedules");
  }
  *out = Snapshot(std::move(d));
  return true;
}

struct Board::Replay::Data {
  uint64_t board = 0;
  uint64_t image = 0;
  Time begin = 0, end = 0;
  std::shared_ptr<const CoreReplay::Recording> core;
};

Board::Replay::Replay() = default;
Board::Replay::Replay(const Replay&) = default;
Board::Replay& Board::Replay::operator=(const Replay&) = default;
Board::Replay::~Replay() = default;
Time Board::Replay::begin() const { return data_ ? data_->begin : 0; }
Time Board::Replay::end() const { return data_ ? data_->end : 0; }

// The core's boundaries are found stepping from block to block; then the
// run to the last one again, for the core's state there.
Board::Replay Board::record_replay(const Snapshot& from, Time limit) {
  Impl& m = *impl_;
  restore(from);
  auto d = std::make_shared<Replay::Data>();
  d->board = m.id;
  d->image = m.loads;
  d->begin = d->end = now();
  std::vector<uint64_t> stops = m.core.replay().boundaries(limit);
  m.report_faults();  // of the block that ended the search
  restore(from);
  if (stops.size() >= 2) {
    m.run(m.core.time_of_cycle(stops.back()));
    CoreM0::Snapshot end = m.core.snapshot();
    restore(from);
    const Time t = m.core.time_of_cycle(stops.back());
    d->core = m.core.replay().record(std::move(stops), std::move(end));
    if (d->core) d->end = t;
  }
  Replay r;
  r.data_ = std::move(d);
  return r;
}

bool Board::start_replay(const Replay& replay) {
  const Impl& m = *impl_;
  const Replay::Data* d = replay.data_.get();
  return d && d->core && d->board == m.id && d->image == m.loads && impl_->core.replay().start(d->core);
}

void Board::keep_alignment_hook(bool on) { impl_->core.keep_alignment_hook(on); }
void Board::set_events_in_emulation(bool on) { impl_->core.set_events_in_emulation(on); }
void Board::set_block_counts(BlockCounts* counts) { impl_->attach_counts(counts, impl_->edges); }
BlockCounts* Board::block_counts() const { return impl_->counts; }
void Board::set_edge_map(EdgeMap* map) { impl_->attach_counts(impl_->counts, map); }

// --- running ---------------------------------------------------------------------------

Time Board::now() const { return impl_->core.now(); }
double Board::wall_seconds() const { return impl_->core.wall_seconds(); }

StopReason Board::run_for(Time duration) { return run_until(now() + duration); }

StopReason Board::run_until(Time t) { return impl_->run(t); }

StopReason Board::run_until(const std::function<bool()>& done, Time timeout) {
  return impl_->run(now() + timeout, &done);
}

StopReason Board::run_until_event(const std::function<bool()>& done, Time timeout) {
  return impl_->run(now() + timeout, &done, std::nullopt, /*poll_done=*/false);
}

StopReason Board::run_to(std::string_view symbol, Time timeout) {
  const auto a = impl_->word(symbol);
  if (!a) return StopReason::TimeReached;
  return run_to_address(*a, timeout);
}

StopReason Board::run_to_address(uint32_t address, Time timeout) {
  return impl_->run(now() + timeout, nullptr, address & ~1u);
}

std::optional<uint32_t> Board::call(std::string_view function, std::initializer_list<uint32_t> args, Time timeout) {
  const auto a = impl_->word(function);
  if (!a) return std::nullopt;
  return call_address(*a, args, timeout);
}

std::optional<uint32_t> Board::call_address(uint32_t address, std::initializer_list<uint32_t> args, Time timeout) {
  Impl& m = *impl_;
  std::optional<BoardInput> in = m.hear(BoardInput::Kind::Call);
  if (in) {
    in->address = address;
    in->args.assign(args.begin(), args.end());
    in->duration = timeout;
  }
  m.core.begin_call(address, args);
  const std::optional<uint32_t> r = m.core.end_call(m.run(now() + timeout));
  m.tell(in);
  return r;
}

// --- console ------------------------------------------------------------------------------

void Board::console_send(std::string_view bytes) {
  impl_->ctx.set_now(now());
  impl_->console.send(bytes);
  impl_->heard(BoardInput::Kind::Console, [&](BoardInput& in) { in.bytes = bytes; });
}
bool Board::console_idle() const { return impl_->console.idle(); }
const std::string& Board::console_output() const { return impl_->console.output(); }
void Board::console_clear() { impl_->console.clear(); }
void Board::limit_console_output(size_t bytes) { impl_->console.limit_output(bytes); }
uint64_t Board::console_output_offset() const { return impl_->console.output_offset(); }
void Board::on_console_byte(std::function<void(uint8_t, Time)> listener) {
  impl_->console.on_byte([this, l = std::move(listener)](uint8_t b, Time at) {
    if (!impl_->quiet) l(b, at);
  });
}
Time Board::console_last_byte_time() const { return impl_->console.last_byte_time(); }
void Board::console_send_break(Time duration) {
  impl_->ctx.set_now(now());
  impl_->console.send_break(duration);
  impl_->heard(BoardInput::Kind::Break, [&](BoardInput& in) { in.duration = duration; });
}
void Board::console_send_framing_error(uint8_t byte) {
  impl_->ctx.set_now(now());
  impl_->console.send_bad_stop(byte);
  impl_->heard(BoardInput::Kind::FramingError, [&](BoardInput& in) { in.value = byte; });
}
bool Board::console_receiver_ready() const { return impl_->ctx.wiring.received(kRxd.port, kRxd.pin); }

// --- pins and bus -----------------------------------------------------------------------------

bool Board::pin(int port, int pin) const { return impl_->ctx.wiring.net_level(port, pin, now()); }
const Waveform& Board::net(int port, int pin) const { return impl_->ctx.wiring.net(port, pin); }
const std::vector<PinChange>& Board::pin_history() const { return impl_->history; }
void Board::on_net(int port, int pin, std::function<void(const Waveform&, Time)> listener) {
  impl_->ctx.wiring.on_net(port, pin, [this, l = std::move(listener)](const Waveform& w, Time at) {
    if (!impl_->quiet) l(w, at);
  });
}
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
  impl_->heard(BoardInput::Kind::Diag, [&](BoardInput& in) {
    in.channel = static_cast<uint8_t>(channel);
    in.value = diagnosis;
  });
}
void Board::bridge_set_revision(int channel, uint8_t revision) {
  impl_->bridges.set_revision(channel, revision);
  impl_->heard(BoardInput::Kind::Revision, [&](BoardInput& in) {
    in.channel = static_cast<uint8_t>(channel);
    in.value = revision;
  });
}
BridgeState Board::bridge(int channel) const { return impl_->bridges.state(channel); }
Waveform Board::bridge_output(int channel, int out) const { return impl_->bridges.output(channel, out); }
void Board::on_bridge_change(std::function<void(int channel, const BridgeState&, Time)> listener) {
  impl_->bridges.on_change([this, l = std::move(listener)](int channel, const BridgeState& s, Time at) {
    if (!impl_->quiet) l(channel, s, at);
  });
}
void Board::set_bridges(bool present) {
  impl_->ctx.set_now(now());
  impl_->bridges.set_present(present);
  impl_->heard(BoardInput::Kind::Bridges, [&](BoardInput& in) { in.value = present; });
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
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  write_bytes(address, bytes, 4);
}
void Board::write8(uint32_t address, uint8_t value) { write_bytes(address, &value, 1); }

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
  m.heard(BoardInput::Kind::Memory, [&](BoardInput& in) {
    in.address = address;
    in.bytes.assign(reinterpret_cast<const char*>(bytes.data()), n);
  });
  return true;
}

std::string Board::register_name(uint32_t address) const { return memory_map::register_name(address); }
std::span<const MemoryArea> Board::memory_areas() const { return memory_map::kAreas; }
std::span<const regs::BlockInfo> Board::register_blocks() const { return memory_map::kBlocks; }
std::string Board::code_symbol(uint32_t address) const { return impl_->image.symbol_text(address); }

bool Board::write_bytes(uint32_t address, const uint8_t* bytes, size_t n) {
  uint8_t* p = impl_->core.host_ptr(address, n);
  if (!p) return false;
  std::memcpy(p, bytes, n);
  impl_->core.invalidate_code(address, static_cast<uint32_t>(n));
  impl_->heard(BoardInput::Kind::Memory, [&](BoardInput& in) {
    in.address = address;
    in.bytes.assign(reinterpret_cast<const char*>(bytes), n);
  });
  return true;
}

uint32_t Board::mmio_read(uint32_t address, unsigned size) {
  const uint32_t v = impl_->core.bus_read(address, size);
  impl_->heard(BoardInput::Kind::BusRead, [&](BoardInput& in) {
    in.address = address;
    in.size = static_cast<uint8_t>(size);
  });
  return v;
}
void Board::mmio_write(uint32_t address, uint32_t value, unsigned size) {
  impl_->core.bus_write(address, value, size);
  impl_->heard(BoardInput::Kind::BusWrite, [&](BoardInput& in) {
    in.address = address;
    in.size = static_cast<uint8_t>(size);
    in.value = value;
  });
}
uint32_t Board::reg(int r) const { return impl_->core.reg(r); }

namespace {
// A core register written: the input that reports it.
auto register_input(int r, uint32_t value) {
  return [=](BoardInput& in) {
    in.reg = static_cast<uint8_t>(r);
    in.value = value;
  };
}
}  // namespace

void Board::set_reg(int r, uint32_t value) {
  impl_->core.set_reg(r, value);
  impl_->heard(BoardInput::Kind::Register, register_input(r, value));
}

// --- debugging ------------------------------------------------------------------------------------------

bool Board::add_breakpoint(uint32_t address) { return impl_->core.debug().add_breakpoint(address); }
bool Board::remove_breakpoint(uint32_t address) { return impl_->core.debug().remove_breakpoint(address); }
bool Board::add_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  return impl_->core.debug().add_watchpoint(address, length, kind);
}
bool Board::remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  return impl_->core.debug().remove_watchpoint(address, length, kind);
}
void Board::clear_debug_points() { impl_->core.debug().clear_points(); }
void Board::set_halt_on_fault(bool on) {
  impl_->core.debug().set_halt_on_fault(on);
  impl_->heard(BoardInput::Kind::HaltOnFault, [&](BoardInput& in) { in.value = on; });
}
void Board::discard_held_fault() {
  // Only a fault held is an input: a debugger resuming without one changes nothing.
  if (!impl_->core.debug().has_held_fault()) return;
  impl_->core.debug().discard_held_fault();
  impl_->heard(BoardInput::Kind::DiscardFault, [](BoardInput&) {});
}
StopReason Board::step() {
  Impl& m = *impl_;
  for (;;) {
    const StopReason r = m.core.step();
    m.report_faults();
    if (r != StopReason::FaultRecorded) return r;
  }
}
void Board::request_halt() { impl_->core.request_halt(); }
void Board::stop_at_instructions(std::optional<uint64_t> n) { impl_->core.set_instruction_stop(n); }
bool Board::debug_stopped() const { return std::as_const(impl_->core).debug().stopped(); }
const DebugStop& Board::debug_stop() const { return std::as_const(impl_->core).debug().stop(); }
uint32_t Board::xpsr() const { return impl_->core.xpsr(); }
void Board::set_xpsr_flags(uint32_t value) {
  impl_->core.set_xpsr_flags(value);
  impl_->heard(BoardInput::Kind::Register, register_input(16, value));
}
uint32_t Board::primask() const { return impl_->core.primask(); }
void Board::set_primask(uint32_t value) {
  impl_->core.set_primask(value);
  impl_->heard(BoardInput::Kind::Register, register_input(19, value));
}
uint32_t Board::msp() const { return impl_->core.msp(); }
void Board::set_msp(uint32_t value) {
  impl_->core.set_msp(value);
  impl_->heard(BoardInput::Kind::Register, register_input(17, value));
}
uint32_t Board::psp() const { return impl_->core.psp(); }
void Board::set_psp(uint32_t value) {
  impl_->core.set_psp(value);
  impl_->heard(BoardInput::Kind::Register, register_input(18, value));
}
uint32_t Board::control() const { return impl_->core.control(); }
void Board::set_control(uint32_t value) {
  impl_->core.set_control(value);
  impl_->heard(BoardInput::Kind::Register, register_input(20, value));
}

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
