// The protocol layers' speed. Prints:
//  1. the layers fed captures in memory: frames per second into a counting
//     sink, and into the message list the window keeps (goal: at least 2
//     million frames/s), for ISO-TP + UDS + OBD-II on a diagnostic-heavy
//     capture, J1939 on a J1939-heavy one (periodic groups from several
//     senders, address claims, DM1 by BAM, an RTS/CTS transfer), CANopen on
//     a CANopen-heavy one (heartbeats, SYNC, PDOs, expedited and segmented
//     SDO, EMCY), and every layer on at once over all three;
//  2. the layer lines written as JSON, in memory;
//  3. `kestrune-decode --layers all -f json` end to end on a candump log of
//     the same traffic, output to /dev/null (goal: at least 500,000 frames/s).
// Both wall-clock and CPU time: on a shared machine the CPU time shows what
// the work costs, the wall-clock time also the neighbours.
//
//   layers_measure [FRAMES]   (default 2,000,000)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// A J1939 bus: engine, transmission, brakes and cluster sending their
// periodic groups, a claim round, a DM1 with three DTCs by BAM and a
// 23-byte RTS/CTS transfer to the engine.
void J1939Round(TestSupport::TDiagnosticBus& bus) {
  const auto id = [](uint32_t priority, uint32_t pf, uint32_t ps, uint32_t sa) {
    return (priority << 26) | (pf << 16) | (ps << 8) | sa;
  };
  for (int k = 0; k < 4; ++k) {
    for (const uint32_t sa : {0x00u, 0x01u}) {
      bus.Send(id(3, 0xF0, 0x04, sa), {0xF0, 0x7D, 0x7D, 0x00, 0x1A, 0x00, 0x0F, 0x7D}, true);  // EEC1
      bus.Send(id(3, 0xF0, 0x03, sa), {0xD1, 0x00, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true);  // EEC2
    }
    bus.Send(id(3, 0xF0, 0x05, 0x03), {0x7D, 0x00, 0x00, 0x7D, 0x00, 0x00, 0x44, 0x4E}, true);  // ETC2
    bus.Send(id(6, 0xFE, 0xF1, 0x0B), {0xFF, 0x00, 0x3C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true);  // CCVS
    bus.Send(id(3, 0x00, 0x00, 0x03), {0x01, 0xE0, 0x2E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true);  // TSC1
    bus.Send(id(6, 0xFE, 0xEE, 0x00), {0x5A, 0x4B, 0x20, 0x4E, 0xFF, 0xFF, 0x7D, 0xFF}, true);  // ET1
  }
  bus.Send(id(6, 0xEA, 0xFF, 0xF9), {0x00, 0xEE, 0x00}, true);  // request for Address Claimed
  for (const uint32_t sa : {0x00u, 0x03u, 0x0Bu, 0x17u})
    bus.Send(id(6, 0xEE, 0xFF, sa), {static_cast<uint8_t>(sa), 0x00, 0x60, 0x15, 0x00, 0x03, 0x00, 0x80}, true);
  // DM1 by BAM: lamps, three DTCs (14 bytes, two packets).
  bus.Send(id(7, 0xEC, 0xFF, 0x00), {0x20, 14, 0, 2, 0xFF, 0xCA, 0xFE, 0x00}, true);
  bus.Send(id(7, 0xEB, 0xFF, 0x00), {1, 0x44, 0xFF, 0x64, 0x00, 0x01, 0x03, 0x6E}, true);
  bus.Send(id(7, 0xEB, 0xFF, 0x00), {2, 0x00, 0x12, 0x05, 0xBE, 0x00, 0x03, 0x01}, true);
  // 23 bytes of a proprietary group from the cluster to the engine.
  bus.Send(id(7, 0xEC, 0x00, 0x17), {0x10, 23, 0, 4, 0xFF, 0x00, 0xEF, 0x00}, true);
  bus.Send(id(7, 0xEC, 0x17, 0x00), {0x11, 4, 1, 0xFF, 0xFF, 0x00, 0xEF, 0x00}, true);
  for (uint8_t n = 1; n <= 4; ++n)
    bus.Send(id(7, 0xEB, 0x00, 0x17), {n, n, n, n, n, n, n, n}, true);
  bus.Send(id(7, 0xEC, 0x17, 0x00), {0x13, 23, 0, 4, 0xFF, 0x00, 0xEF, 0x00}, true);
}

// A CANopen bus: three nodes' heartbeats, a SYNC and their PDOs, an
// expedited SDO write, a segmented SDO read of 20 bytes, an emergency.
void CanOpenRound(TestSupport::TDiagnosticBus& bus) {
  for (int k = 0; k < 4; ++k) {
    bus.Send(0x080, {});
    for (uint32_t node = 1; node <= 3; ++node) {
      bus.Send(0x180 + node, {0x10, 0x20, 0x30, 0x40});
      bus.Send(0x280 + node, {0x01, 0x02});
      bus.Send(0x200 + node, {0x55, 0xAA});
    }
    for (uint32_t node = 1; node <= 3; ++node) bus.Send(0x700 + node, {0x05});
  }
  bus.Send(0x602, {0x2B, 0x17, 0x10, 0x00, 0xE8, 0x03, 0x00, 0x00});  // write 1017 (heartbeat time)
  bus.Send(0x582, {0x60, 0x17, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00});
  bus.Send(0x603, {0x40, 0x08, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00});  // read 1008 (device name)
  bus.Send(0x583, {0x41, 0x08, 0x10, 0x00, 20, 0x00, 0x00, 0x00});
  uint8_t toggle = 0;
  for (int segment = 0; segment < 3; ++segment) {
    bus.Send(0x603, {static_cast<uint8_t>(0x60 | toggle), 0, 0, 0, 0, 0, 0, 0});
    const bool last = segment == 2;
    // 7 + 7 + 6 bytes; the last says how many of its 7 are unused.
    const uint8_t command = static_cast<uint8_t>(toggle | (last ? 0x01 | (1 << 1) : 0));
    bus.Send(0x583, {command, 'K', 'e', 's', 't', 'r', 'u', 'n'});
    toggle ^= 0x10;
  }
  bus.Send(0x081, {0x10, 0x81, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00});  // EMCY: CAN overrun
}

// Feeds `rounds` copies of `round` (moved on in time) to the layers in
// `set`, best of three, and prints frames per second.
void Measure(const char* label, const TLayerSet& set, const std::vector<TestSupport::TTimedFrame>& round,
             uint64_t rounds) {
  const int64_t roundMicros = round.back().Micros - round.front().Micros + 1000;
  const uint64_t frames = rounds * round.size();
  for (int withList = 0; withList < 2; ++withList) {
    double best = 1e9, bestCpu = 1e9;
    uint64_t messages = 0;
    for (int run = 0; run < 3; ++run) {
      TLayerStack stack(set, {});
      TCounter counter;
      TLayerMessageList list;
      TLayerSink& sink = withList != 0 ? static_cast<TLayerSink&>(list) : counter;
      int64_t index = 0;
      const auto start = Clock::now();
      const double cpu = CpuSeconds();
      for (uint64_t r = 0; r < rounds; ++r) {
        const int64_t shift = static_cast<int64_t>(r) * roundMicros;
        for (const auto& f : round) stack.Feed(f.Frame, f.Micros + shift, index++, sink);
      }
      stack.Finish(sink);
      best = std::min(best, Seconds(start));
      bestCpu = std::min(bestCpu, CpuSeconds() - cpu);
      messages = withList != 0 ? static_cast<uint64_t>(list.Count()) : counter.Messages;
    }
    std::printf("%s into %s: %.2f million frames/s (%.2f million per CPU second), %llu messages "
                "(goal: 2 million frames/s)\n",
                label, withList != 0 ? "the message list" : "a counting sink", static_cast<double>(frames) / best / 1e6,
                static_cast<double>(frames) / bestCpu / 1e6, static_cast<unsigned long long>(messages));
  }
}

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
  Measure("ISO-TP + UDS + OBD-II, diagnostic capture", all, round.Frames, rounds);
  TestSupport::TDiagnosticBus j1939;
  J1939Round(j1939);
  TLayerSet j1939Only;
  j1939Only.J1939 = true;
  Measure("J1939, J1939 capture", j1939Only, j1939.Frames, (wanted + j1939.Frames.size() - 1) / j1939.Frames.size());
  TestSupport::TDiagnosticBus canopen;
  CanOpenRound(canopen);
  TLayerSet canopenOnly;
  canopenOnly.CanOpen = true;
  Measure("CANopen, CANopen capture", canopenOnly, canopen.Frames,
          (wanted + canopen.Frames.size() - 1) / canopen.Frames.size());
  // All three buses one after the other, every layer on.
  TestSupport::TDiagnosticBus mixed;
  mixed.Round();
  J1939Round(mixed);
  CanOpenRound(mixed);
  TLayerSet every = all;
  every.J1939 = every.CanOpen = true;
  std::printf("rounds: %zu J1939 frames, %zu CANopen frames, %zu mixed frames\n", j1939.Frames.size(),
              canopen.Frames.size(), mixed.Frames.size());
  Measure("every layer, the three captures mixed", every, mixed.Frames,
          (wanted + mixed.Frames.size() - 1) / mixed.Frames.size());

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
