// Measures the connection end to end, with the simulated adapter on a
// pseudo-terminal and the connection manager in this process:
//
//   1. throughput: `kestrune-sim --flood N` into the manager's stores; frames
//      per second, CPU time per frame, and a check that every sequence number
//      arrived once and in order;
//   2. wake-ups per second of this process while connected to a silent adapter;
//   3. CPU share of this process while the adapter is unplugged;
//
// and, as a check on the simulator, the line load of its default bus traffic.
//
//   connection_measure [FRAMES]     (default 500000)
//
// Prints its figures and whether each goal is met; exits 1 when a frame was
// lost or reordered or a goal is missed, so it can gate a run.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../tests/support/ChildProcess.h"
#include "config/CanSettings.h"
#include "connection/KestruneManager.h"
#include "platform/ProcessStats.h"
#include "platform/Tick.h"
#include "protocol/KestruneWire.h"
#include "store/KestruneTrace.h"
#include "store/Logger.h"

namespace {

using TestSupport::TChildProcess;
using TestSupport::TScratchDir;

constexpr double kGoalFramesPerSecond = 50000;
constexpr double kGoalIdleWakeupsPerSecond = 20;
constexpr double kGoalUnpluggedCpuShare = 0.01;
constexpr int kIdleSeconds = 3;
constexpr int kUnpluggedSeconds = 3;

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

// A simulator and a connected manager for one measurement.
class TSession {
 public:
  TSession(TScratchDir& dir, const std::string& name, const std::vector<std::string>& simArgs) {
    std::vector<std::string> args{kBin + "/kestrune-sim"};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    Sim = std::make_unique<TChildProcess>(args, dir.Path() + "/" + name);
    Port = Sim->WaitForLine(20000);
    Settings.Rate = 250000;
    Manager.SetLogger(&Logger);
    Manager.SetSettings(&Settings);
  }

  ~TSession() {
    Manager.Stop();
    Manager.ClosePort();
    Sim->Signal(SIGTERM);
    Sim->Wait(20000);
  }

  bool Connect() {
    if (Port.empty()) {
      std::fprintf(stderr, "simulator did not start: %s\n", Sim->Stderr().c_str());
      return false;
    }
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
  std::unique_ptr<TChildProcess> Sim;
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
    TCanFrame frame;
    frame.Id = item.Id();
    frame.Dlc = item.Dlc();
    for (int b = 0; b < 8; ++b) frame.Data[b] = item.Data(b);
    frame.Remote = item.Remote();
    frame.Standard = item.Standard();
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
  std::printf("%s\n", ok ? "all goals met" : "some goals missed");
  return ok ? 0 : 1;
}
