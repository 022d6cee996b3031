/*
 * Owns the TPlotModel that the legend and the plot widget both read, and turns the page's controls
 * into changes of the model's view. Decoding runs in time-boxed steps through UpdatePlot. After
 * each step, Schedule picks the timer's pace or stops it, from the backlog and the page's
 * visibility. A CSV export sets FExporting, which blocks decoding, removals and clearing while
 * samples are written. A clear that arrives during an export is deferred through FClearPending and
 * done once the export ends. DBC-based signals are taken out by name and re-created when the
 * decoder behind them is replaced.
 */
#include "PlotPage.h"
#include "BoxTitle.h"
#include "Dialogs.h"
#include "NativePath.h"

#include "plot/PlotDbcSignal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "PlotLegend.h"
#include "WindowPlaces.h"
#include "PlotSignalDialog.h"
#include "PlotWidget.h"
#include "store/KestruneTrace.h"

namespace {

const QString kErrorTitle = QStringLiteral("KestruneCanMonitor - Error!");

// A decoding step reads slices of this many entries until it has taken this
// long: a new signal's history of ten million entries fills in within a few
// seconds while the window stays responsive.
constexpr int64_t kDecodeSlice = int64_t{1} << 15;
// Each step decodes slices of kDecodeSlice entries until one comes back short (caught up) or 8 ms
// have passed.
constexpr qint64 kDecodeBudgetMs = 8;
// The page's own timer: quick while a signal catches up, otherwise slow
// enough to cost nothing (it picks up what came after the connection closed).
constexpr int kCatchUpMs = 15;
// The pace when nothing is behind: new live entries still show within a tenth of a second.
constexpr int kIdleMs = 100;
// A CSV export of this many samples shows its progress (once it runs long).
constexpr int64_t kLargeExport = 200000;

// Distinct on white and to eyes that tell red from green poorly.
constexpr uint32_t kColours[] = {0x1F77B4, 0xD62728, 0x2CA02C, 0xFF7F0E, 0x9467BD,
                                 0x8C564B, 0xE377C2, 0x17BECF, 0x7F7F7F, 0xBCBD22};

// Sets objectName so that each control can be found by its designed name.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

}  // namespace

TPlotPage::TPlotPage(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* plotColumn = new QVBoxLayout;
  plotColumn->setContentsMargins(2, 2, 2, 2);
  plotColumn->setSpacing(2);
  Legend = Named(new TPlotLegend, "PlotLegend");
  // The plot widget draws straight from the page's model, which already exists as a member when
  // the constructor body runs.
  Plot = Named(new TPlotWidget(FModel), "Plot");
  plotColumn->addWidget(Legend);
  plotColumn->addWidget(Plot, 1);
  layout->addLayout(plotColumn, 1);

  // The button panel, as on the other pages.
  auto* panel = Named(new QWidget, "PlotButtons");
  panel->setFixedWidth(112);
  auto* buttons = new QVBoxLayout(panel);
  buttons->setContentsMargins(6, 6, 6, 6);
  auto* windowLabel = new QLabel(QStringLiteral("Window"));
  cbPlotWindow = Named(new QComboBox, "cbPlotWindow");
  cbPlotWindow->addItems({QStringLiteral("10 s"), QStringLiteral("1 min"), QStringLiteral("All")});
  windowLabel->setBuddy(cbPlotWindow);
  btPlotFollow = Named(new QPushButton(QStringLiteral("Follow")), "btPlotFollow");
  btPlotFollow->setCheckable(true);
  btPlotFollow->setToolTip(QStringLiteral("Keep the newest data in view"));
  btPlotReset = Named(new QPushButton(QStringLiteral("Reset")), "btPlotReset");
  btPlotReset->setToolTip(QStringLiteral("Back to the window, following, values unzoomed"));
  cbPlotNormalised = Named(new QCheckBox(QStringLiteral("Normalised")), "cbPlotNormalised");
  cbPlotNormalised->setToolTip(QStringLiteral("Every signal from its minimum (0 %) to its maximum (100 %)"));
  btPlotAdd = Named(new QPushButton(QStringLiteral("Add...")), "btPlotAdd");
  btPlotExportPng = Named(new QPushButton(QStringLiteral("Export PNG...")), "btPlotExportPng");
  btPlotExportCsv = Named(new QPushButton(QStringLiteral("Export CSV...")), "btPlotExportCsv");
  btPlotExportCsv->setToolTip(QStringLiteral("The samples in view, one column per signal"));
  buttons->addWidget(windowLabel);
  buttons->addWidget(cbPlotWindow);
  buttons->addWidget(btPlotFollow);
  buttons->addWidget(btPlotReset);
  buttons->addWidget(cbPlotNormalised);
  buttons->addStretch(1);
  buttons->addWidget(btPlotAdd);
  buttons->addWidget(btPlotExportPng);
  buttons->addWidget(btPlotExportCsv);
  layout->addWidget(panel);

  tmPlot = Named(new QTimer(this), "tmPlot");

  // Index 0 of kWindows (10 s) matches the combo's first item; the combo's items and kWindows
  // share indices.
  FModel.View().SetWindow(kWindows[0]);
  connect(cbPlotWindow, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The combo reports -1 when it has no current item; that and any index past kWindows leave the
    // view alone.
    if (index < 0 || index >= static_cast<int>(std::size(kWindows))) return;
    FModel.View().SetWindow(kWindows[index]);
    SyncControls();
  });
  connect(btPlotFollow, &QPushButton::toggled, this, [this](bool on) {
    FModel.View().SetFollow(on);
    SyncControls();
  });
  connect(btPlotReset, &QPushButton::clicked, this, [this] {
    FModel.View().Reset();
    SyncControls();
  });
  connect(cbPlotNormalised, &QCheckBox::toggled, this, [this](bool on) {
    FModel.SetNormalised(on);
    Plot->update();
  });
  // The chooser opens preset to the identifier of the last signal added.
  connect(btPlotAdd, &QPushButton::clicked, this, [this] { ChooseSignal(FLastId, FLastStandard); });
  connect(btPlotExportPng, &QPushButton::clicked, this, [this] {
    const QString name = AskFileName(QStringLiteral("Export the plot"), QStringLiteral("PNG image (*.png)"),
                                     QStringLiteral("png"));
    if (!name.isEmpty()) ExportPng(name);
  });
  connect(btPlotExportCsv, &QPushButton::clicked, this, [this] {
    const QString name = AskFileName(QStringLiteral("Export the samples in view"),
                                     QStringLiteral("CSV file (*.csv)"), QStringLiteral("csv"));
    if (!name.isEmpty()) ExportCsv(name);
  });
  // Queued: the legend's entry, button and all, goes in the rebuild.
  connect(Legend, &TPlotLegend::RemoveRequested, this, &TPlotPage::RemoveSignal, Qt::QueuedConnection);
  // Keeps the Follow button in step with view changes made on the plot itself.
  connect(Plot, &TPlotWidget::ViewChanged, this, &TPlotPage::SyncControls);
  // After the drop has finished: the chooser is modal.
  connect(Plot, &TPlotWidget::SignalDropped, this, &TPlotPage::ChooseSignal, Qt::QueuedConnection);
  connect(tmPlot, &QTimer::timeout, this, &TPlotPage::UpdatePlot);
  SyncControls();
}

TPlotPage::~TPlotPage() = default;

void TPlotPage::SetTraceList(const TKestruneTraceList* list) {
  FModel.SetTraceList(list);
  Plot->update();
  Schedule();
}

void TPlotPage::UpdatePlot() {
  // During an export the series being written must not change; the export's processEvents could
  // otherwise run this tick.
  if (FExporting) return;
  const double t0 = FModel.View().T0();
  const double t1 = FModel.View().T1();
  QElapsedTimer clock;
  clock.start();
  int64_t read = 0;
  bool caughtUp = false;
  // E.g. 100,000 new entries: slices of 32768, 32768 and 32768, then 1696, which is short, so the
  // step has caught up. An exact multiple needs one more Decode that returns 0.
  for (;;) {
    const int64_t n = FModel.Decode(kDecodeSlice);
    read += n;
    caughtUp = n < kDecodeSlice;
    if (caughtUp || clock.elapsed() >= kDecodeBudgetMs) break;
  }
  // Only a history that one step could not read is worth a note; live
  // traffic is always a tick behind.
  Plot->SetProgress(caughtUp ? 1.0 : FModel.Progress());
  // Repaints only when entries were read or the view moved during decoding (following shifts T0
  // and T1).
  if (read > 0 || t0 != FModel.View().T0() || t1 != FModel.View().T1()) Plot->update();
  Schedule();
}

void TPlotPage::ClearData() {
  // The export's progress callback sees the flag and cancels; ExportCsv then calls here again.
  if (FExporting) {
    FClearPending = true;
    return;
  }
  FModel.Reset();
  Plot->SetProgress(1);
  Plot->update();
  Schedule();
}

void TPlotPage::SetPaused(bool paused) {
  // A repeated call with the same state is ignored; otherwise the plot is refreshed at once.
  if (paused == FModel.Held()) return;
  FModel.Hold(paused);
  UpdatePlot();
}

bool TPlotPage::ChooseSignal(uint32_t id, bool standard) {
  TPlotSignalDialog dialog(this);
  dialog.SetIdentifier(id, standard);
  if (!RunSignalDialog(dialog)) return false;
  TPlotMatcher matcher;
  std::unique_ptr<TPlotExtractor> extractor;
  if (!dialog.Signal(matcher, extractor)) return false;
  // Remembered so the next Add... presets the chooser to this identifier.
  FLastId = matcher.Id;
  FLastStandard = matcher.Standard;
  AddSignal(matcher, std::move(extractor));
  return true;
}

bool TPlotPage::RunSignalDialog(TPlotSignalDialog& dialog) {
  // A test hook, when set, stands in for the modal dialog.
  if (SignalDialogHook) return SignalDialogHook(dialog);
  return dialog.exec() == QDialog::Accepted;
}

TPlotChannel& TPlotPage::AddSignal(TPlotMatcher matcher, std::unique_ptr<const TPlotExtractor> extractor) {
  // Picked before the channel exists, so only the signals already plotted count as used.
  const uint32_t colour = NextColour();
  TPlotChannel& channel = FModel.Add(matcher, std::move(extractor));
  channel.Rgb = colour;
  Legend->Rebuild(FModel);
  // Starts reading the new signal's history and sets the timer to the catch-up pace if it is
  // behind.
  UpdatePlot();
  Plot->update();
  return channel;
}

void TPlotPage::RemoveSignal(int index) {
  // The index arrives through a queued connection, so it is checked against the model as it is
  // now.
  if (FExporting || index < 0 || index >= FModel.Count()) return;
  FModel.Remove(index);
  Legend->Rebuild(FModel);
  Plot->update();
  UpdatePlot();  // the note of a history being read may have gone with it
}

std::vector<std::pair<std::string, std::string>> TPlotPage::TakeDbcSignals() {
  std::vector<std::pair<std::string, std::string>> names;
  // After a removal the later channels move down one place, so i advances only past channels that
  // are kept.
  for (int i = 0; i < FModel.Count();) {
    const auto* dbc = dynamic_cast<const TPlotDbcExtractor*>(&FModel.Channel(i).Extraction());
    if (!dbc) {
      ++i;
      continue;
    }
    names.emplace_back(dbc->Signal().Message->Name, dbc->Signal().Signal().Name);
    FModel.Remove(i);
  }
  if (!names.empty()) {
    Legend->Rebuild(FModel);
    Plot->update();
  }
  return names;
}

void TPlotPage::RestoreDbcSignals(const TDbcDecoder* decoder,
                                  const std::vector<std::pair<std::string, std::string>>& names) {
  // Signals the new decoder lacks are dropped; the rest are re-added with fresh colours and their
  // histories are read again.
  if (!decoder) return;
  for (const auto& [message, signal] : names) {
    const TDbcSignalRef ref = decoder->FindSignal(message, signal);
    if (ref.Valid()) AddSignal(PlotMatcherOf(ref), std::make_unique<TPlotDbcExtractor>(ref));
  }
}

// The first palette colour no signal uses. With all ten in use it cycles by count: at 12 signals
// it gives kColours[2].
uint32_t TPlotPage::NextColour() const {
  for (uint32_t colour : kColours) {
    bool used = false;
    for (int i = 0; i < FModel.Count(); ++i) used = used || FModel.Channel(i).Rgb == colour;
    if (!used) return colour;
  }
  return kColours[static_cast<size_t>(FModel.Count()) % std::size(kColours)];
}

void TPlotPage::SyncControls() {
  // Blocked so that setting the button does not emit toggled and call SetFollow again.
  const QSignalBlocker blocker(btPlotFollow);
  btPlotFollow->setChecked(FModel.View().Follow());
  Plot->update();
}

// The timer runs only while there is a signal and a list, and either a backlog or a visible page.
// It runs at 15 ms while behind and 100 ms otherwise; hidden and caught up, it stops.
void TPlotPage::Schedule() {
  const bool behind = FModel.Backlog() > 0;
  if (FModel.Count() > 0 && FModel.TraceList() != nullptr && (behind || isVisible())) {
    tmPlot->setInterval(behind ? kCatchUpMs : kIdleMs);
    if (!tmPlot->isActive()) tmPlot->start();
  } else {
    tmPlot->stop();
  }
}

void TPlotPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Catching up on what came while hidden; this also restarts the timer through Schedule.
  UpdatePlot();
}

void TPlotPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Schedule();
}

// Starts in the folder last remembered for plot exports, or the home folder. A name without a dot
// gets the suffix: "run1" becomes "run1.png", while "run.1" stays as typed.
QString TPlotPage::AskFileName(const QString& title, const QString& filter, const QString& suffix) {
  if (FPlaces) FSaveFolder = FPlaces->Folder(TFileKind::PlotExport);
  if (FSaveFolder.isEmpty()) FSaveFolder = QDir::homePath();
  QString fileName;
  if (SaveFileDialogHook) {
    fileName = SaveFileDialogHook(FSaveFolder, filter);
  } else {
    QFileDialog dialog(this, title, FSaveFolder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      fileName = dialog.selectedFiles().constFirst();
  }
  if (fileName.isEmpty()) return fileName;
  if (!QFileInfo(fileName).fileName().contains(QLatin1Char('.'))) fileName += QLatin1Char('.') + suffix;
  FSaveFolder = QFileInfo(fileName).absolutePath();
  if (FPlaces) FPlaces->Chosen(TFileKind::PlotExport, fileName);
  return fileName;
}

void TPlotPage::ShowError(const QString& text) {
  if (MessageBoxHook) {
    MessageBoxHook(kErrorTitle, text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, kErrorTitle, text, QMessageBox::Ok, this);
  FitBoxToTitle(box);
  box.exec();
}

bool TPlotPage::ExportPng(const QString& fileName) {
  const QImage image = Plot->Render();
  if (image.save(fileName, "PNG")) return true;
  // The error text shows the path with the platform's separators.
  ShowError(QStringLiteral("Cannot write \"%1\".").arg(QDir::toNativeSeparators(fileName)));
  return false;
}

bool TPlotPage::ExportCsv(const QString& fileName) {
  if (FExporting) return false;
  int64_t samples = 0;
  for (int i = 0; i < FModel.Count(); ++i) {
    const TPlotSeries& series = FModel.Channel(i).Series();
    // Counts the samples in view across all signals, the view's bounds scaled by 1000 to the
    // series' units, to decide whether a progress box is worth showing.
    samples += series.UpperBound(FModel.View().T1() * 1000.0) - series.LowerBound(FModel.View().T0() * 1000.0);
  }
  std::unique_ptr<QProgressDialog> dialog;
  // Even without a progress box, the export stops if a clear is pending.
  TPlotCsvProgress progress = [this](int64_t, int64_t) { return !FClearPending; };
  if (samples > kLargeExport) {
    dialog = Dialogs::Progress(this, QStringLiteral("Exporting the samples to %1...").arg(QFileInfo(fileName).fileName()),
                               1000);
    // Progress in thousandths: 50,000 of 400,000 samples sets the value to 125. processEvents lets
    // Cancel and a clear arrive during the write.
    progress = [this, &dialog](int64_t done, int64_t total) {
      dialog->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
      QCoreApplication::processEvents();
      return !dialog->wasCanceled() && !FClearPending;
    };
  }
  FExporting = true;
  const TPlotCsvResult result = FModel.WriteCsv(NativePath(fileName), progress);
  // The dialog goes before FExporting drops, and the deferred clear runs only after the file is
  // closed.
  dialog.reset();
  FExporting = false;
  if (FClearPending) {
    FClearPending = false;
    ClearData();
  }
  // A cancelled export is not reported as an error; the error text comes back in the native
  // encoding.
  if (!result.Ok && !result.Cancelled) ShowError(FromNative(result.Error));
  return result.Ok;
}
