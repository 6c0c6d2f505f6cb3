/*
 * Drives a simulated board through its console and reads back what the firmware did. The board
 * keeps growing histories of console output and SPI frames; a session holds one mark into each, so
 * a take copies from the mark to the end and then moves the mark there. Waiting runs the board
 * until a condition holds, then tests that condition again to tell success from a timeout. Per
 * suite, the image is loaded once and a snapshot taken; each test restores it, empties the
 * histories and starts a session with its marks at zero. Coverage, when asked for, is written
 * before the board is released.
 */
#include "firmware_board.h"

#include "shell_texts.h"

#include <map>

#include "arch/block_counts.h"
#include "board/coverage.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace fwtest {

std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\b': out += "\\b"; break;
      // Doubled so that a backslash the firmware printed can be told from an escape added here.
      case '\\': out += "\\\\"; break;
      default:
        // The loop variable is unsigned, so bytes from 0x80 up stay positive and give two hex
        // digits: 0x07 becomes \x07, 0xFF becomes \xFF.
        if (c < 0x20 || c >= 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const SliceRegs& s) {
  return os << "{PSC " << s.psc << ", PR " << s.pr << ", PRS " << s.prs << ", CR " << s.cr << ", CRS " << s.crs << "}";
}

// --- FirmwareSession ---------------------------------------------------------

bool FirmwareSession::boot(sim::Time timeout) {
  // Searching from the mark keeps a banner that was already taken from counting for a second boot.
  const auto banner_out = [&] { return board_.console_output().find(kBanner, console_mark_) != std::string::npos; };
  board_.run_until(banner_out, timeout);
  if (!banner_out()) {
    ADD_FAILURE() << "no banner within " << sim::to_seconds(timeout) << " s; console: \"" << printable(console())
                  << "\"" << (board_.fault().faulted ? "; fault: " + board_.fault().cause : std::string());
    return false;
  }
  if (!wait_quiet(sim::millis(50))) return false;
  return true;
}

// The board also runs for one interval after the last key: three keys at the default interval take
// 45 ms.
void FirmwareSession::type(std::string_view keys, sim::Time interval) {
  for (char c : keys) {
    board_.console_send(std::string_view(&c, 1));
    board_.run_for(interval);
  }
}

bool FirmwareSession::wait_quiet(sim::Time timeout) {
  const auto quiet = [&] { return board_.console_idle() && board_.now() >= board_.console_last_byte_time() + kQuiet; };
  board_.run_until(quiet, timeout);
  // Tested before the quiet condition, because faulted firmware may be silent too and would
  // otherwise pass as finished.
  if (board_.fault().faulted) {
    ADD_FAILURE() << "firmware faulted at pc 0x" << std::hex << board_.fault().pc << std::dec << ": "
                  << board_.fault().cause;
    return false;
  }
  if (!quiet()) {
    ADD_FAILURE() << "console not quiet within " << sim::to_seconds(timeout) << " s";
    return false;
  }
  return true;
}

bool FirmwareSession::wait_prompt(sim::Time timeout) {
  // Requiring output past the mark keeps an older prompt from counting and ensures that back() has
  // a character to read. The silence rules out a '>' in the middle of the output, such as the one
  // that follows the echo.
  const auto at_prompt = [&] {
    const std::string& out = board_.console_output();
    return board_.console_idle() && out.size() > console_mark_ && out.back() == '>' &&
           board_.now() >= board_.console_last_byte_time() + kQuiet;
  };
  board_.run_until(at_prompt, timeout);
  if (board_.fault().faulted) {
    ADD_FAILURE() << "firmware faulted at pc 0x" << std::hex << board_.fault().pc << std::dec << ": "
                  << board_.fault().cause;
    return false;
  }
  if (!at_prompt()) {
    ADD_FAILURE() << "no prompt within " << sim::to_seconds(timeout) << " s; console: \"" << printable(console())
                  << "\"";
    return false;
  }
  return true;
}

std::string FirmwareSession::console() const {
  const std::string& out = board_.console_output();
  // A mark beyond the end gives an empty string, where substr would throw.
  return console_mark_ < out.size() ? out.substr(console_mark_) : std::string();
}

std::string FirmwareSession::take_console() {
  std::string s = console();
  console_mark_ = board_.console_output().size();
  return s;
}

std::string FirmwareSession::command(std::string_view line) {
  // Drops leftover output, so that the wait below needs a new '>'. If that wait fails, it has
  // recorded the test failure and the text printed so far is still returned.
  take_console();
  type(line);
  type("\r");
  wait_prompt();
  return take_console();
}

std::string FirmwareSession::answer(std::string_view line) {
  const std::string all = command(line);
  // The echo is the line up to the 19 characters the editor keeps.
  const std::string head = std::string(line.substr(0, 19)) + "\r\n>";
  // For "dia" the output must start with "dia\r\n>", and what follows those 6 characters is
  // returned. On a mismatch the whole text comes back.
  if (all.compare(0, head.size(), head) != 0) {
    ADD_FAILURE() << "typed \"" << printable(line) << "\", console shows \"" << printable(all) << "\"";
    return all;
  }
  return all.substr(head.size());
}

std::vector<sim::SpiFrame> FirmwareSession::spi_frames() const {
  const auto& all = board_.spi_frames();
  if (spi_mark_ >= all.size()) return {};
  return {all.begin() + static_cast<std::ptrdiff_t>(spi_mark_), all.end()};
}

std::vector<sim::SpiFrame> FirmwareSession::take_spi_frames() {
  auto frames = spi_frames();
  spi_mark_ = board_.spi_frames().size();
  return frames;
}

std::vector<uint16_t> FirmwareSession::take_spi_sent() {
  std::vector<uint16_t> words;
  // Keeps the low 16 bits of each frame. The frames count as taken, so a later take no longer
  // returns their other fields.
  for (const auto& f : take_spi_frames()) words.push_back(static_cast<uint16_t>(f.tx));
  return words;
}

SliceRegs FirmwareSession::slice(uint32_t base) {
  return SliceRegs{board_.mmio_read(base + kSlicePsc), board_.mmio_read(base + kSlicePr),
                   board_.mmio_read(base + kSlicePrs), board_.mmio_read(base + kSliceCr),
                   board_.mmio_read(base + kSliceCrs)};
}

std::optional<uint32_t> FirmwareSession::address_of(std::string_view name) const {
  // Functions carry the Thumb bit in the table; objects may sit at odd addresses.
  const auto address = [](const sim::ElfSymbol& s) { return s.function ? s.value & ~1u : s.value; };
  // An exact table name wins; only then are the mangled names tried in table order, and the first
  // match is returned, whichever overload it is.
  if (auto s = image_.symbol(name)) return address(*s);
  for (const auto& [mangled, sym] : image_.symbols()) {
    if (mangled.rfind("_Z", 0) != 0) continue;
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status != 0 || plain == nullptr) continue;
    std::string_view p(plain);
    // Cutting at the parenthesis turns "f(unsigned int)" into "f"; a name without one is compared
    // whole. The comparison must come before the free, since the view points into the demangled
    // buffer.
    const bool match = p.substr(0, p.find('(')) == name;
    std::free(plain);
    if (match) return address(sym);
  }
  return std::nullopt;
}

std::optional<uint32_t> FirmwareSession::call(std::string_view name, std::initializer_list<uint32_t> args,
                                              sim::Time timeout) {
  const auto address = address_of(name);
  if (!address) {
    ADD_FAILURE() << "no function " << name << " in the image";
    return std::nullopt;
  }
  // An empty result is passed on without a test failure from here, so the caller has to check it.
  return board_.call_address(*address, args, timeout);
}

void FirmwareSession::restart_marks() {
  console_mark_ = 0;
  spi_mark_ = 0;
}

// --- FirmwareBoard -------------------------------------------------------------

std::unique_ptr<sim::Board> FirmwareBoard::suite_board_;
std::unique_ptr<sim::ElfImage> FirmwareBoard::suite_image_;
std::unique_ptr<sim::Board::Snapshot> FirmwareBoard::suite_loaded_;

namespace {
// Why the suite has no board; empty after a successful load. SetUp shows it in each test.
std::string g_load_error;

// With BRIDGETERM_COVERAGE=FILE in the environment (./bridgeterm coverage
// sets it) the suite's board counts what the firmware runs, and the
// image's coverage is merged into FILE when the suite closes.
struct SuiteCoverage {
  std::string file;
  sim::ImageCoverage image;
  // The board is given this member's address, so it must be detached before the object is
  // destroyed.
  sim::BlockCounts counts;
};
std::unique_ptr<SuiteCoverage> g_coverage;

// False with the message when the image's coverage cannot be measured.
bool count_coverage(sim::Board& board, const std::string& image, std::string* error) {
  const char* file = std::getenv("BRIDGETERM_COVERAGE");
  if (!file || !*file) return true;
  g_coverage = std::make_unique<SuiteCoverage>();
  g_coverage->file = file;
  if (!g_coverage->image.load(image, error) || !sim::check_coverage_file(file, g_coverage->image, error)) {
    *error = "BRIDGETERM_COVERAGE: " + *error;
    // With nothing left here, write_coverage does nothing when the suite closes.
    g_coverage.reset();
    return false;
  }
  board.set_block_counts(&g_coverage->counts);
  return true;
}

void write_coverage(sim::Board* board) {
  if (!g_coverage) return;
  if (board) board->set_block_counts(nullptr);
  std::string error;
  if (!sim::write_coverage(g_coverage->file, g_coverage->image, g_coverage->image.tracefile(g_coverage->counts),
                           &error))
    ADD_FAILURE() << "BRIDGETERM_COVERAGE: " << error;
  g_coverage.reset();
}
}  // namespace

void FirmwareBoard::open_suite(const std::string& path, const sim::BoardOptions& options) {
  g_load_error.clear();
  suite_image_ = std::make_unique<sim::ElfImage>();
  suite_board_ = std::make_unique<sim::Board>(options);
  std::string error;
  if (path.empty()) {
    g_load_error = "no image: BRIDGETERM_ELF is not set";
  } else if (!suite_image_->load(path, &error) || !suite_board_->load_elf(path, &error) ||
             !count_coverage(*suite_board_, path, &error)) {
    g_load_error = error;
  }
  if (!g_load_error.empty()) {
    suite_board_.reset();
    suite_image_.reset();
    return;
  }
  suite_loaded_ = std::make_unique<sim::Board::Snapshot>(suite_board_->snapshot());
}

void FirmwareBoard::close_suite() {
  // Must come first: it detaches the counters through the board, which is destroyed below.
  write_coverage(suite_board_.get());
  suite_loaded_.reset();
  suite_board_.reset();
  suite_image_.reset();
}

void FirmwareBoard::SetUp() {
  ASSERT_TRUE(suite_board_ != nullptr) << g_load_error;
  suite_board_->restore(*suite_loaded_);
  // A new session's marks are zero, so anything left in the histories would count as this test's
  // output.
  suite_board_->console_clear();
  suite_board_->clear_history();
  session_ = std::make_unique<FirmwareSession>(*suite_board_, *suite_image_);
}

std::string help_table() { return fuzz::help_text(); }

std::vector<RegWrite> FirmwareBoard::register_writes() {
  board().set_mmio_log(false);
  std::vector<RegWrite> out;
  std::map<uint32_t, uint32_t> last;
  for (const auto& a : board().mmio_log()) {
    if (!a.write) {
      last[a.address] = a.value;
    } else {
      const auto it = last.find(a.address);
      out.push_back({a.address, a.value, it != last.end() ? it->second : 0xDEADBEEF});
      // A read is paired with one write only. Reading 5, then writing 7 and 9 to the same address,
      // gives 7 with 5 and 9 with 0xDEADBEEF.
      if (it != last.end()) last.erase(it);
    }
  }
  return out;
}

}  // namespace fwtest
