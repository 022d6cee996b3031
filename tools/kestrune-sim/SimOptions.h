#pragma once
// kestrune-sim's command line: its options and their checks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SimBus.h"
#include "cli/CommandLine.h"

namespace Sim {

extern const char* const kUsage;

enum class TAck { Both, Init, None };

struct TOptions {
  TAck Ack = TAck::Both;
  int AckDelayMs = 0;
  bool Idle = false;
  std::optional<uint64_t> Flood;
  bool Paced = false;
  bool Garbage = false;
  int Noise = 0;
  std::vector<TMessageOption> Messages;
  std::string Scenario;
  std::optional<double> HangupAfterSeconds;
  std::optional<double> ReplugAfterSeconds;
  std::string Link;
  std::optional<uint32_t> BusRate;
  std::string Replay;
  bool Loop = false;
  double Speed = 1.0;
  bool PrintCommands = false;
};

using ::TParse;

// Reads argv[1..argc) into `options`; with Error, `error` says why.
TParse ParseArguments(int argc, char** argv, TOptions& options, std::string& error);

}  // namespace Sim
