// The command-line tools as a user runs them: the simulated adapter on a
// pseudo-terminal and the capture tool connected to it, as real processes.

#include <gtest/gtest.h>

// The simulated adapter needs a pseudo-terminal: POSIX only.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureReader.h"
#include "record/RotatingCapture.h"
#include "store/KestruneExport.h"
#include "support/ChildProcess.h"

namespace {

using TestSupport::SplitLines;
using TestSupport::TChildProcess;
using TestSupport::TScratchDir;

const std::string kBin = KESTRUNE_BIN_DIR;
// Generous: two shared cores, sanitizer builds, other developers building.
constexpr int kStartMs = 20000;
constexpr int kRunMs = 60000;

const std::string kInitLine = ">> [AA AA FF FE FF 01 00 00 00 80 00 00 00 00 08 FF 01 00 85 55 55 ]";
const std::string kInitAck = "++ gotServiceFrame id 0x01FFFEFF";
const std::string kSetRateAck = "++ gotServiceFrame id 0x01FFFED0";

struct TRun {
  std::optional<int> Status;
  std::vector<std::string> Out;
  std::string OutText;
  std::string Err;
};

class ToolsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Each simulator must stop cleanly on SIGTERM.
    for (auto& sim : Sims) {
      sim->Signal(SIGTERM);
      EXPECT_EQ(sim->Wait(kRunMs), std::optional<int>(0)) << sim->Stderr();
    }
  }

  // Starts a simulator and returns the port it prints first.
  std::string StartSim(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/kestrune-sim");
    Sims.push_back(std::make_unique<TChildProcess>(args, Dir.Path() + "/sim" + std::to_string(Sims.size())));
    const std::string port = Sims.back()->WaitForLine(kStartMs);
    EXPECT_EQ(port.rfind("/dev/", 0), 0u) << "sim printed '" << port << "', stderr: " << Sims.back()->Stderr();
    return port;
  }

  std::unique_ptr<TChildProcess> StartDump(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/kestrune-dump");
    return std::make_unique<TChildProcess>(args, Dir.Path() + "/dump" + std::to_string(++Dumps));
  }

  TRun RunDump(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/kestrune-dump");
    return Run(args);
  }

  // Runs a program to its end.
  TRun Run(const std::vector<std::string>& argv) {
    TChildProcess child(argv, Dir.Path() + "/run" + std::to_string(++Runs));
    TRun run;
    run.Status = child.Wait(kRunMs);
    run.OutText = child.Stdout();
    run.Out = SplitLines(run.OutText);
    run.Err = child.Stderr();
    return run;
  }

  TScratchDir Dir;
  std::vector<std::unique_ptr<TChildProcess>> Sims;
  int Dumps = 0;
  int Runs = 0;
};

// A trace line: "ts: <tick>  id: <hex>  l: <dlc>  data: <bytes>" or "... Request".
// Checks the form and that exactly min(dlc, 8) data bytes follow.
::testing::AssertionResult IsTraceLine(const std::string& line) {
  static const std::regex form(
      R"(ts: (0|[1-9][0-9]*)  id: ([0-9A-F]{3}|[0-9A-F]{8})  l: (0|[1-9][0-9]*)  (Request|data: ((?:[0-9A-F]{2} )*)))");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return ::testing::AssertionFailure() << "not a trace line: '" << line << "'";
  if (m[4] == "Request") return ::testing::AssertionSuccess();
  const int dlc = std::stoi(m[3]);
  const size_t bytes = m[5].length() / 3;
  if (bytes != static_cast<size_t>(dlc < 8 ? dlc : 8))
    return ::testing::AssertionFailure() << "l: " << dlc << " with " << bytes << " data bytes: '" << line << "'";
  return ::testing::AssertionSuccess();
}

// Data bytes 0..3 of a flood frame's trace line: its sequence number.
std::optional<uint32_t> FloodSequence(const std::string& line) {
  const size_t at = line.find("data: ");
  if (at == std::string::npos || line.size() < at + 6 + 12) return std::nullopt;
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<uint32_t>(std::stoul(line.substr(at + 6 + 3 * i, 2), nullptr, 16));
  return value;
}

// Where `needles` occur in `lines`, in this order; fails naming the first missing one.
::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& needles) {
  size_t from = 0;
  for (const std::string& needle : needles) {
    size_t i = from;
    while (i < lines.size() && lines[i].rfind(needle, 0) != 0) ++i;
    if (i == lines.size()) return ::testing::AssertionFailure() << "missing (in this order): '" << needle << "'";
    from = i + 1;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ToolsTest, DumpPrintsCountTraceLinesAndStopsCleanly) {
  const std::string link = Dir.Path() + "/ttyKestrune";
  const std::string port = StartSim({"--link", link});
  ASSERT_EQ(std::filesystem::read_symlink(link).string(), port);

  // Through the link, as a user with a udev alias would.
  const TRun run = RunDump({"-n", "20", link});
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  EXPECT_EQ(run.Err, "");
  ASSERT_EQ(run.Out.size(), 20u) << run.OutText;
  EXPECT_EQ(run.OutText.back(), '\n');
  for (const std::string& line : run.Out) EXPECT_TRUE(IsTraceLine(line));

  // The port stays usable when the monitor closes and reopens it.
  const TRun again = RunDump({"-n", "5", port});
  ASSERT_EQ(again.Status, std::optional<int>(0)) << again.Err;
  EXPECT_EQ(again.Out.size(), 5u);

  Sims.front()->Signal(SIGTERM);
  ASSERT_EQ(Sims.front()->Wait(kRunMs), std::optional<int>(0));
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link outlived the simulator";
}

TEST_F(ToolsTest, LogShowsTheHandshakeWithTheRateAsGiven) {
  struct Case {
    std::vector<std::string> rateArgs;
    std::string setRateLine;
  };
  const Case cases[] = {
      {{}, ">> [AA AA D0 FE FF 01 90 D0 03 00 00 00 00 00 04 FF 01 00 35 55 55 ]"},
      {{"-r", "1000000"}, ">> [AA AA D0 FE FF 01 40 42 0F 00 00 00 00 00 04 FF 01 00 63 55 55 ]"},
      // 165 puts 0xA5 into the command: sent as it is, never escaped.
      {{"-r", "165"}, ">> [AA AA D0 FE FF 01 A5 00 00 00 00 00 00 00 04 FF 01 00 77 55 55 ]"},
      // Any 32-bit value goes out as its pattern.
      {{"-r", "4294967295"}, ">> [AA AA D0 FE FF 01 FF FF FF FF 00 00 00 00 04 FF 01 00 CE 55 55 ]"},
  };
  const std::string port = StartSim({"--idle"});
  for (const Case& c : cases) {
    std::vector<std::string> args = c.rateArgs;
    args.insert(args.end(), {"-l", "-t", "0.2", port});
    const TRun run = RunDump(args);
    ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
    const std::vector<std::string> log = SplitLines(run.Err);
    EXPECT_TRUE(InOrder(log, {"** Start", kInitLine, c.setRateLine, "** Stop", "** TKestruneThreadRead finish"}))
        << run.Err;
    // The set-rate command waits for the init answer. Otherwise the reader
    // thread's lines may come before the line of the write that they answer:
    // the writing thread logs after its write returns.
    EXPECT_TRUE(InOrder(log, {kInitAck, c.setRateLine})) << run.Err;
    EXPECT_TRUE(InOrder(log, {"** Start", "** TKestruneThreadRead start", kSetRateAck, "** Stop"})) << run.Err;
    EXPECT_EQ(run.Err.find("Wait event frame got failed!"), std::string::npos) << run.Err;
    EXPECT_EQ(run.OutText, "") << "an idle adapter sent frames";
  }
}

TEST_F(ToolsTest, SimulatorPrintsTheCommandsItGets) {
  // What the Windows stage checks the window's OPEN by: one line per
  // command after the port, the rate as sent (165 carries a bare 0xA5).
  const std::string port = StartSim({"--idle", "--commands"});
  for (const char* rate : {"250000", "165"}) {
    const TRun run = RunDump({"-r", rate, "-t", "0.2", port});
    ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  }
  ASSERT_TRUE(Sims.back()->WaitForLines(5, kRunMs)) << Sims.back()->Stdout();
  EXPECT_EQ(SplitLines(Sims.back()->Stdout()),
            (std::vector<std::string>{port, "init", "set-rate 250000", "init", "set-rate 165"}));
}

TEST_F(ToolsTest, UnansweredCommands) {
  struct Case {
    std::vector<std::string> simArgs;
    int status;
    std::vector<std::string> logInOrder;
  };
  const Case cases[] = {
      // No answer to init: the capture gives up, and says so.
      {{"--ack", "none"}, 3, {kInitLine, "Wait event frame got failed! Res = 258, t = ", "t1 = ", "** Stop"}},
      // An answer slower than the monitor waits is no answer.
      {{"--ack-delay", "900"}, 3, {kInitLine, "Wait event frame got failed! Res = 258, t = ", "** Stop"}},
      // Only the set-rate command unanswered: logged, and the capture goes on.
      {{"--ack", "init", "--idle"},
       0,
       {kInitAck, ">> [AA AA D0 FE FF 01", "Wait event frame got failed! Res = 258, t = ", "t1 = ", "** Stop"}},
      // A late but timely answer counts.
      {{"--ack-delay", "150", "--idle"}, 0, {kInitLine, kInitAck, ">> [AA AA D0 FE FF 01", kSetRateAck}},
  };
  for (const Case& c : cases) {
    const std::string port = StartSim(c.simArgs);
    const TRun run = RunDump({"-l", "-t", "0.2", port});
    ASSERT_EQ(run.Status, std::optional<int>(c.status)) << run.Err;
    const std::vector<std::string> err = SplitLines(run.Err);
    EXPECT_TRUE(InOrder(err, c.logInOrder)) << run.Err;
    if (c.status == 3) {
      ASSERT_FALSE(err.empty());
      EXPECT_EQ(err.back(), "Adapter initialization failed") << run.Err;
      EXPECT_EQ(run.Err.find(kInitAck), std::string::npos) << run.Err;
      EXPECT_EQ(run.Err.find(">> [AA AA D0"), std::string::npos) << "set-rate sent after a failed init";
    }
  }
  // Without -l only the verdict is shown.
  const std::string port = StartSim({"--ack", "none"});
  const TRun quiet = RunDump({port});
  EXPECT_EQ(quiet.Status, std::optional<int>(3));
  EXPECT_EQ(quiet.Err, "Adapter initialization failed\n");
}

TEST_F(ToolsTest, PortThatCannotBeOpenedExitsOneWithTheMessageTheSystemsTextAndAHint) {
  const std::string missing = Dir.Path() + "/no-such-port";
  const struct {
    std::string port;
    std::string message;
  } cases[] = {
      {missing, "Opening port is failed!\nPort: " + missing +
                    ", ErrorCode: 2\nNo such file or directory\nNo such port: is the adapter plugged in?\n"},
      // A bare name means /dev/<name>; the message names it as given.
      {"ttyKestruneNoSuchPort", "Opening port is failed!\nPort: ttyKestruneNoSuchPort, ErrorCode: 2\n"
                                "No such file or directory\nNo such port: is the adapter plugged in?\n"},
      {Dir.Path(), "Opening port is failed!\nPort: " + Dir.Path() +
                       ", ErrorCode: 21\nIs a directory\nThat path is a directory, not a serial port.\n"},
      // Opens, but is no terminal (ENOTTY).
      {"/dev/null", "Setting of port parameters is failed!\nErrorCode: 25\nInappropriate ioctl for device\n"
                    "That file is not a serial port.\n"},
  };
  for (const auto& c : cases) {
    const TRun run = RunDump({"-l", c.port});
    ASSERT_EQ(run.Status, std::optional<int>(1)) << c.port;
    EXPECT_EQ(run.Err, c.message);
    EXPECT_EQ(run.OutText, "");
  }
}

// A port the user may not open. Root may open anything, so as root the
// capture runs without the capabilities that let it pass file permissions.
TEST_F(ToolsTest, PortWithoutPermissionHintsAtTheDialoutGroup) {
  const std::string port = Dir.Path() + "/ttyNoPermission";
  { std::ofstream(port).put('x'); }
  std::filesystem::permissions(port, std::filesystem::perms::none);
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    prefix = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"};
    TChildProcess probe({prefix[0], prefix[1], prefix[2], prefix[3], "/bin/true"}, Dir.Path() + "/probe");
    if (probe.Wait(kRunMs) != std::optional<int>(0))
      GTEST_SKIP() << "running as root, and setpriv cannot drop capabilities here: " << probe.Stderr();
  }
  prefix.push_back(kBin + "/kestrune-dump");
  prefix.push_back(port);
  TChildProcess dump(prefix, Dir.Path() + "/noperm");
  ASSERT_EQ(dump.Wait(kRunMs), std::optional<int>(1)) << dump.Stderr();
  EXPECT_EQ(dump.Stderr(), "Opening port is failed!\nPort: " + port +
                               ", ErrorCode: 13\nPermission denied\nYour user may not use this port: add it to the "
                               "'dialout' group (sudo usermod -aG dialout $USER), then log out and in again.\n");
}

// However a capture ends, even by SIGKILL while the adapter's side of the
// line stays open, its hold on the port ends with it; while it runs, the port
// is refused to everyone else, root included (these tests may run as root).
TEST_F(ToolsTest, PortHeldByARunningCaptureIsBusyAndFreeAgainOnceItIsKilled) {
  const std::string port = StartSim({});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto holder = StartDump({port});
    ASSERT_TRUE(holder->WaitForLines(3, kStartMs)) << holder->Stderr();
    const TRun refused = RunDump({"-n", "1", port});
    EXPECT_EQ(refused.Status, std::optional<int>(1));
    EXPECT_EQ(refused.Err, "Opening port is failed!\nPort: " + port +
                               ", ErrorCode: 16\nDevice or resource busy\n"
                               "Another program holds the port: close it there first.\n");
    holder->Signal(SIGKILL);
    ASSERT_EQ(holder->Wait(kRunMs), std::optional<int>(128 + SIGKILL));
  }
  const TRun again = RunDump({"-n", "3", port});
  ASSERT_EQ(again.Status, std::optional<int>(0)) << again.Err;
  EXPECT_EQ(again.Out.size(), 3u);
}

// `kestrune-dump PORT | head`: the reader takes what it wants and goes; the
// capture then ends as after Ctrl+C (workers stopped, port closed, status 0),
// not by SIGPIPE.
TEST_F(ToolsTest, ReaderThatGoesAwayEndsTheCaptureCleanly) {
  const std::string port = StartSim({});
  const std::string log = Dir.Path() + "/head.log";
  TChildProcess shell({"/bin/bash", "-c", R"("$0" -l "$1" 2>"$2" | head -n 5; echo "status ${PIPESTATUS[0]}")",
                       kBin + "/kestrune-dump", port, log},
                      Dir.Path() + "/head");
  ASSERT_EQ(shell.Wait(kRunMs), std::optional<int>(0)) << shell.Stderr();
  const std::vector<std::string> out = SplitLines(shell.Stdout());
  ASSERT_EQ(out.size(), 6u) << shell.Stdout();
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(IsTraceLine(out[i]));
  EXPECT_EQ(out[5], "status 0") << "141 would be death by SIGPIPE";
  EXPECT_TRUE(InOrder(SplitLines(TestSupport::ReadFileText(log)), {"** Stop", "** TKestruneThreadRead finish"}));

  const TRun again = RunDump({"-n", "1", port});
  EXPECT_EQ(again.Status, std::optional<int>(0)) << again.Err;
}

// Output to a full disk: the capture stops cleanly at the first failed write,
// says why and exits with 5; the port is free again.
TEST_F(ToolsTest, OutputThatCannotBeWrittenStopsTheCaptureWithStatusFive) {
  const std::string port = StartSim({});
  // ASC writes its header first; trace lines fail with the first frames.
  for (const std::string format : {"trace", "asc"}) {
    SCOPED_TRACE(format);
    TChildProcess shell({"/bin/bash", "-c", R"(exec "$0" -l -f "$1" "$2" >/dev/full)", kBin + "/kestrune-dump", format,
                         port},
                        Dir.Path() + "/full-" + format);
    ASSERT_EQ(shell.Wait(kRunMs), std::optional<int>(5)) << shell.Stderr();
    const std::vector<std::string> err = SplitLines(shell.Stderr());
    EXPECT_TRUE(InOrder(err, {"** Stop", "** TKestruneThreadRead finish"})) << shell.Stderr();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "kestrune-dump: cannot write output: No space left on device");
  }
  const TRun again = RunDump({"-n", "1", port});
  EXPECT_EQ(again.Status, std::optional<int>(0)) << again.Err;
}

// Every program a user runs, the window too when it is built.
std::vector<std::string> Programs() {
  std::vector<std::string> programs = {"kestrune-dump", "kestrune-decode", "kestrune-sim", "kestrune-bridge"};
#ifdef KESTRUNE_WITH_GUI
  programs.push_back("KestruneCanMonitor");
#endif
  return programs;
}

// A usage error is one line saying what is wrong and one pointing at --help.
::testing::AssertionResult IsUsageError(const TRun& run, const std::string& program) {
  const std::vector<std::string> err = SplitLines(run.Err);
  if (run.Status != std::optional<int>(2)) return ::testing::AssertionFailure() << "status not 2: " << run.Err;
  if (!run.OutText.empty()) return ::testing::AssertionFailure() << "printed on standard output: " << run.OutText;
  if (err.size() != 2 || err[0].rfind(program + ": ", 0) != 0 ||
      err[1] != "Try '" + program + " --help' for more information.")
    return ::testing::AssertionFailure() << "not a one-line usage error: '" << run.Err << "'";
  return ::testing::AssertionSuccess();
}

TEST_F(ToolsTest, EveryProgramAnswersHelpAndVersionAndNamesAUsageErrorInOneLine) {
  // Help and version need no display: the window must answer them before it
  // would connect to one.
  TestSupport::TEnvironment env;
  env.Unset("DISPLAY");
  env.Unset("WAYLAND_DISPLAY");
  env.Set("QT_QPA_PLATFORM", "xcb");
  const std::string version =
      std::to_string(KESTRUNE_VERSION_MAJOR) + "." + std::to_string(KESTRUNE_VERSION_MINOR);  // as the About box shows it
  for (const std::string& program : Programs()) {
    SCOPED_TRACE(program);
    for (const std::string help : {"-h", "--help"}) {
      const TRun run = Run({kBin + "/" + program, help});
      EXPECT_EQ(run.Status, std::optional<int>(0)) << run.Err;
      EXPECT_EQ(run.OutText.rfind("Usage: " + program + " ", 0), 0u) << run.OutText;
      EXPECT_NE(run.OutText.find("--version"), std::string::npos);
      EXPECT_EQ(run.Err, "");
    }
    const TRun run = Run({kBin + "/" + program, "--version"});
    EXPECT_EQ(run.Status, std::optional<int>(0)) << run.Err;
    ASSERT_FALSE(run.Out.empty());
    EXPECT_EQ(run.Out[0], program + " (KestruneCanMonitor) " + version);
    EXPECT_NE(run.OutText.find("License MIT"), std::string::npos) << run.OutText;
    EXPECT_EQ(run.Err, "");
  }

  // Usage errors stop before anything else happens (no window, no port). Qt
  // starts for the window's (to take its own options): where a desktop would
  // have one, it gets a runtime folder, or it would warn about its absence.
  env.Set("QT_QPA_PLATFORM", "offscreen");
  env.Set("XDG_RUNTIME_DIR", Dir.Path());
  const std::vector<std::pair<std::string, std::vector<std::string>>> bad = {
      {"kestrune-dump", {}},                                  // no port
      {"kestrune-dump", {"-n"}},                              // option without value
      {"kestrune-dump", {"-n", "0", "/dev/null"}},            // a count of nothing
      {"kestrune-dump", {"-n", "-3", "/dev/null"}},
      {"kestrune-dump", {"-n", "12x", "/dev/null"}},
      {"kestrune-dump", {"-t", "abc", "/dev/null"}},
      {"kestrune-dump", {"-t", "0", "/dev/null"}},
      {"kestrune-dump", {"-r", "4294967296", "/dev/null"}},   // beyond 32 bits
      {"kestrune-dump", {"-r", "fast", "/dev/null"}},
      {"kestrune-dump", {"-r", "automatic", "/dev/null"}},
      {"kestrune-dump", {"-x", "/dev/null"}},                 // unknown option
      {"kestrune-dump", {"--verbose", "/dev/null"}},
      {"kestrune-dump", {"/dev/null", "/dev/zero"}},          // two ports
      {"kestrune-dump", {"-f", "csv", "/dev/null"}},          // unknown format
      {"kestrune-dump", {"-i", "can 0", "/dev/null"}},        // a name a candump line cannot carry
      {"kestrune-dump", {"-i", "", "/dev/null"}},
      {"kestrune-dump", {"--dbc", "/dev/null", "/dev/null"}},  // a DBC only decodes with -f text or json
      {"kestrune-dump", {"-f", "json", "--dbc"}},             // no file after --dbc
      {"kestrune-dump", {"/dev/null", "--stats"}},            // no file after --stats
      {"kestrune-dump", {"--stats=", "/dev/null"}},
      {"kestrune-dump", {"-f", "blf", "/dev/null"}},          // binary formats only to a file
      {"kestrune-dump", {"-o", "x.dat", "/dev/null"}},        // no format from the extension
      {"kestrune-dump", {"-o", "x.txt", "/dev/null"}},        // the trace format is no capture file
      {"kestrune-dump", {"-f", "json", "-o", "x.log", "/dev/null"}},
      {"kestrune-dump", {"/dev/null", "-o"}},
      {"kestrune-dump", {"--rotate", "100M", "/dev/null"}},   // rotation cuts the file of -o
      {"kestrune-dump", {"-o", "x.blf", "--rotate", "0", "/dev/null"}},
      {"kestrune-dump", {"-o", "x.blf", "--rotate", "12Q", "/dev/null"}},
      {"kestrune-dump", {"-o", "x.blf", "--rotate-time", "-1", "/dev/null"}},
      {"kestrune-dump", {"-o", "x.blf", "--max-files", "3", "/dev/null"}},  // keeping files needs a cut
      {"kestrune-dump", {"-o", "x.blf", "--rotate", "1M", "--max-files", "0", "/dev/null"}},
      {"kestrune-dump", {"--start-on", "xyz", "/dev/null"}},  // not a filter
      {"kestrune-dump", {"--pre", "1", "/dev/null"}},         // a pre-window needs a start
      {"kestrune-dump", {"--stop-on", "200", "--pre", "1", "/dev/null"}},
      {"kestrune-dump", {"--start-on", "100", "--post", "1", "/dev/null"}},  // a post-window needs a stop
      {"kestrune-dump", {"/dev/null", "--stop-on"}},
      {"kestrune-decode", {"--bogus"}},
      {"kestrune-bridge", {}},                                // no port
      {"kestrune-bridge", {"--rate"}},
      {"kestrune-bridge", {"--rate", "fast", "/dev/null"}},
      {"kestrune-bridge", {"--rate=4294967296", "/dev/null"}},
      {"kestrune-bridge", {"--link=", "/dev/null"}},
      {"kestrune-bridge", {"-x", "/dev/null"}},
      {"kestrune-bridge", {"/dev/null", "/dev/zero"}},
      {"kestrune-decode", {"-f", "xml"}},
      {"kestrune-sim", {"--bogus"}},
      {"kestrune-sim", {"--flood"}},
      {"kestrune-sim", {"--ack", "sometimes"}},
      {"kestrune-sim", {"--paced"}},                          // pacing of nothing
      {"kestrune-sim", {"--idle", "--flood", "5"}},
      {"kestrune-sim", {"--hangup-after", "1", "--replug-after", "1"}},  // a re-plug needs a stable name
      {"kestrune-sim", {"--replug-after", "1", "--link", "/tmp/x"}},     // and an unplugging
      {"kestrune-sim", {"--bus-rate", "0"}},
      {"kestrune-sim", {"--bus-rate", "fast"}},
      {"kestrune-sim", {"--loop"}},                                      // looping of nothing
      {"kestrune-sim", {"--speed", "2"}},
      {"kestrune-sim", {"--replay", "x.log", "--speed", "0"}},
      {"kestrune-sim", {"--replay", "x.log", "--idle"}},
      {"kestrune-sim", {"--garbage", "--noise", "2"}},
      {"kestrune-sim", {"--noise", "65"}},
      {"kestrune-sim", {"--message", "800:10"}},              // beyond 11 bits in 3 digits
      {"kestrune-sim", {"--message", "0123:10"}},             // neither 1..3 nor 8 digits
      {"kestrune-sim", {"--message", "123:10:10"}},           // jitter as large as the period
      {"kestrune-sim", {"--message", "123:10:"}},
      {"kestrune-sim", {"--message", "123"}},
      {"kestrune-sim", {"--replay", "x.log", "--message", "123:10"}},  // the capture is the bus
      {"kestrune-sim", {"--scenario", "can"}},
      {"kestrune-sim", {"--scenario"}},
      {"kestrune-sim", {"--scenario", "obd", "--message", "123:10"}},  // the scenario is the bus
      {"kestrune-sim", {"--scenario", "uds", "--flood", "5"}},
#ifdef KESTRUNE_WITH_GUI
      {"KestruneCanMonitor", {"-x"}},
      {"KestruneCanMonitor", {"--verbose"}},
#endif
  };
  for (const auto& [program, args] : bad) {
    std::vector<std::string> argv = {kBin + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_TRUE(IsUsageError(Run(argv), program)) << program << " " << joined;
  }
}

// cmake --install puts every program a user runs where the PATH finds it.
TEST_F(ToolsTest, InstallPutsEveryProgramInBin) {
  TChildProcess install({KESTRUNE_CMAKE_COMMAND, "--install", KESTRUNE_BUILD_DIR, "--prefix", Dir.Path() + "/usr"},
                        Dir.Path() + "/install");
  ASSERT_EQ(install.Wait(kRunMs), std::optional<int>(0)) << install.Stderr();
  for (const std::string& program : Programs()) {
    const std::string installed = Dir.Path() + "/usr/bin/" + program;
    ASSERT_TRUE(std::filesystem::is_regular_file(installed)) << installed;
    const TRun run = Run({installed, "--version"});
    EXPECT_EQ(run.Status, std::optional<int>(0)) << installed << ": " << run.Err;
  }
}

// A DBC file that cannot be read ends the run before the port is opened.
TEST_F(ToolsTest, DbcThatCannotBeReadEndsTheRunFirst) {
  const TRun missing = RunDump({"-f", "json", "--dbc", Dir.Path() + "/missing.dbc", "/dev/null"});
  EXPECT_EQ(missing.Status, std::optional<int>(1));
  EXPECT_NE(missing.Err.find("Cannot read \"" + Dir.Path() + "/missing.dbc\""), std::string::npos) << missing.Err;
}

// True once process `pid` holds `path` open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) return true;
  }
  return false;
}

// A FIFO as the DBC file or the capture, with no writer or a silent one: the
// tools open it at once and wait where a stop request reaches them, so SIGTERM
// and SIGINT end them (with the signal's status: nothing was done).
TEST_F(ToolsTest, SignalsEndTheToolsWhileTheyWaitForAFifo) {
  const std::string fifo = Dir.Path() + "/input.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands = {
      {kBin + "/kestrune-dump", "-f", "json", "--dbc", fifo, "/dev/null"},
      {kBin + "/kestrune-decode", fifo},
      {kBin + "/kestrune-decode", "--dbc", fifo, "/dev/null"},
  };
  for (const auto& command : commands) {
    for (const bool writer : {false, true}) {
      for (const int sig : {SIGTERM, SIGINT}) {
        std::string line;
        for (const std::string& word : command) line += word + " ";
        SCOPED_TRACE(line + (writer ? ", silent writer" : ", no writer") + ", signal " +
                     std::to_string(sig));
        TChildProcess child(command, Dir.Path() + "/fifo" + std::to_string(++Runs));
        bool open = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
        while (!(open = HoldsOpen(child.ProcessId(), fifo)) && !child.Wait(0) &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(open) << "the FIFO was never opened: " << child.Stderr();
        const int fd = writer ? ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK) : -1;
        if (writer) {
          ASSERT_GE(fd, 0);
        }
        child.Signal(sig);
        EXPECT_EQ(child.Wait(kRunMs), std::optional<int>(128 + sig)) << child.Stderr();
        if (fd >= 0) ::close(fd);
      }
    }
  }
}

TEST_F(ToolsTest, DumpWritesCandumpAndAscCaptures) {
  const std::string port = StartSim({});
  const TRun candump = RunDump({"-n", "10", "-f", "candump", "-i", "vcan1", port});
  ASSERT_EQ(candump.Status, std::optional<int>(0)) << candump.Err;
  ASSERT_EQ(candump.Out.size(), 10u) << candump.OutText;
  const std::regex candumpLine(R"(\([0-9]{10}\.[0-9]{6}\) vcan1 ([0-9A-F]{3}|[0-9A-F]{8})#(R[0-8]?|([0-9A-F]{2}){0,8}))");
  for (const std::string& line : candump.Out) EXPECT_TRUE(std::regex_match(line, candumpLine)) << line;

  const TRun asc = RunDump({"-n", "10", "-f", "asc", port});
  ASSERT_EQ(asc.Status, std::optional<int>(0)) << asc.Err;
  ASSERT_EQ(asc.Out.size(), 15u) << asc.OutText;  // 4 header lines, 10 frames, the block's end
  EXPECT_EQ(asc.Out[0].rfind("date ", 0), 0u);
  EXPECT_EQ(asc.Out[1], "base hex  timestamps absolute");
  EXPECT_EQ(asc.Out[3].rfind("Begin Triggerblock ", 0), 0u);
  const std::regex ascLine(R"( +[0-9]+\.[0-9]{6} 1  ([0-9A-F]{3}|[0-9A-F]{8}x) +Rx   (r [0-8]|d [0-8]( [0-9A-F]{2}){0,8}))");
  for (size_t i = 4; i < 14; ++i) EXPECT_TRUE(std::regex_match(asc.Out[i], ascLine)) << asc.Out[i];
  EXPECT_EQ(asc.Out[14], "End TriggerBlock");
}

TEST_F(ToolsTest, FloodArrivesCompleteAndInOrder) {
  constexpr uint32_t kFrames = 20000;
  // Noise between the frames must not cost a single one of them.
  const std::string port = StartSim({"--flood", std::to_string(kFrames), "--garbage"});
  const TRun run = RunDump({"-n", std::to_string(kFrames), port});
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  ASSERT_EQ(run.Out.size(), kFrames);
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < kFrames; ++i) {
    const std::optional<uint32_t> seq = FloodSequence(run.Out[i]);
    if (seq != i && wrong++ < 5) ADD_FAILURE() << "line " << i << ": " << run.Out[i];
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(IsTraceLine(run.Out.front()));
  EXPECT_TRUE(IsTraceLine(run.Out.back()));
}

TEST_F(ToolsTest, SignalsStopTheCaptureCleanly) {
  const std::string port = StartSim({});
  for (const int sig : {SIGTERM, SIGINT}) {
    auto dump = StartDump({"-l", port});
    ASSERT_TRUE(dump->WaitForLines(10, kStartMs)) << dump->Stderr();
    dump->Signal(sig);
    ASSERT_EQ(dump->Wait(kRunMs), std::optional<int>(0)) << "signal " << sig << "\n" << dump->Stderr();
    const std::string out = dump->Stdout();
    EXPECT_EQ(out.back(), '\n') << "a line was cut";
    for (const std::string& line : SplitLines(out)) EXPECT_TRUE(IsTraceLine(line));
    EXPECT_TRUE(InOrder(SplitLines(dump->Stderr()), {"** Stop", "** TKestruneThreadRead finish"}));
  }
}

// The tick of a trace line ("ts: <tick>  ...").
uint32_t TraceTick(const std::string& line) { return static_cast<uint32_t>(std::stoul(line.substr(4))); }

// Where the ticks of consecutive trace lines jump by at least minGapMs: the
// index of the first line after each such gap.
std::vector<size_t> TraceGaps(const std::vector<std::string>& lines, uint32_t minGapMs) {
  std::vector<size_t> gaps;
  for (size_t i = 1; i < lines.size(); ++i)
    if (TraceTick(lines[i]) - TraceTick(lines[i - 1]) >= minGapMs) gaps.push_back(i);
  return gaps;
}

// Polls until the path is no longer a link (the simulator removes it as it
// hangs up); the moment, or nothing after timeoutMs.
std::optional<std::chrono::steady_clock::time_point> WaitLinkGone(const std::string& link, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  while (std::filesystem::is_symlink(link)) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::chrono::steady_clock::now();
}

// An unplugged adapter ends the capture at once, says so, and the capture
// is complete (ASC closes its block); the device node goes with the adapter.
TEST_F(ToolsTest, UnpluggedAdapterEndsTheCaptureWithStatusSix) {
  const std::string link = Dir.Path() + "/ttyUnplugged";
  StartSim({"--hangup-after", "2", "--link", link});
  auto dump = StartDump({"-f", "asc", link});
  ASSERT_TRUE(dump->WaitForLines(10, kStartMs)) << dump->Stderr();
  const auto hungUp = WaitLinkGone(link, kStartMs);
  ASSERT_TRUE(hungUp);
  const std::optional<int> status = dump->Wait(kRunMs);
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_EQ(status, std::optional<int>(6)) << dump->Stderr();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - *hungUp).count(), 1500)
      << "ms from the hang-up to the end of the capture";
  EXPECT_EQ(dump->Stderr(), "Line lost: " + link + "\n");
  const std::vector<std::string> out = SplitLines(dump->Stdout());
  ASSERT_GT(out.size(), 14u) << "no traffic before the unplugging";
  EXPECT_EQ(out.back(), "End TriggerBlock");

  // Unplugged while the bit rate is sought: a lost line, not a silent bus.
  const std::string detecting = Dir.Path() + "/ttyUnpluggedDetecting";
  StartSim({"--bus-rate", "5000", "--hangup-after", "1.5", "--link", detecting});
  const TRun run = RunDump({"-r", "auto", detecting});
  EXPECT_EQ(run.Status, std::optional<int>(6)) << run.Err;
  EXPECT_EQ(run.Err, "Line lost: " + detecting + "\n");
}

// A bus that goes quiet is no unplugged adapter.
TEST_F(ToolsTest, SilentLineIsNeverLost) {
  const std::string port = StartSim({"--idle"});
  const TRun run = RunDump({"-l", "-t", "3", port});
  EXPECT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  EXPECT_EQ(run.Err.find("lost"), std::string::npos) << run.Err;
}

// With --reconnect the capture waits for the adapter, connects again with the
// whole handshake, and goes on as one capture: -n and -t count across it.
TEST_F(ToolsTest, ReconnectGoesOnWithTheSameCaptureWhenTheAdapterIsBack) {
  const struct {
    std::vector<std::string> Stop;
    std::optional<size_t> Lines;
  } cases[] = {
      {{"-n", "1500", "-t", "30"}, 1500},  // some 800 frames before the hang-up, the rest after
      {{"-t", "5"}, std::nullopt},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stop[1]);
    const std::string link = Dir.Path() + "/ttyReplugged" + std::to_string(round++);
    StartSim({"--hangup-after", "2", "--replug-after", "1", "--link", link});
    std::vector<std::string> args = {"--reconnect", "-l"};
    args.insert(args.end(), c.Stop.begin(), c.Stop.end());
    args.push_back(link);
    const TRun run = RunDump(args);
    ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
    const std::vector<std::string> err = SplitLines(run.Err);
    EXPECT_TRUE(InOrder(err, {kInitLine, kSetRateAck, "** Line lost", "Line lost: " + link, kInitLine, kSetRateAck,
                              "Reconnected: " + link, "** Stop"}))
        << run.Err;
    if (c.Lines) {
      EXPECT_EQ(run.Out.size(), *c.Lines);
    }
    for (const std::string& line : run.Out) ASSERT_TRUE(IsTraceLine(line));
    // One gap, the time the adapter was away; traffic before and after it.
    const std::vector<size_t> gaps = TraceGaps(run.Out, 900);
    ASSERT_EQ(gaps.size(), 1u) << run.OutText.substr(0, 2000);
    EXPECT_GT(gaps[0], 100u);
    EXPECT_GT(run.Out.size() - gaps[0], 100u) << "frames after the re-plug";
    // The simulator printed its new port behind the link.
    EXPECT_EQ(SplitLines(Sims.back()->Stdout()).size(), 2u) << Sims.back()->Stdout();
  }
}

// -r auto: the rates in turn, the common ones first, until one hears traffic;
// that one is kept and its frames are the capture's.
TEST_F(ToolsTest, AutomaticBitRateFindsTheBusRate) {
  const std::vector<std::string> order = {"500000", "250000", "125000", "1000000", "800000", "666000", "400000",
                                          "200000", "100000", "80000", "50000", "40000", "20000", "10000", "5000"};
  for (const std::string rate : {"500000", "125000", "20000"}) {
    SCOPED_TRACE(rate);
    const std::string port = StartSim({"--bus-rate", rate});
    const TRun run = RunDump({"-r", "auto", "-l", "-n", "20", port});
    ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
    EXPECT_EQ(run.Out.size(), 20u);
    for (const std::string& line : run.Out) EXPECT_TRUE(IsTraceLine(line));
    std::vector<std::string> expected;
    for (const std::string& tried : order) {
      if (tried == rate) break;
      expected.push_back("** Bit rate " + tried + ": no traffic");
    }
    expected.push_back("** Bit rate " + rate + ": traffic");
    expected.push_back("Detected bit rate: " + rate);
    const std::vector<std::string> err = SplitLines(run.Err);
    EXPECT_TRUE(InOrder(err, expected)) << run.Err;
    EXPECT_EQ(std::count_if(err.begin(), err.end(), [](const std::string& l) { return l.rfind("** Bit rate ", 0) == 0; }),
              static_cast<long>(expected.size() - 1))
        << "each rate tried once, none after the one found";
  }
  // Without -l only the verdict shows.
  const std::string port = StartSim({"--bus-rate", "250000"});
  const TRun quiet = RunDump({"-r", "auto", "-n", "1", port});
  EXPECT_EQ(quiet.Status, std::optional<int>(0));
  EXPECT_EQ(quiet.Err, "Detected bit rate: 250000\n");
}

TEST_F(ToolsTest, AutomaticBitRateOnASilentBusExitsFour) {
  const std::string port = StartSim({"--idle"});
  const TRun run = RunDump({"-r", "auto", "-l", port});
  ASSERT_EQ(run.Status, std::optional<int>(4)) << run.Err;
  EXPECT_EQ(run.OutText, "");
  const std::vector<std::string> err = SplitLines(run.Err);
  EXPECT_EQ(std::count_if(err.begin(), err.end(), [](const std::string& l) { return l.rfind("** Bit rate ", 0) == 0; }),
            15);
  // The rate of the handshake is set again before the capture ends, and
  // acknowledged like every set-rate command. (The reader may log an
  // acknowledgement before the task thread has logged its command.)
  EXPECT_TRUE(InOrder(err, {"** Bit rate 5000: no traffic", ">> [AA AA D0 FE FF 01 20 A1 07 00",
                            "No traffic at any bit rate", "** Stop"}))
      << run.Err;
  const auto count = [&err](const std::string& start) {
    return std::count_if(err.begin(), err.end(), [&start](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(count(kSetRateAck), count(">> [AA AA D0 FE FF 01 "));
}

// A capture played back through the simulated adapter comes back frame for
// frame, in order, with its gaps; --speed scales them, --loop repeats.
TEST_F(ToolsTest, ReplayedCaptureComesBackFrameForFrameWithItsGaps) {
  struct TFrame {
    double Seconds;
    std::string Candump;  // as candump writes the frame
    std::string Asc;      // the same frame in an ASC line
  };
  const std::vector<TFrame> frames = {
      {0.000, "123#11", "123             Rx   d 1 11"},
      {0.010, "1ABCDEF0#2233", "1ABCDEF0x       Rx   d 2 22 33"},
      {0.060, "7FF#R", "7FF             Rx   r 0"},
      {0.310, "456#AABBCCDDEEFF0011", "456             Rx   d 8 AA BB CC DD EE FF 00 11"},
      {0.315, "001#", "1               Rx   d 0"},
      {0.320, "1FFFFFFF#A5AA55", "1FFFFFFFx       Rx   d 3 A5 AA 55"},
      {0.820, "555#R", "555             Rx   r 0"},
      {0.850, "0C1#8000", "C1              Rx   d 2 80 00"},
  };
  std::string candump;
  std::string asc = "date Fri Jul 10 06:17:32.249 am 2015\nbase hex  timestamps absolute\n"
                    "Begin Triggerblock Fri Jul 10 06:17:32.249 am 2015\n";
  for (const TFrame& f : frames) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.6f", 1700000000.0 + f.Seconds);
    candump += "(" + std::string(stamp) + ") can0 " + f.Candump + "\n";
    std::snprintf(stamp, sizeof stamp, "%11.6f", 1.5 + f.Seconds);
    asc += std::string(stamp) + " 1  " + f.Asc + "\n";
  }
  asc += "End TriggerBlock\n";
  const std::string candumpFile = Dir.Path() + "/replay.log";
  const std::string ascFile = Dir.Path() + "/replay.asc";
  std::ofstream(candumpFile) << candump;
  std::ofstream(ascFile) << asc;
  // The same capture as a binary file: the simulator tells formats apart by content.
  const std::string blfFile = Dir.Path() + "/replay.blf";
  {
    TCaptureReader reader;
    ASSERT_TRUE(reader.Open(candumpFile)) << reader.Error();
    TTraceWriter writer(TTraceFormat::Blf, TTimeAnchor{});
    std::string bytes;
    writer.Begin(bytes);
    TCaptureFrame f;
    while (reader.Next(f)) writer.FrameAt(bytes, f.Frame, f.Micros);
    writer.End(bytes);
    std::ofstream(blfFile, std::ios::binary) << bytes;
  }

  const struct {
    std::string File;
    std::vector<std::string> Options;
    double Speed;
    int Passes;
  } cases[] = {{candumpFile, {}, 1.0, 1}, {ascFile, {"--speed", "2", "--loop"}, 2.0, 2}, {blfFile, {}, 1.0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    std::vector<std::string> simArgs = {"--replay", c.File};
    simArgs.insert(simArgs.end(), c.Options.begin(), c.Options.end());
    const std::string port = StartSim(simArgs);
    const size_t count = frames.size() * static_cast<size_t>(c.Passes);
    const TRun run = RunDump({"-f", "candump", "-n", std::to_string(count), port});
    ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
    ASSERT_EQ(run.Out.size(), count) << run.OutText;
    std::vector<double> seconds;
    for (size_t i = 0; i < count; ++i) {
      const std::string& line = run.Out[i];
      const size_t space = line.rfind(' ');
      EXPECT_EQ(line.substr(space + 1), frames[i % frames.size()].Candump) << "line " << i;
      seconds.push_back(std::stod(line.substr(1, line.find(')') - 1)));
    }
    // The monitor stamps frames to the millisecond on a busy machine: a
    // generous margin here; connection_measure prints the real error.
    for (size_t i = 1; i < frames.size(); ++i) {
      const double recorded = (frames[i].Seconds - frames[i - 1].Seconds) / c.Speed;
      EXPECT_NEAR(seconds[i] - seconds[i - 1], recorded, 0.025) << "gap before frame " << i;
    }
    if (c.Passes > 1) {
      // The next pass one average gap after the last frame.
      const double average = frames.back().Seconds / static_cast<double>(frames.size() - 1);
      EXPECT_NEAR(seconds[frames.size()] - seconds[frames.size() - 1], average / c.Speed, 0.025);
    }
  }

  // A file that is no capture is refused before the simulator starts.
  const TRun refused = Run({kBin + "/kestrune-sim", "--replay", Dir.Path() + "/missing.log"});
  EXPECT_EQ(refused.Status, std::optional<int>(1));
  EXPECT_NE(refused.Err.find("Cannot open \"" + Dir.Path() + "/missing.log\""), std::string::npos) << refused.Err;
  EXPECT_EQ(refused.OutText, "");
}

// The statistics file read by Python's json module, flattened to
// "path=value" pairs: "link.noise_bytes", "ids.123.count", "ids.18FEF100x.period_ms.mean"
// ("x" for an extended identifier, "r" for remote requests).
constexpr const char* kFlattenJson = R"(
import json, sys
doc = json.load(open(sys.argv[1]))
def walk(path, value):
    if isinstance(value, dict):
        for k, v in value.items():
            walk(path + "." + k if path else k, v)
    else:
        print(path + "=" + json.dumps(value))
for row in doc.pop("ids"):
    name = "%X" % row["id"] + ("x" if row["extended"] else "") + ("r" if row["remote"] else "")
    walk("ids." + name, row)
walk("", doc)
)";

class TStats {
 public:
  TStats(TestSupport::TScratchDir& dir, const std::string& path) {
    TChildProcess python({"/usr/bin/python3", "-c", kFlattenJson, path}, dir.Path() + "/json");
    Status = python.Wait(kRunMs);
    Error = python.Stderr();
    for (const std::string& line : SplitLines(python.Stdout())) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) Values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  bool Ok() const { return Status == std::optional<int>(0); }
  bool Has(const std::string& key) const { return Values.count(key) != 0; }
  std::string Text(const std::string& key) const {
    const auto it = Values.find(key);
    return it == Values.end() ? "<missing " + key + ">" : it->second;
  }
  double Number(const std::string& key) const {
    const auto it = Values.find(key);
    EXPECT_NE(it, Values.end()) << key;
    return it == Values.end() ? std::nan("") : std::stod(it->second);
  }
  uint64_t Count(const std::string& key) const { return static_cast<uint64_t>(Number(key)); }
  size_t Rows() const {
    size_t rows = 0;
    for (const auto& [key, value] : Values) rows += key.size() > 6 && key.rfind("ids.", 0) == 0 && key.find(".count") != std::string::npos;
    return rows;
  }

  std::optional<int> Status;
  std::string Error;
  std::map<std::string, std::string> Values;
};

// A known stream: every flood frame arrives behind exactly three noise bytes.
TEST_F(ToolsTest, StatisticsFileCountsAKnownStreamExactly) {
  constexpr uint64_t kFrames = 3000;
  const std::string port = StartSim({"--flood", std::to_string(kFrames), "--noise", "3"});
  const std::string file = Dir.Path() + "/flood.json";
  const TRun run = RunDump({"-n", std::to_string(kFrames), "--stats", file, port});
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  ASSERT_EQ(run.Out.size(), kFrames);

  const TStats stats(Dir, file);
  ASSERT_TRUE(stats.Ok()) << stats.Error;
  EXPECT_EQ(stats.Count("rate"), 250000u);
  EXPECT_EQ(stats.Count("link.frames"), kFrames);
  EXPECT_EQ(stats.Count("link.service_frames"), 2u);  // the two acknowledgements
  EXPECT_EQ(stats.Count("link.noise_bytes"), 3 * kFrames);
  EXPECT_EQ(stats.Count("link.pending_bytes"), 0u);
  EXPECT_EQ(stats.Count("link.bytes"), stats.Count("link.frame_bytes") + stats.Count("link.noise_bytes"));
  // 21 bytes a frame, and every 0xA5 in it (at least data byte 4) doubled.
  EXPECT_GE(stats.Count("link.frame_bytes"), 22 * kFrames + 2 * 21);
  EXPECT_EQ(stats.Count("frames"), kFrames);
  EXPECT_EQ(stats.Count("untracked_frames"), 0u);
  // The flood's four identifiers take turns: 8-byte frames, two standard, two extended.
  ASSERT_EQ(stats.Rows(), 4u) << run.Err;
  for (const char* id : {"100", "7FF", "18FEF100x", "1FFFFFFFx"}) {
    SCOPED_TRACE(id);
    const std::string row = std::string("ids.") + id;
    EXPECT_EQ(stats.Count(row + ".count"), kFrames / 4);
    EXPECT_EQ(stats.Text(row + ".dlc"), "8");
    EXPECT_GE(stats.Number(row + ".frames_per_s"), 0);
  }
  EXPECT_EQ(stats.Count("bus_bits"), kFrames / 2 * 111 + kFrames / 2 * 131);
  const double seconds = stats.Number("duration_s");
  EXPECT_GT(seconds, 0);
  EXPECT_NEAR(stats.Number("bus_load_percent"), stats.Number("bus_bits") / (seconds * 250000) * 100, 1e-9);
}

// A known schedule with known jitter, measured from the tick time stamps of a
// real connection: the mean is robust (only the first and the last frame's
// delays move it); delays on a busy machine can only widen the spread, so the
// bounds on it are tight on one side and generous on the other.
TEST_F(ToolsTest, StatisticsFileMeasuresAKnownSchedule) {
  const std::string port = StartSim({"--message", "123:20:5", "--message", "18FEF100:50", "--message", "7FF:100:30"});
  const std::string file = Dir.Path() + "/schedule.json";
  const TRun run = RunDump({"-r", "500000", "-t", "3", "--stats", file, port});
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  const TStats stats(Dir, file);
  ASSERT_TRUE(stats.Ok()) << stats.Error;
  ASSERT_EQ(stats.Rows(), 3u);

  EXPECT_EQ(stats.Count("rate"), 500000u);
  const double seconds = stats.Number("duration_s");
  EXPECT_GE(seconds, 3.0);
  EXPECT_LT(seconds, 10.0);
  const struct {
    const char* id;
    double period, jitter;
    uint64_t bits;
  } rows[] = {{"123", 20, 5, 111}, {"18FEF100x", 50, 0, 131}, {"7FF", 100, 30, 111}};
  uint64_t frames = 0;
  uint64_t bits = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    const std::string row = std::string("ids.") + r.id;
    const uint64_t count = stats.Count(row + ".count");
    frames += count;
    bits += count * r.bits;
    // Traffic starts a little after the handshake: most of the three seconds.
    EXPECT_GE(count, static_cast<uint64_t>(2.0 * 1000 / r.period));
    EXPECT_LE(count, static_cast<uint64_t>(seconds * 1000 / r.period) + 2);
    const double slack = 1 + r.period * 0.05;
    EXPECT_NEAR(stats.Number(row + ".period_ms.mean"), r.period, slack);
    EXPECT_GE(stats.Number(row + ".frames_per_s"), 1000 / (r.period + slack));
    EXPECT_LE(stats.Number(row + ".frames_per_s"), 1000 / (r.period - slack));
    EXPECT_LE(stats.Number(row + ".period_ms.min"), r.period - r.jitter + 1);
    EXPECT_GE(stats.Number(row + ".period_ms.max"), r.period + r.jitter - 1);
    EXPECT_GE(stats.Number(row + ".period_ms.stddev"), r.jitter * 0.8);
    EXPECT_LE(stats.Number(row + ".period_ms.stddev"), r.jitter + r.period / 2);
  }
  EXPECT_EQ(stats.Count("frames"), frames);
  EXPECT_EQ(stats.Count("link.frames"), frames);
  EXPECT_EQ(stats.Count("link.noise_bytes"), 0u);
  EXPECT_EQ(stats.Count("bus_bits"), bits);
  EXPECT_NEAR(stats.Number("bus_load_percent"), static_cast<double>(bits) / (seconds * 500000) * 100, 1e-9);
}

TEST_F(ToolsTest, StatisticsFileThatCannotBeWrittenExitsFiveAfterTheCapture) {
  const std::string port = StartSim({});
  const std::string nowhere = Dir.Path() + "/no-such-folder/stats.json";
  const TRun run = RunDump({"-n", "5", "--stats=" + nowhere, port});
  EXPECT_EQ(run.Status, std::optional<int>(5));
  EXPECT_EQ(run.Out.size(), 5u) << "the capture itself is complete";
  EXPECT_EQ(run.Err.rfind("kestrune-dump: cannot write the statistics file " + nowhere + ": ", 0), 0u) << run.Err;

  // An existing file is replaced whole.
  const std::string file = Dir.Path() + "/stats.json";
  { std::ofstream(file) << "old"; }
  ASSERT_EQ(RunDump({"-n", "5", "--stats", file, port}).Status, std::optional<int>(0));
  ASSERT_TRUE(TStats(Dir, file).Ok());

  // A capture that ended for a reason of its own keeps its status.
  const std::string unplugged = Dir.Path() + "/ttyStatsUnplugged";
  StartSim({"--hangup-after", "1", "--link", unplugged});
  const TRun lost = RunDump({"--stats", nowhere, unplugged});
  EXPECT_EQ(lost.Status, std::optional<int>(6)) << lost.Err;
  EXPECT_NE(lost.Err.find("cannot write the statistics file"), std::string::npos) << lost.Err;

  // No capture, no statistics: a failed handshake leaves the file alone.
  const std::string silent = StartSim({"--ack", "none"});
  const std::string untouched = Dir.Path() + "/untouched.json";
  EXPECT_EQ(RunDump({"--stats", untouched, silent}).Status, std::optional<int>(3));
  EXPECT_FALSE(std::filesystem::exists(untouched));
}

TEST_F(ToolsTest, SimulatedTrafficDecodesLiveWithTheExampleDbc) {
  const std::string dbc = KESTRUNE_SOURCE_DIR "/examples/kestrune-sim.dbc";
  const std::string port = StartSim({});
  // Every default message of the simulator is described, so every line names one.
  const TRun json = RunDump({"-n", "200", "-f", "json", "--dbc", dbc, port});
  ASSERT_EQ(json.Status, std::optional<int>(0)) << json.Err;
  ASSERT_EQ(json.Out.size(), 200u);
  const std::regex named(R"(^\{"t":[0-9]+\.[0-9]{6},"id":[0-9]+,.*"message":"[A-Za-z0-9]+","signals":\{.*\}\}$)");
  for (const std::string& line : json.Out) EXPECT_TRUE(std::regex_match(line, named)) << line;
  EXPECT_NE(json.OutText.find("\"message\":\"EngineData\",\"signals\":{\"EngineSpeed\":"), std::string::npos);

  // Through a pipe into kestrune-decode: the same decoding, passed on line by
  // line as the frames arrive (the first lines are out long before the
  // capture of about five seconds ends).
  auto pipe = std::make_unique<TChildProcess>(
      std::vector<std::string>{"/bin/sh", "-c",
                               kBin + "/kestrune-dump -n 2000 -f candump " + port + " | " + kBin +
                                   "/kestrune-decode --dbc " + dbc},
      Dir.Path() + "/pipe");
  ASSERT_TRUE(pipe->WaitForLines(20, kStartMs)) << pipe->Stderr();
  EXPECT_TRUE(pipe->Running()) << "the decoded lines came only at the end";
  ASSERT_EQ(pipe->Wait(kRunMs), std::optional<int>(0)) << pipe->Stderr();
  const std::vector<std::string> lines = SplitLines(pipe->Stdout());
  EXPECT_EQ(lines.size(), 2000u);
  EXPECT_NE(pipe->Stdout().find("EngineData  EngineSpeed="), std::string::npos) << lines.front();
  EXPECT_NE(pipe->Stderr().find("2000 frames; skipped: 0 lines"), std::string::npos) << pipe->Stderr();
}


// A capture file as our reader sees it; Error is empty when it was read whole.
struct TReadCapture {
  std::vector<TCaptureFrame> Frames;
  std::string Error;
  int64_t EpochOffset = 0;  // added to a frame's Micros: µs since the epoch
};

TReadCapture ReadCapture(const std::string& path) {
  TReadCapture read;
  TCaptureReader reader;
  if (!reader.Open(path)) {
    read.Error = reader.Error();
    return read;
  }
  TCaptureFrame frame;
  while (reader.Next(frame)) read.Frames.push_back(frame);
  read.Error = reader.Error();
  read.EpochOffset = reader.EpochOffsetMicros().value_or(0);
  return read;
}

// A flood frame's sequence number (data bytes 0..3, least significant first).
uint32_t FloodSequence(const TCanFrame& frame) {
  return static_cast<uint32_t>(frame.Data[0]) | static_cast<uint32_t>(frame.Data[1]) << 8 |
         static_cast<uint32_t>(frame.Data[2]) << 16 | static_cast<uint32_t>(frame.Data[3]) << 24;
}

// The numbered files of a rotated capture that exist, in order.
std::vector<std::string> NumberedFiles(const std::string& path) {
  std::vector<std::string> files;
  for (uint32_t n = 1; n < 10000; ++n) {
    const std::string name = NumberedPath(path, n);
    if (std::filesystem::exists(name)) files.push_back(name);
  }
  return files;
}

// Debian's python-can reads each file: "frames first-sequence last-sequence".
constexpr const char* kPythonCanSequences = R"(
import sys, can
for path in sys.argv[1:]:
    reader = can.BLFReader(path) if path.endswith(".blf") else can.CanutilsLogReader(path)
    seq = [int.from_bytes(bytes(m.data[:4]), "little") for m in reader if not m.is_error_frame]
    print(len(seq), seq[0], seq[-1])
)";

TEST_F(ToolsTest, RotatedCaptureIsCutIntoFilesEachReadableAloneWithoutGapOrRepeat) {
  constexpr uint32_t kFrames = 20000;
  const struct {
    const char* name;
    const char* size;
    uint64_t bytes;
    bool pythonCan;  // python-can reads these formats too
  } cases[] = {
      {"flood.log", "100k", 100000, true},
      {"flood.blf", "30k", 30000, true},
      {"flood.pcapng", "200k", 200000, false},
      {"flood.trc", "200k", 200000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string port = StartSim({"--flood", std::to_string(kFrames)});
    const std::string path = Dir.Path() + "/" + c.name;
    const TRun run = RunDump({"-n", std::to_string(kFrames), "-o", path, "--rotate", c.size, port});
    ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
    EXPECT_EQ(run.OutText, "");
    EXPECT_FALSE(std::filesystem::exists(path));  // only numbered files
    const std::vector<std::string> files = NumberedFiles(path);
    ASSERT_GE(files.size(), 3u);
    ASSERT_EQ(files.back(), NumberedPath(path, static_cast<uint32_t>(files.size())));

    uint32_t next = 0;
    int64_t lastMicros = 0;
    std::vector<std::string> ours;
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      const TReadCapture read = ReadCapture(files[i]);
      ASSERT_EQ(read.Error, "");
      ASSERT_FALSE(read.Frames.empty());
      // A cut comes once a file has reached the size, not before.
      if (i + 1 < files.size()) { EXPECT_GE(std::filesystem::file_size(files[i]), c.bytes); }
      for (const TCaptureFrame& f : read.Frames) {
        ASSERT_EQ(FloodSequence(f.Frame), next) << "a gap or a repeat";
        ++next;
        EXPECT_GE(f.Micros + read.EpochOffset, lastMicros);
        lastMicros = f.Micros + read.EpochOffset;
      }
      ours.push_back(std::to_string(read.Frames.size()) + " " + std::to_string(FloodSequence(read.Frames.front().Frame)) +
                     " " + std::to_string(FloodSequence(read.Frames.back().Frame)));
    }
    EXPECT_EQ(next, kFrames);
    if (c.pythonCan) {
      std::vector<std::string> argv = {"/usr/bin/python3", "-c", kPythonCanSequences};
      argv.insert(argv.end(), files.begin(), files.end());
      const TRun python = Run(argv);
      ASSERT_EQ(python.Status, std::optional<int>(0)) << python.Err;
      EXPECT_EQ(python.Out, ours);
    }
  }
}

TEST_F(ToolsTest, RotationByTimeKeepsTheNewestFilesEachSpanningLessThanTheLimit) {
  const std::string port = StartSim({"--message", "123:10"});
  const std::string path = Dir.Path() + "/timed.log";
  const TRun run = RunDump({"-t", "3.5", "-o", path, "--rotate-time", "1", "--max-files", "2", port});
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  const std::vector<std::string> files = NumberedFiles(path);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(NumberedPath(path, 1)));  // the oldest went

  std::optional<int> counter;
  int64_t lastMicros = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const TReadCapture read = ReadCapture(file);
    ASSERT_EQ(read.Error, "");
    ASSERT_FALSE(read.Frames.empty());
    EXPECT_LT(read.Frames.back().Micros - read.Frames.front().Micros, 1000000);
    // Byte 0 counts the message's frames: no frame lost or repeated at the cut.
    for (const TCaptureFrame& f : read.Frames) {
      if (counter) { EXPECT_EQ(f.Frame.Data[0], (*counter + 1) & 0xFF); }
      counter = f.Frame.Data[0];
      if (lastMicros != 0) { EXPECT_LT(f.Micros - lastMicros, 200000); }
      lastMicros = f.Micros;
    }
  }
}

// A candump line's time in microseconds, identifier and first data byte.
struct TCandumpFrame {
  int64_t Micros;
  uint32_t Id;
  int Counter;
};

std::optional<TCandumpFrame> ParseCandump(const std::string& line) {
  static const std::regex form(R"(\(([0-9]+)\.([0-9]{6})\) can0 ([0-9A-F]{3})#([0-9A-F]{2})[0-9A-F]*)");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return std::nullopt;
  return TCandumpFrame{std::stoll(m[1]) * 1000000 + std::stoll(m[2]), static_cast<uint32_t>(std::stoul(m[3], nullptr, 16)),
                       static_cast<int>(std::stoul(m[4], nullptr, 16))};
}

TEST_F(ToolsTest, TriggersRecordFromBeforeTheStartToAfterTheStop) {
  // 100 every 20 ms from the bus's start; 200 first at 838 ms, 300 first at
  // 919 ms, each once a second after (the simulator's phases). Start on the
  // first 300 with 0.3 s before it, stop on the next 200 (1838 ms; the one at
  // 838 ms comes before the start and is no stop) with 0.3 s after it.
  const std::string port = StartSim({"--message", "100:20", "--message", "300:1000", "--message", "200:1000"});
  const TRun run = RunDump({"-t", "30", "-f", "candump", "--start-on", "300", "--pre", "0.3", "--stop-on", "200",
                            "--post", "0.3", port});
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  std::vector<TCandumpFrame> frames;
  for (const std::string& line : run.Out) {
    const std::optional<TCandumpFrame> f = ParseCandump(line);
    ASSERT_TRUE(f) << line;
    frames.push_back(*f);
  }
  const auto first = [&](uint32_t id, int64_t after) -> std::optional<int64_t> {
    for (const TCandumpFrame& f : frames)
      if (f.Id == id && f.Micros >= after) return f.Micros;
    return std::nullopt;
  };
  const std::optional<int64_t> start = first(0x300, 0);
  ASSERT_TRUE(start);
  const std::optional<int64_t> stop = first(0x200, *start);
  ASSERT_TRUE(stop);
  std::map<uint32_t, int> counts;
  std::vector<const TCandumpFrame*> periodic;
  for (const TCandumpFrame& f : frames) {
    ++counts[f.Id];
    EXPECT_GE(f.Micros, *start - 300000);
    EXPECT_LE(f.Micros, *stop + 300000);
    if (f.Id == 0x100) periodic.push_back(&f);
  }
  // The start and the 300 a second later, the 200 before the start (in the
  // pre-window) and the stop.
  EXPECT_EQ(counts[0x300], 2);
  EXPECT_EQ(counts[0x200], 2);
  // Every 100 of the window, none lost, from near its start to near its end
  // (frames arrive in bunches when the host is busy: a few periods' room).
  ASSERT_GE(periodic.size(), 50u);
  for (size_t i = 1; i < periodic.size(); ++i) EXPECT_EQ(periodic[i]->Counter, (periodic[i - 1]->Counter + 1) & 0xFF);
  EXPECT_LT(periodic.front()->Micros, *start - 300000 + 100000);
  EXPECT_GT(periodic.back()->Micros, *stop + 300000 - 100000);
}

}  // namespace

#endif  // !_WIN32
