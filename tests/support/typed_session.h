// A short session typed at the shipped firmware, for tests that run it in
// different ways and compare the runs.  Each text is sent at once, as a
// paste.
#pragma once

#include "board/board.h"

namespace fwtest {

struct TypedInput {
  sim::Time at;
  const char* text;
};
inline constexpr TypedInput kTypedSession[] = {
    {sim::millis(40), "help\r"},            // 0.23 s of printing: the transmit wait loop
    {sim::millis(330), "dia\r"},            // SPI exchanges
    {sim::millis(400), "pwm 1 50 1000\r"},  // a PWM output running
    {sim::millis(470), "ab\b\bxyz\r"},      // the line editor, an unknown command
};
inline constexpr sim::Time kTypedSessionEnd = sim::millis(560);

// Types the session into `b`, running it with `drive(b, until)` up to each
// input's time and on to the end.
template <typename Drive>
void type_session(sim::Board& b, Drive&& drive) {
  for (const TypedInput& in : kTypedSession) {
    drive(b, in.at);
    b.console_send(in.text);
  }
  drive(b, kTypedSessionEnd);
}

}  // namespace fwtest
