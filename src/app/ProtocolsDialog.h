#pragma once
// View > Protocols...: which layers the window decodes, and the ISO-TP pairs
// added to the standard diagnostic ones (TX, RX, addressing and, for
// extended or mixed addressing, the address byte). OK takes the choices only
// when every pair reads; a pair that does not is named below the list.
//
// Thread safety: UI thread only, like every widget.

#include <QDialog>

#include "ProtocolsSettings.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTableWidget;

class TProtocolsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TProtocolsDialog(const TProtocolsSettings& settings, QWidget* parent = nullptr);

  // What the dialog shows now, once every pair reads; false with `error`
  // naming the first pair that does not.
  bool Read(TProtocolsSettings& settings, QString& error) const;
  // The choices OK took.
  const TProtocolsSettings& Chosen() const { return FChosen; }

  // A new pair row (TX, RX, addressing 0 normal / 1 extended / 2 mixed, address).
  void AddPair(const QString& tx, const QString& rx, int addressing = 0, const QString& address = QString());

  void accept() override;

  QCheckBox* cbIsoTp = nullptr;
  QCheckBox* cbUds = nullptr;
  QCheckBox* cbObd2 = nullptr;
  QCheckBox* cbJ1939 = nullptr;
  QCheckBox* cbCanOpen = nullptr;
  QTableWidget* tbPairs = nullptr;
  QPushButton* btAddPair = nullptr;
  QPushButton* btRemovePair = nullptr;
  QLabel* lbError = nullptr;
  QDialogButtonBox* Buttons = nullptr;

 private:
  TProtocolsSettings FChosen;
};
