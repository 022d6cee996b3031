// What the window costs, printed as figures (not a test):
//
//   trace    memory and time to show 10 million trace entries on the Trace
//            page and to jump to their end, beside the trace list's own storage
//   tick     UI-thread time per 100 ms timer tick while the simulated adapter
//            sends its paced bus traffic, and while it floods the port, with
//            the Table page showing (changed lines repainted) and with the
//            Trace page showing
//   startup  time from starting a process to the first painted window
//   hunt     UI-thread time per tick with 2,000 identifiers whose bytes keep
//            changing (highlights fading on the Table page), at the serial
//            line's rate
//   find     filtering and searching 10 million trace entries: the time each
//            takes and the window's longest stall meanwhile
//   plot     a signal with 10 million samples on the Plot page: reading its
//            history from the trace, repaint time with all of them in view,
//            zoom and pan steps (event to painted), memory per sample kept
//   open     opening a capture of 10 million lines in the window (File >
//            Open capture...): lines per second, resident memory per frame,
//            and the longest the UI thread was busy at a time meanwhile
//   replug   time from an unplugged adapter's return (the simulator's new
//            port behind the same link) to its first frame in the window's
//            table, with Reconnect on
//   stall    the UI thread's longest stall (time between two turns of its
//            event loop, nested loops included) during: OPEN against an
//            adapter that never answers, OPEN against one that answers, CLOSE
//            under a flood, reconnection tries against a mute adapter, and
//            Save trace of 10 million lines
//   protocols  the Protocols page with every layer on: decoding a
//            diagnostics-heavy trace of 2 million frames from its start
//            (frames/s, the longest the UI thread was busy at a time, memory
//            per layer message), the cost of one timer tick that feeds a
//            tick's worth of such frames, and the tick under the simulator's
//            flood with the page showing (every layer on, and the layers on
//            at first)
//
//   gui_measure [trace|tick|startup|hunt|find|plot|open|replug|stall|protocols]...     (all when none is named)
//
// Runs on whatever platform QT_QPA_PLATFORM names (offscreen needs no
// display). The settings go to a temporary folder.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ConnectionSession.h"
#include "FilterBar.h"
#include "FindBar.h"
#include "ListViewFrameTable.h"
#include "PortComboBox.h"
#include "RateComboBox.h"
#include "Main.h"
#include "PlotPage.h"
#include "PlotWidget.h"
#include "ProtocolsModel.h"
#include "ProtocolsPage.h"
#include "TraceModel.h"
#include "TraceView.h"
#include "config/CanRateList.h"
#include "connection/KestruneManager.h"
#include "plot/PlotModel.h"
#include "store/KestruneTable.h"
#include "store/KestruneTrace.h"

namespace {

// Resident memory in bytes (VmRSS of /proc/self/status); -1 when unknown.
long long ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

double MiB(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

double Ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }

// Times every event the UI thread handles at the outermost level, so nested
// event loops are not counted twice.
class TTimingApp : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (Depth++ > 0) {
      const bool result = QApplication::notify(receiver, event);
      --Depth;
      return result;
    }
    QElapsedTimer clock;
    clock.start();
    const bool result = QApplication::notify(receiver, event);
    const qint64 ns = clock.nsecsElapsed();
    --Depth;
    if (!Recording) return result;
    BusyNs += ns;
    LongestNs = std::max(LongestNs, ns);
    if (receiver == TickTimer && event->type() == QEvent::Timer)
      TickNs.push_back(ns);
    else if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint)
      PaintNs += ns;
    return result;
  }

  QObject* TickTimer = nullptr;
  bool Recording = false;
  std::vector<qint64> TickNs;
  qint64 PaintNs = 0;
  qint64 BusyNs = 0;
  qint64 LongestNs = 0;  // the longest single event: the window's longest stall

 private:
  int Depth = 0;
};

TTimingApp* App() { return static_cast<TTimingApp*>(QCoreApplication::instance()); }

void RunEvents(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// After OPEN: runs the events until the connection runs (the session opens
// it on its worker) or a message box said why not; false then.
bool WaitOpen(TfmMain& window, const bool& failed) {
  QElapsedTimer clock;
  clock.start();
  while (!failed && !window.Session->Running() && clock.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return !failed && window.Session->Running();
}

// `count` entries of one identifier, a tick apart, byte 0 counting.
void FillTrace(TKestruneTraceList& list, int32_t count) {
  TCanFrame frame;
  frame.Id = 0x18FEF100;
  frame.Dlc = 8;
  for (int32_t i = 0; i < count; ++i) {
    frame.TimeStamp = static_cast<uint32_t>(i);
    frame.Data[0] = static_cast<uint8_t>(i);
    list.AddFrame(frame);
  }
}

qint64 Percentile(std::vector<qint64> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[i];
}

// --- trace ---

void MeasureTrace() {
  constexpr int32_t kEntries = 10000000;
  TfmMain window;
  window.show();
  window.pcData->setCurrentIndex(1);
  RunEvents(200);
  const long long empty = ResidentBytes();

  TKestruneTraceList& list = window.Connection().TraceList();
  FillTrace(list, kEntries);
  const long long filled = ResidentBytes();

  // Closed, on another page: switching to the Trace page shows them all and,
  // with Autoscroll on, the last line.
  window.pcData->setCurrentIndex(0);
  QElapsedTimer clock;
  clock.start();
  window.pcData->setCurrentIndex(1);
  window.mTrace->viewport()->repaint();
  const qint64 showNs = clock.nsecsElapsed();
  const bool atEnd = window.mTrace->IsLastRowVisible() && window.mTrace->model()->rowCount() == kEntries;
  const long long shown = ResidentBytes();

  window.mTrace->setFocus();
  QApplication::processEvents();
  window.mTrace->scrollToTop();
  window.mTrace->viewport()->repaint();
  clock.restart();
  window.mTrace->setCurrentIndex(window.mTrace->model()->index(0, 0));
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
  QApplication::sendEvent(window.mTrace, &end);
  window.mTrace->viewport()->repaint();
  const qint64 jumpNs = clock.nsecsElapsed();

  clock.restart();
  for (int step = 0; step < 100; ++step) {
    window.mTrace->verticalScrollBar()->setValue(kEntries / 100 * step);
    window.mTrace->viewport()->repaint();
  }
  const qint64 scrollNs = clock.nsecsElapsed();

  // And the UI's cost of the next tick with that many lines present.
  TCanFrame frame;
  frame.Id = 0x123;
  frame.Dlc = 8;
  for (int i = 0; i < 60; ++i) list.AddFrame(frame);
  clock.restart();
  window.UpdateTrace();
  window.mTrace->viewport()->repaint();
  const qint64 appendNs = clock.nsecsElapsed();
  const long long after = ResidentBytes();

  std::printf("trace: %d entries on the Trace page\n", kEntries);
  std::printf("  window with an empty trace:          %7.1f MiB resident\n", MiB(empty));
  std::printf("  trace list's own storage:            %7.1f MiB\n", MiB(filled - empty));
  std::printf("  showing them, beyond that storage:   %7.1f MiB (goal: under 10 MB)\n", MiB(shown - filled));
  std::printf("  after jumping and scrolling:         %7.1f MiB beyond the storage\n", MiB(after - filled));
  std::printf("  switch to the page, last line shown: %7.2f ms %s\n", Ms(showNs), atEnd ? "" : "(NOT at the end!)");
  std::printf("  Ctrl+End from the first line:        %7.2f ms\n", Ms(jumpNs));
  std::printf("  100 jumps across the trace, painted: %7.2f ms each\n", Ms(scrollNs) / 100);
  std::printf("  60 more lines on a tick, painted:    %7.2f ms\n", Ms(appendNs));
  std::fflush(stdout);
}

// --- tick ---

bool MeasureTicks(const QStringList& simArgs, const char* what, int seconds, int page, int warmupMs = 500,
                  const std::function<void(TfmMain&)>& prepare = nullptr) {
  QProcess sim;
  sim.setProgram(QStringLiteral(KESTRUNE_BIN_DIR "/kestrune-sim"));
  sim.setArguments(simArgs);
  sim.start();
  if (!sim.waitForStarted(10000)) {
    std::fprintf(stderr, "tick: cannot start kestrune-sim\n");
    return false;
  }
  while (!sim.canReadLine() && sim.waitForReadyRead(10000)) {
  }
  const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();

  TfmMain window;
  bool failed = false;
  window.MessageBoxHook = [&](const QString&, const QString& text) {
    std::fprintf(stderr, "tick: %s\n", qPrintable(text));
    failed = true;
  };
  window.show();
  if (prepare) prepare(window);
  window.pcData->setCurrentIndex(page);
  window.cbComPort->setEditText(port);
  window.cbCanRate->setCurrentIndex(TCanRateList().IndexOfRate(500000));
  window.btPort->click();
  if (!WaitOpen(window, failed)) return false;

  RunEvents(warmupMs);  // traffic under way
  TTimingApp* app = App();
  app->TickTimer = window.tmUpdate;
  app->TickNs.clear();
  app->PaintNs = app->BusyNs = 0;
  const int traceBefore = window.Connection().TraceList().Count();
  app->Recording = true;
  QElapsedTimer wall;
  wall.start();
  RunEvents(seconds * 1000);
  app->Recording = false;
  const double wallS = static_cast<double>(wall.nsecsElapsed()) / 1e9;
  const int frames = window.Connection().TraceList().Count() - traceBefore;
  window.btPort->click();
  sim.terminate();
  sim.waitForFinished(10000);

  const std::vector<qint64>& ticks = app->TickNs;
  std::printf("tick: %s, %s page showing, %.0f frames/s over %.1f s, %zu ticks, %zu table lines, %d trace lines\n",
              what, qPrintable(window.pcData->tabText(page)), frames / wallS, wallS, ticks.size(),
              static_cast<size_t>(window.TableView->LineCount()), window.mTrace->model()->rowCount());
  std::printf("  UI time per tick: median %.3f ms, 95th %.3f ms, max %.3f ms (goal: under 5 ms)\n",
              Ms(Percentile(ticks, 0.5)), Ms(Percentile(ticks, 0.95)), Ms(Percentile(ticks, 1.0)));
  const double perTick = ticks.empty() ? 0.0 : 1.0 / static_cast<double>(ticks.size());
  std::printf("  painting: %.3f ms per tick; timer and painting together %.3f ms per tick on average\n",
              Ms(app->PaintNs) * perTick, Ms(app->BusyNs) * perTick);
  std::printf("  UI thread busy %.1f%% of the time\n", 100.0 * static_cast<double>(app->BusyNs) / 1e9 / wallS);
  std::fflush(stdout);
  return true;
}

// --- protocols ---

// The frames of examples/diagnostics.log (candump lines: "(t) can0 ID#HEX").
std::vector<TCanFrame> DiagnosticFrames() {
  std::vector<TCanFrame> frames;
  std::ifstream file(KESTRUNE_SOURCE_DIR "/examples/diagnostics.log");
  for (std::string line; std::getline(file, line);) {
    const size_t space = line.rfind(' ');
    const size_t hash = line.find('#');
    if (space == std::string::npos || hash == std::string::npos || hash < space) continue;
    TCanFrame frame;
    const std::string id = line.substr(space + 1, hash - space - 1);
    frame.Id = static_cast<uint32_t>(std::stoul(id, nullptr, 16));
    frame.Standard = id.size() <= 3;
    const std::string data = line.substr(hash + 1);
    frame.Dlc = static_cast<int32_t>(std::min<size_t>(8, data.size() / 2));
    for (int i = 0; i < frame.Dlc; ++i)
      frame.Data[i] = static_cast<uint8_t>(std::stoul(data.substr(static_cast<size_t>(2 * i), 2), nullptr, 16));
    frames.push_back(frame);
  }
  return frames;
}

TProtocolsSettings AllLayers() {
  TProtocolsSettings settings;
  settings.Layers.IsoTp = settings.Layers.Uds = settings.Layers.Obd2 = settings.Layers.J1939 = true;
  settings.Layers.CanOpen = true;
  return settings;
}

bool MeasureProtocols() {
  const std::vector<TCanFrame> frames = DiagnosticFrames();
  if (frames.empty()) {
    std::fprintf(stderr, "protocols: cannot read examples/diagnostics.log\n");
    return false;
  }
  constexpr int32_t kFrames = 2000000;
  TfmMain window;
  window.show();
  TProtocolsPage& page = *window.ProtocolsPage;
  window.pcData->setCurrentWidget(&page);
  TKestruneTraceList& list = window.Connection().TraceList();
  // A frame a millisecond: the example's conversations one after another.
  auto add = [&](int32_t i) {
    TCanFrame frame = frames[static_cast<size_t>(i) % frames.size()];
    frame.TimeStamp = static_cast<uint32_t>(i);
    list.AddFrame(frame);
  };
  for (int32_t i = 0; i < kFrames; ++i) add(i);
  RunEvents(200);

  TTimingApp* app = App();
  app->LongestNs = app->BusyNs = 0;
  const long long before = ResidentBytes();
  app->Recording = true;
  QElapsedTimer clock;
  clock.start();
  page.SetSettings(AllLayers());
  while (!page.CaughtUp() && clock.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  const qint64 ns = clock.nsecsElapsed();
  app->Recording = false;
  RunEvents(100);
  const long long after = ResidentBytes();
  const int32_t messages = page.Messages().Count();
  std::printf("protocols: every layer on, %d frames of examples/diagnostics.log decoded from the start\n", kFrames);
  std::printf("  %.2f s, %.2f M frames/s, %d layer messages (%d lines), longest UI stall %.1f ms\n",
              static_cast<double>(ns) / 1e9, kFrames / (static_cast<double>(ns) / 1e3), messages,
              page.Model().rowCount(), Ms(app->LongestNs));
  if (before > 0 && after > 0 && messages > 0)
    std::printf("  memory: %.1f MiB more, %.0f bytes per layer message\n", MiB(after - before),
                static_cast<double>(after - before) / messages);

  // Ticks of live traffic: a tick's worth of such frames fed and shown.
  for (int32_t perTick : {400, 2000, 10000}) {
    std::vector<qint64> ticks;
    int32_t next = list.Count();
    for (int t = 0; t < 50; ++t) {
      for (int32_t k = 0; k < perTick; ++k) add(next++);
      QElapsedTimer tick;
      tick.start();
      page.Update();
      QApplication::processEvents();  // the rows painted
      ticks.push_back(tick.nsecsElapsed());
    }
    std::printf("  tick feeding %5d diagnostic frames (%6d frames/s) and painting: median %.3f ms, max %.3f ms\n",
                perTick, perTick * 10, Ms(Percentile(ticks, 0.5)), Ms(Percentile(ticks, 1.0)));
  }
  std::fflush(stdout);
  return true;
}

// --- hunt ---

bool MeasureHunt() {
  // 2,000 standard identifiers, byte 0 of each counting: every frame
  // changes a byte, so every line is highlighted and fading. A period of
  // 4 s asks for 500 frames/s, about what the 115200-baud line carries (the
  // simulator sends no faster than the line would); the first period passes
  // before measuring, so that every line is there.
  constexpr int kPeriodMs = 4000;
  QStringList args;
  for (int i = 0; i < 2000; ++i)
    args << QStringLiteral("--message") << QStringLiteral("%1:%2").arg(0x10 + i, 3, 16, QLatin1Char('0')).arg(kPeriodMs);
  return MeasureTicks(args, "2000 identifiers, each frame changing a byte, at line rate", 10, 0, kPeriodMs + 1000);
}

// --- find ---

// Types `text` into `edit` as keys would.
void Type(QWidget* edit, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
  }
}

template <class TDone>
void TimeUntil(const char* what, TDone done) {
  TTimingApp* app = App();
  app->LongestNs = 0;
  app->Recording = true;
  QElapsedTimer clock;
  clock.start();
  while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
  const qint64 ns = clock.nsecsElapsed();
  app->Recording = false;
  std::printf("  %-40s %9.1f ms, longest stall %6.1f ms (goal: no stall over 50 ms)\n", what, Ms(ns), Ms(app->LongestNs));
  std::fflush(stdout);
}

void MeasureFind() {
  constexpr int32_t kEntries = 10000000;
  TfmMain window;
  window.show();
  window.pcData->setCurrentIndex(1);
  TKestruneTraceList& list = window.Connection().TraceList();
  // 64 identifiers in turn; 0x7E8 once, as the very last entry, so that the
  // filter's index and the search go through everything.
  TCanFrame frame;
  frame.Standard = true;
  frame.Dlc = 8;
  for (int32_t i = 0; i < kEntries - 1; ++i) {
    frame.Id = 0x100 + static_cast<uint32_t>(i % 64);
    frame.TimeStamp = static_cast<uint32_t>(i);
    frame.Data[0] = static_cast<uint8_t>(i);
    list.AddFrame(frame);
  }
  frame.Id = 0x7E8;
  list.AddFrame(frame);
  window.UpdateTrace();
  RunEvents(200);
  auto* model = static_cast<TTraceModel*>(window.mTrace->model());
  std::printf("find: %d entries on the Trace page\n", kEntries);

  Type(window.FilterBar->edFilter, QStringLiteral("7E8"));
  TimeUntil("filter \"7E8\" (1 entry shown)", [&] { return model->Complete(); });
  const bool one = model->rowCount() == 1;
  window.FilterBar->edFilter->selectAll();
  Type(window.FilterBar->edFilter, QStringLiteral("!7E8"));
  TimeUntil("filter \"!7E8\" (all but 1 shown)", [&] { return model->Complete(); });
  const bool allButOne = model->rowCount() == kEntries - 1;
  window.FilterBar->edFilter->selectAll();
  QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QApplication::sendEvent(window.FilterBar->edFilter, &erase);
  TimeUntil("filter removed", [&] { return model->Complete(); });

  window.FindBar->Open();
  window.FindBar->edFind->setText(QStringLiteral("7E8"));
  window.mTrace->setCurrentIndex(model->index(0, 0));
  bool found = false;
  QObject::connect(window.FindBar, &TFindBar::Finished, [&found](bool f) { found = f; });
  window.FindBar->FindNext();
  TimeUntil("search \"7E8\" from the first line", [&] { return !window.FindBar->Searching(); });
  const bool foundLast = found && window.mTrace->currentIndex().row() == kEntries - 1;
  window.FindBar->edFind->setText(QStringLiteral("DE AD"));
  window.mTrace->setCurrentIndex(model->index(0, 0));
  window.FindBar->FindNext();
  TimeUntil("search \"DE AD\" (not found, all lines)", [&] { return !window.FindBar->Searching(); });
  if (!one || !allButOne) std::printf("  (the filter showed the wrong lines!)\n");
  if (!foundLast) std::printf("  (the search did not find the last line!)\n");
  if (found) std::printf("  (the search found bytes that no entry holds!)\n");
  std::fflush(stdout);
}

// --- replug ---

// The frames the table counts, summed over its lines.
long long TableFrames(TfmMain& window) {
  const QAbstractItemModel* model = window.TableView->model();
  long long sum = 0;
  for (int i = 0; i < model->rowCount(); ++i) sum += model->index(i, 3).data().toLongLong();
  return sum;
}

bool MeasureReplug(int rounds) {
  std::vector<double> ms;
  for (int round = 0; round < rounds; ++round) {
    QTemporaryDir dir;
    const QString link = dir.path() + QStringLiteral("/ttyReplugged");
    QProcess sim;
    sim.setProgram(QStringLiteral(KESTRUNE_BIN_DIR "/kestrune-sim"));
    // Away for different lengths, so that the re-plug falls at different
    // moments of the window's once-a-second tries.
    const double away = 0.5 + 0.37 * round;
    sim.setArguments({QStringLiteral("--hangup-after"), QStringLiteral("1.5"), QStringLiteral("--replug-after"),
                      QString::number(away), QStringLiteral("--link"), link});
    sim.start();
    if (!sim.waitForStarted(10000) || !sim.waitForReadyRead(10000)) {
      std::fprintf(stderr, "replug: cannot start kestrune-sim\n");
      return false;
    }
    sim.readLine();

    TfmMain window;
    bool failed = false;
    window.MessageBoxHook = [&](const QString&, const QString& text) {
      std::fprintf(stderr, "replug: %s\n", qPrintable(text));
      failed = true;
    };
    window.show();
    window.cbComPort->setEditText(link);
    window.btPort->click();
    if (!WaitOpen(window, failed)) return false;

    QElapsedTimer wall;
    wall.start();
    QElapsedTimer sinceReplug;
    long long framesAtReplug = -1;
    while (wall.elapsed() < 20000) {
      RunEvents(1);
      if (framesAtReplug < 0) {
        // The simulator prints its new port the moment it is back.
        if (sim.canReadLine()) {
          sinceReplug.start();
          framesAtReplug = TableFrames(window);
        }
      } else if (TableFrames(window) > framesAtReplug) {
        ms.push_back(static_cast<double>(sinceReplug.nsecsElapsed()) / 1e6);
        break;
      }
    }
    window.btPort->click();
    sim.terminate();
    sim.waitForFinished(10000);
    if (static_cast<int>(ms.size()) != round + 1) {
      std::fprintf(stderr, "replug: round %d: no frame after the re-plug\n", round + 1);
      return false;
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("replug: re-plug to the first frame in the window's table, %d rounds: min %.0f ms, median %.0f ms, "
              "max %.0f ms\n",
              rounds, ms.front(), ms[ms.size() / 2], ms.back());
  std::printf("  (tries once a second while waiting, the handshake, the simulator's first frame, the 100 ms tick)\n");
  std::fflush(stdout);
  return true;
}

// --- startup ---

// The child: what main() does, then it reports once the window has painted.
class TFirstPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !Done) {
      Done = true;
      QTimer::singleShot(0, qApp, [] {
        std::printf("shown %.3f\n", Ms(Clock.nsecsElapsed()));
        std::fflush(stdout);
        QApplication::quit();
      });
    }
    return false;
  }
  bool Done = false;
  static QElapsedTimer Clock;
};
QElapsedTimer TFirstPaint::Clock;

int StartupChild(int argc, char* argv[]) {
  TFirstPaint::Clock.start();
  QApplication app(argc, argv);
  const double appMs = Ms(TFirstPaint::Clock.nsecsElapsed());
  TfmMain window;
  const double windowMs = Ms(TFirstPaint::Clock.nsecsElapsed());
  TFirstPaint first;
  window.installEventFilter(&first);
  window.show();
  std::printf("in-process: application %.3f ms, window built %.3f ms\n", appMs, windowMs);
  return app.exec();
}

void MeasureStartup(const QString& self) {
  constexpr int kRuns = 7;
  std::vector<qint64> totals;
  QString detail;
  for (int run = 0; run < kRuns; ++run) {
    QProcess child;
    QElapsedTimer clock;
    clock.start();
    child.start(self, {QStringLiteral("startup-child")});
    if (!child.waitForFinished(30000)) {
      std::fprintf(stderr, "startup: the child did not finish\n");
      return;
    }
    const QStringList lines = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
      if (line.startsWith(QLatin1String("shown "))) totals.push_back(clock.nsecsElapsed());
      if (line.startsWith(QLatin1String("in-process"))) detail = line;
    }
  }
  if (totals.empty()) {
    std::fprintf(stderr, "startup: no window was shown\n");
    return;
  }
  std::printf("startup: process start to first painted window, %zu runs (platform %s)\n", totals.size(),
              qPrintable(QGuiApplication::platformName()));
  std::printf("  median %.1f ms, best %.1f ms, worst %.1f ms (goal: under 500 ms)\n", Ms(Percentile(totals, 0.5)),
              Ms(Percentile(totals, 0.0)), Ms(Percentile(totals, 1.0)));
  std::printf("  last run %s\n", qPrintable(detail));
  std::fflush(stdout);
}

// --- plot ---

void MeasurePlot() {
  constexpr int32_t kEntries = 10000000;
  TfmMain window;
  window.show();
  window.pcData->setCurrentWidget(window.PlotPage);
  RunEvents(200);
  TPlotPage& page = *window.PlotPage;
  TPlotWidget& plot = *page.Plot;

  // A slow sine with noise and a spike now and then, one frame a millisecond
  // (2.8 hours of bus time).
  TKestruneTraceList& list = window.Connection().TraceList();
  TCanFrame frame;
  frame.Id = 0x18FEF100;
  frame.Dlc = 8;
  uint32_t noise = 1;
  for (int32_t i = 0; i < kEntries; ++i) {
    noise = noise * 1664525u + 1013904223u;
    double v = 32768 + 20000 * std::sin(i / 200000.0) + static_cast<double>(noise >> 22) * 4;
    if (i % 1000003 == 0) v = 65535;
    const auto word = static_cast<uint16_t>(v);
    frame.TimeStamp = static_cast<uint32_t>(i);
    frame.Data[0] = static_cast<uint8_t>(word);
    frame.Data[1] = static_cast<uint8_t>(word >> 8);
    list.AddFrame(frame);
  }
  page.cbPlotWindow->setCurrentIndex(2);  // all of it in view
  RunEvents(100);
  const long long before = ResidentBytes();

  // The history, read by the page's own timer as the window would.
  TTimingApp* app = App();
  app->TickTimer = page.tmPlot;
  app->TickNs.clear();
  app->Recording = true;
  QElapsedTimer clock;
  clock.start();
  page.AddSignal({0x18FEF100, false}, std::make_unique<TPlotWordExtractor>(0, TByteOrder::LittleEndian));
  while (page.Model().Backlog() > 0 && clock.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  const qint64 historyNs = clock.nsecsElapsed();
  app->Recording = false;
  RunEvents(100);
  const long long after = ResidentBytes();
  const TPlotSeries& series = page.Model().Channel(0).Series();
  const int64_t samples = series.Count();

  auto timeRepaints = [&](int runs, const std::function<void()>& step) {
    std::vector<qint64> ns;
    for (int i = 0; i < runs; ++i) {
      QElapsedTimer t;
      t.start();
      if (step) step();
      plot.repaint();
      ns.push_back(t.nsecsElapsed());
    }
    return ns;
  };
  const QRect area = plot.PlotArea();
  const QPointF middle(area.center());
  int inView = 0;
  auto countInView = [&] {
    const TPlotViewport& v = page.Model().View();
    inView = static_cast<int>(series.UpperBound(v.T1() * 1000) - series.LowerBound(v.T0() * 1000));
  };
  countInView();
  const std::vector<qint64> still = timeRepaints(50, nullptr);
  // Every repaint computing the reduction afresh: one pixel of pan each time.
  const std::vector<qint64> fresh = timeRepaints(50, [&] { page.Model().View().ZoomTimeTo(
      page.Model().View().T0() + page.Model().View().Span() / area.width(),
      page.Model().View().T1() + page.Model().View().Span() / area.width()); });
  page.btPlotReset->click();
  const int allInView = inView;
  // Wheel steps in and out around the middle, each sent and painted.
  std::vector<qint64> zoom;
  for (int i = 0; i < 40; ++i) {
    const int delta = i < 20 ? 120 : -120;
    QWheelEvent wheel(middle, plot.mapToGlobal(middle), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QElapsedTimer t;
    t.start();
    QApplication::sendEvent(&plot, &wheel);
    plot.repaint();
    zoom.push_back(t.nsecsElapsed());
  }
  // A drag across the plot in 40 moves, each painted, over all samples.
  page.btPlotReset->click();
  page.Model().View().ZoomTime(page.Model().View().T1() / 2, 0.5);  // half in view: room to pan
  countInView();
  std::vector<qint64> pan;
  QPoint at = area.center();
  QMouseEvent press(QEvent::MouseButtonPress, at, plot.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&plot, &press);
  for (int i = 0; i < 40; ++i) {
    at += QPoint(i < 20 ? 7 : -7, 0);
    QMouseEvent move(QEvent::MouseMove, at, plot.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QElapsedTimer t;
    t.start();
    QApplication::sendEvent(&plot, &move);
    plot.repaint();
    pan.push_back(t.nsecsElapsed());
  }
  QMouseEvent release(QEvent::MouseButtonRelease, at, plot.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&plot, &release);

  std::printf("plot: %d trace entries, one signal with %lld samples, plot area %d x %d pixels\n", kEntries,
              static_cast<long long>(samples), area.width(), area.height());
  std::printf("  history read on the page's timer:     %7.0f ms in %zu steps, longest step %.2f ms\n", Ms(historyNs),
              app->TickNs.size(), Ms(Percentile(app->TickNs, 1.0)));
  std::printf("  repaint, all %d samples in view:  median %.2f ms, max %.2f ms (goal: under 16 ms)\n", allInView,
              Ms(Percentile(still, 0.5)), Ms(Percentile(still, 1.0)));
  std::printf("  repaint with a fresh reduction:       median %.2f ms, max %.2f ms\n", Ms(Percentile(fresh, 0.5)),
              Ms(Percentile(fresh, 1.0)));
  std::printf("  zoom step (wheel, painted):           median %.2f ms, max %.2f ms (goal: under 50 ms)\n",
              Ms(Percentile(zoom, 0.5)), Ms(Percentile(zoom, 1.0)));
  std::printf("  pan step (drag, painted), %d in view: median %.2f ms, max %.2f ms (goal: under 50 ms)\n", inView,
              Ms(Percentile(pan, 0.5)), Ms(Percentile(pan, 1.0)));
  std::printf("  memory per sample kept: %.1f bytes (samples and min/max pyramid), %.1f bytes resident "
              "(goal: at most 16)\n",
              static_cast<double>(series.MemoryBytes()) / static_cast<double>(samples),
              static_cast<double>(after - before) / static_cast<double>(samples));
  std::fflush(stdout);
}

// --- open ---

bool MeasureOpen(const QString& folder) {
  constexpr int kLines = 10'000'000;
  const QString path = folder + QStringLiteral("/gui-measure-open.log");
  {
    std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (file == nullptr) return false;
    uint32_t random = 14;
    uint64_t micros = 0;
    for (int n = 0; n < kLines; ++n) {
      random = random * 1103515245u + 12345u;
      const uint32_t id = (random >> 8) % 300;
      const uint64_t t = 1436509052249000 + micros;
      std::fprintf(file, id % 5 == 0 ? "(%llu.%06llu) can0 %08X#%02X%02X%02X%02X%02X%02X%02X%02X\n"
                                     : "(%llu.%06llu) can0 %03X#%02X%02X%02X%02X%02X%02X%02X%02X\n",
                   static_cast<unsigned long long>(t / 1000000), static_cast<unsigned long long>(t % 1000000),
                   id % 5 == 0 ? 0x18FF0000 + id : id * 6, n & 0xFF, random & 0xFF, 1, 2, 3, 4, 5, 6);
      micros += 50 + (random >> 4) % 251;
    }
    std::fclose(file);
  }
  TfmMain window;
  window.show();
  window.pcData->setCurrentIndex(1);
  RunEvents(200);
  const long long before = ResidentBytes();
  App()->LongestNs = 0;
  App()->Recording = true;
  QElapsedTimer clock;
  clock.start();
  window.OpenCaptureFile(path);
  while (window.LoadingCapture()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  const qint64 ns = clock.nsecsElapsed();
  App()->Recording = false;
  window.mTrace->viewport()->repaint();
  const long long after = ResidentBytes();
  const int32_t frames = window.Connection().TraceList().Count();
  QFile::remove(path);
  std::printf("open: a candump log of %d lines (300 identifiers) opened in the window, Trace page showing\n", kLines);
  std::printf("  frames in the trace:                 %d, %d table lines\n", frames, window.TableView->LineCount());
  std::printf("  time:                                %7.2f s: %.2f million lines/s (goal: at least 1)\n", Ms(ns) / 1000,
              kLines / (Ms(ns) / 1000) / 1e6);
  std::printf("  resident memory per frame:           %7.1f bytes (goal: at most 32)\n",
              static_cast<double>(after - before) / frames);
  std::printf("  longest the UI thread was busy:      %7.1f ms\n", Ms(App()->LongestNs));
  std::fflush(stdout);
  return frames == kLines;
}


// --- stall ---

// The longest gap between two turns of the UI thread's event loop: a timer
// that fires every millisecond notes when it ran; any loop that turns
// (nested ones too) lets it run, so a gap is the time nothing was handled.
class TStallClock : public QObject {
 public:
  TStallClock() {
    Timer.setTimerType(Qt::PreciseTimer);
    Timer.setInterval(1);
    QObject::connect(&Timer, &QTimer::timeout, this, [this] {
      const qint64 now = Clock.nsecsElapsed();
      Longest = std::max(Longest, now - Last);
      Last = now;
    });
  }
  void Start() {
    Clock.start();
    Last = 0;
    Longest = 0;
    Timer.start();
  }
  // The longest gap so far, the one still open included.
  qint64 Stop() {
    Timer.stop();
    return std::max(Longest, Clock.nsecsElapsed() - Last);
  }

 private:
  QTimer Timer;
  QElapsedTimer Clock;
  qint64 Last = 0;
  qint64 Longest = 0;
};

// A simulator started with `args`; its first line is the port.
class TSim {
 public:
  explicit TSim(const QStringList& args) {
    Process.setProgram(QStringLiteral(KESTRUNE_BIN_DIR "/kestrune-sim"));
    Process.setArguments(args);
    Process.start();
    if (!Process.waitForStarted(10000)) return;
    while (!Process.canReadLine() && Process.waitForReadyRead(10000)) {
    }
    Port = QString::fromLocal8Bit(Process.readLine()).trimmed();
  }
  ~TSim() { Stop(); }
  void Stop() {
    if (Process.state() == QProcess::NotRunning) return;
    Process.terminate();
    Process.waitForFinished(10000);
  }
  QProcess Process;
  QString Port;
};

// Runs the events until done() holds or timeoutMs passed; false on time-out.
template <class TDone>
bool RunUntil(int timeoutMs, TDone done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

// OPEN pressed and done: the button offers CLOSE and can be pressed.
bool ShowsClose(TfmMain& window) { return window.btPort->isEnabled() && window.btPort->text() == QLatin1String("CLOSE"); }
bool ShowsOpen(TfmMain& window) { return window.btPort->isEnabled() && window.btPort->text() == QLatin1String("OPEN"); }

void PrintStall(const char* what, qint64 ns, bool ok) {
  std::printf("  %-52s %7.1f ms%s\n", what, Ms(ns), ok ? "" : "  (did not end as expected!)");
  std::fflush(stdout);
}

bool MeasureStall(const QString& folder) {
  std::printf("stall: the UI thread's longest stall, between two turns of its event loop (goal: under 50 ms each)\n");
  TStallClock stall;
  bool allOk = true;

  {  // OPEN against an adapter that never answers.
    TSim sim({QStringLiteral("--ack"), QStringLiteral("none"), QStringLiteral("--idle")});
    TfmMain window;
    bool refused = false;
    window.MessageBoxHook = [&](const QString&, const QString&) { refused = true; };
    window.show();
    window.cbComPort->setEditText(sim.Port);
    RunEvents(100);
    stall.Start();
    window.btPort->click();
    const bool ok = RunUntil(10000, [&] { return refused && ShowsOpen(window); });
    RunEvents(100);
    PrintStall("OPEN, adapter never answers", stall.Stop(), ok);
    allOk = allOk && ok;
  }
  {  // OPEN against one that answers.
    TSim sim({});
    TfmMain window;
    bool failed = false;
    window.MessageBoxHook = [&](const QString&, const QString&) { failed = true; };
    window.show();
    window.cbComPort->setEditText(sim.Port);
    RunEvents(100);
    stall.Start();
    window.btPort->click();
    const bool ok = RunUntil(10000, [&] { return ShowsClose(window) && window.Connection().TraceList().Count() > 0; });
    RunEvents(100);
    PrintStall("OPEN, adapter answers (to its first frame)", stall.Stop(), ok && !failed);
    allOk = allOk && ok && !failed;
    window.btPort->click();
    RunUntil(5000, [&] { return ShowsOpen(window); });
  }
  {  // CLOSE under a flood.
    TSim sim({QStringLiteral("--flood"), QStringLiteral("100000000")});
    TfmMain window;
    window.MessageBoxHook = [](const QString&, const QString&) {};
    window.show();
    window.pcData->setCurrentIndex(1);
    window.cbComPort->setEditText(sim.Port);
    window.btPort->click();
    bool ok = RunUntil(10000, [&] { return ShowsClose(window) && window.Connection().TraceList().Count() > 10000; });
    RunEvents(500);
    stall.Start();
    window.btPort->click();
    ok = RunUntil(10000, [&] { return ShowsOpen(window); }) && ok;
    RunEvents(100);
    PrintStall("CLOSE under a flood", stall.Stop(), ok);
    allOk = allOk && ok;
  }
  {  // Reconnection tries against a mute adapter: the first adapter goes
     // away, and the one that comes back behind the same link never answers.
    QTemporaryDir dir;
    const QString link = dir.path() + QStringLiteral("/ttyMute");
    auto first = std::make_unique<TSim>(QStringList{QStringLiteral("--hangup-after"), QStringLiteral("1"),
                                                    QStringLiteral("--link"), link});
    TfmMain window;
    window.MessageBoxHook = [](const QString&, const QString&) {};
    window.show();
    window.cbComPort->setEditText(link);
    window.btPort->click();
    bool ok = RunUntil(10000, [&] { return ShowsClose(window); });
    // Lost once the hang-up is seen; then the mute adapter comes.
    RunEvents(2500);
    first.reset();
    TSim mute({QStringLiteral("--ack"), QStringLiteral("none"), QStringLiteral("--idle"), QStringLiteral("--link"), link});
    stall.Start();
    RunEvents(4000);  // at least two tries
    const qint64 ns = stall.Stop();
    ok = ok && ShowsClose(window);
    PrintStall("reconnection tries, the adapter back but mute (4 s)", ns, ok);
    allOk = allOk && ok;
    window.btPort->click();
    RunUntil(5000, [&] { return ShowsOpen(window); });
  }
  {  // Save trace of 10 million lines.
    constexpr int32_t kEntries = 10000000;
    TfmMain window;
    window.show();
    window.pcData->setCurrentIndex(1);
    FillTrace(window.Connection().TraceList(), kEntries);
    window.UpdateTrace();
    RunEvents(200);
    const QString path = folder + QStringLiteral("/gui-measure-save.log");
    window.SaveFileDialogHook = [&](const QString&, const QString&, QString&) { return path; };
    bool failed = false;
    window.MessageBoxHook = [&](const QString&, const QString&) { failed = true; };
    stall.Start();
    window.btSaveTrace->click();
    const bool ok = RunUntil(120000, [&] { return window.btSaveTrace->isEnabled(); }) && !failed &&
                    QFileInfo(path).size() > 0;
    PrintStall("Save trace..., 10 million lines", stall.Stop(), ok);
    allOk = allOk && ok;
    QFile::remove(path);
  }
  return allOk;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 1 && std::string(argv[1]) == "startup-child") return StartupChild(argc, argv);

  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  TTimingApp app(argc, argv);
  QStringList parts = QApplication::arguments().mid(1);
  if (parts.isEmpty())
    parts = {QStringLiteral("trace"), QStringLiteral("tick"),  QStringLiteral("startup"), QStringLiteral("hunt"),
             QStringLiteral("find"),  QStringLiteral("plot"),  QStringLiteral("open"),    QStringLiteral("replug"),
             QStringLiteral("stall"), QStringLiteral("protocols")};
  bool ok = true;
  for (const QString& part : parts) {
    if (part == QLatin1String("trace")) {
      MeasureTrace();
    } else if (part == QLatin1String("tick")) {
      for (int page : {0, 1}) {
        ok = MeasureTicks({}, "paced bus traffic (kestrune-sim)", 10, page) && ok;
        ok = MeasureTicks({QStringLiteral("--flood"), QStringLiteral("100000000")},
                          "flood: as fast as the pseudo-terminal takes it (kestrune-sim --flood)", 10, page) &&
             ok;
      }
    } else if (part == QLatin1String("startup")) {
      MeasureStartup(QApplication::applicationFilePath());
    } else if (part == QLatin1String("hunt")) {
      ok = MeasureHunt() && ok;
    } else if (part == QLatin1String("find")) {
      MeasureFind();
    } else if (part == QLatin1String("plot")) {
      MeasurePlot();
    } else if (part == QLatin1String("open")) {
      ok = MeasureOpen(config.path()) && ok;
    } else if (part == QLatin1String("replug")) {
      ok = MeasureReplug(6) && ok;
    } else if (part == QLatin1String("stall")) {
      ok = MeasureStall(config.path()) && ok;
    } else if (part == QLatin1String("protocols")) {
      ok = MeasureProtocols() && ok;
      TfmMain probe;
      const int page = probe.pcData->indexOf(probe.ProtocolsPage);
      ok = MeasureTicks({QStringLiteral("--flood"), QStringLiteral("100000000")},
                        "flood with every layer on (kestrune-sim --flood)", 10, page, 500,
                        [](TfmMain& w) { w.ProtocolsPage->SetSettings(AllLayers()); }) &&
           ok;
      ok = MeasureTicks({QStringLiteral("--flood"), QStringLiteral("100000000")},
                        "flood with the diagnostic layers on, as at first (kestrune-sim --flood)", 10, page) &&
           ok;
    } else {
      std::fprintf(stderr, "unknown part %s (trace, tick, startup, hunt, find, plot, open, replug, stall, protocols)\n",
                   qPrintable(part));
      return 2;
    }
  }
  return ok ? 0 : 1;
}
