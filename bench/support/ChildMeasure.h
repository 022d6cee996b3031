#pragma once
// What the measuring tools that run the project's programs as whole processes
// share: starting a child and waiting for the first line it prints (the
// simulator's port, the bridge's "Bridge: PATH"), what the child has cost so
// far, stopping it, and the handshake a monitor makes for a reader (cat) that
// makes none. Linux (/proc); measuring tools only, not product code.
//
//   TStartedChild sim = StartChild(dir, "idle-sim", {kBin + "/kestrune-sim", "--idle"});
//   TChildStats begin;
//   ReadChildStats(*sim.Process, begin);
//   ...
//   StopChild(*sim.Process);
//
// Thread safety: one thread.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "../tests/support/ChildProcess.h"
#include "config/CanSettings.h"
#include "platform/SerialPort.h"
#include "protocol/KestrunePacket.h"

namespace BenchSupport {

using TestSupport::TChildProcess;
using TestSupport::TScratchDir;

// What a child process has cost so far, summed over the threads it has now:
// CPU time from the scheduler's own accounting (nanoseconds, where
// /proc/PID/stat counts 10 ms ticks) and context switches.
struct TChildStats {
  double CpuSeconds = 0;
  uint64_t Switches = 0;
};

inline bool ReadChildStats(const TChildProcess& child, TChildStats& out) {
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(child.ProcessId()) + "/task";
  TChildStats stats;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (!(schedstat >> ns)) continue;
    stats.CpuSeconds += static_cast<double>(ns) / 1e9;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        stats.Switches += std::stoull(line.substr(line.find(':') + 1));
    }
    any = true;
  }
  if (!any) return false;
  out = stats;
  return true;
}

inline void StopChild(TChildProcess& child) {
  child.Signal(SIGTERM);
  child.Wait(20000);
}

struct TStartedChild {
  std::unique_ptr<TChildProcess> Process;
  std::string Line;  // the first line it printed; empty when it printed none in time
};

// Its output goes to files named `name` in `dir`.
inline TStartedChild StartChild(TScratchDir& dir, const std::string& name, const std::vector<std::string>& args) {
  TStartedChild started;
  started.Process = std::make_unique<TChildProcess>(args, dir.Path() + "/" + name);
  started.Line = started.Process->WaitForLine(20000);
  if (started.Line.empty())
    std::fprintf(stderr, "%s did not start: %s\n", name.c_str(), started.Process->Stderr().c_str());
  return started;
}

// The handshake a monitor would make, for cat, which makes none: the
// simulator starts its traffic once it has seen both commands.
inline bool Handshake(const std::string& port) {
  Platform::TSerialPort serial;
  uint32_t error = 0;
  if (!serial.Open(port, error) || !serial.Configure(error)) {
    std::fprintf(stderr, "cannot open %s: error %u\n", port.c_str(), error);
    return false;
  }
  TCanSettings settings;
  settings.Rate = 250000;
  const TKestrunePacketInit init;
  const TKestrunePacketSetRate setRate(settings);
  return serial.Write(init.Frame(), static_cast<size_t>(init.FrameSize())) == init.FrameSize() &&
         serial.Write(setRate.Frame(), static_cast<size_t>(setRate.FrameSize())) == setRate.FrameSize();
}

}  // namespace BenchSupport
