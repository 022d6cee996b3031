// What recording costs (the window's Record...):
//
//   1. at flood rate: `kestrune-sim --flood` (as fast as the pseudo-terminal
//      takes it, some hundred times the adapter's line rate) into the
//      connection manager, first without a recording, then with one to a
//      candump log: the process's CPU time per frame in each phase, the
//      difference (what recording adds), every frame written, and the
//      resident memory beyond the trace list's own 20 bytes per entry;
//   2. a long recording on its own: a thread appends 50,000 frames per second
//      to a trace list that is cleared every second (so the list stays
//      small) while the recorder writes them, for SECONDS: the resident
//      memory must stay flat.
//
//   record_measure [SECONDS [FOLDER]]   defaults 20 s and the system's temp folder

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "../tests/support/ChildProcess.h"
#include "config/CanSettings.h"
#include "connection/KestruneManager.h"
#include "platform/ProcessStats.h"
#include "record/TraceRecorder.h"
#include "store/Logger.h"
#include "support/Measure.h"

namespace {

using namespace BenchSupport;

using TestSupport::TChildProcess;
using TestSupport::TScratchDir;
using Clock = std::chrono::steady_clock;

// Folder holding kestrune-sim, taken from the KESTRUNE_BIN_DIR definition.
const std::string kBin = KESTRUNE_BIN_DIR;
// Length of each phase, and also the divisor that turns a phase's counts into per-second rates.
constexpr int kPhaseSeconds = 3;

// Resident memory beyond the trace list's entries, in KiB.
long BeyondTrace(const TKestruneTraceList& list) {
  // Widening to int64_t keeps Count × 20 from overflowing. For example, 1,000,000 entries subtract
  // 20,000,000 / 1024 = 19,531 KiB from VmRSS.
  return StatusKiB("VmRSS") - static_cast<long>(int64_t{list.Count()} * 20 / 1024);
}

struct TPhase {
  double Cpu = 0;
  int64_t Frames = 0;
  long LowKiB = 0, HighKiB = 0;
};

// Samples the memory beyond the trace every 100 ms for kPhaseSeconds, about 30 samples, keeping
// the lowest and highest. The phase's frames are however much the list grew while this thread
// slept. The CPU time is taken from CpuSeconds across the whole phase.
TPhase Phase(const TKestruneTraceList& list) {
  TPhase phase;
  const double cpu = CpuSeconds();
  const int32_t count = list.Count();
  phase.LowKiB = phase.HighKiB = BeyondTrace(list);
  const auto end = Clock::now() + std::chrono::seconds(kPhaseSeconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long beyond = BeyondTrace(list);
    phase.LowKiB = std::min(phase.LowKiB, beyond);
    phase.HighKiB = std::max(phase.HighKiB, beyond);
  }
  phase.Cpu = CpuSeconds() - cpu;
  phase.Frames = list.Count() - count;
  return phase;
}

void Print(const char* name, const TPhase& p) {
  // Zero frames print 0 µs rather than dividing by zero. For example, 0.6 s of CPU over 300,000
  // frames gives 2.00 µs per frame.
  std::printf("  %-18s %8lld frames (%.0f/s), CPU %.2f s: %.2f us per frame; beyond the trace %ld..%ld KiB\n", name,
              static_cast<long long>(p.Frames), static_cast<double>(p.Frames) / kPhaseSeconds, p.Cpu,
              p.Frames > 0 ? p.Cpu * 1e6 / static_cast<double>(p.Frames) : 0.0, p.LowKiB, p.HighKiB);
}

// Waits up to 20000 for the simulator to print its port. It lets the flood run 500 ms, then
// measures a phase without a recording. It then starts a recording at the current end of the trace
// and measures a second phase.
bool AtFloodRate(const std::filesystem::path& folder) {
  std::printf("recording at flood rate: kestrune-sim --flood into the stores, %d s without, %d s with a recording\n",
              kPhaseSeconds, kPhaseSeconds);
  TScratchDir dir;
  TChildProcess sim({kBin + "/kestrune-sim", "--flood", "1000000000"}, dir.Path() + "/sim");
  const std::string port = sim.WaitForLine(20000);
  TLogger logger;
  TCanSettings settings;
  settings.Rate = 500000;
  TKestruneManager manager;
  manager.SetLogger(&logger);
  manager.SetSettings(&settings);
  if (port.empty() || !manager.OpenPort(port) || !manager.Start()) {
    std::fprintf(stderr, "cannot connect to the simulator\n");
    return false;
  }
  TKestruneTraceList& trace = manager.TraceList();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TPhase without = Phase(trace);

  const std::filesystem::path path = folder / "record-measure.log";
  TTraceRecorder recorder;
  // The recorder starts at this entry, and `recorded` counts the entries from here on. Frames that
  // arrived before the recording began are therefore not expected in the file.
  const int32_t from = trace.Count();
  if (!recorder.Start(trace, TTraceFormat::Candump, path.string(), manager.TimeAnchor(), "can0", from)) {
    std::fprintf(stderr, "%s\n", recorder.Error().c_str());
    return false;
  }
  const TPhase with = Phase(trace);
  // The count is read only after both the manager and the recorder have stopped.
  manager.Stop();
  const bool ok = recorder.Stop();
  const int64_t recorded = trace.Count() - from;
  manager.ClosePort();
  sim.Signal(SIGTERM);
  sim.Wait(20000);
  std::error_code error;
  // The error_code overloads report a failure through `error` instead of throwing.
  const auto bytes = std::filesystem::file_size(path, error);
  std::filesystem::remove(path, error);

  Print("without recording", without);
  Print("recording", with);
  // Difference of the CPU time per frame. For example, 2.4 µs with and 2.0 µs without gives 0.4
  // µs. At 550 frames/s that is 0.4e-6 × 550 × 100 = 0.022% of a core.
  const double extra = with.Frames > 0 && without.Frames > 0
                           ? with.Cpu / static_cast<double>(with.Frames) - without.Cpu / static_cast<double>(without.Frames)
                           : 0;
  std::printf("  recording adds     %.2f us of CPU per frame: %.1f%% of a core at %.0f frames/s, %.3f%% at the"
              " adapter's ~550 frames/s\n",
              extra * 1e6, extra * static_cast<double>(with.Frames) / kPhaseSeconds * 100,
              static_cast<double>(with.Frames) / kPhaseSeconds, extra * 550 * 100);
  std::printf("  written            %llu of %lld frames, %.1f MB\n",
              static_cast<unsigned long long>(recorder.Status().Frames), static_cast<long long>(recorded),
              static_cast<double>(bytes) / 1e6);
  return ok && static_cast<int64_t>(recorder.Status().Frames) == recorded;
}

// Each second the trace is cleared and VmRSS is sampled. Success needs every appended frame to be
// written even though the list is emptied under the recorder.
bool LongRecording(int seconds, const std::filesystem::path& folder) {
  constexpr int kRate = 50000;
  std::printf("a long recording: %d frames/s for %d s, the trace cleared every second\n", kRate, seconds);
  TKestruneTraceList trace;
  std::atomic<bool> stop{false};
  const std::filesystem::path path = folder / "record-measure-long.asc";
  TTraceRecorder recorder;
  if (!recorder.Start(trace, TTraceFormat::Asc, path.string(), TTimeAnchor{0, 1'600'000'000'000'000})) {
    std::fprintf(stderr, "%s\n", recorder.Error().c_str());
    return false;
  }
  std::atomic<int64_t> appended{0};
  std::thread feeder([&] {
    TCanFrame f;
    f.Standard = true;
    f.Dlc = 8;
    const auto start = Clock::now();
    for (uint32_t seq = 0; !stop; ++seq) {
      f.Id = seq % 0x800;
      f.TimeStamp = seq / 50;
      for (int i = 0; i < 4; ++i) f.Data[i] = static_cast<uint8_t>(seq >> (8 * i));
      trace.AddFrame(f);
      ++appended;
      // Paces to 50,000 frames/s in bursts of 500. For example, after seq 499 the feeder sleeps
      // until start + 10,000 µs. If it falls behind, the deadline has passed and it does not wait.
      if (seq % 500 == 499) std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t{seq + 1} * 20));
    }
  });
  long first = 0, low = 0, high = 0, last = 0;
  for (int s = 0; s < seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    trace.Clear();
    last = StatusKiB("VmRSS");
    // The first sample seeds all four values. If seconds is 0 the loop never runs and all four
    // print 0.
    if (s == 0) first = low = high = last;
    low = std::min(low, last);
    high = std::max(high, last);
  }
  // The feeder checks `stop` on each loop pass. Joining it before recorder.Stop means no frame is
  // appended after the recording ends.
  stop = true;
  feeder.join();
  const bool ok = recorder.Stop();
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  std::filesystem::remove(path, error);
  std::printf("  %llu of %lld frames written, %.1f MB\n", static_cast<unsigned long long>(recorder.Status().Frames),
              static_cast<long long>(appended.load()), static_cast<double>(bytes) / 1e6);
  std::printf("  resident memory each second: first %ld KiB, lowest %ld, highest %ld, last %ld (flat: the last "
              "within a trace chunk of the first)\n",
              first, low, high, last);
  return ok && static_cast<int64_t>(recorder.Status().Frames) == appended.load();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  bool ok = AtFloodRate(folder);
  // LongRecording is evaluated before `&& ok`, so it runs even when the flood-rate part failed.
  ok = LongRecording(seconds, folder) && ok;
  return ok ? 0 : 1;
}
