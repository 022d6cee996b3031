#pragma once
// The Protocols page's model: one row per layer message of a
// TLayerMessageList that has been announced, a line of text formatted only
// when the view asks for it (the row is painted or copied), its columns
// Time, Layer, From → To, Service, Length and Summary padded to line up in
// a fixed-width font (HeaderText names them). CellRole(column) gives one
// column's text. Without a filter it keeps nothing per row; with one, rows
// are the messages the filter passes, kept as an index of 4 bytes per match.
//
// Thread safety: UI thread only. The list is filled on the UI thread too
// (the page feeds it), and its rows move only in Update and Clear.

#include <QAbstractListModel>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filter/IdFilter.h"

class TLayerMessageList;
struct TLayerMessage;

class TProtocolsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum TColumn { kColTime, kColLayer, kColRoute, kColService, kColLength, kColSummary, kColumnCount };
  static constexpr int CellRole(int column) { return Qt::UserRole + column; }

  explicit TProtocolsModel(const TLayerMessageList& list, QObject* parent = nullptr);

  // Announces the messages the list holds beyond those seen, in one
  // insertion; true when any row came.
  bool Update();
  // The list was cleared (or is about to be refilled): no rows.
  void Clear();
  // Shows only the messages whose sending identifier the filter passes, as
  // the Trace page shows only such frames (all for an empty filter).
  void SetFilter(const TIdFilter& filter);
  const TIdFilter& Filter() const { return FFilter; }
  // The list's message on a row, and its index in the list (-1 outside).
  const TLayerMessage* MessageOfRow(int row) const;
  int32_t ItemOfRow(int row) const;
  // How a message's time reads (the Trace page's time format).
  void SetTimeText(std::function<QString(int64_t micros)> text);
  // The time format changed: the lines are drawn anew, the time column as
  // wide as its texts now are.
  void TimeFormatChanged();
  // The row's line, as painted (Find, copy).
  QString RowText(int row) const;
  // The columns' titles, padded as the lines are.
  QString HeaderText() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  bool Passes(const TLayerMessage& message) const;
  void Cells(const TLayerMessage& message, QString (&cells)[kColumnCount]) const;
  QString Line(const TLayerMessage& message) const;
  QString Pad(const QString (&cells)[kColumnCount]) const;
  void UpdateTimeWidth();

  const TLayerMessageList& List;
  int FShown = 0;
  int32_t FScanned = 0;  // messages of the list looked at for the filter
  bool Filtered = false;
  TIdFilter FFilter;
  std::vector<int32_t> Index;  // with a filter: the list's index of each row
  std::function<QString(int64_t)> TimeText;
  int FTimeWidth = 4;  // characters of the time column
  mutable std::string FText;  // reused for every line
};
