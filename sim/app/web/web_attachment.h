// The board view as an attachment (attachment.h): the browser page of
// web_view.h on the loop's io_context, with the run controls the pages
// use — pause and run (the view holds the board), reset, speed (real
// time, ten times, flat out) — and the console keyboard of the page that
// holds it, typed through the typist like every other key.
//
// A fault does not end a session with a board view: the page shows the
// fault report and the board stays stopped until a page resets it.  The
// fault lines go to stderr as they would without the view, and a session
// that ends with the firmware still in its fault exits with status 3.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "loop/attachment.h"
#include "loop/loop.h"
#include "output/trace_writer.h"
#include "record/time_machine.h"
#include "web/web_control.h"
#include "web/web_view.h"

namespace app {

class WebAttachment : public Attachment, public web::BoardControl {
 public:
  struct Config {
    int port = 0;
    bool console_elsewhere = false;                // a terminal, pty, TCP client or script types
    std::function<size_t(std::string_view)> type;  // the keyboard page's keys: how many were taken
    std::function<bool()> console_waits;           // the console waits for its first client
  };

  WebAttachment(Loop& loop, const TraceWriter& trace, Config config);
  ~WebAttachment() override;

  // Finds the page's files and listens, before the board starts, so that a
  // port in use or a build without the page is a usage error.
  bool open(std::string* error);
  // "board view on http://127.0.0.1:PORT/"
  std::string where() const;

  // --- Attachment ---------------------------------------------------------------------
  bool holds_board() const override { return paused_ || faulted_; }
  void after_slice(const Slice& slice) override;
  void board_reset() override;
  void board_restored() override;
  void close() override;
  void finish(Ending& ending) override;

  // --- web::BoardControl --------------------------------------------------------------
  web::RunStatus status() const override;
  void set_paused(bool paused) override;
  void set_speed(web::Speed speed) override;
  void reset_board() override { loop_.reset_board(); }
  size_t type(std::string_view bytes) override;
  bool set_devices_present(bool present) override;
  bool can_remove_devices() const override;
  bool devices_present() const override;
  bool console_elsewhere() const override { return config_.console_elsewhere; }
  std::optional<web::InputList> inputs() const override;
  bool go_back(uint64_t input, std::string* error) override;

  // The run's history: its inputs marked on the pages' strips, and going
  // back to one of them.  Without one the pages have neither.
  void set_time_machine(TimeMachine* machine);

 private:
  using Clock = std::chrono::steady_clock;

  Loop& loop_;
  const TraceWriter& trace_;
  Config config_;
  std::unique_ptr<web::WebView> view_;
  bool paused_ = false;
  bool faulted_ = false;
  TimeMachine* machine_ = nullptr;

  // The simulated/wall ratio over the last stretch of running.
  Clock::time_point ratio_wall_{};
  sim::Time ratio_sim_ = 0;
  double ratio_ = 0;
};

}  // namespace app
