#pragma once
// The main window: picks a port and a bit rate, connects to the adapter and
// shows what it reports on the Table, Trace and Plot pages. It owns every
// long-lived object of the program.
//
// Thread safety: a TfmMain lives on the UI thread and is used only there. The
// worker threads reach it only through the queues it drains on tmUpdate: the
// log queue (DrainLog), the frame table's pending frames (ApplyPending), the
// trace list (UpdateTrace, and the Plot page's UpdatePlot) and a recording's
// state (UpdateRecording). Nothing here waits for the adapter: OPEN, CLOSE,
// rate changes, detection and reconnection are jobs of the connection
// session (TConnectionSession), whose worker reports back by queued signals;
// a long Save trace runs on a worker of its own (TTraceSaver). Only the end of
// a recording waits, for its last lines to be written, and the window's end,
// for the connection to close. A capture file opens on the UI thread itself,
// in steps between which the window runs its events.

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>

#include "connection/SessionWorker.h"

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QModelIndex;
class QPlainTextEdit;
class QProgressDialog;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;

class TCanRateList;
class TCaptureOpener;
class TDbcDecoder;
class TTraceRecorder;
class TComPortListManager;
class TIniData;
class TKestruneManager;
class TKestruneTableItem;
class TLogger;
class TFilterBar;
class TFindBar;
class TConnectionPanel;
class TTablePage;
class TLogPage;
class TTracePage;
class TConnectionSession;
class TDbcFileSet;
class TRecordDialog;
class TRecording;
class TTraceDocument;
class TTraceSaver;
struct TSaveResult;
class TListViewFrameTable;
class TPlotPage;
class TProtocolsDialog;
class TProtocolsPage;
class TPortComboBox;
class TRateComboBox;
class TStatusBar;
class TTraceModel;
class TTraceView;
class TWindowPlaces;
class TfmAbout;
struct TCanSettings;
enum class TTraceFormat;
namespace Platform {
class TPortMonitor;
}

class TfmMain : public QMainWindow {
  Q_OBJECT

 public:
  // The system's port enumeration and hot-plug monitor.
  TfmMain();
  // With a port list manager and a port monitor of the caller's (tests); a
  // null monitor means no hot-plug notifications.
  TfmMain(std::unique_ptr<TComPortListManager> portList, std::unique_ptr<Platform::TPortMonitor> portMonitor);
  // The shutdown sequence: save the settings, stop the threads, close the port,
  // then free what they used.
  ~TfmMain() override;
  // Runs that shutdown sequence now, once; the destructor then finds it done.
  // For an end that comes before the destructor could run: Windows ends the
  // process as soon as it has answered the end of the session (main.cpp).
  void Shutdown() { FormDestroy(); }

  // Seams for tests: when set they replace the modal boxes, which nothing can
  // dismiss on the offscreen platform.
  std::function<void(const QString& title, const QString& text)> MessageBoxHook;
  std::function<void(TfmAbout& box)> AboutBoxHook;
  // The open dialog: gets the folder to start in and the filters, returns the
  // chosen files (none when cancelled).
  std::function<QStringList(const QString& folder, const QString& filters)> OpenFilesDialogHook;
  // The save dialog: gets the folder to start in and the filters (";;"
  // between them), returns the chosen name (empty when cancelled) and sets
  // selectedFilter, which holds the filter to preselect when called.
  std::function<QString(const QString& folder, const QString& filters, QString& selectedFilter)> SaveFileDialogHook;
  // Runs after every update of a long save's progress dialog, which exists
  // from the start of such a save but shows itself only once the save takes
  // a while; a test presses its Cancel button here.
  std::function<void(QProgressDialog& dialog)> SaveProgressHook;
  // A question with buttons: returns the index of the button chosen, -1 when
  // the box was closed without a choice.
  std::function<int(const QString& text, const QStringList& buttons)> AskHook;
  // The open dialog of File > Open capture...: gets the folder to start in
  // and the filters, returns the chosen name (empty when cancelled).
  std::function<QString(const QString& folder, const QString& filters)> OpenFileDialogHook;
  // Runs after every update of a capture open's progress dialog.
  std::function<void(QProgressDialog& dialog)> OpenProgressHook;
  // View > Protocols...: gets the dialog in place of its exec(), returns
  // what exec() would (QDialog::Accepted applies the dialog's choices).
  std::function<int(TProtocolsDialog& dialog)> ProtocolsDialogHook;

  // Handlers and operations, named as the form binds them.
  void btPortClick();
  void btUpdatePortListClick();
  void cbCanRateChange(int index);
  void cbTraceAutoscrollClick(bool checked);
  void btClearTraceClick();
  void btSaveTraceClick();
  void btClearTableClick();
  void btClearLogClick();
  void tmUpdateTimer();
  void pcDataChange(int index);
  void About1Click();
  void Log1Click(bool checked);
  void LoadDbc1Click();
  void cbTraceDecodeClick(bool checked);
  void btPauseClick(bool paused);
  void btDetectClick();
  void Reconnect1Click(bool checked);
  void FilterChanged();
  void OpenCapture1Click();
  void btRecordClick();
  void Protocols1Click();
  // The trace entries given, selected on the Trace page, the first in view.
  void ShowTraceFrames(const QList<qint64>& frames);

  void RefreshPortList();
  void UpdateControls();
  void OpenAdapter();
  void CloseAdapter();
  void ShowError(const QString& text);
  // Asks before something clears a trace that holds frames not saved: true
  // when the caller may go on (saved, discarded, or nothing to lose). A long
  // save runs on while the window does: then false, and afterSave runs once
  // it has written everything.
  bool ConfirmDiscardTrace(const QString& what, std::function<void()> afterSave = nullptr);
  // Whether the trace holds frames that no save has written.
  bool TraceUnsaved() const;
  void DrainLog();
  void UpdateTrace();
  void ClearTrace();
  // Loads a DBC file for decoding, beside those loaded: true when it loaded
  // (an error box says why not; warnings go to the log page). A file loaded
  // already is loaded anew.
  bool LoadDbcFile(const QString& fileName);
  void UnloadDbcFile(const QString& fileName);
  const QStringList& DbcFiles() const;
  const TDbcDecoder* Decoder() const;
  // Writes what the trace list holds now to fileName (as typed, with its
  // extension). A failure is shown in the error box; true when the file was
  // written, false also when the user cancelled. A long trace is written on a
  // worker while the window runs (with a progress dialog): then false at once,
  // and Saving() until it is over.
  bool SaveTraceFile(const QString& fileName, TTraceFormat format);
  bool Saving() const;
  void ShowAbout();

  // Captures from files. OpenFiles takes what the command line or a drop
  // names: each .dbc file is loaded as a database, and the one other file
  // is opened as a capture. OpenCaptureFile asks before it replaces frames
  // not saved (and before it closes an open port), then fills the trace and
  // the table from the file in steps; the outcome comes later (LoadingCapture
  // turns false). CaptureFile is the file the trace shows, empty when it
  // shows live traffic or nothing.
  void OpenFiles(const QStringList& paths);
  void OpenCaptureFile(const QString& fileName);
  bool LoadingCapture() const;
  const QString& CaptureFile() const;
  // Recording: Record... streams every frame received from then on to a
  // file, until it is pressed again, CLOSE or exit; the Record dialog after
  // the file name cuts it into files and sets triggers.
  bool Recording() const;
  // Replaces the Record dialog's exec (a test fills it in); returns whether
  // it was accepted.
  std::function<bool(TRecordDialog& dialog)> RecordDialogHook;
  void StopRecording();
  const TTraceRecorder* Recorder() const;
  // The frame table view's share.
  void CreateTableView();
  void AddTableRow(TKestruneTableItem* row, int32_t index);
  void ClearTable();
  // Applies the frames the table gathered and repaints the lines they changed.
  void ApplyTable();

  // For the tests and the measuring tools.
  TKestruneManager& Connection() { return *FConnection; }
  const TIniData& Settings() const { return *FIniData; }
  const TCanSettings& CanSettings() const { return *FCanSettings; }
  bool Autoscroll() const { return FAutoscroll; }

  // The pages and panels: each creates its controls and keeps the settings
  // it owns.
  TConnectionPanel* ConnectionPanel = nullptr;  // Panel1
  TTablePage* TablePage = nullptr;              // TabSheet1
  TTracePage* TracePage = nullptr;              // TabSheet2
  TLogPage* LogPage = nullptr;                  // TabSheet3

  // Controls, named as designed (objectName carries the same name).
  QWidget* Panel1 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  TPortComboBox* cbComPort = nullptr;
  QToolButton* btUpdatePortList = nullptr;
  QPushButton* btPort = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Label2 = nullptr;
  TRateComboBox* cbCanRate = nullptr;  // guarded against wheel and arrow keys while connected
  QPushButton* btDetect = nullptr;  // finds the bus's bit rate; "Cancel" while it runs
  QWidget* Panel2 = nullptr;
  QTabWidget* pcData = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* Panel6 = nullptr;
  QPushButton* btClearTable = nullptr;
  QPushButton* btNotch = nullptr;         // Ctrl+N: what changes now is noise
  QPushButton* btClearNotches = nullptr;  // Ctrl+Shift+N
  QWidget* pTable = nullptr;
  QWidget* TabSheet2 = nullptr;
  QWidget* Panel5 = nullptr;
  QVBoxLayout* Panel5Buttons = nullptr;  // more trace buttons go above btClearTrace
  QCheckBox* cbTraceAutoscroll = nullptr;
  QCheckBox* cbTraceDecode = nullptr;  // signals after each line, with DBC files
  QPushButton* btSaveTrace = nullptr;
  QPushButton* btClearTrace = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  TTraceView* mTrace = nullptr;
  QWidget* TabSheet3 = nullptr;
  QWidget* Panel4 = nullptr;
  QPushButton* btClearLog = nullptr;
  QPlainTextEdit* mLog = nullptr;  // a TLogView: each line's time in a column beside it
  QMenuBar* MainMenu1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* OpenCapture1 = nullptr;  // File > Open capture...
  QAction* LoadDbc1 = nullptr;      // File > Load DBC...
  QMenu* UnloadDbc1 = nullptr;      // File > Unload DBC > one item per file
  QAction* SaveTrace1 = nullptr;    // File > Save trace... (as the button)
  QPushButton* btRecord = nullptr;  // on the Trace page, checked while recording
  QMenu* View1 = nullptr;
  QAction* Log1 = nullptr;  // View > Log: shows the Log page
  QAction* HideSilent1 = nullptr;  // View > Hide silent identifiers
  QMenu* TraceTime1 = nullptr;     // View > Trace time > Tick, Seconds since start, Wall clock
  QAction* Protocols1 = nullptr;   // View > Protocols...: the layers and ISO-TP pairs
  QMenu* Connection1 = nullptr;
  QAction* Reconnect1 = nullptr;  // Connection > Reconnect: wait for a lost port and connect again
  // The connection's life: OPEN, CLOSE, rates, detection, reconnection.
  TConnectionSession* Session = nullptr;
  QAction* About1 = nullptr;
  TStatusBar* StatusBar = nullptr;
  TFilterBar* FilterBar = nullptr;  // above the pages: filter box and Pause
  TFindBar* FindBar = nullptr;      // on the Trace page, shown by Ctrl+F
  QTimer* tmUpdate = nullptr;
  TListViewFrameTable* TableView = nullptr;
  TPlotPage* PlotPage = nullptr;  // the Plot page, between Trace and Log
  TProtocolsPage* ProtocolsPage = nullptr;  // after the Plot page; hidden while every layer is off

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate();
  void FormDestroy();
  void CreateControls();
  void PortMonitorActivated();
  // The connection session, composed with the window.
  void CreateSession();
  // Connected, or waiting for a lost port to come back.
  bool Connected() const;
  // The session's news: the port is open (the stores are prepared, then the
  // handshake starts); a new state; the connection has ended.
  void PortOpened();
  void SessionStateChanged(TSessionState state);
  void Closed();
  // A line for the log page, after what the connection logged so far.
  void AppendLog(const QString& line);
  void ShowMessageBox(const QString& title, const QString& text);
  int Ask(const QString& text, const QStringList& buttons);
  void TableContextMenu(const QPoint& pos);
  // A Table page line chosen (double-click, Enter, the context menu): a
  // signal row plots its signal, a line without signal rows offers a signal
  // of its identifier.
  void TableLineChosen(const QModelIndex& index);
  // One step of indexing the trace for the filter.
  void FilterStep();
  // A save (or record) dialog with the capture formats: the chosen name with
  // its extension and the format it chooses; empty when cancelled.
  QString AskSaveName(const QString& title, TTraceFormat& format);
  // A save, or a capture being opened, holds the trace: nothing may clear it.
  bool Busy() const;
  // Opens a capture file once no port is open.
  void LoadCaptureFile(const QString& fileName);
  void CaptureStepped();
  void CaptureFinished(bool cancelled);
  // Shows the recording's file and size, and stops it after a failure.
  void UpdateRecording();
  // Hands the DBC file set's new decoder to every view.
  void DbcChanged();
  void UpdateDbcMenu();
  void SaveFinished(const TSaveResult& result);

  bool FAutoscroll = true;
  // Pause: the views stay as they are; frames gather in the stores.
  bool FPaused = false;
  // Runs while a filter's index of the trace is incomplete.
  QTimer* FFilterTimer = nullptr;
  bool FDestroyed = false;
  // The port OPEN asked for, remembered once it is open.
  QString FOpeningPort;
  // What waits for the connection's end, and for a long save's.
  std::function<void()> FAfterClose;
  std::function<void()> FAfterSave;
  // How the last save went, as the next save dialog's default.
  QString FSaveFilter;
  // FormDestroy frees these explicitly: the connection only after its Stop and
  // ClosePort, and before the log and the CAN settings that it borrows.
  std::unique_ptr<TIniData> FIniData;
  // The window's place and the dialogs' folders, kept in FIniData.
  std::unique_ptr<TWindowPlaces> FPlaces;
  std::unique_ptr<TComPortListManager> FPortList;
  std::unique_ptr<TCanRateList> FRateList;
  std::unique_ptr<TCanSettings> FCanSettings;
  std::unique_ptr<TLogger> FLogger;
  std::unique_ptr<TKestruneManager> FConnection;
  std::unique_ptr<Platform::TPortMonitor> FPortMonitor;
  QObject* FPortNotifier = nullptr;  // watches the port monitor's handle
  TTraceModel* FTraceModel = nullptr;
  // The documents: the DBC files, the trace, its saving and recording.
  TDbcFileSet* Dbc = nullptr;
  TTraceDocument* Document = nullptr;
  TTraceSaver* Saver = nullptr;
  TRecording* FRecording = nullptr;
  TCaptureOpener* FOpener = nullptr;
  QString FLoadingFile;  // the capture file being opened
};
