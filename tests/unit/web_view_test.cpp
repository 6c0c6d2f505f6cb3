// The board view's handling of pages, without sockets: pages that record
// what they are sent, a program side that records what it is asked, and
// the real board.  Who types, what a watching page is told, a page that
// fell behind, and what the view refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "web/web_outbox.h"
#include "web/web_recording.h"
#include "web/web_signals.h"
#include "web/web_view.h"

namespace {

using namespace app::web;
using nlohmann::json;

class FakePage : public Page {
 public:
  void send(Message m, MessageKind kind) override {
    if (kind == MessageKind::Batch && behind) {
      resync = true;
      return;
    }
    got.push_back(json::parse(*m));
  }
  bool needs_resync() const override { return resync; }
  void resynced() override { resync = false; }
  void close() override { closed = true; }
  std::string peer() const override { return "test"; }

  // The messages of one type, in order.
  std::vector<json> of(const std::string& type) const {
    std::vector<json> v;
    for (const json& j : got)
      if (j["type"] == type) v.push_back(j);
    return v;
  }
  json last(const std::string& type) const {
    const auto v = of(type);
    return v.empty() ? json() : v.back();
  }

  std::vector<json> got;
  bool behind = false;  // drops batches, as a page whose queue is full
  bool resync = false;
  bool closed = false;
};

// A page that never reads: its first message is being written for good,
// the rest wait in its real queue.
class UnreadPage : public Page {
 public:
  explicit UnreadPage(size_t max_bytes) : box(max_bytes) {}
  void send(Message m, MessageKind kind) override {
    if (box.push(std::move(m), kind)) box.next();
  }
  bool needs_resync() const override { return box.needs_resync(); }
  void resynced() override { box.resynced(); }
  void close() override {}
  std::string peer() const override { return "unread"; }
  Outbox box;
};

class FakeControl : public BoardControl {
 public:
  RunStatus status() const override { return run; }
  void set_paused(bool p) override { run.state = p ? RunState::Paused : RunState::Running; }
  void set_speed(Speed s) override { run.speed = s; }
  void reset_board() override {
    ++resets;
    if (on_reset) on_reset();
  }
  size_t type(std::string_view bytes) override {
    const size_t took = std::min(bytes.size(), room);
    typed += bytes.substr(0, took);
    room -= took;
    return took;
  }
  bool set_devices_present(bool) override { return false; }
  bool can_remove_devices() const override { return false; }
  bool devices_present() const override { return present; }
  bool console_elsewhere() const override { return elsewhere; }
  std::optional<InputList> inputs() const override { return history; }
  bool go_back(uint64_t input, std::string* error) override {
    if (!history || input >= history->first + history->marks.size()) return BoardControl::go_back(input, error);
    went_back_to = input;
    return true;
  }

  std::optional<InputList> history;
  std::optional<uint64_t> went_back_to;
  RunStatus run;
  std::string typed;
  size_t room = 1 << 20;  // keys the console's typing queue takes
  int resets = 0;
  std::function<void()> on_reset;  // the program's side of a reset
  bool present = true;
  bool elsewhere = false;
};

class WebViewTest : public testing::Test {
 protected:
  WebViewTest() { view = std::make_unique<WebView>(io, board, control, WebViewConfig{}); }

  std::shared_ptr<FakePage> open() {
    auto p = std::make_shared<FakePage>();
    view->page_opened(p);
    return p;
  }
  void say(FakePage& p, const json& j) { view->page_message(p, j.dump()); }

  boost::asio::io_context io;
  sim::Board board;
  FakeControl control;
  std::unique_ptr<WebView> view;
};

TEST_F(WebViewTest, APageIsGreetedWithTheSignalsTheStateAndItsRole) {
  auto p = open();
  ASSERT_GE(p->got.size(), 3u);
  EXPECT_EQ(p->got[0]["type"], "hello");
  EXPECT_EQ(p->got[0]["signals"].size(), board_signals().size());
  EXPECT_EQ(p->got[1]["type"], "state");
  EXPECT_EQ(p->got[1]["signals"].size(), board_signals().size());
  EXPECT_EQ(p->last("console-role")["role"], "keyboard");
}

TEST_F(WebViewTest, OnePageTypesTheOthersWatchAndAreToldWhy) {
  auto first = open();
  auto second = open();
  EXPECT_EQ(first->last("console-role"),
            (json{{"type", "console-role"}, {"role", "keyboard"}, {"holder", "this page"}}));
  EXPECT_EQ(second->last("console-role")["holder"], "another page");

  say(*first, {{"type", "keys"}, {"data", "dis 1 1\r"}});
  say(*second, {{"type", "keys"}, {"data", "rev\r"}});
  EXPECT_EQ(control.typed, "dis 1 1\r");
  EXPECT_EQ(second->last("error")["message"], "another page holds the console keyboard; this page only watches");

  // The watcher takes the keyboard over.
  say(*second, {{"type", "take-console"}});
  EXPECT_EQ(second->last("console-role")["role"], "keyboard");
  EXPECT_EQ(first->last("console-role")["holder"], "another page");
  say(*second, {{"type", "keys"}, {"data", "rev\r"}});
  EXPECT_EQ(control.typed, "dis 1 1\rrev\r");

  // The holder leaves: the page that waited longest gets the keyboard.
  auto third = open();
  view->page_closed(*second);
  EXPECT_EQ(first->last("console-role")["role"], "keyboard");
  EXPECT_EQ(third->last("console-role")["holder"], "another page");
}

TEST_F(WebViewTest, WhileTheProgramsOwnConsoleTypesEveryPageWatches) {
  control.elsewhere = true;
  auto p = open();
  EXPECT_EQ(p->last("console-role"), (json{{"type", "console-role"}, {"role", "watch"}, {"holder", "terminal"}}));
  say(*p, {{"type", "take-console"}});
  say(*p, {{"type", "keys"}, {"data", "x"}});
  EXPECT_EQ(control.typed, "");
  EXPECT_EQ(p->of("error").size(), 2u);
}

TEST_F(WebViewTest, AFailureLatchedFromAPageGoesOutInTheNextBatch) {
  auto p = open();
  // No firmware runs: the DIS pins float high, so the device reports bit 7
  // (disabled) clear over what it latched.
  constexpr int kReported = 0xD3 & ~0x80;
  say(*p, {{"type", "inject"}, {"ch", 2}, {"diag", 0xD3}});
  EXPECT_EQ(board.bridge(2).diagnosis, kReported);
  // The command flushes at once; the batch holds channel 2's new state.
  const json b = p->last("batch");
  ASSERT_FALSE(b.is_null());
  bool seen = false;
  for (const json& e : b["events"]) seen |= e["e"] == "bridge" && e["ch"] == 2 && e["diag"] == kReported;
  EXPECT_TRUE(seen) << b.dump();

  control.present = false;
  say(*p, {{"type", "inject"}, {"ch", 1}, {"diag", 0x9F}});
  EXPECT_EQ(p->last("error")["message"], "the bridge devices are off the bus");
  EXPECT_NE(board.bridge(1).diagnosis, 0x9F);
}

TEST_F(WebViewTest, RunControlsGoToTheProgramAndARunAfterAFaultIsRefused) {
  auto p = open();
  say(*p, {{"type", "pause"}});
  EXPECT_EQ(control.run.state, RunState::Paused);
  EXPECT_EQ(p->last("batch")["run"]["state"], "paused");
  say(*p, {{"type", "speed"}, {"speed", "x10"}});
  EXPECT_EQ(control.run.speed, Speed::X10);
  say(*p, {{"type", "reset"}});
  EXPECT_EQ(control.resets, 1);

  view->board_faulted("[    0.000001] fault: HardFault at 0x10001018 (unaligned access)");
  EXPECT_EQ(p->last("fault")["text"], "[    0.000001] fault: HardFault at 0x10001018 (unaligned access)");
  say(*p, {{"type", "run"}});
  EXPECT_EQ(control.run.state, RunState::Paused);
  EXPECT_EQ(p->last("error")["message"], "the firmware stopped in a fault; reset the board to run again");
  // A page that joins now sees the fault in its state.
  EXPECT_EQ(open()->last("state")["fault"], "[    0.000001] fault: HardFault at 0x10001018 (unaligned access)");
  // After the reset the report is gone.
  view->board_reset();
  EXPECT_TRUE(p->last("state")["fault"].is_null());
}

TEST_F(WebViewTest, APageThatFellBehindGetsTheWholeStateInsteadOfTheNextBatch) {
  auto slow = open();
  auto fast = open();
  slow->behind = true;
  board.bridge_inject_diag(1, 0xDC);
  view->flush();  // the slow page drops this batch and wants a state
  slow->behind = false;
  const size_t states_before = slow->of("state").size();
  board.bridge_inject_diag(1, 0xD3);
  view->flush();
  EXPECT_EQ(slow->of("state").size(), states_before + 1);
  EXPECT_EQ(slow->last("state")["bridges"][0]["diag"], 0xD3 & ~0x80);  // DIS floats high: bit 7 clear
  EXPECT_EQ(fast->of("batch").size(), 2u);
}

// The run's inputs go to a page after its state and again once they
// change; a page's back goes to the program, which restores the board and
// has the view send every page the state of that moment.
TEST_F(WebViewTest, InputsAreMarkedAndAPageGoesBackToOne) {
  auto without = open();
  EXPECT_TRUE(without->last("inputs").is_null());
  say(*without, {{"type", "back"}, {"input", 0}});
  EXPECT_EQ(without->last("error")["message"], "this session keeps no history of the run");

  control.history = InputList{0, 2, {{sim::millis(5), "keys \"d\""}, {sim::millis(20), "diag ch2 D3"}}};
  auto p = open();
  const json inputs = p->last("inputs");
  EXPECT_EQ(inputs,
            (json{{"type", "inputs"},
                  {"first", 0},
                  {"made", 2},
                  {"inputs", {{{"at", 0.005}, {"what", "keys \"d\""}}, {{"at", 0.02}, {"what", "diag ch2 D3"}}}}}));
  control.history->marks.push_back({sim::millis(30), "reset"});
  view->inputs_changed();
  view->flush();
  EXPECT_EQ(p->last("inputs")["inputs"].size(), 3u);

  say(*p, {{"type", "back"}, {"input", 7}});
  EXPECT_EQ(p->last("error")["message"], "this session keeps no history of the run");
  say(*p, {{"type", "back"}, {"input", 1}});
  EXPECT_EQ(control.went_back_to, 1u);
  const size_t states = std::count_if(p->got.begin(), p->got.end(), [](const json& j) { return j["type"] == "state"; });
  view->board_restored();
  EXPECT_EQ(std::count_if(p->got.begin(), p->got.end(), [](const json& j) { return j["type"] == "state"; }),
            static_cast<long>(states + 1));
  EXPECT_EQ(p->got.back()["type"], "inputs");
}

// Whatever a page is sent while it does not read, what waits for it stays
// within its queue's bound and a state or two: refusals are not echoed and
// only a few wait, states and roles take the place of those waiting.
TEST_F(WebViewTest, APageThatDoesNotReadHoldsLittleWhateverHappens) {
  constexpr size_t kQueue = 64 * 1024;
  control.on_reset = [this] { view->board_reset(); };
  const std::string long_type(60 * 1024, 'x');
  const struct {
    const char* name;
    std::function<void(Page& self, Page& other)> flood;
  } cases[] = {
      {"frames that are not JSON",
       [&](Page& self, Page&) {
         for (int i = 0; i < 20000; ++i) view->page_message(self, std::string(100, '{'));
       }},
      {"unknown types of 60 KB",
       [&](Page& self, Page&) {
         for (int i = 0; i < 300; ++i) view->page_message(self, json{{"type", long_type}}.dump());
       }},
      {"resets",
       [&](Page& self, Page&) {
         for (int i = 0; i < 2000; ++i) view->page_message(self, R"({"type":"reset"})");
       }},
      {"another page taking the keyboard",
       [&](Page&, Page& other) {
         for (int i = 0; i < 20000; ++i) view->page_message(other, R"({"type":"take-console"})");
       }},
      {"the board changing",
       [&](Page&, Page&) {
         for (int i = 0; i < 5000; ++i) {
           board.bridge_inject_diag(1, i % 2 ? 0xD3 : 0xDC);
           view->flush();
         }
       }},
  };
  for (const auto& c : cases) {
    auto page = std::make_shared<UnreadPage>(kQueue);
    auto other = std::make_shared<FakePage>();
    view->page_opened(page);
    view->page_opened(other);
    c.flood(*page, *other);
    EXPECT_LE(page->box.bytes(), kQueue + 2 * 64 * 1024) << c.name;
    EXPECT_LE(page->box.waiting(MessageKind::Reply), kMaxRepliesWaiting) << c.name;
    EXPECT_LE(page->box.waiting(MessageKind::State), 2u) << c.name;
    EXPECT_LE(page->box.waiting(MessageKind::Role), 2u) << c.name;
    view->page_closed(*page);
    view->page_closed(*other);
  }
}

TEST_F(WebViewTest, RefusalsDoNotEchoWhatWasRefused) {
  auto p = open();
  say(*p, {{"type", std::string(1000, 'x')}});
  say(*p, {{"type", "speed"}, {"speed", std::string(1000, 'y')}});
  const auto errors = p->of("error");
  ASSERT_EQ(errors.size(), 2u);
  for (const json& e : errors) EXPECT_LT(e.dump().size(), 100u) << e.dump();
}

// Keys past the console's typing queue are lost, and the page that typed
// them hears how many.
TEST_F(WebViewTest, KeysThatDoNotFitAreNamedToTheirSender) {
  auto p = open();
  control.room = 5;
  say(*p, {{"type", "keys"}, {"data", "dis 1 1\r"}});
  EXPECT_EQ(control.typed, "dis 1");
  EXPECT_EQ(p->last("error")["message"], "3 keys dropped: the console's typing queue is full");
  const size_t errors = p->of("error").size();
  control.room = 100;
  say(*p, {{"type", "keys"}, {"data", " 1\r"}});
  EXPECT_EQ(control.typed, "dis 1 1\r");
  EXPECT_EQ(p->of("error").size(), errors);
}

TEST_F(WebViewTest, NothingNewIsNoBatch) {
  auto p = open();
  view->flush();
  view->flush();
  EXPECT_TRUE(p->of("batch").empty());
}

// The pages know levels and pulse trains: a character on the console line,
// which the board describes as one frame, reaches them as its level changes,
// each at its own time.
TEST(WebSignals, AFrameOnTheConsoleLineGoesOutAsItsLevelChanges) {
  sim::Board board;
  const auto& list = board_signals();
  int txd = -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].name == "TXD") txd = static_cast<int>(i);
  ASSERT_GE(txd, 0);
  std::vector<std::pair<sim::Time, bool>> seen;
  watch_signals(board, [&](int i, const sim::Waveform& w, sim::Time at) {
    if (i != txd) return;
    for_each_shown(w, at, [&](const sim::Waveform& l, sim::Time t) {
      ASSERT_TRUE(l.is_constant());
      seen.emplace_back(t, l.level);
    });
  });
  const sim::Time t0 = sim::millis(1), bit = sim::micros(10);
  // 'A' 8N1: 0 1 0 0 0 0 0 1 0 1
  board.context().wiring.set_net(1, 2, sim::Waveform::serial(t0, bit << 16, (0x41u << 1) | (1u << 9), 10), t0);
  const std::vector<std::pair<sim::Time, bool>> want = {{t0, false},           {t0 + bit, true},
                                                        {t0 + 2 * bit, false}, {t0 + 7 * bit, true},
                                                        {t0 + 8 * bit, false}, {t0 + 9 * bit, true}};
  EXPECT_EQ(seen, want);
}

// The recording as a VCD file up to `end`; empty when it could not be written.
std::string vcd_of(const Recording& rec, sim::Time end) {
  const fwtest::TempDir dir;
  const std::string path = dir.file("recording.vcd");
  std::string error;
  EXPECT_TRUE(rec.write_vcd(path, end, &error)) << error;
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

TEST(WebRecording, KeepsTheNewestChangesAndStartsTheFileWhereTheyBegin) {
  Recording rec(3);
  const size_t n = board_signals().size();
  rec.start(0, std::vector<sim::Waveform>(n, sim::Waveform::constant(false)));
  // Signal 1 (DIS1) goes high at 1 µs, then 2..5 µs toggles signal 0 (PWM1).
  rec.change(1, sim::Waveform::constant(true), sim::micros(1));
  for (int i = 2; i <= 5; ++i) rec.change(0, sim::Waveform::constant(i % 2 == 0), sim::micros(i));
  EXPECT_TRUE(rec.truncated());
  EXPECT_EQ(rec.size(), 3u);
  // Kept: 3, 4, 5 µs; the file starts at 2 µs with DIS1 high and PWM1 high.
  EXPECT_EQ(rec.begins(), sim::micros(2));
  const std::string text = vcd_of(rec, sim::micros(10));
  // Timescale 1 ns.
  EXPECT_NE(text.find("#2000\n$dumpvars\n1!\n1\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("#3000\n0!\n#4000\n1!\n#5000\n0!\n#10000\n"), std::string::npos) << text;
}

TEST(WebRecording, PulseTrainsSurviveTheRingAndFoldIntoTheStartingValues) {
  Recording rec(2);
  const size_t n = board_signals().size();
  rec.start(0, std::vector<sim::Waveform>(n, sim::Waveform::constant(false)));
  // PWM1 (signal 0): 1 MHz, 25 % from 0, then 500 kHz, 50 % from 10 µs;
  // DIS1 (signal 1) high at 20 µs.  The ring keeps the last two.
  rec.change(0, sim::Waveform::pulses(0, sim::micros(1), sim::micros(1) / 4), 0);
  rec.change(0, sim::Waveform::pulses(sim::micros(10), sim::micros(2), sim::micros(1)), sim::micros(10));
  rec.change(1, sim::Waveform::constant(true), sim::micros(20));
  EXPECT_EQ(rec.begins(), 0u);
  const std::string text = vcd_of(rec, sim::micros(24));
  // The first train, now the starting value: high for 250 ns of each µs.
  EXPECT_NE(text.find("#250\n0!\n#1000\n1!\n#1250\n0!\n"), std::string::npos) << text;
  // The second from 10 µs: high 1 µs of every 2.
  EXPECT_NE(text.find("#10000\n1!\n#11000\n0!\n#12000\n1!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("#20000\n1\"\n1!\n"), std::string::npos) << text;  // DIS1, then the train's edge
}

// A character on the console line is one change, however many edges it
// has (whole frames take a few stores; their edges are made in the file),
// also once it is folded into the starting values; a frame of more bits
// than fit in a change is kept whole all the same.
TEST(WebRecording, AFrameIsOneChangeAndItsEdgesAreInTheFile) {
  Recording rec(2);
  const size_t n = board_signals().size();
  rec.start(0, std::vector<sim::Waveform>(n, sim::Waveform::constant(true)));
  const sim::Time bit = sim::micros(10);
  // Signal 0: 'A' 8N1 at 0 (0 1 0 0 0 0 0 1 0 1), then 0x0F at 100 us
  // (0 1 1 1 1 0 0 0 0 1), then 24 bits alternating from 200 us.
  rec.change(0, sim::Waveform::serial(0, bit << 16, (0x41u << 1) | (1u << 9), 10), 0);
  rec.change(0, sim::Waveform::serial(sim::micros(100), bit << 16, (0x0Fu << 1) | (1u << 9), 10), sim::micros(100));
  rec.change(0, sim::Waveform::serial(sim::micros(200), bit << 16, 0xAAAAAA, 24), sim::micros(200));
  EXPECT_EQ(rec.size(), 2u);
  const std::string text = vcd_of(rec, sim::micros(500));
  // The first frame, folded: the file begins at its start, with its edges.
  EXPECT_NE(text.find("#0\n$dumpvars\n0!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("#10000\n1!\n#20000\n0!\n#70000\n1!\n#80000\n0!\n#90000\n1!\n"), std::string::npos) << text;
  // The second: start bit, four ones, four zeros, the stop bit.
  EXPECT_NE(text.find("#100000\n0!\n#110000\n1!\n#150000\n0!\n#190000\n1!\n"), std::string::npos) << text;
  // The third, bit 0 low: 24 bits, an edge at every one.
  EXPECT_NE(text.find("#200000\n0!\n#210000\n1!\n#220000\n0!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("#430000\n1!\n"), std::string::npos) << text;
}

}  // namespace
