// The serial terminal at the other end of the console line.
// (Stub header: full model follows.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "board.h"
#include "device.h"

namespace sim {

class ConsoleTerminal {
 public:
  ConsoleTerminal(Context& ctx, uint32_t baud);
  void reset();
  void send(std::string_view bytes);
  bool idle() const;
  const std::string& output() const { return output_; }
  void clear();
  void on_byte(std::function<void(uint8_t, Time)> listener);
  Time last_byte_time() const { return last_byte_time_; }

 private:
  Context& ctx_;
  uint32_t baud_;
  std::string output_;
  Time last_byte_time_ = 0;
};

}  // namespace sim
