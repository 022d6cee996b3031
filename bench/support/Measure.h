#pragma once
// The clocks and memory figures the measuring tools read: wall-clock and CPU
// time of this process and of a shell command, and the resident memory with
// its peak. Linux (/proc, bash); measuring tools only, not product code.
//
// Both wall-clock and CPU time: on a shared machine the CPU time shows what
// the work costs, the wall-clock time also the neighbours.
//
// Thread safety: one thread.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ProcessStats.h"

namespace BenchSupport {

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// This process's CPU time so far (user + system); 0 when unknown.
inline double CpuSeconds() {
  Platform::TProcessStats stats;
  return Platform::ReadProcessStats(stats) ? stats.CpuSeconds() : 0.0;
}

// Runs a shell command and returns the CPU time (user + system) it took, or
// a negative number when it failed.
inline double ChildCpuSeconds(const std::string& command, const std::string& timesFile) {
  const std::string wrapped = "bash -c 'TIMEFORMAT=\"%3U %3S\"; { time " + command + " ; } 2> " + timesFile + "'";
  if (std::system(wrapped.c_str()) != 0) return -1;
  std::ifstream in(timesFile);
  double user = -1, system = -1;
  in >> user >> system;
  return user < 0 || system < 0 ? -1 : user + system;
}

// Resident memory in KiB from /proc/self/status ("VmRSS", "VmHWM"); -1 when unknown.
inline long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Starts a new peak (VmHWM) from the current resident size.
inline bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace BenchSupport
