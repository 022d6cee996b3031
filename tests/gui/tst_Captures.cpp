// Captures from files and to files in the window: opening a capture by the
// File menu, by the command line and by a drop (the table and the trace from
// the file, its name in the title, DBC files alongside); what opening asks
// before it replaces frames or closes a port, and what OPEN asks afterwards;
// a large open's progress dialog, its Cancel and a window that stays
// responsive; recording while the simulated adapter sends (start, stop,
// CLOSE and exit end it) and a recording whose file cannot be written.

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressDialog>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <deque>
#include <string>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "FilterBar.h"
#include "RecordDialog.h"
#include "capture/CaptureReader.h"
#include "config/IniData.h"
#include "GuiSupport.h"
#include "WindowArguments.h"
#include "connection/KestruneManager.h"
#include "record/TraceRecorder.h"
#include "store/KestruneTrace.h"

using namespace GuiTest;

namespace {

constexpr int kWaitMs = 30000;
const QString kCaption = QStringLiteral("KestruneCanMonitor");

// Two identifiers: 100 three times (10.5 ms, then 20.7 ms apart), a remote request.
const char kCapture[] =
    "(1436509052.249713) can0 100#01\n"
    "(1436509052.260213) can0 100#02\n"
    "(1436509052.270713) can0 12345678#R3\n"
    "(1436509052.280913) can0 100#0304\n";

const char kDbc[] =
    "VERSION \"\"\n"
    "BU_: Node\n"
    "BO_ 291 Speed: 2 Node\n"
    " SG_ Kmh : 0|16@1+ (0.1,0) [0|0] \"km/h\" Vector__XXX\n";

void WriteFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(text), text.size());
}

QStringList FileLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("<no file>")};
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
  return lines;
}

QStringList TraceLines(TWindow& w) {
  QStringList lines;
  const QAbstractItemModel* model = w->mTrace->model();
  for (int r = 0; r < model->rowCount(); ++r) lines << model->index(r, 0).data().toString();
  return lines;
}

int32_t TraceCount(TWindow& w) { return w->Connection().TraceList().Count(); }

// Questions answered in turn from a list (then "Cancel", the last button).
struct TAnswers {
  explicit TAnswers(TWindow& w) {
    w->AskHook = [this](const QString& text, const QStringList& buttons) {
      Questions << text;
      if (Answers.empty()) return static_cast<int>(buttons.size()) - 1;
      const QString answer = Answers.front();
      Answers.pop_front();
      return static_cast<int>(buttons.indexOf(answer));
    };
  }
  std::deque<QString> Answers;
  QStringList Questions;
};

bool WaitOpened(TWindow& w) { return QTest::qWaitFor([&] { return !w->LoadingCapture(); }, kWaitMs); }

void OpenByMenu(TWindow& w, const QString& path) {
  w->OpenFileDialogHook = [path](const QString&, const QString&) { return path; };
  w->OpenCapture1->trigger();
  QVERIFY(WaitOpened(w));
}

void Drop(TWindow& w, const QStringList& paths, bool* accepted = nullptr) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  mime.setUrls(urls);
  const QPoint at = w->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.Window.get(), &enter);
  if (accepted) *accepted = enter.isAccepted();
  if (!enter.isAccepted()) return;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.Window.get(), &drop);
  QVERIFY(drop.isAccepted());
  QTest::qWait(0);  // the files open once the drop has returned
  QVERIFY(WaitOpened(w));
}

void Connect(TWindow& w, const QString& port) {
  w->cbCanRate->setCurrentIndex(11);
  w->cbComPort->setEditText(port);
  ClickPort(w);
}

QString ErrorsOf(const TWindow& w) { return w.ErrorTexts().join(QStringLiteral(" | ")); }

}  // namespace

class TCapturesTest : public QObject {
  Q_OBJECT

 private slots:
  void OpenByMenuFillsTableAndTrace();
  void OpensCapturesOtherToolsWrote();
  void TraceTimeChoices();
  void OpenByArgumentsAndByDrop();
  void OpeningAsksWhatItMust();
  void OpenFailuresAreShown();
  void LargeOpenShowsProgressAndCancels();
  void RecordWhileCapturing();
  void RecordingThatCannotWriteStops();
  void RecordCutsNumberedFiles();
  void RecordKeepsTheTriggersWindow();
};

void TCapturesTest::OpenByMenuFillsTableAndTrace() {
  TConfigHome home;
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/drive.log");
  WriteFile(path, kCapture);
  TWindow w;
  QCOMPARE(w->MainMenu1->actions().constFirst(), w->File1->menuAction());
  QCOMPARE(w->File1->title(), QStringLiteral("&File"));
  QCOMPARE(w->OpenCapture1->text(), QStringLiteral("&Open capture..."));
  QString offered;
  w->OpenFileDialogHook = [&](const QString& folder, const QString& filters) {
    offered = filters;
    return folder.isEmpty() ? QString() : path;
  };
  w->OpenCapture1->trigger();
  QVERIFY(WaitOpened(w));
  QVERIFY2(w.Messages.empty(), qPrintable(ErrorsOf(w)));
  QVERIFY2(offered.contains(QStringLiteral("*.log")) && offered.contains(QStringLiteral("*.asc")), qPrintable(offered));

  QCOMPARE(w->windowTitle(), QStringLiteral("KestruneCanMonitor - drive.log"));
  QCOMPARE(w->CaptureFile(), path);
  // Counts and periods from the file's own times: 10 ms, then 21 ms smoothed.
  QCOMPARE(w.Lines(), QStringList({"100|2|03 04|3|11", "12345678|3|Request|1|0"}));
  w->pcData->setCurrentIndex(1);
  QCOMPARE(TraceLines(w), QStringList({"ts: 0  id: 100  l: 1  data: 01 ", "ts: 10  id: 100  l: 1  data: 02 ",
                                       "ts: 21  id: 12345678  l: 3  Request", "ts: 31  id: 100  l: 2  data: 03 04 "}));
  QCOMPARE(w->StatusBar->NoteText(), QStringLiteral("drive.log: 4 frames"));
  // The filter works on it as on live traffic.
  QTest::keyClicks(w->FilterBar->edFilter, QStringLiteral("100"));
  QTRY_COMPARE_WITH_TIMEOUT(w->mTrace->model()->rowCount(), 3, kWaitMs);
  QCOMPARE(w->TableView->LineCount(), 1);

  // Saving the opened capture writes the file's own lines back.
  w->SaveFileDialogHook = [&](const QString&, const QString&, QString&) { return dir.path() + "/again.log"; };
  QTest::mouseClick(w->btSaveTrace, Qt::LeftButton);
  QCOMPARE(FileLines(dir.path() + "/again.log"), QString::fromLatin1(kCapture).trimmed().split('\n'));

  // Clearing the trace gives the title back.
  QTest::mouseClick(w->btClearTrace, Qt::LeftButton);
  QCOMPARE(w->windowTitle(), kCaption);
  QVERIFY(w->CaptureFile().isEmpty());
}

// View > Trace time: the tick, seconds since the capture's start and the
// wall-clock time, to the microsecond for an opened capture; the lines as
// painted; saving writes the file's own times whatever is shown; the choice
// is remembered.
void TCapturesTest::TraceTimeChoices() {
  TConfigHome home;
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/drive.log");
  WriteFile(path, kCapture);
  auto action = [](TWindow& w, const char* name) {
    return w->TraceTime1->findChild<QAction*>(QLatin1String(name));
  };
  {
    TWindow w;
    QVERIFY(action(w, "TraceTimeTick")->isChecked());
    w->OpenCaptureFile(path);
    QVERIFY(WaitOpened(w));
    w->pcData->setCurrentIndex(1);
    QCOMPARE(TraceLines(w).constFirst(), QStringLiteral("ts: 0  id: 100  l: 1  data: 01 "));

    action(w, "TraceTimeSeconds")->trigger();
    QCOMPARE(TraceLines(w), QStringList({"ts: 0.000000  id: 100  l: 1  data: 01 ", "ts: 0.010500  id: 100  l: 1  data: 02 ",
                                         "ts: 0.021000  id: 12345678  l: 3  Request",
                                         "ts: 0.031200  id: 100  l: 2  data: 03 04 "}));
    // What is painted follows: the first line's text as the view draws it.
    const QImage seconds = OnScreen(w->mTrace->viewport());
    action(w, "TraceTimeWallClock")->trigger();
    const QString clock = QDateTime::fromSecsSinceEpoch(1436509052).toString(QStringLiteral("HH:mm:ss"));
    QCOMPARE(TraceLines(w), QStringList({"ts: " + clock + ".249713  id: 100  l: 1  data: 01 ",
                                         "ts: " + clock + ".260213  id: 100  l: 1  data: 02 ",
                                         "ts: " + clock + ".270713  id: 12345678  l: 3  Request",
                                         "ts: " + clock + ".280913  id: 100  l: 2  data: 03 04 "}));
    QTRY_VERIFY(OnScreen(w->mTrace->viewport()) != seconds);

    // Saved as the file had it.
    w->SaveFileDialogHook = [&](const QString&, const QString&, QString&) { return dir.path() + "/again.log"; };
    QTest::mouseClick(w->btSaveTrace, Qt::LeftButton);
    QCOMPARE(FileLines(dir.path() + "/again.log"), QString::fromLatin1(kCapture).trimmed().split('\n'));
  }
  QVERIFY2(home.Read().contains("TraceTime=WallClock"), home.Read().constData());
  {
    TWindow w;
    QVERIFY(action(w, "TraceTimeWallClock")->isChecked());
    action(w, "TraceTimeTick")->trigger();
  }
  // The default leaves the file as it was before any choice.
  QVERIFY2(!home.Read().contains("TraceTime"), home.Read().constData());
}

// python-can's candump log and ASC file and can-utils' log2asc output: every
// frame, in order, with its time steps to the microsecond.
void TCapturesTest::OpensCapturesOtherToolsWrote() {
#ifdef _WIN32
  QSKIP("python-can runs on the build machine, not under Wine");
#endif
  TConfigHome home;
  QTemporaryDir dir;
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(KESTRUNE_SOURCE_DIR "/tests/gui/write_captures.py"), dir.path()});
  QVERIFY(python.waitForFinished(120000));
  QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0,
           python.readAllStandardError().constData());
  QFile json(dir.path() + QStringLiteral("/expected.json"));
  QVERIFY(json.open(QIODevice::ReadOnly));
  const QJsonArray expected = QJsonDocument::fromJson(json.readAll()).array();
  QCOMPARE(expected.size(), 300);

  TWindow w;
  for (const QString name : {"python-can.log", "python-can.asc", "log2asc.asc"}) {
    OpenByMenu(w, dir.path() + QLatin1Char('/') + name);
    QVERIFY2(w.Messages.empty(), qPrintable(ErrorsOf(w)));
    QCOMPARE(w->windowTitle(), QStringLiteral("KestruneCanMonitor - ") + name);
    if (name.startsWith(QStringLiteral("python-can")))
      QCOMPARE(w->StatusBar->NoteText(), name + QStringLiteral(": 300 frames; skipped 1 CAN FD frame, 1 error frame"));
    const TKestruneTraceList& trace = w->Connection().TraceList();
    QCOMPARE(trace.Count(), 300);
    for (int i = 0; i < 300; ++i) {
      const QJsonObject want = expected[i].toObject();
      const TKestruneTraceItem& got = *trace.ItemAt(i);
      const bool remote = want[QStringLiteral("remote")].toBool();
      // python-can writes a candump remote request as "ID#R", without its
      // DLC, so neither that log nor log2asc's conversion of it has one.
      const int dlc = remote && name != QStringLiteral("python-can.asc") ? 0 : want[QStringLiteral("dlc")].toInt();
      QString data;
      for (int b = 0; b < (remote ? 0 : std::min(got.Dlc(), 8)); ++b)
        data += QStringLiteral("%1").arg(got.Data(b), 2, 16, QLatin1Char('0')).toUpper();
      const QString where = QStringLiteral("%1, frame %2").arg(name).arg(i);
      QVERIFY2(got.Id() == static_cast<uint32_t>(want[QStringLiteral("id")].toInteger()), qPrintable(where));
      QVERIFY2(got.Standard() == !want[QStringLiteral("extended")].toBool(), qPrintable(where));
      QVERIFY2(got.Remote() == remote, qPrintable(where));
      QVERIFY2(got.Dlc() == dlc, qPrintable(where));
      QVERIFY2(data == want[QStringLiteral("data")].toString(), qPrintable(where + QStringLiteral(": ") + data));
      // Each time is rounded to the microsecond on its own: 1 us either way.
      const int64_t micros = int64_t{got.TimeStamp()} * 1000 + got.SubMillis();
      QVERIFY2(std::abs(micros - want[QStringLiteral("t")].toInteger()) <= 1,
               qPrintable(where + QStringLiteral(": %1 us").arg(micros)));
    }
    // candump carries the date: the capture is dated as the file dates it.
    if (name.endsWith(QStringLiteral(".log")))
      QVERIFY(std::abs(w->Connection().TimeAnchor().WallMicros - expected[0].toObject()[QStringLiteral("epoch")].toInteger()) <= 1);
  }
}

void TCapturesTest::OpenByArgumentsAndByDrop() {
  TConfigHome home;
  QTemporaryDir dir;
  const QString dbc = dir.path() + QStringLiteral("/speed.DBC");
  const QString asc = dir.path() + QStringLiteral("/first.asc");
  const QString log = dir.path() + QStringLiteral("/second.log");
  WriteFile(dbc, kDbc);
  WriteFile(asc,
            "date Fri Jul 10 06:17:32.249 am 2015\nbase hex  timestamps absolute\n"
            "Begin Triggerblock Fri Jul 10 06:17:32.249 am 2015\n"
            "   0.000713 1  123             Rx   d 2 E8 03\n"
            "   0.002000 1  ErrorFrame\n"
            "   0.010713 1  123             Rx   d 2 E9 03\n"
            "End TriggerBlock\n");
  WriteFile(log, kCapture);

  // KestruneCanMonitor speed.DBC first.asc: the DBC decodes, the capture opens.
  const TWindowArguments arguments = ParseWindowArguments({dbc.toStdString(), asc.toStdString()});
  QCOMPARE(QString::fromStdString(arguments.Problem), QString());
  QStringList files;
  for (const std::string& file : arguments.Files) files << QString::fromStdString(file);
  TWindow w;
  w->OpenFiles(files);
  QVERIFY(WaitOpened(w));
  QVERIFY2(w.Messages.empty(), qPrintable(ErrorsOf(w)));
  QCOMPARE(w->windowTitle(), QStringLiteral("KestruneCanMonitor - first.asc"));
  QCOMPARE(w->StatusBar->NoteText(), QStringLiteral("first.asc: 2 frames; skipped 1 error frame"));
  w->pcData->setCurrentIndex(1);
  QCOMPARE(w->DbcFiles(), QStringList{dbc});
  w->cbTraceDecode->setChecked(true);
  QCOMPARE(TraceLines(w), QStringList({"ts: 0  id: 123  l: 2  data: E8 03   Speed Kmh=100 km/h",
                                       "ts: 10  id: 123  l: 2  data: E9 03   Speed Kmh=100.1 km/h"}));
  // Two captures are one too many.
  QCOMPARE(ParseWindowArguments({asc.toStdString(), dbc.toStdString(), log.toStdString()}).Problem,
           "only one capture file can be opened, got '" + log.toStdString() + "' too");
  QCOMPARE(ParseWindowArguments({"--", "-x.log"}).Files, std::vector<std::string>{"-x.log"});
  QCOMPARE(ParseWindowArguments({"-x.log"}).Problem, std::string("unknown option '-x.log'"));

  // Dropped on the window: the file just opened is no loss, so no question.
  TAnswers answers(w);
  Drop(w, {log});
  QVERIFY2(w.Messages.empty(), qPrintable(ErrorsOf(w)));
  QVERIFY(answers.Questions.isEmpty());
  QCOMPARE(w->windowTitle(), QStringLiteral("KestruneCanMonitor - second.log"));
  QCOMPARE(TraceCount(w), 4);

  // Two captures at once: neither opens.
  Drop(w, {asc, log});
  QCOMPARE(w.ErrorTexts(), QStringList{"Only one capture can be opened at a time; 2 were given."});
  QCOMPARE(w->windowTitle(), QStringLiteral("KestruneCanMonitor - second.log"));
  // Only files are taken.
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.com/capture.log"))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.Window.get(), &enter);
  QVERIFY(!enter.isAccepted());
}

void TCapturesTest::OpeningAsksWhatItMust() {
  TConfigHome home;
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/drive.log");
  WriteFile(path, kCapture);
  TSimulator sim;
  TWindow w;
  TAnswers answers(w);

  // Live frames not saved: asked first; Cancel keeps them.
  Connect(w, sim.Port());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(TraceCount(w) >= 10, kWaitMs);
  OpenByMenu(w, path);
  QCOMPARE(answers.Questions.size(), 1);
  QCOMPARE(answers.Questions[0], QStringLiteral("A port is open. Opening drive.log closes it first."));
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QCOMPARE(w->windowTitle(), kCaption);

  // CLOSE and open, then discard the live frames.
  answers.Answers = {QStringLiteral("CLOSE and open"), QStringLiteral("Discard")};
  OpenByMenu(w, path);
  // The file opens once the session has let the port go.
  QTRY_COMPARE_WITH_TIMEOUT(answers.Questions.size(), 3, 5000);
  QVERIFY2(answers.Questions[2].startsWith(QStringLiteral("The trace holds ")) &&
               answers.Questions[2].endsWith(QStringLiteral("not been saved. Opening drive.log replaces it: save "
                                                            "them first?")),
           qPrintable(answers.Questions[2]));
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  QTRY_COMPARE_WITH_TIMEOUT(w->windowTitle(), QStringLiteral("KestruneCanMonitor - drive.log"), 5000);
  QCOMPARE(TraceCount(w), 4);

  // OPEN asks before it clears the file's frames: Cancel keeps them.
  Connect(w, sim.Port());
  QCOMPARE(answers.Questions.size(), 4);
  QCOMPARE(answers.Questions[3], QStringLiteral("The trace shows drive.log. OPEN clears it."));
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  QCOMPARE(TraceCount(w), 4);
  answers.Answers = {QStringLiteral("OPEN")};
  Connect(w, sim.Port());
  QCOMPARE(answers.Questions.size(), 5);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QCOMPARE(w->windowTitle(), kCaption);
  QVERIFY(w->CaptureFile().isEmpty());
  QVERIFY2(w.Messages.empty(), qPrintable(ErrorsOf(w)));
}

void TCapturesTest::OpenFailuresAreShown() {
  TConfigHome home;
  QTemporaryDir dir;
  TWindow w;
  const QString missing = dir.path() + QStringLiteral("/missing.log");
  OpenByMenu(w, missing);
  QCOMPARE(w.Messages.size(), size_t{1});
  QCOMPARE(w.Messages[0].Title, QStringLiteral("KestruneCanMonitor - Error!"));
  // The file named as the system spells its path.
  QVERIFY2(w.Messages[0].Text.contains(QDir::toNativeSeparators(missing)), qPrintable(w.Messages[0].Text));

  const QString text = dir.path() + QStringLiteral("/notes.log");
  WriteFile(text, "Shopping list\nmilk\n");
  OpenByMenu(w, text);
  QCOMPARE(w.Messages.size(), size_t{2});
  QCOMPARE(w.Messages[1].Text, QStringLiteral("\"%1\" is not a candump log or Vector ASC file.").arg(QDir::toNativeSeparators(text)));
  QCOMPARE(w->windowTitle(), kCaption);
  QCOMPARE(TraceCount(w), 0);
  QCOMPARE(w->TableView->LineCount(), 0);

  // A file without a line end: said at once, where the line starts.
  const QString lineless = dir.path() + QStringLiteral("/lineless.log");
  WriteFile(lineless, QByteArray(4 << 20, 'A'));
  OpenByMenu(w, lineless);
  QCOMPARE(w.Messages.size(), size_t{3});
  QCOMPARE(w.Messages[2].Text, QStringLiteral("\"%1\" is not a capture: the line at byte 0 is longer than 64 KiB.")
                                   .arg(QDir::toNativeSeparators(lineless)));
#ifndef Q_OS_WIN
  // A FIFO no one writes to: refused at once, the window never waits for it.
  const QString fifo = dir.path() + QStringLiteral("/capture.fifo");
  QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  OpenByMenu(w, fifo);
  QCOMPARE(w.Messages.size(), size_t{4});
  QCOMPARE(w.Messages[3].Text,
           QStringLiteral("Cannot open \"%1\": not a regular file (a pipe, a device or a socket).").arg(fifo));
#endif
  QCOMPARE(TraceCount(w), 0);
}

void TCapturesTest::LargeOpenShowsProgressAndCancels() {
  TConfigHome home;
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/large.log");
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    std::string chunk;
    for (int i = 0; i < 3'000'000; ++i) {
      char line[64];
      // A bus of a hundred identifiers or so, as real ones are.
      const int n = std::snprintf(line, sizeof line, "(1600000000.%06d) can0 %03X#%02X%02X\n", i % 1000000, i % 97 * 7,
                                  i & 0xFF, (i >> 8) & 0xFF);
      chunk.append(line, static_cast<size_t>(n));
      if (chunk.size() > (1 << 20)) {
        file.write(chunk.data(), static_cast<qint64>(chunk.size()));
        chunk.clear();
      }
    }
    file.write(chunk.data(), static_cast<qint64>(chunk.size()));
  }
  TWindow w;
  w->pcData->setCurrentIndex(1);

  // The event loop keeps running: a timer of the window's own goes on ticking.
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 longestGap = 0;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, clock.elapsed() - last);
    last = clock.elapsed();
  });
  bool shown = false;
  int32_t framesAtCancel = 0;
  w->OpenProgressHook = [&](QProgressDialog& dialog) {
    if (shown || !dialog.isVisible()) return;
    shown = true;
    QCOMPARE(dialog.labelText(), QStringLiteral("Opening large.log..."));
    QVERIFY(dialog.value() > 0 && dialog.value() < dialog.maximum());
    // Nothing that clears the trace runs meanwhile.
    w->btPortClick();
    w->btClearTraceClick();
    framesAtCancel = TraceCount(w);
    QPushButton* cancel = dialog.findChild<QPushButton*>();
    QVERIFY(cancel);
    QTimer::singleShot(0, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
  };
  clock.start();
  ticker.start();
  w->OpenFileDialogHook = [path](const QString&, const QString&) { return path; };
  w->OpenCapture1->trigger();
  QVERIFY(w->LoadingCapture());
  QVERIFY(WaitOpened(w));
  ticker.stop();

  QVERIFY(shown);
  QVERIFY2(framesAtCancel > 0 && framesAtCancel < 3'000'000, qPrintable(QString::number(framesAtCancel)));
  QVERIFY2(longestGap < 2000, qPrintable(QString::number(longestGap)));
  // Cancelled: nothing of the file stays, and nothing was reported.
  QVERIFY2(w.Messages.empty(), qPrintable(ErrorsOf(w)));
  QCOMPARE(TraceCount(w), 0);
  QCOMPARE(w->mTrace->model()->rowCount(), 0);
  QCOMPARE(w->TableView->LineCount(), 0);
  QCOMPARE(w->windowTitle(), kCaption);
  QTRY_VERIFY_WITH_TIMEOUT(w->findChildren<QProgressDialog*>().isEmpty(), kWaitMs);
}

void TCapturesTest::RecordWhileCapturing() {
  TConfigHome home;
  QTemporaryDir dir;
  TSimulator sim;
  TWindow w;
  QCOMPARE(w->btRecord->text(), QStringLiteral("Record..."));
  QCOMPARE(w->btRecord->parentWidget(), w->Panel5);
  QVERIFY(!w->btRecord->isEnabled());  // nothing to record while closed
  QString answer;
  w->SaveFileDialogHook = [&](const QString&, const QString&, QString&) { return answer; };
  Connect(w, sim.Port());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QVERIFY(w->btRecord->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(TraceCount(w) >= 20, kWaitMs);

  // Record..., then Record... again: the frames in between.
  answer = dir.path() + QStringLiteral("/first");  // the filter's extension comes with it
  // The recording starts at the press; frames keep coming meanwhile.
  const int32_t pressed = TraceCount(w);
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  const int32_t started = TraceCount(w);
  QVERIFY(w->Recording());
  QVERIFY(w->btRecord->isChecked());
  QCOMPARE(w->btRecord->text(), QStringLiteral("Stop recording"));
  QTRY_VERIFY_WITH_TIMEOUT(TraceCount(w) >= started + 50, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(w->StatusBar->FieldText(TStatusBar::kRecording).startsWith("Recording to first.log: "),
                           kWaitMs);
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  QVERIFY(!w->Recording());
  QVERIFY(!w->btRecord->isChecked());
  QCOMPARE(w->btRecord->text(), QStringLiteral("Record..."));
  QCOMPARE(w->StatusBar->FieldText(TStatusBar::kRecording), QString());
  const QStringList first = FileLines(dir.path() + QStringLiteral("/first.log"));
  QVERIFY2(first.size() >= 50, qPrintable(QString::number(first.size())));
  QCOMPARE(w->StatusBar->NoteText(), QStringLiteral("Recorded %1 frames to first.log").arg(first.size()));

  // A second recording, in ASC, ended by CLOSE.
  answer = dir.path() + QStringLiteral("/second.asc");
  const int32_t secondPressed = TraceCount(w);
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  const int32_t secondStarted = TraceCount(w);
  QVERIFY(w->Recording());
  QTRY_VERIFY_WITH_TIMEOUT(TraceCount(w) >= secondStarted + 50, kWaitMs);
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  QVERIFY(!w->Recording());
  QVERIFY(!w->btRecord->isEnabled());
  QVERIFY2(w.Messages.empty(), qPrintable(ErrorsOf(w)));

  // Each recording holds the trace's frames from its press on, line for
  // line as Save trace... writes them: the first a stretch of them, the
  // second all up to the end of the capture.
  answer = dir.path() + QStringLiteral("/all.log");
  QTest::mouseClick(w->btSaveTrace, Qt::LeftButton);
  const QStringList all = FileLines(dir.path() + QStringLiteral("/all.log"));
  QCOMPARE(all.size(), TraceCount(w));
  const qsizetype at = all.indexOf(first.constFirst(), pressed);
  QVERIFY2(at >= pressed && at <= started, qPrintable(QStringLiteral("%1 %2 %3").arg(pressed).arg(at).arg(started)));
  QCOMPARE(all.mid(at, first.size()), first);
  const QStringList second = FileLines(dir.path() + QStringLiteral("/second.asc"));
  QCOMPARE(second.constLast(), QStringLiteral("End TriggerBlock"));
  const qsizetype secondFrames = second.size() - 5;  // four header lines and the end
  QVERIFY(secondFrames >= TraceCount(w) - secondStarted && secondFrames <= TraceCount(w) - secondPressed);

  // Recording until exit: the file is complete when the program ends.
  Connect(w, sim.Port());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  answer = dir.path() + QStringLiteral("/third.asc");
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  QVERIFY(w->Recording());
  QTRY_VERIFY_WITH_TIMEOUT(w->Recorder()->Status().Frames >= 10, kWaitMs);
  w.Destroy();
  const QStringList third = FileLines(dir.path() + QStringLiteral("/third.asc"));
  QVERIFY2(third.size() >= 15, qPrintable(third.join('\n')));
  QCOMPARE(third.constLast(), QStringLiteral("End TriggerBlock"));
}

void TCapturesTest::RecordingThatCannotWriteStops() {
  if (!QFile::exists(QStringLiteral("/dev/full"))) QSKIP("no /dev/full");
  TConfigHome home;
  QTemporaryDir dir;
  // A name that leads to a device where every write fails: a full disk.
  const QString full = dir.path() + QStringLiteral("/full.log");
  QVERIFY(QFile::link(QStringLiteral("/dev/full"), full));
  TSimulator sim;
  TWindow w;
  w->SaveFileDialogHook = [&](const QString&, const QString&, QString&) { return full; };
  Connect(w, sim.Port());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  QVERIFY(w->Recording());
  QTRY_VERIFY_WITH_TIMEOUT(!w.Messages.empty(), kWaitMs);
  QCOMPARE(w.ErrorTexts(),
           QStringList{QStringLiteral("Cannot write \"%1\": No space left on device. The recording has stopped.").arg(full)});
  QVERIFY(!w->Recording());
  QVERIFY(!w->btRecord->isChecked());
  QCOMPARE(w->btRecord->text(), QStringLiteral("Record..."));
  QCOMPARE(w->StatusBar->FieldText(TStatusBar::kRecording), QString());
  // The capture goes on.
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  const int32_t count = TraceCount(w);
  QTRY_VERIFY_WITH_TIMEOUT(TraceCount(w) > count + 10, kWaitMs);
}

#ifndef Q_OS_WIN
namespace {
std::vector<TCaptureFrame> ReadFrames(const QString& path, std::string& error) {
  std::vector<TCaptureFrame> frames;
  TCaptureReader reader;
  if (!reader.Open(path.toStdString())) {
    error = reader.Error();
    return frames;
  }
  TCaptureFrame f;
  while (reader.Next(f)) frames.push_back(f);
  error = reader.Error();
  return frames;
}

uint32_t SeqOf(const TCanFrame& f) {
  return uint32_t{f.Data[0]} | uint32_t{f.Data[1]} << 8 | uint32_t{f.Data[2]} << 16 | uint32_t{f.Data[3]} << 24;
}
}  // namespace
#endif

void TCapturesTest::RecordCutsNumberedFiles() {
#ifdef Q_OS_WIN
  QSKIP("needs kestrune-sim with its options as a child process");
#else
  TConfigHome home;
  QTemporaryDir dir;
  // About 500 frames a second, each with its sequence number.
  TSimulator sim({QStringLiteral("--flood"), QStringLiteral("100000000"), QStringLiteral("--paced")});
  TWindow w;
  w->SaveFileDialogHook = [&](const QString&, const QString&, QString&) { return dir.path() + "/drive.log"; };
  int dialogs = 0;
  w->RecordDialogHook = [&](TRecordDialog& dialog) {
    ++dialogs;
    dialog.cbRotateSize->setChecked(true);
    dialog.edRotateSize->setText(QStringLiteral("10k"));  // some 250 lines a file
    return true;
  };
  Connect(w, sim.Port());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  QVERIFY(w->Recording());
  QCOMPARE(dialogs, 1);
  QTRY_VERIFY_WITH_TIMEOUT(w->Recorder()->Status().Parts >= 4, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(
      w->StatusBar->FieldText(TStatusBar::kRecording)
          .startsWith(QStringLiteral("Recording to drive-%1.log: ").arg(w->Recorder()->Status().Parts, 4, 10, QLatin1Char('0'))),
      kWaitMs);
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  QVERIFY(!w->Recording());
  const TTraceRecorder::TStatus status = w->Recorder()->Status();
  QVERIFY2(w.Messages.empty(), qPrintable(ErrorsOf(w)));

  // Each part alone a whole capture; together every frame once, in order.
  QStringList expected;
  for (uint32_t part = 1; part <= status.Parts; ++part)
    expected << QStringLiteral("drive-%1.log").arg(part, 4, 10, QLatin1Char('0'));
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), expected);
  std::optional<uint32_t> next;
  uint64_t frames = 0;
  for (const QString& name : expected) {
    std::string error;
    const std::vector<TCaptureFrame> part = ReadFrames(dir.path() + QLatin1Char('/') + name, error);
    QVERIFY2(error.empty(), error.c_str());
    QVERIFY2(!part.empty(), qPrintable(name));
    QVERIFY2(QFileInfo(dir.path() + QLatin1Char('/') + name).size() < 11000 || name == expected.constLast(),
             qPrintable(name));
    for (const TCaptureFrame& f : part) {
      if (next) QCOMPARE(SeqOf(f.Frame), *next);
      next = SeqOf(f.Frame) + 1;
      ++frames;
    }
  }
  QCOMPARE(frames, status.Frames);
  QCOMPARE(w->StatusBar->NoteText(), QStringLiteral("Recorded %1 frames to %2 files, the last %3")
                                         .arg(frames)
                                         .arg(status.Parts)
                                         .arg(expected.constLast()));

  // The choices are the next recording's, and the settings file's.
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  QVERIFY(w->Recording());
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  w.Destroy();
  TIniData settings(SettingsPath());
  settings.Load();
  QCOMPARE(settings.Value("Record", "RotateSize"), std::optional<std::string>("10k"));
  TRecordDialog dialog;
  dialog.Restore(settings);
  QVERIFY(dialog.cbRotateSize->isChecked());
  QVERIFY(!dialog.cbStartOn->isChecked());
#endif
}

void TCapturesTest::RecordKeepsTheTriggersWindow() {
#ifdef Q_OS_WIN
  QSKIP("needs kestrune-sim with its options as a child process");
#else
  TConfigHome home;
  QTemporaryDir dir;
  // 100 every 10 ms, 7E0 once a second.
  TSimulator sim({QStringLiteral("--message"), QStringLiteral("100:10"), QStringLiteral("--message"),
                  QStringLiteral("7E0:1000")});
  TWindow w;
  w->SaveFileDialogHook = [&](const QString&, const QString&, QString&) { return dir.path() + "/window.blf"; };
  w->RecordDialogHook = [&](TRecordDialog& dialog) {
    dialog.cbStartOn->setChecked(true);
    dialog.edStartOn->setText(QStringLiteral("7E0"));
    dialog.sePre->setValue(0.5);
    dialog.cbStopOn->setChecked(true);
    dialog.edStopOn->setText(QStringLiteral("7E0"));
    dialog.sePost->setValue(0.3);
    // A filter that does not read keeps OK disabled and says why.
    dialog.edStopOn->setText(QStringLiteral("7G0"));
    if (dialog.Buttons->button(QDialogButtonBox::Ok)->isEnabled()) return false;
    if (!dialog.lbProblem->text().startsWith(QStringLiteral("Stop on: "))) return false;
    dialog.edStopOn->setText(QStringLiteral("7E0"));
    return dialog.Buttons->button(QDialogButtonBox::Ok)->isEnabled();
  };
  Connect(w, sim.Port());
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  // Pressed just after a 7E0: the next one, the start, has its whole
  // half second before it in the recording.
  const TKestruneTraceList& list = w->Connection().TraceList();
  auto startFrames = [&list] {
    int count = 0;
    for (int32_t i = 0; i < list.Count(); ++i) count += list.ItemAt(i)->Id() == 0x7E0 ? 1 : 0;
    return count;
  };
  const int seen = startFrames();
  QTRY_VERIFY_WITH_TIMEOUT(startFrames() > seen, kWaitMs);
  QTest::mouseClick(w->btRecord, Qt::LeftButton);
  QVERIFY(w->Recording());
  // The start frame comes within a second, the stop frame a second later;
  // the recording then ends by itself.
  QTRY_VERIFY_WITH_TIMEOUT(!w->Recording(), kWaitMs);
  QVERIFY(!w->btRecord->isChecked());
  QVERIFY2(w.Messages.empty(), qPrintable(ErrorsOf(w)));
  std::string error;
  const std::vector<TCaptureFrame> frames = ReadFrames(dir.path() + "/window.blf", error);
  QVERIFY2(error.empty(), error.c_str());
  std::vector<int64_t> marks;
  for (const TCaptureFrame& f : frames)
    if (f.Frame.Id == 0x7E0) marks.push_back(f.Micros);
  QCOMPARE(marks.size(), size_t{2});
  // From half a second before the start frame to 0.3 s after the stop frame,
  // give or take the 10 ms between frames (and a busy machine's lateness).
  const int64_t before = marks[0] - frames.front().Micros;
  const int64_t after = frames.back().Micros - marks[1];
  QVERIFY2(before <= 500000 && before >= 400000, qPrintable(QString::number(before)));
  QVERIFY2(after <= 300000 && after >= 200000, qPrintable(QString::number(after)));
  QCOMPARE(w->StatusBar->NoteText(), QStringLiteral("Recorded %1 frames to window.blf").arg(frames.size()));
#endif
}

QTEST_MAIN(TCapturesTest)
#include "tst_Captures.moc"
