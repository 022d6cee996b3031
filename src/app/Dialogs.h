#pragma once
// The window's questions and progress dialogs, made one way everywhere:
// Save trace..., opening a capture, copying many trace lines, exporting the
// plot's samples, and the questions before something is lost.
//
// Thread safety: UI thread only, like every widget.

#include <QString>
#include <QStringList>

#include <memory>

class QProgressDialog;
class QWidget;

namespace Dialogs {

// The program's name, the title of its questions and dialogs.
QString Caption();

// A progress dialog for a job the user may want to stop: window-modal over
// `parent`, a Cancel button, shown only once the job has run kShowAfterMs
// (a short job shows nothing), from 0 to `maximum`. Reaching the maximum
// neither resets nor closes it, so a Cancel pressed at that moment is kept;
// the caller deletes it when the job is over.
constexpr int kShowAfterMs = 500;
std::unique_ptr<QProgressDialog> Progress(QWidget* parent, const QString& text, int maximum);

// A question with buttons, the first the default (accept), the last the way
// out (reject), those between destructive. The index of the button chosen;
// -1 when the box was closed without a choice.
int Ask(QWidget* parent, const QString& text, const QStringList& buttons);

}  // namespace Dialogs
