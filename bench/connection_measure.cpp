// Measures the connection end to end, with the simulated adapter on a
// pseudo-terminal and the connection manager in this process:
//
//   1. throughput: `kestrune-sim --flood N` into the manager's stores; frames
//      per second, CPU time per frame, and a check that every sequence number
//      arrived once and in order;
//   2. wake-ups per second of this process while connected to a silent adapter;
//   3. CPU share of this process while the adapter is unplugged;
//   4. wake-ups per second of a whole kestrune-dump process on a silent line;
//   5. kestrune-dump at the adapter's line rate (`kestrune-sim --flood --paced`,
//      the 115200-baud line kept full): its CPU time against that of `cat`
//      reading the same kind of stream at the same time, and how long a frame
//      takes from being decoded to its line in the output;
//   6. an unplugged adapter (`kestrune-sim --hangup-after --replug-after
//      --link`): how soon kestrune-dump ends after the hang-up; what
//      kestrune-dump --reconnect costs (CPU share, wake-ups per second) while
//      it waits for the port to come back; and the time from the re-plug to
//      the connection running again and to the first frame in its output;
//   7. bit-rate detection: the time the manager takes to find each of the
//      fifteen rates on `kestrune-sim --bus-rate`, and to give up on a
//      silent bus;
//   8. replay: `kestrune-sim --replay` of a capture with known gaps into
//      kestrune-dump, and how far the gaps it prints are off;
//
// and, as a check on the simulator, the line load of its default bus traffic.
//
//   connection_measure [FRAMES]     (default 500000)
//
// Prints its figures and whether each goal is met; exits 1 when a frame was
// lost or reordered or a goal is missed, so it can gate a run.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/ChildMeasure.h"
#include "config/CanSettings.h"
#include "connection/KestruneManager.h"
#include "connection/RateDetection.h"
#include "platform/ProcessStats.h"
#include "platform/SerialPort.h"
#include "platform/Tick.h"
#include "protocol/KestrunePacket.h"
#include "protocol/KestruneWire.h"
#include "store/KestruneTrace.h"
#include "store/Logger.h"

namespace {

using namespace BenchSupport;

constexpr double kGoalFramesPerSecond = 50000;
constexpr double kGoalIdleWakeupsPerSecond = 20;
constexpr double kGoalUnpluggedCpuShare = 0.01;
constexpr double kGoalDumpIdleWakeupsPerSecond = 5;
constexpr double kGoalDumpCpuAgainstCat = 1.5;
constexpr double kGoalDumpLatencyMs = 50;
constexpr int kIdleSeconds = 3;
constexpr int kUnpluggedSeconds = 3;
constexpr int kLineRateSeconds = 5;
constexpr int kLatencySeconds = 3;
constexpr double kGoalLostExitMs = 1000;
constexpr double kGoalWaitingCpuShare = 0.005;
constexpr double kGoalWaitingWakeupsPerSecond = 5;
constexpr int kWaitingSeconds = 5;
constexpr double kGoalReplayGapErrorMs = 5;

const std::string kBin = KESTRUNE_BIN_DIR;

struct TSample {
  Platform::TProcessStats Stats;
  uint32_t Tick = 0;
};

TSample Sample() {
  TSample s;
  Platform::ReadProcessStats(s.Stats);
  s.Tick = Platform::GetTickCount();
  return s;
}

// A simulator started on its own, with the port it prints first.
struct TSim {
  TSim(TScratchDir& dir, const std::string& name, const std::vector<std::string>& simArgs)
      : Started(StartChild(dir, name, Command(simArgs))), Port(Started.Line) {}
  ~TSim() { StopChild(*Started.Process); }
  static std::vector<std::string> Command(const std::vector<std::string>& simArgs) {
    std::vector<std::string> args{kBin + "/kestrune-sim"};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    return args;
  }
  TStartedChild Started;
  std::string Port;
};

// A simulator and a connected manager for one measurement.
class TSession {
 public:
  TSession(TScratchDir& dir, const std::string& name, const std::vector<std::string>& simArgs)
      : Sim(dir, name, simArgs), Port(Sim.Port) {
    Settings.Rate = 250000;
    Manager.SetLogger(&Logger);
    Manager.SetSettings(&Settings);
  }

  ~TSession() {
    Manager.Stop();
    Manager.ClosePort();
  }

  bool Connect() {
    if (Port.empty()) return false;  // StartChild said why
    if (!Manager.OpenPort(Port)) {
      std::fprintf(stderr, "cannot open %s: %s\n", Port.c_str(), Manager.LastError().c_str());
      return false;
    }
    if (!Manager.Start()) {
      std::fprintf(stderr, "adapter initialization failed on %s\n", Port.c_str());
      return false;
    }
    return true;
  }

  TKestruneManager& Connection() { return Manager; }

 private:
  TSim Sim;
  std::string Port;
  TLogger Logger;
  TCanSettings Settings;
  TKestruneManager Manager;
};

uint32_t Sequence(const TKestruneTraceItem& item) {
  return uint32_t{item.Data(0)} | uint32_t{item.Data(1)} << 8 | uint32_t{item.Data(2)} << 16 |
         uint32_t{item.Data(3)} << 24;
}

bool MeasureThroughput(TScratchDir& dir, uint32_t frames) {
  std::printf("throughput: kestrune-sim --flood %u through a pseudo-terminal into the stores\n", frames);
  TSession session(dir, "flood", {"--flood", std::to_string(frames)});
  if (!session.Connect()) return false;
  TKestruneTraceList& trace = session.Connection().TraceList();

  const TSample begin = Sample();
  // Polled every millisecond: the check costs next to nothing against the
  // reader thread's work, and the frames' own time stamps give the rate.
  int32_t count = 0;
  int32_t seen = 0;
  uint32_t lastChange = Platform::GetTickCount();
  while ((count = trace.Count()) < static_cast<int32_t>(frames)) {
    Platform::SleepMs(1);
    if (count != seen) {
      seen = count;
      lastChange = Platform::GetTickCount();
    } else if (Platform::GetTickCount() - lastChange > 10000) {
      break;  // nothing for ten seconds: frames are missing
    }
  }
  const TSample end = Sample();
  session.Connection().Stop();

  count = trace.Count();
  uint64_t wrong = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TKestruneTraceItem& item = *trace.ItemAt(i);
    if (Sequence(item) == static_cast<uint32_t>(i)) continue;
    if (wrong++ == 0)
      std::printf("  first out of place       entry %d holds %u, decoded %u ms after the first frame\n", i,
                  Sequence(item), item.TimeStamp() - trace.ItemAt(0)->TimeStamp());
  }
  const uint64_t missing = count < static_cast<int32_t>(frames) ? frames - static_cast<uint32_t>(count) : 0;
  const uint64_t extra = count > static_cast<int32_t>(frames) ? static_cast<uint32_t>(count) - frames : 0;

  // The frames' time stamps: first decoded to last decoded.
  double spanMs = 0;
  if (count > 1) spanMs = static_cast<double>(trace.ItemAt(count - 1)->TimeStamp() - trace.ItemAt(0)->TimeStamp());
  const double wallMs = static_cast<double>(end.Tick - begin.Tick);
  const double rate = spanMs > 0 ? (count - 1) * 1000.0 / spanMs : 0;
  const double cpu = end.Stats.CpuSeconds() - begin.Stats.CpuSeconds();

  std::printf("  frames received          %d of %u (missing %llu, extra %llu, out of place %llu)\n", count, frames,
              static_cast<unsigned long long>(missing), static_cast<unsigned long long>(extra),
              static_cast<unsigned long long>(wrong));
  std::printf("  first to last frame      %.0f ms (wall time of the wait %.0f ms)\n", spanMs, wallMs);
  std::printf("  frames per second        %.0f (goal >= %.0f, %.0fx the line rate of ~550)\n", rate,
              kGoalFramesPerSecond, rate / 550.0);
  std::printf("  CPU per frame            %.2f us (user %.3f s, system %.3f s)\n",
              count > 0 ? cpu * 1e6 / count : 0.0, end.Stats.UserSeconds - begin.Stats.UserSeconds,
              end.Stats.SystemSeconds - begin.Stats.SystemSeconds);
  const bool intact = missing == 0 && extra == 0 && wrong == 0;
  const bool fast = rate >= kGoalFramesPerSecond;
  std::printf("  -> %s, %s\n", intact ? "nothing lost or reordered" : "FRAMES LOST OR REORDERED",
              fast ? "rate goal met" : "RATE GOAL MISSED");
  return intact && fast;
}

// Not a goal, a check on the simulator: its bus must look like one that a
// 115200-baud line can carry (11,520 bytes/s, escape bytes included).
void MeasureBusLine(TScratchDir& dir) {
  constexpr int kSeconds = 3;
  std::printf("simulated bus: kestrune-sim with its default traffic, %d s\n", kSeconds);
  TSession session(dir, "bus", {});
  if (!session.Connect()) return;
  TKestruneTraceList& trace = session.Connection().TraceList();
  Platform::SleepMs(500);  // past the start, when every message is first due
  const int32_t first = trace.Count();
  const uint32_t t0 = Platform::GetTickCount();
  Platform::SleepMs(kSeconds * 1000);
  const int32_t last = trace.Count();
  const double seconds = static_cast<double>(Platform::GetTickCount() - t0) / 1000.0;
  uint64_t bytes = 0;
  for (int32_t i = first; i < last; ++i) {
    const TKestruneTraceItem& item = *trace.ItemAt(i);
    const TCanFrame frame = item.Frame();
    uint8_t wire[Wire::kFrameSize];
    Wire::Compose(frame, false, wire);
    bytes += Wire::kFrameSize;
    for (uint8_t b : wire) bytes += b == Wire::kEscape;
  }
  std::printf("  frames per second        %.0f\n", (last - first) / seconds);
  std::printf("  line bytes per second    %.0f of 11520 (%.0f %%)\n", static_cast<double>(bytes) / seconds,
              static_cast<double>(bytes) / seconds / 11520.0 * 100.0);
}

bool MeasureIdle(TScratchDir& dir) {
  std::printf("idle line: connected to kestrune-sim --idle, %d s\n", kIdleSeconds);
  TSession session(dir, "idle", {"--idle"});
  if (!session.Connect()) return false;
  Platform::SleepMs(500);  // let the handshake's threads settle
  const TSample begin = Sample();
  Platform::SleepMs(kIdleSeconds * 1000);  // this thread: one switch out, one wake-up
  const TSample end = Sample();
  const double seconds = static_cast<double>(end.Tick - begin.Tick) / 1000.0;
  const double voluntary = static_cast<double>(end.Stats.VoluntarySwitches - begin.Stats.VoluntarySwitches);
  const double involuntary = static_cast<double>(end.Stats.InvoluntarySwitches - begin.Stats.InvoluntarySwitches);
  const double perSecond = (voluntary + involuntary) / seconds;
  const double cpu = end.Stats.CpuSeconds() - begin.Stats.CpuSeconds();
  std::printf("  context switches         %.0f voluntary, %.0f involuntary in %.2f s\n", voluntary, involuntary,
              seconds);
  std::printf("  wake-ups per second      %.1f (goal <= %.0f; includes this measuring thread's own)\n", perSecond,
              kGoalIdleWakeupsPerSecond);
  std::printf("  CPU share                %.3f %% of a core\n", cpu / seconds * 100.0);
  const bool met = perSecond <= kGoalIdleWakeupsPerSecond;
  std::printf("  -> %s\n", met ? "goal met" : "GOAL MISSED");
  return met;
}

bool MeasureUnplugged(TScratchDir& dir) {
  std::printf("unplugged: kestrune-sim --hangup-after 1 (bus traffic until then), then %d s\n", kUnpluggedSeconds);
  const uint32_t simStart = Platform::GetTickCount();
  TSession session(dir, "unplugged", {"--hangup-after", "1"});
  if (!session.Connect()) return false;
  const uint32_t sinceStart = Platform::GetTickCount() - simStart;
  if (sinceStart < 1500) Platform::SleepMs(1500 - sinceStart);
  const int32_t before = session.Connection().TraceList().Count();
  const TSample begin = Sample();
  Platform::SleepMs(kUnpluggedSeconds * 1000);
  const TSample end = Sample();
  const double seconds = static_cast<double>(end.Tick - begin.Tick) / 1000.0;
  const double cpu = end.Stats.CpuSeconds() - begin.Stats.CpuSeconds();
  const double share = cpu / seconds;
  const double switches = static_cast<double>(end.Stats.Switches() - begin.Stats.Switches()) / seconds;
  std::printf("  frames before unplugging %d\n", before);
  std::printf("  CPU share                %.3f %% of a core (goal < %.0f %%; %.4f s in %.2f s)\n", share * 100.0,
              kGoalUnpluggedCpuShare * 100.0, cpu, seconds);
  std::printf("  wake-ups per second      %.1f\n", switches);
  const bool met = share < kGoalUnpluggedCpuShare && before > 0;
  std::printf("  -> %s\n", met ? "goal met" : "GOAL MISSED");
  return met;
}

bool MeasureDumpIdle(TScratchDir& dir) {
  std::printf("kestrune-dump on an idle line: the whole process, connected to kestrune-sim --idle, %d s\n",
              kIdleSeconds);
  TSim sim(dir, "dump-idle-sim", {"--idle"});
  if (sim.Port.empty()) return false;
  TChildProcess dump({kBin + "/kestrune-dump", sim.Port}, dir.Path() + "/dump-idle");
  Platform::SleepMs(1000);  // connected, handshake over
  TChildStats begin;
  TChildStats end;
  const uint32_t t0 = Platform::GetTickCount();
  const bool read = ReadChildStats(dump, begin);
  Platform::SleepMs(kIdleSeconds * 1000);
  const bool readAgain = ReadChildStats(dump, end);
  const double seconds = static_cast<double>(Platform::GetTickCount() - t0) / 1000.0;
  if (!read || !readAgain || !dump.Running()) {
    std::fprintf(stderr, "kestrune-dump did not run: %s\n", dump.Stderr().c_str());
    return false;
  }
  StopChild(dump);
  const double perSecond = static_cast<double>(end.Switches - begin.Switches) / seconds;
  std::printf("  wake-ups per second      %.1f (goal <= %.0f; every thread of the process)\n", perSecond,
              kGoalDumpIdleWakeupsPerSecond);
  std::printf("  CPU share                %.3f %% of a core\n", (end.CpuSeconds - begin.CpuSeconds) / seconds * 100.0);
  const bool met = perSecond <= kGoalDumpIdleWakeupsPerSecond;
  std::printf("  -> %s\n", met ? "goal met" : "GOAL MISSED");
  return met;
}

// The bytes a frame took on the serial line, from its trace line
// ("ts: T  id: X  l: L  data: B0 B1 ..."): the wire frame and its escape
// bytes. 0 for a line that is no data frame's.
uint64_t LineBytes(const std::string& line) {
  const size_t id = line.find("id: ");
  const size_t data = line.find("data: ");
  if (id == std::string::npos || data == std::string::npos) return 0;
  const size_t idEnd = line.find(' ', id + 4);
  TCanFrame frame;
  frame.Id = static_cast<uint32_t>(std::stoul(line.substr(id + 4, idEnd - id - 4), nullptr, 16));
  frame.Standard = idEnd - id - 4 == 3;
  frame.Dlc = std::stoi(line.substr(line.find("l: ") + 3));
  for (int b = 0; b < 8 && data + 6 + 3 * b + 2 <= line.size(); ++b)
    frame.Data[b] = static_cast<uint8_t>(std::stoul(line.substr(data + 6 + 3 * b, 2), nullptr, 16));
  std::vector<uint8_t> wire;
  Wire::AppendFrame(wire, frame, false);
  return wire.size();
}

// The lines a growing file gains, read from where the last call stopped.
class TTail {
 public:
  explicit TTail(const std::string& path) : In(path, std::ios::binary) {}
  std::vector<std::string> NewLines() {
    In.clear();
    char buffer[16384];
    for (;;) {
      In.read(buffer, sizeof buffer);
      const std::streamsize got = In.gcount();
      if (got <= 0) break;
      Partial.append(buffer, static_cast<size_t>(got));
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = Partial.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(Partial.substr(start, end - start));
    Partial.erase(0, start);
    return lines;
  }

 private:
  std::ifstream In;
  std::string Partial;
};

bool MeasureLineRate(TScratchDir& dir) {
  std::printf(
      "line rate: kestrune-sim --flood --paced (the 115200-baud line kept full), one read by kestrune-dump\n"
      "and one by cat (raw line, output to a file each), at the same time, %d s\n",
      kLineRateSeconds);
  const std::vector<std::string> paced = {"--flood", "4000000000", "--paced"};
  TSim dumpSim(dir, "rate-dump-sim", paced);
  TSim catSim(dir, "rate-cat-sim", paced);
  if (dumpSim.Port.empty() || catSim.Port.empty()) return false;
  TChildProcess dump({kBin + "/kestrune-dump", dumpSim.Port}, dir.Path() + "/rate-dump");
  if (!Handshake(catSim.Port)) return false;
  TChildProcess cat({"/bin/sh", "-c", "exec <\"$0\" && stty raw -echo && exec cat", catSim.Port},
                    dir.Path() + "/rate-cat");
  if (!dump.WaitForLines(10, 20000)) {
    std::fprintf(stderr, "kestrune-dump printed nothing: %s\n", dump.Stderr().c_str());
    return false;
  }
  Platform::SleepMs(1000);
  if (cat.Stdout().empty()) {
    std::fprintf(stderr, "cat read nothing: %s\n", cat.Stderr().c_str());
    return false;
  }

  TChildStats dumpBegin, dumpEnd, catBegin, catEnd;
  const uint32_t t0 = Platform::GetTickCount();
  bool read = ReadChildStats(dump, dumpBegin) && ReadChildStats(cat, catBegin);
  const size_t linesBegin = dump.Stdout().size();
  const size_t bytesBegin = cat.Stdout().size();
  Platform::SleepMs(kLineRateSeconds * 1000);
  read = read && ReadChildStats(dump, dumpEnd) && ReadChildStats(cat, catEnd);
  const double seconds = static_cast<double>(Platform::GetTickCount() - t0) / 1000.0;
  if (!read) {
    std::fprintf(stderr, "cannot read the processes' figures\n");
    return false;
  }
  // Each simulator paces its own line; on a busy machine the two may not
  // keep quite the same rate, so the comparison is per byte of stream.
  const std::string dumpOut = dump.Stdout();
  double frames = 0;
  double dumpBytes = 0;
  for (const std::string& line : TestSupport::SplitLines(dumpOut.substr(linesBegin))) {
    const uint64_t bytes = LineBytes(line);
    if (bytes == 0) continue;
    ++frames;
    dumpBytes += static_cast<double>(bytes);
  }
  const double catBytes = static_cast<double>(cat.Stdout().size() - bytesBegin);
  const double dumpCpu = dumpEnd.CpuSeconds - dumpBegin.CpuSeconds;
  const double catCpu = catEnd.CpuSeconds - catBegin.CpuSeconds;
  const double perSecond = catCpu > 0 ? dumpCpu / catCpu : 0;
  const double ratio = catCpu > 0 && dumpBytes > 0 ? (dumpCpu / dumpBytes) / (catCpu / catBytes) : 0;
  std::printf("  kestrune-dump            %.0f frames/s (%.0f bytes/s), CPU %.2f ms/s (%.2f us per frame), %.0f wake-ups/s\n",
              frames / seconds, dumpBytes / seconds, dumpCpu * 1000.0 / seconds,
              frames > 0 ? dumpCpu * 1e6 / frames : 0.0,
              static_cast<double>(dumpEnd.Switches - dumpBegin.Switches) / seconds);
  std::printf("  cat                      %.0f bytes/s, CPU %.2f ms/s, %.0f wake-ups/s\n", catBytes / seconds,
              catCpu * 1000.0 / seconds, static_cast<double>(catEnd.Switches - catBegin.Switches) / seconds);
  std::printf("  CPU against cat          %.2f times per byte of stream (goal <= %.1f); %.2f times per second\n",
              ratio, kGoalDumpCpuAgainstCat, perSecond);

  // Latency: the frame's decode tick (the line's "ts:") against the moment
  // its line can be read from the file, looked at every millisecond.
  TTail tail(dir.Path() + "/rate-dump.out");
  tail.NewLines();  // what is there already came earlier
  double sum = 0;
  uint32_t worst = 0;
  uint64_t measured = 0;
  const uint32_t l0 = Platform::GetTickCount();
  while (Platform::GetTickCount() - l0 < static_cast<uint32_t>(kLatencySeconds * 1000)) {
    Platform::SleepMs(1);
    const uint32_t now = Platform::GetTickCount();
    for (const std::string& line : tail.NewLines()) {
      if (line.rfind("ts: ", 0) != 0) continue;
      const uint32_t latency = now - static_cast<uint32_t>(std::stoul(line.substr(4)));
      sum += latency;
      worst = std::max(worst, latency);
      ++measured;
    }
  }
  StopChild(dump);
  StopChild(cat);
  const double mean = measured > 0 ? sum / static_cast<double>(measured) : 0;
  std::printf("  decode to output         mean %.1f ms, worst %u ms over %llu frames (goal: worst < %.0f ms)\n", mean,
              worst, static_cast<unsigned long long>(measured), kGoalDumpLatencyMs);
  const bool met = ratio > 0 && ratio <= kGoalDumpCpuAgainstCat && measured > 0 && worst < kGoalDumpLatencyMs;
  std::printf("  -> %s\n", met ? "goals met" : "GOAL MISSED");
  return met;
}

// Polls every millisecond until `ready` holds; the tick then, or nothing
// after timeoutMs.
template <class Ready>
std::optional<uint32_t> TickWhen(Ready ready, uint32_t timeoutMs) {
  const uint32_t start = Platform::GetTickCount();
  while (!ready()) {
    if (Platform::GetTickCount() - start > timeoutMs) return std::nullopt;
    Platform::SleepMs(1);
  }
  return Platform::GetTickCount();
}

bool IsLink(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(path, ec);
}

bool MeasureUnpluggedDump(TScratchDir& dir) {
  std::printf("unplugged adapter and kestrune-dump: kestrune-sim --hangup-after 1 [--replug-after S] --link L\n");
  bool met = true;

  // Without --reconnect: the capture ends, exit status 6.
  double worstExit = 0;
  for (int sample = 0; sample < 3; ++sample) {
    const std::string link = dir.Path() + "/lost-link" + std::to_string(sample);
    TSim sim(dir, "lost-sim" + std::to_string(sample), {"--hangup-after", "1", "--link", link});
    if (sim.Port.empty()) return false;
    TChildProcess dump({kBin + "/kestrune-dump", link}, dir.Path() + "/lost-dump" + std::to_string(sample));
    const std::optional<uint32_t> gone = TickWhen([&] { return !IsLink(link); }, 20000);
    const std::optional<uint32_t> ended = TickWhen([&] { return !dump.Running() || dump.Wait(0).has_value(); }, 20000);
    const std::optional<int> status = dump.Wait(0);
    if (!gone || !ended || status != std::optional<int>(6)) {
      std::fprintf(stderr, "kestrune-dump did not end with status 6: %s\n", dump.Stderr().c_str());
      return false;
    }
    worstExit = std::max(worstExit, static_cast<double>(*ended - *gone));
    std::printf("  hang-up to exit 6        %u ms\n", *ended - *gone);
  }
  const bool exitMet = worstExit <= kGoalLostExitMs;
  std::printf("  -> worst %.0f ms (goal <= %.0f ms): %s\n", worstExit, kGoalLostExitMs,
              exitMet ? "goal met" : "GOAL MISSED");
  met = met && exitMet;

  // With --reconnect: the cost of waiting, then the way back. The re-plug
  // comes at different moments of the once-a-second retry.
  for (const std::string replug : {"6.3", "1.7", "2.5"}) {
    const bool measureWait = replug == "6.3";
    const std::string link = dir.Path() + "/replug-link" + replug;
    TSim sim(dir, "replug-sim" + replug, {"--hangup-after", "1", "--replug-after", replug, "--link", link});
    if (sim.Port.empty()) return false;
    TChildProcess dump({kBin + "/kestrune-dump", "--reconnect", link}, dir.Path() + "/replug-dump" + replug);
    if (!TickWhen([&] { return !IsLink(link); }, 20000)) return false;
    if (measureWait) {
      Platform::SleepMs(500);  // the loss decided, the port tried once
      TChildStats begin, end;
      const uint32_t t0 = Platform::GetTickCount();
      const bool read = ReadChildStats(dump, begin);
      Platform::SleepMs(kWaitingSeconds * 1000);
      const bool readAgain = ReadChildStats(dump, end);
      const double seconds = static_cast<double>(Platform::GetTickCount() - t0) / 1000.0;
      if (!read || !readAgain || IsLink(link)) {
        std::fprintf(stderr, "could not watch the waiting kestrune-dump: %s\n", dump.Stderr().c_str());
        return false;
      }
      const double share = (end.CpuSeconds - begin.CpuSeconds) / seconds;
      const double wakeups = static_cast<double>(end.Switches - begin.Switches) / seconds;
      const bool waitMet = share < kGoalWaitingCpuShare && wakeups <= kGoalWaitingWakeupsPerSecond;
      std::printf("  waiting for the port     CPU %.3f %% of a core (goal < %.1f %%), %.1f wake-ups/s (goal <= %.0f),\n"
                  "                           %d s, every thread of kestrune-dump --reconnect: %s\n",
                  share * 100.0, kGoalWaitingCpuShare * 100.0, wakeups, kGoalWaitingWakeupsPerSecond, kWaitingSeconds,
                  waitMet ? "goal met" : "GOAL MISSED");
      met = met && waitMet;
    }
    const std::optional<uint32_t> back = TickWhen([&] { return IsLink(link); }, 30000);
    const std::optional<uint32_t> reconnected =
        TickWhen([&] { return dump.Stderr().find("Reconnected: ") != std::string::npos; }, 20000);
    // The first frame decoded after the re-plug (its tick) and the moment its
    // line could be read.
    std::optional<uint32_t> firstDecoded;
    const std::optional<uint32_t> firstShown = TickWhen(
        [&] {
          for (const std::string& line : TestSupport::SplitLines(dump.Stdout())) {
            if (line.rfind("ts: ", 0) != 0 || line.back() == '\r') continue;
            const uint32_t tick = static_cast<uint32_t>(std::stoul(line.substr(4)));
            if (back && static_cast<int32_t>(tick - *back) >= 0) {
              firstDecoded = tick;
              return true;
            }
          }
          return false;
        },
        20000);
    StopChild(dump);
    if (!back || !reconnected || !firstShown || !firstDecoded) {
      std::fprintf(stderr, "kestrune-dump did not come back: %s\n", dump.Stderr().c_str());
      return false;
    }
    std::printf("  re-plug after %4s s     reconnected %u ms later, first frame decoded %u ms, shown %u ms later\n",
                replug.c_str(), *reconnected - *back, *firstDecoded - *back, *firstShown - *back);
  }
  std::printf("  (the port is tried every second, so a re-plug waits up to a second for the next try; the\n"
              "   simulator starts its traffic 100 ms after the handshake)\n");
  std::printf("  -> %s\n", met ? "goals met" : "GOAL MISSED");
  return met;
}

void MeasureDetection(TScratchDir& dir) {
  std::printf("bit-rate detection: the manager against kestrune-sim --bus-rate RATE (listening %u ms per rate)\n",
              kDetectDwellMs);
  std::vector<std::string> buses;
  for (const int32_t rate : DetectionRates()) buses.push_back(std::to_string(rate));
  buses.push_back("none");
  for (const std::string& bus : buses) {
    std::vector<std::string> simArgs = {"--bus-rate", bus == "none" ? "33333" : bus};
    TSession session(dir, "detect-" + bus, simArgs);
    if (!session.Connect()) return;
    TKestruneManager& manager = session.Connection();
    const uint32_t t0 = Platform::GetTickCount();
    if (!manager.StartDetection()) return;
    TDetectResult result;
    while (!manager.TakeDetectionResult(result)) {
      if (Platform::GetTickCount() - t0 > 60000) {
        std::printf("  %-8s no result after a minute\n", bus.c_str());
        return;
      }
      Platform::SleepMs(1);
    }
    const uint32_t ms = Platform::GetTickCount() - t0;
    if (result.Rate) {
      std::printf("  bus at %-8s found %-8d after %2d tries, %5u ms%s\n", bus.c_str(), *result.Rate, result.Tries, ms,
                  std::to_string(*result.Rate) == bus ? "" : "  WRONG RATE");
    } else {
      std::printf("  silent bus         none found after %2d tries, %5u ms, prior rate %s\n", result.Tries, ms,
                  result.Restored ? "restored" : "NOT RESTORED");
    }
  }
}

bool MeasureReplay(TScratchDir& dir) {
  // Gaps from 2 ms (about one frame's time on the line) to a second.
  const double gapsMs[] = {2, 5, 10, 20, 50, 100, 250, 500, 1000, 3, 7, 30, 300, 15, 40};
  std::string capture;
  double t = 0;
  char line[96];
  for (int pass = 0; pass < 4; ++pass) {
    for (const double gap : gapsMs) {
      std::snprintf(line, sizeof line, "(%.6f) can0 %03X#0102030405060708\n", 1700000000.0 + t / 1000.0,
                    static_cast<unsigned>(0x100 + (static_cast<int>(t) % 0x600)));
      capture += line;
      t += gap;
    }
  }
  const size_t frames = std::size(gapsMs) * 4;
  const std::string file = dir.Path() + "/replay-source.log";
  std::ofstream(file) << capture;
  std::printf("replay: kestrune-sim --replay of %zu frames with gaps of 2 ms to 1 s into kestrune-dump\n", frames);
  TSim sim(dir, "replay-sim", {"--replay", file});
  if (sim.Port.empty()) return false;
  TChildProcess dump({kBin + "/kestrune-dump", "-n", std::to_string(frames), sim.Port}, dir.Path() + "/replay-dump");
  if (dump.Wait(120000) != std::optional<int>(0)) {
    std::fprintf(stderr, "kestrune-dump failed: %s\n", dump.Stderr().c_str());
    return false;
  }
  const std::vector<std::string> lines = TestSupport::SplitLines(dump.Stdout());
  if (lines.size() != frames) {
    std::fprintf(stderr, "kestrune-dump printed %zu lines, not %zu\n", lines.size(), frames);
    return false;
  }
  double sum = 0;
  double worst = 0;
  for (size_t i = 1; i < frames; ++i) {
    const double printed = static_cast<double>(std::stoul(lines[i].substr(4)) - std::stoul(lines[i - 1].substr(4)));
    const double error = std::fabs(printed - gapsMs[(i - 1) % std::size(gapsMs)]);
    sum += error;
    worst = std::max(worst, error);
  }
  const double mean = sum / static_cast<double>(frames - 1);
  // Frame ticks are whole milliseconds: 1 ms of the error is the stamp's own.
  const bool met = worst <= kGoalReplayGapErrorMs;
  std::printf("  gap error                mean %.2f ms, worst %.0f ms over %zu gaps (goal: worst <= %.0f ms): %s\n", mean,
              worst, frames - 1, kGoalReplayGapErrorMs, met ? "goal met" : "GOAL MISSED");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t frames = 500000;
  if (argc > 1) frames = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  if (frames < 2) {
    std::fprintf(stderr, "usage: connection_measure [FRAMES >= 2]\n");
    return 2;
  }
  TScratchDir dir;
  bool ok = MeasureThroughput(dir, frames);
  MeasureBusLine(dir);
  ok = MeasureIdle(dir) && ok;
  ok = MeasureUnplugged(dir) && ok;
  ok = MeasureDumpIdle(dir) && ok;
  ok = MeasureLineRate(dir) && ok;
  ok = MeasureUnpluggedDump(dir) && ok;
  MeasureDetection(dir);
  ok = MeasureReplay(dir) && ok;
  std::printf("%s\n", ok ? "all goals met" : "some goals missed");
  return ok ? 0 : 1;
}
