// What the statistics cost the reader thread per frame, and what a consumer
// pays to read them:
//
// - AddFrame for the flood's pattern (four identifiers in turn, a counter in
//   bytes 0..3, so some bytes change with every frame), for a bus of 200
//   identifiers, and for constant data (no byte changes);
// - Find of one row (the window does this per visible row per timer tick);
// - Notch over 200 rows.
//
// Compare AddFrame with the reader's whole cost per frame (connection_measure,
// stats_measure: about a microsecond through a pseudo-terminal).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "analysis/KestruneStats.h"
#include "store/KestruneTable.h"

namespace {

std::vector<TCanFrame> Frames(uint32_t ids, bool changing) {
  std::vector<TCanFrame> frames(4096);
  for (uint32_t k = 0; k < frames.size(); ++k) {
    TCanFrame& f = frames[k];
    const uint32_t n = k % ids;
    f.Id = n % 2 == 0 ? 0x100 + n : 0x18FE0000 + n;
    f.Standard = n % 2 == 0;
    f.Dlc = 8;
    f.TimeStamp = k / 8;
    const uint32_t v = changing ? k : 0x12345678;
    for (int i = 0; i < 4; ++i) f.Data[i] = static_cast<uint8_t>(v >> (8 * i));
    f.Data[4] = 0xA5;
    f.Data[7] = static_cast<uint8_t>(changing ? k * 7 : 0);
  }
  return frames;
}

void AddFrames(benchmark::State& state, uint32_t ids, bool changing) {
  const std::vector<TCanFrame> frames = Frames(ids, changing);
  TKestruneStats stats;
  stats.Reset(500000, 0);
  int64_t count = 0;
  uint32_t base = 0;
  for (auto _ : state) {
    for (TCanFrame f : frames) {
      f.TimeStamp += base;
      stats.AddFrame(f);
    }
    base += 512;
    count += static_cast<int64_t>(frames.size());
  }
  benchmark::DoNotOptimize(stats.BusBits());
  state.SetItemsProcessed(count);
  state.counters["ns/frame"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AddFrame_Flood4Ids(benchmark::State& state) { AddFrames(state, 4, true); }
void BM_AddFrame_Bus200Ids(benchmark::State& state) { AddFrames(state, 200, true); }
void BM_AddFrame_ConstantData(benchmark::State& state) { AddFrames(state, 4, false); }

void BM_FindRow(benchmark::State& state) {
  TKestruneStats stats;
  for (const TCanFrame& f : Frames(200, true)) stats.AddFrame(f);
  const uint32_t key = RowKey(0x100 + 42, false, true);
  TKestruneRowStats row;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stats.Find(key, row));
    benchmark::ClobberMemory();
  }
}

void BM_Notch200Rows(benchmark::State& state) {
  TKestruneStats stats;
  for (const TCanFrame& f : Frames(200, true)) stats.AddFrame(f);
  for (auto _ : state) {
    stats.Notch(512, 100);
    stats.ClearNotches();
  }
}

BENCHMARK(BM_AddFrame_Flood4Ids);
BENCHMARK(BM_AddFrame_Bus200Ids);
BENCHMARK(BM_AddFrame_ConstantData);
BENCHMARK(BM_FindRow);
BENCHMARK(BM_Notch200Rows);

}  // namespace
