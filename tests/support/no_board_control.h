// The program side of the board view for tests that need none: every
// control does nothing, the devices are there, nobody else types.
#pragma once

#include "web/web_control.h"

namespace fwtest {

class NoBoardControl : public app::web::BoardControl {
 public:
  app::web::RunStatus status() const override { return {}; }
  void set_paused(bool) override {}
  void set_speed(app::web::Speed) override {}
  void reset_board() override {}
  size_t type(std::string_view) override { return 0; }
  bool set_devices_present(bool) override { return false; }
  bool can_remove_devices() const override { return false; }
  bool devices_present() const override { return true; }
  bool console_elsewhere() const override { return false; }
};

}  // namespace fwtest
