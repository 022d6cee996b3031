#pragma once
// The window's status bar: notes that come and go (a rate change and its
// outcome), and fields that stay and are refreshed on the window's timer,
// each a label of its own so that tests and users read one thing at a time.
//
// Thread safety: UI thread only, like every widget.

#include <QStatusBar>

class QLabel;

class TStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit TStatusBar(QWidget* parent = nullptr);

  // A note for the user, shown until the next one or for a while.
  void Note(const QString& text);
  QString NoteText() const { return currentMessage(); }

  // Fields, from left to right after the notes; an empty text hides a field.
  enum TField { kLine, kTraffic, kLink, kTrace, kRecording, kFieldCount };
  void SetField(TField field, const QString& text, const QString& toolTip = QString());
  QString FieldText(TField field) const;
  QLabel* Field(TField field) const { return Fields[field]; }

 private:
  QLabel* Fields[kFieldCount] = {};
};
