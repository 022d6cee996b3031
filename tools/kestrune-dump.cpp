// kestrune-dump: headless capture. Connects to the adapter through the same
// connection manager the window uses (OpenPort, Start, then Stop, ClosePort)
// and prints every received data frame on standard output: as its trace line,
// or as a candump log or Vector ASC capture, or decoded with DBC files as
// text or JSON lines (-f, --dbc); with -o FILE it writes a capture file in
// any of the capture formats, cut into numbered files with --rotate and
// --rotate-time, and between --start-on and --stop-on triggers. With --stats
// FILE it also writes the capture's statistics as JSON when the capture ends.
//
// Memory stays flat however long the capture runs: the tool follows the trace
// list and clears from it what it has written (see TFrameSource).
//
// An unplugged adapter ends the capture (exit status 6), or with --reconnect
// the tool waits for the port to come back and goes on with the same capture.
// With -r auto it first finds the bus's bit rate.
//
// Exit status: 0 after a normal stop (count reached, time elapsed, SIGINT or
// SIGTERM, the reader of standard output gone), 1 when the port cannot be
// opened or a DBC file cannot be read, 2 for a usage error, 3 when the adapter
// does not acknowledge the init command, 4 when -r auto hears no traffic at
// any rate, 5 when standard output, the -o file or the statistics file cannot be written,
// 6 when the line is lost (without --reconnect).

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "analysis/KestruneStatsExport.h"
#include "cli/CommandLine.h"
#include "config/CanSettings.h"
#include "connection/KestruneManager.h"
#include "decode/DbcDecoder.h"
#include "decode/DecodedWriter.h"
#include "connection/LineState.h"
#include "connection/RateDetection.h"
#include "connection/RetryPolicy.h"
#include "filter/IdFilter.h"
#include "layers/LayerOptions.h"
#include "platform/InputFile.h"
#include "platform/PortMonitor.h"
#include "platform/Signals.h"
#include "platform/Tick.h"
#include "platform/Wakeup.h"
#include "record/CaptureTrigger.h"
#include "record/RotatingCapture.h"
#include "store/KestruneExport.h"
#include "store/KestruneTimeAnchor.h"
#include "store/KestruneTrace.h"
#include "store/Logger.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrune-dump [-r RATE|auto] [-l] [-n COUNT] [-t SECONDS] [-f FORMAT] [-o FILE] [-i NAME]\n"
    "                     [--rotate SIZE] [--rotate-time SECONDS] [--max-files N]\n"
    "                     [--start-on FILTER [--pre SECONDS]] [--stop-on FILTER [--post SECONDS]]\n"
    "                     [--dbc FILE]... [--stats FILE] [--reconnect]\n"
    "                     [--layers LIST [--isotp TX:RX[:ext|:mixed[:ADDR]]]... [--frames]] PORT\n"
    "Connects to the CAN adapter on PORT and prints every received data frame,\n"
    "one trace line each, until stopped (Ctrl+C, SIGTERM).\n"
    "\n"
    "  PORT        serial port: a device path (/dev/ttyUSB0) or a device name (ttyUSB0)\n"
    "  -r RATE     CAN bit rate in bit/s (default 250000); any 32-bit value is sent as given\n"
    "  -r auto     find the bus's bit rate first: try the fifteen rates, the common ones\n"
    "              first, and keep the first that hears traffic (\"Detected bit rate: N\")\n"
    "  -l          copy the connection's log lines to standard error\n"
    "  -n COUNT    stop after COUNT data frames\n"
    "  -t SECONDS  stop after SECONDS (a decimal number, e.g. 2.5)\n"
    "  -f FORMAT   output format: trace (default), candump (candump log), asc (Vector ASC),\n"
    "              trc (PEAK TRC 2.1), pcapng, pcap, blf (Vector BLF; these three with -o only),\n"
    "              text or json (decoded with the --dbc files, as kestrune-decode writes them)\n"
    "  -o FILE     write a capture file instead of standard output, in the format of -f or\n"
    "              else of the file's extension (.log, .asc, .trc, .pcapng, .pcap, .blf)\n"
    "  --rotate SIZE  cut the output (-o) into numbered files (name-0001.blf, ...) of about\n"
    "              SIZE bytes each (4096, 500k, 100M, 2G), each one readable alone\n"
    "  --rotate-time SECONDS  start the next numbered file when a file spans SECONDS\n"
    "  --max-files N  keep only the newest N numbered files\n"
    "  --start-on FILTER  write nothing until a frame passes FILTER (the window's filter\n"
    "              syntax, e.g. \"100\" or \"700-7FF\"); --pre SECONDS writes the frames of\n"
    "              the SECONDS before it too\n"
    "  --stop-on FILTER  end the capture at the first later frame that passes FILTER,\n"
    "              or --post SECONDS after it\n"
    "  --dbc FILE  a DBC file to decode with (-f text or json); may be given several times\n"
    "  -i NAME     interface name written in candump lines (default can0)\n"
    "  --stats FILE  when the capture ends, write its statistics to FILE as JSON\n"
    "              (per identifier, link health, bus load); replaced whole or not at all\n"
    "  --reconnect when the adapter is unplugged, wait for the port to come back,\n"
    "              connect again and go on with the same capture\n"
    "  --layers LIST  print the protocol layers' messages (reassembled ISO-TP\n"
    "              payloads, UDS services, OBD-II values) instead of the frames,\n"
    "              as -f text (default) or json; LIST: isotp, uds, obd2, j1939, canopen, or all\n"
    "  --isotp TX:RX[:ext|:mixed[:ADDR]]  an ISO-TP pair beside the standard\n"
    "              diagnostic ones, identifiers in hex; may be given several times\n"
    "  --frames    with --layers, the frame lines too, in time order\n"
    "  -h, --help  show this text and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "An unplugged adapter (the port hung up or gone) prints \"Line lost: PORT\" on\n"
    "standard error and ends the capture, or with --reconnect prints\n"
    "\"Reconnected: PORT\" when the capture goes on; -n and -t count across it.\n"
    "\n"
    "Exit status: 0 stopped normally (also when the reader of the output goes\n"
    "away, as with '| head'), 1 port not opened or DBC file not read, 2 usage\n"
    "error, 3 adapter initialization failed, 4 no traffic at any bit rate (-r auto),\n"
    "5 output or statistics file not written (a full disk, for instance), 6 line\n"
    "lost (the adapter was unplugged; not with --reconnect).\n";

constexpr const char* kProgram = "kestrune-dump";
constexpr int kNoTrafficStatus = 4;
constexpr int kOutputFailedStatus = 5;
constexpr int kLineLostStatus = 6;

// Once woken by news, the tool waits this much longer before it prints, so
// that under traffic it wakes once per batch of frames instead of once per
// frame; it is also the most a frame waits for its line.
constexpr int kGatherMs = 20;

struct TOptions {
  int32_t Rate = 250000;
  bool AutoRate = false;  // -r auto
  bool Reconnect = false;
  bool Log = false;
  std::optional<int64_t> Count;
  std::optional<uint32_t> TimeLimitMs;
  TTraceFormat Format = TTraceFormat::Trace;
  bool FormatGiven = false;
  std::optional<TDecodedFormat> Decoded;  // -f text|json
  std::string OutPath;                    // -o
  TRotation Rotation;
  TTriggerSettings Trigger;
  bool Triggered = false;  // --start-on or --stop-on
  std::vector<std::string> Dbcs;
  std::string Interface = "can0";
  std::string StatsPath;
  std::string Port;
  TLayerOptions Layers;
};

bool ParseCount(std::string_view text, int64_t& count) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  return ec == std::errc() && end == text.data() + text.size() && count > 0 &&
         count <= std::numeric_limits<int32_t>::max();
}

// A decimal number of seconds, such as "3", "0.5" or "2.25"; at most about 49
// days, since the deadline is measured on the 32-bit tick counter.
bool ParseSeconds(std::string_view text, uint32_t& ms) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                         std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (!(seconds > 0) || seconds > 4.0e6) return false;
  const double rounded = seconds * 1000.0 + 0.5;
  ms = rounded < 1.0 ? 1u : static_cast<uint32_t>(rounded);
  return true;
}

// --rotate, --rotate-time, --max-files, --start-on, --stop-on, --pre, --post.
bool ParseFileOption(std::string_view name, std::string_view value, TOptions& options, std::string& error) {
  bool ok = false;
  if (name == "--rotate") {
    ok = ParseByteSize(value, options.Rotation.MaxBytes);
  } else if (name == "--rotate-time" || name == "--pre" || name == "--post") {
    uint32_t ms = 0;
    ok = ParseSeconds(value, ms);
    const int64_t micros = int64_t{ms} * 1000;
    if (name == "--rotate-time") options.Rotation.MaxMicros = micros;
    if (name == "--pre") options.Trigger.PreMicros = micros;
    if (name == "--post") options.Trigger.PostMicros = micros;
  } else if (name == "--max-files") {
    int64_t count = 0;
    ok = ParseCount(value, count);
    options.Rotation.MaxFiles = static_cast<uint32_t>(count);
  } else {
    TIdFilter filter;
    std::string reason;
    if (!filter.Parse(value, reason) || filter.PassesAll()) {
      error = "invalid filter for " + std::string(name) + ": " + (reason.empty() ? std::string(value) : reason);
      return false;
    }
    (name == "--start-on" ? options.Trigger.StartOn : options.Trigger.StopOn) = filter;
    options.Triggered = true;
    return true;
  }
  if (!ok) error = "invalid value for " + std::string(name) + ": " + std::string(value);
  return ok;
}

// The combinations that make no sense, and -o's format from its extension.
bool CheckOutput(TOptions& options, std::string& error) {
  if (!options.OutPath.empty()) {
    if (options.Decoded) {
      error = "-o writes capture formats, not -f text or json";
      return false;
    }
    if (!options.FormatGiven && !TraceFormatOfPath(options.OutPath, options.Format)) {
      error = "cannot tell the format of " + options.OutPath + " from its extension: give -f";
      return false;
    }
    if (options.Format == TTraceFormat::Trace) {
      error = "-o writes capture formats, not -f trace";
      return false;
    }
  } else {
    if (!options.Decoded && IsBinaryTraceFormat(options.Format)) {
      error = std::string("format ") + TraceFormatName(options.Format) + " is written to a file only: give -o FILE";
      return false;
    }
    if (options.Rotation.Active() || options.Rotation.MaxFiles != 0) {
      error = "--rotate, --rotate-time and --max-files cut the file of -o";
      return false;
    }
  }
  if (options.Rotation.MaxFiles != 0 && !options.Rotation.Active()) {
    error = "--max-files needs --rotate or --rotate-time";
    return false;
  }
  if (options.Trigger.PreMicros != 0 && !options.Trigger.StartOn) {
    error = "--pre needs --start-on";
    return false;
  }
  if (options.Trigger.PostMicros != 0 && !options.Trigger.StopOn) {
    error = "--post needs --stop-on";
    return false;
  }
  return true;
}

// --layers writes decoded lines: text unless -f json says otherwise.
bool CheckDumpLayerOptions(TOptions& options, std::string& error) {
  if (!CheckLayerOptions(options.Layers, error)) return false;
  if (!options.Layers.Enabled) return true;
  if (!options.Decoded && options.Format != TTraceFormat::Trace) {
    error = "--layers needs -f text or -f json";
    return false;
  }
  if (!options.Decoded) options.Decoded = TDecodedFormat::Text;
  return true;
}

TParse ParseArguments(int argc, char** argv, TOptions& options, std::string& error) {
  TArgumentScanner args(argc, argv);
  while (args.Next()) {
    if (const auto asked = args.HelpOrVersion()) return *asked;
    const std::string_view arg = args.Arg();
    if (args.IsOperand()) {
      if (!TakePortOperand(arg, options.Port, error)) return TParse::Error;
      continue;
    }
    if (arg == "-l") {
      options.Log = true;
      continue;
    }
    if (arg == "--reconnect") {
      options.Reconnect = true;
      continue;
    }
    std::string_view value;
    if (args.IsLong("--stats")) {
      if (!args.Value("--stats", value, error, "a file")) return TParse::Error;
      if (value.empty()) {
        error = "empty file name for --stats";
        return TParse::Error;
      }
      options.StatsPath = std::string(value);
      continue;
    }
    // The options of -o's files and of the triggers, each with a value.
    if (arg == "--rotate" || arg == "--rotate-time" || arg == "--max-files" || arg == "--start-on" ||
        arg == "--stop-on" || arg == "--pre" || arg == "--post") {
      if (!args.Value(arg, value, error) || !ParseFileOption(arg, value, options, error)) return TParse::Error;
      continue;
    }
    const TLayerOptionResult layer = ParseLayerOption(args, options.Layers, error);
    if (layer == TLayerOptionResult::Error) return TParse::Error;
    if (layer == TLayerOptionResult::Taken) continue;
    if (arg == "--dbc") {
      if (!args.Value(arg, value, error, "a file") || value.empty()) {
        error = "option --dbc needs a file";
        return TParse::Error;
      }
      options.Dbcs.emplace_back(value);
      continue;
    }
    const char letter = arg[1];
    if (letter != 'r' && letter != 'n' && letter != 't' && letter != 'f' && letter != 'i' && letter != 'o') {
      error = "unknown option '" + std::string(arg) + "'";
      return TParse::Error;
    }
    // "-n 20" or "-n20"
    if (!args.Value(arg.substr(0, 2), value, error)) return TParse::Error;
    bool ok = false;
    if (letter == 'r') {
      options.AutoRate = value == "auto";
      ok = options.AutoRate || ParseRate(value, options.Rate);
    } else if (letter == 'n') {
      int64_t count = 0;
      ok = ParseCount(value, count);
      if (ok) options.Count = count;
    } else if (letter == 't') {
      uint32_t ms = 0;
      ok = ParseSeconds(value, ms);
      if (ok) options.TimeLimitMs = ms;
    } else if (letter == 'f') {
      TDecodedFormat decoded;
      options.FormatGiven = true;
      ok = ParseTraceFormat(value, options.Format);
      if (!ok && ParseDecodedFormat(value, decoded)) {
        ok = true;
        options.Decoded = decoded;
      }
    } else if (letter == 'o') {
      ok = !value.empty();
      if (ok) options.OutPath = std::string(value);
    } else {
      ok = IsValidInterfaceName(value);
      if (ok) options.Interface = std::string(value);
    }
    if (!ok) {
      error = "invalid value for -" + std::string(1, letter) + ": " + std::string(value);
      return TParse::Error;
    }
  }
  if (options.Port.empty()) {
    error = "no port given";
    return TParse::Error;
  }
  if (!options.Dbcs.empty() && !options.Decoded) {
    error = "--dbc needs -f text or -f json";
    return TParse::Error;
  }
  if (!CheckDumpLayerOptions(options, error)) return TParse::Error;
  return CheckOutput(options, error) ? TParse::Run : TParse::Error;
}

// Copies queued log lines to standard error, oldest first, when asked to;
// otherwise just empties the queue so it does not grow for the whole capture.
void DrainLog(TLogger& logger, bool show) {
  std::string batch;
  while (!logger.IsEmpty()) {
    const std::string line = logger.Pop();
    if (!show) continue;
    batch += line;
    batch += '\n';
  }
  if (!batch.empty()) {
    std::fwrite(batch.data(), 1, batch.size(), stderr);
    std::fflush(stderr);
  }
}

// Standard output with every write and flush checked. The first failure ends
// all writing: a reader that has gone (EPIPE, as after `| head`) ends the
// capture as a stop request does; any other failure (ENOSPC on a full disk)
// ends it too and is reported.
class TOutput {
 public:
  bool Write(std::string_view text) {
    if (Failed()) return false;
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return Fail();
    if (std::fflush(stdout) != 0) return Fail();
    return true;
  }

  bool Failed() const { return FError != 0; }
  bool ReaderGone() const { return FError == EPIPE; }
  // The system's description of the failure.
  std::string ErrorText() const { return std::generic_category().message(FError); }

 private:
  bool Fail() {
    FError = errno != 0 ? errno : EIO;
    return false;
  }

  int FError = 0;
};

// The frames the reader thread appends, each taken once, in order. The tool
// follows the trace list (TKestruneTraceList::Follow) and, once a chunk's
// worth has arrived, clears the list: the follower still gets the cleared
// entries, and they are freed as soon as it has moved past them. So the tool
// keeps only what it has not yet written, and the reader thread never waits
// for it: it appends to the list as it does for the window, allocating once
// per chunk of entries.
//
// Thread safety: the main thread is both the list's consumer (Clear) and its
// follower (Follow); the reader thread only appends.
class TFrameSource {
 public:
  explicit TFrameSource(TKestruneTraceList& trace) : Trace(trace) { Trace.StartFollowing(0); }
  ~TFrameSource() { Trace.StopFollowing(); }
  TFrameSource(const TFrameSource&) = delete;
  TFrameSource& operator=(const TFrameSource&) = delete;

  // The next run of new entries (count at least 1), or nullptr. The run stays
  // valid until the next call.
  const TKestruneTraceItem* Next(int32_t& count) {
    if (Trace.Count() >= TKestruneTraceList::kRunSize) Trace.Clear();
    return Trace.Follow(count);
  }

 private:
  TKestruneTraceList& Trace;
};

// Writes the frames that arrived since the last call, at most up to `limit`
// frames in all, in the chosen format: to standard output, or with -o to a
// capture file (cut into numbered files with --rotate), and with triggers only
// the frames between them. Text for standard output goes out in pieces of
// about kPieceBytes, each flushed, so a backlog (a slow reader at the other
// end of a pipe) costs no memory beyond one piece, and a reader sees every
// line whole.
class TTracePrinter {
 public:
  static constexpr size_t kPieceBytes = 64 * 1024;
  static constexpr int kStopCheckMs = 100;

  // With `decoded`, frames are written by it (with their wall-clock time)
  // instead; with `file`, they go there (and `writer` is not used). With
  // `layers` (and then `decoded`), the layers' lines instead, or between the
  // frames'.
  TTracePrinter(TFrameSource& source, TTraceWriter& writer, TDecodedWriter* decoded, TRotatingCapture* file,
                TCaptureTrigger* trigger, bool hasStop, const TTimeAnchor& anchor, TOutput& output,
                TLayerLineWriter* layers = nullptr)
      : Source(source), Writer(writer), Decoded(decoded), File(file), Trigger(trigger), HasStop(hasStop),
        Anchor(anchor), Clock(anchor), Output(output), Layers(layers) {
    Batch.reserve(2 * kPieceBytes);  // one piece and the line that overran it
    if (File == nullptr) Writer.Begin(Batch);
    Flush();
  }
  // The format's closing lines (ASC ends its trigger block), the file closed.
  void Finish() {
    if (File != nullptr) {
      std::string error;
      if (!File->Close(error)) Fail(error);
      return;
    }
    if (Layers != nullptr) Layers->Finish(Batch);
    Writer.End(Batch);
    Flush();
  }

  // Frames taken from the trace (all of them, whatever the triggers keep).
  int64_t Printed() const { return FPrinted; }
  // The triggers' stop window has passed: nothing more will be written.
  bool TriggerFinished() const { return Trigger != nullptr && Trigger->Finished(); }
  // How long the main loop may sleep without news (-1: as long as it likes):
  // once a stop filter may have matched, the window after it must also close
  // on a silent bus.
  int MaxSleepMs() const { return Trigger != nullptr && Trigger->Started() && HasStop ? kStopCheckMs : -1; }
  bool Failed() const { return Output.Failed() || !FFileError.empty(); }
  const std::string& FileError() const { return FFileError; }

  void PrintNew(int64_t limit) {
    int32_t count = 0;
    while (FPrinted < limit && !Failed() && !TriggerFinished()) {
      const TKestruneTraceItem* run = Source.Next(count);
      if (run == nullptr) break;
      const int32_t take = static_cast<int32_t>(std::min<int64_t>(count, limit - FPrinted));
      for (int32_t k = 0; k < take && !Failed(); ++k) Print(run[k]);
      FPrinted += take;
    }
    // Time passes without frames too: the window after a stop closes.
    if (Trigger != nullptr) Trigger->Tick(TickToWallMicros(Anchor, Platform::GetTickCount()));
    if (File != nullptr) {
      std::string error;
      if (!Failed() && !File->Flush(error)) Fail(error);
    }
    Flush();
  }

 private:
  void Print(const TKestruneTraceItem& item) {
    const int64_t micros = Clock.WallMicros(item.TimeStamp()) + item.SubMillis();
    if (Trigger == nullptr) {
      if (File == nullptr && Decoded == nullptr) {
        Writer.Frame(Batch, item);
        if (Batch.size() >= kPieceBytes) Flush();
        return;
      }
      Write(item.Frame(), micros);
      return;
    }
    Pending.clear();
    Trigger->Frame(item.Frame(), micros, Pending);
    for (const TTimedFrame& timed : Pending) Write(timed.Frame, timed.Micros);
  }

  void Write(const TCanFrame& frame, int64_t micros) {
    if (File != nullptr) {
      std::string error;
      if (!Failed() && !File->Frame(frame, micros, error)) Fail(error);
      return;
    }
    if (Layers != nullptr && Decoded != nullptr) {
      Layers->Before(Batch, micros);
      if (Layers->ShowFrames()) Decoded->Frame(Batch, TKestruneTraceItem(frame), micros);
      Layers->Feed(Batch, frame, micros, FLayerIndex++);
    } else if (Decoded != nullptr) {
      Decoded->Frame(Batch, TKestruneTraceItem(frame), micros);
    } else {
      Writer.FrameAt(Batch, frame, micros);
    }
    if (Batch.size() >= kPieceBytes) Flush();
  }

  void Fail(const std::string& error) {
    if (FFileError.empty()) FFileError = error.empty() ? "cannot write the output file" : error;
  }

  void Flush() {
    if (Batch.empty()) return;
    Output.Write(Batch);
    Batch.clear();  // keeps its capacity: no allocation per piece
  }

  TFrameSource& Source;
  TTraceWriter& Writer;
  TDecodedWriter* Decoded;
  TRotatingCapture* File;
  TCaptureTrigger* Trigger;
  bool HasStop;
  TTimeAnchor Anchor;
  TTraceClock Clock;
  TOutput& Output;
  TLayerLineWriter* Layers;
  int64_t FLayerIndex = 0;  // frames fed to the layers, which they name them by
  int64_t FPrinted = 0;
  std::string Batch;
  std::vector<TTimedFrame> Pending;  // what the trigger lets through, reused
  std::string FFileError;
};

void PrintLastError(const std::string& message) {
  std::string text = message;
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void PrintMessage(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Waiting for an unplugged adapter's port to come back: tries it at once,
// then whenever the system announces a serial port device (where it can) and
// as TRetryPolicy says, since a link such as /dev/serial/by-id/... raises no
// event of its own.
class TPortReturn {
 public:
  explicit TPortReturn(TKestruneManager& manager) : Manager(manager) {}

  bool Waiting() const { return Retry.Waiting(); }
  void Begin() {
    Retry.Begin(Platform::GetTickCount());
    // Made once, on the first loss: nothing is watched before it is needed.
    if (!Monitor) Monitor = Platform::CreatePortMonitor();
  }
  // What the main loop also sleeps on (-1 for nothing).
  intptr_t Handle() const { return Retry.Waiting() && Monitor ? Monitor->Handle() : -1; }
  // The handle fired: a device came or went, so try now.
  void DeviceChanged() {
    if (Monitor && Monitor->TakeChange()) Retry.DeviceEvent(Platform::GetTickCount());
  }
  // How long until the next try, in ms (0: now).
  int MsUntilTry() const { return Retry.MsUntilTry(Platform::GetTickCount()); }
  // Tries when it is time; true once the connection runs again.
  bool TryWhenDue() {
    if (!Retry.Due(Platform::GetTickCount())) return false;
    // Events that came meanwhile are answered by this try.
    if (Monitor) Monitor->TakeChange();
    const TRetryOutcome outcome = Manager.TryReconnect();
    Retry.Tried(outcome, Platform::GetTickCount());
    return outcome == TRetryOutcome::Connected;
  }

 private:
  TKestruneManager& Manager;
  std::unique_ptr<Platform::TPortMonitor> Monitor;
  TRetryPolicy Retry;
};

// The capture's parts, as main's steps share them.
struct TCapture {
  explicit TCapture(const TOptions& options) : Options(options) {}

  const TOptions& Options;
  Platform::TStopRequest* Stop = nullptr;
  TDbcDecoder Decoder;
  // Frames, log lines, a lost line and a detection's result wake the main
  // loop; it sleeps in between.
  Platform::TWakeup News;
  TLogger Logger;
  TCanSettings Settings;
  TKestruneManager Manager;
  TOutput Output;
  // The capture's own end (no traffic, a lost line), 0 for a normal one.
  int Status = 0;
};

// The DBC files of --dbc; their warnings go to standard error. False (and
// the reason printed) when one cannot be read.
bool LoadDbcFiles(TCapture& capture) {
  for (const std::string& path : capture.Options.Dbcs) {
    const TDbcLoadReport& report = capture.Decoder.Load(path);
    // Stopped while setting up: nothing was captured.
    if (capture.Stop->Requested()) return false;
    if (!report.Ok) {
      std::fprintf(stderr, "kestrune-dump: %s\n", report.Error.c_str());
      return false;
    }
    for (const TDbcWarning& w : report.Warnings) std::fprintf(stderr, "%s: %s\n", path.c_str(), w.Text.c_str());
  }
  return true;
}

// Opens the port and runs the handshake; 0 when the capture runs, else the
// exit status (the reason printed).
int OpenAndHandshake(TCapture& capture) {
  const TOptions& options = capture.Options;
  capture.Logger.SetWatcher(&capture.News);
  // -r auto: the handshake sets the first rate to be tried.
  capture.Settings.Rate = options.AutoRate ? DetectionRates().front() : options.Rate;
  TKestruneManager& manager = capture.Manager;
  manager.SetLogger(&capture.Logger);
  manager.SetSettings(&capture.Settings);
  manager.SetWatcher(&capture.News);

  if (!manager.OpenPort(options.Port)) {
    DrainLog(capture.Logger, options.Log);
    PrintLastError(manager.LastError());
    return 1;
  }
  const bool started = manager.Start();
  DrainLog(capture.Logger, options.Log);
  if (!started) {
    manager.Stop();
    manager.ClosePort();
    DrainLog(capture.Logger, options.Log);
    std::fputs("Adapter initialization failed\n", stderr);
    return 3;
  }
  return 0;
}

// Prints frames until the count or the time is reached, a stop is asked for,
// the output fails, -r auto finds nothing or the line is lost (without
// --reconnect); waits for a lost port and goes on with it otherwise.
void CaptureLoop(TCapture& capture, TTracePrinter& printer) {
  const TOptions& options = capture.Options;
  TKestruneManager& manager = capture.Manager;
  // Until a rate is found; a detection cut short by a lost line starts again
  // once the line is back.
  bool detecting = options.AutoRate && manager.StartDetection();
  TPortReturn portReturn(manager);

  const int64_t limit = options.Count ? *options.Count : std::numeric_limits<int64_t>::max();
  const uint32_t startTick = Platform::GetTickCount();
  // The time left of -t, in ms; -1 for no limit.
  auto timeLeftMs = [&]() -> int {
    if (!options.TimeLimitMs) return -1;
    const uint32_t elapsed = Platform::GetTickCount() - startTick;
    return elapsed >= *options.TimeLimitMs ? 0 : static_cast<int>(*options.TimeLimitMs - elapsed);
  };
  for (;;) {
    printer.PrintNew(limit);
    DrainLog(capture.Logger, options.Log);
    // With -n, a detection that heard the frames is about to say at which
    // rate: its answer is waited for.
    if (printer.Failed() || printer.TriggerFinished() || (printer.Printed() >= limit && !detecting)) break;

    TDetectResult detected;
    // A detection cut short by a lost line is no verdict on the bus: the
    // loss is handled below, and the detection starts again after it.
    if (detecting && manager.TakeDetectionResult(detected) && !detected.LineLost) {
      detecting = false;
      if (!detected.Rate) {
        PrintMessage("No traffic at any bit rate");
        capture.Status = kNoTrafficStatus;
        break;
      }
      capture.Settings.Rate = *detected.Rate;  // what a reconnection sets
      PrintMessage("Detected bit rate: " + std::to_string(*detected.Rate));
    }

    if (!portReturn.Waiting() && manager.LineState().State == TLineState::Lost) {
      PrintMessage("Line lost: " + options.Port);
      if (!options.Reconnect) {
        capture.Status = kLineLostStatus;
        break;
      }
      portReturn.Begin();
    }
    if (portReturn.TryWhenDue()) {
      DrainLog(capture.Logger, options.Log);
      PrintMessage("Reconnected: " + options.Port);
      if (detecting && !manager.StartDetection()) detecting = false;
      continue;
    }

    const int left = timeLeftMs();
    if (left == 0) break;
    int waitMs = left;
    if (const int most = printer.MaxSleepMs(); most >= 0) waitMs = waitMs < 0 ? most : std::min(waitMs, most);
    if (portReturn.Waiting()) {
      const int untilTry = portReturn.MsUntilTry();
      waitMs = waitMs < 0 ? untilTry : std::min(waitMs, untilTry);
    }
    const Platform::TWakeup::TResult woken = capture.News.Wait(waitMs, capture.Stop, portReturn.Handle());
    if (woken == Platform::TWakeup::TResult::Stop) break;
    if (woken == Platform::TWakeup::TResult::Handle) portReturn.DeviceChanged();
    if (woken == Platform::TWakeup::TResult::Notified) {
      const int stillLeft = timeLeftMs();
      if (capture.Stop->Wait(stillLeft < 0 ? kGatherMs : std::min(kGatherMs, stillLeft))) break;
    }
  }
}

// Stops and closes, prints what came before the stop, writes --stats; the
// exit status.
int Finish(TCapture& capture, TTracePrinter& printer) {
  const TOptions& options = capture.Options;
  TKestruneManager& manager = capture.Manager;
  manager.Stop();
  manager.ClosePort();
  // Frames that arrived after the last drain were received before the stop:
  // they belong to the capture (up to the count, when one was given).
  printer.PrintNew(options.Count ? *options.Count : std::numeric_limits<int64_t>::max());
  printer.Finish();
  DrainLog(capture.Logger, options.Log);
  bool statsWritten = true;
  if (!options.StatsPath.empty()) {
    std::string reason;
    statsWritten =
        SaveStatsFile(options.StatsPath, manager.Stats(), manager.LinkStats(), Platform::GetTickCount(), reason);
    if (!statsWritten) std::fputs((std::string(kProgram) + ": " + reason + "\n").c_str(), stderr);
  }
  if (!printer.FileError().empty()) {
    std::fputs((std::string(kProgram) + ": " + printer.FileError() + "\n").c_str(), stderr);
    return kOutputFailedStatus;
  }
  if (capture.Output.Failed() && !capture.Output.ReaderGone()) {
    const std::string message = std::string(kProgram) + ": cannot write output: " + capture.Output.ErrorText() + "\n";
    std::fputs(message.c_str(), stderr);
    return kOutputFailedStatus;
  }
  // The capture's own end (no traffic, a lost line) says more than a
  // statistics file that could not be written.
  if (capture.Status != 0) return capture.Status;
  return statsWritten ? 0 : kOutputFailedStatus;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the manager starts any thread, so that SIGINT and SIGTERM reach only
  // this loop and never interrupt a worker.
  Platform::TStopRequest stop;
  Platform::IgnoreBrokenPipe();
  // A DBC file that is a FIFO without a writer must not outlast a stop request.
  Platform::SetInputInterrupt(stop.Handle());

  TOptions options;
  std::string error;
  const TParse outcome = ParseArguments(argc, argv, options, error);
  if (const auto status = CommandLineExit(outcome, kProgram, kUsage, error)) return *status;

  TCapture capture(options);
  capture.Stop = &stop;
  if (!LoadDbcFiles(capture)) return stop.Requested() ? 128 + stop.Signal() : 1;
  // The file comes first: one that cannot be created ends the run before
  // the port is touched.
  std::optional<TRotatingCapture> file;
  if (!options.OutPath.empty()) {
    file.emplace(options.Format, options.Rotation, options.Interface);
    std::string reason;
    if (!file->Open(options.OutPath, reason)) {
      std::fputs((std::string(kProgram) + ": " + reason + "\n").c_str(), stderr);
      return kOutputFailedStatus;
    }
  }
  if (const int status = OpenAndHandshake(capture); status != 0) return status;

  TTraceWriter writer(options.Format, capture.Manager.TimeAnchor(), options.Interface);
  std::optional<TDecodedWriter> decoded;
  if (options.Decoded) decoded.emplace(*options.Decoded, options.Dbcs.empty() ? nullptr : &capture.Decoder);
  std::optional<TLayerLineWriter> layers;
  if (options.Layers.Enabled)
    layers.emplace(options.Layers, options.Decoded == TDecodedFormat::Json ? TLayerFormat::Json : TLayerFormat::Text,
                   options.Dbcs.empty() ? nullptr : &capture.Decoder);
  std::optional<TCaptureTrigger> trigger;
  if (options.Triggered) trigger.emplace(options.Trigger);
  TFrameSource source(capture.Manager.TraceList());
  TTracePrinter printer(source, writer, decoded ? &*decoded : nullptr, file ? &*file : nullptr,
                        trigger ? &*trigger : nullptr, options.Trigger.StopOn.has_value(),
                        capture.Manager.TimeAnchor(), capture.Output, layers ? &*layers : nullptr);
  CaptureLoop(capture, printer);
  return Finish(capture, printer);
}
