// kestrune-sim's command line.

#include "SimOptions.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "cli/CommandLine.h"

namespace Sim {

// The text --help prints. The combinations it describes, such as "with --flood", "instead of" and
// "needs", are checked after the argument loop in ParseArguments, not while each option is read.
const char* const kUsage =
    "Usage: kestrune-sim [OPTIONS]\n"
    "Simulates the USB-CAN adapter on a pseudo-terminal. The first line printed\n"
    "is the port to open. Runs until SIGINT or SIGTERM.\n"
    "\n"
    "  --ack both|init|none  which commands to acknowledge (default both)\n"
    "  --ack-delay MS        answer each command MS milliseconds late (default 0)\n"
    "  --idle                send no traffic, only acknowledgements\n"
    "  --flood N             instead of the paced bus traffic, send N frames as fast\n"
    "                        as the port takes them; data bytes 0..3 carry the frame's\n"
    "                        sequence number 0..N-1 (32-bit little-endian)\n"
    "  --paced               with --flood: no faster than the 115200-baud line\n"
    "                        carries them (about 500 frames/s), a bus that keeps\n"
    "                        the line full\n"
    "  --garbage             put noise bytes between frames (never 0xAA, so the noise\n"
    "                        cannot fake a frame header and no frame is lost)\n"
    "  --noise N             put exactly N noise bytes before every traffic frame\n"
    "                        (never 0xAA or 0xA5, so each one is noise to the monitor)\n"
    "  --message ID:PERIOD[:JITTER]\n"
    "                        instead of the default bus, send this message (repeatable):\n"
    "                        ID in hex, 1 to 3 digits standard, 8 digits extended; 8 data\n"
    "                        bytes, byte 0 counting; every PERIOD ms, or with JITTER the\n"
    "                        intervals alternate PERIOD+JITTER and PERIOD-JITTER\n"
    "  --hangup-after SECS   close the adapter end after SECS seconds (unplugging);\n"
    "                        the simulator then waits to be stopped\n"
    "  --replug-after SECS   with --hangup-after and --link: SECS seconds after the\n"
    "                        hang-up, come back as a new pseudo-terminal behind the\n"
    "                        same link (printed on a line of its own), as a re-plugged\n"
    "                        adapter, and answer the handshake again\n"
    "  --link PATH           also make PATH a symbolic link to the port, removed at\n"
    "                        exit and while unplugged (PATH must not exist yet)\n"
    "  --bus-rate RATE       the bus runs at RATE bit/s: traffic is heard only while\n"
    "                        the adapter is set to RATE, silence at any other rate\n"
    "  --replay FILE         instead of its own traffic, play the data frames of a\n"
    "                        capture (candump log, Vector ASC or BLF, PEAK TRC, pcap\n"
    "                        or pcapng; told apart by content) with their recorded\n"
    "                        timing\n"
    "  --loop                with --replay: start the capture again at its end\n"
    "  --speed FACTOR        with --replay: play FACTOR times as fast (default 1)\n"
    "  --scenario NAME       instead of the default bus, play a scripted conversation\n"
    "                        over and over: obd (OBD-II tester and engine), uds (UDS\n"
    "                        diagnostics over ISO-TP), j1939 (a truck's engine,\n"
    "                        transmission and cluster) or canopen (three CANopen\n"
    "                        nodes and their master)\n"
    "  --commands            after the port, print each command the monitor sends\n"
    "                        on a line of its own: \"init\", \"set-rate RATE\" (bit/s)\n"
    "                        or \"command ID\" (hexadecimal) for any other\n"
    "  -h, --help            show this text and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "Traffic starts once the monitor has sent its set-rate command after an\n"
    "acknowledged init command. The bus runs on while the adapter is unplugged\n"
    "or set to a rate that does not hear it: those frames are not heard.\n";

namespace {

// Decimal only, and the whole text must be consumed. So "", "+5", "12x" and "0x10" all fail, as
// does any number above `max` or beyond uint64_t. For example, "60001" with max 60'000 fails on
// the last test.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

// The fixed format makes exponents fail: "1e3" stops at 'e', so the end check fails. NaN and
// infinity fail the range comparisons, and the bound is below 1e7 seconds.
bool ParseSeconds(std::string_view text, double& seconds) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                         std::chars_format::fixed);
  return ec == std::errc() && end == text.data() + text.size() && seconds >= 0 && seconds < 1e7;
}

// A playing speed: more than 0, at most 1000 times as fast.
bool ParseSpeed(std::string_view text, double& factor) {
  // Same scheme as ParseSeconds. A factor of 0, anything negative or NaN fails `factor > 0`, and
  // "1000" itself is accepted.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), factor,
                                         std::chars_format::fixed);
  return ec == std::errc() && end == text.data() + text.size() && factor > 0 && factor <= 1000;
}

// ID:PERIOD[:JITTER], the identifier in hex (1..3 digits: standard, 8:
// extended), the times in ms; the jitter smaller than the period.
bool ParseMessage(std::string_view text, TMessageOption& message) {
  // Everything before the first colon is the identifier. Text without any colon, such as "1A0",
  // has no period and fails.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view id = text.substr(0, colon);
  std::string_view times = text.substr(colon + 1);
  std::optional<std::string_view> jitter;
  // Only the second colon splits off the jitter, so any further colon stays in it and makes its
  // parse fail. For example, "1A0:10:5:1" gives jitter "5:1".
  if (const size_t second = times.find(':'); second != std::string_view::npos) {
    jitter = times.substr(second + 1);
    times = times.substr(0, second);
  }
  // Base 16 without a prefix: "0x1A0" parses only "0" and fails the end check. An empty identifier
  // fails with invalid_argument.
  const auto [idEnd, idError] = std::from_chars(id.data(), id.data() + id.size(), message.Id, 16);
  if (idError != std::errc() || idEnd != id.data() + id.size()) return false;
  // The digit count, not the value, picks the format. "07FF" (4 digits) is rejected, while
  // "0000007F" is an extended identifier 0x7F.
  if (id.size() <= 3) {
    message.Standard = true;
    if (message.Id > 0x7FF) return false;
  } else if (id.size() == 8) {
    message.Standard = false;
    if (message.Id > 0x1FFFFFFF) return false;
  } else {
    return false;
  }
  uint64_t period = 0;
  uint64_t jitterMs = 0;
  // The period must be 1..60000 ms. A zero period is rejected separately because ParseUnsigned
  // allows 0.
  if (!ParseUnsigned(times, 60'000, period) || period == 0) return false;
  // The jitter is at most period-1, so PERIOD-JITTER stays at least 1 ms. With period 10, jitter 9
  // passes and 10 fails. A trailing colon ("1A0:10:") gives an empty jitter, which fails.
  if (jitter && !ParseUnsigned(*jitter, period - 1, jitterMs)) return false;
  message.PeriodMs = static_cast<int>(period);
  message.JitterMs = static_cast<int>(jitterMs);
  return true;
}

}  // namespace

// Options without a value set a flag. The others consume the next argument, and repeating one
// keeps the last value, except --message, which appends. Help or version returns at once, but only
// if no earlier argument already failed.
TParse ParseArguments(int argc, char** argv, TOptions& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (IsHelpOption(arg)) return TParse::Help;
    if (arg == kVersionOption) return TParse::Version;
    if (arg == "--idle") {
      options.Idle = true;
      continue;
    }
    if (arg == "--garbage") {
      options.Garbage = true;
      continue;
    }
    if (arg == "--paced") {
      options.Paced = true;
      continue;
    }
    if (arg == "--loop") {
      options.Loop = true;
      continue;
    }
    if (arg == "--commands") {
      options.PrintCommands = true;
      continue;
    }
    // Every option that takes a value. The final else of the value chain below relies on this
    // list, so a new valued option must be added both here and there.
    if (arg != "--ack" && arg != "--ack-delay" && arg != "--flood" && arg != "--hangup-after" && arg != "--link" &&
        arg != "--replug-after" && arg != "--bus-rate" && arg != "--replay" && arg != "--speed" && arg != "--noise" &&
        arg != "--message" && arg != "--scenario") {
      error = "unknown option '" + std::string(arg) + "'";
      return TParse::Error;
    }
    // The option was the last argument, so there is nothing to read as its value.
    if (i + 1 >= argc) {
      error = "option " + std::string(arg) + " needs a value";
      return TParse::Error;
    }
    // The value is taken as it stands, even when it looks like an option: "--link --idle" makes
    // the link path "--idle".
    const std::string_view value = argv[++i];
    bool ok = true;
    if (arg == "--ack") {
      if (value == "both")
        options.Ack = TAck::Both;
      else if (value == "init")
        options.Ack = TAck::Init;
      else if (value == "none")
        options.Ack = TAck::None;
      else
        ok = false;
    } else if (arg == "--ack-delay") {
      uint64_t ms = 0;
      // At most 600000 ms, which keeps the int cast in range.
      ok = ParseUnsigned(value, 600'000, ms);
      options.AckDelayMs = static_cast<int>(ms);
    } else if (arg == "--flood") {
      uint64_t count = 0;
      // The bound is 2^32 inclusive. Even "--flood 0" engages the optional, so the checks below
      // treat it as given.
      ok = ParseUnsigned(value, uint64_t{1} << 32, count);
      options.Flood = count;
    } else if (arg == "--noise") {
      uint64_t count = 0;
      ok = ParseUnsigned(value, 64, count);
      options.Noise = static_cast<int>(count);
    } else if (arg == "--message") {
      TMessageOption message;
      ok = ParseMessage(value, message);
      // Pushed even when invalid; the Error return below makes that harmless.
      options.Messages.push_back(message);
    } else if (arg == "--scenario") {
      const auto& names = ScenarioNames();
      // Exact, case-sensitive match against the scenario names.
      ok = std::find(names.begin(), names.end(), value) != names.end();
      options.Scenario = std::string(value);
    } else if (arg == "--hangup-after") {
      double seconds = 0;
      ok = ParseSeconds(value, seconds);
      // Like the --flood optional, "--hangup-after 0" engages it, and that satisfies the
      // --replug-after check.
      options.HangupAfterSeconds = seconds;
    } else if (arg == "--replug-after") {
      double seconds = 0;
      ok = ParseSeconds(value, seconds);
      options.ReplugAfterSeconds = seconds;
    } else if (arg == "--bus-rate") {
      uint64_t rate = 0;
      // A rate of 0 is refused, so the bus rate, once set, is never zero.
      ok = ParseUnsigned(value, UINT32_MAX, rate) && rate > 0;
      options.BusRate = static_cast<uint32_t>(rate);
    } else if (arg == "--replay") {
      ok = !value.empty();
      options.Replay = std::string(value);
    } else if (arg == "--speed") {
      // Writes straight into options.Speed; on failure the run stops anyway.
      ok = ParseSpeed(value, options.Speed);
    } else {
      // Only --link reaches here, because the unknown-option check left no other name.
      ok = !value.empty();
      options.Link = std::string(value);
    }
    if (!ok) {
      error = "invalid value for " + std::string(arg) + ": " + std::string(value);
      return TParse::Error;
    }
  }
  // The combination checks run after the loop, so the order of options on the command line does
  // not matter.
  if (options.Idle && options.Flood) {
    error = "--idle and --flood exclude each other";
    return TParse::Error;
  }
  // Tests whether --flood was given, not its count, so "--flood 0 --paced" passes.
  if (options.Paced && !options.Flood) {
    error = "--paced needs --flood";
    return TParse::Error;
  }
  // Needs a link path because a replug comes back as a new pseudo-terminal behind the same link.
  if (options.ReplugAfterSeconds && (!options.HangupAfterSeconds || options.Link.empty())) {
    error = "--replug-after needs --hangup-after and --link";
    return TParse::Error;
  }
  if (!options.Replay.empty() && (options.Idle || options.Flood)) {
    error = "--replay excludes --idle and --flood";
    return TParse::Error;
  }
  // The speed is compared with exactly 1.0, so "--speed 1" without --replay passes, since it
  // cannot be told from the default.
  if ((options.Loop || options.Speed != 1.0) && options.Replay.empty()) {
    error = "--loop and --speed need --replay";
    return TParse::Error;
  }
  if (!options.Replay.empty() && !options.Messages.empty()) {
    error = "--replay and --message exclude each other";
    return TParse::Error;
  }
  // A scenario is its own traffic source, so every other source is excluded.
  if (!options.Scenario.empty() && (options.Idle || options.Flood || !options.Replay.empty() || !options.Messages.empty())) {
    error = "--scenario excludes --idle, --flood, --replay and --message";
    return TParse::Error;
  }
  // Only a positive --noise counts, so "--noise 0 --garbage" is allowed.
  if (options.Garbage && options.Noise > 0) {
    error = "--garbage and --noise exclude each other";
    return TParse::Error;
  }
  return TParse::Run;
}

}  // namespace Sim
