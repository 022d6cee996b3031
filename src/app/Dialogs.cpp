/*
 * Builds the program's standard dialogs. Progress returns a configured, window-modal progress
 * dialog with Cancel, owned by the caller. Ask runs a modal question box whose button roles follow
 * the buttons' positions, and returns the position of the button clicked.
 */
#include "Dialogs.h"
#include "BoxTitle.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

namespace Dialogs {

QString Caption() { return QStringLiteral("KestruneCanMonitor"); }

std::unique_ptr<QProgressDialog> Progress(QWidget* parent, const QString& text, int maximum) {
  auto dialog = std::make_unique<QProgressDialog>(text, QStringLiteral("Cancel"), 0, maximum, parent);
  dialog->setWindowTitle(Caption());
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setMinimumDuration(kShowAfterMs);
  dialog->setAutoReset(false);
  dialog->setAutoClose(false);
  return dialog;
}

int Ask(QWidget* parent, const QString& text, const QStringList& buttons) {
  QMessageBox box(QMessageBox::Question, Caption(), text, QMessageBox::NoButton, parent);
  QList<QAbstractButton*> added;
  for (int i = 0; i < buttons.size(); ++i) {
    // The last-position test comes first, so a single button gets RejectRole. For "Save",
    // "Discard", "Cancel" the roles are accept, destructive and reject.
    const auto role = i == buttons.size() - 1 ? QMessageBox::RejectRole
                      : i == 0                ? QMessageBox::AcceptRole
                                              : QMessageBox::DestructiveRole;
    added << box.addButton(buttons[i], role);
  }
  // Buttons added with text through addButton are push buttons, so the cast holds. The first
  // button is the default.
  if (!added.isEmpty()) box.setDefaultButton(static_cast<QPushButton*>(added.constFirst()));
  FitBoxToTitle(box);
  box.exec();
  // When no button was clicked, clickedButton is null, which is not in the list, so the result is
  // -1.
  return static_cast<int>(added.indexOf(box.clickedButton()));
}

}  // namespace Dialogs
