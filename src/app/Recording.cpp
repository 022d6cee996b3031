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

QString CountOf(uint64_t count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}
}  // namespace

TRecording::TRecording(TStatusBar& statusBar, QPushButton& button, QObject* parent)
    : QObject(parent), StatusBar(statusBar), Button(button) {}

TRecording::~TRecording() = default;

bool TRecording::Active() const { return FRecorder && FRecorder->Status().Recording; }

QString TRecording::Start(TKestruneTraceList& list, TTraceFormat format, const QString& fileName,
                          const TTimeAnchor& anchor, int32_t from) {
  if (Active()) return {};
  if (!FRecorder) FRecorder = std::make_unique<TTraceRecorder>();
  if (!FRecorder->Start(list, format, NativePath(fileName), anchor, kCandumpInterface, from))
    return FromNative(FRecorder->Error());
  FFile = fileName;
  Button.setChecked(true);
  Button.setText(QStringLiteral("Stop recording"));
  Update();
  return {};
}

QString TRecording::Stop() {
  if (!Active()) return {};
  const bool ok = FRecorder->Stop();
  Button.setChecked(false);
  Button.setText(QStringLiteral("Record..."));
  StatusBar.SetField(TStatusBar::kRecording, QString());
  if (!ok) return FromNative(FRecorder->Error());
  StatusBar.Note(QStringLiteral("Recorded %1 to %2")
                     .arg(CountOf(FRecorder->Status().Frames, "frame", "frames"), QFileInfo(FFile).fileName()));
  return {};
}

QString TRecording::Update() {
  if (!Active()) return {};
  const TTraceRecorder::TStatus status = FRecorder->Status();
  if (status.Failed) return Stop();
  const QString size = QLocale::system().formattedDataSize(static_cast<qint64>(status.Bytes), 1);
  StatusBar.SetField(TStatusBar::kRecording,
                     QStringLiteral("Recording to %1: %2").arg(QFileInfo(FFile).fileName(), size),
                     QDir::toNativeSeparators(FFile));
  return {};
}
