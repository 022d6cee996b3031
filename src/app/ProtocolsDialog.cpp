/*
 * Builds the Protocols dialog from a TProtocolsSettings: five layer check boxes and a table of
 * extra ISO-TP pairs, one row per pair holding TX and RX text, an addressing combo box and an
 * address byte. The constructor writes each stored pair back into the table as hex text through
 * AddPair. Read turns the boxes and every non-empty row into settings by composing a
 * colon-separated pair text for ParseIsoTpPair, stopping at the first row it rejects. accept
 * stores the result in FChosen and closes only when Read succeeds; otherwise it shows the error
 * label and the dialog stays open.
 */
#include "ProtocolsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <string>

#include "protocol/KestruneGeneral.h"

namespace {
// Column indices of the pairs table; kColumns is their count and sizes the table.
enum { kColTx, kColRx, kColAddressing, kColAddress, kColumns };

// A new addressing box per row, taken over by the table through setCellWidget. Its item order, 0
// normal, 1 extended, 2 mixed, is what Read compares against 1 and 2 and what the constructor's
// cast of pair.Addressing selects.
QComboBox* AddressingBox(int addressing) {
  auto* box = new QComboBox;
  box->addItems({QStringLiteral("normal"), QStringLiteral("extended"), QStringLiteral("mixed")});
  box->setCurrentIndex(addressing);
  return box;
}
}  // namespace

// FChosen starts as the incoming settings, so Chosen() still returns them when the dialog is
// cancelled.
TProtocolsDialog::TProtocolsDialog(const TProtocolsSettings& settings, QWidget* parent)
    : QDialog(parent), FChosen(settings) {
  setObjectName(QStringLiteral("ProtocolsDialog"));
  setWindowTitle(QStringLiteral("Protocols"));
  auto* layout = new QVBoxLayout(this);

  auto* layers = new QGroupBox(QStringLiteral("Layers"), this);
  auto* layersLayout = new QVBoxLayout(layers);
  // Each layer box gets its object name, its state from the settings and a tooltip, and is
  // appended to the Layers group in call order.
  auto check = [layersLayout](const char* name, const char* text, bool on, const char* tip) {
    auto* box = new QCheckBox(QLatin1String(text));
    box->setObjectName(QLatin1String(name));
    box->setChecked(on);
    box->setToolTip(QLatin1String(tip));
    layersLayout->addWidget(box);
    return box;
  };
  const TLayerSet& set = settings.Layers;
  cbIsoTp = check("cbIsoTp", "ISO-TP (ISO 15765-2)", set.IsoTp,
                  "Reassembled transfers on the diagnostic identifiers, also those no layer above names");
  cbUds = check("cbUds", "UDS (ISO 14229)", set.Uds, "Diagnostic services on ISO-TP");
  cbObd2 = check("cbObd2", "OBD-II (SAE J1979)", set.Obd2, "Modes 01 to 0A on ISO-TP");
  cbJ1939 = check("cbJ1939", "J1939", set.J1939, "Every 29-bit frame as a J1939 parameter group, transport protocol reassembled");
  cbCanOpen = check("cbCanOpen", "CANopen (CiA 301)", set.CanOpen,
                    "Every 11-bit frame as CANopen: turn it on only for a CANopen bus");
  layout->addWidget(layers);

  // The standard diagnostic identifiers named in the title are not rows; the table holds only the
  // pairs added to them.
  auto* pairs = new QGroupBox(QStringLiteral("ISO-TP pairs beside 7DF, 7E0-7E7/7E8-7EF, 18DB33F1 and 18DAxxyy"), this);
  auto* pairsLayout = new QVBoxLayout(pairs);
  tbPairs = new QTableWidget(0, kColumns, pairs);
  tbPairs->setObjectName(QStringLiteral("tbPairs"));
  tbPairs->setHorizontalHeaderLabels(
      {QStringLiteral("TX"), QStringLiteral("RX"), QStringLiteral("Addressing"), QStringLiteral("Address")});
  tbPairs->horizontalHeader()->setStretchLastSection(true);
  tbPairs->verticalHeader()->hide();
  tbPairs->setToolTip(QStringLiteral("Identifiers in hex (more than three digits: 29-bit); the address byte in hex, "
                                     "for extended or mixed addressing, empty for any"));
  pairsLayout->addWidget(tbPairs);
  auto* pairButtons = new QHBoxLayout;
  btAddPair = new QPushButton(QStringLiteral("Add"), pairs);
  btAddPair->setObjectName(QStringLiteral("btAddPair"));
  btRemovePair = new QPushButton(QStringLiteral("Remove"), pairs);
  btRemovePair->setObjectName(QStringLiteral("btRemovePair"));
  pairButtons->addWidget(btAddPair);
  pairButtons->addWidget(btRemovePair);
  pairButtons->addStretch(1);
  pairsLayout->addLayout(pairButtons);
  // Stays hidden until accept finds a pair that does not read.
  lbError = new QLabel(pairs);
  lbError->setObjectName(QStringLiteral("lbError"));
  lbError->setStyleSheet(QStringLiteral("color: #c00000"));
  lbError->hide();
  pairsLayout->addWidget(lbError);
  // Stretch factor 1 gives the pairs group any extra height.
  layout->addWidget(pairs, 1);

  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(Buttons);
  connect(Buttons, &QDialogButtonBox::accepted, this, &TProtocolsDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &TProtocolsDialog::reject);
  // Appends an empty row and opens its TX cell for editing; if the user leaves both TX and RX
  // empty, Read skips the row.
  connect(btAddPair, &QPushButton::clicked, this, [this] {
    AddPair(QString(), QString());
    tbPairs->setCurrentCell(tbPairs->rowCount() - 1, kColTx);
    tbPairs->editItem(tbPairs->item(tbPairs->rowCount() - 1, kColTx));
  });
  // Only the current row is removed; with no current row, currentRow is -1 and nothing happens.
  connect(btRemovePair, &QPushButton::clicked, this, [this] {
    const int row = tbPairs->currentRow();
    if (row >= 0) tbPairs->removeRow(row);
  });

  for (const TIsoTpPair& pair : settings.Pairs) {
    // A negative Address stands for any address and shows as an empty cell. HexId receives
    // !pair.Extended, so extended and standard identifiers are written differently.
    const QString address = pair.Address >= 0 ? QString::fromStdString(HexByte(static_cast<uint8_t>(pair.Address))) : QString();
    AddPair(QString::fromStdString(HexId(pair.Tx, !pair.Extended)), QString::fromStdString(HexId(pair.Rx, !pair.Extended)),
            static_cast<int>(pair.Addressing), address);
  }
  resize(520, 460);
}

// Always appends at the end; the combo box starts at `addressing`.
void TProtocolsDialog::AddPair(const QString& tx, const QString& rx, int addressing, const QString& address) {
  const int row = tbPairs->rowCount();
  tbPairs->insertRow(row);
  tbPairs->setItem(row, kColTx, new QTableWidgetItem(tx));
  tbPairs->setItem(row, kColRx, new QTableWidgetItem(rx));
  tbPairs->setCellWidget(row, kColAddressing, AddressingBox(addressing));
  tbPairs->setItem(row, kColAddress, new QTableWidgetItem(address));
}

// Overwrites settings.Layers and settings.Pairs. On failure, Pairs already holds the rows before
// the failing one.
bool TProtocolsDialog::Read(TProtocolsSettings& settings, QString& error) const {
  settings.Layers.IsoTp = cbIsoTp->isChecked();
  settings.Layers.Uds = cbUds->isChecked();
  settings.Layers.Obd2 = cbObd2->isChecked();
  settings.Layers.J1939 = cbJ1939->isChecked();
  settings.Layers.CanOpen = cbCanOpen->isChecked();
  // Emptied first, so the result holds only what the table shows now.
  settings.Pairs.clear();
  for (int row = 0; row < tbPairs->rowCount(); ++row) {
    // A cell without an item counts as empty; surrounding whitespace is trimmed.
    auto text = [this, row](int column) {
      const QTableWidgetItem* item = tbPairs->item(row, column);
      return item != nullptr ? item->text().trimmed() : QString();
    };
    // The static_cast relies on the cell widget being the box from AddressingBox; a row without
    // one counts as normal addressing.
    const auto* box = static_cast<const QComboBox*>(tbPairs->cellWidget(row, kColAddressing));
    const int addressing = box != nullptr ? box->currentIndex() : 0;
    // Only a row with both TX and RX empty is skipped; a row with just one of them still goes to
    // the parser.
    if (text(kColTx).isEmpty() && text(kColRx).isEmpty()) continue;  // an empty row is no pair
    // For example, TX 7A0, RX 7A8, extended addressing and address F1 give "7A0:7A8:ext:F1"; with
    // normal addressing they give "7A0:7A8".
    QString pairText = text(kColTx) + QLatin1Char(':') + text(kColRx);
    if (addressing == 1) pairText += QStringLiteral(":ext");
    if (addressing == 2) pairText += QStringLiteral(":mixed");
    // The Address cell is ignored under normal addressing, and an empty one under extended or
    // mixed adds nothing.
    if (addressing != 0 && !text(kColAddress).isEmpty()) pairText += QLatin1Char(':') + text(kColAddress);
    TIsoTpPair pair;
    std::string why;
    if (!ParseIsoTpPair(pairText.toStdString(), pair, why)) {
      // Rows are numbered from 1, and the message carries the composed text, e.g. "Pair 2 (7A0:):
      // " followed by the parser's reason.
      error = QStringLiteral("Pair %1 (%2): %3").arg(row + 1).arg(pairText, QString::fromStdString(why));
      return false;
    }
    settings.Pairs.push_back(pair);
  }
  return true;
}

void TProtocolsDialog::accept() {
  TProtocolsSettings settings;
  QString error;
  if (!Read(settings, error)) {
    lbError->setText(error);
    lbError->show();
    return;
  }
  // FChosen changes only here, after every row has read.
  FChosen = settings;
  QDialog::accept();
}
