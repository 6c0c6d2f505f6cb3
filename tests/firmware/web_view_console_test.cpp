// The board view on the board running the image: a page that joins late is
// shown the console output the board keeps, as the board keeps it (a
// session keeps only its tail).  The view shares the suite's board, whose
// listeners it joins: one test only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "firmware_board.h"
#include "no_board_control.h"
#include "web/web_view.h"

namespace {

using nlohmann::json;

// Keeps the state messages it is sent.
class StatePage : public app::web::Page {
 public:
  void send(app::web::Message m, app::web::MessageKind kind) override {
    if (kind == app::web::MessageKind::State) states.push_back(json::parse(*m));
  }
  bool needs_resync() const override { return false; }
  void resynced() override {}
  void close() override {}
  std::string peer() const override { return "test"; }
  std::vector<json> states;
};

class ViewConsole : public fwtest::FirmwareBoard {
 protected:
  std::string console_of_a_page_joining_now() {
    auto page = std::make_shared<StatePage>();
    view_->page_opened(page);
    EXPECT_FALSE(page->states.empty());
    const std::string c = page->states.empty() ? "" : page->states.back()["console"].get<std::string>();
    view_->page_closed(*page);
    return c;
  }

  boost::asio::io_context io_;
  fwtest::NoBoardControl control_;
  std::unique_ptr<app::web::WebView> view_;
};

TEST_F(ViewConsole, ALatePageSeesTheOutputTheBoardKeeps) {
  app::web::WebViewConfig c;
  c.console_history = 100;
  view_ = std::make_unique<app::web::WebView>(io_, board(), control_, c);
  ASSERT_TRUE(boot());
  const std::string banner(fwtest::kBanner);
  EXPECT_EQ(console_of_a_page_joining_now(), banner.substr(banner.size() - 100));
  // Limited to its tail, the board keeps less than the view would show.
  board().limit_console_output(16);
  board().console_send("rev\r");
  board().run_for(sim::millis(300));
  const std::string kept = board().console_output();
  EXPECT_LT(kept.size(), 100u);
  EXPECT_NE(kept.find("0x21"), std::string::npos) << kept;
  EXPECT_EQ(console_of_a_page_joining_now(), kept);
  // After a reset, nothing of before.
  board().reset();
  view_->board_reset();
  EXPECT_EQ(console_of_a_page_joining_now(), "");
}

}  // namespace
