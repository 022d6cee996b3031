// The protocol layers' speed. Prints:
//  1. ISO-TP + UDS + OBD-II fed a diagnostic-heavy capture in memory: frames
//     per second into a counting sink, and into the message list the window
//     keeps (goal: at least 2 million frames/s);
//  2. the layer lines written as JSON, in memory;
//  3. `kestrune-decode --layers all -f json` end to end on a candump log of
//     the same traffic, output to /dev/null (goal: at least 500,000 frames/s).
// Both wall-clock and CPU time: on a shared machine the CPU time shows what
// the work costs, the wall-clock time also the neighbours.
//
//   layers_measure [FRAMES]   (default 2,000,000)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/support/DiagnosticTraffic.h"
#include "layers/LayerOptions.h"
#include "platform/ProcessStats.h"
#include "support/Measure.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace BenchSupport;

class TCounter final : public TLayerSink {
 public:
  uint64_t Messages = 0;
  uint64_t Bytes = 0;
  void Emit(const TLayerMessage&, std::span<const uint8_t> payload, std::span<const int64_t>) override {
    ++Messages;
    Bytes += payload.size();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  TestSupport::TDiagnosticBus round;
  round.Round();
  const std::size_t perRound = round.Frames.size();
  const uint64_t rounds = (wanted + perRound - 1) / perRound;
  const uint64_t frames = rounds * perRound;
  std::printf("traffic: %zu frames per round (17 diagnostic messages, 2 ordinary frames), %llu frames\n", perRound,
              static_cast<unsigned long long>(frames));

  TLayerSet all;
  all.IsoTp = all.Uds = all.Obd2 = true;
  const int64_t roundMicros = round.Frames.back().Micros - round.Frames.front().Micros + 1000;

  // 1. Decoders in memory, best of three.
  for (int withList = 0; withList < 2; ++withList) {
    double best = 1e9, bestCpu = 1e9;
    uint64_t messages = 0;
    for (int run = 0; run < 3; ++run) {
      TLayerStack stack(all, {});
      TCounter counter;
      TLayerMessageList list;
      TLayerSink& sink = withList != 0 ? static_cast<TLayerSink&>(list) : counter;
      int64_t index = 0;
      const auto start = Clock::now();
      const double cpu = CpuSeconds();
      for (uint64_t r = 0; r < rounds; ++r) {
        const int64_t shift = static_cast<int64_t>(r) * roundMicros;
        for (const auto& f : round.Frames) stack.Feed(f.Frame, f.Micros + shift, index++, sink);
      }
      stack.Finish(sink);
      best = std::min(best, Seconds(start));
      bestCpu = std::min(bestCpu, CpuSeconds() - cpu);
      messages = withList != 0 ? static_cast<uint64_t>(list.Count()) : counter.Messages;
    }
    std::printf("ISO-TP + UDS + OBD-II into %s: %.2f million frames/s (%.2f million per CPU second), "
                "%llu messages (goal: 2 million frames/s)\n",
                withList != 0 ? "the message list" : "a counting sink", static_cast<double>(frames) / best / 1e6,
                static_cast<double>(frames) / bestCpu / 1e6, static_cast<unsigned long long>(messages));
  }

  // 2. JSON lines in memory.
  {
    TLayerOptions options;
    options.Enabled = true;
    options.Set = all;
    TLayerLineWriter writer(options, TLayerFormat::Json);
    std::string text;
    text.reserve(1 << 20);
    uint64_t bytes = 0;
    int64_t index = 0;
    const auto start = Clock::now();
    const double cpu = CpuSeconds();
    for (uint64_t r = 0; r < rounds; ++r) {
      const int64_t shift = static_cast<int64_t>(r) * roundMicros;
      for (const auto& f : round.Frames) {
        writer.Before(text, f.Micros + shift);
        writer.Feed(text, f.Frame, f.Micros + shift, index++);
        if (text.size() > (1 << 19)) {
          bytes += text.size();
          text.clear();
        }
      }
    }
    std::printf("layers as JSON lines in memory: %.2f million frames/s (%.2f million per CPU second), "
                "%.0f bytes per message\n",
                static_cast<double>(frames) / Seconds(start) / 1e6, static_cast<double>(frames) / (CpuSeconds() - cpu) / 1e6,
                static_cast<double>(bytes + text.size()) / static_cast<double>(writer.Messages()));
  }

  // 3. kestrune-decode end to end.
  const fs::path dir = fs::temp_directory_path() / ("kestrune-layers-measure-" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const std::string capture = (dir / "diagnostics.log").string();
  {
    std::ofstream out(capture, std::ios::binary);
    std::string chunk;
    char line[96];
    for (uint64_t r = 0; r < rounds; ++r) {
      const int64_t shift = static_cast<int64_t>(r) * roundMicros;
      for (const auto& f : round.Frames) {
        const int64_t t = 1700000000000000LL + f.Micros + shift;
        int n = std::snprintf(line, sizeof line, f.Frame.Standard ? "(%lld.%06lld) can0 %03X#" : "(%lld.%06lld) can0 %08X#",
                              static_cast<long long>(t / 1000000), static_cast<long long>(t % 1000000), f.Frame.Id);
        for (int i = 0; i < f.Frame.Dlc; ++i) n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X", f.Frame.Data[i]);
        chunk.append(line, static_cast<std::size_t>(n));
        chunk.push_back('\n');
      }
      if (chunk.size() > (1 << 20)) {
        out << chunk;
        chunk.clear();
      }
    }
    out << chunk;
  }
  const std::string tool = std::string(KESTRUNE_BIN_DIR) + "/kestrune-decode";
  double best = 1e9, bestCpu = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const double cpu = ChildCpuSeconds(tool + " --layers all -f json " + capture + " > /dev/null 2>&1",
                                       (dir / "times").string());
    if (cpu < 0) {
      std::printf("kestrune-decode failed\n");
      fs::remove_all(dir);
      return 1;
    }
    best = std::min(best, Seconds(start));
    bestCpu = std::min(bestCpu, cpu);
  }
  std::printf("kestrune-decode --layers all -f json: %.0f frames/s (%.0f per CPU second), %.0f MB capture "
              "(goal: 500,000 frames/s)\n",
              static_cast<double>(frames) / best, static_cast<double>(frames) / bestCpu,
              static_cast<double>(fs::file_size(capture)) / 1e6);
  fs::remove_all(dir);
  return 0;
}
