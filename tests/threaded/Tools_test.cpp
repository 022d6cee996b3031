// The command-line tools as a user runs them: the simulated adapter on a
// pseudo-terminal and the capture tool connected to it, as real processes.

#include <gtest/gtest.h>

// The simulated adapter needs a pseudo-terminal: POSIX only.
#if !defined(_WIN32)

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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
    auto dump = StartDump(std::move(args));
    TRun run;
    run.Status = dump->Wait(kRunMs);
    run.OutText = dump->Stdout();
    run.Out = SplitLines(run.OutText);
    run.Err = dump->Stderr();
    return run;
  }

  TScratchDir Dir;
  std::vector<std::unique_ptr<TChildProcess>> Sims;
  int Dumps = 0;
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

TEST_F(ToolsTest, PortThatCannotBeOpenedExitsOneWithTheMessageOnLines) {
  const std::string missing = Dir.Path() + "/no-such-port";
  const struct {
    std::string port;
    std::string message;
  } cases[] = {
      {missing, "Opening port is failed!\nPort: " + missing + ", ErrorCode: 2\n"},
      // A bare name means /dev/<name>; the message names it as given.
      {"ttyKestruneNoSuchPort", "Opening port is failed!\nPort: ttyKestruneNoSuchPort, ErrorCode: 2\n"},
      // Opens, but is no terminal (ENOTTY).
      {"/dev/null", "Setting of port parameters is failed!\nErrorCode: 25\n"},
  };
  for (const auto& c : cases) {
    const TRun run = RunDump({"-l", c.port});
    ASSERT_EQ(run.Status, std::optional<int>(1)) << c.port;
    EXPECT_EQ(run.Err, c.message);
    EXPECT_EQ(run.OutText, "");
  }
}

TEST_F(ToolsTest, UsageErrorsExitTwoAndHelpExitsZero) {
  const std::vector<std::vector<std::string>> bad = {
      {},                                  // no port
      {"-n"},                              // option without value
      {"-n", "0", "/dev/null"},            // a count of nothing
      {"-n", "-3", "/dev/null"},
      {"-n", "12x", "/dev/null"},
      {"-t", "abc", "/dev/null"},
      {"-t", "0", "/dev/null"},
      {"-r", "4294967296", "/dev/null"},   // beyond 32 bits
      {"-r", "fast", "/dev/null"},
      {"-x", "/dev/null"},                 // unknown option
      {"--verbose", "/dev/null"},
      {"/dev/null", "/dev/zero"},          // two ports
      {"-f", "csv", "/dev/null"},          // unknown format
      {"-i", "can 0", "/dev/null"},        // a name a candump line cannot carry
      {"-i", "", "/dev/null"},
  };
  for (const auto& args : bad) {
    const TRun run = RunDump(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(run.Status, std::optional<int>(2)) << joined;
    EXPECT_NE(run.Err.find("Usage: kestrune-dump"), std::string::npos) << joined << run.Err;
    EXPECT_EQ(run.OutText, "") << joined;
  }
  const TRun help = RunDump({"--help"});
  EXPECT_EQ(help.Status, std::optional<int>(0));
  EXPECT_NE(help.OutText.find("Usage: kestrune-dump"), std::string::npos);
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

TEST_F(ToolsTest, UnpluggedAdapterDoesNotHangTheCapture) {
  const std::string link = Dir.Path() + "/ttyUnplugged";
  const std::string port = StartSim({"--hangup-after", "4", "--link", link});
  auto dump = StartDump({"-t", "6", port});
  ASSERT_TRUE(dump->WaitForLines(1, kStartMs)) << dump->Stderr();
  const std::optional<int> status = dump->Wait(kRunMs);
  ASSERT_EQ(status, std::optional<int>(0)) << dump->Stderr();
  const std::vector<std::string> out = SplitLines(dump->Stdout());
  EXPECT_FALSE(out.empty()) << "no traffic before the unplugging";
  for (const std::string& line : out) EXPECT_TRUE(IsTraceLine(line));
  // The device node goes with the adapter.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
}

}  // namespace

#endif  // !_WIN32
