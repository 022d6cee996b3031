#pragma once
// What every program of the project says about itself on its command line,
// after the conventions of GNU programs: `-h`/`--help` and `--version` answer
// on standard output and end the program with status 0; a usage error is one
// line on standard error that says what is wrong, then a pointer to --help,
// and status 2.
//
//   TArgumentScanner args(argc, argv);
//   while (args.Next()) {
//     if (const auto asked = args.HelpOrVersion()) return *asked;
//     if (args.IsOperand()) { ...args.Arg()...; continue; }
//     if (args.IsLong("--rate")) { if (!args.Value("--rate", value, error)) return TParse::Error; ... }
//   }
//   ...
//   if (const auto status = CommandLineExit(outcome, "kestrune-dump", kUsage, error)) return *status;
//
// How the scanner reads each kind of argument (the table of cases in
// tests/CommandLine_test.cpp):
//
//   argument(s)        IsOperand  Value("--rate")  Value("-n")
//   ttyUSB0            yes
//   -                  yes
//   (empty)            yes
//   -- -x              -x: yes    ("--" itself is skipped; after it nothing is an option)
//   --rate 500         no         "500"
//   --rate=500         no         "500"
//   --rate=            no         ""
//   --rate (last)      no         missing: "option --rate needs a value"
//   -n20               no                          "20"
//   -n 20              no                          "20"
//
// Thread safety: the functions keep no state; any thread may call them. A
// scanner belongs to the thread that reads the command line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr std::string_view kVersionOption = "--version";
constexpr int kUsageErrorStatus = 2;

// The outcome of reading a command line.
enum class TParse { Run, Help, Version, Error };

// Walks argv from its first argument on.
class TArgumentScanner {
 public:
  TArgumentScanner(int argc, char** argv) : Argc(argc), Argv(argv) {}

  // Moves to the next argument; false after the last. The first "--" is
  // stepped over and ends the options.
  bool Next();
  std::string_view Arg() const { return Current; }
  // Help for -h or --help, Version for --version, while options are read.
  std::optional<TParse> HelpOrVersion() const;
  // Anything after "--", anything that does not start with '-', "-" and "".
  bool IsOperand() const;
  // The argument is the long option `name`, alone or as "NAME=VALUE".
  bool IsLong(std::string_view name) const;
  // The value of the option `name` that the argument starts with: what
  // follows the name in the argument (after the '=' of a long option), else
  // the next argument, which is taken. When there is none: false, and
  // `error` says "option NAME needs WHAT".
  bool Value(std::string_view name, std::string_view& value, std::string& error, std::string_view what = "a value");

 private:
  int Argc;
  char** Argv;
  int Index = 0;
  bool OptionsEnded = false;
  std::string_view Current;
};

// -h or --help.
bool IsHelpOption(std::string_view arg);

// The single PORT operand of the tools that open an adapter.
bool TakePortOperand(std::string_view arg, std::string& port, std::string& error);

// A CAN bit rate: any value that fits in 32 bits, signed or unsigned, as its
// 32-bit pattern.
bool ParseRate(std::string_view text, int32_t& rate);

// "<program> (KestruneCanMonitor) <version>", the version as the About box
// shows it (0.90), then the copyright and licence lines.
std::string VersionText(std::string_view program);

// "<program>: <problem>" and "Try '<program> --help' for more information.",
// each ending with a line break.
std::string UsageErrorText(std::string_view program, std::string_view problem);

// Answers an outcome other than Run: the usage or the version on standard
// output, or the usage error on standard error; then the program's exit
// status. Nothing for Run.
std::optional<int> CommandLineExit(TParse outcome, std::string_view program, const char* usage,
                                   const std::string& error);
