#pragma once
// The Plot page: signals of the trace drawn over time, live or from the
// stored trace, with the legend above the plot and the page's buttons on the
// right, as on the other pages.
//
// Signals come from a double-click on a Table page line (the window calls
// ChooseSignal), a line dragged onto the plot, or Add...; each opens the
// signal chooser. A new signal reads the whole trace list, a slice per timer
// tick, so its history fills in while the window stays responsive.
//
// The window drives it: SetTraceList once the connection exists (nullptr
// before freeing it), UpdatePlot on its timer (new entries, following), and
// ClearData whenever it clears the trace list. The page also runs a timer of
// its own while a signal is catching up or the page shows, so it needs no
// connection to read a stored trace.
//
// Thread safety: UI thread only, like every widget; the trace list is read
// on its consumer side.

#include <QString>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

#include <cstdint>
#include <functional>
#include <memory>

#include "plot/PlotModel.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QTimer;
class TDbcDecoder;
class TKestruneTraceList;
class TPlotLegend;
class TPlotSignalDialog;
class TPlotWidget;
class TWindowPlaces;

class TPlotPage : public QWidget {
  Q_OBJECT

 public:
  explicit TPlotPage(QWidget* parent = nullptr);
  ~TPlotPage() override;

  // The list the signals are read from; nullptr detaches (before it is freed).
  void SetTraceList(const TKestruneTraceList* list);
  // Reads what arrived (a slice at most), follows the newest data, repaints.
  void UpdatePlot();
  // The trace list was cleared: the signals stay and start over, empty.
  void ClearData();
  // The window's Pause: the plot stands still (zoom, pan and the cursor
  // still work; a signal added meanwhile shows what came before the pause).
  void SetPaused(bool paused);
  // The chooser for a signal of this identifier; true when one was added.
  bool ChooseSignal(uint32_t id, bool standard);
  TPlotChannel& AddSignal(TPlotMatcher matcher, std::unique_ptr<const TPlotExtractor> extractor);
  void RemoveSignal(int index);
  // Signals of a DBC file point into the decoder that read it. Before the
  // window replaces that decoder, it takes their names (message, signal);
  // afterwards each is plotted again from the new decoder, its history read
  // anew, or dropped when the new files lack it.
  std::vector<std::pair<std::string, std::string>> TakeDbcSignals();
  void RestoreDbcSignals(const TDbcDecoder* decoder, const std::vector<std::pair<std::string, std::string>>& names);
  // The plot as a PNG picture, the samples in view as CSV. Failures are
  // shown in an error box; true when the file was written.
  bool ExportPng(const QString& fileName);
  bool ExportCsv(const QString& fileName);

  TPlotModel& Model() { return FModel; }
  // Where the export dialogs start and what they remember (the window's;
  // nullptr: the page remembers the folder for as long as it lives).
  void SetPlaces(TWindowPlaces* places) { FPlaces = places; }

  // Seams for tests, as on the window: they replace the modal dialogs.
  // The chooser, already preset: return true to take it as if OK was pressed.
  std::function<bool(TPlotSignalDialog& dialog)> SignalDialogHook;
  // The save dialog: the folder and the filter; returns the name (empty: cancelled).
  std::function<QString(const QString& folder, const QString& filter)> SaveFileDialogHook;
  std::function<void(const QString& title, const QString& text)> MessageBoxHook;

  // Controls (objectName carries the same name).
  TPlotLegend* Legend = nullptr;
  TPlotWidget* Plot = nullptr;
  QComboBox* cbPlotWindow = nullptr;
  QPushButton* btPlotFollow = nullptr;
  QPushButton* btPlotReset = nullptr;
  QCheckBox* cbPlotNormalised = nullptr;
  QPushButton* btPlotAdd = nullptr;
  QPushButton* btPlotExportPng = nullptr;
  QPushButton* btPlotExportCsv = nullptr;
  QTimer* tmPlot = nullptr;

  // The windows offered, in seconds (0: all).
  static constexpr double kWindows[] = {10, 60, 0};

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool RunSignalDialog(TPlotSignalDialog& dialog);
  QString AskFileName(const QString& title, const QString& filter, const QString& suffix);
  void ShowError(const QString& text);
  void SyncControls();
  void Schedule();
  uint32_t NextColour() const;

  TPlotModel FModel;
  QString FSaveFolder;
  TWindowPlaces* FPlaces = nullptr;
  uint32_t FLastId = 0;
  bool FLastStandard = true;
  bool FExporting = false;     // a CSV export runs; the samples must stay
  bool FClearPending = false;  // the trace was cleared meanwhile
};
