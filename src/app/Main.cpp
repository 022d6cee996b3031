#include "Main.h"
#include "NativePath.h"

#include <QAction>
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
#include <vector>

#include "About.h"
#include "AppIcon.h"
#include "CaptureOpener.h"
#include "FilterBar.h"
#include "FindBar.h"
#include "FrameTableModel.h"
#include "LineWatch.h"
#include "ListViewFrameTable.h"
#include "PlotPage.h"
#include "plot/PlotDbcSignal.h"
#include "PortComboBox.h"
#include "RateDetect.h"
#include "StatusBar.h"
#include "TraceModel.h"
#include "TraceView.h"
#include "WindowArguments.h"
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
#include "store/Logger.h"

namespace {

const QString kCaption = QStringLiteral("KestruneCanMonitor");
const QString kErrorTitle = QStringLiteral("KestruneCanMonitor - Error!");
constexpr int kTracePage = 1;
// The settings of the window's own, each kind in a section of its own.
constexpr char kViewSection[] = "View";
constexpr char kLogKey[] = "Log";
constexpr char kConnectionSection[] = "Connection";
constexpr char kReconnectKey[] = "Reconnect";
constexpr char kDbcSection[] = "Dbc";  // File1, File2, ...: the DBC files loaded, in load order
// One key per optional column ("1" shown), and HideSilent.
constexpr char kTableColumnsSection[] = "TableColumns";
constexpr char kHideSilentKey[] = "HideSilent";

// The capture formats the save dialog offers, the first one preselected.
struct TSaveChoice {
  const char* Filter;
  TTraceFormat Format;
};
constexpr TSaveChoice kSaveChoices[] = {
    {"candump log (*.log)", TTraceFormat::Candump},
    {"Vector ASC (*.asc)", TTraceFormat::Asc},
};
// Saving this many entries takes long enough that the user may want to stop
// it; smaller traces are written at once, without a dialog.
constexpr int32_t kLargeTrace = 50000;
// A large save shows its progress only once it has run this long.
constexpr int kProgressShowMs = 500;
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

// Whether every printable ASCII character (all that trace and log lines
// hold) is drawn at the same advance, so that the lines' columns line up.
// fixedPitch() is no guide: fontconfig reports some true monospace fonts
// (Noto Sans Mono) as proportional.
bool EvenAdvances(const QFont& font) {
  const QFontMetrics metrics(font);
  const int advance = metrics.horizontalAdvance(QLatin1Char('0'));
  if (advance <= 0) return false;
  for (char c = ' '; c <= '~'; ++c)
    if (metrics.horizontalAdvance(QLatin1Char(c)) != advance) return false;
  return true;
}

// The memos' font: Lucida Console where it is installed, else the platform's
// own fixed-width font, else the first common monospace font found; always
// one that lines columns up where any installed font does.
QFont MemoFont() {
  QFont lucida(QStringLiteral("Lucida Console"));
  lucida.setPixelSize(11);
  if (QFontInfo(lucida).family() == lucida.family() && EvenAdvances(lucida)) return lucida;
  const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (EvenAdvances(system)) return system;
  for (const char* family : {"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", "Noto Mono", "Courier New"}) {
    QFont font(QLatin1String(family), system.pointSize());
    if (QFontInfo(font).family() == font.family() && EvenAdvances(font)) return font;
  }
  // Whatever fixed-width family there is (Qt's offscreen platform on Windows
  // names a proportional font as its fixed one).
  for (const QString& family : QFontDatabase::families()) {
    QFont font(family, system.pointSize());
    if (QFontDatabase::isFixedPitch(family) && EvenAdvances(font)) return font;
  }
  QFont any(QStringLiteral("monospace"), system.pointSize());
  any.setStyleHint(QFont::TypeWriter);
  return any;
}

template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

// A right-hand button panel of the designed width.
QWidget* ButtonPanel(const char* name, QVBoxLayout*& layout) {
  auto* panel = Named(new QWidget, name);
  panel->setFixedWidth(112);
  layout = new QVBoxLayout(panel);
  layout->setContentsMargins(6, 6, 6, 6);
  return panel;
}

// A rate as the rate box words it ("500 Kbit/sec"), any rate.
QString RateCaption(int32_t rate) {
  return QString::fromStdString(TCanRateItem(static_cast<uint32_t>(rate)).Caption());
}

QHBoxLayout* PageLayout(QWidget* page) {
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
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
  connect(btClearTable, &QPushButton::clicked, this, &TfmMain::btClearTableClick);
  connect(btClearLog, &QPushButton::clicked, this, &TfmMain::btClearLogClick);
  connect(btNotch, &QPushButton::clicked, this, [this] { TableView->Notch(); });
  connect(btClearNotches, &QPushButton::clicked, this, [this] { TableView->ClearNotches(); });
  // At once, on every page: the moment of the key is what Notch takes.
  auto* notch = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
  connect(notch, &QShortcut::activated, btNotch, &QPushButton::click);
  auto* clearNotches = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), this);
  connect(clearNotches, &QShortcut::activated, btClearNotches, &QPushButton::click);
  connect(HideSilent1, &QAction::toggled, this, [this](bool hide) { TableView->Model().SetHideSilent(hide); });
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
  for (QWidget* view : {static_cast<QWidget*>(TableView), static_cast<QWidget*>(mTrace)}) {
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), view, nullptr, nullptr, Qt::WidgetShortcut);
    connect(space, &QShortcut::activated, FilterBar->btPause, &QPushButton::toggle);
  }
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    pcData->setCurrentIndex(kTracePage);
    FindBar->Open();
  });
  auto* next = new QShortcut(QKeySequence::FindNext, this);
  connect(next, &QShortcut::activated, this, [this] {
    pcData->setCurrentIndex(kTracePage);
    FindBar->FindNext();
  });
  auto* previous = new QShortcut(QKeySequence::FindPrevious, this);
  connect(previous, &QShortcut::activated, this, [this] {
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
  Panel1 = Named(new QWidget, "Panel1");
  Panel1->setFixedWidth(193);
  auto* leftLayout = new QVBoxLayout(Panel1);
  leftLayout->setContentsMargins(4, 4, 4, 4);
  leftLayout->setSpacing(4);

  GroupBox1 = Named(new QGroupBox(QStringLiteral("COM Port")), "GroupBox1");
  GroupBox1->setFixedHeight(80);
  auto* portLayout = new QGridLayout(GroupBox1);
  portLayout->setContentsMargins(6, 2, 6, 6);
  portLayout->setSpacing(4);
  cbComPort = Named(new TPortComboBox, "cbComPort");
  cbComPort->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  btUpdatePortList = Named(new QToolButton, "btUpdatePortList");
  btUpdatePortList->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  btUpdatePortList->setToolTip(QStringLiteral("Refresh the port list"));
  btUpdatePortList->setAutoRaise(true);
  btPort = Named(new QPushButton(QStringLiteral("OPEN")), "btPort");
  portLayout->addWidget(cbComPort, 0, 0);
  portLayout->addWidget(btUpdatePortList, 0, 1);
  portLayout->addWidget(btPort, 1, 0);

  GroupBox2 = Named(new QGroupBox(QStringLiteral("CAN-Settings")), "GroupBox2");
  GroupBox2->setFixedHeight(80);
  auto* canLayout = new QGridLayout(GroupBox2);
  canLayout->setContentsMargins(6, 2, 6, 6);
  canLayout->setSpacing(4);
  Label2 = Named(new QLabel(QStringLiteral("Rate")), "Label2");
  cbCanRate = Named(new QComboBox, "cbCanRate");
  cbCanRate->setEditable(false);
  cbCanRate->installEventFilter(this);
  Label2->setBuddy(cbCanRate);
  canLayout->addWidget(Label2, 0, 0);
  canLayout->addWidget(cbCanRate, 1, 0);
  btDetect = Named(new QPushButton(QStringLiteral("Detect")), "btDetect");
  btDetect->setToolTip(QStringLiteral("Find the bus's bit rate on the open port"));
  btDetect->setEnabled(false);
  // Only as wide as its longer text, so the rate box keeps room for its own.
  const QFontMetrics detectMetrics(btDetect->font());
  btDetect->setFixedWidth(std::max(detectMetrics.horizontalAdvance(QStringLiteral("Detect")),
                                   detectMetrics.horizontalAdvance(QStringLiteral("Cancel"))) +
                          2 * detectMetrics.averageCharWidth() + 8);
  canLayout->addWidget(btDetect, 1, 1);
  canLayout->setColumnStretch(0, 1);

  leftLayout->addWidget(GroupBox1);
  leftLayout->addWidget(GroupBox2);
  leftLayout->addStretch(1);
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

  QVBoxLayout* buttons = nullptr;
  TabSheet1 = Named(new QWidget, "TabSheet1");
  auto* tableLayout = PageLayout(TabSheet1);
  pTable = Named(new QWidget, "pTable");
  auto* pTableLayout = new QVBoxLayout(pTable);
  pTableLayout->setContentsMargins(0, 0, 0, 0);
  Panel6 = ButtonPanel("Panel6", buttons);
  btClearTable = Named(new QPushButton(QStringLiteral("Clear table")), "btClearTable");
  btNotch = Named(new QPushButton(QStringLiteral("Notch")), "btNotch");
  btNotch->setToolTip(QStringLiteral("Treat the bits changing now as noise: only other changes light up (Ctrl+N)"));
  btClearNotches = Named(new QPushButton(QStringLiteral("Clear notches")), "btClearNotches");
  btClearNotches->setToolTip(QStringLiteral("Every changing bit lights up again (Ctrl+Shift+N)"));
  buttons->addWidget(btNotch);
  buttons->addWidget(btClearNotches);
  buttons->addStretch(1);
  buttons->addWidget(btClearTable);
  tableLayout->addWidget(pTable, 1);
  tableLayout->addWidget(Panel6);
  pcData->addTab(TabSheet1, QStringLiteral("Table"));

  const QFont memoFont = MemoFont();
  TabSheet2 = Named(new QWidget, "TabSheet2");
  auto* traceLayout = PageLayout(TabSheet2);
  GroupBox3 = Named(new QGroupBox, "GroupBox3");
  auto* traceBoxLayout = new QVBoxLayout(GroupBox3);
  traceBoxLayout->setContentsMargins(2, 2, 2, 2);
  mTrace = Named(new TTraceView, "mTrace");
  mTrace->setFont(memoFont);
  mTrace->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  traceBoxLayout->addWidget(mTrace);
  Panel5 = ButtonPanel("Panel5", Panel5Buttons);
  cbTraceAutoscroll = Named(new QCheckBox(QStringLiteral("Autoscroll")), "cbTraceAutoscroll");
  cbTraceDecode = Named(new QCheckBox(QStringLiteral("Decode")), "cbTraceDecode");
  cbTraceDecode->setToolTip(QStringLiteral("Show each line's message and signals (File > Load DBC...)"));
  btSaveTrace = Named(new QPushButton(QStringLiteral("Save trace...")), "btSaveTrace");
  btRecord = Named(new QPushButton(QStringLiteral("Record...")), "btRecord");
  btRecord->setCheckable(true);
  btRecord->setEnabled(false);
  btRecord->setToolTip(QStringLiteral("Write every frame from now on to a file as it arrives"));
  btClearTrace = Named(new QPushButton(QStringLiteral("Clear trace")), "btClearTrace");
  Panel5Buttons->addWidget(cbTraceAutoscroll);
  Panel5Buttons->addWidget(cbTraceDecode);
  Panel5Buttons->addStretch(1);
  Panel5Buttons->addWidget(btRecord);
  Panel5Buttons->addWidget(btSaveTrace);
  Panel5Buttons->addWidget(btClearTrace);
  traceLayout->addWidget(GroupBox3, 1);
  traceLayout->addWidget(Panel5);
  pcData->addTab(TabSheet2, QStringLiteral("Trace"));

  PlotPage = Named(new TPlotPage, "PlotPage");
  pcData->addTab(PlotPage, QStringLiteral("Plot"));

  TabSheet3 = Named(new QWidget, "TabSheet3");
  auto* logLayout = PageLayout(TabSheet3);
  mLog = Named(new QPlainTextEdit, "mLog");
  mLog->setReadOnly(true);
  mLog->setFont(memoFont);
  mLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  Panel4 = ButtonPanel("Panel4", buttons);
  btClearLog = Named(new QPushButton(QStringLiteral("Clear log")), "btClearLog");
  buttons->addStretch(1);
  buttons->addWidget(btClearLog);
  logLayout->addWidget(mLog, 1);
  logLayout->addWidget(Panel4);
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
  HideSilent1 = View1->addAction(QStringLiteral("&Hide silent identifiers"));
  HideSilent1->setObjectName(QStringLiteral("HideSilent1"));
  HideSilent1->setCheckable(true);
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

  FRateList = std::make_unique<TCanRateList>();
  std::vector<std::string> captions;
  FRateList->FillStrings(captions);
  for (const std::string& caption : captions) cbCanRate->addItem(QString::fromStdString(caption));

  FCanSettings = std::make_unique<TCanSettings>();
  FCanSettings->Rate = FIniData->Rate;
  // -1 leaves the box empty; Rate keeps the stored value until a rate is picked.
  cbCanRate->setCurrentIndex(FRateList->IndexOfRate(FIniData->Rate));

  FConnection = std::make_unique<TKestruneManager>();
  FLogger = std::make_unique<TLogger>();
  FConnection->SetSettings(FCanSettings.get());
  FConnection->SetLogger(FLogger.get());
  CreateLineWatch();

  RefreshPortList();
  if (!FIniData->Port.empty())
    cbComPort->setEditText(QString::fromStdString(FIniData->Port));
  else if (cbComPort->count() > 0)
    cbComPort->setCurrentIndex(0);

  FAutoscroll = true;
  cbTraceAutoscroll->setChecked(true);

  // The Log page stays hidden unless the user asked for it last time.
  const bool showLog = FIniData->Value(kViewSection, kLogKey).value_or("0") == "1";
  Log1->setChecked(showLog);
  pcData->setTabVisible(pcData->indexOf(TabSheet3), showLog);

  FTraceModel = new TTraceModel(FConnection->TraceList(), this);
  mTrace->setModel(FTraceModel);
  FindBar = new TFindBar(FConnection->TraceList(), *FTraceModel, *mTrace, GroupBox3);
  FindBar->hide();
  static_cast<QVBoxLayout*>(GroupBox3->layout())->insertWidget(0, FindBar);
  PlotPage->SetTraceList(&FConnection->TraceList());
  CreateTableView();

  // The DBC files of last time; one that has gone is said on the log page.
  for (int i = 1;; ++i) {
    const std::optional<std::string> file = FIniData->Value(kDbcSection, "File" + std::to_string(i));
    if (!file) break;
    FDbcKeysLoaded = i;
    // Kept in Qt's spelling inside the window, as a file dialog gives them.
    if (!file->empty()) FDbcFiles << QDir::fromNativeSeparators(QString::fromStdString(*file));
  }
  if (!FDbcFiles.isEmpty()) ApplyDbcFiles();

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
  LineWatch->Stopped();
  RememberDbcFiles();
  RememberTableChoices();
  try {
    FIniData->Save();
  } catch (const std::exception& e) {
    // Reported, and the shutdown goes on: the threads must stop and the port
    // close whatever happened to the file.
    ShowMessageBox(kCaption, QString::fromStdString(e.what()) + QLatin1Char('.'));
  }
  tmUpdate->stop();  // the message box ran an event loop
  FIniData.reset();
  FPortList.reset();
  FRateList.reset();
  delete FPortNotifier;
  FPortNotifier = nullptr;
  FPortMonitor.reset();

  FConnection->Stop();
  FConnection->ClosePort();
  // The recording gets the last frames; a load in progress just stops.
  StopRecording();
  delete FOpener;
  FOpener = nullptr;
  // Nothing may reach the views once the rows and entries are gone.
  FConnection->Table().SetOnNewItem({});
  TableView->ClearLines();
  TableView->SetDecoder(nullptr);
  mTrace->setModel(nullptr);
  PlotPage->SetTraceList(nullptr);
  delete FTraceModel;
  FTraceModel = nullptr;
  FConnection.reset();
  FLogger.reset();
}

void TfmMain::CreateTableView() {
  TableView = Named(new TListViewFrameTable(pTable), "TableView");
  TableView->AddColumns();
  TableView->SetStats(&FConnection->Stats());
  pTable->layout()->addWidget(TableView);
  // A line double-clicked offers a signal of its identifier for the Plot
  // page; a line with signal rows opens or closes instead, as a tree does.
  connect(TableView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    const TFrameTableModel& model = TableView->Model();
    if (model.ParentLine(index)) {
      // A signal row plots that signal of the DBC file.
      const TDbcSignalRef ref = model.SignalRefOf(index);
      if (!ref.Valid()) return;
      PlotPage->AddSignal(PlotMatcherOf(ref), std::make_unique<TPlotDbcExtractor>(ref));
      pcData->setCurrentWidget(PlotPage);
      return;
    }
    if (model.hasChildren(index)) return;
    const TListItemFrameTable* line = model.LineOf(index);
    if (line && line->Row() && PlotPage->ChooseSignal(line->Row()->Id(), line->Row()->Standard()))
      pcData->setCurrentWidget(PlotPage);
  });
  RestoreTableChoices();
}

void TfmMain::RestoreTableChoices() {
  for (int c = TFrameTableModel::kFirstOptionalColumn; c < TFrameTableModel::kColumnCount; ++c)
    TableView->ChooseColumn(c, FIniData->Value(kTableColumnsSection, TListViewFrameTable::ColumnKey(c)) == "1");
  const bool hide = FIniData->Value(kTableColumnsSection, kHideSilentKey) == "1";
  HideSilent1->setChecked(hide);
  TableView->Model().SetHideSilent(hide);  // before the action is connected
}

void TfmMain::RememberTableChoices() {
  // Only what differs from the defaults: a user who never chose anything
  // keeps a settings file without the section.
  auto onlyChosen = [](bool chosen) { return chosen ? std::optional<std::string>("1") : std::nullopt; };
  for (int c = TFrameTableModel::kFirstOptionalColumn; c < TFrameTableModel::kColumnCount; ++c)
    FIniData->SetValue(kTableColumnsSection, TListViewFrameTable::ColumnKey(c), onlyChosen(TableView->ColumnChosen(c)));
  FIniData->SetValue(kTableColumnsSection, kHideSilentKey, onlyChosen(HideSilent1->isChecked()));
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
  // While connected the adapter is told at once, so that the rate on screen
  // is the rate it runs at.
  if (FConnection->IsOpen() && FCanSettings->Rate != FRateInUse && FConnection->RequestRate(FCanSettings->Rate)) {
    FRestoringRate = false;
    StatusBar->Note(QStringLiteral("Setting the bit rate to %1...").arg(cbCanRate->currentText()));
  }
}

void TfmMain::TakeRateResult() {
  int32_t rate = 0;
  bool acknowledged = false;
  if (!FConnection->TakeRateResult(rate, acknowledged)) return;
  DrainLog();
  const QString caption = RateCaption(rate);
  if (acknowledged) {
    FRateInUse = rate;
    FIniData->Rate = rate;
    if (!FRestoringRate) StatusBar->Note(QStringLiteral("Bit rate set to %1").arg(caption));
    FRestoringRate = false;
    return;
  }
  if (FRestoringRate || rate == FRateInUse) {
    FRestoringRate = false;
    mLog->appendPlainText(QStringLiteral("The adapter did not acknowledge the bit rate %1").arg(caption));
    return;
  }
  // The box goes back to the rate in use, and the adapter is told that rate
  // again in case the unanswered command took effect after all.
  const QString inUse = RateCaption(FRateInUse);
  const QString text =
      QStringLiteral("The adapter did not acknowledge the bit rate %1; it stays at %2").arg(caption, inUse);
  mLog->appendPlainText(text);
  StatusBar->Note(text);
  {
    const QSignalBlocker quiet(cbCanRate);
    cbCanRate->setCurrentIndex(FRateList->IndexOfRate(FRateInUse));
  }
  FCanSettings->Rate = FRateInUse;
  FRestoringRate = FConnection->RequestRate(FRateInUse);
}

void TfmMain::cbTraceAutoscrollClick(bool checked) { FAutoscroll = checked; }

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
  if (FSaveFolder.isEmpty()) FSaveFolder = QDir::homePath();
  if (FSaveFilter.isEmpty()) FSaveFilter = QLatin1String(kSaveChoices[0].Filter);
  QString filter = FSaveFilter;
  QString fileName;
  if (SaveFileDialogHook) {
    fileName = SaveFileDialogHook(FSaveFolder, SaveFilters(), filter);
  } else {
    QFileDialog dialog(this, title, FSaveFolder, SaveFilters());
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
  FSaveFolder = QFileInfo(fileName).absolutePath();
  FSaveFilter = filter;
  return fileName;
}

void TfmMain::btClearTableClick() {
  if (!Busy()) ClearTable();
}

void TfmMain::btClearLogClick() { mLog->clear(); }

void TfmMain::tmUpdateTimer() {
  DrainLog();
  TakeRateResult();
  RateDetect->Poll();
  LineWatch->Poll();
  ApplyTable();
  StatusBar->ShowCapture(*FConnection, FRateInUse, TableView->Clock());
  if (pcData->currentIndex() == kTracePage) UpdateTrace();
  PlotPage->UpdatePlot();
  UpdateRecording();
}

void TfmMain::pcDataChange(int index) {
  if (index == kTracePage && !FConnection->IsOpen()) UpdateTrace();
}

void TfmMain::LoadDbc1Click() {
  if (FOpenFolder.isEmpty()) FOpenFolder = QDir::homePath();
  const QString filters = QStringLiteral("DBC files (*.dbc *.DBC);;All files (*)");
  const QStringList files = OpenFilesDialogHook
                                ? OpenFilesDialogHook(FOpenFolder, filters)
                                : QFileDialog::getOpenFileNames(this, QStringLiteral("Load DBC"), FOpenFolder, filters);
  for (const QString& file : files) {
    FOpenFolder = QFileInfo(file).absolutePath();
    LoadDbcFile(file);
  }
}

void TfmMain::cbTraceDecodeClick(bool checked) {
  if (!checked || !FDecoder) {
    FTraceModel->SetLineSuffix({});
    return;
  }
  // Decoded as each line is drawn; nothing decoded is stored.
  auto text = std::make_shared<std::string>();
  const TDbcDecoder* decoder = FDecoder.get();
  FTraceModel->SetLineSuffix([decoder, text](const TKestruneTraceItem& item, std::string& line) {
    if (!decoder->Summary(item, *text)) return;
    line += "  ";
    line += *text;
  });
}

bool TfmMain::LoadDbcFile(const QString& fileName) {
  const QString path = QFileInfo(fileName).absoluteFilePath();
  // Tried on its own first, so that a file that does not load leaves the
  // files loaded as they were.
  TDbcDecoder probe;
  const TDbcLoadReport report = probe.Load(NativePath(path));
  if (!report.Ok) {
    ShowError(FromNative(report.Error));
    return false;
  }
  FDbcFiles.removeAll(path);
  FDbcFiles << path;
  ApplyDbcFiles();
  StatusBar->Note(QStringLiteral("Loaded %1: %2 messages").arg(QFileInfo(path).fileName()).arg(
      probe.Files().empty() ? 0 : static_cast<int>(probe.Files().front()->Messages.size())));
  return true;
}

void TfmMain::UnloadDbcFile(const QString& fileName) {
  if (!FDbcFiles.removeAll(fileName)) return;
  ApplyDbcFiles();
}

void TfmMain::ApplyDbcFiles() {
  // A new decoder for the whole set: the views let go of the old one first.
  TableView->SetDecoder(nullptr);
  FTraceModel->SetLineSuffix({});
  const auto plotted = PlotPage->TakeDbcSignals();
  FDecoder.reset();
  if (!FDbcFiles.isEmpty()) {
    auto decoder = std::make_unique<TDbcDecoder>();
    QStringList loaded;
    for (const QString& file : FDbcFiles) {
      const TDbcLoadReport& report = decoder->Load(NativePath(file), /*regularFileOnly=*/true);
      if (!report.Ok) {
        mLog->appendPlainText(FromNative(report.Error));
        continue;
      }
      loaded << file;
      for (const TDbcWarning& warning : report.Warnings)
        mLog->appendPlainText(QFileInfo(file).fileName() + QStringLiteral(": ") + QString::fromStdString(warning.Text));
    }
    FDbcFiles = loaded;
    if (!loaded.isEmpty()) FDecoder = std::move(decoder);
  }
  TableView->SetDecoder(FDecoder.get());
  PlotPage->RestoreDbcSignals(FDecoder.get(), plotted);
  cbTraceDecodeClick(cbTraceDecode->isChecked());
  UpdateDbcMenu();
}

void TfmMain::UpdateDbcMenu() {
  UnloadDbc1->clear();
  for (const QString& file : FDbcFiles) {
    QAction* unload = UnloadDbc1->addAction(QFileInfo(file).fileName());
    unload->setToolTip(file);
    unload->setData(file);
    connect(unload, &QAction::triggered, this, [this, file] { UnloadDbcFile(file); });
  }
  UnloadDbc1->setEnabled(!FDbcFiles.isEmpty());
}

void TfmMain::RememberDbcFiles() {
  int i = 1;
  for (const QString& file : FDbcFiles) FIniData->SetValue(kDbcSection, "File" + std::to_string(i++), NativePath(file));
  for (; i <= FDbcKeysLoaded; ++i) FIniData->SetValue(kDbcSection, "File" + std::to_string(i), std::nullopt);
}

void TfmMain::btPauseClick(bool paused) {
  if (FPaused == paused) return;
  FPaused = paused;
  PlotPage->SetPaused(paused);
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
  FilterStep();
}

void TfmMain::FilterStep() {
  // The trace page's rows come as the index grows; a long trace takes a few
  // steps, each a small fraction of a second.
  if (!FPaused && FTraceModel->Update() && FAutoscroll && pcData->currentIndex() == kTracePage)
    mTrace->scrollToBottom();
  if (FPaused || FTraceModel->Complete())
    FFilterTimer->stop();
  else if (!FFilterTimer->isActive())
    FFilterTimer->start();
}

void TfmMain::TableContextMenu(const QPoint& pos) {
  const QModelIndex index = TableView->indexAt(pos);
  const TListItemFrameTable* line = TableView->Line(index.row());
  if (!line || !line->Row()) return;
  const QString id = QString::fromStdString(HexId(line->Row()->Id(), line->Row()->Standard()));
  QMenu menu(this);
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
  if (checked) DrainLog();
  FIniData->SetValue(kViewSection, kLogKey, checked ? "1" : "0");
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
  // cbCanModeKeyPress: typed characters are discarded, so a rate can only be
  // picked from the list (Space still opens it).
  if (watched == cbCanRate && event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    if (!text.isEmpty() && text.at(0).isPrint() && text != QStringLiteral(" ")) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfmMain::PortMonitorActivated() {
  if (!FPortMonitor || !FPortMonitor->TakeChange()) return;
  // The lost adapter may be back (a udev add event, a Windows arrival).
  LineWatch->PortsChanged();
  // A port came or went: the list changes, what the user typed or picked stays.
  const QString text = cbComPort->currentText();
  RefreshPortList();
  cbComPort->setEditText(text);
}

// --- Operations ---

void TfmMain::RefreshPortList() {
  FPortList->UpdateList();
  cbComPort->clear();
  for (const std::string& name : FPortList->Ports.Strings()) {
    const TComPortListManager::TPortDetails details = FPortList->Details(name);
    QString description = QString::fromStdString(details.Description);
    if (!details.PortName.empty() && details.PortName != name)
      description += QStringLiteral(" (%1)").arg(QString::fromStdString(details.PortName));
    cbComPort->AddPort(QString::fromStdString(name), description.trimmed());
  }
  // Filling an empty box selects its first entry; the refreshed box starts
  // without a selection and with an empty text.
  cbComPort->setCurrentIndex(-1);
  cbComPort->clearEditText();
}

void TfmMain::UpdateControls() {
  const bool open = Connected();
  cbComPort->setEnabled(!open);
  btDetect->setEnabled(RateDetect->Running() || (FConnection->IsOpen() && !LineWatch->Lost()));
  // A rate change waits for the detection's end; the detection sets the rate.
  cbCanRate->setEnabled(!RateDetect->Running());
  btPort->setText(open ? QStringLiteral("CLOSE") : QStringLiteral("OPEN"));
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
  if (!FCaptureFile.isEmpty() && FConnection->TraceList().Count() > 0 &&
      Ask(QStringLiteral("The trace shows %1. OPEN clears it.").arg(QFileInfo(FCaptureFile).fileName()),
          {QStringLiteral("OPEN"), QStringLiteral("Cancel")}) != 0)
    return;
  if (!ConfirmDiscardTrace(QStringLiteral("OPEN clears the trace"))) return;
  if (!FConnection->OpenPort(name)) {
    ShowError(QString::fromStdString(FConnection->LastError()));
    return;
  }
  ClearTrace();
  // After a failed start the table is still hooked; frames of the coming
  // handshake belong in the trace only, so it stops gathering until started.
  FConnection->Table().SetOnNewItem({});
  ClearTable();
  if (!FConnection->Start()) {
    ShowError(QStringLiteral("Adapter initialization failed"));
    FConnection->Stop();
    FConnection->ClosePort();
    DrainLog();
  }
  FConnection->Table().SetOnNewItem(TNewItemEvent::Of<&TfmMain::AddTableRow>(this));
  FIniData->Port = name;
  FIniData->Rate = FCanSettings->Rate;
  FRateInUse = FCanSettings->Rate;
  StatusBar->ResetCapture();
  FRestoringRate = false;
  if (FConnection->IsOpen()) LineWatch->Started();
  UpdateControls();
}

void TfmMain::CreateLineWatch() {
  LineWatch = new TLineWatch(*FConnection, *StatusBar, this);
  LineWatch->OnLog = [this](const QString& line) { AppendLog(line); };
  LineWatch->OnLost = [this] {
    RateDetect->Stopped();
    UpdateControls();
  };
  LineWatch->OnReconnected = [this] { LineReconnected(); };
  const bool reconnect = FIniData->Value(kConnectionSection, kReconnectKey).value_or("1") != "0";
  {
    const QSignalBlocker quiet(Reconnect1);
    Reconnect1->setChecked(reconnect);
  }
  LineWatch->SetReconnect(reconnect);

  RateDetect = new TRateDetect(*FConnection, *StatusBar, *btDetect, this);
  RateDetect->OnLog = [this](const QString& line) { AppendLog(line); };
  RateDetect->OnFound = [this](int32_t rate) { RateDetected(rate); };
  RateDetect->OnRunningChanged = [this] { UpdateControls(); };
}

bool TfmMain::Connected() const { return FConnection->IsOpen() || LineWatch->Active(); }

void TfmMain::LineReconnected() {
  DrainLog();
  // The handshake ran at the rate selected now, which the user may have
  // changed while the adapter was away.
  FRateInUse = FCanSettings->Rate;
  FIniData->Rate = FCanSettings->Rate;
  FRestoringRate = false;
  UpdateControls();
}

void TfmMain::RateDetected(int32_t rate) {
  {
    // The adapter runs at it already: selecting it sends nothing.
    const QSignalBlocker quiet(cbCanRate);
    cbCanRate->setCurrentIndex(FRateList->IndexOfRate(rate));
  }
  FCanSettings->Rate = rate;
  FRateInUse = rate;
  FIniData->Rate = rate;
  FRestoringRate = false;
}

void TfmMain::AppendLog(const QString& line) {
  DrainLog();
  mLog->appendPlainText(line);
}

void TfmMain::btDetectClick() { RateDetect->Click(); }

void TfmMain::Reconnect1Click(bool checked) {
  FIniData->SetValue(kConnectionSection, kReconnectKey, checked ? "1" : "0");
  LineWatch->SetReconnect(checked);
  UpdateControls();
}

void TfmMain::CloseAdapter() {
  RateDetect->Stopped();
  LineWatch->Stopped();
  FConnection->Stop();
  FConnection->ClosePort();
  // After the reader's end: the file gets every frame of the capture.
  StopRecording();
  UpdateControls();
  DrainLog();
  // The capture is over: what it gathered while paused is shown now.
  FilterBar->btPause->setChecked(false);
  // The frames gathered since the last tick still reach the view.
  ApplyTable();
  FConnection->Table().SetOnNewItem({});
  // Likewise the trace lines, when the Trace page is showing (on another page
  // they come when the user switches to it).
  if (pcData->currentIndex() == kTracePage) UpdateTrace();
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
  box.exec();
}

void TfmMain::DrainLog() {
  if (FLogger->IsEmpty()) return;
  QStringList lines;
  while (!FLogger->IsEmpty()) lines << QString::fromStdString(FLogger->Pop());
  mLog->appendPlainText(lines.join(QLatin1Char('\n')));
}

void TfmMain::UpdateTrace() {
  if (FPaused) return;
  if (FTraceModel->Update() && FAutoscroll) mTrace->scrollToBottom();
  if (!FTraceModel->Complete() && !FFilterTimer->isActive()) FFilterTimer->start();
}

void TfmMain::ClearTrace() {
  FTraceModel->Clear();
  PlotPage->ClearData();
  FSavedCount = 0;
  FCaptureFile.clear();
  setWindowTitle(kCaption);
}

bool TfmMain::TraceUnsaved() const { return FConnection->TraceList().Count() > FSavedCount; }

bool TfmMain::ConfirmDiscardTrace(const QString& what) {
  if (!TraceUnsaved()) return true;
  const int count = FConnection->TraceList().Count() - FSavedCount;
  const QString text = QStringLiteral("The trace holds %1 frame%2 that %3 not been saved. %4: save them first?")
                           .arg(count)
                           .arg(count == 1 ? "" : "s", count == 1 ? "has" : "have", what);
  switch (Ask(text, {QStringLiteral("Save trace..."), QStringLiteral("Discard"), QStringLiteral("Cancel")})) {
    case 0:
      btSaveTraceClick();
      return !TraceUnsaved();
    case 1:
      return true;
    default:
      return false;
  }
}

int TfmMain::Ask(const QString& text, const QStringList& buttons) {
  if (AskHook) return AskHook(text, buttons);
  QMessageBox box(QMessageBox::Question, kCaption, text, QMessageBox::NoButton, this);
  QList<QAbstractButton*> added;
  for (int i = 0; i < buttons.size(); ++i) {
    const auto role = i == buttons.size() - 1 ? QMessageBox::RejectRole
                      : i == 0                ? QMessageBox::AcceptRole
                                              : QMessageBox::DestructiveRole;
    added << box.addButton(buttons[i], role);
  }
  box.setDefaultButton(static_cast<QPushButton*>(added.constFirst()));
  box.exec();
  return static_cast<int>(added.indexOf(box.clickedButton()));
}

bool TfmMain::SaveTraceFile(const QString& fileName, TTraceFormat format) {
  if (FSaving) return false;
  TKestruneTraceList& list = FConnection->TraceList();
  // An anchor that no Start has taken dates nothing received (there is
  // nothing), but it would date an empty ASC file 1970.
  TTimeAnchor anchor = FConnection->TimeAnchor();
  if (anchor.WallMicros == 0) anchor = TakeTimeAnchor();

  std::unique_ptr<QProgressDialog> dialog;
  TSaveProgress progress;
  if (list.Count() > kLargeTrace) {
    dialog = std::make_unique<QProgressDialog>(
        QStringLiteral("Saving the trace to %1...").arg(QFileInfo(fileName).fileName()), QStringLiteral("Cancel"), 0,
        list.Count(), this);
    dialog->setWindowTitle(kCaption);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(kProgressShowMs);
    // Reaching the end must not take back a Cancel pressed at that moment.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    progress = [this, &dialog](int64_t done, int64_t total) {
      dialog->setMaximum(static_cast<int>(total));
      dialog->setValue(static_cast<int>(done));
      // Until the dialog shows, setValue leaves the events alone; the window
      // repaints and Cancel is heard only when they are processed.
      QCoreApplication::processEvents();
      if (SaveProgressHook) SaveProgressHook(*dialog);
      return !dialog->wasCanceled();
    };
  }

  FSaving = true;
  for (QPushButton* button : {btSaveTrace, btClearTrace, btPort}) button->setEnabled(false);
  const TSaveResult result = SaveTrace(list, format, NativePath(fileName), anchor, kCandumpInterface, progress);
  dialog.reset();
  for (QPushButton* button : {btSaveTrace, btClearTrace, btPort}) button->setEnabled(true);
  FSaving = false;

  if (!result.Ok && !result.Cancelled) ShowError(FromNative(result.Error));
  if (result.Ok) FSavedCount = std::max(FSavedCount, result.Frames);
  return result.Ok;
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

bool TfmMain::Busy() const { return FSaving || (FOpener != nullptr && FOpener->Active()); }

bool TfmMain::LoadingCapture() const { return FOpener != nullptr && FOpener->Active(); }

void TfmMain::OpenCapture1Click() {
  if (Busy()) return;
  if (FOpenFolder.isEmpty()) FOpenFolder = FSaveFolder.isEmpty() ? QDir::homePath() : FSaveFolder;
  const QString filters = QStringLiteral("Captures (*.log *.asc);;All files (*)");
  const QString fileName = OpenFileDialogHook
                               ? OpenFileDialogHook(FOpenFolder, filters)
                               : QFileDialog::getOpenFileName(this, QStringLiteral("Open capture"), FOpenFolder, filters);
  if (fileName.isEmpty()) return;
  FOpenFolder = QFileInfo(fileName).absolutePath();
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
    CloseAdapter();
  }
  if (!ConfirmDiscardTrace(QStringLiteral("Opening %1 replaces it").arg(name))) return;
  // The file is the capture now: what a pause held back is of no interest.
  FilterBar->btPause->setChecked(false);
  ClearTrace();
  // After a failed start the table is still hooked; it starts empty.
  FConnection->Table().SetOnNewItem({});
  ClearTable();
  FConnection->Table().SetOnNewItem(TNewItemEvent::Of<&TfmMain::AddTableRow>(this));
  if (!FOpener->Start(NativePath(fileName), name)) {
    FConnection->Table().SetOnNewItem({});
    ShowError(FromNative(FOpener->Loader().Error()));
    return;
  }
  FCaptureFile = fileName;
}

void TfmMain::CaptureStepped() {
  ApplyTable();
  if (pcData->currentIndex() == kTracePage) UpdateTrace();
}

void TfmMain::CaptureFinished(bool cancelled) {
  ApplyTable();
  FConnection->Table().SetOnNewItem({});
  const TCaptureLoader& loader = FOpener->Loader();
  const QString name = QFileInfo(FCaptureFile).fileName();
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
  FSavedCount = FConnection->TraceList().Count();
  setWindowTitle(kCaption + QStringLiteral(" - ") + name);
  if (pcData->currentIndex() == kTracePage) UpdateTrace();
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

bool TfmMain::Recording() const { return FRecorder && FRecorder->Status().Recording; }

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
  if (!FRecorder) FRecorder = std::make_unique<TTraceRecorder>();
  if (!FRecorder->Start(FConnection->TraceList(), format, NativePath(fileName), FConnection->TimeAnchor(),
                        kCandumpInterface, from)) {
    ShowError(FromNative(FRecorder->Error()));
    return;
  }
  FRecordFile = fileName;
  btRecord->setChecked(true);
  btRecord->setText(QStringLiteral("Stop recording"));
  UpdateRecording();
}

void TfmMain::StopRecording() {
  if (!Recording()) return;
  const bool ok = FRecorder->Stop();
  btRecord->setChecked(false);
  btRecord->setText(QStringLiteral("Record..."));
  StatusBar->SetField(TStatusBar::kRecording, QString());
  const QString name = QFileInfo(FRecordFile).fileName();
  if (!ok) {
    ShowError(FromNative(FRecorder->Error()));
    return;
  }
  StatusBar->Note(QStringLiteral("Recorded %1 to %2").arg(CountOf(FRecorder->Status().Frames, "frame", "frames"), name));
}

void TfmMain::UpdateRecording() {
  if (!Recording()) return;
  const TTraceRecorder::TStatus status = FRecorder->Status();
  if (status.Failed) {
    StopRecording();
    return;
  }
  const QString size = QLocale::system().formattedDataSize(static_cast<qint64>(status.Bytes), 1);
  StatusBar->SetField(TStatusBar::kRecording,
                      QStringLiteral("Recording to %1: %2").arg(QFileInfo(FRecordFile).fileName(), size),
                      QDir::toNativeSeparators(FRecordFile));
}
