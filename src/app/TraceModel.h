#pragma once
// The Trace page's model: one row per trace list entry that has been
// announced, formatted only when the view asks for it (that is, when the row
// is painted or copied). It keeps nothing per row, so the trace list's own
// storage is all that a long trace costs.
//
// Thread safety: UI thread only. The reader thread appends to the trace list
// at any time; the model's row count moves only in Update, on the UI thread,
// so every row it reports is an entry that exists and never changes until
// Clear.

#include <QAbstractListModel>

#include <cstdint>

class TKestruneTraceList;

class TTraceModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit TTraceModel(TKestruneTraceList& list, QObject* parent = nullptr);

  // Announces the entries that the list holds beyond those shown, in one
  // insertion. True when there were any.
  bool Update();
  // Clears the trace list and the rows together.
  void Clear();
  int Shown() const { return FShown; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  TKestruneTraceList& List;
  int FShown = 0;
};
