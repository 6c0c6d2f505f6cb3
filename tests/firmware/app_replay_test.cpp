// Sessions recorded and made again: the fuzzer's cases typed as
// bridgeterm-sim types an --input-file, with device failures, the devices
// taken off the bus and back, line faults and a debugger's writes to
// memory and to a PWM register thrown in mid-run at moments of their own,
// each session written down by the recorder and replayed by the player on
// a fresh board.  The replay must show the very same run: every console
// byte at its time, every pin change, every bridge state, the instruction
// count and the end.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/history.h"
#include "console/typist.h"
#include "firmware_board.h"
#include "fuzz_case.h"
#include "loop/loop.h"
#include "output/output_files.h"
#include "record/player.h"
#include "record/recorder.h"
#include "record/recording.h"
#include "record/time_machine.h"
#include "temp_dir.h"

namespace {

using sim::Time;

// What a run showed, to be compared whole.
struct Seen {
  std::string console;
  std::vector<Time> byte_times;
  std::vector<sim::PinChange> pins;
  std::vector<std::pair<Time, sim::BridgeState>> bridges;
  uint64_t instructions = 0;
  Time end = 0;
};

void watch(sim::Board& b, Seen& seen) {
  b.on_console_byte([&seen](uint8_t c, Time at) {
    seen.console += static_cast<char>(c);
    seen.byte_times.push_back(at);
  });
  b.on_bridge_change([&seen](int, const sim::BridgeState& s, Time at) { seen.bridges.emplace_back(at, s); });
}

void finish(sim::Board& b, Seen& seen) {
  seen.pins = b.pin_history();
  seen.instructions = b.instructions();
  seen.end = b.now();
}

sim::BoardOptions options_of(const fuzz::Case& c) {
  sim::BoardOptions o;
  o.bridges = c.bridges;
  for (int i = 0; i < 2; ++i)
    if (c.rev[i]) o.bridge_rev[i] = *c.rev[i];
  return o;
}

// Throws things at the board at moments of its own, between slices, as a
// page and a debugger would: failures latched, the devices off the bus and
// back, a break on the console line, a write to the PWM's compare shadow
// register through the debug port and one into unused RAM.
class Mischief : public app::Attachment {
 public:
  Mischief(app::Loop& loop, uint64_t seed) : loop_(loop), rng_(seed) { next_ = gap(); }

  Time before_slice(Time now) override {
    if (now < next_) return next_;
    sim::Board& b = loop_.board();
    const uint32_t pick = rng_.below(16);
    if (pick < 5) {
      b.bridge_inject_diag(1 + static_cast<int>(rng_.below(2)), rng_.pick(kFailures));
    } else if (pick < 7) {
      b.set_bridges(!b.bridges_present());
    } else if (pick < 11) {
      const uint32_t v = rng_.below(0x400);
      const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0, 0};
      b.debug_write(fwtest::kPwm1Slice + fwtest::kSliceCrs, bytes);
    } else if (pick < 14) {
      const uint8_t bytes[2] = {static_cast<uint8_t>(rng_.next()), static_cast<uint8_t>(rng_.next())};
      b.debug_write(b.symbol("VeneerEnd").value_or(0x20000200) + 16, bytes);
    } else if (pick < 15) {
      b.console_send_break(sim::micros(100 + rng_.below(2000)));
    } else {
      b.console_send_framing_error(static_cast<uint8_t>(rng_.next()));
    }
    next_ = now + gap();
    return next_;
  }

 private:
  static constexpr uint8_t kFailures[] = {0xD3, 0xDB, 0xD7, 0xCF, 0x9F, 0x5F};
  Time gap() { return sim::micros(2'000 + rng_.below(40'000)); }

  app::Loop& loop_;
  fuzz::Rng rng_;
  Time next_ = 0;
};

Seen record_session(const fuzz::Case& c, uint64_t seed, const std::string& file) {
  Seen seen;
  sim::Board board(options_of(c));
  std::string error;
  EXPECT_TRUE(board.load_elf(BRIDGETERM_ELF, &error)) << error;
  watch(board, seen);
  boost::asio::io_context io(1);
  app::Loop loop(io, board, app::LoopSpeed::flat_out());
  sim::History history(board);
  app::record::Header h;
  h.image_path = BRIDGETERM_ELF;
  h.image_hash = board.image_hash();
  h.board = board.options();
  app::Recorder recorder(loop, history, h);
  std::vector<app::Output> out;
  EXPECT_TRUE(app::open_outputs({{"--record", file}}, &out, &error)) << error;
  recorder.use(std::move(out.front()));
  for (int i = 0; i < 2; ++i)
    if (c.diag[i]) board.bridge_inject_diag(i + 1, *c.diag[i]);
  app::TypistConfig tc;
  tc.char_delay = sim::millis(c.char_delay_ms);
  tc.wait_prompt = c.wait_prompt;
  tc.prompt_timeout = sim::seconds(2);
  app::Typist typist(loop, tc);
  app::TextLines lines(c.input);
  typist.set_script(&lines);
  Mischief mischief(loop, seed);
  loop.add(recorder);
  loop.add(typist);
  loop.add(mischief);
  loop.run();
  finish(board, seen);
  return seen;
}

Seen replay_session(const std::string& file, int* status) {
  Seen seen;
  app::record::Recording rec;
  std::string error;
  EXPECT_TRUE(app::record::load_recording(file, &rec, &error)) << error;
  sim::Board board(rec.header.board);
  EXPECT_TRUE(board.load_elf(BRIDGETERM_ELF, &error)) << error;
  EXPECT_EQ(board.image_hash(), rec.header.image_hash);
  watch(board, seen);
  boost::asio::io_context io(1);
  app::Loop loop(io, board, app::LoopSpeed::flat_out());
  sim::History history(board);
  app::TimeMachine machine(loop, history);
  app::Player player(loop, machine, std::move(rec), file, false, false);
  loop.add(machine);
  loop.add(player);
  *status = loop.run().status;
  finish(board, seen);
  return seen;
}

void expect_same(const Seen& a, const Seen& b) {
  EXPECT_EQ(b.console, a.console);
  EXPECT_EQ(b.byte_times, a.byte_times);
  EXPECT_EQ(b.instructions, a.instructions);
  EXPECT_EQ(b.end, a.end);
  ASSERT_EQ(b.pins.size(), a.pins.size());
  for (size_t i = 0; i < a.pins.size(); ++i) {
    const auto &x = a.pins[i], &y = b.pins[i];
    ASSERT_TRUE(x.at == y.at && x.port == y.port && x.pin == y.pin && x.carrying == y.carrying) << "pin change " << i;
  }
  ASSERT_EQ(b.bridges.size(), a.bridges.size());
  for (size_t i = 0; i < a.bridges.size(); ++i) {
    const auto &x = a.bridges[i].second, &y = b.bridges[i].second;
    ASSERT_TRUE(a.bridges[i].first == b.bridges[i].first && x.drive == y.drive && x.duty_percent == y.duty_percent &&
                x.frequency_hz == y.frequency_hz && x.control == y.control && x.diagnosis == y.diagnosis)
        << "bridge change " << i;
  }
}

// 200 sessions in shards that ctest runs side by side.
constexpr int kShards = 4;
constexpr int kPerShard = 50;
constexpr uint64_t kSeed = 20240611;

class RecordedSessions : public ::testing::TestWithParam<int> {};

TEST_P(RecordedSessions, ReplayShowsTheSameRun) {
  fwtest::TempDir dir;
  uint64_t inputs_recorded = 0;
  for (int k = 0; k < kPerShard; ++k) {
    const uint64_t index = static_cast<uint64_t>(GetParam() * kPerShard + k);
    const fuzz::Case c = fuzz::generate(kSeed, index);
    const std::string file = dir.file("case" + std::to_string(index) + ".jsonl");
    SCOPED_TRACE("case " + std::to_string(index) + " of seed " + std::to_string(kSeed));
    const Seen live = record_session(c, index, file);
    app::record::Recording rec;
    std::string error;
    ASSERT_TRUE(app::record::load_recording(file, &rec, &error)) << error;
    ASSERT_TRUE(rec.ended);
    inputs_recorded += rec.records.size();
    int status = -1;
    const Seen again = replay_session(file, &status);
    EXPECT_EQ(status, app::kExitOk);
    expect_same(live, again);
    if (HasFatalFailure()) return;
  }
  // The sessions did what is worth replaying: many inputs of every source.
  EXPECT_GT(inputs_recorded, 20u * kPerShard);
}

INSTANTIATE_TEST_SUITE_P(Shards, RecordedSessions, ::testing::Range(0, kShards));

}  // namespace
