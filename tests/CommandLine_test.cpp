// The argument scanner every tool reads its command line with, through a
// small parser that knows one long option (--rate) and one short (-n).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace {

// What the scanner made of the arguments, as "operand:X", "--rate=X" and
// "-n=X" words, or the first error.
std::string Scan(std::vector<std::string> words) {
  // argv[0] stands for the program name; words outlives the scanner, so the pointers taken from it
  // stay valid.
  std::vector<char*> argv{const_cast<char*>("tool")};
  for (std::string& word : words) argv.push_back(word.data());
  TArgumentScanner args(static_cast<int>(argv.size()), argv.data());
  std::string seen;
  std::string error;
  while (args.Next()) {
    // Checked before anything else for each argument, so "-h" after an operand wins, and a later
    // "--rate" never gets to report its missing value.
    if (const auto asked = args.HelpOrVersion()) return *asked == TParse::Help ? "help" : "version";
    std::string_view value;
    if (args.IsOperand()) {
      seen += "operand:" + std::string(args.Arg()) + " ";
    } else if (args.IsLong("--rate")) {
      // The value comes from the text after "=" or else from the next argument; with neither,
      // error becomes "option --rate needs a value".
      if (!args.Value("--rate", value, error)) return error;
      seen += "--rate=" + std::string(value) + " ";
    } else if (args.Arg().substr(0, 2) == "-n") {
      // The last argument names the value in the error, giving "option -n needs a count".
      if (!args.Value("-n", value, error, "a count")) return error;
      seen += "-n=" + std::string(value) + " ";
    } else {
      return "unknown " + std::string(args.Arg());
    }
  }
  return seen;
}

TEST(CommandLine, ScannerReadsOperandsOptionsAndValues) {
  const struct {
    std::vector<std::string> args;
    std::string seen;
  } cases[] = {
      {{"ttyUSB0"}, "operand:ttyUSB0 "},
      {{"-"}, "operand:- "},
      {{""}, "operand: "},
      {{"--", "-n", "--help"}, "operand:-n operand:--help "},
      {{"--", "--"}, "operand:-- "},
      {{"--"}, ""},
      {{"--rate", "500", "x"}, "--rate=500 operand:x "},
      {{"--rate=500"}, "--rate=500 "},
      {{"--rate="}, "--rate= "},
      {{"--rate", "--help"}, "--rate=--help "},  // a value is taken as it is
      {{"--rate"}, "option --rate needs a value"},
      {{"--rates=1"}, "unknown --rates=1"},
      {{"-n20"}, "-n=20 "},
      {{"-n", "20"}, "-n=20 "},
      {{"-n"}, "option -n needs a count"},
      {{"x", "-h", "--rate"}, "help"},
      {{"--version", "--rate"}, "version"},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.args), c.seen) << testing::PrintToString(c.args);
}

TEST(CommandLine, PortOperandAndRate) {
  std::string port;
  std::string error;
  // An empty name is refused, the first name is taken, and a second is refused while the first
  // stays in port.
  EXPECT_FALSE(TakePortOperand("", port, error));
  EXPECT_EQ(error, "empty port name");
  EXPECT_TRUE(TakePortOperand("ttyUSB0", port, error));
  EXPECT_FALSE(TakePortOperand("ttyUSB1", port, error));
  EXPECT_EQ(error, "more than one port given: ttyUSB1");
  EXPECT_EQ(port, "ttyUSB0");

  const struct {
    const char* text;
    bool ok;
    int32_t rate;
  } rates[] = {
      {"500000", true, 500000},
      {"-1", true, -1},
      {"4294967295", true, -1},  // the 32-bit pattern, as the wire carries it
      {"-2147483648", true, INT32_MIN},
      {"4294967296", false, 0},
      {"-2147483649", false, 0},
      {"250k", false, 0},
      {"", false, 0},
      {" 1", false, 0},
  };
  for (const auto& r : rates) {
    int32_t rate = 0;
    // Accepts the signed range and also unsigned 32-bit text, which wraps, so "4294967295" gives
    // -1; on failure rate must stay 0.
    EXPECT_EQ(ParseRate(r.text, rate), r.ok) << r.text;
    EXPECT_EQ(rate, r.ok ? r.rate : 0) << r.text;
  }
}

TEST(CommandLine, ExitAnswersEveryOutcomeButRun) {
  // Run returns nullopt so the tool goes on; Error prints the message and a help hint to stderr
  // and returns kUsageErrorStatus; Help prints the usage to stdout and returns 0.
  EXPECT_EQ(CommandLineExit(TParse::Run, "tool", "", ""), std::nullopt);
  testing::internal::CaptureStderr();
  EXPECT_EQ(CommandLineExit(TParse::Error, "tool", "", "no port given"), kUsageErrorStatus);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tool: no port given\nTry 'tool --help' for more information.\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(CommandLineExit(TParse::Help, "tool", "Usage: tool\n", ""), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Usage: tool\n");
}

}  // namespace
