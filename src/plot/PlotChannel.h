#pragma once
// One plotted signal: what it is (matcher and extractor), its samples, and
// how far it has read the trace list.
//
// Decode reads the trace list from where it stopped, a run of entries per
// lock (TKestruneTraceList::Span), and appends a sample for every entry that
// matches and carries a value. A signal added late starts at entry 0, so its
// whole history shows, read in steps of at most `budget` entries.
//
// Time: seconds from the trace list's first entry, or from an origin tick
// when one is given (entry 0 then sits at its signed 32-bit distance from
// it). Tick stamps are 32-bit milliseconds that wrap after 49.7 days, so the
// time is accumulated entry by entry, each step the difference modulo 2^32:
// a capture that spans a wrap keeps counting up.
//
// Thread safety: UI thread only (the consumer side of the trace list). The
// reader thread may append to the list at any time; Clear of the list must
// be followed by Reset before the next Decode.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plot/PlotSeries.h"
#include "plot/PlotSignal.h"

class TKestruneTraceList;

class TPlotChannel {
 public:
  TPlotChannel(TPlotMatcher matcher, std::unique_ptr<const TPlotExtractor> extractor);
  TPlotChannel(const TPlotChannel&) = delete;
  TPlotChannel& operator=(const TPlotChannel&) = delete;

  // "0C1 word 0 LE": the identifier, then the extractor's name.
  const std::string& Name() const { return FName; }
  std::string Unit() const { return Extractor->Unit(); }
  const TPlotMatcher& Matcher() const { return FMatcher; }
  const TPlotExtractor& Extraction() const { return *Extractor; }
  const TPlotSeries& Series() const { return FSeries; }

  // Reads at most `budget` entries from NextEntry() on, none at `limit` or
  // beyond; returns how many.
  int64_t Decode(const TKestruneTraceList& list, int64_t budget, std::optional<uint32_t> originTick,
                 int32_t limit = INT32_MAX);
  // The next entry to read: everything before it has been read.
  int32_t NextEntry() const { return FNext; }
  // The time of the last entry read (any identifier), in ms; 0 before any.
  int64_t ClockMs() const { return FClockMs; }
  // Back to entry 0 with no samples (the list was cleared, or the origin changed).
  void Reset();

  // The reduction for [t0, t1) over `columns` columns; made again only when
  // the range, the columns or the samples changed since the last call.
  const TPlotReduction& Reduce(double t0, double t1, int columns);

  // The display colour, 0xRRGGBB; the window picks it.
  uint32_t Rgb = 0;
  // The value range last shown, kept while the value axis is zoomed so the
  // zoom stays put when new data would move the automatic range.
  bool HasRange = false;
  double RangeLo = 0;
  double RangeHi = 1;

 private:
  TPlotMatcher FMatcher;
  std::unique_ptr<const TPlotExtractor> Extractor;
  std::string FName;
  TPlotSeries FSeries;
  TPlotReduction Cache;
  int32_t FNext = 0;
  uint32_t FLastTick = 0;
  int64_t FClockMs = 0;
};
