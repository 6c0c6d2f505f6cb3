// Holding one image against another: what a line is to the shell (the
// group a difference goes in), the first difference of two records, and
// the observe-only console watch that paces the typist.
#include <gtest/gtest.h>

#include <string>

#include "observe.h"

namespace {

using fuzz::CaseRecord;
using fuzz::LineTrace;

struct Line {
  const char* name;
  std::string pending;  // left by earlier lines without a line end
  std::string typed;
  const char* group;
  std::string left;  // what the line leaves pending
};

TEST(FuzzObserve, ALineIsGroupedByTheCommandTheShellRuns) {
  const Line lines[] = {
      {"Word", "", "rev\r", "\"rev\"", ""},
      {"WordWithArguments", "", "pwm 1 50 1000\n", "\"pwm\"", ""},
      {"BackspacesTakeBack", "", "rvv\b\bev\r", "\"rev\"", ""},
      {"BackspaceOnEmptyLine", "", "\b\bdia\r", "\"dia\"", ""},
      {"UnknownWord", "", "revv\r", "an unknown command word", ""},
      {"Spaces", "", "   \r", "an empty line", ""},
      {"NulEndsTheLine", "", std::string("ctrl\0x\r", 7), "\"ctrl\"", ""},
      {"NoLineEndLeavesItPending", "", "di", "an unknown command word", "di"},
      {"PendingJoinsTheNextLine", "di", "a\r", "\"dia\"", ""},
      // 19 characters a line: the rest is dropped, the word stays.
      {"FullLine", "", "rev" + std::string(30, ' ') + "x\r", "\"rev\"", ""},
  };
  for (const Line& l : lines) {
    std::string pending = l.pending;
    EXPECT_EQ(fuzz::command_of(l.typed, pending), l.group) << l.name;
    EXPECT_EQ(pending, l.left) << l.name;
  }
}

CaseRecord record(std::vector<std::string> lines, std::vector<LineTrace> stretches, bool ahead = false) {
  CaseRecord r;
  r.typed_ahead = ahead;
  r.lines = std::move(lines);
  r.stretches = std::move(stretches);
  return r;
}

LineTrace console(std::string text) {
  LineTrace t;
  t.console = std::move(text);
  return t;
}

TEST(FuzzObserve, TheFirstDifferingStretchNamesItsLine) {
  const CaseRecord old = record({"dis 1 1\r", "rev\r", "dia\r"},
                                {console("dis 1 1\r\n>"), console("rev\r\n>0x2121, 0x21 , 0x21\r\n>"), console("x")});
  EXPECT_FALSE(fuzz::compare(old, old));

  CaseRecord now = old;
  now.stretches[1].console = "rev\r\n>0x2121: 0x21 , 0x21\r\n>";
  now.stretches[2].console = "y";  // later differences do not move the group
  const auto d = fuzz::compare(now, old);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->stretch, 1u);
  EXPECT_EQ(d->group, "\"rev\"");
  ASSERT_EQ(d->parts.size(), 1u);
  EXPECT_EQ(d->parts[0],
            "console: \"rev\\r\\n>0x2121: 0x21 , 0x21\\r\\n>\" where the old image printed "
            "\"rev\\r\\n>0x2121, 0x21 , 0x21\\r\\n>\"");
  EXPECT_EQ(d->what.rfind("\"rev\\r\" (line 2): console: ", 0), 0u) << d->what;
}

// Each part of a stretch that differs is named, the first entry of a list
// that differs with both sides.
TEST(FuzzObserve, EveryPartThatDiffersIsNamed) {
  LineTrace a = console("pwm 1 50 1000\r\n>");
  a.pins = {"P0.0 PWM1 pulses of 1000000000 ps, 500000000 ps high"};
  a.bridges = {"ch1 forward"};
  LineTrace b = a;
  b.pins = {"P0.0 PWM1 pulses of 1000000000 ps, 250000000 ps high"};
  b.spi = {"0x6060 -> 0x0000"};
  b.end = "no-prompt";
  const auto d = fuzz::compare(record({"pwm 1 50 1000\r"}, {a}), record({"pwm 1 50 1000\r"}, {b}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->group, "\"pwm\"");
  ASSERT_EQ(d->parts.size(), 3u);
  EXPECT_EQ(d->parts[0],
            "pins: the 1st of changes is \"P0.0 PWM1 pulses of 1000000000 ps, 500000000 ps high\" where the old "
            "image's is \"P0.0 PWM1 pulses of 1000000000 ps, 250000000 ps high\"");
  EXPECT_EQ(d->parts[1], "SPI: 0 frames where the old image has 1; the 1st of the old image's: \"0x6060 -> 0x0000\"");
  EXPECT_EQ(d->parts[2], "end: went on where the old image no-prompt");
}

// Typed ahead, the first stretch holds the banner: a banner that differs is
// power-on's, an answer after it the line's.
TEST(FuzzObserve, TheBannerIsPowerOns) {
  const CaseRecord old = record({"rev\r"}, {console("\r\nHello\r\n>rev\r\n>0x2121\r\n>")}, true);
  CaseRecord banner = old, answer = old;
  banner.stretches[0].console = "\r\nHallo\r\n>rev\r\n>0x2121\r\n>";
  answer.stretches[0].console = "\r\nHello\r\n>rev\r\n>0x2122\r\n>";
  EXPECT_EQ(fuzz::compare(banner, old)->group, "power-on");
  EXPECT_EQ(fuzz::compare(answer, old)->group, "\"rev\"");
}

// The observe-only watch: after a line end an answer is under way while
// the console does not rest on a '>' (the echo's prompt comes first, the
// answer after it); the next line's echo is none; a silence ends the wait
// and is no violation.
TEST(FuzzObserve, ObserverWaitsForThePromptAndNoLonger) {
  fuzz::ConsoleObserver w;
  const sim::Time t0 = sim::millis(5);
  w.output('a', t0);  // an echo with no line end typed: nothing under way
  EXPECT_TRUE(w.at_rest());
  EXPECT_EQ(w.deadline(), sim::kNever);
  w.typed('a');
  w.typed('\r');
  EXPECT_TRUE(w.at_rest());  // nothing since the line end (it may be lost)
  w.output('\r', t0 + sim::millis(10));
  w.output('\n', t0 + sim::millis(11));
  EXPECT_FALSE(w.at_rest());
  EXPECT_EQ(w.deadline(), t0 + sim::millis(11) + fuzz::ConsoleObserver::kSilence);
  w.output('>', t0 + sim::millis(12));
  EXPECT_TRUE(w.at_rest());
  w.output('u', t0 + sim::millis(13));  // the answer after the echo's prompt
  EXPECT_FALSE(w.at_rest());
  w.output('>', t0 + sim::millis(14));
  EXPECT_TRUE(w.at_rest());
  w.typed('x');
  w.output('x', t0 + sim::millis(30));  // the echo of the next line
  EXPECT_TRUE(w.at_rest());

  w.typed('\n');
  w.output('\r', t0 + sim::millis(40));
  const sim::Time late = t0 + sim::millis(40) + fuzz::ConsoleObserver::kSilence;
  w.check_time(late - 1);
  EXPECT_FALSE(w.at_rest());
  w.check_time(late);
  EXPECT_TRUE(w.at_rest());
  EXPECT_EQ(w.deadline(), sim::kNever);
  w.finish(late);
  EXPECT_FALSE(w.failed());
}

}  // namespace
