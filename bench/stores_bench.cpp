// Throughput of the frame stores on the reader's path and the consumer's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "store/KestruneTable.h"
#include "store/KestruneTrace.h"

namespace {

TCanFrame MakeFrame(uint32_t id, bool remote, bool standard, uint32_t ts) {
  TCanFrame f;
  f.Id = id;
  f.Remote = remote;
  f.Standard = standard;
  f.Dlc = 8;
  for (int i = 0; i < 8; ++i) f.Data[i] = static_cast<uint8_t>(ts + i);
  f.TimeStamp = ts;
  return f;
}

// Reader thread: one trace entry per frame.
void BM_TraceAppend(benchmark::State& state) {
  TKestruneTraceList list;
  TCanFrame f = MakeFrame(0x123, false, true, 0);
  int32_t sinceClear = 0;
  for (auto _ : state) {
    list.AddFrame(f);
    ++f.TimeStamp;
    // Keeps the benchmark's own memory bounded; clearing is not measured.
    if (++sinceClear == (1 << 23)) {
      state.PauseTiming();
      list.Clear();
      sinceClear = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceAppend);

struct Listener {
  uint64_t Changes = 0;
  void NewRow(TKestruneTableItem* row, int32_t) { row->OnChanged = TMethod<>::Of<&Listener::Changed>(this); }
  void Changed() { ++Changes; }
};

// Both sides of the table for a bus with `rows` frame kinds: the reader queues
// a 100 ms batch, the consumer applies it (row look-up, ApplyFrame, OnChanged).
void BM_TableApply(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  constexpr int kBatch = 2000;  // about 100 ms of a busy 1 Mbit/s bus
  Listener listener;
  TKestruneTable table;
  table.SetOnNewItem(TNewItemEvent::Of<&Listener::NewRow>(&listener));

  // Row kinds spread over the standard and extended ranges, in random order.
  std::mt19937 rng(7);
  std::vector<TCanFrame> kinds;
  for (int i = 0; i < rows; ++i) {
    const bool standard = i % 2 == 0;
    kinds.push_back(MakeFrame(standard ? static_cast<uint32_t>(i) : 0x1000000u + static_cast<uint32_t>(i) * 977u,
                              i % 5 == 0, standard, 0));
  }
  std::vector<TCanFrame> frames;
  for (int i = 0; i < 1 << 16; ++i) {
    TCanFrame f = kinds[rng() % kinds.size()];
    f.TimeStamp = static_cast<uint32_t>(i);
    frames.push_back(f);
  }
  for (const TCanFrame& f : kinds) table.AddFrame(f);
  table.ApplyPending();
  if (table.Count() != rows) state.SkipWithError("rows not created");

  size_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      table.AddFrame(frames[next]);
      next = (next + 1) & (frames.size() - 1);
    }
    table.ApplyPending();
  }
  benchmark::DoNotOptimize(listener.Changes);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["rows"] = table.Count();
}
BENCHMARK(BM_TableApply)->Arg(20)->Arg(2000);

}  // namespace
