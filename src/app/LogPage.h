#pragma once
// The Log page (TabSheet3): what the connection and the window logged, in
// mLog, and Clear log beside it. The page is hidden unless View > Log shows
// it; that choice is the page's setting, [View] Log ("1" shown, "0" not),
// written as the user chooses. The window binds Clear log to its handler.
//
// Thread safety: UI thread only, like every widget. Drain takes the lines
// that the worker threads queued in the logger, on the UI thread.

#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class TIniData;
class TLogger;

class TLogPage : public QWidget {
  Q_OBJECT

 public:
  explicit TLogPage(QWidget* parent = nullptr);

  // Appends every line the logger holds, in the order they were logged.
  void Drain(TLogger& logger);

  // Whether the page was shown when the program last ended.
  static bool ShownBefore(const TIniData& settings);
  static void RememberShown(TIniData& settings, bool shown);

  QPlainTextEdit* mLog = nullptr;  // a TLogView: each line's time in a column beside it
  QWidget* Panel4 = nullptr;
  QPushButton* btClearLog = nullptr;
};
