/*
 * Runs one trace recording at a time through a TTraceRecorder. The recorder is created on the
 * first Start and kept for later ones. Active follows the recorder's own status. Start and Stop
 * switch the button's state and text. Update refreshes the recording field of the status bar, and
 * it calls Stop once the recorder has failed or its stop trigger has finished. It is meant to be
 * called repeatedly.
 */
#include "Recording.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPushButton>

#include "NativePath.h"
#include "StatusBar.h"

namespace {
// The interface name in candump lines: what can-utils calls the first bus.
constexpr char kCandumpInterface[] = "can0";

// For example, 1 gives "1 frame" and 0 gives "0 frames".
QString CountOf(uint64_t count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}
}  // namespace

TRecording::TRecording(TStatusBar& statusBar, QPushButton& button, QObject* parent)
    : QObject(parent), StatusBar(statusBar), Button(button) {}

TRecording::~TRecording() = default;

bool TRecording::Active() const { return FRecorder && FRecorder->Status().Recording; }

QString TRecording::Start(TKestruneTraceList& list, TTraceFormat format, const QString& fileName,
                          const TTimeAnchor& anchor, int32_t from, const TRecordOptions& options) {
  // A second Start while one runs returns empty, the same as success, and changes nothing.
  if (Active()) return {};
  if (!FRecorder) FRecorder = std::make_unique<TTraceRecorder>();
  // On failure the button is left as it was, and only the recorder's error is returned.
  if (!FRecorder->Start(list, format, NativePath(fileName), anchor, kCandumpInterface, from, options))
    return FromNative(FRecorder->Error());
  FFile = fileName;
  Button.setChecked(true);
  Button.setText(QStringLiteral("Stop recording"));
  // Fills the status field at once instead of waiting for the next Update.
  Update();
  return {};
}

QString TRecording::Stop() {
  if (!Active()) return {};
  // The button and status field are reset even when Stop fails, so the window never shows a
  // recording that has ended.
  const bool ok = FRecorder->Stop();
  Button.setChecked(false);
  Button.setText(QStringLiteral("Record..."));
  StatusBar.SetField(TStatusBar::kRecording, QString());
  if (!ok) return FromNative(FRecorder->Error());
  const TTraceRecorder::TStatus status = FRecorder->Status();
  const QString frames = CountOf(status.Frames, "frame", "frames");
  // With rotation, the note names only the last part, since CurrentFile is the part being written.
  if (status.Parts > 1)
    StatusBar.Note(QStringLiteral("Recorded %1 to %2 files, the last %3")
                       .arg(frames)
                       .arg(status.Parts)
                       .arg(QFileInfo(FromNative(FRecorder->CurrentFile())).fileName()));
  else
    StatusBar.Note(QStringLiteral("Recorded %1 to %2").arg(frames, QFileInfo(FromNative(FRecorder->CurrentFile())).fileName()));
  return {};
}

QString TRecording::Update() {
  if (!Active()) return {};
  const TTraceRecorder::TStatus status = FRecorder->Status();
  // A failure, or the stop trigger's window has closed.
  if (status.Failed || status.Finished) return Stop();
  const QString file = FromNative(FRecorder->CurrentFile());
  const QString size = QLocale::system().formattedDataSize(static_cast<qint64>(status.Bytes), 1);
  // Before the start trigger fires, Started is false and the field says it is waiting. The full
  // native path is passed as the third argument.
  StatusBar.SetField(TStatusBar::kRecording,
                     status.Started ? QStringLiteral("Recording to %1: %2").arg(QFileInfo(file).fileName(), size)
                                    : QStringLiteral("Waiting for the start frame to record to %1")
                                          .arg(QFileInfo(file).fileName()),
                     QDir::toNativeSeparators(file));
  return {};
}
