#pragma once
// The Trace page (TabSheet2): the chronological trace in mTrace with its
// find bar above it, and beside it Autoscroll, Decode, Record..., Save
// trace... and Clear trace. It owns View > Trace time (TraceTime1, which the
// window puts in its menu) and keeps its choice in [View] TraceTime (Seconds
// or WallClock; the default, Tick, stays out of the file), written as the
// user chooses. The window binds the buttons to its handlers.
//
// Thread safety: UI thread only, like every widget.

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QMenu;
class QPushButton;
class QVBoxLayout;
class TFindBar;
class TIniData;
class TKestruneTraceList;
class TTraceModel;
class TTraceView;

class TTracePage : public QWidget {
  Q_OBJECT

 public:
  explicit TTracePage(QWidget* parent = nullptr);

  // The view shows model's lines of list; the find bar searches them.
  void SetTrace(TKestruneTraceList& list, TTraceModel& model);
  // The time column's choice of last time; a choice made later goes to
  // settings, which the page borrows until SetSettings(nullptr).
  void RestoreTimeChoice(TIniData& settings);
  void SetSettings(TIniData* settings) { FSettings = settings; }

  QGroupBox* GroupBox3 = nullptr;
  TTraceView* mTrace = nullptr;
  TFindBar* FindBar = nullptr;  // shown by Ctrl+F
  QWidget* Panel5 = nullptr;
  QVBoxLayout* Panel5Buttons = nullptr;  // more trace buttons go above btClearTrace
  QCheckBox* cbTraceAutoscroll = nullptr;
  QCheckBox* cbTraceDecode = nullptr;  // signals after each line, with DBC files
  QPushButton* btRecord = nullptr;     // checked while recording
  QPushButton* btSaveTrace = nullptr;
  QPushButton* btClearTrace = nullptr;
  QMenu* TraceTime1 = nullptr;  // Tick, Seconds since start, Wall clock

 private:
  TTraceModel* FModel = nullptr;
  TIniData* FSettings = nullptr;
};
