// The idle-skip contract (base/device.h) on every model of the board's
// memory map: all of them on one bare Context as on the board, the system
// control space on a clock counted from the context's time, driven by a
// seeded program of register writes and reads, drives of the pins from
// outside and runs of time, under the contract's check (idle_contract.h).
// And the check itself, on a small timer that breaks one rule at a time.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arch/system_control.h"
#include "board/board_pins.h"
#include "board/memory_map.h"
#include "idle_contract.h"

namespace sim {
namespace {

using fwtest::IdleContract;

// The core's cycle counter for the system control space, counted from the
// context's time at MCLK and anchored where the clock changes, as the core
// counts it.
class ContextClock : public CoreClock {
 public:
  explicit ContextClock(Context& ctx) : ctx_(ctx), hz_(ctx.mclk_hz()) {
    ctx_.on_clock_change([this] {
      anchor_cycles_ = cycles_now();
      anchor_time_ = ctx_.now();
      hz_ = ctx_.mclk_hz();
      if (sc_) sc_->clock_changed();
    });
  }
  void tell(SystemControl* sc) { sc_ = sc; }
  uint64_t cycles_now() const override {
    const Time since = ctx_.now() - anchor_time_;
    uint64_t c = anchor_cycles_ + static_cast<uint64_t>(static_cast<unsigned __int128>(since) * hz_ / kPicosPerSecond);
    while (time_of_cycle(c + 1) <= ctx_.now()) ++c;
    while (c > anchor_cycles_ && time_of_cycle(c) > ctx_.now()) --c;
    return c;
  }
  Time time_of_cycle(uint64_t cycle) const override {
    return cycle <= anchor_cycles_ ? anchor_time_ : anchor_time_ + cycles_to_time(cycle - anchor_cycles_, hz_);
  }

 private:
  Context& ctx_;
  uint64_t hz_;
  uint64_t anchor_cycles_ = 0;
  Time anchor_time_ = 0;
  SystemControl* sc_ = nullptr;
};

// Every model of the memory map on one context, reached by address.
class Chip {
 public:
  Chip() : clock_(ctx) {
    for (const memory_map::Unit& u : memory_map::kUnits) {
      if (u.make) {
        models_.push_back(u.make(ctx));
      } else {
        auto sc = std::make_unique<SystemControl>(ctx, clock_);
        clock_.tell(sc.get());
        models_.push_back(std::move(sc));
      }
      units_.push_back(&u);
      contract.watch(*models_.back(), u.blocks);
    }
  }
  size_t units() const { return units_.size(); }
  const memory_map::Unit& unit(size_t i) const { return *units_[i]; }
  MmioDevice& model(size_t i) { return *models_[i]; }
  void write(uint32_t address, uint32_t value) {
    for (size_t i = 0; i < units_.size(); ++i)
      if (address - units_[i]->base < units_[i]->size) models_[i]->write(address - units_[i]->base, value, 4);
  }
  // The protected clock registers opened and every peripheral clock on, as
  // the firmware's start-up does.
  void open_clocks() {
    write(memory_map::address("SCU_GENERAL", "PASSWD"), 0xC0);
    write(memory_map::address("SCU_CLK", "CGATCLR0"), 0xFFFFFFFF);
  }

  Context ctx;
  IdleContract contract{ctx};

 private:
  ContextClock clock_;
  std::vector<std::unique_ptr<MmioDevice>> models_;
  std::vector<const memory_map::Unit*> units_;
};

// A register word of a unit, at an offset from the unit's base.
struct Word {
  size_t unit;
  uint32_t offset;
  const regs::RegInfo* reg;
};

Word any_word(Chip& chip, std::mt19937& rng) {
  const size_t u = rng() % chip.units();
  const auto& blocks = chip.unit(u).blocks;
  const regs::BlockInfo& b = blocks[rng() % blocks.size()];
  const regs::RegInfo& r = b.regs[rng() % b.regs.size()];
  return Word{u, b.base + r.offset + 4 * static_cast<uint32_t>(rng() % r.count), &r};
}

// A value for a register: anything, its reset value, every writable bit,
// or its value now with one field set to anything.
uint32_t any_value(Chip& chip, const Word& w, std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return static_cast<uint32_t>(rng());
    case 1: return w.reg->reset;
    case 2: return w.reg->writable();
    default: {
      const uint32_t now = chip.model(w.unit).peek(w.offset, 4);
      if (w.reg->fields.empty()) return static_cast<uint32_t>(rng());
      const regs::FieldInfo& f = w.reg->fields[rng() % w.reg->fields.size()];
      return f.at(static_cast<unsigned>(rng() % f.count)).put(now, static_cast<uint32_t>(rng()));
    }
  }
}

// A level or a UART frame at 115200 baud from outside, on one of the board's pins.
void drive_a_pin(Context& ctx, std::mt19937& rng) {
  const PinName& p = kBoardPins[rng() % std::size(kBoardPins)];
  switch (rng() % 3) {
    case 0: ctx.wiring.drive_external(p.port, p.pin, (rng() & 1) != 0, ctx.now()); break;
    case 1: ctx.wiring.release_external(p.port, p.pin, ctx.now()); break;
    default: {
      const Time bit = ((kPicosPerSecond << Waveform::kFrameFraction) + 57600) / 115200;
      const uint32_t frame = ((rng() & 0xFF) << 1) | (1u << 9);  // start, eight data bits, stop
      ctx.wiring.drive_external(p.port, p.pin, Waveform::serial(ctx.now(), bit, frame, 10), ctx.now());
    }
  }
}

class EveryModel : public ::testing::TestWithParam<unsigned> {};

// 4000 steps of the program: no change that the core's idle watch would
// miss, and changes enough that the check looked at something.
TEST_P(EveryModel, KeepsTheIdleSkipContract) {
  Chip chip;
  std::mt19937 rng(GetParam());
  chip.open_clocks();
  for (int step = 0; step < 4000; ++step) {
    if (step % 50 == 0) chip.open_clocks();  // the program may have closed them
    const unsigned what = rng() % 20;
    if (what < 11) {
      const Word w = any_word(chip, rng);
      chip.model(w.unit).write(w.offset, any_value(chip, w, rng), 4);
    } else if (what < 14) {
      const Word w = any_word(chip, rng);
      chip.contract.read(chip.model(w.unit), w.offset);
    } else if (what < 16) {
      drive_a_pin(chip.ctx, rng);
    } else {
      const Time d = micros(1) << (rng() % 11);  // 1 us to 1 ms
      chip.contract.run_until(chip.ctx.now() + d);
    }
  }
  EXPECT_GT(chip.contract.changes_seen(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, EveryModel, ::testing::Range(1u, 9u),
                         [](const auto& p) { return "Seed" + std::to_string(p.param); });

// --- the check itself -------------------------------------------------------------------

// A small timer: writing 1 to CTRL starts COUNT (microseconds since then)
// and a one-shot of 10 us that sets STATUS bit 0, which a read clears.
// `Fault` names the one rule it breaks.
enum class Fault { None, FlagUntold, CountNotAlone, CountReadUntold, ClearingReadPure };

inline constexpr regs::RegInfo kTimerRegs[] = {
    {"CTRL", 0x0, 0, regs::Access::ReadWrite, "1 starts"},
    {"COUNT", 0x4, 0, regs::Access::ReadOnly, "microseconds since the start"},
    {"STATUS", 0x8, 0, regs::Access::ReadOnly, "bit 0: the one-shot expired", {}, 1, regs::OnRead::Clears},
};
inline constexpr regs::BlockInfo kTimerBlocks[] = {{"TIMER", 0, 0xC, kTimerRegs, "a small timer"}};

class SmallTimer : public MmioDevice {
 public:
  SmallTimer(Context& ctx, Fault fault) : ctx_(ctx), fault_(fault) {}
  const char* name() const override { return "TIMER"; }
  uint32_t read(uint32_t offset, unsigned) override {
    if (offset == 0x4 && running_ && fault_ != Fault::CountReadUntold) ctx_.state_changed();
    const uint32_t v = peek(offset, 4);
    if (offset == 0x8) status_ = 0;
    return v;
  }
  uint32_t peek(uint32_t offset, unsigned) override {
    switch (offset) {
      case 0x0: return running_ ? 1 : 0;
      case 0x4: return running_ ? static_cast<uint32_t>((ctx_.now() - start_) / micros(1)) : 0;
      case 0x8: return status_;
      default: return 0;
    }
  }
  bool read_is_pure(uint32_t offset) const override { return offset == 0x8 && fault_ == Fault::ClearingReadPure; }
  bool read_changes_alone(uint32_t offset) const override {
    return offset == 0x4 && running_ && fault_ != Fault::CountNotAlone;
  }
  void write(uint32_t offset, uint32_t value, unsigned) override {
    if (offset != 0x0 || value != 1) return;
    running_ = true;
    start_ = ctx_.now();
    ctx_.events.schedule(start_ + micros(10), [this] {
      status_ = 1;
      if (fault_ != Fault::FlagUntold) ctx_.state_changed();
    });
  }
  void reset() override {}
  std::any save() const override { return {}; }
  void write_state(const std::any&, sim::ByteWriter&) const override {}
  std::any read_state(sim::ByteReader&) const override { return {}; }
  void load(const std::any&) override {}

 private:
  Context& ctx_;
  Fault fault_;
  bool running_ = false;
  Time start_ = 0;
  uint32_t status_ = 0;
};

struct BrokenCase {
  const char* name;
  Fault fault;
  const char* found;  // the start of the one violation the check records; nullptr: none
};

const BrokenCase kBroken[] = {
    {"KeepsEveryRule", Fault::None, nullptr},
    {"FlagSetWithoutStateChanged", Fault::FlagUntold,
     "TIMER.STATUS changed from 0x00000000 to 0x00000001 with no state_changed()"},
    {"CounterNotSaidToChangeAlone", Fault::CountNotAlone, "TIMER.COUNT changed from 0x00000000 to 0x00000005"},
    {"CounterReadLeavesTheEpoch", Fault::CountReadUntold,
     "a read of TIMER.COUNT, which changes alone, left the state epoch as it was"},
    {"ClearingReadSaidToBePure", Fault::ClearingReadPure, "a pure read of TIMER.STATUS changed TIMER.STATUS"},
};

class ContractCheck : public ::testing::TestWithParam<BrokenCase> {};

// Started, looked at after 5 us, its count read, run past the one-shot,
// its status read.
TEST_P(ContractCheck, FindsTheRuleTheTimerBreaks) {
  Context ctx;
  SmallTimer timer(ctx, GetParam().fault);
  IdleContract contract(ctx);
  contract.watch(timer, kTimerBlocks);
  timer.write(0x0, 1, 4);
  contract.run_until(micros(5));
  contract.read(timer, 0x4);
  contract.run_until(micros(20));
  EXPECT_EQ(contract.read(timer, 0x8), 1u);
  const std::vector<std::string> found = contract.take_violations();
  if (!GetParam().found) {
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    return;
  }
  ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
  EXPECT_EQ(found[0].rfind(GetParam().found, 0), 0u) << found[0];
}

INSTANTIATE_TEST_SUITE_P(Timers, ContractCheck, ::testing::ValuesIn(kBroken),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace sim
