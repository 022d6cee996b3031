// Memory a long capture costs: resident bytes per trace entry, everything
// included (chunks, their directory, allocator overhead), for 10 million
// entries, plus the append rate over the whole run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "store/KestruneTrace.h"

namespace {

// Resident set size in bytes: the VmRSS line of /proc/self/status, in KiB.
long long ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

}  // namespace

int main() {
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
    return 1;
  }

  const double seconds = std::chrono::duration<double>(stop - start).count();
  std::printf("trace entries:            %d\n", list.Count());
  std::printf("entry size:               %zu bytes\n", sizeof(TKestruneTraceItem));
  std::printf("resident growth:          %.1f MiB\n", static_cast<double>(after - before) / (1024.0 * 1024.0));
  std::printf("bytes per entry:          %.2f (goal: at most 32)\n",
              static_cast<double>(after - before) / kEntries);
  std::printf("append rate (cold pages): %.1f million/s\n", kEntries / seconds / 1e6);
  list.Clear();
  std::printf("resident after Clear:     %.1f MiB above the start\n",
              static_cast<double>(ResidentBytes() - before) / (1024.0 * 1024.0));
  return 0;
}
