/*
 * Turns the filter box's text into an identifier filter as it is typed. Readable text is applied
 * at once. Unreadable text falls back to FCompleted, the filter last completed, with a red frame
 * and an explaining tooltip. Complete stores the current filter and its text only while the text
 * reads. The context-menu helpers rewrite the box's text, and textChanged runs that text through
 * TextEdited before Complete stores it.
 */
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
  // Alt+L: Alt+F belongs to the File menu.
  auto* label = new QLabel(QStringLiteral("Fi&lter"), this);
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
  // Enter, or the focus leaving the box.
  connect(edFilter, &QLineEdit::editingFinished, this, &TFilterBar::Complete);
}

void TFilterBar::TextEdited(const QString& text) {
  std::string error;
  // The text is parsed into a copy, so a failed parse leaves FFilter as it was.
  TIdFilter filter = FFilter;
  if (filter.Parse(text.toStdString(), error)) {
    FError.clear();
    edFilter->setStyleSheet(QString());
    edFilter->setToolTip(kHelp);
    Apply(filter);
    // An empty box is no filter, complete as it is.
    if (text.trimmed().isEmpty()) Complete();
    return;
  }
  FError = QString::fromStdString(error);
  edFilter->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #d00000; }"));
  const QString inForce = FCompletedText.isEmpty() ? QStringLiteral("none, every identifier shows")
                                                   : QStringLiteral("\"%1\"").arg(FCompletedText);
  edFilter->setToolTip(
      QStringLiteral("Cannot read the filter: %1\nThe filter in force: %2\n\n%3").arg(FError, inForce, kHelp));
  // For example, with "100-1FF" completed, typing "100-1G" keeps the table filtered by 100-1FF.
  Apply(FCompleted);
}

void TFilterBar::Apply(const TIdFilter& filter) {
  // No signal is sent when the filter is unchanged, so keystrokes that give the same filter do not
  // refilter the views.
  if (filter == FFilter) return;
  FFilter = filter;
  emit FilterChanged(FFilter);
}

void TFilterBar::Complete() {
  // Unreadable text never becomes the completed filter; FCompleted keeps the older one.
  if (!FError.isEmpty()) return;
  FCompleted = FFilter;
  FCompletedText = edFilter->text().trimmed();
}

void TFilterBar::HideIdentifier(const QString& id) {
  QString text = edFilter->text().trimmed();
  // An unreadable text gives way to the filter in force.
  if (!FError.isEmpty()) text = FCompletedText;
  if (!text.isEmpty()) text += QStringLiteral(", ");
  // With "100-1FF" completed and "1G" in the box, hiding 7E8 gives "100-1FF, !7E8". setText runs
  // TextEdited first, so the new filter is applied before Complete stores it.
  edFilter->setText(text + QLatin1Char('!') + id);
  Complete();
}

void TFilterBar::ShowOnlyIdentifier(const QString& id) {
  // This replaces the whole text, so the view shows only this identifier.
  edFilter->setText(id);
  Complete();
}
