// What each capture format costs: writing and reading N frames per format
// (candump, ASC, TRC, pcapng, pcap, BLF with zlib), and python-can reading
// the same files, in one run.
//
//   formats_measure [FRAMES] [DIR]   (default 2,000,000 frames, a folder under /tmp)
//
// Goals: reading at least 2 million frames/s for the binary formats and
// 1 million lines/s for the text ones; BLF writing with compression at least
// 500,000 frames/s. Rates are per second of CPU time (ours and python-can's
// alike), so that a busy machine does not bend them; file cache warm.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture/BlfFormat.h"
#include "capture/CaptureReader.h"
#include "platform/ProcessStats.h"
#include "store/KestruneExport.h"
#include "support/Measure.h"

namespace fs = std::filesystem;

namespace {

using namespace BenchSupport;

struct TSample {
  TCanFrame Frame;
  int64_t Wall;
};

// A busy vehicle bus: a few hundred identifiers, mostly 8 bytes.
std::vector<TSample> Traffic(std::size_t count) {
  std::mt19937 rng(25);
  std::vector<TSample> out(count);
  int64_t wall = 1'781'234'567'000'000;
  for (TSample& s : out) {
    wall += 100 + rng() % 400;
    TCanFrame& f = s.Frame;
    f.Standard = rng() % 4 != 0;
    f.Id = f.Standard ? 0x100 + rng() % 300 : 0x18F00000 + rng() % 4000;
    f.Dlc = rng() % 8 == 0 ? static_cast<int32_t>(rng() % 8) : 8;
    for (uint8_t& b : f.Data) b = static_cast<uint8_t>(rng());
    s.Wall = wall;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'000'000;
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "kestrune-formats-measure";
  fs::create_directories(dir);
  const std::vector<TSample> traffic = Traffic(count);
  std::printf("%zu frames per format; zlib %s\n\n", count, BlfCompressionAvailable() ? "on" : "off (BLF stored)");
  std::printf("%-8s %9s %16s %16s %16s %18s\n", "format", "MB", "write frames/s", "read frames/s", "read lines/s",
              "python-can frames/s");

  for (TTraceFormat format : {TTraceFormat::Candump, TTraceFormat::Asc, TTraceFormat::Trc, TTraceFormat::Pcapng,
                              TTraceFormat::Pcap, TTraceFormat::Blf}) {
    const fs::path path = dir / (std::string("measure") + TraceFormatExtension(format));
    // Writing: the writer into a buffer that goes to the file every MiB.
    const double writeStart = CpuSeconds();
    {
      std::ofstream out(path, std::ios::binary);
      TTraceWriter writer(format, TTimeAnchor{0, traffic.front().Wall}, "can0");
      std::string buffer;
      buffer.reserve((1 << 20) + 256 * 1024);
      writer.Begin(buffer);
      for (const TSample& s : traffic) {
        writer.FrameAt(buffer, s.Frame, s.Wall);
        if (buffer.size() >= (1 << 20)) {
          out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
          buffer.clear();
        }
      }
      writer.End(buffer);
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const std::string header = writer.FinalHeader();
      if (!header.empty()) {
        out.seekp(0);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
      }
    }
    const double writeSeconds = CpuSeconds() - writeStart;

    // Reading: every frame, as the window's loader and the tools do.
    const double readStart = CpuSeconds();
    TCaptureReader reader;
    if (!reader.Open(path.string())) {
      std::printf("%s\n", reader.Error().c_str());
      return 1;
    }
    TCaptureFrame frame;
    uint64_t checksum = 0;
    while (reader.Next(frame)) checksum += frame.Frame.Id;
    const double readSeconds = CpuSeconds() - readStart;
    if (!reader.Error().empty() || reader.Counts().Frames != count) {
      std::printf("%s: %llu frames read: %s\n", TraceFormatName(format),
                  static_cast<unsigned long long>(reader.Counts().Frames), reader.Error().c_str());
      return 1;
    }
    const bool text = !IsBinaryTraceFormat(format);

    // python-can on the same file, where it reads the format.
    std::string python = "-";
    if (format != TTraceFormat::Pcapng && format != TTraceFormat::Pcap) {
      const fs::path result = dir / "python.txt";
      const std::string command =
          "/usr/bin/python3 -c \"import can,sys,time;t=time.process_time();n=sum(1 for _ in can.LogReader(sys.argv[1]));"
          "print(n/(time.process_time()-t))\" " +
          path.string() + " > " + result.string() + " 2>/dev/null";
      if (std::system(command.c_str()) == 0) {
        std::ifstream in(result);
        double rate = 0;
        if (in >> rate) python = std::to_string(static_cast<long long>(rate));
      }
    }
    std::printf("%-8s %9.1f %16.0f %16.0f %16s %18s\n", TraceFormatName(format),
                static_cast<double>(fs::file_size(path)) / 1e6, static_cast<double>(count) / writeSeconds,
                static_cast<double>(count) / readSeconds,
                text ? std::to_string(static_cast<long long>(static_cast<double>(reader.Counts().Lines) / readSeconds)).c_str()
                     : "-",
                python.c_str());
    if (checksum == 0) std::printf("(no frames)\n");
  }
  std::printf("\nGoals: binary reading >= 2,000,000 frames/s, text reading >= 1,000,000 lines/s, "
              "BLF writing >= 500,000 frames/s.\n");
  return 0;
}
