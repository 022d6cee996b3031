// Receive parser throughput: a clean stream of frames whose data needs escapes,
// and random noise (nearly every byte tests a window), fed byte by byte as
// PutByte and in 64-byte blocks as PutBytes. Counters: bytes/s and frames/s.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "protocol/KestrunePacketParser.h"
#include "protocol/KestruneWire.h"

namespace {

// Both the data and the service callbacks land here. Check adds each frame's identifier and first
// data byte, and it is passed to DoNotOptimize after the loop, so the compiler cannot drop the
// frame handling.
struct Sink {
  int64_t Frames = 0;
  uint32_t Check = 0;
  void OnFrame(const TCanFrame& f) {
    ++Frames;
    Check += f.Id + f.Data[0];
  }
};

// Builds 4096 frames with identifiers cycling through 0x100..0x13F. The third AppendFrame argument
// is true for i = 0, 100, ..., 4000, which is 41 frames.
std::vector<uint8_t> CleanStream() {
  std::vector<uint8_t> s;
  for (uint32_t i = 0; i < 4096; ++i) {
    TCanFrame f;
    f.Id = 0x100 + (i % 64);
    f.Dlc = 8;
    const uint8_t data[8] = {0xA5, 0xAA, 0x55, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x12, 0x34, 0xA5};
    std::copy(data, data + 8, f.Data);
    f.Standard = true;
    Wire::AppendFrame(s, f, i % 100 == 0);
  }
  return s;
}

// Fills 131,072 bytes from a fixed seed, so every run parses the same noise. The cast keeps the
// low 8 bits of each 32-bit draw.
std::vector<uint8_t> Noise() {
  std::vector<uint8_t> s(1 << 17);
  std::mt19937 rng(12345);
  for (uint8_t& b : s) b = static_cast<uint8_t>(rng());
  return s;
}

// The parser and the sink are built once, outside the timed loop, so parser state and frame counts
// carry over from one iteration to the next.
void Run(benchmark::State& state, const std::vector<uint8_t>& stream, size_t block) {
  TKestrunePacketParser parser;
  Sink sink;
  parser.SetOnDataFrame(TCanFrameEvent::Of<&Sink::OnFrame>(&sink));
  parser.SetOnServiceFrame(TCanFrameEvent::Of<&Sink::OnFrame>(&sink));
  for (auto _ : state) {
    if (block == 1) {
      for (uint8_t b : stream) parser.PutByte(b);
    } else {
      for (size_t i = 0; i < stream.size(); i += block) {
        // The last block is cut to what remains. For example, 131,072 noise bytes split into
        // exactly 2048 blocks of 64.
        parser.PutBytes(stream.data() + i, std::min(block, stream.size() - i));
      }
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sink.Check);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
  // kIsRate divides the total frame count over all iterations by the elapsed time, which turns it
  // into frames per second.
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(sink.Frames), benchmark::Counter::kIsRate);
}

void BM_Clean_PutByte(benchmark::State& state) { Run(state, CleanStream(), 1); }
void BM_Clean_PutBytes64(benchmark::State& state) { Run(state, CleanStream(), 64); }
void BM_Noise_PutByte(benchmark::State& state) { Run(state, Noise(), 1); }
void BM_Noise_PutBytes64(benchmark::State& state) { Run(state, Noise(), 64); }

BENCHMARK(BM_Clean_PutByte);
BENCHMARK(BM_Clean_PutBytes64);
BENCHMARK(BM_Noise_PutByte);
BENCHMARK(BM_Noise_PutBytes64);

}  // namespace
