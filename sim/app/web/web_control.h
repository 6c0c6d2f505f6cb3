// What the board view asks of the program that runs the board: the run
// controls and the console line.  The program implements it on its event
// loop; the view calls it from the pages' messages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "web/web_protocol.h"

namespace app::web {

class BoardControl {
 public:
  virtual ~BoardControl() = default;
  virtual RunStatus status() const = 0;
  virtual void set_paused(bool paused) = 0;
  virtual void set_speed(Speed speed) = 0;
  // Power-on reset of the board; the program then calls WebView::board_reset().
  virtual void reset_board() = 0;
  // Bytes the keyboard page typed, for the console line: how many it
  // took (the rest did not fit in the console's typing queue).
  virtual size_t type(std::string_view bytes) = 0;
  // Takes the bridge devices off the SPI bus or puts them back; false when
  // the board cannot.
  virtual bool set_devices_present(bool present) = 0;
  virtual bool can_remove_devices() const = 0;
  virtual bool devices_present() const = 0;
  // True while another console (a terminal, a pseudo-terminal, a TCP
  // client) has the keyboard: the pages then only watch.
  virtual bool console_elsewhere() const = 0;
  // The run's history, where the program keeps one: its inputs, and the
  // board put back to just before one of them (every page then gets the
  // state of that moment).  False with the reason when it cannot.
  virtual std::optional<InputList> inputs() const { return std::nullopt; }
  virtual bool go_back(uint64_t input, std::string* error) {
    (void)input;
    *error = "this session keeps no history of the run";
    return false;
  }
};

}  // namespace app::web
