#include "Main.h"
#include "NativePath.h"
#include "PageParts.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPersistentModelIndex>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#endif
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "About.h"
#include "AppIcon.h"
#include "BoxTitle.h"
#include "CaptureOpener.h"
#include "FilterBar.h"
#include "FindBar.h"
#include "FrameTableModel.h"
#include "ConnectionPanel.h"
#include "ConnectionSession.h"
#include "DbcFileSet.h"
#include "Dialogs.h"
#include "LogView.h"
#include "ListViewFrameTable.h"
#include "NodeTablePanel.h"
#include "AddressClaimPanel.h"
#include "PlotPage.h"
#include "ProtocolsDialog.h"
#include "ProtocolsPage.h"
#include "plot/PlotDbcSignal.h"
#include "PortComboBox.h"
#include "RateComboBox.h"
#include "RecordDialog.h"
#include "Recording.h"
#include "StatusBar.h"
#include "LogPage.h"
#include "TablePage.h"
#include "TracePage.h"
#include "TraceDocument.h"
#include "TraceModel.h"
#include "TraceSaver.h"
#include "TraceView.h"
#include "WindowArguments.h"
#include "WindowPlaces.h"
#include "config/CanRateList.h"
#include "config/CanSettings.h"
#include "config/ComPortList.h"
#include "config/Common.h"
#include "config/IniData.h"
#include "connection/KestruneManager.h"
#include "decode/DbcDecoder.h"
#include "platform/PortMonitor.h"
#include "record/TraceRecorder.h"
#include "store/KestruneExport.h"
#include "store/KestruneTable.h"
#include "store/KestruneTimeAnchor.h"
#include "store/KestruneTrace.h"
#include "store/Logger.h"

namespace {

const QString kCaption = QStringLiteral("KestruneCanMonitor");
const QString kErrorTitle = QStringLiteral("KestruneCanMonitor - Error!");
constexpr int kTracePage = 1;
// The settings of the window's own, each kind in a section of its own.
constexpr char kConnectionSection[] = "Connection";
constexpr char kReconnectKey[] = "Reconnect";

// The capture formats the save dialog offers, the first one preselected.
struct TSaveChoice {
  const char* Filter;
  TTraceFormat Format;
};
constexpr TSaveChoice kSaveChoices[] = {
    {"candump log (*.log)", TTraceFormat::Candump},
    {"Vector ASC (*.asc)", TTraceFormat::Asc},
    {"pcapng for Wireshark (*.pcapng)", TTraceFormat::Pcapng},
    {"pcap (*.pcap)", TTraceFormat::Pcap},
    {"PEAK TRC (*.trc)", TTraceFormat::Trc},
    {"Vector BLF (*.blf)", TTraceFormat::Blf},
};
// Saving this many entries takes long enough that the user may want to stop
// it; smaller traces are written at once, without a dialog.
constexpr int32_t kLargeTrace = 50000;
// The interface name in candump lines: what can-utils calls the first bus.
constexpr char kCandumpInterface[] = "can0";

QString SaveFilters() {
  QStringList filters;
  for (const TSaveChoice& choice : kSaveChoices) filters << QLatin1String(choice.Filter);
  return filters.join(QStringLiteral(";;"));
}

TTraceFormat FormatOfFilter(const QString& filter) {
  for (const TSaveChoice& choice : kSaveChoices)
    if (filter == QLatin1String(choice.Filter)) return choice.Format;
  return kSaveChoices[0].Format;
}

QString ExtensionOf(TTraceFormat format) { return QLatin1String(TraceFormatExtension(format)); }

// The name as the save goes on with it: a file name without any dot gets the
// filter's extension, as the file dialog's default suffix does, and the
// extension of a format we write chooses that format whatever the filter.
TTraceFormat ResolveSaveName(QString& fileName, const QString& filter) {
  TTraceFormat format = FormatOfFilter(filter);
  const QString name = QFileInfo(fileName).fileName();
  if (!name.contains(QLatin1Char('.'))) {
    fileName += ExtensionOf(format);
    return format;
  }
  for (const TSaveChoice& choice : kSaveChoices)
    if (name.endsWith(ExtensionOf(choice.Format), Qt::CaseInsensitive)) format = choice.Format;
  return format;
}

// Blanks and control characters off both ends.
std::string Trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// A layer message's time as the Trace page shows a frame of that time.
QString TraceTimeText(const TTraceModel& model, int64_t micros) {
  TCanFrame frame;
  frame.TimeStamp = static_cast<uint32_t>(micros / 1000);
  const TKestruneTraceItem item(frame, static_cast<uint16_t>(micros % 1000));
  return QString::fromStdString(model.FormatTime(item));
}

}  // namespace

TfmMain::TfmMain() : TfmMain(std::make_unique<TComPortListManager>(), Platform::CreatePortMonitor()) {}

TfmMain::TfmMain(std::unique_ptr<TComPortListManager> portList, std::unique_ptr<Platform::TPortMonitor> portMonitor)
    : FPortList(std::move(portList)), FPortMonitor(std::move(portMonitor)) {
  setObjectName(QStringLiteral("fmMain"));
  CreateControls();
  FormCreate();

  connect(btPort, &QPushButton::clicked, this, &TfmMain::btPortClick);
  connect(btUpdatePortList, &QToolButton::clicked, this, &TfmMain::btUpdatePortListClick);
  connect(cbCanRate, &QComboBox::currentIndexChanged, this, &TfmMain::cbCanRateChange);
  connect(cbTraceAutoscroll, &QCheckBox::toggled, this, &TfmMain::cbTraceAutoscrollClick);
  connect(btClearTrace, &QPushButton::clicked, this, &TfmMain::btClearTraceClick);
  connect(btSaveTrace, &QPushButton::clicked, this, &TfmMain::btSaveTraceClick);
  connect(btRecord, &QPushButton::clicked, this, &TfmMain::btRecordClick);
  connect(OpenCapture1, &QAction::triggered, this, &TfmMain::OpenCapture1Click);
  connect(Protocols1, &QAction::triggered, this, &TfmMain::Protocols1Click);
  connect(ProtocolsPage, &TProtocolsPage::FramesChosen, this, &TfmMain::ShowTraceFrames);
  connect(btClearTable, &QPushButton::clicked, this, &TfmMain::btClearTableClick);
  connect(btClearLog, &QPushButton::clicked, this, &TfmMain::btClearLogClick);
  // At once, on every page: the moment of the key is what Notch takes.
  auto* notch = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
  connect(notch, &QShortcut::activated, btNotch, &QPushButton::click);
  auto* clearNotches = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), this);
  connect(clearNotches, &QShortcut::activated, btClearNotches, &QPushButton::click);
  // OPEN/CLOSE, Record and Detect from anywhere in the window, as their
  // tooltips say (a button's own shortcut would go with each new caption).
  for (const auto& [key, button] : {std::pair<QKeySequence, QPushButton*>{QKeySequence(Qt::Key_F9), btPort},
                                    {QKeySequence(Qt::CTRL | Qt::Key_R), btRecord},
                                    {QKeySequence(Qt::CTRL | Qt::Key_D), btDetect}}) {
    auto* shortcut = new QShortcut(key, this);
    connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
  }
  connect(tmUpdate, &QTimer::timeout, this, &TfmMain::tmUpdateTimer);
  connect(pcData, &QTabWidget::currentChanged, this, &TfmMain::pcDataChange);
  connect(About1, &QAction::triggered, this, &TfmMain::About1Click);
  connect(Log1, &QAction::toggled, this, &TfmMain::Log1Click);
  connect(LoadDbc1, &QAction::triggered, this, &TfmMain::LoadDbc1Click);
  connect(SaveTrace1, &QAction::triggered, this, &TfmMain::btSaveTraceClick);
  connect(cbTraceDecode, &QCheckBox::toggled, this, &TfmMain::cbTraceDecodeClick);
  connect(FilterBar->btPause, &QPushButton::toggled, this, &TfmMain::btPauseClick);
  connect(btDetect, &QPushButton::clicked, this, &TfmMain::btDetectClick);
  connect(Reconnect1, &QAction::toggled, this, &TfmMain::Reconnect1Click);
  connect(FilterBar, &TFilterBar::FilterChanged, this, &TfmMain::FilterChanged);
  FFilterTimer = new QTimer(this);
  FFilterTimer->setInterval(0);
  connect(FFilterTimer, &QTimer::timeout, this, &TfmMain::FilterStep);
  // Space in a view pauses and resumes; elsewhere it types or presses.
  for (QWidget* view : {static_cast<QWidget*>(TableView), static_cast<QWidget*>(mTrace),
                        static_cast<QWidget*>(ProtocolsPage->lvProtocols)}) {
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), view, nullptr, nullptr, Qt::WidgetShortcut);
    connect(space, &QShortcut::activated, FilterBar->btPause, &QPushButton::toggle);
  }
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    if (pcData->currentWidget() == ProtocolsPage) return ProtocolsPage->FindBar->Open();
    pcData->setCurrentIndex(kTracePage);
    FindBar->Open();
  });
  auto* next = new QShortcut(QKeySequence::FindNext, this);
  connect(next, &QShortcut::activated, this, [this] {
    if (pcData->currentWidget() == ProtocolsPage) return ProtocolsPage->FindBar->FindNext();
    pcData->setCurrentIndex(kTracePage);
    FindBar->FindNext();
  });
  auto* previous = new QShortcut(QKeySequence::FindPrevious, this);
  connect(previous, &QShortcut::activated, this, [this] {
    if (pcData->currentWidget() == ProtocolsPage) return ProtocolsPage->FindBar->FindPrevious();
    pcData->setCurrentIndex(kTracePage);
    FindBar->FindPrevious();
  });
  TableView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(TableView, &QWidget::customContextMenuRequested, this, &TfmMain::TableContextMenu);
  connect(mTrace, &TTraceView::CopyRefused, this, [this](qint64 lines) {
    ShowMessageBox(kCaption, QStringLiteral("The selection holds %1 lines, more than can be copied at once (%2).\n"
                                            "Save trace... writes any number of lines to a file.")
                                 .arg(lines)
                                 .arg(TTraceView::kCopyLimit));
  });

  if (FPortMonitor && FPortMonitor->Handle() != -1) {
#ifdef Q_OS_WIN
    // There the handle is an event that the monitor's watcher thread sets.
    auto* notifier = new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(FPortMonitor->Handle()), this);
    connect(notifier, &QWinEventNotifier::activated, this, &TfmMain::PortMonitorActivated);
#else
    auto* notifier = new QSocketNotifier(static_cast<qintptr>(FPortMonitor->Handle()), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TfmMain::PortMonitorActivated);
#endif
    FPortNotifier = notifier;
  }
}

TfmMain::~TfmMain() { FormDestroy(); }

void TfmMain::CreateControls() {
  setWindowIcon(AppIcon());
  resize(928, 480);
  if (const QScreen* screen = this->screen()) {
    // Centred; on a screen with less room than the window (a small one, or
    // one whose scaling makes the window large: 150 % on Windows) its top
    // left corner stays on the screen, so the title bar can still be grabbed.
    const QRect area = screen->availableGeometry();
    const QPoint centred = area.center() - rect().center();
    move(std::max(centred.x(), area.left()), std::max(centred.y(), area.top()));
  }

  auto* central = new QWidget(this);
  auto* mainLayout = PageLayout(central);
  setCentralWidget(central);

  // Left column: port and CAN settings.
  ConnectionPanel = new TConnectionPanel;
  Panel1 = ConnectionPanel;
  GroupBox1 = ConnectionPanel->GroupBox1;
  cbComPort = ConnectionPanel->cbComPort;
  btUpdatePortList = ConnectionPanel->btUpdatePortList;
  btPort = ConnectionPanel->btPort;
  GroupBox2 = ConnectionPanel->GroupBox2;
  Label2 = ConnectionPanel->Label2;
  cbCanRate = ConnectionPanel->cbCanRate;
  btDetect = ConnectionPanel->btDetect;
  mainLayout->addWidget(Panel1);

  // The rest: the pages.
  Panel2 = Named(new QWidget, "Panel2");
  auto* rightLayout = new QVBoxLayout(Panel2);
  rightLayout->setContentsMargins(0, 4, 4, 4);
  rightLayout->setSpacing(0);
  FilterBar = new TFilterBar(Panel2);
  rightLayout->addWidget(FilterBar);
  pcData = Named(new QTabWidget, "pcData");
  rightLayout->addWidget(pcData);
  mainLayout->addWidget(Panel2, 1);

  TablePage = new TTablePage;
  TabSheet1 = TablePage;
  pTable = TablePage->pTable;
  Panel6 = TablePage->Panel6;
  btClearTable = TablePage->btClearTable;
  btNotch = TablePage->btNotch;
  btClearNotches = TablePage->btClearNotches;
  pcData->addTab(TabSheet1, QStringLiteral("Table"));

  TracePage = new TTracePage;
  TabSheet2 = TracePage;
  GroupBox3 = TracePage->GroupBox3;
  mTrace = TracePage->mTrace;
  Panel5 = TracePage->Panel5;
  Panel5Buttons = TracePage->Panel5Buttons;
  cbTraceAutoscroll = TracePage->cbTraceAutoscroll;
  cbTraceDecode = TracePage->cbTraceDecode;
  btRecord = TracePage->btRecord;
  btSaveTrace = TracePage->btSaveTrace;
  btClearTrace = TracePage->btClearTrace;
  pcData->addTab(TabSheet2, QStringLiteral("Trace"));

  PlotPage = Named(new TPlotPage, "PlotPage");
  pcData->addTab(PlotPage, QStringLiteral("Plot"));
  ProtocolsPage = Named(new TProtocolsPage, "ProtocolsPage");
  pcData->addTab(ProtocolsPage, QStringLiteral("Protocols"));
  ProtocolsPage->SetLineFont(MemoFont());

  LogPage = new TLogPage;
  TabSheet3 = LogPage;
  mLog = LogPage->mLog;
  Panel4 = LogPage->Panel4;
  btClearLog = LogPage->btClearLog;
  pcData->addTab(TabSheet3, QStringLiteral("Log"));
  pcData->setTabVisible(pcData->indexOf(TabSheet3), false);
  pcData->setCurrentIndex(0);

  MainMenu1 = Named(menuBar(), "MainMenu1");
  File1 = Named(MainMenu1->addMenu(QStringLiteral("&File")), "File1");
  OpenCapture1 = File1->addAction(QStringLiteral("&Open capture..."));
  OpenCapture1->setObjectName(QStringLiteral("OpenCapture1"));
  OpenCapture1->setShortcut(QKeySequence::Open);
  // Capture files and DBC files dropped anywhere on the window.
  setAcceptDrops(true);
  LoadDbc1 = File1->addAction(QStringLiteral("Load &DBC..."));
  LoadDbc1->setObjectName(QStringLiteral("LoadDbc1"));
  UnloadDbc1 = Named(File1->addMenu(QStringLiteral("&Unload DBC")), "UnloadDbc1");
  UnloadDbc1->setEnabled(false);
  File1->addSeparator();
  SaveTrace1 = File1->addAction(QStringLiteral("&Save trace..."));
  SaveTrace1->setObjectName(QStringLiteral("SaveTrace1"));
  SaveTrace1->setShortcut(QKeySequence::Save);
  View1 = Named(MainMenu1->addMenu(QStringLiteral("&View")), "View1");
  Log1 = View1->addAction(QStringLiteral("&Log"));
  Log1->setObjectName(QStringLiteral("Log1"));
  Log1->setCheckable(true);
  HideSilent1 = TablePage->HideSilent1;
  View1->addAction(HideSilent1);
  TraceTime1 = TracePage->TraceTime1;
  View1->addMenu(TraceTime1);
  Protocols1 = View1->addAction(QStringLiteral("&Protocols..."));
  Protocols1->setObjectName(QStringLiteral("Protocols1"));
  Connection1 = Named(MainMenu1->addMenu(QStringLiteral("&Connection")), "Connection1");
  Reconnect1 = Connection1->addAction(QStringLiteral("&Reconnect"));
  Reconnect1->setObjectName(QStringLiteral("Reconnect1"));
  Reconnect1->setCheckable(true);
  Reconnect1->setChecked(true);
  Reconnect1->setToolTip(QStringLiteral("When the adapter is unplugged, wait for its port and connect again"));
  About1 = MainMenu1->addAction(QStringLiteral("About"));
  About1->setObjectName(QStringLiteral("About1"));

  StatusBar = new TStatusBar(this);
  setStatusBar(StatusBar);

  tmUpdate = Named(new QTimer(this), "tmUpdate");
  tmUpdate->setInterval(100);
}

void TfmMain::FormCreate() {
  AppDir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/')).toStdString();
  setWindowTitle(kCaption);

  FIniData = std::make_unique<TIniData>(SettingsPath());
  FIniData->Load();
  FPlaces = std::make_unique<TWindowPlaces>(*FIniData);
  FPlaces->RestoreGeometry(*this);

  FRateList = std::make_unique<TCanRateList>();
  FCanSettings = std::make_unique<TCanSettings>();
  FCanSettings->Rate = FIniData->Rate;
  ConnectionPanel->RestoreRate(*FIniData, *FRateList);

  FConnection = std::make_unique<TKestruneManager>();
  FLogger = std::make_unique<TLogger>();
  FConnection->SetSettings(FCanSettings.get());
  FConnection->SetLogger(FLogger.get());
  CreateSession();

  RefreshPortList();
  ConnectionPanel->RestorePort(*FIniData);

  FAutoscroll = true;
  cbTraceAutoscroll->setChecked(true);

  // The Log page stays hidden unless the user asked for it last time.
  const bool showLog = TLogPage::ShownBefore(*FIniData);
  Log1->setChecked(showLog);
  pcData->setTabVisible(pcData->indexOf(TabSheet3), showLog);

  Document = new TTraceDocument(*FConnection, TNewItemEvent::Of<&TfmMain::AddTableRow>(this), this);
  connect(Document, &TTraceDocument::CaptureFileChanged, this, [this](const QString& file) {
    setWindowTitle(file.isEmpty() ? kCaption : kCaption + QStringLiteral(" - ") + QFileInfo(file).fileName());
  });
  FTraceModel = new TTraceModel(FConnection->TraceList(), this);
  FTraceModel->SetTimeSource([this] { return !Document->CaptureFile().isEmpty(); });
  TracePage->SetTrace(FConnection->TraceList(), *FTraceModel);
  FindBar = TracePage->FindBar;
  TracePage->RestoreTimeChoice(*FIniData);
  PlotPage->SetTraceList(&FConnection->TraceList());
  PlotPage->SetPlaces(FPlaces.get());
  ProtocolsPage->SetTimeText([this](int64_t micros) { return TraceTimeText(*FTraceModel, micros); });
  ProtocolsPage->SetTraceList(&FConnection->TraceList());
  // The page shows its times as the Trace page does.
  connect(TraceTime1, &QMenu::triggered, ProtocolsPage, &TProtocolsPage::TimeFormatChanged);
  auto* nodes = Named(new TNodeTablePanel, "NodeTable");
  ProtocolsPage->AddPanel(QStringLiteral("CANopen nodes"), nodes, [nodes](const TLayerMessage& m) { nodes->Add(m); },
                          [nodes] { nodes->Clear(); });
  auto* claims = Named(new TAddressClaimPanel, "AddressClaims");
  ProtocolsPage->AddPanel(QStringLiteral("J1939 addresses"), claims,
                          [claims](const TLayerMessage& m) { claims->Add(m); }, [claims] { claims->Clear(); });
  // The tab, the panels and the Table page's names follow the layers in force.
  const auto layersChanged = [this, nodes, claims](const TLayerSet& layers) {
    pcData->setTabVisible(pcData->indexOf(ProtocolsPage), layers.Any());
    ProtocolsPage->ShowPanel(nodes, layers.CanOpen);
    ProtocolsPage->ShowPanel(claims, layers.J1939);
    if (TableView != nullptr) TableView->SetLayerNames(layers.J1939, layers.CanOpen);
  };
  connect(ProtocolsPage, &TProtocolsPage::LayersChanged, this, layersChanged);
  {
    TProtocolsSettings protocols;
    protocols.Restore(*FIniData);
    ProtocolsPage->SetSettings(protocols);
  }
  CreateTableView();
  layersChanged(ProtocolsPage->Layers());
  FPlaces->RestoreColumns(*TableView->header(), {TFrameTableModel::kColData});

  // The DBC files of last time; one that has gone is said on the log page.
  Dbc = new TDbcFileSet(this);
  connect(Dbc, &TDbcFileSet::Changed, this, &TfmMain::DbcChanged);
  connect(Dbc, &TDbcFileSet::Warning, this, [this](const QString& line) { mLog->appendPlainText(line); });
  Dbc->Restore(*FIniData);

  Saver = new TTraceSaver(this);
  Saver->ProgressHook = [this](QProgressDialog& dialog) {
    if (SaveProgressHook) SaveProgressHook(dialog);
  };
  Saver->OnFinished = [this](const TSaveResult& result) { SaveFinished(result); };
  FRecording = new TRecording(*StatusBar, *btRecord, this);

  FOpener = new TCaptureOpener(*FConnection, this);
  FOpener->ProgressHook = [this](QProgressDialog& dialog) {
    if (OpenProgressHook) OpenProgressHook(dialog);
  };
  connect(FOpener, &TCaptureOpener::Stepped, this, &TfmMain::CaptureStepped);
  connect(FOpener, &TCaptureOpener::Finished, this, &TfmMain::CaptureFinished);
}

void TfmMain::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  tmUpdate->stop();
  // No reconnection tries from here on, not even while a message box runs.
  Session->SetReconnect(false);
  Dbc->Remember(*FIniData);
  TablePage->Remember(*FIniData);
  FPlaces->RememberGeometry(*this);
  FPlaces->RememberColumns(*TableView->header(), {TFrameTableModel::kColData});
  try {
    FIniData->Save();
  } catch (const std::exception& e) {
    // Reported, and the shutdown goes on: the threads must stop and the port
    // close whatever happened to the file.
    ShowMessageBox(kCaption, QString::fromStdString(e.what()) + QLatin1Char('.'));
  }
  tmUpdate->stop();  // the message box ran an event loop
  PlotPage->SetPlaces(nullptr);
  TracePage->SetSettings(nullptr);
  FPlaces.reset();
  FIniData.reset();
  FPortList.reset();
  FRateList.reset();
  delete FPortNotifier;
  FPortNotifier = nullptr;
  FPortMonitor.reset();

  // Closes a running connection (the end of the program may wait for that)
  // and ends the session's worker.
  Session->Shutdown();
  // The recording gets the last frames; a load or a save in progress just stops.
  StopRecording();
  delete FOpener;
  FOpener = nullptr;
  delete Saver;
  Saver = nullptr;
  // Nothing may reach the views once the rows and entries are gone.
  Document->SetGathering(TTraceDocument::TGathering::Off);
  TableView->ClearLines();
  TableView->SetDecoder(nullptr);
  mTrace->setModel(nullptr);
  PlotPage->SetTraceList(nullptr);
  ProtocolsPage->SetTraceList(nullptr);
  delete FTraceModel;
  FTraceModel = nullptr;
  delete Session;
  Session = nullptr;
  FConnection.reset();
  FLogger.reset();
}

void TfmMain::CreateTableView() {
  TableView = TablePage->CreateTableView(&FConnection->Stats());
  connect(TableView, &QAbstractItemView::doubleClicked, this, &TfmMain::TableLineChosen);
  connect(TableView, &TListViewFrameTable::LineEntered, this, &TfmMain::TableLineChosen);
  TablePage->Restore(*FIniData);
}

void TfmMain::TableLineChosen(const QModelIndex& index) {
  const TFrameTableModel& model = TableView->Model();
  if (model.ParentLine(index)) {
    // A signal row plots that signal of the DBC file.
    const TDbcSignalRef ref = model.SignalRefOf(index);
    if (!ref.Valid()) return;
    PlotPage->AddSignal(PlotMatcherOf(ref), std::make_unique<TPlotDbcExtractor>(ref));
    pcData->setCurrentWidget(PlotPage);
    return;
  }
  if (model.hasChildren(index)) return;  // it opens or closes instead, as a tree does
  const TListItemFrameTable* line = model.LineOf(index);
  if (line && line->Row() && PlotPage->ChooseSignal(line->Row()->Id(), line->Row()->Standard()))
    pcData->setCurrentWidget(PlotPage);
}

// --- Handlers ---

void TfmMain::btPortClick() {
  if (Busy()) return;  // OPEN clears the trace
  if (Connected())
    CloseAdapter();
  else
    OpenAdapter();
}

void TfmMain::btUpdatePortListClick() { RefreshPortList(); }

void TfmMain::cbCanRateChange(int index) {
  FCanSettings->Rate = static_cast<int32_t>(FRateList->RateAt(index));
  Session->ChangeRate(FCanSettings->Rate);
}


void TfmMain::cbTraceAutoscrollClick(bool checked) {
  FAutoscroll = checked;
  if (checked) mTrace->SetFollowing(true);
}

void TfmMain::btClearTraceClick() {
  if (!Busy()) ClearTrace();
}

void TfmMain::btSaveTraceClick() {
  if (Busy()) return;
  TTraceFormat format = TTraceFormat::Candump;
  const QString fileName = AskSaveName(QStringLiteral("Save trace"), format);
  if (!fileName.isEmpty()) SaveTraceFile(fileName, format);
}

QString TfmMain::AskSaveName(const QString& title, TTraceFormat& format) {
  const QString folder = FPlaces->Folder(TFileKind::Save, FPlaces->Folder(TFileKind::Capture));
  if (FSaveFilter.isEmpty()) FSaveFilter = QLatin1String(kSaveChoices[0].Filter);
  QString filter = FSaveFilter;
  QString fileName;
  if (SaveFileDialogHook) {
    fileName = SaveFileDialogHook(folder, SaveFilters(), filter);
  } else {
    QFileDialog dialog(this, title, folder, SaveFilters());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectNameFilter(filter);
    // The dialog adds the extension itself, so that it asks before replacing
    // the file that will really be written.
    auto suffixOf = [](const QString& f) { return ExtensionOf(FormatOfFilter(f)).mid(1); };
    dialog.setDefaultSuffix(suffixOf(filter));
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog, suffixOf](const QString& f) { dialog.setDefaultSuffix(suffixOf(f)); });
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      fileName = dialog.selectedFiles().constFirst();
      filter = dialog.selectedNameFilter();
    }
  }
  if (fileName.isEmpty()) return {};
  format = ResolveSaveName(fileName, filter);
  FPlaces->Chosen(TFileKind::Save, fileName);
  FSaveFilter = filter;
  return fileName;
}

void TfmMain::btClearTableClick() {
  if (!Busy()) ClearTable();
}

void TfmMain::btClearLogClick() { mLog->clear(); }

void TfmMain::tmUpdateTimer() {
  DrainLog();
  Session->Poll();
  ApplyTable();
  StatusBar->ShowCapture(*FConnection, Session->RateInUse(), TableView->Clock());
  if (pcData->currentIndex() == kTracePage) UpdateTrace();
  PlotPage->UpdatePlot();
  ProtocolsPage->Update();
  UpdateRecording();
}

void TfmMain::pcDataChange(int index) {
  if (index == kTracePage && !Session->Running()) UpdateTrace();
}

void TfmMain::LoadDbc1Click() {
  const QString folder =
      FPlaces->Folder(TFileKind::Dbc, Dbc->Files().isEmpty() ? QString() : QFileInfo(Dbc->Files().last()).absolutePath());
  const QString filters = QStringLiteral("DBC files (*.dbc *.DBC);;All files (*)");
  const QStringList files = OpenFilesDialogHook
                                ? OpenFilesDialogHook(folder, filters)
                                : QFileDialog::getOpenFileNames(this, QStringLiteral("Load DBC"), folder, filters);
  for (const QString& file : files) {
    FPlaces->Chosen(TFileKind::Dbc, file);
    LoadDbcFile(file);
  }
}

void TfmMain::cbTraceDecodeClick(bool checked) {
  const TDbcDecoder* decoder = Dbc->Decoder();
  if (!checked || !decoder) {
    FTraceModel->SetLineSuffix({});
    return;
  }
  // Decoded as each line is drawn; nothing decoded is stored.
  auto text = std::make_shared<std::string>();
  FTraceModel->SetLineSuffix([decoder, text](const TKestruneTraceItem& item, std::string& line) {
    if (!decoder->Summary(item, *text)) return;
    line += "  ";
    line += *text;
  });
}

bool TfmMain::LoadDbcFile(const QString& fileName) {
  const QString error = Dbc->Load(fileName);
  if (!error.isEmpty()) {
    ShowError(error);
    return false;
  }
  StatusBar->Note(QStringLiteral("Loaded %1: %2 messages").arg(QFileInfo(fileName).fileName()).arg(Dbc->MessageCount(fileName)));
  return true;
}

void TfmMain::UnloadDbcFile(const QString& fileName) { Dbc->Unload(fileName); }

void TfmMain::DbcChanged() {
  // The views move to the new decoder while the old one still lives.
  const auto plotted = PlotPage->TakeDbcSignals();
  TableView->SetDecoder(Dbc->Decoder());
  PlotPage->RestoreDbcSignals(Dbc->Decoder(), plotted);
  cbTraceDecodeClick(cbTraceDecode->isChecked());
  UpdateDbcMenu();
}

void TfmMain::UpdateDbcMenu() {
  UnloadDbc1->clear();
  for (const QString& file : Dbc->Files()) {
    QAction* unload = UnloadDbc1->addAction(QFileInfo(file).fileName());
    unload->setToolTip(file);
    unload->setData(file);
    connect(unload, &QAction::triggered, this, [this, file] { UnloadDbcFile(file); });
  }
  UnloadDbc1->setEnabled(!Dbc->Files().isEmpty());
}


void TfmMain::btPauseClick(bool paused) {
  if (FPaused == paused) return;
  FPaused = paused;
  PlotPage->SetPaused(paused);
  ProtocolsPage->SetPaused(paused);
  TableView->SetPaused(paused);
  if (paused) {
    StatusBar->Note(QStringLiteral("Paused: the views stand still, frames are still received"));
    return;
  }
  // Everything that arrived meanwhile, at once.
  StatusBar->Note(QString());
  ApplyTable();
  if (pcData->currentIndex() == kTracePage) UpdateTrace();
}

void TfmMain::FilterChanged() {
  const TIdFilter& filter = FilterBar->Filter();
  TableView->Model().SetFilter(filter);
  FTraceModel->SetFilter(filter);
  ProtocolsPage->SetFilter(filter);
  FilterStep();
}

void TfmMain::FilterStep() {
  // The trace page's rows come as the index grows; a long trace takes a few
  // steps, each a small fraction of a second.
  if (!FPaused && FTraceModel->Update() && FAutoscroll && pcData->currentIndex() == kTracePage)
    mTrace->FollowEnd();
  if (FPaused || FTraceModel->Complete())
    FFilterTimer->stop();
  else if (!FFilterTimer->isActive())
    FFilterTimer->start();
}

void TfmMain::TableContextMenu(const QPoint& pos) {
  // A signal row names its own message, not the line with its row number.
  const QModelIndex index = TableView->indexAt(pos);
  const TListItemFrameTable* line = TableView->Model().LineOf(index);
  if (!line || !line->Row()) return;
  const QString id = QString::fromStdString(HexId(line->Row()->Id(), line->Row()->Standard()));
  QMenu menu(this);
  // What Enter and a double-click do, here for the Menu key too. (Rows may
  // come and go while the menu is open.)
  const QPersistentModelIndex chosen(index);
  if (TableView->Model().ParentLine(index))
    menu.addAction(QStringLiteral("Plot this signal"), this, [this, chosen] { TableLineChosen(chosen); });
  else if (!TableView->Model().hasChildren(index.siblingAtColumn(0)))
    menu.addAction(QStringLiteral("Plot a signal of this identifier..."), this, [this, chosen] { TableLineChosen(chosen); });
  if (!menu.isEmpty()) menu.addSeparator();
  menu.addAction(QStringLiteral("Hide this identifier (%1)").arg(id), this, [this, id] { FilterBar->HideIdentifier(id); });
  menu.addAction(QStringLiteral("Show only this identifier (%1)").arg(id), this,
                 [this, id] { FilterBar->ShowOnlyIdentifier(id); });
  menu.exec(TableView->viewport()->mapToGlobal(pos));
}

void TfmMain::About1Click() { ShowAbout(); }

void TfmMain::Log1Click(bool checked) {
  // Hiding the page that shows goes back to the first page, not the next.
  if (!checked && pcData->currentWidget() == TabSheet3) pcData->setCurrentIndex(0);
  pcData->setTabVisible(pcData->indexOf(TabSheet3), checked);
  if (checked) {
    DrainLog();
    // Chosen to be seen: the page comes to the front.
    pcData->setCurrentWidget(TabSheet3);
  }
  TLogPage::RememberShown(*FIniData, checked);
}

void TfmMain::PortMonitorActivated() {
  if (!FPortMonitor || !FPortMonitor->TakeChange()) return;
  // The lost adapter may be back (a udev add event, a Windows arrival).
  Session->PortsChanged();
  // A port came or went: the list changes, what the user typed or picked stays.
  const QString text = cbComPort->currentText();
  RefreshPortList();
  cbComPort->setEditText(text);
}

// --- Operations ---

void TfmMain::RefreshPortList() {
  FPortList->UpdateList();
  ConnectionPanel->ShowPorts(*FPortList);
}

void TfmMain::UpdateControls() {
  const bool open = Connected();
  ConnectionPanel->ShowSession(*Session, Saver->Active());
  btRecord->setEnabled(open);
  if (open)
    tmUpdate->start();
  else
    tmUpdate->stop();
}

void TfmMain::OpenAdapter() {
  const std::string name = Trim(cbComPort->currentText().toStdString());
  if (name.empty()) {
    ShowError(QStringLiteral("Port is not selected"));
    return;
  }
  if (!IsPortName(name)) {
    ShowError(QStringLiteral("Incorrect name of COM port"));
    return;
  }
  // The frames of a file opened are no loss in the sense of that question
  // (the file has them), but the user may still want to look at them.
  if (!Document->CaptureFile().isEmpty() && FConnection->TraceList().Count() > 0 &&
      Ask(QStringLiteral("The trace shows %1. OPEN clears it.").arg(QFileInfo(Document->CaptureFile()).fileName()),
          {QStringLiteral("OPEN"), QStringLiteral("Cancel")}) != 0)
    return;
  if (!ConfirmDiscardTrace(QStringLiteral("OPEN clears the trace"), [this] { OpenAdapter(); })) return;
  // The session opens the port on its worker; PortOpened goes on.
  FOpeningPort = QString::fromStdString(name);
  Session->Open(FOpeningPort);
  UpdateControls();
}

void TfmMain::PortOpened() {
  ClearTrace();
  // Frames of the coming handshake belong in the trace only: the table
  // gathers once the connection runs.
  Document->SetGathering(TTraceDocument::TGathering::Off);
  ClearTable();
  FIniData->Port = FOpeningPort.toStdString();
  FIniData->Rate = FCanSettings->Rate;
  StatusBar->ResetCapture();
  Session->Start();
}

void TfmMain::SessionStateChanged(TSessionState state) {
  DrainLog();
  if (state == TSessionState::Open) {
    Document->SetGathering(TTraceDocument::TGathering::Live);
    // The worker took the anchor before it announced Open and leaves it be
    // from then on.
    FTraceModel->SetTimeAnchor(FConnection->TimeAnchor());
  }
  if (state == TSessionState::Closed) Closed();
  UpdateControls();
}

void TfmMain::Closed() {
  // After the reader's end: the file gets every frame of the capture.
  StopRecording();
  // The capture is over: what it gathered while paused is shown now.
  FilterBar->btPause->setChecked(false);
  // The frames gathered since the last tick still reach the view.
  ApplyTable();
  Document->SetGathering(TTraceDocument::TGathering::Off);
  // Likewise the trace lines, when the Trace page is showing (on another page
  // they come when the user switches to it).
  if (pcData->currentIndex() == kTracePage) UpdateTrace();
  ProtocolsPage->Update();
  StatusBar->CaptureClosed(*FConnection);
  // What waited for the port to be let go (opening a capture file).
  if (FAfterClose) {
    const std::function<void()> next = std::move(FAfterClose);
    FAfterClose = nullptr;
    next();
  }
}

void TfmMain::CreateSession() {
  Session = new TConnectionSession(*FConnection, *FCanSettings, *StatusBar, *btDetect, this);
  connect(Session, &TConnectionSession::StateChanged, this, &TfmMain::SessionStateChanged);
  connect(Session, &TConnectionSession::PortOpened, this, &TfmMain::PortOpened);
  connect(Session, &TConnectionSession::Error, this, [this](const QString& text) {
    DrainLog();
    ShowError(text);
  });
  connect(Session, &TConnectionSession::LogLine, this, &TfmMain::AppendLog);
  connect(Session, &TConnectionSession::LineLost, this, &TfmMain::UpdateControls);
  connect(Session, &TConnectionSession::Reconnected, this, [this] {
    DrainLog();
    UpdateControls();
  });
  connect(Session, &TConnectionSession::DetectingChanged, this, &TfmMain::UpdateControls);
  connect(Session, &TConnectionSession::RateInUseChanged, this, [this](int32_t rate) { FIniData->Rate = rate; });
  auto showRate = [this](int32_t rate) { ConnectionPanel->ShowRate(*FRateList, rate); };
  connect(Session, &TConnectionSession::RateRestored, this, showRate);
  connect(Session, &TConnectionSession::RateDetected, this, showRate);
  const bool reconnect = FIniData->Value(kConnectionSection, kReconnectKey).value_or("1") != "0";
  {
    const QSignalBlocker quiet(Reconnect1);
    Reconnect1->setChecked(reconnect);
  }
  Session->SetReconnect(reconnect);
}

bool TfmMain::Connected() const { return Session->Connected(); }

void TfmMain::AppendLog(const QString& line) {
  DrainLog();
  mLog->appendPlainText(line);
}

void TfmMain::btDetectClick() { Session->DetectClick(); }

void TfmMain::Reconnect1Click(bool checked) {
  FIniData->SetValue(kConnectionSection, kReconnectKey, checked ? "1" : "0");
  Session->SetReconnect(checked);
  UpdateControls();
}

void TfmMain::CloseAdapter() {
  // The session lets the port go on its worker; Closed goes on.
  Session->Close();
  UpdateControls();
}

void TfmMain::ShowError(const QString& text) {
  QString shown = text;
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  ShowMessageBox(kErrorTitle, shown);
}

void TfmMain::ShowMessageBox(const QString& title, const QString& text) {
  if (MessageBoxHook) {
    MessageBoxHook(title, text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
  FitBoxToTitle(box);
  box.exec();
}

void TfmMain::DrainLog() {
  LogPage->Drain(*FLogger);
}

void TfmMain::UpdateTrace() {
  if (FPaused) return;
  if (FTraceModel->Update() && FAutoscroll) mTrace->FollowEnd();
  if (!FTraceModel->Complete() && !FFilterTimer->isActive()) FFilterTimer->start();
}

void TfmMain::ClearTrace() {
  FTraceModel->Clear();
  PlotPage->ClearData();
  ProtocolsPage->Clear();
  Document->Cleared();
  StatusBar->ShowTrace(FConnection->TraceList());
}

bool TfmMain::TraceUnsaved() const { return Document->Unsaved(); }

bool TfmMain::ConfirmDiscardTrace(const QString& what, std::function<void()> afterSave) {
  if (!TraceUnsaved()) return true;
  const int count = Document->UnsavedCount();
  const QString text = QStringLiteral("The trace holds %1 frame%2 that %3 not been saved. %4: save them first?")
                           .arg(count)
                           .arg(count == 1 ? "" : "s", count == 1 ? "has" : "have", what);
  switch (Ask(text, {QStringLiteral("Save trace..."), QStringLiteral("Discard"), QStringLiteral("Cancel")})) {
    case 0:
      // A long save goes on while the window runs: what was asked for comes
      // once it has written everything.
      FAfterSave = std::move(afterSave);
      btSaveTraceClick();
      if (Saver->Active()) return false;
      FAfterSave = nullptr;
      return !TraceUnsaved();
    case 1:
      return true;
    default:
      return false;
  }
}

int TfmMain::Ask(const QString& text, const QStringList& buttons) {
  if (AskHook) return AskHook(text, buttons);
  return Dialogs::Ask(this, text, buttons);
}

bool TfmMain::SaveTraceFile(const QString& fileName, TTraceFormat format) {
  if (Busy()) return false;
  TKestruneTraceList& list = FConnection->TraceList();
  // An anchor that no Start has taken dates nothing received (there is
  // nothing), but it would date an empty ASC file 1970.
  TTimeAnchor anchor = FConnection->TimeAnchor();
  if (anchor.WallMicros == 0) anchor = TakeTimeAnchor();
  if (list.Count() > kLargeTrace) {
    // Long: written on a worker while the window runs; the outcome comes to
    // SaveFinished. Meanwhile nothing may clear the trace.
    for (QPushButton* button : {btSaveTrace, btClearTrace, btPort}) button->setEnabled(false);
    Saver->Start(list, format, fileName, anchor, true);
    return false;
  }
  const TSaveResult result = SaveTrace(list, format, NativePath(fileName), anchor, kCandumpInterface);
  if (!result.Ok && !result.Cancelled) ShowError(FromNative(result.Error));
  if (result.Ok) Document->Saved(result.Frames);
  return result.Ok;
}

void TfmMain::SaveFinished(const TSaveResult& result) {
  for (QPushButton* button : {btSaveTrace, btClearTrace}) button->setEnabled(true);
  UpdateControls();
  if (!result.Ok && !result.Cancelled) ShowError(FromNative(result.Error));
  if (result.Ok) Document->Saved(result.Frames);
  std::function<void()> next = std::move(FAfterSave);
  FAfterSave = nullptr;
  if (result.Ok && next && !TraceUnsaved()) next();
}

void TfmMain::ShowAbout() {
  TfmAbout box(this);
  if (AboutBoxHook)
    AboutBoxHook(box);
  else
    box.exec();
}

void TfmMain::AddTableRow(TKestruneTableItem* row, int32_t index) { TableView->Model().InsertLine(row, index); }

void TfmMain::ApplyTable() {
  if (FPaused) return;
  TableView->HuntTick();
  FConnection->Table().ApplyPending();
  TableView->FlushChanges();
}

void TfmMain::ClearTable() {
  // Both at once: no row may keep a listener that the view has freed.
  TableView->ClearLines();
  FConnection->Table().Clear();
  // Its lines start over with their statistics: no count, period or
  // highlight carried over from before the clear.
  FConnection->Stats().RequestClear();
}

// --- Captures from files, and recording ---

namespace {

QString CountOf(uint64_t count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

}  // namespace

bool TfmMain::Busy() const { return Saver->Active() || (FOpener != nullptr && FOpener->Active()); }

const QStringList& TfmMain::DbcFiles() const { return Dbc->Files(); }
const TDbcDecoder* TfmMain::Decoder() const { return Dbc->Decoder(); }
bool TfmMain::Saving() const { return Saver->Active(); }
const QString& TfmMain::CaptureFile() const { return Document->CaptureFile(); }
const TTraceRecorder* TfmMain::Recorder() const { return FRecording->Recorder(); }

bool TfmMain::LoadingCapture() const { return FOpener != nullptr && FOpener->Active(); }

void TfmMain::OpenCapture1Click() {
  if (Busy()) return;
  // Recordings are what is opened most: their folder until a capture was opened.
  const QString folder = FPlaces->Folder(TFileKind::Capture, FPlaces->Folder(TFileKind::Save));
  const QString filters = QStringLiteral("Captures (*.log *.asc *.trc *.pcapng *.pcap *.blf);;All files (*)");
  const QString fileName = OpenFileDialogHook
                               ? OpenFileDialogHook(folder, filters)
                               : QFileDialog::getOpenFileName(this, QStringLiteral("Open capture"), folder, filters);
  if (fileName.isEmpty()) return;
  FPlaces->Chosen(TFileKind::Capture, fileName);
  OpenCaptureFile(fileName);
}

void TfmMain::OpenFiles(const QStringList& paths) {
  QStringList captures;
  for (const QString& path : paths) {
    if (IsDbcFileName(NativePath(path)))
      LoadDbcFile(path);
    else
      captures << path;
  }
  if (captures.size() > 1) {
    ShowError(QStringLiteral("Only one capture can be opened at a time; %1 were given.").arg(captures.size()));
    return;
  }
  if (!captures.isEmpty()) OpenCaptureFile(captures.constFirst());
}

void TfmMain::OpenCaptureFile(const QString& fileName) {
  if (Busy()) return;
  const QString name = QFileInfo(fileName).fileName();
  if (Connected()) {
    if (Ask(QStringLiteral("A port is open. Opening %1 closes it first.").arg(name),
            {QStringLiteral("CLOSE and open"), QStringLiteral("Cancel")}) != 0)
      return;
    // Once the port is let go (the session's worker ends the connection).
    FAfterClose = [this, fileName] { LoadCaptureFile(fileName); };
    CloseAdapter();
    return;
  }
  LoadCaptureFile(fileName);
}

void TfmMain::LoadCaptureFile(const QString& fileName) {
  if (Busy() || Connected()) return;
  const QString name = QFileInfo(fileName).fileName();
  if (!ConfirmDiscardTrace(QStringLiteral("Opening %1 replaces it").arg(name), [this, fileName] { LoadCaptureFile(fileName); }))
    return;
  // The file is the capture now: what a pause held back is of no interest.
  FilterBar->btPause->setChecked(false);
  ClearTrace();
  Document->SetGathering(TTraceDocument::TGathering::Off);
  ClearTable();
  Document->SetGathering(TTraceDocument::TGathering::Loading);
  if (!FOpener->Start(NativePath(fileName), name)) {
    Document->SetGathering(TTraceDocument::TGathering::Off);
    ShowError(FromNative(FOpener->Loader().Error()));
    return;
  }
  FLoadingFile = fileName;
  StatusBar->ShowFileCapture(FConnection->TraceList());
}

void TfmMain::CaptureStepped() {
  ApplyTable();
  // The loader dates the capture on this thread at its first frame.
  FTraceModel->SetTimeAnchor(FConnection->TimeAnchor());
  StatusBar->ShowFileCapture(FConnection->TraceList());
  if (pcData->currentIndex() == kTracePage) UpdateTrace();
  ProtocolsPage->Update();
}

void TfmMain::CaptureFinished(bool cancelled) {
  ApplyTable();
  Document->SetGathering(TTraceDocument::TGathering::Off);
  const TCaptureLoader& loader = FOpener->Loader();
  const QString name = QFileInfo(FLoadingFile).fileName();
  const QString error = FromNative(loader.Error());
  // Frames that did fit stay when the trace could take no more; otherwise a
  // load that did not finish leaves nothing behind.
  const bool keep = !cancelled && (error.isEmpty() || (loader.Truncated() && loader.Frames() > 0));
  if (!keep) {
    ClearTrace();
    ClearTable();
    if (!cancelled) ShowError(error);
    return;
  }
  Document->Loaded(FLoadingFile);
  FTraceModel->SetTimeAnchor(FConnection->TimeAnchor());
  StatusBar->ShowFileCapture(FConnection->TraceList());
  if (pcData->currentIndex() == kTracePage) UpdateTrace();
  ProtocolsPage->Update();
  const TCaptureCounts& counts = loader.Counts();
  QStringList skipped;
  if (counts.FdFrames > 0) skipped << CountOf(counts.FdFrames, "CAN FD frame", "CAN FD frames");
  if (counts.ErrorFrames > 0) skipped << CountOf(counts.ErrorFrames, "error frame", "error frames");
  if (counts.BadLines > 0) skipped << CountOf(counts.BadLines, "line not understood", "lines not understood");
  QString note = QStringLiteral("%1: %2").arg(name, CountOf(loader.Frames(), "frame", "frames"));
  if (!skipped.isEmpty()) note += QStringLiteral("; skipped ") + skipped.join(QStringLiteral(", "));
  StatusBar->Note(note);
  if (!error.isEmpty()) ShowError(error);
}

void TfmMain::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  if (Busy() || !data->hasUrls()) return;
  for (const QUrl& url : data->urls())
    if (!url.isLocalFile()) return;
  event->acceptProposedAction();
}

void TfmMain::dropEvent(QDropEvent* event) {
  if (Busy() || !event->mimeData()->hasUrls()) return;
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  event->acceptProposedAction();
  // After the drop has returned: the questions and boxes that opening may
  // show must not run inside the drag and drop of the platform.
  QTimer::singleShot(0, this, [this, paths] { OpenFiles(paths); });
}

bool TfmMain::Recording() const { return FRecording->Active(); }

void TfmMain::btRecordClick() {
  if (Recording()) {
    StopRecording();
    return;
  }
  btRecord->setChecked(false);
  if (!Connected()) return;
  // Frames from the moment of the press, also those that come while the
  // user picks the file.
  const int32_t from = FConnection->TraceList().Count();
  TTraceFormat format = TTraceFormat::Candump;
  const QString fileName = AskSaveName(QStringLiteral("Record to"), format);
  if (fileName.isEmpty() || !Connected()) return;
  // How the recording is cut and triggered: a dialog of its own, as a native
  // file dialog takes no fields of ours; preset with the last choices.
  TRecordDialog dialog(this);
  dialog.Restore(*FIniData);
  const bool accepted = RecordDialogHook ? RecordDialogHook(dialog) : dialog.exec() == QDialog::Accepted;
  TRecordOptions options;
  if (!accepted || !dialog.Options(options) || !Connected()) return;
  dialog.Remember(*FIniData);
  const QString error =
      FRecording->Start(FConnection->TraceList(), format, fileName, FConnection->TimeAnchor(), from, options);
  if (!error.isEmpty()) ShowError(error);
}

void TfmMain::StopRecording() {
  const QString error = FRecording->Stop();
  if (!error.isEmpty()) ShowError(error);
}

void TfmMain::UpdateRecording() {
  const QString error = FRecording->Update();
  if (!error.isEmpty()) ShowError(error);
}


// --- Protocols ---

void TfmMain::Protocols1Click() {
  TProtocolsDialog dialog(ProtocolsPage->Settings(), this);
  const int result = ProtocolsDialogHook ? ProtocolsDialogHook(dialog) : dialog.exec();
  if (result != QDialog::Accepted || dialog.Chosen() == ProtocolsPage->Settings()) return;
  dialog.Chosen().Remember(*FIniData);
  ProtocolsPage->SetSettings(dialog.Chosen());
  pcData->setTabVisible(pcData->indexOf(ProtocolsPage), dialog.Chosen().Layers.Any());
}

void TfmMain::ShowTraceFrames(const QList<qint64>& frames) {
  pcData->setCurrentIndex(kTracePage);
  // The frames' rows may not have been announced yet (the page was not showing).
  UpdateTrace();
  QItemSelection selection;
  int first = -1;
  for (const qint64 frame : frames) {
    const int row = FTraceModel->RowOfEntry(static_cast<int32_t>(frame));
    // A frame the filter hides has no row of its own.
    if (row >= FTraceModel->rowCount() || FTraceModel->EntryOfRow(row) != frame) continue;
    const QModelIndex index = FTraceModel->index(row);
    selection.select(index, index);
    if (first < 0) first = row;
  }
  if (first < 0) return;
  mTrace->setCurrentIndex(FTraceModel->index(first));
  mTrace->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  mTrace->scrollTo(FTraceModel->index(first), QAbstractItemView::PositionAtTop);
  mTrace->setFocus();
}
