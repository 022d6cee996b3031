#pragma once
// What every program of the project says about itself on its command line,
// after the conventions of GNU programs: `-h`/`--help` and `--version` answer
// on standard output and end the program with status 0; a usage error is one
// line on standard error that says what is wrong, then a pointer to --help,
// and status 2.
//
//   if (IsHelpOption(arg)) { std::fputs(kUsage, stdout); return 0; }
//   if (arg == kVersionOption) { std::fputs(VersionText("kestrune-dump").c_str(), stdout); return 0; }
//   std::fputs(UsageErrorText("kestrune-dump", "unknown option '-x'").c_str(), stderr); return kUsageErrorStatus;
//
// Thread safety: the functions keep no state; any thread may call them.

#include <string>
#include <string_view>

constexpr std::string_view kVersionOption = "--version";
constexpr int kUsageErrorStatus = 2;

// -h or --help.
bool IsHelpOption(std::string_view arg);

// "<program> (KestruneCanMonitor) <version>", the version as the About box
// shows it (0.90), then the copyright and licence lines.
std::string VersionText(std::string_view program);

// "<program>: <problem>" and "Try '<program> --help' for more information.",
// each ending with a line break.
std::string UsageErrorText(std::string_view program, std::string_view problem);
