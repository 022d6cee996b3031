#pragma once
// The window's status bar: notes that come and go (a rate change and its
// outcome), and fields that stay and are refreshed on the window's timer,
// each a label of its own so that tests and users read one thing at a time.
//
// ShowCapture fills the capture's fields on each timer tick: kTraffic
// "<n> frames/s, bus load <p> %" (both over the last second), kLink
// "Link: <bytes> bytes, <noise> noise, <service> service" (the parser's
// counters since the connection started), kTrace "Trace: <n> entries,
// <size> MiB" (what the trace list holds and the memory its entries take).
// Each figure shows the state it names or nothing: no traffic once the port
// is closed, no link counters while the trace shows a file, and the trace's
// figure follows whatever changes the trace.
//
// Thread safety: UI thread only, like every widget.

#include <QStatusBar>

#include <cstdint>

#include "analysis/KestruneBusLoad.h"

class QLabel;
class QTimer;
class TKestruneManager;
class TKestruneTraceList;

class TStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit TStatusBar(QWidget* parent = nullptr);

  // A note for the user, shown until the next one or for a while, at the
  // left in the room the fields leave; cut short with "…" where that is too
  // little, the whole text then in its tooltip.
  void Note(const QString& text);
  QString NoteText() const;
  // The note as shown.
  QLabel* NoteLabel() const;

  // Fields, from left to right after the notes; an empty text hides a field.
  enum TField { kLine, kTraffic, kLink, kTrace, kRecording, kFieldCount };
  void SetField(TField field, const QString& text, const QString& toolTip = QString());
  QString FieldText(TField field) const;
  QLabel* Field(TField field) const { return Fields[field]; }

  // A new capture: the per-second figures start again.
  void ResetCapture();
  // The capture's fields from the connection's counters at nowTick, the bus
  // load at `rate` (bit/s; no load shown when it is not positive).
  void ShowCapture(TKestruneManager& connection, int32_t rate, uint32_t nowTick);
  // The port closed: no traffic, the link and the trace as the capture left
  // them.
  void CaptureClosed(TKestruneManager& connection);
  // The trace's figure alone (the trace was cleared).
  void ShowTrace(const TKestruneTraceList& list);
  // The trace shows a file, not a connection: its figure alone.
  void ShowFileCapture(const TKestruneTraceList& list);

 private:
  void ShowLink(TKestruneManager& connection);
  QLabel* Fields[kFieldCount] = {};
  class TNoteLabel;
  TNoteLabel* FNote = nullptr;
  QTimer* FNoteTimer = nullptr;
  TKestruneBusLoadMeter BusLoad;
  // The same arithmetic over frames instead of bits: a "rate" of 100 makes
  // its percentage the count per second.
  TKestruneBusLoadMeter FrameRate;
};
