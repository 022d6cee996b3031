// Saving the trace from the window: the save dialog's choices and the name's
// extension, the lines each format gets from real frames, an empty trace, a
// long save's progress dialog with the trace held still and its Cancel, and a
// file that cannot be written.

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "GuiSupport.h"
#include "capture/CaptureReader.h"
#include "connection/KestruneManager.h"
#include "protocol/KestrunePacket.h"
#include "store/KestruneTimeAnchor.h"
#include "store/KestruneTrace.h"
#include "support/ScriptedAdapter.h"

using namespace GuiTest;
using TestSupport::DataFrameBytes;
using TestSupport::MakeFrame;
using TestSupport::TScriptedAdapter;

namespace {

constexpr int kWaitMs = 15000;
const QString kCandumpFilter = QStringLiteral("candump log (*.log)");
const QString kAscFilter = QStringLiteral("Vector ASC (*.asc)");
const QString kPcapngFilter = QStringLiteral("pcapng for Wireshark (*.pcapng)");
const QString kPcapFilter = QStringLiteral("pcap (*.pcap)");
const QString kTrcFilter = QStringLiteral("PEAK TRC (*.trc)");
const QString kBlfFilter = QStringLiteral("Vector BLF (*.blf)");
// Long enough for the progress dialog and several progress steps.
constexpr int kLongTrace = 100000;
// Long enough that a Cancel pressed at the start of the save finds it running.
constexpr int kCancelledTrace = 2000000;
// A long save runs on a worker while the window goes on.
constexpr int kSaveWaitMs = 60000;

TCanFrame Standard(uint32_t id, std::vector<uint8_t> data) { return MakeFrame(id, std::move(data), true); }

#ifndef Q_OS_WIN
struct TAdapter : TScriptedAdapter {
  TAdapter() {
    Ack(TKestrunePacketInit::kId, 5);
    Ack(TKestrunePacketSetRate::kId, 5);
  }
  void Frame(const TCanFrame& frame, int delayMs = 0) { Send(DataFrameBytes(frame), delayMs); }
};
#endif

// Answers the window's save dialog as the test says and keeps what the
// window offered.
struct TSaveDialog {
  explicit TSaveDialog(TWindow& w) {
    w->SaveFileDialogHook = [this](const QString& folder, const QString& filters, QString& selected) {
      ++Calls;
      Folder = folder;
      Filters = filters;
      Offered = selected;
      if (!Filter.isEmpty()) selected = Filter;
      return Name;
    };
  }
  QString Name;    // the answer; empty: the user cancelled
  QString Filter;  // the filter the user picked; empty: the one offered
  int Calls = 0;
  QString Folder, Filters, Offered;
};

void Save(TWindow& w, TSaveDialog& dialog, const QString& name, const QString& filter = {}) {
  dialog.Name = name;
  dialog.Filter = filter;
  QTest::mouseClick(w->btSaveTrace, Qt::LeftButton);
}

QStringList FileLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("<no file>")};
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
  return lines;
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// Everything in the folder, hidden temporary files included.
QStringList Entries(const QTemporaryDir& dir) {
  return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name);
}

void Fill(TWindow& w, int count) {
  TKestruneTraceList& list = w->Connection().TraceList();
  for (int i = 0; i < count; ++i) {
    TCanFrame f = Standard(static_cast<uint32_t>(i) & 0x7FF, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
    f.TimeStamp = static_cast<uint32_t>(i);
    list.AddFrame(f);
  }
}

bool ButtonsEnabled(TWindow& w) {
  return w->btSaveTrace->isEnabled() && w->btClearTrace->isEnabled() && w->btPort->isEnabled();
}

}  // namespace

class TSaveTraceTest : public QObject {
  Q_OBJECT

 private slots:
  void SavesReceivedFramesInBothFormats();
  void EveryFormatReadsBack_data();
  void EveryFormatReadsBack();
  void NameChoosesTheFormat_data();
  void NameChoosesTheFormat();
  void EmptyTraceGivesAnEmptyCapture();
  void LongSaveHoldsTheTraceStill();
  void CancelledSaveLeavesTheFileAsItWas();
  void UnwritableFileIsReported();
};

void TSaveTraceTest::SavesReceivedFramesInBothFormats() {
#ifdef Q_OS_WIN
  QSKIP("needs the scripted adapter on a pseudo-terminal");
#else
  TConfigHome home;
  QTemporaryDir dir;
  TAdapter adapter;
  TWindow w;
  TSaveDialog dialog(w);
  int progressUpdates = 0;
  w->SaveProgressHook = [&](QProgressDialog&) { ++progressUpdates; };

  w->cbComPort->setEditText(QString::fromStdString(adapter.PortPath()));
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  adapter.Frame(Standard(0x123, {0xDE, 0xAD, 0xBE, 0xEF}));
  adapter.Frame(MakeFrame(0x12345678, {0x01}, false), 30);
  TCanFrame remote = Standard(0x7FF, {});
  remote.Remote = true;
  remote.Dlc = 2;
  adapter.Frame(remote, 30);
  TCanFrame twelve = Standard(0x300, {1, 2, 3, 4, 5, 6, 7, 8});
  twelve.Dlc = 12;  // more than a classic frame carries: written as the 8 bytes it has
  adapter.Frame(twelve, 30);
  const TKestruneTraceList& list = w->Connection().TraceList();
  QTRY_COMPARE_WITH_TIMEOUT(list.Count(), 4, kWaitMs);
  w->pcData->setCurrentIndex(1);

  // Saved while connected, with the times of the connection's anchor.
  Save(w, dialog, dir.path() + QStringLiteral("/capture"));
  QCOMPARE(dialog.Filters.section(QStringLiteral(";;"), 0, 1), kCandumpFilter + QStringLiteral(";;") + kAscFilter);
  QCOMPARE(dialog.Offered, kCandumpFilter);
  const TTimeAnchor anchor = w->Connection().TimeAnchor();
  QVERIFY(anchor.WallMicros > 0);
  auto micros = [&](int i) {
    return anchor.WallMicros + int64_t{static_cast<uint32_t>(list.ItemAt(i)->TimeStamp() - anchor.Tick)} * 1000;
  };
  auto stamp = [&](int i) {
    return QStringLiteral("(%1.%2)")
        .arg(micros(i) / 1000000, 10, 10, QLatin1Char('0'))
        .arg(micros(i) % 1000000, 6, 10, QLatin1Char('0'));
  };
  QCOMPARE(FileLines(dir.path() + QStringLiteral("/capture.log")),
           QStringList({stamp(0) + QStringLiteral(" can0 123#DEADBEEF"), stamp(1) + QStringLiteral(" can0 12345678#01"),
                        stamp(2) + QStringLiteral(" can0 7FF#R2"),
                        stamp(3) + QStringLiteral(" can0 300#0102030405060708")}));

  // The next dialog starts where the last save went, with its filter; the
  // name's extension picks ASC.
  Save(w, dialog, dir.path() + QStringLiteral("/capture.asc"));
  QCOMPARE(dialog.Folder, dir.path());
  QCOMPARE(dialog.Offered, kCandumpFilter);
  const QStringList asc = FileLines(dir.path() + QStringLiteral("/capture.asc"));
  QCOMPARE(asc.size(), 9);
  QVERIFY2(asc[0].startsWith(QStringLiteral("date ")), qPrintable(asc[0]));
  QCOMPARE(asc[1], QStringLiteral("base hex  timestamps absolute"));
  QCOMPARE(asc[2], QStringLiteral("no internal events logged"));
  QCOMPARE(asc[3], QStringLiteral("Begin Triggerblock ") + asc[0].mid(5));
  QCOMPARE(asc[8], QStringLiteral("End TriggerBlock"));
  const QStringList expected{"1 123 Rx d 4 DE AD BE EF", "1 12345678x Rx d 1 01", "1 7FF Rx r 2",
                             "1 300 Rx d 8 01 02 03 04 05 06 07 08"};
  for (int i = 0; i < 4; ++i) {
    const QString line = asc[4 + i].simplified();
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    QCOMPARE(line.mid(blank + 1), expected[i]);
    // Offsets in microseconds from the first frame, as the ticks say.
    const QString first = asc[4].simplified().section(QLatin1Char(' '), 0, 0);
    QCOMPARE(qRound64(line.left(blank).toDouble() * 1e6) - qRound64(first.toDouble() * 1e6), micros(i) - micros(0));
  }

  // A cancelled dialog writes nothing; a trace this short needs no progress.
  Save(w, dialog, QString());
  QCOMPARE(dialog.Calls, 3);
  QCOMPARE(Entries(dir), QStringList({"capture.asc", "capture.log"}));
  QCOMPARE(progressUpdates, 0);
  QVERIFY(w.Messages.empty());
#endif
}

void TSaveTraceTest::EveryFormatReadsBack_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("filter");
  QTest::addColumn<int>("format");
  // A name without extension takes the filter's; a name with one, its own.
  QTest::newRow("candump") << "cap" << kCandumpFilter << int(TCaptureFormat::Candump);
  QTest::newRow("ASC") << "cap.asc" << kCandumpFilter << int(TCaptureFormat::Asc);
  QTest::newRow("pcapng") << "cap" << kPcapngFilter << int(TCaptureFormat::Pcapng);
  QTest::newRow("pcap") << "cap.pcap" << kAscFilter << int(TCaptureFormat::Pcap);
  QTest::newRow("TRC") << "cap" << kTrcFilter << int(TCaptureFormat::Trc);
  QTest::newRow("BLF") << "cap.BLF" << kCandumpFilter << int(TCaptureFormat::Blf);
}

void TSaveTraceTest::EveryFormatReadsBack() {
  QFETCH(QString, file);
  QFETCH(QString, filter);
  QFETCH(int, format);
  TConfigHome home;
  QTemporaryDir dir;
  TWindow w;
  TSaveDialog dialog(w);
  TKestruneTraceList& list = w->Connection().TraceList();
  // Both identifier kinds, a remote request, empty and full data, times
  // that step by less than and more than a second.
  std::vector<TCanFrame> frames{Standard(0x000, {}), MakeFrame(0x1FFFFFFF, {0xFF, 0x00, 0x7F}, false),
                                Standard(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}), Standard(0x123, {})};
  frames[3].Remote = true;
  frames[3].Dlc = 3;
  const uint32_t ticks[] = {1000, 1001, 4321, 70000};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].TimeStamp = ticks[i];
    list.AddFrame(frames[i]);
  }

  Save(w, dialog, dir.path() + QLatin1Char('/') + file, filter);
  QVERIFY2(w.Messages.empty(), w.Messages.empty() ? "" : qPrintable(w.Messages[0].Text));
  QCOMPARE(dialog.Filters.split(QStringLiteral(";;")),
           QStringList({kCandumpFilter, kAscFilter, kPcapngFilter, kPcapFilter, kTrcFilter, kBlfFilter}));
  const QStringList written = Entries(dir);
  QCOMPARE(written.size(), 1);
  const std::string path = (dir.path() + QLatin1Char('/') + written[0]).toStdString();

  TCaptureFrame read;
  std::size_t count = 0;
  {  // closed before the file is saved over: Windows replaces no open file
    TCaptureReader reader;
    QVERIFY2(reader.Open(path), reader.Error().c_str());
    while (reader.Next(read)) {
      QVERIFY(count < frames.size());
      const TCanFrame& f = frames[count];
      QCOMPARE(read.Frame.Id, f.Id);
      QCOMPARE(read.Frame.Standard, f.Standard);
      QCOMPARE(read.Frame.Remote, f.Remote);
      QCOMPARE(read.Frame.Dlc, f.Dlc);
      if (!f.Remote)
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(read.Frame.Data), f.Dlc),
                 QByteArray(reinterpret_cast<const char*>(f.Data), f.Dlc));
      QCOMPARE(read.RelativeMicros, int64_t{ticks[count] - ticks[0]} * 1000);
      ++count;
    }
    QVERIFY2(reader.Error().empty(), reader.Error().c_str());
    QCOMPARE(int(reader.Format()), format);
    QCOMPARE(count, frames.size());
  }

  // A long save goes through the progress dialog in every format alike.
  for (int i = 0; i < kLongTrace; ++i) {
    TCanFrame f = MakeFrame(static_cast<uint32_t>(i), {static_cast<uint8_t>(i)}, false);
    f.TimeStamp = 80000 + static_cast<uint32_t>(i);
    list.AddFrame(f);
  }
  int updates = 0;
  w->SaveProgressHook = [&](QProgressDialog&) { ++updates; };
  Save(w, dialog, QString::fromStdString(path));
  QVERIFY(w->Saving());
  QTRY_VERIFY_WITH_TIMEOUT(!w->Saving(), kSaveWaitMs);
  QVERIFY(updates >= 1);
  QVERIFY2(w.Messages.empty(), w.Messages.empty() ? "" : qPrintable(w.Messages[0].Text));
  QCOMPARE(Entries(dir), written);
  TCaptureReader again;
  QVERIFY2(again.Open(path), again.Error().c_str());
  count = 0;
  TCaptureFrame last;
  while (again.Next(read)) {
    ++count;
    last = read;
  }
  QVERIFY2(again.Error().empty(), again.Error().c_str());
  QCOMPARE(count, frames.size() + kLongTrace);
  QCOMPARE(last.Frame.Id, uint32_t{kLongTrace - 1});
  QCOMPARE(last.RelativeMicros, int64_t{80000 + kLongTrace - 1 - ticks[0]} * 1000);
}

void TSaveTraceTest::NameChoosesTheFormat_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("asc");
  QTest::newRow("no extension, candump") << "cap" << kCandumpFilter << "cap.log" << false;
  QTest::newRow("no extension, ASC") << "cap" << kAscFilter << "cap.asc" << true;
  QTest::newRow(".log with the ASC filter") << "cap.log" << kAscFilter << "cap.log" << false;
  QTest::newRow(".asc with the candump filter") << "cap.asc" << kCandumpFilter << "cap.asc" << true;
  QTest::newRow("upper-case extension") << "CAP.ASC" << kCandumpFilter << "CAP.ASC" << true;
  QTest::newRow("other extension: the filter") << "cap.txt" << kAscFilter << "cap.txt" << true;
  QTest::newRow("dot in the folder only") << "v1.2/cap" << kAscFilter << "v1.2/cap.asc" << true;
  QTest::newRow("non-ASCII name") << "Fahrt München ✓" << kCandumpFilter << "Fahrt München ✓.log" << false;
}

void TSaveTraceTest::NameChoosesTheFormat() {
  QFETCH(QString, name);
  QFETCH(QString, filter);
  QFETCH(QString, file);
  QFETCH(bool, asc);
  TConfigHome home;
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("v1.2")));
  TWindow w;
  TSaveDialog dialog(w);
  Fill(w, 1);

  Save(w, dialog, dir.path() + QLatin1Char('/') + name, filter);
  QVERIFY2(w.Messages.empty(), w.Messages.empty() ? "" : qPrintable(w.Messages[0].Text));
  const QString path = dir.path() + QLatin1Char('/') + file;
  QVERIFY2(QFile::exists(path), qPrintable(path));
  QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
  const QStringList lines = FileLines(path);
  if (asc) {
    QVERIFY2(lines.size() == 6 && lines[0].startsWith(QStringLiteral("date ")), qPrintable(lines.join('\n')));
  } else {
    QCOMPARE(lines.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\(\\d{10}\\.\\d{6}\\) can0 000#0000$")).match(lines[0]).hasMatch(),
             qPrintable(lines[0]));
  }
}

void TSaveTraceTest::EmptyTraceGivesAnEmptyCapture() {
  TConfigHome home;
  QTemporaryDir dir;
  TWindow w;  // never connected
  TSaveDialog dialog(w);
  QVERIFY(w->btSaveTrace->isEnabled());
  Save(w, dialog, dir.path() + QStringLiteral("/empty.log"));
  QCOMPARE(FileBytes(dir.path() + QStringLiteral("/empty.log")), QByteArray());

  // ASC dates its header even without frames: with the time of saving, as no
  // connection has given one.
  Save(w, dialog, dir.path() + QStringLiteral("/empty.asc"));
  const QStringList asc = FileLines(dir.path() + QStringLiteral("/empty.asc"));
  QCOMPARE(asc.size(), 5);
  QCOMPARE(asc[4], QStringLiteral("End TriggerBlock"));
  const int year = asc[0].section(QLatin1Char(' '), -1).toInt();
  QVERIFY2(year >= QDate::currentDate().year() - 1, qPrintable(asc[0]));
  QVERIFY(w.Messages.empty());
}

void TSaveTraceTest::LongSaveHoldsTheTraceStill() {
  TConfigHome home;
  QTemporaryDir dir;
  TWindow w;
  TSaveDialog dialog(w);
  Fill(w, kLongTrace);
  w->pcData->setCurrentIndex(1);

  int updates = 0;
  int maximum = 0;
  bool blocked = true;
  w->SaveProgressHook = [&](QProgressDialog& progress) {
    ++updates;
    maximum = progress.maximum();
    blocked = blocked && !w->btSaveTrace->isEnabled() && !w->btClearTrace->isEnabled() && !w->btPort->isEnabled();
    // Nothing the user or a handler can reach clears the entries being
    // written: Clear trace, OPEN (which clears), another save.
    QTest::mouseClick(w->btClearTrace, Qt::LeftButton);
    w->btClearTraceClick();
    w->btPortClick();
    w->btSaveTraceClick();
    // Frames that arrive meanwhile are for the next save.
    w->Connection().TraceList().AddFrame(Standard(0x7AA, {}));
  };
  Save(w, dialog, dir.path() + QStringLiteral("/long.log"));
  QVERIFY(w->Saving());
  QTRY_VERIFY_WITH_TIMEOUT(!w->Saving(), kSaveWaitMs);

  // As it goes (a fast machine may be through before the first) and at its end.
  QVERIFY2(updates >= 1, qPrintable(QString::number(updates)));
  QCOMPARE(maximum, kLongTrace);
  QVERIFY(blocked);
  QCOMPARE(dialog.Calls, 1);
  QVERIFY2(w.Messages.empty(), w.Messages.empty() ? "" : qPrintable(w.Messages[0].Text));
  QCOMPARE(w->Connection().TraceList().Count(), kLongTrace + updates);
  const QStringList lines = FileLines(dir.path() + QStringLiteral("/long.log"));
  QCOMPARE(lines.size(), kLongTrace);
  QVERIFY2(lines.constLast().endsWith(QStringLiteral(" can0 69F#9F86")), qPrintable(lines.constLast()));
  QVERIFY(ButtonsEnabled(w));
  QVERIFY(w->findChildren<QProgressDialog*>().isEmpty());
  QCOMPARE(Entries(dir), QStringList{"long.log"});
}

void TSaveTraceTest::CancelledSaveLeavesTheFileAsItWas() {
  TConfigHome home;
  QTemporaryDir dir;
  TWindow w;
  TSaveDialog dialog(w);
  Fill(w, kCancelledTrace);
  int updates = 0;
  // The user's click arrives as an event while the save runs, as it does
  // once the dialog shows: only a window that processes its events hears it.
  w->SaveProgressHook = [&](QProgressDialog& progress) {
    if (++updates > 1) return;
    progress.show();
    QPushButton* cancel = progress.findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QTimer::singleShot(0, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
  };

  // No file before: none after, and no temporary file either.
  const QString path = dir.path() + QStringLiteral("/capture.log");
  Save(w, dialog, path);
  QTRY_VERIFY_WITH_TIMEOUT(!w->Saving(), kSaveWaitMs);
  QVERIFY(updates >= 2);
  QCOMPARE(Entries(dir), QStringList());

  // An earlier capture under the name stays whole.
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("(0000000001.000000) can0 123#01\n");
  }
  updates = 0;
  Save(w, dialog, path);
  QTRY_VERIFY_WITH_TIMEOUT(!w->Saving(), kSaveWaitMs);
  QVERIFY(updates >= 2);
  QCOMPARE(FileBytes(path), QByteArray("(0000000001.000000) can0 123#01\n"));
  QCOMPARE(Entries(dir), QStringList{"capture.log"});

  QVERIFY(w.Messages.empty());
  QCOMPARE(w->Connection().TraceList().Count(), kCancelledTrace);
  QVERIFY(ButtonsEnabled(w));
  QVERIFY(w->findChildren<QProgressDialog*>().isEmpty());
}

void TSaveTraceTest::UnwritableFileIsReported() {
  TConfigHome home;
  QTemporaryDir dir;
  TWindow w;
  TSaveDialog dialog(w);
  Fill(w, 3);
  // A folder that is a regular file stops even root.
  const QString plain = dir.path() + QStringLiteral("/Notizen ü");
  {
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("notes\n");
  }
  const QString path = plain + QStringLiteral("/capture.log");
  Save(w, dialog, path);
  QCOMPARE(w.Messages.size(), size_t{1});
  QCOMPARE(w.Messages[0].Title, QStringLiteral("KestruneCanMonitor - Error!"));
  // The path as the system spells it.
  const QString prefix = QStringLiteral("Cannot create \"") + QDir::toNativeSeparators(path) + QStringLiteral("\": ");
  QVERIFY2(w.Messages[0].Text.startsWith(prefix) && w.Messages[0].Text.size() > prefix.size() + 1,
           qPrintable(w.Messages[0].Text));
  QCOMPARE(FileBytes(plain), QByteArray("notes\n"));

  // The window goes on as before: the next save works.
  QVERIFY(ButtonsEnabled(w));
  Save(w, dialog, dir.path() + QStringLiteral("/capture.log"));
  QCOMPARE(FileLines(dir.path() + QStringLiteral("/capture.log")).size(), 3);
  QCOMPARE(w.Messages.size(), size_t{1});
}

QTEST_MAIN(TSaveTraceTest)
#include "tst_SaveTrace.moc"
