// What opening a long capture costs, the way the window opens one: writes a
// candump log and a Vector ASC file of LINES frames (default 10 million; 300
// identifiers, standard and extended, a few remote requests, 50 to 300 us
// apart), then loads each with TCaptureLoader into a connection manager whose
// frame table gathers (a listener hooked, as in the window) in steps of the
// window's budget. Prints lines per second, the resident memory per frame
// (trace list, table, reader buffers, everything) and the longest step, which
// is the longest the window's event loop waits while a file opens. Then the
// longest step on files that are no capture (a line-less file, NULs, empty
// lines or lines not understood between frames).
// Goals: at least 1 million lines per second, at most 32 bytes per frame.
//
//   capture_open_measure [LINES [FOLDER]]   FOLDER defaults to the system's temp folder

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture/CaptureLoader.h"
#include "connection/KestruneManager.h"
#include "platform/ProcessStats.h"
#include "support/Measure.h"

namespace {

using namespace BenchSupport;

using Clock = std::chrono::steady_clock;
constexpr int kStepMs = 25;  // the window's budget per step

struct TId {
  uint32_t Id;
  bool Extended;
};

// Both files hold the same frames; returns false when they cannot be written.
bool WriteCaptures(const std::filesystem::path& candump, const std::filesystem::path& asc, uint64_t lines) {
  std::mt19937 random(14);
  std::vector<TId> ids;
  for (int i = 0; i < 300; ++i) {
    const bool extended = i % 5 == 0;
    ids.push_back({static_cast<uint32_t>(random() % (extended ? 0x20000000u : 0x800u)), extended});
  }
  std::FILE* log = std::fopen(candump.string().c_str(), "wb");
  std::FILE* vector = std::fopen(asc.string().c_str(), "wb");
  if (!log || !vector) return false;
  std::fputs("date Fri Jul 10 06:17:32.249 am 2015\nbase hex  timestamps absolute\nno internal events logged\n"
             "Begin Triggerblock Fri Jul 10 06:17:32.249 am 2015\n",
             vector);
  uint64_t micros = 0;
  const uint64_t epoch = 1436509052249000;
  char data[20], bytes[32];
  for (uint64_t n = 0; n < lines; ++n) {
    const TId& id = ids[random() % ids.size()];
    const bool remote = n % 97 == 0;
    const int dlc = static_cast<int>(random() % 9);
    char* d = data;
    char* b = bytes;
    for (int i = 0; i < dlc && !remote; ++i) {
      const unsigned value = random() & 0xFF;
      d += std::snprintf(d, 3, "%02X", value);
      b += std::snprintf(b, 4, " %02X", value);
    }
    *d = *b = '\0';
    const uint64_t t = epoch + micros;
    char idText[16];
    std::snprintf(idText, sizeof idText, id.Extended ? "%08" PRIX32 : "%03" PRIX32, id.Id);
    if (remote)
      std::fprintf(log, "(%010" PRIu64 ".%06" PRIu64 ") can0 %s#R%d\n", t / 1000000, t % 1000000, idText, dlc);
    else
      std::fprintf(log, "(%010" PRIu64 ".%06" PRIu64 ") can0 %s#%s\n", t / 1000000, t % 1000000, idText, data);
    std::fprintf(vector, "%4" PRIu64 ".%06" PRIu64 " 1  %-15s Rx   %c %d%s\n", micros / 1000000, micros % 1000000,
                 (std::string(idText + (id.Extended ? 0 : 0)) + (id.Extended ? "x" : "")).c_str(),
                 remote ? 'r' : 'd', dlc, bytes);
    micros += 50 + random() % 251;
  }
  std::fputs("End TriggerBlock\n", vector);
  const bool ok = std::fclose(log) == 0;
  return std::fclose(vector) == 0 && ok;
}

struct TRows {
  int32_t Count = 0;
  void Added(TKestruneTableItem*, int32_t) { ++Count; }
};

bool Open(const std::filesystem::path& path, uint64_t lines) {
  TKestruneManager manager;
  TRows rows;
  manager.Table().SetOnNewItem(TNewItemEvent::Of<&TRows::Added>(&rows));
  const long before = StatusKiB("VmRSS");
  const bool peakReset = ResetPeak();
  TCaptureLoader loader(manager);
  if (!loader.Open(path.string())) {
    std::printf("  cannot open: %s\n", loader.Error().c_str());
    return false;
  }
  double longestStep = 0;
  int steps = 0;
  Platform::TProcessStats cpuBefore, cpuAfter;
  Platform::ReadProcessStats(cpuBefore);
  const auto start = Clock::now();
  for (bool more = true; more;) {
    const auto stepStart = Clock::now();
    more = loader.Step(kStepMs);
    longestStep = std::max(longestStep, std::chrono::duration<double, std::milli>(Clock::now() - stepStart).count());
    ++steps;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Platform::ReadProcessStats(cpuAfter);
  const double cpu = cpuAfter.CpuSeconds() - cpuBefore.CpuSeconds();
  const long after = StatusKiB("VmRSS");
  const long peak = peakReset ? StatusKiB("VmHWM") : after;
  const uint64_t frames = loader.Frames();
  std::printf("  %-8s %" PRIu64 " lines in %.2f s: %.2f million lines/s, %" PRIu64 " frames, %d table rows\n",
              CaptureFormatName(loader.Format()), loader.Counts().Lines, seconds,
              static_cast<double>(loader.Counts().Lines) / seconds / 1e6, frames, rows.Count);
  if (cpu > 0)
    std::printf("           CPU time %.2f s: %.2f million lines per CPU second\n", cpu,
                static_cast<double>(loader.Counts().Lines) / cpu / 1e6);
  std::printf("           memory: %.1f bytes per frame resident after the load, %.1f at the peak (goal: at most 32)\n",
              static_cast<double>(after - before) * 1024.0 / static_cast<double>(frames),
              static_cast<double>(peak - before) * 1024.0 / static_cast<double>(frames));
  std::printf("           %d steps of %d ms, the longest %.1f ms\n", steps, kStepMs, longestStep);
  const bool ok = loader.Error().empty() && frames == lines && manager.TraceList().Count() == static_cast<int32_t>(lines);
  if (!ok) std::printf("  FAILED: %s\n", loader.Error().c_str());
  manager.Table().SetOnNewItem({});
  return ok;
}

// Files that are no capture, or mostly not: the longest step must stay near
// the budget whatever they hold (a whole file used to go by in one step).
void Hostile(const std::filesystem::path& folder) {
  const std::string frame = "(1436509052.249713) can0 123#11\n";
  const std::size_t size = std::size_t{64} << 20;
  const struct {
    const char* Name;
    std::string Text;
  } files[] = {
      {"one line of 64 MiB", std::string(size, 'A')},
      {"64 MiB of NULs", std::string(size, '\0')},
      {"64 MiB of empty lines between two frames", frame + std::string(size, '\n') + frame},
      {"64 MiB of lines not understood after a frame", [&] {
         std::string text = frame;
         while (text.size() < size) text += "this line is no frame at all\n";
         return text + frame;
       }()},
  };
  std::printf("files that are no capture, or mostly not, in steps of %d ms:\n", kStepMs);
  const std::filesystem::path path = folder / "capture-open-hostile.log";
  for (const auto& f : files) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << f.Text;
    }
    TKestruneManager manager;
    TCaptureLoader loader(manager);
    if (!loader.Open(path.string())) continue;
    double longestStep = 0;
    int steps = 0;
    for (bool more = true; more; ++steps) {
      const auto stepStart = Clock::now();
      more = loader.Step(kStepMs);
      longestStep = std::max(longestStep, std::chrono::duration<double, std::milli>(Clock::now() - stepStart).count());
    }
    std::printf("  %-46s %d steps, the longest %.1f ms; %s\n", f.Name, steps, longestStep,
                loader.Error().empty() ? "no error" : loader.Error().c_str());
  }
  std::error_code error;
  std::filesystem::remove(path, error);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
  const std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  const std::filesystem::path candump = folder / "capture-open-measure.log";
  const std::filesystem::path asc = folder / "capture-open-measure.asc";
  std::printf("writing %" PRIu64 " frames as a candump log and an ASC file...\n", lines);
  if (!WriteCaptures(candump, asc, lines)) {
    std::fprintf(stderr, "cannot write the captures in %s\n", folder.string().c_str());
    return 1;
  }
  std::error_code error;
  std::printf("  %.0f MB and %.0f MB\nopening each as the window does:\n",
              static_cast<double>(std::filesystem::file_size(candump, error)) / 1e6,
              static_cast<double>(std::filesystem::file_size(asc, error)) / 1e6);
  bool ok = Open(candump, lines);
  ok = Open(asc, lines) && ok;
  std::filesystem::remove(candump, error);
  std::filesystem::remove(asc, error);
  Hostile(folder);
  return ok ? 0 : 1;
}
