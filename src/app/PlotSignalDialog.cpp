/*
 * Builds a form dialog in which the user picks a frame identifier, then a byte or 16-bit word at
 * an offset with its byte order and signedness, and turns that choice into a TPlotMatcher and a
 * TPlotExtractor. Width changes and identifier changes both run UpdateControls, which caps the
 * offset and enables OK only while ParseIdentifier succeeds. Only user typing can tick Extended;
 * SetIdentifier sets the text and the checkbox itself. Signal reads every control again through
 * ParseIdentifier, so it needs no state beyond the widgets.
 */
#include "PlotSignalDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

TPlotSignalDialog::TPlotSignalDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmPlotSignal"));
  setWindowTitle(QStringLiteral("Plot a signal"));
  auto* form = new QFormLayout;

  edIdentifier = new QLineEdit;
  edIdentifier->setObjectName(QStringLiteral("edIdentifier"));
  // The pattern accepts 0 to 8 hex digits, so an empty field is allowed while typing;
  // ParseIdentifier is what rejects it.
  edIdentifier->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,8}")), edIdentifier));
  edIdentifier->setPlaceholderText(QStringLiteral("hexadecimal, e.g. 0C1"));
  cbExtended = new QCheckBox(QStringLiteral("Extended (29 bits)"));
  cbExtended->setObjectName(QStringLiteral("cbExtended"));
  auto* idRow = new QHBoxLayout;
  idRow->addWidget(edIdentifier, 1);
  idRow->addWidget(cbExtended);
  form->addRow(QStringLiteral("Identifier"), idRow);

  cbWidth = new QComboBox;
  cbWidth->setObjectName(QStringLiteral("cbWidth"));
  cbWidth->addItem(QStringLiteral("Byte (8 bits)"));
  cbWidth->addItem(QStringLiteral("Word (16 bits)"));
  form->addRow(QStringLiteral("Width"), cbWidth);

  seOffset = new QSpinBox;
  seOffset->setObjectName(QStringLiteral("seOffset"));
  // 0..7 covers every byte of an 8-byte payload; UpdateControls lowers the maximum to 6 for a
  // word, so its second byte is at most byte 7.
  seOffset->setRange(0, 7);
  form->addRow(QStringLiteral("Byte offset"), seOffset);

  cbByteOrder = new QComboBox;
  cbByteOrder->setObjectName(QStringLiteral("cbByteOrder"));
  cbByteOrder->addItem(QStringLiteral("Little-endian (Intel)"));
  cbByteOrder->addItem(QStringLiteral("Big-endian (Motorola)"));
  form->addRow(QStringLiteral("Byte order"), cbByteOrder);

  cbSigned = new QCheckBox(QStringLiteral("Signed (two's complement)"));
  cbSigned->setObjectName(QStringLiteral("cbSigned"));
  form->addRow(QString(), cbSigned);

  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  Buttons->setObjectName(QStringLiteral("Buttons"));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(Buttons);

  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(cbWidth, &QComboBox::currentIndexChanged, this, &TPlotSignalDialog::UpdateControls);
  connect(edIdentifier, &QLineEdit::textChanged, this, &TPlotSignalDialog::UpdateControls);
  // textEdited fires only for user edits, not for setText in SetIdentifier, so a prefilled
  // identifier keeps the kind it was given. This only ever ticks Extended and never clears it.
  connect(edIdentifier, &QLineEdit::textEdited, this, [this] {
    uint32_t id;
    if (ParseIdentifier(id) && id > 0x7FF) cbExtended->setChecked(true);
  });
  // Runs once at start, so OK begins disabled for the empty identifier and byte order begins
  // disabled for the default Byte width.
  UpdateControls();
}

void TPlotSignalDialog::SetIdentifier(uint32_t id, bool standard) {
  // Pads to 3 digits for a standard id and 8 for an extended one, so 0xC1 standard shows as "0C1".
  // The width is a minimum, so longer ids are not cut. The setText also fires textChanged, which
  // runs UpdateControls and enables OK.
  edIdentifier->setText(QStringLiteral("%1").arg(id, standard ? 3 : 8, 16, QLatin1Char('0')).toUpper());
  cbExtended->setChecked(!standard);
}

bool TPlotSignalDialog::ParseIdentifier(uint32_t& id) const {
  const QString text = edIdentifier->text();
  // Eight hex digits are the most that fit in uint32_t, so toUInt cannot overflow here.
  if (text.isEmpty() || text.size() > 8) return false;
  bool ok = false;
  id = text.toUInt(&ok, 16);
  return ok;
}

void TPlotSignalDialog::UpdateControls() {
  const bool word = cbWidth->currentIndex() == kWord;
  // Lowering the maximum to 6 also pulls a current offset of 7 down to 6, as QSpinBox keeps its
  // value inside the range.
  seOffset->setMaximum(word ? 6 : 7);
  cbByteOrder->setEnabled(word);
  uint32_t id;
  Buttons->button(QDialogButtonBox::Ok)->setEnabled(ParseIdentifier(id));
}

bool TPlotSignalDialog::Signal(TPlotMatcher& matcher, std::unique_ptr<TPlotExtractor>& extractor) const {
  uint32_t id;
  if (!ParseIdentifier(id)) return false;
  // Standard is the inverse of Extended. Both outputs are assigned only after the identifier has
  // parsed.
  matcher = TPlotMatcher{id, !cbExtended->isChecked()};
  const bool isSigned = cbSigned->isChecked();
  if (cbWidth->currentIndex() == kWord)
    extractor = std::make_unique<TPlotWordExtractor>(
        seOffset->value(), cbByteOrder->currentIndex() == kBigEndian ? TByteOrder::BigEndian : TByteOrder::LittleEndian,
        isSigned);
  else
    extractor = std::make_unique<TPlotByteExtractor>(seOffset->value(), isSigned);
  return true;
}
