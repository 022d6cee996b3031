// Time and memory to save a long capture in each format: fills a trace list
// with 10 million entries, then saves it with SaveTrace (temporary file, fsync,
// rename) and, for comparison, only formats it into memory. Prints lines per
// second and the resident memory before, during and after each save.
// Goal: at least 1 million lines per second, memory flat during the save.
//
//   export_measure [FOLDER [ENTRIES]]   FOLDER defaults to the system's temp folder

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/KestruneExport.h"
#include "support/Measure.h"

namespace {

using namespace BenchSupport;

using Clock = std::chrono::steady_clock;

void FillList(TKestruneTraceList& list, int32_t entries) {
  // This is an xorshift64 generator with shifts 13, 7 and 17 and a fixed seed, so the list is the
  // same on every run.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  // Each frame adds 0..15 ticks (state >> 60 is 4 bits), so the counter wraps after at least 4370
  // frames.
  uint32_t tick = 0xFFFF0000u;  // wraps early in the capture
  for (int32_t i = 0; i < entries; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    TCanFrame f;
    f.Standard = (state & 1) != 0;
    // The id is masked to 11 bits for standard frames and 29 bits for extended ones.
    f.Id = static_cast<uint32_t>(state >> 8) & (f.Standard ? 0x7FF : 0x1FFFFFFF);
    // A frame is remote when bits 1..4 are all zero, which is about 1 frame in 16.
    f.Remote = (state & 0x1E) == 0;
    // The DLC ranges over 0..8, while all 8 data bytes are always filled.
    f.Dlc = static_cast<int32_t>((state >> 40) % 9);
    for (int b = 0; b < 8; ++b) f.Data[b] = static_cast<uint8_t>(state >> (b * 8));
    tick += static_cast<uint32_t>(state >> 60);
    f.TimeStamp = tick;
    list.AddFrame(f);
  }
}

// This runs the same writer as the save but only into memory. The buffer is counted and cleared
// once it comes within kMaxLineLength of 1 MiB, and the time covers Begin through End.
void FormatOnly(const TKestruneTraceList& list, TTraceFormat format, const TTimeAnchor& anchor) {
  std::string buffer;
  buffer.reserve(std::size_t{1} << 20);
  std::size_t bytes = 0;
  const auto start = Clock::now();
  TTraceWriter writer(format, anchor, "can0");
  writer.Begin(buffer);
  const int32_t count = list.Count();
  for (int32_t i = 0; i < count; ++i) {
    writer.Frame(buffer, *list.ItemAt(i));
    if (buffer.size() >= (std::size_t{1} << 20) - TTraceWriter::kMaxLineLength) {
      bytes += buffer.size();
      buffer.clear();
    }
  }
  writer.End(buffer);
  bytes += buffer.size();
  const double s = Seconds(start);
  std::printf("  %-8s format only: %6.2f s  %6.2f M lines/s  %7.1f MB/s\n", TraceFormatName(format), s,
              count / s / 1e6, static_cast<double>(bytes) / s / 1e6);
}

bool SaveOnce(const TKestruneTraceList& list, TTraceFormat format, const TTimeAnchor& anchor,
              const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / (std::string("export-measure") + TraceFormatExtension(format));
  const long before = StatusKiB("VmRSS");
  // If the peak can be reset, VmHWM afterwards gives the true peak of the save. Otherwise the
  // highest value sampled in the progress callback is used.
  const bool peakReset = ResetPeak();
  long lowest = before;
  long highest = before;
  long samples = 0;
  const auto start = Clock::now();
  // The callback samples VmRSS on each progress call to track the range during the save, and it
  // always returns true.
  const TSaveResult r = SaveTrace(list, format, path.string(), anchor, "can0", [&](int64_t, int64_t) {
    const long rss = StatusKiB("VmRSS");
    lowest = rss < lowest ? rss : lowest;
    highest = rss > highest ? rss : highest;
    ++samples;
    return true;
  });
  const double s = Seconds(start);
  const long peak = peakReset ? StatusKiB("VmHWM") : highest;
  const long after = StatusKiB("VmRSS");
  if (!r.Ok) {
    std::printf("  %-8s save failed: %s\n", TraceFormatName(format), r.Error.c_str());
    return false;
  }
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  std::filesystem::remove(path, error);
  std::printf("  %-8s save to file: %6.2f s  %6.2f M lines/s  %7.1f MB/s  (%.0f MB, fsync and rename included)\n",
              TraceFormatName(format), s, r.Frames / s / 1e6, static_cast<double>(bytes) / s / 1e6,
              static_cast<double>(bytes) / 1e6);
  std::printf("  %-8s memory: before %ld KiB, during %ld..%ld KiB (%ld samples), peak %ld KiB, after %ld KiB:"
              " grew %+ld KiB\n",
              TraceFormatName(format), before, lowest, highest, samples, peak, after, peak - before);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const int32_t entries = argc > 2 ? std::atoi(argv[2]) : 10'000'000;

  TKestruneTraceList list;
  // The resident size before filling is taken as the base, so the difference measures the entries
  // alone.
  const long empty = StatusKiB("VmRSS");
  auto start = Clock::now();
  FillList(list, entries);
  std::printf("trace list: %d entries filled in %.2f s, %ld KiB resident (%ld KiB for the entries)\n", list.Count(),
              Seconds(start), StatusKiB("VmRSS"), StatusKiB("VmRSS") - empty);

  // The first field equals the tick FillList starts from.
  const TTimeAnchor anchor{0xFFFF0000u, 1436509052249713};
  bool ok = true;
  for (TTraceFormat format : {TTraceFormat::Candump, TTraceFormat::Asc, TTraceFormat::Trace}) {
    FormatOnly(list, format, anchor);
    // SaveOnce is called before the && so every format is still saved after an earlier failure.
    ok = SaveOnce(list, format, anchor, folder) && ok;
  }
  return ok ? 0 : 1;
}
