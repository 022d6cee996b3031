#pragma once
// What the window's tests share: a temporary configuration folder, a port
// enumeration and a hot-plug monitor the test controls, a window whose boxes
// are recorded instead of shown, the simulated adapter as a child process,
// and model checkers on both item models.
//
// On Windows (under Wine in the Windows stage) the same tests run with that
// system's counterparts: the settings file beside the test program, a
// monitor handle that is an event, port names that are COM names, and the
// simulated adapter that the stage runs on a COM port.

#include <QAbstractItemModelTester>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FrameTableModel.h"
#include "ListViewFrameTable.h"
#include "PortComboBox.h"
#include "RateComboBox.h"
#include "StatusBar.h"
#include "ConnectionSession.h"
#include "Main.h"
#include "TraceView.h"
#include "config/ComPortList.h"
#include "platform/PortEnum.h"
#include "platform/PortMonitor.h"

#ifdef Q_OS_WIN
// Test code plays the system's part here: the fake monitor's handle is a
// Win32 event, as the real one's is.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include "platform/PseudoTerminal.h"
#endif

namespace GuiTest {

// A port name as the system spells it: the test gives both, the one for
// Linux (a device path) and the one for Windows (a COM name, the only kind
// the port list keeps there).
inline QString OsPort([[maybe_unused]] const char* linuxName, [[maybe_unused]] const char* windowsName) {
#ifdef Q_OS_WIN
  return QLatin1String(windowsName);
#else
  return QLatin1String(linuxName);
#endif
}

#ifdef Q_OS_WIN
// The settings file beside the test program, as the window keeps it on
// Windows: gone before the test and after it. (Each test program has a
// folder of its own, so programs running at once never share the file.)
class TConfigHome {
 public:
  TConfigHome() { Remove(); }
  ~TConfigHome() { Remove(); }
  QString SettingsFolder() const { return QCoreApplication::applicationDirPath(); }
  // As the window names it in its messages.
  QString SettingsFile() const {
    return QDir::toNativeSeparators(SettingsFolder() + QStringLiteral("/KestruneCanMonitor.ini"));
  }

  void Write(const QByteArray& text) const {
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  QByteArray Read() const {
    QFile file(SettingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  void Remove() const {
    // A test may have put a folder in the file's place.
    QDir folder(SettingsFile());
    if (folder.exists()) folder.removeRecursively();
    QFile::remove(SettingsFile());
  }
};
#else
// XDG_CONFIG_HOME pointing at a fresh folder for as long as the object lives.
class TConfigHome {
 public:
  TConfigHome() : Old(qgetenv("XDG_CONFIG_HOME")), HadOld(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", Dir.path().toLocal8Bit());
  }
  ~TConfigHome() {
    if (HadOld)
      qputenv("XDG_CONFIG_HOME", Old);
    else
      qunsetenv("XDG_CONFIG_HOME");
  }
  QString Path() const { return Dir.path(); }
  QString SettingsFolder() const { return Dir.path() + QStringLiteral("/KestruneCanMonitor"); }
  QString SettingsFile() const { return SettingsFolder() + QStringLiteral("/KestruneCanMonitor.ini"); }

  void Write(const QByteArray& text) const {
    QDir().mkpath(SettingsFolder());
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  QByteArray Read() const {
    QFile file(SettingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  QTemporaryDir Dir;
  QByteArray Old;
  bool HadOld;
};
#endif

// A port enumeration whose result the test sets. A port given as
// "STABLE=PATH" is a device at PATH with the stable name STABLE.
class TFakePortSource : public Platform::TPortSource {
 public:
  explicit TFakePortSource(std::shared_ptr<std::vector<std::string>> ports) : Ports(std::move(ports)) {}
  std::vector<Platform::TPortInfo> Enumerate() override {
    std::vector<Platform::TPortInfo> devices;
    for (const std::string& port : *Ports) {
      const size_t equals = port.find('=');
      const std::string path = equals == std::string::npos ? port : port.substr(equals + 1);
      const std::string stable = equals == std::string::npos ? std::string() : port.substr(0, equals);
      devices.push_back({"USB serial " + path, 0, path, stable});
    }
    return devices;
  }

 private:
  std::shared_ptr<std::vector<std::string>> Ports;
};

#ifdef Q_OS_WIN
// A hot-plug monitor the test fires: its handle is an auto-reset event, as
// the system monitor's is, signalled by Fire().
class TFakePortMonitor : public Platform::TPortMonitor {
 public:
  explicit TFakePortMonitor(bool change) : Change(change), Event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~TFakePortMonitor() override {
    if (Event != nullptr) CloseHandle(Event);
  }
  TFakePortMonitor(const TFakePortMonitor&) = delete;
  TFakePortMonitor& operator=(const TFakePortMonitor&) = delete;
  intptr_t Handle() const override { return Event != nullptr ? reinterpret_cast<intptr_t>(Event) : -1; }
  bool TakeChange() override {
    ++Taken;
    return Change;
  }
  void Fire() { SetEvent(Event); }
  int Taken = 0;
  bool Change;  // what TakeChange reports: a serial port came or went

 private:
  HANDLE Event;
};
#else
// A hot-plug monitor the test fires: its handle is the port side of a
// pseudo-terminal, readable once Fire() writes a byte to the other end.
class TFakePortMonitor : public Platform::TPortMonitor {
 public:
  explicit TFakePortMonitor(bool change) : Change(change) {
    Port.setFileName(QString::fromStdString(Pty.PortPath()));
    Port.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  intptr_t Handle() const override { return Port.isOpen() ? Port.handle() : -1; }
  bool TakeChange() override {
    char byte = 0;
    Port.read(&byte, 1);  // one byte per Fire(): a read never waits for more
    ++Taken;
    return Change;
  }
  void Fire() {
    const uint8_t byte = 1;
    Pty.Write(&byte, 1);
  }
  int Taken = 0;
  bool Change;  // what TakeChange reports: a serial port came or went

 private:
  Platform::TPseudoTerminal Pty;
  QFile Port;
};
#endif

struct TMessage {
  QString Title;
  QString Text;
};

// The window under test with the ports the test names and (optionally) a
// monitor the test fires; message boxes are recorded, models are checked.
struct TWindow {
  explicit TWindow(std::vector<std::string> ports = {}, std::unique_ptr<Platform::TPortMonitor> monitor = nullptr)
      : Ports(std::make_shared<std::vector<std::string>>(std::move(ports))) {
    Window = std::make_unique<TfmMain>(
        std::make_unique<TComPortListManager>(std::make_unique<TFakePortSource>(Ports)), std::move(monitor));
    Window->MessageBoxHook = [this](const QString& title, const QString& text) {
      Messages.push_back({title, text});
    };
    // Questions are recorded and answered with Answer (by default the
    // second button: "Discard" before OPEN clears a trace not saved).
    Window->AskHook = [this](const QString& text, const QStringList& buttons) {
      Questions.push_back(text);
      QuestionButtons = buttons;
      return Answer;
    };
    // The Record dialog as it stands (the last choices), unless a test fills it in.
    Window->RecordDialogHook = [](TRecordDialog&) { return true; };
    // The trace model's checker goes with the model, which the window frees
    // in its shutdown; the tree widget's model resets itself while the widget
    // is half gone, so its checker goes first.
    QAbstractItemModel* trace = Window->mTrace->model();
    new QAbstractItemModelTester(trace, QAbstractItemModelTester::FailureReportingMode::QtTest, trace);
    TableTester = std::make_unique<QAbstractItemModelTester>(Window->TableView->model(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
    Window->show();
  }
  ~TWindow() { Destroy(); }
  TfmMain* operator->() { return Window.get(); }
  TfmMain& operator*() { return *Window; }
  // Runs the shutdown now, as closing the program does.
  void Destroy() {
    TableTester.reset();
    Window.reset();
  }

  QStringList Lines() const {
    QStringList lines;
    for (int i = 0; i < Window->TableView->LineCount(); ++i) lines << Line(i).join(QLatin1Char('|'));
    return lines;
  }
  QStringList Line(int i) const {
    QStringList cells;
    // The columns shown, in the model's order (the designed five without DBC
    // files; Message after them with).
    const QAbstractItemModel* model = Window->TableView->model();
    for (int c = 0; c < model->columnCount(); ++c)
      if (!Window->TableView->header()->isSectionHidden(c)) cells << model->index(i, c).data().toString();
    return cells;
  }
  QStringList ErrorTexts() const {
    QStringList texts;
    for (const TMessage& m : Messages) texts << m.Text;
    return texts;
  }

  std::shared_ptr<std::vector<std::string>> Ports;
  std::vector<TMessage> Messages;
  QStringList Questions;
  QStringList QuestionButtons;
  int Answer = 1;
  std::unique_ptr<TfmMain> Window;
  std::unique_ptr<QAbstractItemModelTester> TableTester;
};

// OPEN or CLOSE pressed as a user presses it, and then what the user waits
// for: the session's job is over (the connection runs, or it failed or ended
// and the port is closed).
inline void ClickPort(TWindow& w) {
  QTest::mouseClick(w->btPort, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Busy(), 10000);
}

// What the screen shows of `widget` now: the part of its window's backing
// store that it covers, as painted so far. QWidget::grab() paints the widget
// afresh from its model, so it cannot tell whether the view ever repainted.
inline QImage OnScreen(const QWidget* widget) {
  const QWidget* top = widget->window();
  const QPoint at = widget->mapTo(top, QPoint(0, 0));
  return top->screen()->grabWindow(top->winId(), at.x(), at.y(), widget->width(), widget->height()).toImage();
}

// The part of `image` inside `rect` (viewport coordinates of a view).
inline QImage Part(const QImage& image, const QRect& rect) { return image.copy(rect); }

// The columns of a cell that hold ink: pixels unlike the cell's own
// background (taken at its left edge, where no text is). -1, -1 for none.
inline std::pair<int, int> InkSpan(const QImage& image, const QRect& cell) {
  const QImage part = Part(image, cell);
  const QRgb background = part.pixel(0, part.height() / 2);
  int first = -1, last = -1;
  for (int x = 0; x < part.width(); ++x) {
    for (int y = 1; y + 1 < part.height(); ++y) {
      const QRgb p = part.pixel(x, y);
      if (std::abs(qGray(p) - qGray(background)) > 60) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return {first, last};
}

inline QString BinDir() { return QStringLiteral(KESTRUNE_BIN_DIR); }

#ifdef Q_OS_WIN
// The simulated adapter that the Windows stage runs on a COM port for the
// tests (KESTRUNE_SIM_COM: it acknowledges both commands, then sends bus
// traffic). Port() is empty when there is none; the test then skips.
class TSimulator {
 public:
  TSimulator() : FPort(qEnvironmentVariable("KESTRUNE_SIM_COM")) {}
  const QString& Port() const { return FPort; }

 private:
  QString FPort;
};
#define KESTRUNE_REQUIRE_SIMULATOR(sim) \
  if ((sim).Port().isEmpty()) QSKIP("KESTRUNE_SIM_COM names no simulated adapter")
#else
// kestrune-sim as a child process; its first line is the port to open.
class TSimulator {
 public:
  explicit TSimulator(const QStringList& args = {}) {
    Process.setProgram(BinDir() + QStringLiteral("/kestrune-sim"));
    Process.setArguments(args);
    Process.setProcessChannelMode(QProcess::SeparateChannels);
    Process.start();
    if (!Process.waitForStarted(10000)) return;
    while (!Process.canReadLine() && Process.waitForReadyRead(10000)) {
    }
    FPort = QString::fromLocal8Bit(Process.readLine()).trimmed();
  }
  ~TSimulator() {
    Process.terminate();
    if (!Process.waitForFinished(10000)) Process.kill();
    Process.waitForFinished(10000);
  }
  const QString& Port() const { return FPort; }
  // Everything it printed after the port so far (with --commands: one line
  // per command the window sent).
  QStringList Output() {
    FOutput += QString::fromLocal8Bit(Process.readAllStandardOutput());
    return FOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

 private:
  QProcess Process;
  QString FOutput;
  QString FPort;
};
#define KESTRUNE_REQUIRE_SIMULATOR(sim) QVERIFY2((sim).Port().startsWith(QLatin1Char('/')), qPrintable((sim).Port()))
#endif

}  // namespace GuiTest
