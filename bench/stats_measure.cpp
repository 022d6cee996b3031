// What the statistics cost the reader thread, end to end: `kestrune-sim
// --flood N` through a pseudo-terminal into a connection manager in this
// process, once with the statistics on and once off, several rounds in turn
// so that a busy machine disturbs both alike. The figure is this process's
// CPU time per frame while the flood runs; the main thread only looks every
// 50 ms, so nearly all of it is the reader thread's.
//
//   stats_measure [FRAMES [ROUNDS]]     (default 300000 frames, 5 rounds)
//
// Prints the median CPU per frame of each mode and the difference; the goal is
// that the statistics add at most 10 %. Exits 1 when a frame went missing or
// the goal is missed.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/ChildProcess.h"
#include "config/CanSettings.h"
#include "connection/KestruneManager.h"
#include "platform/ProcessStats.h"
#include "platform/Tick.h"
#include "store/KestruneTrace.h"
#include "store/Logger.h"

namespace {

using TestSupport::TChildProcess;
using TestSupport::TScratchDir;

constexpr double kGoalOverhead = 0.10;
const std::string kBin = KESTRUNE_BIN_DIR;

struct TRound {
  bool Ok = false;
  double CpuPerFrameUs = 0;
  double FramesPerSecond = 0;
};

TRound Measure(TScratchDir& dir, uint32_t frames, bool statistics, int round) {
  TRound result;
  TChildProcess sim({kBin + "/kestrune-sim", "--flood", std::to_string(frames)},
                    dir.Path() + "/sim" + std::to_string(round) + (statistics ? "on" : "off"));
  const std::string port = sim.WaitForLine(20000);
  TLogger logger;
  TCanSettings settings;
  settings.Rate = 500000;
  TKestruneManager manager;
  manager.SetLogger(&logger);
  manager.SetSettings(&settings);
  manager.SetStatisticsEnabled(statistics);
  if (port.empty() || !manager.OpenPort(port) || !manager.Start()) {
    std::fprintf(stderr, "cannot connect to the simulator: %s %s\n", manager.LastError().c_str(),
                 sim.Stderr().c_str());
    manager.Stop();
    manager.ClosePort();
    return result;
  }
  Platform::TProcessStats begin, end;
  Platform::ReadProcessStats(begin);
  const uint32_t t0 = Platform::GetTickCount();
  TKestruneTraceList& trace = manager.TraceList();
  int32_t seen = 0;
  uint32_t lastChange = t0;
  while (trace.Count() < static_cast<int32_t>(frames)) {
    Platform::SleepMs(50);
    const int32_t count = trace.Count();
    if (count != seen) {
      seen = count;
      lastChange = Platform::GetTickCount();
    } else if (Platform::GetTickCount() - lastChange > 10000) {
      break;
    }
  }
  Platform::ReadProcessStats(end);
  manager.Stop();
  manager.ClosePort();
  sim.Signal(SIGTERM);
  sim.Wait(20000);

  const int32_t count = trace.Count();
  if (count != static_cast<int32_t>(frames)) {
    std::fprintf(stderr, "round %d: %d of %u frames arrived\n", round, count, frames);
    return result;
  }
  if (statistics && manager.Stats().Summary(0).Frames != frames) {
    std::fprintf(stderr, "round %d: the statistics counted %llu frames\n", round,
                 static_cast<unsigned long long>(manager.Stats().Summary(0).Frames));
    return result;
  }
  const double span = static_cast<double>(trace.ItemAt(count - 1)->TimeStamp() - trace.ItemAt(0)->TimeStamp());
  result.Ok = true;
  result.CpuPerFrameUs = (end.CpuSeconds() - begin.CpuSeconds()) * 1e6 / count;
  result.FramesPerSecond = span > 0 ? (count - 1) * 1000.0 / span : 0;
  return result;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t frames = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 300000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (frames < 2 || rounds < 1) {
    std::fprintf(stderr, "usage: stats_measure [FRAMES >= 2 [ROUNDS >= 1]]\n");
    return 2;
  }
  std::printf("reader CPU per frame, kestrune-sim --flood %u, %d rounds each, statistics off and on in turn\n",
              frames, rounds);
  TScratchDir dir;
  std::vector<double> off, on;
  for (int r = 0; r < rounds; ++r) {
    for (const bool statistics : {false, true}) {
      const TRound m = Measure(dir, frames, statistics, r);
      if (!m.Ok) return 1;
      (statistics ? on : off).push_back(m.CpuPerFrameUs);
      std::printf("  round %d, statistics %-3s  %.3f us/frame  (%.0f frames/s)\n", r + 1, statistics ? "on" : "off",
                  m.CpuPerFrameUs, m.FramesPerSecond);
    }
  }
  const double medianOff = Median(off);
  const double medianOn = Median(on);
  const double overhead = medianOff > 0 ? medianOn / medianOff - 1 : 0;
  std::printf("  median without statistics   %.3f us/frame\n", medianOff);
  std::printf("  median with statistics      %.3f us/frame\n", medianOn);
  std::printf("  statistics add              %+.1f %% (goal <= %.0f %%)\n", overhead * 100, kGoalOverhead * 100);
  const bool met = overhead <= kGoalOverhead;
  std::printf("  -> %s\n", met ? "goal met" : "GOAL MISSED");
  return met ? 0 : 1;
}
