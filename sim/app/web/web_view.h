// The board in a browser: serves the page, tells every connected page what
// the board does, and turns what the pages' users do into board actions.
//
// The view listens on 127.0.0.1 only.  It hears the board's pins, bridges
// and console line directly (listeners on the board), collects them in a
// Batcher, and sends one batch to every page per flush interval while
// anything changed; the board's own run is never held up by a page.  It
// keeps the signals' changes since the last reset for the waveform
// download (written on a thread of its own when a page asks for it, into a
// file with no name on disk, a few at a time and of a bounded size); a page
// that joins late gets the recent console output the board keeps.
//
// Console keyboard: one page at a time types on the console line, the
// first one to connect unless another console of the program has it; the
// others watch, are told so, and may take the keyboard over.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "web/web_batcher.h"
#include "web/web_connections.h"
#include "web/web_control.h"
#include "web/web_page.h"
#include "web/web_recording.h"

namespace app::web {

struct WebViewConfig {
  int port = 0;                  // 0: any free port
  std::filesystem::path assets;  // the built page (default_asset_dir())
  std::string program = "bridgeterm-sim";
  std::chrono::milliseconds flush_interval{50};
  BatchLimits batch;
  ConnectionLimits connections;
  size_t console_history = 32 * 1024;
  size_t recording_changes = 256 * 1024;  // 4 MiB; a character on the console line is one
  // Waveform downloads being made or sent at once, and the largest file
  // one makes (a pulse train's edges since the last reset add up).
  size_t downloads = 2;
  uint64_t download_bytes = uint64_t{256} << 20;
};

class WebView : public PageHub {
 public:
  WebView(boost::asio::io_context& io, sim::Board& board, BoardControl& control, WebViewConfig config);
  ~WebView() override;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Listens; false with a one-line message.
  bool start(std::string* error);
  void stop();
  int port() const;
  std::string url() const;  // http://127.0.0.1:PORT/
  size_t pages() const { return pages_.size(); }

  // --- what the program tells the view ---------------------------------------------
  // After a power-on reset of the board: the pages get a fresh state.
  void board_reset();
  // The board put back to an earlier moment (or a snapshot restored): the
  // pages get its state, the console as it was then.
  void board_restored();
  // The run's history has another input, or was cut: the pages' markers
  // follow at the next flush.
  void inputs_changed() { inputs_dirty_ = true; }
  // The firmware stopped in a fault: the report, shown on every page.
  void board_faulted(const std::string& report);
  // Sends what is waiting now, if anything changed (the timer does it too).
  void flush();

  // --- PageHub -----------------------------------------------------------------------
  void page_opened(const std::shared_ptr<Page>& page) override;
  void page_message(Page& page, std::string_view text) override;
  void page_closed(Page& page) override;
  void make_vcd(VcdDone done) override;

 private:
  Snapshot snapshot() const;
  DeviceInfo devices() const;
  void greet(Page& page);
  void send_roles();
  void send_role(Page& page);
  void broadcast(const std::string& text, MessageKind kind);
  void run_command(Page& page, const Command& c);
  void arm_timer();

  boost::asio::io_context& io_;
  sim::Board& board_;
  BoardControl& control_;
  WebViewConfig config_;
  HubRef hub_;
  std::shared_ptr<Listener> listener_;
  boost::asio::steady_timer timer_;
  bool timer_armed_ = false;

  Batcher batcher_;
  Recording recording_;
  std::function<void()> resync_signals_;
  std::string fault_;
  sim::Time fault_at_ = 0;

  std::vector<std::shared_ptr<Page>> pages_;  // in the order they came
  Page* keyboard_ = nullptr;                  // the page that types, if any
  sim::Time last_time_ = sim::kNever;
  RunStatus last_run_;
  // Downloads being written: a copy of the recording each, on a thread of
  // its own, so that a long session's file does not hold up the board.
  struct Writer {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> written;  // the thread is done
  };
  std::vector<Writer> writers_;
  bool inputs_dirty_ = false;
  void send_inputs(Page* page);  // to one page, or all (nullptr)
  // Downloads being made or sent (given back by Download, on any thread).
  std::shared_ptr<std::atomic<size_t>> downloads_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace app::web
