#pragma once
// The Trace page's model: one row per trace list entry that has been
// announced, formatted only when the view asks for it (that is, when the row
// is painted or copied). Without a filter it keeps nothing per row, so the
// trace list's own storage is all that a long trace costs; with one, rows
// are the entries the filter passes, kept as an index of 4 bytes per match
// that Update builds in bounded steps (a filter on ten million entries never
// stalls the window).
//
// Thread safety: UI thread only. The reader thread appends to the trace list
// at any time; the model's row count moves only in Update, on the UI thread,
// so every row it reports is an entry that exists and never changes until
// Clear.

#include <QAbstractListModel>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "filter/IdFilter.h"
#include "filter/TraceFind.h"
#include "store/KestruneTimeAnchor.h"

class TKestruneTraceItem;
class TKestruneTraceList;

// The time a trace line starts with, after "ts: ". Only the view shows it:
// what is saved or recorded keeps each format's own times.
//   Tick       1396721            the millisecond tick the frame is stamped with
//   Seconds    12.345678          since the capture's start (its time anchor)
//   WallClock  14:03:22.345678    local time of day
// Seconds and WallClock show microseconds where the source has them (a
// capture opened from a file), else milliseconds (12.345, 14:03:22.345). A
// tick more than 2^31 ms before the anchor's counts as before the start, as
// a capture merged from several buses may hold.
enum class TTraceTime { Tick, Seconds, WallClock };

class TTraceModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit TTraceModel(TKestruneTraceList& list, QObject* parent = nullptr);

  // Announces the entries that the list holds beyond those shown, in one
  // insertion; with a filter, after scanning at most `budget` entries more.
  // True when there were any.
  bool Update(int32_t budget = kFilterStep);
  // Whether every entry the list holds has been scanned for the filter.
  bool Complete() const;
  // Clears the trace list and the rows together.
  void Clear();
  int Shown() const { return FShown; }
  // Shows only the entries the filter passes (all for an empty filter); the
  // rows are announced again by the following Updates.
  void SetFilter(const TIdFilter& filter);
  const TIdFilter& Filter() const { return Index.Filter(); }
  // The trace list entry shown on a row, and the first row showing an entry
  // at or after `entry` (rowCount() when none).
  int32_t EntryOfRow(int row) const;
  int RowOfEntry(int32_t entry) const;
  // Text added after a line's own (decoded signals), written into `text`;
  // none when empty.
  void SetLineSuffix(std::function<void(const TKestruneTraceItem&, std::string& text)> suffix);
  // Whether the frames carry microseconds (asked as lines are drawn).
  void SetTimeSource(std::function<bool()> micros);
  // What dates the ticks: a copy, taken on the UI thread when no worker can
  // be writing the connection's own (once a connection runs, or a capture
  // file has been dated), so painting never reads what a worker writes.
  void SetTimeAnchor(const TTimeAnchor& anchor);
  void SetTimeMode(TTraceTime mode);
  TTraceTime TimeMode() const { return FTimeMode; }
  // The line's time as the mode shows it.
  std::string FormatTime(const TKestruneTraceItem& item) const;
  // Entries scanned per filter step.
  static constexpr int32_t kFilterStep = 1 << 20;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  TKestruneTraceList& List;
  int FShown = 0;
  bool Filtered = false;
  TTraceFilterIndex Index;
  std::function<void(const TKestruneTraceItem&, std::string&)> LineSuffix;
  TTraceTime FTimeMode = TTraceTime::Tick;
  std::optional<TTimeAnchor> Anchor;
  std::function<bool()> Micros;
  // Neighbouring lines share their second: its "HH:mm:ss" is made once.
  mutable int64_t FClockSecond = -1;
  mutable std::string FClockText;
};
