// The shell's console as the fuzzer checks it; see shell_console.h.
#include "shell_console.h"

#include "cli/escapes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fuzz {

namespace {

// These texts leave out the "\r\n>" that echoes the line end, which State::Unit has already
// consumed, but include the prompt that closes the answer. The check returns to Echo only once the
// whole text has been matched.
constexpr std::string_view kUnknownCommand = "unknown command\r\n>";
constexpr std::string_view kUnknownArgument = ">unknown argument \r\n>";
constexpr std::string_view kWrongHexInput = "wrong input - expecting 4 hex characters (e.g. '2A2A')\r\n>";

bool is_channel(const std::string& s) { return s == "1" || s == "2"; }

// The command table: each word, and what it answers given its channel.
enum class Kind : uint8_t { Pin, Pwm, Spi, Help, Dia, Res, Rev, Ctrl, CtrlBit };
struct Command {
  const char* word;
  Kind kind;
};
// Words are compared whole, so "d", "dis" and "dir" do not shadow each other. Each word stands
// here once, and expected_answer returns at the first match.
constexpr Command kCommands[] = {
    {"dis", Kind::Pin},     {"e", Kind::Pin},       {"d", Kind::Pin},        {"dir", Kind::Pin},
    {"f", Kind::Pin},       {"r", Kind::Pin},       {"pwm", Kind::Pwm},      {"spi", Kind::Spi},
    {"s", Kind::Spi},       {"?", Kind::Help},      {"help", Kind::Help},    {"dia", Kind::Dia},
    {"res", Kind::Res},     {"rev", Kind::Rev},     {"ctrl", Kind::Ctrl},    {"oldis", Kind::CtrlBit},
    {"sin", Kind::CtrlBit}, {"sen", Kind::CtrlBit}, {"sdir", Kind::CtrlBit}, {"spwm", Kind::CtrlBit},
};

// Texts of a diagnosis byte that is not 0xDF: the low-active flags, then
// at most one text for the low four bits.
std::string diagnosis_texts(uint32_t b, int ch) {
  const std::string c = "CH" + std::to_string(ch) + " ";
  std::string s;
  // A flag is reported when its bit is 0. For channel 1, 0x9E has 0x40 clear and low bits 0xE,
  // which gives "CH1 OT, CH1 SCG1, ". Bit 0x20 is not looked at, so 0xFF gives an empty string
  // although it is not 0xDF.
  if (!(b & 0x80)) s += c + "DIS, ";
  if (!(b & 0x40)) s += c + "OT, ";
  if (!(b & 0x10)) s += c + "CL, ";
  switch (b & 0x0F) {
    case 0xE: s += c + "SCG1, "; break;
    case 0xD: s += c + "SCVS1, "; break;
    case 0xC: s += c + "OL, "; break;
    case 0xB: s += c + "SCG2, "; break;
    case 0xA: s += c + "SCG1, SCG2, "; break;
    case 0x9: s += c + "SCVS1, SCG2, "; break;
    case 0x7: s += c + "SCVS2, "; break;
    case 0x6: s += c + "SCVS2, SCG1, "; break;
    case 0x5: s += c + "SCVS1, SCVS2, "; break;
    case 0x3: s += c + "UV, "; break;
    default: break;
  }
  return s;
}

// " (CH1 OLDIS, ...\b\b)" for the control bits that are set; empty when none is.
std::string control_texts(uint32_t b, int ch) {
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } kBits[] = {{16, "OLDIS"}, {8, "SIN"}, {4, "SEN"}, {2, "SDIR"}, {1, "SPWM"}};
  // Only the low five bits have names; a value such as 0x20 shows nothing, not even the
  // parentheses.
  if ((b & 0x1F) == 0) return {};
  std::string s = " (";
  for (const auto& k : kBits)
    if (b & k.bit) s += "CH" + std::to_string(ch) + " " + k.name + ", ";
  // The two backspaces are bytes of the answer and are compared as such; on a terminal they step
  // back over the last ", ". For channel 1, 0x0A gives " (CH1 SIN, CH1 SDIR, \b\b)".
  return s + "\b\b)";
}

// The buffer holds 63 characters and a longer result would be cut. The formats used here, with
// three values of up to eight digits each, stay below that. Arguments the format does not use are
// ignored.
std::string format(const char* fmt, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

// Reads "0x" and hex digits as "%X" prints them (upper case, no leading
// zero) at `pos`; false when they are not there.
bool read_hex(std::string_view text, size_t& pos, uint32_t& value) {
  // `pos` must not lie beyond the end of `text`, or substr throws. It moves on even when the
  // digits turn out wrong, so a caller has to stop at false.
  if (text.substr(pos, 2) != "0x") return false;
  pos += 2;
  const size_t start = pos;
  value = 0;
  // Eight digits are the most that fit in `value`; a ninth is left unread for the caller's next
  // comparison to trip over.
  while (pos < text.size() && pos - start < 8 &&
         ((text[pos] >= '0' && text[pos] <= '9') || (text[pos] >= 'A' && text[pos] <= 'F'))) {
    value = value * 16 + static_cast<uint32_t>(text[pos] <= '9' ? text[pos] - '0' : text[pos] - 'A' + 10);
    ++pos;
  }
  // At least one digit is needed, and a leading 0 only passes alone: "0x0" is read, "0x0A" is not.
  return pos > start && !(text[start] == '0' && pos - start > 1);
}

}  // namespace

Fields split_line(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  Fields f;
  std::string* fields[] = {&f.word, &f.arg1, &f.arg2, &f.arg3};
  size_t pos = 0;
  // Each single space ends a field, so two in a row make an empty one: "sin 1  0" has an empty
  // arg2 and "0" in arg3. What follows a fourth field is discarded.
  for (std::string* field : fields) {
    const size_t space = line.find(' ', pos);
    *field = std::string(line.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos));
    if (space == std::string_view::npos) break;
    // After a trailing space `pos` equals the line's length, where substr still gives an empty
    // field.
    pos = space + 1;
  }
  return f;
}

Expected expected_answer(std::string_view line) {
  const Fields f = split_line(line);
  Expected e;
  e.word = f.word;
  for (const Command& c : kCommands) {
    if (f.word != c.word) continue;
    switch (c.kind) {
      case Kind::Pin: e.answer = is_channel(f.arg1) ? Answer::Nothing : Answer::UnknownArgument; break;
      case Kind::Pwm: break;
      case Kind::Spi:
        // Only the length counts, not whether the characters are hex digits: "spi zzzz" expects a
        // word as its answer too.
        if (f.arg1.size() == 4) {
          e.answer = Answer::SpiWord;
          e.exchanges = 2;
        } else {
          e.answer = Answer::WrongHexInput;
        }
        break;
      case Kind::Help: e.answer = Answer::Help; break;
      case Kind::Dia:
        e.answer = Answer::Diagnosis;
        e.exchanges = 2;
        break;
      case Kind::Res: e.exchanges = 1; break;
      case Kind::Rev:
        e.answer = Answer::Revision;
        e.exchanges = 2;
        break;
      case Kind::Ctrl:
        e.answer = Answer::Control;
        e.exchanges = 2;
        break;
      case Kind::CtrlBit:
        // Read twice always; written when the channel and the level are right.
        e.answer = is_channel(f.arg1) ? Answer::Nothing : Answer::UnknownArgument;
        // "sin 1 1" makes three exchanges, "sin 1 5" only two, and "sin 3 1" two with an
        // unknown-argument answer. A wrong level alone changes the count but not the answer.
        e.exchanges = 2 + (is_channel(f.arg1) && (f.arg2 == "0" || f.arg2 == "1") ? 1 : 0);
        break;
    }
    return e;
  }
  // An empty word matches no table entry and keeps the default, Nothing.
  if (!f.word.empty()) e.answer = Answer::UnknownCommand;
  return e;
}

std::string_view fixed_text(Answer a) {
  switch (a) {
    case Answer::UnknownCommand: return kUnknownCommand;
    case Answer::UnknownArgument: return kUnknownArgument;
    case Answer::WrongHexInput: return kWrongHexInput;
    case Answer::Help: return help_text();
    default: return {};
  }
}

std::string hex_answer(Answer a, uint32_t word, uint32_t low, uint32_t high) {
  switch (a) {
    case Answer::SpiWord: return format("0x%X\r\n>", word);
    case Answer::Revision: return format("0x%X, 0x%X , 0x%X\r\n>", word, low, high);
    case Answer::Diagnosis: {
      // The low byte belongs to channel 1 and the high byte to channel 2.
      std::string s = format("0x%X , 0x%X , 0x%X  (", word, low, high);
      s += low == 0xDF ? "no failure ch1, " : diagnosis_texts(low, 1);
      // The closing "\b\b" is there only when channel 2 does not read 0xDF. The word 0xDEDF ends
      // in "(no failure ch1, CH2 SCG1, \b\b)\r\n>", while 0xDFDF ends in "no failure ch2)\r\n>".
      if (high == 0xDF) return s + "no failure ch2)\r\n>";
      return s + diagnosis_texts(high, 2) + "\b\b)\r\n>";
    }
    case Answer::Control:
      return format("0x%X, 0x%X, 0x%X", word, low, high) + control_texts(low, 1) + control_texts(high, 2) + "\r\n>";
    default: return {};
  }
}

// Works in three steps: read the values by their separators, hold the two bytes against the word,
// then build the whole answer from those values and compare. The last step covers all that was not
// parsed: the decoded texts, the line end and anything extra.
std::optional<std::string> check_hex_answer(Answer a, std::string_view text) {
  size_t pos = 0;
  uint32_t word = 0, low = 0, high = 0;
  bool ok = read_hex(text, pos, word) && word <= 0xFFFF;
  if (ok && a != Answer::SpiWord) {
    const std::string_view sep1 = a == Answer::Diagnosis ? " , " : ", ";
    const std::string_view sep2 = a == Answer::Control ? ", " : " , ";
    // The order of the && terms matters: `pos` moves past a separator only after it has matched,
    // which keeps it within the text for the next substr.
    ok = text.substr(pos, sep1.size()) == sep1 && read_hex(text, pos += sep1.size(), low) &&
         text.substr(pos, sep2.size()) == sep2 && read_hex(text, pos += sep2.size(), high);
    if (ok && (low != (word & 0xFF) || high != (word >> 8)))
      return "the bytes " + format("0x%X and 0x%X", low, high) + " are not those of the word " + format("0x%X", word);
  }
  if (!ok)
    return "not the form of the " +
           std::string(a == Answer::SpiWord     ? "spi"
                       : a == Answer::Diagnosis ? "dia"
                       : a == Answer::Revision  ? "rev"
                                                : "ctrl") +
           " answer";
  const std::string want = hex_answer(a, word, low, high);
  if (text != want) return "the values shown decode to \"" + app::escape(want) + "\"";
  return std::nullopt;
}

size_t longest_answer(Answer a) {
  switch (a) {
    case Answer::Nothing: return 0;
    case Answer::SpiWord: return hex_answer(a, 0xFFFF, 0, 0).size();
    case Answer::Revision: return hex_answer(a, 0xFFFF, 0xFF, 0xFF).size();
    case Answer::Diagnosis: {
      // The longest hex line, and each channel's longest texts.
      static const size_t longest = [] {
        size_t t1 = 0, t2 = 0;
        for (uint32_t b = 0; b < 256; ++b) {
          t1 = std::max(t1, diagnosis_texts(b, 1).size());
          t2 = std::max(t2, diagnosis_texts(b, 2).size());
        }
        // The hex line is 22 characters and each channel's texts reach 43, so the bound is 22 + 4
        // + 43 + 43 + 4 = 116. The two fours cover the wider separators, the parentheses and the
        // "\b\b"; the longest real answer is one shorter.
        return hex_answer(Answer::Revision, 0xFFFF, 0xFF, 0xFF).size() + 4 + t1 + t2 + 4;
      }();
      return longest;
    }
    // 0xFF sets all five named bits in both channels, so this is the longest text.
    case Answer::Control: return hex_answer(a, 0xFFFF, 0xFF, 0xFF).size();
    default: return fixed_text(a).size();
  }
}

// Each character waits for the transmitter; an exchange of one 16-bit word
// at 100 kHz with its delays takes well under a millisecond.  The margin
// covers the firmware's own work and the last character on the line.
sim::Time worst_case_time(const Expected& e, sim::Time char_time) {
  const size_t chars = longest_answer(e.answer);
  // For "rev", 22 characters and two exchanges give 23.1 character times plus 4 ms.
  return static_cast<sim::Time>(static_cast<double>(chars) * static_cast<double>(char_time) * 1.05) +
         static_cast<sim::Time>(e.exchanges) * sim::millis(1) + sim::millis(2);
}

// --- ConsoleCheck -------------------------------------------------------------------

ConsoleCheck::ConsoleCheck(bool banner_first, sim::Time char_time)
    : char_time_(char_time), state_(banner_first ? State::Banner : State::Echo), ways_{Way{0, 0}} {}

void ConsoleCheck::fail(std::string kind, std::string what, sim::Time at) {
  // The first violation stands; later ones, often its consequences, are dropped.
  if (violation_) return;
  // Decided before `kind` is moved from below.
  const bool of_line = kind == "answer" || kind == "no-prompt";
  violation_ =
      Violation{std::move(kind), std::move(what), at, of_line ? "\"" + app::escape(expected_.word) + "\"" : ""};
}

// Bytes are kept for the whole case, because each Way holds an index into this string. A byte has
// to be told here before its echo arrives.
void ConsoleCheck::typed(uint8_t byte) { typed_.push_back(static_cast<char>(byte)); }

// Raises the number of losses echo() may assume, so a loss must be told before the output that
// shows the gap.
void ConsoleCheck::lost(unsigned count) { lost_total_ += count; }

std::string ConsoleCheck::line_shown() const { return "\"" + app::escape(entered_) + "\""; }

void ConsoleCheck::output(uint8_t byte, sim::Time at) {
  if (violation_) return;
  const char c = static_cast<char>(byte);
  switch (state_) {
    case State::Banner:
      if (c != kBanner[banner_pos_]) {
        fail("echo",
             "the banner differs at byte " + std::to_string(banner_pos_) + ": \"" + app::escape(std::string(1, c)) +
                 "\" where \"" + app::escape(kBanner.substr(banner_pos_, 1)) + "\" belongs",
             at);
        return;
      }
      // Leaving at the last byte keeps `banner_pos_` a valid index for the comparison above.
      if (++banner_pos_ == kBanner.size()) state_ = State::Echo;
      return;
    case State::Echo: echo(byte, at); return;
    case State::Unit:
      if (c != unit_rest_.front()) {
        fail("echo",
             "\"" + app::escape(std::string(1, c)) + "\" inside the echo \"" +
                 app::escape(unit_enters_line_ ? "\r\n>" : "\b \b") + "\"",
             at);
        return;
      }
      unit_rest_.erase(0, 1);
      if (unit_rest_.empty()) {
        // Echo has to be set before enter_line, which replaces it when an answer is due and leaves
        // it when none is.
        state_ = State::Echo;
        if (unit_enters_line_) enter_line(at);
      }
      return;
    case State::FixedAnswer:
      if (c != fixed_[answer_.size()]) {
        fail("answer",
             "the answer to " + line_shown() + " reads \"" + app::escape(answer_ + c) + "\" where \"" +
                 app::escape(fixed_.substr(0, answer_.size() + 1)) + "\" belongs",
             at);
        return;
      }
      answer_ += c;
      if (answer_.size() == fixed_.size()) {
        state_ = State::Echo;
        deadline_ = sim::kNever;
      }
      return;
    case State::HexAnswer:
      answer_ += c;
      // A '>' occurs in a hex answer only as its last byte, so the first one seen completes it.
      if (c == '>') {
        if (auto wrong = check_hex_answer(expected_.answer, answer_))
          fail("answer", "the answer to " + line_shown() + " is \"" + app::escape(answer_) + "\": " + *wrong, at);
        state_ = State::Echo;
        deadline_ = sim::kNever;
      } else if (answer_.size() > longest_answer(expected_.answer)) {
        fail("answer", "the answer to " + line_shown() + " runs on: \"" + app::escape(answer_) + "\"", at);
      }
      return;
  }
}

// One byte of echo.  Which typed byte it shows is not always plain: the
// board reports how many characters it lost, not which, and a full line
// drops characters without a sign.  So the check keeps every way of
// having taken the typed bytes that explains the console so far (the
// next typed byte to take, and how many losses that took), the least lost
// for each place; the echo goes wrong when no way is left.
void ConsoleCheck::echo(uint8_t byte, sim::Time at) {
  const char c = static_cast<char>(byte);
  // Read once for the whole search: bytes passed over as dropped or lost do not change `line_`.
  const bool full = line_.size() >= kLineMax;
  std::vector<Way> next;
  // Two ways that reach the same place differ only in losses, and the one with fewer can explain
  // whatever the other can.
  const auto keep = [&next](size_t pos, unsigned lost) {
    for (Way& w : next)
      if (w.next == pos) {
        w.lost = std::min(w.lost, lost);
        return;
      }
    next.push_back(Way{pos, lost});
  };
  std::string_view shows;
  // Each way may take the next typed byte or pass it by as lost. With "aab" typed and one loss
  // reported, an echoed 'a' leaves {1, 0} and {2, 1}; a following 'b' brings both to {3, 1}.
  for (const Way& w : ways_) {
    unsigned lost = w.lost;
    for (size_t k = w.next; k < typed_.size(); ++k) {
      const char t = typed_[k];
      const bool special = t == '\r' || t == '\n' || t == '\b';
      if (!special && full) continue;  // dropped by the full line
      // Either line end is echoed starting with '\r', so a typed '\n' never shows as itself.
      const char first = t == '\r' || t == '\n' ? '\r' : t;
      if (c == first) keep(k + 1, lost);
      if (lost == lost_total_) break;  // no loss left to pass it by
      ++lost;
    }
  }
  if (next.empty()) {
    const size_t k = ways_.empty() ? typed_.size() : ways_.front().next;
    fail("echo",
         k >= typed_.size()
             ? "\"" + app::escape(std::string(1, c)) + "\" printed with nothing typed that would show so"
             : "\"" + app::escape(std::string(1, c)) + "\" printed where the typed \"" +
                   app::escape(typed_.substr(k, 8)) + "\" shows otherwise (line so far \"" + app::escape(line_) +
                   "\", " + std::to_string(lost_total_) + " characters reported lost)",
         at);
    return;
  }
  ways_ = std::move(next);
  if (c == '\r' || c == '\b') {
    if (c == '\b' && !line_.empty()) line_.pop_back();
    // The first byte of the echo has just been seen; Unit checks what remains.
    unit_rest_ = c == '\r' ? "\n>" : " \b";
    unit_enters_line_ = c == '\r';
    state_ = State::Unit;
  } else {
    line_ += c;
  }
}

void ConsoleCheck::enter_line(sim::Time at) {
  entered_ = line_;
  line_.clear();
  expected_ = expected_answer(entered_);
  answer_.clear();
  switch (expected_.answer) {
    // The state stays Echo and no deadline is set, so the next output is read as echo at once.
    case Answer::Nothing: return;
    case Answer::SpiWord:
    case Answer::Diagnosis:
    case Answer::Revision:
    case Answer::Control: state_ = State::HexAnswer; break;
    default:
      // `fixed_` is only a view, so the text must outlive the answer.
      fixed_ = fixed_text(expected_.answer);
      state_ = State::FixedAnswer;
      break;
  }
  deadline_ = at + worst_case_time(expected_, char_time_);
}

void ConsoleCheck::check_time(sim::Time now) {
  // An answer still open exactly at the deadline is late. The violation carries the deadline as
  // its time, not `now`, so it does not depend on how often this is called.
  if (violation_ || deadline_ == sim::kNever || now < deadline_) return;
  fail("no-prompt",
       "the answer to " + line_shown() + " did not end in the prompt within " +
           std::to_string(static_cast<double>(worst_case_time(expected_, char_time_)) / 1e9) + " ms; it shows \"" +
           app::escape(answer_) + "\"",
       deadline_);
}

bool ConsoleCheck::at_rest() const { return state_ == State::Echo && deadline_ == sim::kNever; }

void ConsoleCheck::finish(sim::Time now) {
  // Comes first so that an overdue answer is reported as "no-prompt" and not as a console that
  // stopped inside it.
  check_time(now);
  if (violation_) return;
  if (state_ == State::Banner) {
    fail("no-prompt", "the banner stopped after " + std::to_string(banner_pos_) + " bytes", now);
    return;
  }
  if (state_ != State::Echo) {
    fail("echo",
         state_ == State::Unit ? "the console stopped inside the echo of a line end or backspace"
                               : "the console stopped inside the answer to " + line_shown(),
         now);
    return;
  }
  size_t left = 0;
  const Way* w = rest(&left);
  // With one loss already used and three bytes left, four reported losses are enough. More losses
  // than needed are accepted.
  if (w->lost + left <= lost_total_) return;
  fail("input",
       std::to_string(left) + " typed characters never taken (\"" + app::escape(typed_.substr(w->next)) + "\"), " +
           std::to_string(lost_total_ - w->lost) + " more reported lost",
       now);
}

// The way that leaves the fewest typed bytes unexplained (those the full
// line would drop do not count), and how many.
const ConsoleCheck::Way* ConsoleCheck::rest(size_t* left) const {
  const bool full = line_.size() >= kLineMax;
  const Way* best = nullptr;
  for (const Way& w : ways_) {
    size_t n = 0;
    for (size_t k = w.next; k < typed_.size(); ++k) {
      const char t = typed_[k];
      if (t == '\r' || t == '\n' || t == '\b' || !full) ++n;
    }
    // Ways are ranked by the losses they need in total, used and still open. `*left` is read only
    // once `best` is set, so the caller need not initialise it.
    if (!best || n + w.lost < *left + best->lost) {
      best = &w;
      *left = n;
    }
  }
  // Not null, since `ways_` starts with one entry and is replaced only by a non-empty list. The
  // pointer holds until echo() next replaces that list.
  return best;
}

}  // namespace fuzz
