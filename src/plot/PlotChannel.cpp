/*
 * Decodes one signal from the trace list: Decode walks runs of entries from the next unread one,
 * advances a millisecond clock on every entry, and appends the finite values of matching entries
 * to the series. Reset rewinds everything to entry 0; Reduce returns a cached reduction.
 */
#include "plot/PlotChannel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "store/KestruneTrace.h"

TPlotChannel::TPlotChannel(TPlotMatcher matcher, std::unique_ptr<const TPlotExtractor> extractor)
    : FMatcher(matcher), Extractor(std::move(extractor)) {
  FName = FMatcher.IdText() + " " + Extractor->Name();
}

int64_t TPlotChannel::Decode(const TKestruneTraceList& list, int64_t budget, std::optional<uint32_t> originTick,
                             int32_t limit) {
  int64_t read = 0;
  int32_t n = 0;
  while (read < budget && FNext < limit) {
    const TKestruneTraceItem* run = list.Span(FNext, n);
    if (run == nullptr) break;
    // The run is cut to the budget left and to `limit`, so FNext never passes `limit`.
    n = static_cast<int32_t>(std::min<int64_t>({n, budget - read, int64_t{limit} - FNext}));
    int32_t k = 0;
    if (FNext == 0) {
      FLastTick = run[0].TimeStamp();
      // Entry 0 anchors the clock: origin 1000 and first stamp 1250 give 250 ms, and a stamp of
      // 900 gives -100, because the unsigned difference is read as signed.
      FClockMs = originTick ? static_cast<int32_t>(FLastTick - *originTick) : 0;
    }
    for (; k < n; ++k) {
      const TKestruneTraceItem& item = run[k];
      FClockMs += static_cast<uint32_t>(item.TimeStamp() - FLastTick);
      FLastTick = item.TimeStamp();
      double value;
      // A value that is no number (a float signal's NaN) has no place on an axis.
      if (FMatcher.Matches(item) && Extractor->Value(item, value) && std::isfinite(value))
        FSeries.Append(FClockMs, value);
    }
    FNext += n;
    read += n;
  }
  return read;
}

void TPlotChannel::Reset() {
  FSeries.Clear();
  Cache = TPlotReduction{};
  FNext = 0;
  FLastTick = 0;
  FClockMs = 0;
  HasRange = false;
}

const TPlotReduction& TPlotChannel::Reduce(double t0, double t1, int columns) {
  // The sample count is part of the key because samples only ever grow: a new count means new data
  // to reduce.
  if (Cache.T0 != t0 || Cache.T1 != t1 || Cache.Columns != columns || Cache.Samples != FSeries.Count())
    FSeries.Reduce(t0, t1, columns, Cache);
  return Cache;
}
