#pragma once
// The plot without its widget: the signals plotted, their decoding from the
// trace list, the part in view and what a repaint needs of it.
//
//   TPlotModel model(&manager.TraceList());
//   model.Add({0x0C1, true}, std::make_unique<TPlotWordExtractor>(0, TByteOrder::LittleEndian));
//   model.Decode(1 << 20);                       // on the UI thread's timer, until Backlog() is 0
//   for (const TPlotTrack& track : model.Layout(plotWidth, 8)) draw(track);
//
// Decode gives each signal a share of the budget, so signals that are up to
// date keep up with live traffic while a newly added one reads its history;
// then it moves the view when it follows the newest data.
//
// Value ranges: each signal is drawn against its own range. With own axes
// that is the range of its samples in view widened to whole ticks; when
// normalised, exactly their minimum to maximum (0 to 100 %). While the value
// axis is zoomed the ranges last shown stay, so the zoom does not drift.
//
// Thread safety: UI thread only, like the trace list's consumer side. The
// list's Clear must be followed by Reset before the next Decode.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plot/PlotAxis.h"
#include "plot/PlotChannel.h"
#include "plot/PlotCsv.h"
#include "plot/PlotViewport.h"

class TKestruneTraceList;

// One signal as a repaint draws it.
struct TPlotTrack {
  TPlotChannel* Channel = nullptr;
  const TPlotReduction* Reduction = nullptr;
  double Lo = 0;  // the value at the bottom of the plot
  double Hi = 1;  // and at the top
  std::vector<TPlotTick> Ticks;  // its own axis (own axes only)
};

class TPlotModel {
 public:
  explicit TPlotModel(const TKestruneTraceList* list = nullptr);
  ~TPlotModel();
  TPlotModel(const TPlotModel&) = delete;
  TPlotModel& operator=(const TPlotModel&) = delete;

  // Another list (or none): every signal starts over, empty.
  void SetTraceList(const TKestruneTraceList* list);
  const TKestruneTraceList* TraceList() const { return List; }
  // Time 0 at this tick instead of at the first entry; signals start over.
  void SetOriginTick(std::optional<uint32_t> tick);

  int Count() const { return static_cast<int>(Channels.size()); }
  TPlotChannel& Channel(int index) { return *Channels[static_cast<size_t>(index)]; }
  const TPlotChannel& Channel(int index) const { return *Channels[static_cast<size_t>(index)]; }
  // A new signal, last in order; it reads the list from entry 0 on.
  TPlotChannel& Add(TPlotMatcher matcher, std::unique_ptr<const TPlotExtractor> extractor);
  void Remove(int index);

  // Reads at most `budget` entries in all; returns how many.
  int64_t Decode(int64_t budget);
  // Entries the signals still have to read, summed.
  int64_t Backlog() const;
  // How far the signal furthest behind has read: 0..1, 1 when none is behind.
  double Progress() const;
  // The list was cleared: every signal starts over, empty; the view goes
  // back to time 0.
  void Reset();
  // Held, the signals read the list up to the entries it holds now (a
  // signal added meanwhile its whole history up to there) and no further,
  // so the plot stands still while frames are still received; released,
  // they read on.
  void Hold(bool hold);
  bool Held() const { return Limit.has_value(); }

  TPlotViewport& View() { return FView; }
  const TPlotViewport& View() const { return FView; }
  bool Normalised() const { return FNormalised; }
  void SetNormalised(bool normalised);

  // What a plot `columns` pixels wide shows now, one track per signal in
  // order, value axes of at most `maxValueTicks` ticks.
  const std::vector<TPlotTrack>& Layout(int columns, int maxValueTicks);
  // Ticks of the common 0..100 % axis when normalised, for the value zoom.
  std::vector<TPlotTick> PercentTicks(int maxValueTicks) const;
  // The value signal `index` holds at `seconds`: its last sample at or before
  // it. False when it has none yet.
  bool ValueAt(int index, double seconds, double& value) const;

  // The samples in view, every signal a column (see PlotCsv.h).
  TPlotCsvResult WriteCsv(const std::string& path, const TPlotCsvProgress& progress = nullptr) const;

 private:
  void Restart();
  const TKestruneTraceList* List;
  // The entries to read: the list's count now, or up to where it is held.
  int32_t Readable() const;

  std::optional<uint32_t> Origin;
  std::optional<int32_t> Limit;
  std::vector<std::unique_ptr<TPlotChannel>> Channels;
  TPlotViewport FView;
  bool FNormalised = false;
  std::vector<TPlotTrack> Tracks;
};
