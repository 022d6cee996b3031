#include "FilterBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

namespace {
const QString kHelp = QStringLiteral(
    "Identifiers and ranges in hex, separated by commas: 100-1FF, 7E8, !7DF, 18FEF100\n"
    "A leading ! hides an identifier or a range.");
}

TFilterBar::TFilterBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FilterBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 4);
  auto* label = new QLabel(QStringLiteral("&Filter"), this);
  edFilter = new QLineEdit(this);
  edFilter->setObjectName(QStringLiteral("edFilter"));
  edFilter->setPlaceholderText(QStringLiteral("all identifiers (e.g. 100-1FF, 7E8, !7DF)"));
  edFilter->setToolTip(kHelp);
  edFilter->setClearButtonEnabled(true);
  label->setBuddy(edFilter);
  btPause = new QPushButton(QStringLiteral("Pause"), this);
  btPause->setObjectName(QStringLiteral("btPause"));
  btPause->setCheckable(true);
  btPause->setToolTip(QStringLiteral("Freeze the views; the capture goes on (Space in a view)"));
  layout->addWidget(label);
  layout->addWidget(edFilter, 1);
  layout->addWidget(btPause);
  connect(edFilter, &QLineEdit::textChanged, this, &TFilterBar::TextEdited);
}

void TFilterBar::TextEdited(const QString& text) {
  std::string error;
  TIdFilter filter = FFilter;
  if (filter.Parse(text.toStdString(), error)) {
    FError.clear();
    edFilter->setStyleSheet(QString());
    edFilter->setToolTip(kHelp);
    if (!(filter == FFilter)) {
      FFilter = filter;
      emit FilterChanged(FFilter);
    }
    return;
  }
  FError = QString::fromStdString(error);
  edFilter->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #d00000; }"));
  edFilter->setToolTip(QStringLiteral("Cannot read the filter: %1\n\n%2").arg(FError, kHelp));
}

void TFilterBar::HideIdentifier(const QString& id) {
  QString text = edFilter->text().trimmed();
  if (!text.isEmpty()) text += QStringLiteral(", ");
  edFilter->setText(text + QLatin1Char('!') + id);
}

void TFilterBar::ShowOnlyIdentifier(const QString& id) { edFilter->setText(id); }
