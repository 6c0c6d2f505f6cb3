// The bridge register commands on the simulated board: the frames on the
// SPI bus, the exchange counts, the byte-to-channel mapping (low byte
// channel 1, high byte channel 2) and the decoding of the answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "firmware_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::printable;

using Words = std::vector<uint16_t>;

// Both bytes of each command word are equal because one 16-bit frame carries a byte for each
// channel, so a single frame addresses both devices at once.
constexpr uint16_t kReadDiagnosis = 0x0000;
constexpr uint16_t kReadRevision = 0x2020;
constexpr uint16_t kReadControl = 0x6060;
constexpr uint16_t kResetDiagnosis = 0x8080;

// Prints upper-case digits without padding, so leading zeros vanish: 0x00DF gives "0xDF" and zero
// gives "0x0". The expected texts below depend on that.
std::string hex_word(uint32_t w) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", w);
  return buf;
}

// Write-control frame carrying both channels' five control bits.
uint16_t write_control(uint8_t ch1, uint8_t ch2) { return static_cast<uint16_t>(((0xE0u | ch2) << 8) | (0xE0u | ch1)); }

class ShellBridge : public FirmwareBoard {
 protected:
  void SetUp() override {
    FirmwareBoard::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // boot() would still run on a board that failed to come up.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(boot());
  }

  // Puts both devices' control bits in place with a raw write-control frame.
  void set_control(uint8_t ch1, uint8_t ch2) {
    // The longest line, such as "spi FFFF", needs nine bytes with its terminator.
    char line[16];
    std::snprintf(line, sizeof line, "spi %04X", write_control(ch1, ch2));
    // The shell's "spi" command builds no fields of its own, so the setup does not rely on the
    // ctrl or sen/sin commands under test. For ch1 = 0x03 and ch2 = 0x01 the line is "spi E1E3".
    // The word goes out twice, which leaves the same bits in place.
    answer(line);
    // A failed assertion here leaves only this helper; the calling test carries on, already marked
    // as failed.
    ASSERT_EQ(board().bridge(1).control, ch1) << "device of channel 1 did not take the frame";
    ASSERT_EQ(board().bridge(2).control, ch2) << "device of channel 2 did not take the frame";
    // Drops the setup frames so that the caller's next take holds only what the tested command
    // sent.
    take_spi_frames();
  }
};

// --- dia -------------------------------------------------------------------------

struct DiagnosisCase {
  // Becomes the test's name through the generator at the instantiation, so it must be unique in
  // the table and made of letters and digits only.
  const char* name;
  uint8_t ch1, ch2;    // diagnosis bytes the devices report
  const char* answer;  // hex line and decoded texts
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The int casts
// keep the bytes from being written as characters, and std::dec restores the shared stream.
void PrintTo(const DiagnosisCase& c, std::ostream* os) {
  *os << c.name << " ch1=0x" << std::hex << int(c.ch1) << " ch2=0x" << int(c.ch2) << std::dec;
}

// The word is ch2 << 8 | ch1. In each byte a 0 in bit 7, 6 or 4 adds DIS, OT or CL, and the low
// four bits select the remaining texts. For 0x4C bits 7 and 4 are 0 and the low bits are C, giving
// DIS, CL, OL. Exactly 0xDF reads "no failure". The two backspaces step back over the last ", ",
// and are printed even when no text came before; they are missing only where the list ends in "no
// failure ch2".
const std::vector<DiagnosisCase> kDiagnosisCases = {
    {"NoFailure", 0xDF, 0xDF, "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>"},
    {"Ch1Disabled", 0x5F, 0xDF, "0xDF5F , 0x5F , 0xDF  (CH1 DIS, no failure ch2)\r\n>"},
    {"Ch2UnderVoltage", 0xDF, 0xD3, "0xD3DF , 0xDF , 0xD3  (no failure ch1, CH2 UV, \b\b)\r\n>"},
    // The three low-active flags; low bits 0 add nothing.
    {"Ch1AllFlags", 0x00, 0xDF, "0xDF00 , 0x0 , 0xDF  (CH1 DIS, CH1 OT, CH1 CL, no failure ch2)\r\n>"},
    {"Ch2AllFlags", 0xDF, 0x00, "0xDF , 0xDF , 0x0  (no failure ch1, CH2 DIS, CH2 OT, CH2 CL, \b\b)\r\n>"},
    {"BothAllFlags", 0x00, 0x00, "0x0 , 0x0 , 0x0  (CH1 DIS, CH1 OT, CH1 CL, CH2 DIS, CH2 OT, CH2 CL, \b\b)\r\n>"},
    {"OneFlagEach", 0xBF, 0xEF, "0xEFBF , 0xBF , 0xEF  (CH1 OT, CH2 CL, \b\b)\r\n>"},
    // Flags first, then the low-bit text.
    {"FlagsThenLowBits", 0x4C, 0x1E,
     "0x1E4C , 0x4C , 0x1E  (CH1 DIS, CH1 CL, CH1 OL, CH2 DIS, CH2 OT, CH2 SCG1, \b\b)\r\n>"},
    // Every low-bit text, on each channel.
    {"Ch1Scg1Ch2Scvs1", 0xDE, 0xDD, "0xDDDE , 0xDE , 0xDD  (CH1 SCG1, CH2 SCVS1, \b\b)\r\n>"},
    {"Ch1OlCh2Scg2", 0xDC, 0xDB, "0xDBDC , 0xDC , 0xDB  (CH1 OL, CH2 SCG2, \b\b)\r\n>"},
    {"Ch1Scg1Scg2Ch2Scvs1Scg2", 0xDA, 0xD9, "0xD9DA , 0xDA , 0xD9  (CH1 SCG1, SCG2, CH2 SCVS1, SCG2, \b\b)\r\n>"},
    {"Ch1Scvs2Ch2Scvs2Scg1", 0xD7, 0xD6, "0xD6D7 , 0xD7 , 0xD6  (CH1 SCVS2, CH2 SCVS2, SCG1, \b\b)\r\n>"},
    {"Ch1Scvs1Scvs2Ch2Uv", 0xD5, 0xD3, "0xD3D5 , 0xD5 , 0xD3  (CH1 SCVS1, SCVS2, CH2 UV, \b\b)\r\n>"},
    {"Ch1Scvs1Ch2Scg1", 0xDD, 0xDE, "0xDEDD , 0xDD , 0xDE  (CH1 SCVS1, CH2 SCG1, \b\b)\r\n>"},
    {"Ch1Scg2Ch2Ol", 0xDB, 0xDC, "0xDCDB , 0xDB , 0xDC  (CH1 SCG2, CH2 OL, \b\b)\r\n>"},
    {"Ch1Scvs1Scg2Ch2Scg1Scg2", 0xD9, 0xDA, "0xDAD9 , 0xD9 , 0xDA  (CH1 SCVS1, SCG2, CH2 SCG1, SCG2, \b\b)\r\n>"},
    {"Ch1Scvs2Scg1Ch2Scvs2", 0xD6, 0xD7, "0xD7D6 , 0xD6 , 0xD7  (CH1 SCVS2, SCG1, CH2 SCVS2, \b\b)\r\n>"},
    {"Ch1UvCh2Scvs1Scvs2", 0xD3, 0xD5, "0xD5D3 , 0xD3 , 0xD5  (CH1 UV, CH2 SCVS1, SCVS2, \b\b)\r\n>"},
    // Low bits 0, 1, 2, 4, 8 and F select nothing; bit 5 is not decoded, so
    // 0xFF (and 0xF3) are not "no failure".
    {"LowBitsWithoutText01", 0xD0, 0xD1, "0xD1D0 , 0xD0 , 0xD1  (\b\b)\r\n>"},
    {"LowBitsWithoutText24", 0xD2, 0xD4, "0xD4D2 , 0xD2 , 0xD4  (\b\b)\r\n>"},
    {"LowBitsWithoutText8", 0xD8, 0xDF, "0xDFD8 , 0xD8 , 0xDF  (no failure ch2)\r\n>"},
    {"AllOnesIsNoText", 0xFF, 0xFF, "0xFFFF , 0xFF , 0xFF  (\b\b)\r\n>"},
    {"Bit5IsIgnored", 0xF3, 0xFF, "0xFFF3 , 0xF3 , 0xFF  (CH1 UV, \b\b)\r\n>"},
};

// ShellBridge already derives from the GoogleTest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class ShellDiagnosis : public ShellBridge, public ::testing::WithParamInterface<DiagnosisCase> {};

TEST_P(ShellDiagnosis, ReadsTwiceAndDecodes) {
  const DiagnosisCase& c = GetParam();
  board().bridge_inject_diag(1, c.ch1);
  board().bridge_inject_diag(2, c.ch2);
  // Clears the frames recorded so far; otherwise the exact comparison of sent words below would
  // include them.
  take_spi_frames();
  EXPECT_EQ(printable(answer("dia")), printable(c.answer));
  EXPECT_EQ(take_spi_sent(), (Words{kReadDiagnosis, kReadDiagnosis}));
}

INSTANTIATE_TEST_SUITE_P(Bytes, ShellDiagnosis, ::testing::ValuesIn(kDiagnosisCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- res ------------------------------------------------------------------------

TEST_F(ShellBridge, ResetDiagnosisIsOneFrameAndSilent) {
  // Two failures that dia would report as CH1 DIS and CH2 UV. Without them the closing dia would
  // read "no failure" even if the reset did nothing.
  board().bridge_inject_diag(1, 0x5F);
  board().bridge_inject_diag(2, 0xD3);
  take_spi_frames();
  EXPECT_EQ(answer("res"), "");
  EXPECT_EQ(take_spi_sent(), (Words{kResetDiagnosis}));
  EXPECT_EQ(answer("dia"), "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>");
}

// --- rev ------------------------------------------------------------------------

TEST_F(ShellBridge, RevisionShowsWordThenChannel1ThenChannel2) {
  // The two revisions differ so that swapped channels would show: 0x35 << 8 | 0x21 is 0x3521.
  board().bridge_set_revision(1, 0x21);
  board().bridge_set_revision(2, 0x35);
  take_spi_frames();
  EXPECT_EQ(printable(answer("rev")), printable("0x3521, 0x21 , 0x35\r\n>"));
  EXPECT_EQ(take_spi_sent(), (Words{kReadRevision, kReadRevision}));
}

// --- ctrl -----------------------------------------------------------------------

struct ControlCase {
  const char* name;
  uint8_t ch1, ch2;   // control bits put into the devices
  // Empty when neither channel has a bit set, since a channel without set bits prints no brackets
  // at all.
  const char* texts;  // decoded part between the hex line and "\r\n>"
};
void PrintTo(const ControlCase& c, std::ostream* os) {
  *os << c.name << " ch1=0x" << std::hex << int(c.ch1) << " ch2=0x" << int(c.ch2) << std::dec;
}

// Bits 4 down to 0 read OLDIS, SIN, SEN, SDIR, SPWM, so 0x12 (bits 4 and 1) gives OLDIS, SDIR.
// Unlike dia, each channel has its own brackets and its own pair of backspaces.
const std::vector<ControlCase> kControlCases = {
    {"NoneSet", 0x00, 0x00, ""},
    {"Ch1OldisSin", 0x18, 0x00, " (CH1 OLDIS, CH1 SIN, \b\b)"},
    {"Ch2All", 0x00, 0x1F, " (CH2 OLDIS, CH2 SIN, CH2 SEN, CH2 SDIR, CH2 SPWM, \b\b)"},
    {"BothInBitOrder", 0x05, 0x12, " (CH1 SEN, CH1 SPWM, \b\b) (CH2 OLDIS, CH2 SDIR, \b\b)"},
    {"SingleBits", 0x02, 0x08, " (CH1 SDIR, \b\b) (CH2 SIN, \b\b)"},
    {"Ch1AllCh2Spwm", 0x1F, 0x01, " (CH1 OLDIS, CH1 SIN, CH1 SEN, CH1 SDIR, CH1 SPWM, \b\b) (CH2 SPWM, \b\b)"},
};

class ShellControl : public ShellBridge, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ShellControl, ReadsTwiceAndDecodesTheLowFiveBits) {
  const ControlCase& c = GetParam();
  set_control(c.ch1, c.ch2);
  const std::string got = answer("ctrl");
  const auto frames = take_spi_frames();
  // Must be fatal, because both frames are indexed below.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].tx, kReadControl);
  EXPECT_EQ(frames[1].tx, kReadControl);
  // The second answer is shown; its top three bits per byte are whatever the
  // devices put there, shown in hex but not decoded.
  const uint32_t rx = frames[1].rx;
  EXPECT_EQ(rx & 0x1Fu, c.ch1);
  EXPECT_EQ((rx >> 8) & 0x1Fu, c.ch2);
  // Built from the word actually received, because its undecoded bits are not fixed by the test.
  // The separators are ", " here, where dia prints " , ".
  const std::string expected = hex_word(rx) + ", " + hex_word(rx & 0xFF) + ", " + hex_word(rx >> 8) + c.texts + "\r\n>";
  EXPECT_EQ(printable(got), printable(expected));
}

INSTANTIATE_TEST_SUITE_P(Bits, ShellControl, ::testing::ValuesIn(kControlCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- oldis, sin, sen, sdir, spwm ---------------------------------------------------

struct SetControlCase {
  const char* name;
  uint8_t ch1, ch2;  // control bits before
  const char* line;
  // Empty when the line must cause no write; the two control reads are expected in either case.
  std::optional<uint16_t> write;  // the write-control frame, if any
  const char* answer;
};
void PrintTo(const SetControlCase& c, std::ostream* os) { *os << c.name << " \"" << c.line << "\""; }

// Trace of "sen 2 1": channel 2 holds 0x01, SEN is 0x04, so its byte becomes 0xE0 | 0x05 = 0xE5
// while channel 1 goes back as 0xE3. Clearing works the same way: "sin 1 0" turns 0x1F into 0x17,
// sent as 0xF7. A write goes out even when the bit already has the wanted level. A bad channel is
// answered with a message, but a missing or unknown level is dropped silently.
const std::vector<SetControlCase> kSetControlCases = {
    {"SenSetsCh2", 0x03, 0x01, "sen 2 1", 0xE5E3, ""},
    {"SinClearsCh1", 0x1F, 0x1F, "sin 1 0", 0xFFF7, ""},
    {"OldisSetsCh1", 0x00, 0x0A, "oldis 1 1", 0xEAF0, ""},
    {"OldisClearsCh2", 0x15, 0x1F, "oldis 2 0", 0xEFF5, ""},
    {"SdirSetsCh1", 0x01, 0x1C, "sdir 1 1", 0xFCE3, ""},
    {"SdirClearsCh2", 0x1F, 0x02, "sdir 2 0", 0xE0FF, ""},
    {"SpwmSetsCh2", 0x10, 0x00, "spwm 2 1", 0xE1F0, ""},
    {"SpwmClearsCh1", 0x01, 0x01, "spwm 1 0", 0xE1E0, ""},
    {"SetAgainKeepsTheBits", 0x04, 0x00, "sen 1 1", 0xE0E4, ""},
    {"ClearAnUnsetBit", 0x00, 0x1F, "sin 2 0", 0xF7E0, ""},
    {"SinSetsCh2", 0x1F, 0x00, "sin 2 1", 0xE8FF, ""},
    {"ExtraArgumentIgnored", 0x00, 0x00, "spwm 1 1 0", 0xE0E1, ""},
    // The reads happen before the arguments are looked at.
    {"ChannelRefused", 0x03, 0x01, "sen 3 1", std::nullopt, ">unknown argument \r\n>"},
    {"EmptyChannelRefused", 0x03, 0x01, "spwm  1 1", std::nullopt, ">unknown argument \r\n>"},
    {"MissingLevel", 0x03, 0x01, "oldis 1", std::nullopt, ""},
    {"OtherLevel", 0x03, 0x01, "sdir 2 x", std::nullopt, ""},
    {"LevelTwo", 0x03, 0x01, "sin 1 2", std::nullopt, ""},
};

class ShellSetControl : public ShellBridge, public ::testing::WithParamInterface<SetControlCase> {};

TEST_P(ShellSetControl, ReadModifyWrite) {
  const SetControlCase& c = GetParam();
  set_control(c.ch1, c.ch2);
  // The line has to run before the sent words are taken below.
  EXPECT_EQ(printable(answer(c.line)), printable(c.answer));
  Words expected{kReadControl, kReadControl};
  if (c.write) expected.push_back(*c.write);
  EXPECT_EQ(take_spi_sent(), expected);
  // The devices hold what was written; the other channel's bits went back unchanged.
  const uint16_t now = c.write.value_or(write_control(c.ch1, c.ch2));
  // The mask strips the three top bits that every write-control byte carries: 0xFFF7 leaves 0x17
  // for channel 1 and 0x1F for channel 2. For a refused line the comparison is with the bits
  // set_control put in, so an unwanted change in a device shows up here.
  EXPECT_EQ(board().bridge(1).control, now & 0x1F);
  EXPECT_EQ(board().bridge(2).control, (now >> 8) & 0x1F);
}

INSTANTIATE_TEST_SUITE_P(Lines, ShellSetControl, ::testing::ValuesIn(kSetControlCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- spi -------------------------------------------------------------------------

struct SpiCase {
  const char* name;
  const char* line;
  uint16_t word;  // sent twice
};
void PrintTo(const SpiCase& c, std::ostream* os) { *os << c.name << " \"" << c.line << "\""; }

// The first character is the highest digit, and a character that is no hex digit contributes a
// zero nibble without shifting the others: "2G2A" becomes 0x202A. The Digits rows together use
// every digit from 0 to F, and the Lower rows do the same for a to f.
const std::vector<SpiCase> kSpiCases = {
    {"UpperCase", "spi 2A2A", 0x2A2A},   {"AliasLowerCase", "s 2a2a", 0x2A2A},
    {"MixedCase", "spi 2a2A", 0x2A2A},   {"NonHexCountsAsZero", "spi 2G2A", 0x202A},
    {"AllNonHex", "spi zz!-", 0x0000},   {"Digits1To4", "spi 1234", 0x1234},
    {"Digits5To8", "spi 5678", 0x5678},  {"Digits9ToC", "spi 9ABC", 0x9ABC},
    {"DigitsDToF0", "spi DEF0", 0xDEF0}, {"LowerDigits", "s abcd", 0xABCD},
    {"LowerDigitsEF", "s ef01", 0xEF01},
};

class ShellSpi : public ShellBridge, public ::testing::WithParamInterface<SpiCase> {};

TEST_P(ShellSpi, SendsTheWordTwicePrintsTheSecondAnswer) {
  const SpiCase& c = GetParam();
  take_spi_frames();
  const std::string got = answer(c.line);
  const auto frames = take_spi_frames();
  // Fatal, since frames[1] is read below and would be out of range if only one frame was sent.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].tx, c.word);
  EXPECT_EQ(frames[1].tx, c.word);
  EXPECT_EQ(frames[0].bits, 16);
  // Only the second frame's answer is printed, unpadded and without any decoding.
  EXPECT_EQ(printable(got), printable(hex_word(frames[1].rx) + "\r\n>"));
}

INSTANTIATE_TEST_SUITE_P(Lines, ShellSpi, ::testing::ValuesIn(kSpiCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The raw read-diagnosis frame shows the diagnosis word: channel 1 low.
TEST_F(ShellBridge, SpiReadDiagnosisShowsTheRawWord) {
  board().bridge_inject_diag(1, 0xD3);
  EXPECT_EQ(answer("spi 0000"), "0xDFD3\r\n>");
  board().bridge_inject_diag(2, 0x00);
  // Channel 1 still reports the 0xD3 injected earlier, so the word is 0x00D3 and prints without
  // its leading zeros.
  EXPECT_EQ(answer("s 0000"), "0xD3\r\n>");
}

TEST_F(ShellBridge, SpiWithoutFourCharactersSendsNothing) {
  take_spi_frames();
  // The argument must be exactly four characters long. The trailing space in "s 2A2 " does not
  // count as a fourth, and the double space in the last line leaves the first argument empty.
  for (const char* line : {"spi", "spi 2A2", "spi 2A2A2", "s 2A2 ", "spi  2A2A"}) {
    EXPECT_EQ(answer(line), "wrong input - expecting 4 hex characters (e.g. '2A2A')\r\n>") << line;
  }
  EXPECT_EQ(take_spi_sent(), Words{});
}

// --- without bridge devices: the data line floats high, every answer is 0xFFFF --------

class ShellNoBridges : public ShellBridge {
 protected:
  // Runs once, before the first test of this suite and before any SetUp, so the board without
  // bridges is already open when each test boots it.
  static void SetUpTestSuite() {
    sim::BoardOptions options;
    options.bridges = false;
    open_suite(image_path(), options);
  }
};

TEST_F(ShellNoBridges, AllOnesAnswersDecodeToFixedTexts) {
  // 0xFF has all low-active flags high and low bits F, which select no text, and it is not 0xDF
  // either, so only the backspaces stand between the brackets.
  EXPECT_EQ(printable(answer("dia")), printable("0xFFFF , 0xFF , 0xFF  (\b\b)\r\n>"));
  EXPECT_EQ(printable(answer("rev")), printable("0xFFFF, 0xFF , 0xFF\r\n>"));
  EXPECT_EQ(printable(answer("ctrl")),
            printable("0xFFFF, 0xFF, 0xFF (CH1 OLDIS, CH1 SIN, CH1 SEN, CH1 SDIR, CH1 SPWM, \b\b)"
                      " (CH2 OLDIS, CH2 SIN, CH2 SEN, CH2 SDIR, CH2 SPWM, \b\b)\r\n>"));
  EXPECT_EQ(answer("spi 1234"), "0xFFFF\r\n>");
  take_spi_frames();
  // Read-modify-write on the all-ones answer: only channel 1's SEN is cleared.
  EXPECT_EQ(answer("sen 1 0"), "");
  // Channel 1 reads as 0x1F; without SEN (0x04) that is 0x1B, sent as 0xFB. Channel 2 goes back as
  // 0xFF, which makes 0xFFFB.
  EXPECT_EQ(take_spi_sent(), (Words{kReadControl, kReadControl, 0xFFFB}));
}

}  // namespace
