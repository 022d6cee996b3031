#pragma once
// Record...: streams every frame received from the press on to a file until
// it is pressed again, CLOSE or exit, or until the stop trigger's window has
// closed. Shows the file (with rotation, the current part) and its size in
// the status bar while it runs, and the outcome as a note.
//
// Thread safety: UI thread only; the recorder's own thread writes the file
// (TTraceRecorder), and Stop waits for its last lines.

#include <QObject>
#include <QString>

#include <memory>

#include "record/TraceRecorder.h"

class QPushButton;
class TStatusBar;

class TRecording : public QObject {
  Q_OBJECT

 public:
  TRecording(TStatusBar& statusBar, QPushButton& button, QObject* parent = nullptr);
  ~TRecording() override;

  // Starts recording the list's entries from `from` on; empty when it runs,
  // else why not (for an error box).
  QString Start(TKestruneTraceList& list, TTraceFormat format, const QString& fileName, const TTimeAnchor& anchor,
                int32_t from, const TRecordOptions& options = {});
  // Ends a recording that runs (after its last lines are written); empty, or
  // why the file is not whole.
  QString Stop();
  bool Active() const;
  // The status field; a recording that failed stops here (its error returned).
  QString Update();
  const TTraceRecorder* Recorder() const { return FRecorder.get(); }

 private:
  TStatusBar& StatusBar;
  QPushButton& Button;
  QString FFile;
  std::unique_ptr<TTraceRecorder> FRecorder;
};
