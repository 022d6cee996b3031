/*
 * Holds the plotted channels together with the list they decode, the origin tick, the hold limit
 * and the viewport. Decode shares a budget among the channels and sets the view's newest time from
 * the furthest clock. Layout reduces each channel over the view and writes its value range and
 * ticks into Tracks. Tracks point into the channels, so they are dropped whenever channels are
 * added, removed or restarted. Any change of list or origin goes through Restart.
 */
#include "plot/PlotModel.h"

#include <algorithm>
#include <utility>

#include "store/KestruneTrace.h"

TPlotModel::TPlotModel(const TKestruneTraceList* list) : List(list) {}

TPlotModel::~TPlotModel() = default;

void TPlotModel::SetTraceList(const TKestruneTraceList* list) {
  List = list;
  Restart();
}

void TPlotModel::SetOriginTick(std::optional<uint32_t> tick) {
  Origin = tick;
  Restart();
}

void TPlotModel::Restart() {
  // A held model stays held, but at entry 0, so nothing of the new list is read until Hold(false).
  if (Limit) Limit = 0;  // held: nothing of the new entries until released
  for (auto& channel : Channels) channel->Reset();
  Tracks.clear();
  FView.SetLatest(0);
}

TPlotChannel& TPlotModel::Add(TPlotMatcher matcher, std::unique_ptr<const TPlotExtractor> extractor) {
  Channels.push_back(std::make_unique<TPlotChannel>(matcher, std::move(extractor)));
  Tracks.clear();  // they point at the channels
  return *Channels.back();
}

void TPlotModel::Remove(int index) {
  if (index < 0 || index >= Count()) return;
  // Tracks are cleared first so that no track keeps a pointer to the channel being destroyed.
  Tracks.clear();
  Channels.erase(Channels.begin() + index);
}

int64_t TPlotModel::Decode(int64_t budget) {
  if (List == nullptr || Channels.empty() || budget <= 0) return 0;
  int64_t read = 0;
  // A fair share each first, so the signals that are up to date take what
  // came since the last time whatever the others still have to read; then the
  // rest of the budget in order.
  const int64_t share = std::max<int64_t>(budget / static_cast<int64_t>(2 * Channels.size()), 1);
  const int32_t limit = Limit.value_or(INT32_MAX);
  for (auto& channel : Channels) read += channel->Decode(*List, std::min(share, budget - read), Origin, limit);
  for (auto& channel : Channels) {
    if (read >= budget) break;
    read += channel->Decode(*List, budget - read, Origin, limit);
  }
  int64_t latest = 0;
  // The newest time is the furthest clock of any channel, so a channel still reading history does
  // not hold the view back.
  for (const auto& channel : Channels) latest = std::max(latest, channel->ClockMs());
  FView.SetLatest(static_cast<double>(latest) / 1000.0);
  return read;
}

int32_t TPlotModel::Readable() const {
  if (List == nullptr) return 0;
  const int32_t count = List->Count();
  return Limit ? std::min(count, *Limit) : count;
}

void TPlotModel::Hold(bool hold) {
  if (hold)
    Limit = Readable();
  else
    Limit.reset();
}

int64_t TPlotModel::Backlog() const {
  if (List == nullptr) return 0;
  const int64_t count = Readable();
  int64_t backlog = 0;
  // The readable count minus each channel's next entry, summed: 3 channels at entry 0 with 100
  // entries readable give 300.
  for (const auto& channel : Channels) backlog += std::max<int64_t>(count - channel->NextEntry(), 0);
  return backlog;
}

double TPlotModel::Progress() const {
  if (List == nullptr) return 1;
  const int32_t count = Readable();
  if (count == 0) return 1;
  int32_t slowest = count;
  for (const auto& channel : Channels) slowest = std::min(slowest, channel->NextEntry());
  return static_cast<double>(slowest) / static_cast<double>(count);
}

void TPlotModel::Reset() { Restart(); }

void TPlotModel::SetNormalised(bool normalised) {
  FNormalised = normalised;
  // Ranges kept for a value zoom were made for the other mode, so each one is made again at the
  // next Layout.
  for (auto& channel : Channels) channel->HasRange = false;
}

const std::vector<TPlotTrack>& TPlotModel::Layout(int columns, int maxValueTicks) {
  columns = std::max(columns, 1);
  Tracks.resize(Channels.size());
  const double t0 = FView.T0();
  const double t1 = FView.T1();
  for (size_t i = 0; i < Channels.size(); ++i) {
    TPlotChannel& channel = *Channels[i];
    TPlotTrack& track = Tracks[i];
    track.Channel = &channel;
    track.Reduction = &channel.Reduce(t0, t1, columns);
    // The range is made anew unless the value axis is zoomed and a range was already kept.
    if (!FView.ValueZoomed() || !channel.HasRange) {
      const TPlotReduction& r = *track.Reduction;
      const TPlotSeries& series = channel.Series();
      double lo = 0;
      double hi = 1;
      if (r.Visible > 0) {
        lo = r.Min;
        hi = r.Max;
      } else if (r.Before >= 0 || r.After >= 0) {
        // Nothing in view: the line that crosses it still needs a place.
        const double a = series.Value(r.Before >= 0 ? r.Before : r.After);
        const double b = series.Value(r.After >= 0 ? r.After : r.Before);
        lo = std::min(a, b);
        hi = std::max(a, b);
      }
      if (FNormalised) {
        // A flat range would leave no span to draw against, so 5..5 becomes 4..6.
        if (lo == hi) {
          lo -= 1;
          hi += 1;
        }
      } else {
        PlotAxis::NiceRange(lo, hi, maxValueTicks);
      }
      channel.RangeLo = lo;
      channel.RangeHi = hi;
      channel.HasRange = true;
    }
    const double span = channel.RangeHi - channel.RangeLo;
    // V0 and V1 are the zoom as fractions of the kept range: a range of 0..100 with V0 0.25 and V1
    // 0.5 shows 25 to 50.
    track.Lo = channel.RangeLo + FView.V0() * span;
    track.Hi = channel.RangeLo + FView.V1() * span;
    if (FNormalised)
      track.Ticks.clear();
    else
      track.Ticks = PlotAxis::ValueTicks(track.Lo, track.Hi, maxValueTicks);
  }
  return Tracks;
}

std::vector<TPlotTick> TPlotModel::PercentTicks(int maxValueTicks) const {
  // Ticks are made on 0..100 so the labels read as percents, then scaled back to fractions: tick
  // 20 becomes value 0.2, labelled "20 %".
  std::vector<TPlotTick> ticks = PlotAxis::ValueTicks(FView.V0() * 100, FView.V1() * 100, maxValueTicks);
  for (TPlotTick& tick : ticks) {
    tick.Value /= 100;
    tick.Label += " %";
  }
  return ticks;
}

bool TPlotModel::ValueAt(int index, double seconds, double& value) const {
  if (index < 0 || index >= Count()) return false;
  const TPlotSeries& series = Channel(index).Series();
  // UpperBound finds the first sample after the time, so the one before it is the last at or
  // before it; -1 means there is none.
  const int64_t at = series.UpperBound(seconds * 1000.0) - 1;
  if (at < 0) return false;
  value = series.Value(at);
  return true;
}

TPlotCsvResult TPlotModel::WriteCsv(const std::string& path, const TPlotCsvProgress& progress) const {
  std::vector<const TPlotChannel*> channels;
  for (const auto& channel : Channels) channels.push_back(channel.get());
  return WritePlotCsv(channels, FView.T0(), FView.T1(), path, progress);
}
