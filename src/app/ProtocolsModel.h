#pragma once
// The Protocols page's model: one row per layer message of a
// TLayerMessageList that has been announced, with the columns Time, Layer,
// From → To, Service, Length and Summary, each formatted only when the view
// asks for it (the row is painted or copied). Without a filter it keeps
// nothing per row; with one, rows are the messages the filter passes, kept
// as an index of 4 bytes per match.
//
// Thread safety: UI thread only. The list is filled on the UI thread too
// (the page feeds it), and its rows move only in Update and Clear.

#include <QAbstractTableModel>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filter/IdFilter.h"

class TLayerMessageList;
struct TLayerMessage;

class TProtocolsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn { kColTime, kColLayer, kColRoute, kColService, kColLength, kColSummary, kColumnCount };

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
  // The whole row as one line of text, the columns apart by two blanks (Find, copy).
  QString RowText(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  bool Passes(const TLayerMessage& message) const;
  QString Cell(const TLayerMessage& message, int column) const;

  const TLayerMessageList& List;
  int FShown = 0;
  int32_t FScanned = 0;  // messages of the list looked at for the filter
  bool Filtered = false;
  TIdFilter FFilter;
  std::vector<int32_t> Index;  // with a filter: the list's index of each row
  std::function<QString(int64_t)> TimeText;
  mutable std::string FText;  // reused for every cell
};
