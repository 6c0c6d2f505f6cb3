// bridgeterm-sim and the user's files: the image is only read, outputs are
// never one of the inputs or each other, nothing is left behind by a run
// that could not start, and a write that fails is reported.
#include <arpa/inet.h>
#include <elf.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "sim_program.h"

namespace {

using fwtest::contains;
using fwtest::lines_matching;
using fwtest::lines_of;
using fwtest::Outcome;
using fwtest::read_file;
using fwtest::run_shell;
using fwtest::run_sim;
using fwtest::TempDir;

const std::string kSim = BRIDGETERM_SIM;
const std::string kElf = BRIDGETERM_ELF;

// Status 2 and the one line of the program on stderr, nothing on stdout.
void expect_refused(const Outcome& r, const std::string& says) {
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0].rfind("bridgeterm-sim: ", 0), 0u) << lines[0];
  EXPECT_TRUE(contains(lines[0], says)) << lines[0];
}

// A scenario that passes at once.
const std::string kScenario = "name: banner\nsteps:\n  - wait-serial: \"Brantel\"\n";

// `image` with the load address of the first segment that `which` picks
// set to `paddr` (0: to the segment's run address).
template <class Which>
std::string moved_segment(std::string image, Which which, uint32_t paddr) {
  Elf32_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf32_Phdr ph;
    const size_t at = eh.e_phoff + static_cast<size_t>(i) * eh.e_phentsize;
    std::memcpy(&ph, image.data() + at, sizeof ph);
    if (ph.p_type != PT_LOAD || !which(ph)) continue;
    ph.p_paddr = paddr ? paddr : ph.p_vaddr;
    std::memcpy(image.data() + at, &ph, sizeof ph);
    return image;
  }
  ADD_FAILURE() << "no such segment in the image";
  return image;
}

// A directory of the test's own: a copy of the image, a script, a scenario
// file, links; "@NAME" in an argument stands for DIR/NAME.
class SimFilesDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_shell("cp '" + kElf + "' '" + dir_ + "/v.elf'").status, 0);
    image_ = read_file(dir_ + "/v.elf");
    write("script.txt", "rev\r");
    write("s.yaml", kScenario);
    // The image with one segment moved: its code outside flash and RAM, its
    // .data's bytes loaded where they run, in RAM.
    write("far.elf", moved_segment(
                         image_, [](const Elf32_Phdr& p) { return p.p_paddr == 0x10001000; }, 0x30000000));
    write("ram.elf", moved_segment(
                         image_, [](const Elf32_Phdr& p) { return p.p_filesz > 0 && p.p_vaddr != p.p_paddr; }, 0));
    ASSERT_EQ(symlink("v.elf", (dir_ + "/link.elf").c_str()), 0);
    ASSERT_EQ(symlink("later.vcd", (dir_ + "/dangling").c_str()), 0);
    before_ = listing();
    held_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(held_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(held_, 1), 0);
    ASSERT_EQ(getsockname(held_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    held_port_ = ntohs(a.sin_port);
  }
  void TearDown() override { close(held_); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  // "@PORT" is a port on 127.0.0.1 that the test holds, so that it is in use.
  std::string at(const std::string& arg) const {
    const std::string port = std::regex_replace(arg, std::regex("@PORT"), std::to_string(held_port_));
    return std::regex_replace(port, std::regex("@([A-Za-z0-9_./]*)"), dir_ + "/$1");
  }
  std::vector<std::string> at(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (const auto& a : args) out.push_back(at(a));
    return out;
  }
  std::string listing() const {
    return run_shell("cd '" + dir_ + "' && ls -lA --time-style=+ | grep -v '^total' | sort").out;
  }
  // The image and every other file as they were: nothing made, nothing lost.
  void expect_untouched() const {
    EXPECT_EQ(read_file(dir_ + "/v.elf"), image_);
    EXPECT_EQ(read_file(dir_ + "/script.txt"), "rev\r");
    EXPECT_EQ(read_file(dir_ + "/s.yaml"), kScenario);
    EXPECT_EQ(listing(), before_);
  }

  const TempDir temp_;
  const std::string dir_ = temp_.path();
  std::string image_;
  std::string before_;
  int held_ = -1;
  int held_port_ = 0;
};

// --- outputs that are inputs or each other ------------------------------------------------

// Refused before anything is opened, by the file each path leads to (links
// followed, a file not there yet by its directory and name), with status 2.
struct ClashCase {
  const char* name;
  std::vector<std::string> args;
  std::string says;
  bool stdout_to_file = false;  // stdout goes to DIR/out.txt
};
void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }

class SimFilesClash : public SimFilesDir, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(SimFilesClash, RefusedAndEveryFileKept) {
  const ClashCase& c = GetParam();
  Outcome r;
  if (c.stdout_to_file) {
    write("out.txt", "");
    before_ = listing();
    std::string command = "'" + kSim + "'";
    for (const auto& a : at(c.args)) command += " '" + a + "'";
    r = run_shell(command + " >'" + dir_ + "/out.txt'");
    r.out = read_file(dir_ + "/out.txt");
  } else {
    r = run_sim(at(c.args));
  }
  expect_refused(r, at(c.says));
  expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimFilesClash,
    ::testing::Values(
        // --vcd v.elf v.elf used to leave the image empty.
        ClashCase{
            "vcd_is_the_image", {"--vcd", "@v.elf", "@v.elf"}, "--vcd @v.elf is the same file as the image @v.elf"},
        ClashCase{"through_a_link",
                  {"--trace", "pin", "--trace-file", "@link.elf", "--run-for", "1", "@v.elf"},
                  "--trace-file @link.elf is the same file as the image @v.elf"},
        ClashCase{
            "by_another_name", {"--vcd", "@./v.elf", "@link.elf"}, "--vcd @./v.elf is the same file as the image"},
        ClashCase{"script_file",
                  {"--input-file", "@script.txt", "--trace", "uart", "--trace-file", "@script.txt", "@v.elf"},
                  "--trace-file @script.txt is the same file as --input-file @script.txt"},
        // Two outputs into one file not there yet: by its directory and name,
        // also through a link that leads to it.
        ClashCase{"two_outputs",
                  {"--vcd", "@new.vcd", "--trace", "pin", "--trace-file", "@./new.vcd", "@v.elf"},
                  "--vcd @new.vcd is the same file as --trace-file @./new.vcd"},
        ClashCase{"dangling_link",
                  {"--vcd", "@dangling", "--trace", "pin", "--trace-file", "@later.vcd", "@v.elf"},
                  "--vcd @dangling is the same file as --trace-file @later.vcd"},
        ClashCase{"stdout",
                  {"--vcd", "@out.txt", "--run-for", "1", "@v.elf"},
                  "--vcd @out.txt is the same file as stdout",
                  true},
        ClashCase{"junit_is_the_scenario",
                  {"--scenario", "@s.yaml", "--junit", "@s.yaml", "@v.elf"},
                  "--junit @s.yaml is the same file as --scenario @s.yaml"},
        ClashCase{"scenario_trace_is_the_image",
                  {"--scenario", "@s.yaml", "--trace", "uart", "--trace-file", "@link.elf", "@v.elf"},
                  "--trace-file @link.elf is the same file as the image"}),
    [](const auto& p) { return std::string(p.param.name); });

// Devices take any number of writers: the same /dev/null twice is no clash.
TEST(SimFilesShared, DevicesMayBeNamedTwice) {
  const Outcome r =
      run_sim({"--vcd", "/dev/null", "--trace", "pin", "--trace-file", "/dev/null", "--run-for", "0.1", kElf});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A scenario's own waveform is an output too.
TEST_F(SimFilesDir, ScenarioWaveformThatIsTheImageIsRefused) {
  write("w.yaml", "name: w\nvcd: " + dir_ + "/link.elf\nsteps:\n  - wait-serial: \"Brantel\"\n");
  before_ = listing();
  expect_refused(run_sim({"--scenario", dir_ + "/w.yaml", dir_ + "/v.elf"}),
                 dir_ + "/w.yaml: vcd " + dir_ + "/link.elf is the same file as the image");
  expect_untouched();
}

// --- a run that cannot start -----------------------------------------------------------------

// Outputs are opened once the image has loaded and every one of them can
// be: nothing is created, nothing that was there is emptied.
struct NoStartCase {
  const char* name;
  std::vector<std::string> args;
  std::string says;
};
void PrintTo(const NoStartCase& c, std::ostream* os) { *os << c.name; }

class SimFilesNoStart : public SimFilesDir, public ::testing::WithParamInterface<NoStartCase> {};

TEST_P(SimFilesNoStart, LeavesNoFileBehind) {
  write("kept.txt", "an earlier trace\n");
  before_ = listing();
  expect_refused(run_sim(at(GetParam().args)), at(GetParam().says));
  expect_untouched();
  EXPECT_EQ(read_file(dir_ + "/kept.txt"), "an earlier trace\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimFilesNoStart,
    ::testing::Values(NoStartCase{"image_missing",
                                  {"--vcd", "@run.vcd", "--trace", "pin", "--trace-file", "@kept.txt", "@none.elf"},
                                  "cannot open @none.elf"},
                      NoStartCase{"image_not_elf",
                                  {"--vcd", "@run.vcd", "--trace", "pin", "--trace-file", "@kept.txt", "@script.txt"},
                                  "@script.txt is not an ELF file"},
                      NoStartCase{"other_output_unwritable",
                                  {"--trace", "pin", "--trace-file", "@kept.txt", "--vcd", "@no/dir/run.vcd", "@v.elf"},
                                  "cannot write @no/dir/run.vcd"},
                      // pty:LINK replaced a link there and removed it at the end.
                      NoStartCase{"pty_link_is_a_link",
                                  {"--console", "pty:@link.elf", "@v.elf"},
                                  "cannot make the link @link.elf: something is there already"},
                      NoStartCase{"pty_link_is_a_dangling_link",
                                  {"--console", "pty:@dangling", "@v.elf"},
                                  "cannot make the link @dangling: something is there already"},
                      NoStartCase{"pty_link_is_a_file",
                                  {"--console", "pty:@kept.txt", "@v.elf"},
                                  "cannot make the link @kept.txt: something is there already"},
                      NoStartCase{"port_in_use",
                                  {"--vcd", "@run.vcd", "--console", "tcp:@PORT", "@v.elf"},
                                  "cannot listen on 127.0.0.1:@PORT"},
                      NoStartCase{"scenario_image_missing",
                                  {"--scenario", "@s.yaml", "--trace", "pin", "--trace-file", "@kept.txt", "@none.elf"},
                                  "cannot open @none.elf"},
                      // An image that reads as ELF but that the board refuses:
                      // a scenario emptied its trace file before the board said so.
                      NoStartCase{"image_outside_memory",
                                  {"--vcd", "@run.vcd", "--trace", "pin", "--trace-file", "@kept.txt", "@far.elf"},
                                  "@far.elf: segment at 0x30000000 ("},
                      NoStartCase{"scenario_image_outside_memory",
                                  {"--scenario", "@s.yaml", "--trace", "pin", "--trace-file", "@kept.txt", "@far.elf"},
                                  "@far.elf: segment at 0x30000000 ("},
                      // Accepted, and never loaded: the firmware saw the paint
                      // where its .data should be.
                      NoStartCase{"image_loads_into_ram",
                                  {"--trace", "pin", "--trace-file", "@kept.txt", "@ram.elf"},
                                  "loads into RAM, which holds nothing at power-on"}),
    [](const auto& p) { return std::string(p.param.name); });

// --- writes that fail ---------------------------------------------------------------------------

// A full disk (/dev/full) or a pipe closed by its reader: the reason on
// stderr and status 4, whichever output it is.
struct WriteErrorCase {
  const char* name;
  std::string command;    // for /bin/sh; SIM and ELF stand for the program and the image, SCENARIO for a
                          // file, FIFO for a named pipe of the test's own
  std::string says;       // the line on stderr; empty when stderr is what failed
  std::string pipe = "";  // where its stdout goes on (after the program's status is taken)
};
void PrintTo(const WriteErrorCase& c, std::ostream* os) { *os << c.name; }

class SimFilesWriteError : public ::testing::TestWithParam<WriteErrorCase> {};

TEST_P(SimFilesWriteError, ReportedWithStatus4) {
  const WriteErrorCase& c = GetParam();
  const TempDir dir;
  const std::string scenario = dir.file("write_error.yaml");
  const std::string fifo = dir.file("write_error.fifo");
  std::ofstream(scenario) << kScenario;
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto fill = [&](std::string text) {
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"SIM", kSim}, {"ELF", kElf}, {"SCENARIO", scenario}, {"FIFO", fifo}})
      text = std::regex_replace(text, std::regex(name), "'" + value + "'");
    return text;
  };
  // The program's status, also where a pipe follows it.
  const Outcome r = run_shell("{ " + fill(c.command) + "; echo \"status $?\" >&2; } " + fill(c.pipe));
  EXPECT_EQ(lines_matching(r.err, "^status ").back(), "status 4") << r.err;
  if (!c.says.empty()) {
    EXPECT_EQ(lines_matching(r.err, "^bridgeterm-sim: "), std::vector<std::string>{c.says}) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimFilesWriteError,
    ::testing::Values(
        WriteErrorCase{"console_on_a_full_disk", "SIM --input 'rev\\r' ELF >/dev/full",
                       "bridgeterm-sim: cannot write the console's output to stdout: No space left on device"},
        // The reader leaves after the first bytes of the banner, and only
        // then types the command whose answer goes into the closed pipe.
        WriteErrorCase{"console_into_a_closed_pipe", "SIM ELF <FIFO",
                       "bridgeterm-sim: cannot write the console's output to stdout: Broken pipe",
                       "| { exec 3>FIFO; head -c 4 >/dev/null; exec 0<&-; printf 'help\\r' >&3; }"},
        WriteErrorCase{"vcd", "SIM --vcd /dev/full --run-for 0.2 ELF >/dev/null",
                       "bridgeterm-sim: cannot write /dev/full: No space left on device"},
        WriteErrorCase{"trace_file", "SIM --trace all --trace-file /dev/full --run-for 0.2 ELF >/dev/null",
                       "bridgeterm-sim: cannot write /dev/full: No space left on device"},
        WriteErrorCase{"help", "SIM --help >/dev/full",
                       "bridgeterm-sim: cannot write to stdout: No space left on device"},
        WriteErrorCase{"scenario_report", "SIM --scenario SCENARIO ELF >/dev/full",
                       "bridgeterm-sim: cannot write the report to stdout: No space left on device"},
        WriteErrorCase{"junit", "SIM --scenario SCENARIO --junit /dev/full ELF >/dev/null",
                       "bridgeterm-sim: cannot write /dev/full: No space left on device"},
        // stderr itself: nowhere to say it, the status alone tells.
        WriteErrorCase{"stats_on_stderr", "SIM --stats --run-for 0.1 ELF 2>/dev/full", ""},
        WriteErrorCase{"trace_on_stderr", "SIM --trace pin --run-for 0.1 ELF 2>/dev/full", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// --- the files that are read ---------------------------------------------------------

// Only a regular file is an input: a FIFO would block the open until some
// writer came, a device such as /dev/zero never ends, a directory reads as
// nothing; each is refused at once, whichever input it is.
struct InputKind {
  const char* name;
  std::string kind;  // what the message calls it
};
struct InputRole {
  const char* name;
  std::string option;  // empty: the image
  std::string what;    // what the message says it is not
};

class SimFilesInputKind : public ::testing::TestWithParam<std::tuple<InputRole, InputKind>> {};

TEST_P(SimFilesInputKind, RefusedWithoutWaiting) {
  const auto& [role, kind] = GetParam();
  const TempDir dir;
  std::string path;
  if (kind.kind == "a FIFO") {
    path = dir.file("input.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  } else if (kind.kind == "a directory") {
    path = dir.file("input.dir");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  } else {
    path = "/dev/zero";
  }
  std::vector<std::string> args{"--run-for", "0.1", path};
  if (!role.option.empty()) args = {role.option, path, kElf};
  const Outcome r = run_sim(args);
  const std::string says = path + " is " + kind.kind + ", not " + role.what;
  if (role.option == "--scenario") {  // a scenario's file is named as its mistakes are
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, says + "\n");
  } else {
    expect_refused(r, says);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SimFilesInputKind,
    ::testing::Combine(::testing::Values(InputRole{"image", "", "an image file"},
                                         InputRole{"input_file", "--input-file",
                                                   "a file of input (a stream is typed from stdin)"},
                                         InputRole{"scenario", "--scenario", "a scenario file"}),
                       ::testing::Values(InputKind{"fifo", "a FIFO"}, InputKind{"directory", "a directory"},
                                         InputKind{"device", "a device"})),
    [](const auto& p) { return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name; });

// An input larger than its stated limit is refused with its size, before
// any of it is typed or played.
TEST(SimFilesInputSize, LargerThanItsLimitIsRefused) {
  struct Case {
    std::string option;
    off_t size;
    std::string says;
  };
  const Case cases[] = {
      {"--input-file", (off_t{16} << 20) + 1,
       " is too large for a file of input (a stream is typed from stdin): "
       "16777217 bytes, at most 16 MiB"},
      {"--scenario", (off_t{1} << 20) + 1, " is too large for a scenario file: 1048577 bytes, at most 1 MiB"},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("large.input");
    std::ofstream(path) << "steps:\n  - delay: 1ms\n";
    ASSERT_EQ(truncate(path.c_str(), c.size), 0);  // sparse: blank past the first step
    const Outcome r = run_sim({c.option, path, kElf});
    EXPECT_EQ(r.status, 2) << c.option;
    EXPECT_TRUE(contains(r.err, path + c.says)) << r.err;
  }
}

// --- what --stats can know of an image ------------------------------------------------------

// A figure the image gives no ground for is "unknown", never a number read
// from the wrong place: a stripped image has no symbols, and an image whose
// start-up never ran holds the power-on paint where the heap break would be.
struct StatsCase {
  const char* name;
  std::string image;        // in the test images, or "stripped": the firmware without its symbols
  std::string stack, heap;  // the two lines, as patterns
};
void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }

class SimFilesStats : public ::testing::TestWithParam<StatsCase> {};

TEST_P(SimFilesStats, UnknownWhereTheImageCannotTell) {
  const StatsCase& c = GetParam();
  std::string image = c.image == "firmware" ? kElf : std::string(TEST_IMAGE_DIR) + "/" + c.image + ".elf";
  const TempDir dir;
  if (c.image == "stripped") {
    image = dir.file("stripped.elf");
    ASSERT_EQ(run_shell("arm-none-eabi-strip -o '" + image + "' '" + kElf + "'").status, 0);
  }
  const Outcome r = run_sim({"--run-for", "0.2", "--stats", image});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_matching(r.err, "^  stack peak       " + c.stack + "$").size(), 1u) << r.err;
  EXPECT_EQ(lines_matching(r.err, "^  heap break       " + c.heap + "$").size(), 1u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Images, SimFilesStats,
    ::testing::Values(StatsCase{"firmware", "firmware", "[1-9][0-9]* of 1024 bytes", R"(none \(never grown\))"},
                      StatsCase{"stripped", "stripped", R"(unknown \(no __initial_sp or VeneerEnd in the image\))",
                                R"(unknown \(no _sbrk in the image\))"},
                      // Nothing ran: no stack used, and 0xA5A5A5A5 is no break.
                      StatsCase{"never_started", "never_started", "0 of 1024 bytes",
                                R"(unknown \(0xA5A5A5A5 is no break in the heap\))"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
