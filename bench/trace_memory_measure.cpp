// Memory a long capture costs:
//
//   1. the trace list alone: resident bytes per trace entry, everything
//      included (chunks, their directory, allocator overhead), for 10 million
//      entries, plus the append rate over the whole run;
//   2. kestrune-dump as a whole, against `kestrune-sim --flood`: its peak
//      resident memory per trace entry with a fast reader (a file) and with a
//      slow one (a pipe whose reader sleeps until the whole flood has
//      arrived, so the tool has all of it to write at once). The tool keeps
//      only what it has not yet written: with a fast reader nothing per
//      entry, with a stalled one the backlog's trace entries and nothing more
//      (its text costs nothing beyond a bounded piece);
//   3. kestrune-dump's peak resident memory after 100,000 and after 10
//      million flood frames, written to /dev/null: a capture that runs for
//      days must not grow (goal: within 10 MB of each other).
//
//   trace_memory_measure [FRAMES]     (part 2; default 1000000)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/ChildProcess.h"
#include "store/KestruneTrace.h"

namespace {

using TestSupport::TChildProcess;
using TestSupport::TScratchDir;

const std::string kBin = KESTRUNE_BIN_DIR;
constexpr double kGoalSlowAboveFastBytes = 2;
constexpr double kGoalFlatBytes = 10.0 * 1000 * 1000;

// A line of /proc/<process>/status in bytes (VmRSS, VmHWM: given in KiB); -1
// when there is none (a process that has ended).
long long StatusBytes(const std::string& process, const std::string& key) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
  }
  return -1;
}

long long ResidentBytes() { return StatusBytes("self", "VmRSS"); }

bool MeasureTraceList() {
  constexpr int32_t kEntries = 10000000;
  TKestruneTraceList list;
  TCanFrame f;
  f.Id = 0x18FF50E5;
  f.Dlc = 8;

  const long long before = ResidentBytes();
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < kEntries; ++i) {
    f.TimeStamp = static_cast<uint32_t>(i);
    f.Data[0] = static_cast<uint8_t>(i);
    list.AddFrame(f);
  }
  const auto stop = std::chrono::steady_clock::now();
  const long long after = ResidentBytes();
  if (before < 0 || after < 0 || list.Count() != kEntries) {
    std::fprintf(stderr, "measurement failed\n");
    return false;
  }

  const double seconds = std::chrono::duration<double>(stop - start).count();
  std::printf("trace list\n");
  std::printf("  trace entries:            %d\n", list.Count());
  std::printf("  entry size:               %zu bytes\n", sizeof(TKestruneTraceItem));
  std::printf("  resident growth:          %.1f MiB\n", static_cast<double>(after - before) / (1024.0 * 1024.0));
  std::printf("  bytes per entry:          %.2f (goal: at most 32)\n", static_cast<double>(after - before) / kEntries);
  std::printf("  append rate (cold pages): %.1f million/s\n", kEntries / seconds / 1e6);
  list.Clear();
  std::printf("  resident after Clear:     %.1f MiB above the start\n",
              static_cast<double>(ResidentBytes() - before) / (1024.0 * 1024.0));
  return true;
}

struct TDumpRun {
  bool Ok = false;
  long long PeakBytes = 0;
  double Seconds = 0;
};

// One capture of `frames` flood frames from a fresh simulator. A negative
// stall: output to a file; otherwise to a pipe whose reader sleeps that many
// seconds before it reads everything.
// A stall of kToNull: output to /dev/null.
constexpr double kToNull = -2;

TDumpRun RunDump(TScratchDir& dir, const std::string& name, uint32_t frames, double readerStallSeconds) {
  TDumpRun run;
  TChildProcess sim({kBin + "/kestrune-sim", "--flood", std::to_string(frames)}, dir.Path() + "/" + name + "-sim");
  const std::string port = sim.WaitForLine(20000);
  if (port.empty()) {
    std::fprintf(stderr, "simulator did not start: %s\n", sim.Stderr().c_str());
    return run;
  }
  const std::string dump = kBin + "/kestrune-dump";
  const std::string count = std::to_string(frames);
  std::vector<std::string> argv = {dump, "-n", count, port};
  if (readerStallSeconds == kToNull) {
    argv = {"/bin/bash", "-c", R"(exec "$0" -n "$1" "$2" >/dev/null)", dump, count, port};
  } else if (readerStallSeconds >= 0) {
    // exec: the capture itself is the child whose peak is taken.
    argv = {"/bin/bash", "-c", R"(exec "$0" -n "$1" "$2" > >(sleep "$3"; exec cat >/dev/null))", dump, count, port,
            std::to_string(readerStallSeconds)};
  }
  const auto start = std::chrono::steady_clock::now();
  TChildProcess capture(argv, dir.Path() + "/" + name);
  // The peak is the high-water mark of the capture's own memory, read while
  // it runs (the system's figure at its end would start from this process's
  // own, which the child's start inherits). The last reading comes at most a
  // couple of milliseconds before the end.
  std::optional<int> status;
  const std::string process = std::to_string(capture.ProcessId());
  while (!(status = capture.Wait(0)) && std::chrono::steady_clock::now() - start < std::chrono::minutes(15)) {
    run.PeakBytes = std::max(run.PeakBytes, StatusBytes(process, "VmHWM"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sim.Signal(SIGTERM);
  sim.Wait(20000);
  if (status != std::optional<int>(0)) {
    std::fprintf(stderr, "kestrune-dump (%s) ended with %d: %s\n", name.c_str(), status.value_or(-1),
                 capture.Stderr().c_str());
    return run;
  }
  run.Ok = run.PeakBytes > 0;
  return run;
}

bool MeasureDump(uint32_t frames) {
  TScratchDir dir;
  std::printf("kestrune-dump -n %u against kestrune-sim --flood %u: peak resident memory\n", frames, frames);
  const TDumpRun base = RunDump(dir, "base", 1, -1);
  const TDumpRun fast = RunDump(dir, "fast", frames, -1);
  if (!base.Ok || !fast.Ok) return false;
  // Stalled until well after the whole flood is in.
  const double stall = 1.0 + 1.5 * fast.Seconds;
  const TDumpRun slow = RunDump(dir, "slow", frames, stall);
  if (!slow.Ok) return false;
  const double fastPerEntry = static_cast<double>(fast.PeakBytes - base.PeakBytes) / frames;
  const double slowPerEntry = static_cast<double>(slow.PeakBytes - base.PeakBytes) / frames;
  std::printf("  one frame (the base)     %.1f MiB\n", static_cast<double>(base.PeakBytes) / (1024.0 * 1024.0));
  std::printf("  fast reader (a file)     %.1f MiB, %.2f bytes per trace entry above the base (%.1f s)\n",
              static_cast<double>(fast.PeakBytes) / (1024.0 * 1024.0), fastPerEntry, fast.Seconds);
  std::printf("  slow reader (%.0f s stall) %.1f MiB, %.2f bytes per trace entry above the base\n", stall,
              static_cast<double>(slow.PeakBytes) / (1024.0 * 1024.0), slowPerEntry);
  // The stalled reader's backlog waits as trace entries, nothing more.
  const double goal = static_cast<double>(sizeof(TKestruneTraceItem)) + kGoalSlowAboveFastBytes;
  const bool met = slowPerEntry - fastPerEntry <= goal;
  std::printf("  slow above fast          %.2f bytes per entry (goal <= %.0f: the entry and no text)\n",
              slowPerEntry - fastPerEntry, goal);
  std::printf("  -> %s\n", met ? "goal met" : "GOAL MISSED");
  return met;
}

bool MeasureFlat() {
  TScratchDir dir;
  constexpr uint32_t kShort = 100000;
  constexpr uint32_t kLong = 10000000;
  std::printf("kestrune-dump against kestrune-sim --flood, output to /dev/null: peak resident memory\n");
  const TDumpRun little = RunDump(dir, "short", kShort, kToNull);
  const TDumpRun lots = RunDump(dir, "long", kLong, kToNull);
  if (!little.Ok || !lots.Ok) return false;
  const double growth = static_cast<double>(lots.PeakBytes - little.PeakBytes);
  std::printf("  after %8u frames     %.1f MiB (%.1f s)\n", kShort,
              static_cast<double>(little.PeakBytes) / (1024.0 * 1024.0), little.Seconds);
  std::printf("  after %8u frames     %.1f MiB (%.1f s)\n", kLong,
              static_cast<double>(lots.PeakBytes) / (1024.0 * 1024.0), lots.Seconds);
  const bool met = growth <= kGoalFlatBytes;
  std::printf("  growth                   %.2f MB (goal <= 10)\n  -> %s\n", growth / 1e6,
              met ? "goal met" : "GOAL MISSED");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t frames = 1000000;
  if (argc > 1) frames = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  if (frames < 1000) {
    std::fprintf(stderr, "usage: trace_memory_measure [FRAMES >= 1000]\n");
    return 2;
  }
  bool ok = MeasureTraceList();
  ok = MeasureDump(frames) && ok;
  ok = MeasureFlat() && ok;
  return ok ? 0 : 1;
}
