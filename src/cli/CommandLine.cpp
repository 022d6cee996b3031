/*
 * Reads a command line through TArgumentScanner, whose Index, Current and OptionsEnded are
 * advanced by Next and read by the other members. Value may consume the following argument itself
 * by moving Index on. Free helpers check the single port operand, parse a bit rate and build the
 * version and usage-error texts. CommandLineExit prints what a non-Run outcome calls for and
 * returns the exit status.
 */
#include "cli/CommandLine.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include "platform/Paths.h"
#include "platform/Version.h"

bool TArgumentScanner::Next() {
  // Index starts at 0, so the first step skips argv[0]. Only the first "--" is skipped; a later
  // one comes back as an operand.
  while (++Index < Argc) {
    Current = Argv[Index];
    if (!OptionsEnded && Current == "--") {
      OptionsEnded = true;
      continue;
    }
    return true;
  }
  // Cleared so Arg gives an empty view once the arguments are used up.
  Current = {};
  return false;
}

std::optional<TParse> TArgumentScanner::HelpOrVersion() const {
  if (OptionsEnded) return std::nullopt;
  if (IsHelpOption(Current)) return TParse::Help;
  if (Current == kVersionOption) return TParse::Version;
  return std::nullopt;
}

// Size below 2 makes "-" and "" operands, as well as anything after "--".
bool TArgumentScanner::IsOperand() const { return OptionsEnded || Current.size() < 2 || Current[0] != '-'; }

bool TArgumentScanner::IsLong(std::string_view name) const {
  // The '=' test keeps "--rates" from matching "--rate", while "--rate=500" matches.
  return !IsOperand() && Current.substr(0, name.size()) == name &&
         (Current.size() == name.size() || Current[name.size()] == '=');
}

bool TArgumentScanner::Value(std::string_view name, std::string_view& value, std::string& error,
                             std::string_view what) {
  // Assumes Current starts with `name`. For "--rate=500" one more character is skipped for '=',
  // giving "500"; for "-n20" nothing is skipped, giving "20"; "--rate=" gives "".
  if (Current.size() > name.size()) {
    // "--name=VALUE", or "-xVALUE"
    value = Current.substr(name.size() + (name.substr(0, 2) == "--" ? 1 : 0));
    return true;
  }
  if (Index + 1 >= Argc) {
    error = "option " + std::string(name) + " needs " + std::string(what);
    return false;
  }
  // Moving Index on makes Next skip the taken value, even if it starts with '-' or is "--".
  value = Argv[++Index];
  return true;
}

bool IsHelpOption(std::string_view arg) { return arg == "-h" || arg == "--help"; }

bool TakePortOperand(std::string_view arg, std::string& port, std::string& error) {
  if (!port.empty()) {
    error = "more than one port given: " + std::string(arg);
    return false;
  }
  if (arg.empty()) {
    error = "empty port name";
    return false;
  }
  port = std::string(arg);
  return true;
}

bool ParseRate(std::string_view text, int32_t& rate) {
  int64_t value = 0;
  // The whole text must be digits with an optional '-': a leading '+', a blank or a trailing
  // character fails.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // Accepts -2147483648 through 4294967295. "4294967295" and "-1" both end up as -1.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<uint32_t>::max()) return false;
  rate = static_cast<int32_t>(static_cast<uint32_t>(value));  // the low 32 bits, as the wire carries them
  return true;
}

std::string VersionText(std::string_view program) {
  std::string text(program);
  // The same source as the About box: the executable's own version resource
  // on Windows, the build's version elsewhere.
  text += " (KestruneCanMonitor) " + Platform::FileVersionText(Platform::ExecutablePath()) + "\n";
  text +=
      "Copyright (C) 2026 the KestruneCanMonitor developers\n"
      "License MIT: <https://opensource.org/licenses/MIT>\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  return text;
}

std::string UsageErrorText(std::string_view program, std::string_view problem) {
  std::string text(program);
  text += ": ";
  text += problem;
  text += "\nTry '";
  text += program;
  text += " --help' for more information.\n";
  return text;
}

std::optional<int> CommandLineExit(TParse outcome, std::string_view program, const char* usage,
                                   const std::string& error) {
  // Run falls through to nullopt so the caller goes on running.
  switch (outcome) {
    case TParse::Help:
      std::fputs(usage, stdout);
      return 0;
    case TParse::Version:
      std::fputs(VersionText(program).c_str(), stdout);
      return 0;
    case TParse::Error:
      std::fputs(UsageErrorText(program, error).c_str(), stderr);
      return kUsageErrorStatus;
    case TParse::Run:
      break;
  }
  return std::nullopt;
}
