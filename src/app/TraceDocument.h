#pragma once
// The trace as a document: what it came from (live traffic, or a capture
// file), how much of it a save has written (the rest is unsaved), and whether
// the frame table gathers the frames that arrive. The gathering is one
// explicit state instead of a hook switched on and off in many places:
//
//   Off        nothing enters the table (closed; a handshake's frames, which
//              belong in the trace only)
//   Live       the connection's frames enter the table
//   Loading    a capture file's frames enter the table
//
// Thread safety: UI thread only; the table's hook is set there (TKestruneTable).

#include <QObject>
#include <QString>

#include <cstdint>

#include "store/KestruneTable.h"

class TKestruneManager;

class TTraceDocument : public QObject {
  Q_OBJECT

 public:
  enum class TGathering { Off, Live, Loading };

  // `newRow` is the table view's hook for the rows the table creates.
  TTraceDocument(TKestruneManager& manager, TNewItemEvent newRow, QObject* parent = nullptr);

  void SetGathering(TGathering gathering);
  TGathering Gathering() const { return FGathering; }

  // Entries no save has written.
  int32_t UnsavedCount() const;
  bool Unsaved() const { return UnsavedCount() > 0; }
  // A save wrote the first `frames` entries.
  void Saved(int32_t frames);

  // The capture file the trace shows (Qt's spelling), empty for live traffic
  // or nothing.
  const QString& CaptureFile() const { return FCaptureFile; }
  // The trace now shows that file, all of it as good as saved.
  void Loaded(const QString& fileName);
  // The trace was cleared: nothing unsaved, no file.
  void Cleared();

 signals:
  // The capture file changed (the window's title names it).
  void CaptureFileChanged(const QString& fileName);

 private:
  TKestruneManager& Manager;
  TNewItemEvent NewRow;
  TGathering FGathering = TGathering::Off;
  int32_t FSavedCount = 0;
  QString FCaptureFile;
};
