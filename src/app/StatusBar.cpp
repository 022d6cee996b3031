#include "StatusBar.h"

#include <QLabel>

namespace {
constexpr int kNoteMs = 15000;
}

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("StatusBar"));
  for (int f = 0; f < kFieldCount; ++f) {
    Fields[f] = new QLabel(this);
    Fields[f]->setVisible(false);
    addPermanentWidget(Fields[f]);
  }
}

void TStatusBar::Note(const QString& text) { showMessage(text, kNoteMs); }

void TStatusBar::SetField(TField field, const QString& text, const QString& toolTip) {
  QLabel* label = Fields[field];
  if (label->text() != text) label->setText(text);
  if (label->toolTip() != toolTip) label->setToolTip(toolTip);
  label->setVisible(!text.isEmpty());
}

QString TStatusBar::FieldText(TField field) const { return Fields[field]->text(); }
