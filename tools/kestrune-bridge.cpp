// kestrune-bridge: lets any slcan (LAWICEL) host use the adapter. Opens the
// adapter through the same connection manager as kestrune-dump, makes a
// pseudo-terminal that a host opens like a serial slcan adapter (python-can's
// slcan interface, slcand for SocketCAN, analyzers with a LAWICEL
// connection), and speaks slcan there: the host's O or L runs the handshake,
// C stops the adapter, and every frame received in between goes to the host
// as its slcan line. The connection only listens: frames the host asks to
// send are refused.
//
// Threads: the manager's reader and task threads fill the trace list; this
// program's one thread follows it, answers the host and writes to the
// pseudo-terminal without ever waiting for the host. Frames that do not fit
// the bounded buffer of a host that stopped reading are dropped and counted.
//
// Exit status: 0 after SIGINT or SIGTERM, 1 when the port cannot be opened or
// the pseudo-terminal or its link cannot be made, 2 for a usage error, 3 when
// the adapter does not acknowledge the init command (--rate auto), 4 when
// --rate auto hears no traffic at any rate.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/CommandLine.h"
#include "config/CanRateList.h"
#include "config/CanSettings.h"
#include "connection/KestruneManager.h"
#include "connection/LineState.h"
#include "connection/RateDetection.h"
#include "platform/PortLink.h"
#include "platform/PseudoTerminal.h"
#include "platform/Signals.h"
#include "platform/Tick.h"
#include "platform/Wakeup.h"
#include "slcan/Slcan.h"
#include "store/KestruneTrace.h"
#include "store/Logger.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrune-bridge [--rate RATE|auto] [--link PATH] [--reconnect] [-l] PORT\n"
    "Connects to the CAN adapter on PORT and offers it as an slcan (LAWICEL)\n"
    "serial adapter on a pseudo-terminal, printed as \"Bridge: PATH\", for\n"
    "python-can, slcand (SocketCAN) and other slcan hosts. Runs until stopped\n"
    "(Ctrl+C, SIGTERM).\n"
    "\n"
    "  PORT          serial port: a device path (/dev/ttyUSB0) or a device name (ttyUSB0)\n"
    "  --rate RATE   CAN bit rate in bit/s until the host sets one with S0..S8\n"
    "                (default 250000)\n"
    "  --rate auto   find the bus's bit rate first (\"Detected bit rate: N\")\n"
    "  --link PATH   also make PATH a symbolic link to the pseudo-terminal, a name\n"
    "                that stays the same from run to run (an old link there is replaced)\n"
    "  --reconnect   when the adapter is unplugged, wait for the port to come back\n"
    "                and open the host's channel again\n"
    "  -l            copy the connection's log lines to standard error\n"
    "  -h, --help    show this text and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "The adapter connection only listens: frames the host asks to send (t, T,\n"
    "r, R) are refused with BELL. An unplugged adapter prints \"Line lost: PORT\"\n"
    "and closes the host's channel (F answers BELL); with --reconnect,\n"
    "\"Reconnected: PORT\" when it is back. Frames a host does not read in time\n"
    "are dropped and counted (\"Dropped N frames: the host did not read them\").\n"
    "\n"
    "Exit status: 0 stopped, 1 port, pseudo-terminal or link not made, 2 usage\n"
    "error, 3 adapter initialization failed (--rate auto), 4 no traffic at any\n"
    "bit rate (--rate auto).\n";

constexpr const char* kProgram = "kestrune-bridge";
constexpr int kInitFailedStatus = 3;
constexpr int kNoTrafficStatus = 4;

// While the adapter is away (--reconnect), how often the port is tried again.
constexpr uint32_t kReconnectRetryMs = 1000;
// Once woken by frames, wait this much longer so that under traffic the
// program wakes once per batch of frames; also the most a frame waits.
constexpr int kGatherMs = 20;
// While the host leaves bytes unread, how often writing is tried again when
// no frame comes to wake the bridge sooner (a silent bus: at most 5 a second).
constexpr int kBlockedRetryMs = 200;
// The trace list is only a hand-over here: it is emptied whenever it holds
// this many entries (the follower keeps those it has not had yet).
constexpr int32_t kClearAfter = 1 << 16;
// At most this much of the host's input is taken per turn, so that a flood
// of commands does not hold up the frames.
constexpr size_t kHostChunk = 1024;

// The version and serial number the host is told: the bridge is no device
// of its own, so fixed values.
constexpr std::string_view kVersionReply = "V0110\r";
constexpr std::string_view kDetailedVersionReply = "v0110\r";
constexpr std::string_view kSerialReply = "NKB01\r";

struct TOptions {
  int32_t Rate = 250000;
  bool AutoRate = false;
  bool Reconnect = false;
  bool Log = false;
  std::string Link;
  std::string Port;
};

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
    // "--rate 500000" or "--rate=500000", likewise --link
    const std::string_view name = args.IsLong("--rate") ? "--rate" : args.IsLong("--link") ? "--link" : "";
    if (name.empty()) {
      error = "unknown option '" + std::string(arg) + "'";
      return TParse::Error;
    }
    std::string_view value;
    if (!args.Value(name, value, error)) return TParse::Error;
    if (name == "--rate") {
      options.AutoRate = value == "auto";
      if (!options.AutoRate && !ParseRate(value, options.Rate)) {
        error = "invalid value for --rate: " + std::string(value);
        return TParse::Error;
      }
    } else {
      if (value.empty()) {
        error = "empty path for --link";
        return TParse::Error;
      }
      options.Link = std::string(value);
    }
  }
  if (options.Port.empty()) {
    error = "no port given";
    return TParse::Error;
  }
  return TParse::Run;
}

void PrintMessage(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void PrintLastError(const std::string& message) {
  std::string text = message;
  std::replace(text.begin(), text.end(), '\r', '\n');
  PrintMessage(text);
}

void DrainLog(TLogger& logger, bool show) {
  while (!logger.IsEmpty()) {
    const std::string line = logger.Pop();
    if (show) PrintMessage(line);
  }
}

// What goes to the host, in order: replies and frame lines. Bounded: a frame
// that finds the buffer full (the host is not reading) is dropped and
// counted; replies always get in, since the host's commands are only read
// while the buffer has room (Full() false), which bounds them too. Writing
// never waits for the host.
class THostOutput {
 public:
  static constexpr size_t kCapacity = 32 * 1024;
  // The most replies one turn's input (kHostChunk bytes) can make: six bytes
  // for a two-byte command.
  static constexpr size_t kReplyRoom = 3 * kHostChunk + 64;

  explicit THostOutput(Platform::TPseudoTerminal& pty) : Pty(pty) { Buffer.reserve(kCapacity + kReplyRoom); }

  void Reply(std::string_view text) { Buffer.append(text); }
  void Frame(const TKestruneTraceItem& item, bool timeStamp) {
    if (Buffer.size() + kSlcanMaxFrameChars > kCapacity) {
      ++FDropped;
      Overrun = true;
      return;
    }
    char line[kSlcanMaxFrameChars];
    Buffer.append(line, FormatSlcanFrame(item, timeStamp, line));
  }
  bool Full() const { return Buffer.size() >= kCapacity; }
  bool Pending() const { return !Buffer.empty(); }

  // Writes what the host takes now.
  void Flush() {
    if (Buffer.empty()) return;
    const long n = Pty.WriteSome(reinterpret_cast<const uint8_t*>(Buffer.data()), Buffer.size(), 0);
    if (n > 0) Buffer.erase(0, static_cast<size_t>(n));  // keeps its capacity
  }
  // Frames and replies not yet written: a host that closes its channel has
  // no use for them, nor has the next host that opens the port.
  void Discard() {
    Buffer.clear();
    Pty.DiscardUnread();
  }

  uint64_t Dropped() const { return FDropped; }
  // The F status's data-overrun flag: set by a drop, cleared by reading it.
  bool TakeOverrun() { return std::exchange(Overrun, false); }

 private:
  Platform::TPseudoTerminal& Pty;
  std::string Buffer;
  uint64_t FDropped = 0;
  bool Overrun = false;
};

class TBridge {
 public:
  TBridge(const TOptions& options, TKestruneManager& manager, TCanSettings& settings, TLogger& logger,
          Platform::TPseudoTerminal& pty, int32_t rate)
      : Options(options), Manager(manager), Settings(settings), Logger(logger), Pty(pty), Output(pty), Rate(rate) {}

  void Run(Platform::TStopRequest& stop, Platform::TWakeup& news) {
    TKestruneTraceList& trace = Manager.TraceList();
    trace.StartFollowing();
    for (;;) {
      if (!Output.Full()) ReadHost();
      PumpFrames(trace);
      Output.Flush();
      ReportDrops();
      WatchLine();
      DrainLog(Logger, Options.Log);

      int waitMs = -1;
      if (Output.Pending()) waitMs = kBlockedRetryMs;
      if (Channel == TChannel::Lost && Options.Reconnect) {
        const auto ahead = static_cast<int32_t>(NextTryTick - Platform::GetTickCount());
        const int untilTry = ahead > 0 ? ahead : 0;
        waitMs = waitMs < 0 ? untilTry : std::min(waitMs, untilTry);
      }
      // A host whose replies are not read is not read either, so its input
      // waits in the pseudo-terminal instead of growing the reply buffer.
      const intptr_t hostHandle = Output.Full() ? -1 : Pty.ReadHandle();
      const Platform::TWakeup::TResult woken = news.Wait(waitMs, &stop, hostHandle);
      if (woken == Platform::TWakeup::TResult::Stop) break;
      if (woken == Platform::TWakeup::TResult::Notified && Channel == TChannel::Open) {
        if (stop.Wait(kGatherMs)) break;
      }
    }
    trace.StopFollowing();
    CloseChannel();
    Manager.ClosePort();
    DrainLog(Logger, Options.Log);
    ReportDrops(true);
  }

 private:
  // Closed: no host channel (before O, after C, after a loss without
  // --reconnect). Open: the adapter runs and its frames go to the host.
  // Lost: the host opened the channel, the adapter is gone, and with
  // --reconnect it is tried again.
  enum class TChannel { Closed, Open, Lost };

  void ReadHost() {
    uint8_t bytes[kHostChunk];
    const long n = Pty.Read(bytes, sizeof bytes, 0);
    if (n <= 0) return;
    Lines.Feed(bytes, static_cast<size_t>(n), [this](std::string_view line) { Command(line); });
  }

  void Command(std::string_view line) {
    using K = TSlcanCommandKind;
    const TSlcanCommand command = ParseSlcanCommand(line);
    bool ok = false;
    switch (command.Kind) {
      case K::Open:
      case K::ListenOnly:
        ok = Channel == TChannel::Closed && OpenChannel();
        break;
      case K::Close:
        // Also from Closed: hosts close first to start from a known state.
        if (Channel != TChannel::Closed) {
          CloseChannel();
          Output.Discard();
        }
        ok = true;
        break;
      case K::SetRate: {
        // slcan allows a rate change only while the channel is closed.
        const auto rate = static_cast<int32_t>(SlcanStandardRate(command.Arg));
        ok = Channel == TChannel::Closed && Rates.IndexOfRate(rate) >= 0;
        if (ok) Rate = rate;
        break;
      }
      case K::TimeStamps:
        ok = Channel == TChannel::Closed;
        if (ok) TimeStamps = command.Arg != 0;
        break;
      case K::Version:
        Output.Reply(kVersionReply);
        return;
      case K::DetailedVersion:
        Output.Reply(kDetailedVersionReply);
        return;
      case K::SerialNumber:
        Output.Reply(kSerialReply);
        return;
      case K::Status:
        // Only an open channel has a status; a lost adapter shows as closed.
        if (Channel == TChannel::Open) {
          char reply[5];
          std::snprintf(reply, sizeof reply, "F%02X\r", Output.TakeOverrun() ? 0x08 : 0x00);
          Output.Reply(reply);
          return;
        }
        break;
      case K::AutoPoll:
      case K::Acceptance:
        ok = true;
        break;
      case K::Transmit:
        if (!TransmitRefusalShown) {
          TransmitRefusalShown = true;
          PrintMessage(std::string(kProgram) +
                       ": the adapter connection only listens: frames from the host are not sent");
        }
        break;
      case K::BitTiming:
      case K::Invalid:
        break;
    }
    Output.Reply(ok ? std::string_view(&kSlcanOk, 1) : std::string_view(&kSlcanError, 1));
  }

  bool OpenChannel() {
    if (!Manager.IsOpen() && !Manager.OpenPort(Options.Port)) {
      DrainLog(Logger, Options.Log);
      PrintLastError(Manager.LastError());
      return false;
    }
    Settings.Rate = Rate;
    if (!Manager.Start()) {
      // Closed too, so that the next O opens the port anew: the adapter may
      // have been unplugged and plugged in again meanwhile.
      Manager.Stop();
      Manager.ClosePort();
      DrainLog(Logger, Options.Log);
      PrintMessage("Adapter initialization failed");
      return false;
    }
    Channel = TChannel::Open;
    return true;
  }

  void CloseChannel() {
    if (Channel == TChannel::Closed) return;
    Manager.Stop();
    Channel = TChannel::Closed;
  }

  void PumpFrames(TKestruneTraceList& trace) {
    int32_t count = 0;
    while (const TKestruneTraceItem* run = trace.Follow(count)) {
      // Frames the reader took before a close or a loss are not sent after it.
      if (Channel != TChannel::Open) continue;
      for (int32_t k = 0; k < count; ++k) Output.Frame(run[k], TimeStamps);
    }
    if (trace.Count() >= kClearAfter) trace.Clear();
  }

  // Says once per run of drops, when it has ended (or at exit), how many
  // frames the host missed in all.
  void ReportDrops(bool atExit = false) {
    if (Output.Dropped() == ReportedDrops) return;
    if (!atExit && Output.Pending()) return;  // the host has not caught up yet
    ReportedDrops = Output.Dropped();
    PrintMessage("Dropped " + std::to_string(ReportedDrops) + " frames: the host did not read them");
  }

  void WatchLine() {
    if (Channel == TChannel::Open && Manager.LineState().State == TLineState::Lost) {
      PrintMessage("Line lost: " + Options.Port);
      if (Options.Reconnect) {
        Channel = TChannel::Lost;
        NextTryTick = Platform::GetTickCount();
      } else {
        // The host's channel is closed; its next O opens the port anew.
        CloseChannel();
        Manager.ClosePort();
      }
    }
    if (Channel != TChannel::Lost) return;
    if (static_cast<int32_t>(NextTryTick - Platform::GetTickCount()) > 0) return;
    if (Manager.Reconnect()) {
      Channel = TChannel::Open;
      PrintMessage("Reconnected: " + Options.Port);
    } else {
      NextTryTick = Platform::GetTickCount() + kReconnectRetryMs;
    }
  }

  const TOptions& Options;
  TKestruneManager& Manager;
  TCanSettings& Settings;
  TLogger& Logger;
  Platform::TPseudoTerminal& Pty;
  THostOutput Output;
  TSlcanLineReader Lines;
  TCanRateList Rates;
  int32_t Rate;
  TChannel Channel = TChannel::Closed;
  bool TimeStamps = false;
  bool TransmitRefusalShown = false;
  uint64_t ReportedDrops = 0;
  uint32_t NextTryTick = 0;
};

// --rate auto: runs the adapter until the detection has a verdict.
std::optional<int32_t> DetectRate(TKestruneManager& manager, TLogger& logger, bool log, Platform::TWakeup& news,
                                  Platform::TStopRequest& stop, int& status) {
  if (!manager.Start()) {
    manager.Stop();
    DrainLog(logger, log);
    PrintMessage("Adapter initialization failed");
    status = kInitFailedStatus;
    return std::nullopt;
  }
  std::optional<int32_t> rate;
  status = 0;
  if (manager.StartDetection()) {
    for (;;) {
      DrainLog(logger, log);
      TDetectResult result;
      if (manager.TakeDetectionResult(result)) {
        if (result.Rate) {
          rate = *result.Rate;
          PrintMessage("Detected bit rate: " + std::to_string(*rate));
        } else {
          PrintMessage(result.LineLost ? "Line lost: " + manager.PortName() : "No traffic at any bit rate");
          status = result.LineLost ? 1 : kNoTrafficStatus;
        }
        break;
      }
      if (news.Wait(-1, &stop) == Platform::TWakeup::TResult::Stop) break;
    }
  }
  manager.Stop();
  DrainLog(logger, log);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the manager starts any thread, so that SIGINT and SIGTERM reach
  // only the main loop.
  Platform::TStopRequest stop;
  Platform::IgnoreBrokenPipe();

  TOptions options;
  std::string error;
  const TParse outcome = ParseArguments(argc, argv, options, error);
  if (const auto status = CommandLineExit(outcome, kProgram, kUsage, error)) return *status;

  Platform::TWakeup news;
  TLogger logger;
  logger.SetWatcher(&news);
  TCanSettings settings;
  settings.Rate = options.AutoRate ? DetectionRates().front() : options.Rate;
  TKestruneManager manager;
  manager.SetLogger(&logger);
  manager.SetSettings(&settings);
  manager.SetWatcher(&news);
  // The statistics serve the window; nothing here reads them.
  manager.SetStatisticsEnabled(false);

  if (!manager.OpenPort(options.Port)) {
    DrainLog(logger, options.Log);
    PrintLastError(manager.LastError());
    return 1;
  }
  int32_t rate = options.Rate;
  if (options.AutoRate) {
    int status = 0;
    const std::optional<int32_t> detected = DetectRate(manager, logger, options.Log, news, stop, status);
    if (!detected) {
      manager.ClosePort();
      return status;
    }
    rate = *detected;
  }

  Platform::TPseudoTerminal pty;
  if (!pty.IsOpen()) {
    manager.ClosePort();
    PrintMessage(std::string(kProgram) + ": cannot create a pseudo-terminal");
    return 1;
  }
  // A link left behind by an earlier run (the pseudo-terminal it named is
  // gone) is replaced.
  Platform::TPortLink link;
  if (!options.Link.empty() && !link.Create(options.Link, pty.PortPath(), true, error)) {
    manager.ClosePort();
    PrintMessage(std::string(kProgram) + ": " + error);
    return 1;
  }
  const std::string announce = "Bridge: " + pty.PortPath() + "\n";
  std::fputs(announce.c_str(), stdout);
  std::fflush(stdout);

  TBridge bridge(options, manager, settings, logger, pty, rate);
  bridge.Run(stop, news);
  return 0;
}
