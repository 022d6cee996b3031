// Throughput of the plot's model: reading a signal out of the trace list
// (every entry matched, the matching ones appended to the series and its
// min/max pyramid) and reducing a series to pixel columns.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "plot/PlotModel.h"
#include "store/KestruneTrace.h"

namespace {

// 1 M entries, the plotted identifier every `every`-th of them.
void FillTrace(TKestruneTraceList& list, int every) {
  TCanFrame f;
  f.Dlc = 8;
  f.Standard = true;
  for (uint32_t i = 0; i < (1u << 20); ++i) {
    f.Id = i % static_cast<uint32_t>(every) == 0 ? 0x100 : 0x200;
    f.TimeStamp = i;
    f.Data[0] = static_cast<uint8_t>(i);
    f.Data[1] = static_cast<uint8_t>(i >> 8);
    list.AddFrame(f);
  }
}

// Entries read per second when a signal reads its history.
void BM_DecodeHistory(benchmark::State& state) {
  TKestruneTraceList list;
  FillTrace(list, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TPlotModel model(&list);
    model.Add({0x100, true}, std::make_unique<TPlotWordExtractor>(0, TByteOrder::LittleEndian));
    benchmark::DoNotOptimize(model.Decode(INT64_MAX));
  }
  state.SetItemsProcessed(state.iterations() * list.Count());
}
BENCHMARK(BM_DecodeHistory)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

// One reduction of 10 M samples to 1000 columns, at every zoom from all of
// them to a thousandth.
void BM_Reduce(benchmark::State& state) {
  TPlotSeries series;
  for (int64_t i = 0; i < 10000000; ++i) series.Append(i, std::sin(static_cast<double>(i) / 1e5));
  const double span = 10000.0 / static_cast<double>(state.range(0));
  TPlotReduction r;
  double t0 = 0;
  for (auto _ : state) {
    series.Reduce(t0, t0 + span, 1000, r);
    benchmark::DoNotOptimize(r.Max);
    t0 = std::fmod(t0 + span / 7, 10000.0 - span + 1e-9);
  }
}
BENCHMARK(BM_Reduce)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
