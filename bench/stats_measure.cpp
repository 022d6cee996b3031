// What the statistics cost the reader thread, end to end: `kestrune-sim
// --flood N` through a pseudo-terminal into a connection manager in this
// process, once with the statistics on and once off, several rounds in turn
// so that a busy machine disturbs both alike. The figure is this process's
// CPU time per frame while the flood runs; the main thread only looks every
// 50 ms, so nearly all of it is the reader thread's.
//
// On a shared machine the reader's cost per frame moves with the flood's
// speed (a slower flood means fewer frames per read, so more system calls per
// frame), so single rounds scatter; the tool compares each round's two runs,
// which ran back to back, and takes the median of those ratios. It also times
// the statistics alone in this process (TKestruneStats::AddFrame on the
// flood's frames), a figure that does not scatter, as a share of the
// reader's median cost per frame.
//
//   stats_measure [FRAMES [ROUNDS]]     (default 300000 frames, 9 rounds)
//
// Prints the figures; the goal is that the statistics add at most 10 %.
// Exits 1 when a frame went missing or the goal is missed.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/ChildProcess.h"
#include "analysis/KestruneStats.h"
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

// The statistics alone: the flood's frames (four identifiers in turn, a
// counter in bytes 0..3) through AddFrame, CPU time per frame.
double StatisticsAloneUs() {
  constexpr uint32_t kFrames = 2000000;
  std::vector<TCanFrame> frames(4096);
  const uint32_t ids[4][2] = {{0x100, 1}, {0x7FF, 1}, {0x18FEF100, 0}, {0x1FFFFFFF, 0}};
  TKestruneStats stats;
  stats.Reset(500000, 0);
  Platform::TProcessStats begin, end;
  Platform::ReadProcessStats(begin);
  for (uint32_t k = 0; k < kFrames; ++k) {
    TCanFrame f;
    f.Id = ids[k % 4][0];
    f.Standard = ids[k % 4][1] != 0;
    f.Dlc = 8;
    f.TimeStamp = k / 200;
    for (int i = 0; i < 4; ++i) f.Data[i] = static_cast<uint8_t>(k >> (8 * i));
    f.Data[4] = 0xA5;
    f.Data[5] = 0xAA;
    f.Data[6] = 0x55;
    f.Data[7] = static_cast<uint8_t>(k * 7);
    stats.AddFrame(f);
  }
  Platform::ReadProcessStats(end);
  if (stats.Summary(0).Frames != kFrames) return 0;
  return (end.CpuSeconds() - begin.CpuSeconds()) * 1e6 / kFrames;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t frames = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 300000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  if (frames < 2 || rounds < 1) {
    std::fprintf(stderr, "usage: stats_measure [FRAMES >= 2 [ROUNDS >= 1]]\n");
    return 2;
  }
  std::printf("reader CPU per frame, kestrune-sim --flood %u, %d rounds each, statistics off and on in turn\n",
              frames, rounds);
  TScratchDir dir;
  std::vector<double> off, on, ratios;
  for (int r = 0; r < rounds; ++r) {
    double pair[2] = {0, 0};
    for (const bool statistics : {false, true}) {
      const TRound m = Measure(dir, frames, statistics, r);
      if (!m.Ok) return 1;
      (statistics ? on : off).push_back(m.CpuPerFrameUs);
      pair[statistics ? 1 : 0] = m.CpuPerFrameUs;
      std::printf("  round %d, statistics %-3s  %.3f us/frame  (%.0f frames/s)\n", r + 1, statistics ? "on" : "off",
                  m.CpuPerFrameUs, m.FramesPerSecond);
    }
    if (pair[0] > 0) ratios.push_back(pair[1] / pair[0]);
  }
  const double medianOff = Median(off);
  const double medianOn = Median(on);
  const double overhead = Median(ratios) - 1;
  std::printf("  median without statistics   %.3f us/frame (best %.3f)\n", medianOff,
              *std::min_element(off.begin(), off.end()));
  std::printf("  median with statistics      %.3f us/frame (best %.3f)\n", medianOn,
              *std::min_element(on.begin(), on.end()));
  std::printf("  statistics add              %+.1f %% (median of the rounds' ratios; goal <= %.0f %%)\n",
              overhead * 100, kGoalOverhead * 100);
  const double alone = StatisticsAloneUs();
  std::printf("  statistics alone            %.3f us/frame = %.1f %% of the reader's median without them\n", alone,
              medianOff > 0 ? alone / medianOff * 100 : 0);
  const bool met = overhead <= kGoalOverhead;
  std::printf("  -> %s\n", met ? "goal met" : "GOAL MISSED");
  return met ? 0 : 1;
}
