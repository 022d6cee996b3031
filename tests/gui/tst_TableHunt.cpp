// Hunting a signal on the Table page, as painted: bytes that changed light up
// in the up or down colour and fade over the hold time, Notch keeps a noisy
// bit dark while another still lights up (Clear notches undoes it), silent
// lines are greyed and hidden on request, the optional columns and that
// choice survive a restart; and the status bar's capture fields while the
// simulated adapter sends.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>

#include "FilterBar.h"
#include "FrameTableDelegate.h"
#include "GuiSupport.h"
#include "analysis/KestruneStats.h"
#include "connection/KestruneManager.h"
#include "store/KestruneTable.h"

using namespace GuiTest;

namespace {

TCanFrame Frame(uint32_t id, std::vector<uint8_t> data, uint32_t ts) {
  TCanFrame f;
  f.Id = id;
  f.Standard = true;
  f.Dlc = static_cast<int32_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) f.Data[i] = data[i];
  f.TimeStamp = ts;
  return f;
}

// The window receiving as while connected, on a clock the test sets: frames
// go through the manager into the stores and the statistics, and each tick
// does the timer's work and lets the view repaint.
struct THunt : TWindow {
  THunt() {
    Window->Connection().Table().SetOnNewItem(TNewItemEvent::Of<&TfmMain::AddTableRow>(Window.get()));
    Window->TableView->SetClock([this] { return Now; });
    Window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Window.get()));
  }
  void Receive(const std::vector<TCanFrame>& frames) {
    for (const TCanFrame& f : frames) Window->Connection().OnFrame(f);
  }
  void Tick(uint32_t now) {
    Now = now;
    Window->tmUpdateTimer();
    QTest::qWait(30);
  }
  // The middle of data byte `i` of line `row`, on the cell's top pixel row
  // (above the glyphs, inside the highlight).
  QPoint Byte(int row, int i) const {
    const QModelIndex index = Window->TableView->model()->index(row, TFrameTableModel::kColData);
    const QRect cell = Window->TableView->visualRect(index);
    const QString text = index.data().toString();
    const QFontMetrics metrics(Window->TableView->font());
    const int margin = Window->TableView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    const int left = cell.left() + margin + metrics.horizontalAdvance(text.left(3 * i));
    return {left + metrics.horizontalAdvance(text.mid(3 * i, 2)) / 2, cell.top() + 1};
  }
  // The colour most of byte `i`'s pixels have: its background, whatever the
  // font's glyphs cover (a tall font reaches the cell's top rows).
  QColor Painted(int row, int i) const {
    const QImage image = OnScreen(Window->TableView->viewport());
    const QModelIndex index = Window->TableView->model()->index(row, TFrameTableModel::kColData);
    const QRect cell = Window->TableView->visualRect(index);
    const QString text = index.data().toString();
    const QFontMetrics metrics(Window->TableView->font());
    const QPoint middle = Byte(row, i);
    const int half = std::max(1, metrics.horizontalAdvance(text.mid(3 * i, 2)) / 2 - 1);
    std::map<QRgb, int> counts;
    for (int y = cell.top() + 1; y < cell.bottom(); ++y)
      for (int x = middle.x() - half; x <= middle.x() + half; ++x)
        if (image.rect().contains(x, y)) ++counts[image.pixel(x, y)];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? QColor() : QColor::fromRgb(most->first);
  }
  QPalette Palette() const { return Window->TableView->viewport()->palette(); }
  QColor Base() const { return Palette().color(QPalette::Base); }
  QColor Up() const { return TFrameTableDelegate::UpColor(Palette()); }
  QColor Down() const { return TFrameTableDelegate::DownColor(Palette()); }
  // The darkest pixel of a cell: its text colour where a glyph's stem covers
  // whole pixels.
  int DarkestIn(int row, int column) const {
    const QRect cell = Window->TableView->visualRect(Window->TableView->model()->index(row, column));
    const QImage image = OnScreen(Window->TableView->viewport()).copy(cell);
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, image.pixelColor(x, y).lightness());
    return darkest;
  }
  QStringList Ids() const {
    QStringList ids;
    for (const QString& line : Lines()) ids << line.section(QLatin1Char('|'), 0, 0);
    return ids;
  }
  uint32_t Now = 1000;
};

bool Near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

#define QVERIFY_COLOR(actual, expected)                                                                    \
  QVERIFY2(Near(actual, expected), qPrintable(QStringLiteral("painted %1, expected %2").arg(             \
                                                  (actual).name(), (expected).name())))

// Runs `pick` on the menu that `open` pops up, then closes it.
void WithPopup(const std::function<void()>& open, const std::function<void(QMenu&)>& pick) {
  QTimer::singleShot(0, [pick] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    pick(*menu);
    menu->close();
  });
  open();
}

void OpenHeaderMenu(TfmMain& w) {
  QHeaderView* header = w.TableView->header();
  emit header->customContextMenuRequested(QPoint(5, header->height() / 2));
}

}  // namespace

class TTableHuntTest : public QObject {
  Q_OBJECT

 private slots:
  void ChangedBytesLightUpAndFade();
  void NotchKeepsNoiseDark();
  void SilentLinesGreyAndHide();
  void OptionalColumnsAreRemembered();
  void StatusBarShowsTheCapture();
};

void TTableHuntTest::ChangedBytesLightUpAndFade() {
  TConfigHome home;
  THunt w;
  w.Receive({Frame(0x100, {0x10, 0x20, 0x30}, 1000), Frame(0x200, {0x01}, 1000)});
  w.Tick(1000);
  // A first value is no change.
  QVERIFY_COLOR(w.Painted(0, 0), w.Base());
  w.Receive({Frame(0x100, {0x11, 0x1F, 0x30}, 1100)});
  w.Tick(1100);
  QVERIFY_COLOR(w.Painted(0, 0), w.Up());
  QVERIFY_COLOR(w.Painted(0, 1), w.Down());
  QVERIFY_COLOR(w.Painted(0, 2), w.Base());
  QVERIFY_COLOR(w.Painted(1, 0), w.Base());
  QVERIFY(!Near(w.Up(), w.Down(), 60));

  // The timer alone repaints the fading bytes: half way, half the colour.
  w.Tick(1600);
  QVERIFY_COLOR(w.Painted(0, 0), TFrameTableDelegate::Blend(w.Base(), w.Up(), 0.5));
  QVERIFY_COLOR(w.Painted(0, 1), TFrameTableDelegate::Blend(w.Base(), w.Down(), 0.5));
  // Past the hold time the background is back, and the repaints stop.
  w.Tick(2000);
  w.Tick(2400);
  QVERIFY_COLOR(w.Painted(0, 0), w.Base());
  QVERIFY_COLOR(w.Painted(0, 1), w.Base());
  QCOMPARE(w->TableView->Model().FadingCount(), 0);

  // Without the window's ticks (the port closed, a file opened) the
  // highlights fade all the same, on the same clock.
  w.Receive({Frame(0x100, {0x12, 0x1F, 0x30}, 3000)});
  w.Tick(3000);
  QVERIFY_COLOR(w.Painted(0, 0), w.Up());
  w.Now = 3500;
  QTRY_VERIFY(Near(w.Painted(0, 0), TFrameTableDelegate::Blend(w.Base(), w.Up(), 0.5)));
  w.Now = 4400;
  QTRY_VERIFY(Near(w.Painted(0, 0), w.Base()));
  QTRY_COMPARE(w->TableView->Model().FadingCount(), 0);
  // Paused, they stand still with the rest of the view.
  w.Receive({Frame(0x100, {0x13, 0x1F, 0x30}, 4500)});
  w.Tick(4500);
  w->FilterBar->btPause->click();
  w.Now = 5000;
  QTest::qWait(600);
  QVERIFY_COLOR(w.Painted(0, 0), w.Up());
  w->FilterBar->btPause->click();
  w.Tick(5000);
  QVERIFY_COLOR(w.Painted(0, 0), TFrameTableDelegate::Blend(w.Base(), w.Up(), 0.5));

  // A dark palette gets its own colours, still apart, under light text.
  QPalette dark;
  dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::Text, Qt::white);
  QVERIFY(TFrameTableDelegate::UpColor(dark).lightness() < 128);
  QVERIFY(TFrameTableDelegate::DownColor(dark).lightness() < 128);
  QVERIFY(!Near(TFrameTableDelegate::UpColor(dark), TFrameTableDelegate::DownColor(dark), 60));
  QVERIFY(w.Up().lightness() > 128 && w.Down().lightness() > 128);
}

void TTableHuntTest::NotchKeepsNoiseDark() {
  TConfigHome home;
  THunt w;
  // Byte 0 flickers (a counter's low bit); byte 1 is the switch.
  w.Receive({Frame(0x300, {0x00, 0x00}, 1000), Frame(0x300, {0x01, 0x00}, 1050), Frame(0x300, {0x00, 0x00}, 1100)});
  w.Tick(1100);
  QVERIFY_COLOR(w.Painted(0, 0), w.Down());
  QTest::keySequence(w.Window.get(), QKeySequence(Qt::CTRL | Qt::Key_N));
  QTest::qWait(30);
  QVERIFY_COLOR(w.Painted(0, 0), w.Base());

  // The flicker goes on and the switch moves: only the switch lights up.
  w.Receive({Frame(0x300, {0x01, 0x00}, 1150), Frame(0x300, {0x00, 0x04}, 1200)});
  w.Tick(1200);
  QVERIFY_COLOR(w.Painted(0, 0), w.Base());
  QVERIFY_COLOR(w.Painted(0, 1), w.Up());
  // A change in a bit outside the notch still shows in the noisy byte.
  w.Receive({Frame(0x300, {0x02, 0x04}, 1250)});
  w.Tick(1250);
  QVERIFY_COLOR(w.Painted(0, 0), w.Up());

  // Clear notches: the flicker lights up again from its next change.
  w.Tick(2400);
  QVERIFY_COLOR(w.Painted(0, 0), w.Base());
  QTest::keySequence(w.Window.get(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
  w.Receive({Frame(0x300, {0x03, 0x04}, 2500)});
  w.Tick(2500);
  QVERIFY_COLOR(w.Painted(0, 0), w.Up());
  // The buttons do the same as the keys.
  QTest::mouseClick(w->btNotch, Qt::LeftButton);
  QTest::qWait(30);
  QVERIFY_COLOR(w.Painted(0, 0), w.Base());
  QTest::mouseClick(w->btClearNotches, Qt::LeftButton);
  w.Receive({Frame(0x300, {0x02, 0x04}, 2600)});
  w.Tick(2600);
  QVERIFY_COLOR(w.Painted(0, 0), w.Down());
}

void TTableHuntTest::SilentLinesGreyAndHide() {
  TConfigHome home;
  THunt w;
  w.Receive({Frame(0x100, {1}, 1000), Frame(0x200, {1}, 1000)});
  w.Tick(1000);
  const int text = w.Palette().color(QPalette::Text).lightness();
  const int grey = w.Palette().color(QPalette::Disabled, QPalette::Text).lightness();
  QVERIFY(grey - text > 40);
  QVERIFY(std::abs(w.DarkestIn(0, TFrameTableModel::kColId) - text) < 20);

  // 0x200 keeps sending; 0x100 falls silent after five seconds.
  for (uint32_t t = 2000; t <= 6000; t += 1000) {
    w.Receive({Frame(0x200, {1}, t)});
    w.Tick(t);
  }
  QVERIFY(std::abs(w.DarkestIn(0, TFrameTableModel::kColId) - text) < 20);
  w.Receive({Frame(0x200, {1}, 6100)});
  w.Tick(6100);
  for (int column : {TFrameTableModel::kColId, TFrameTableModel::kColData, TFrameTableModel::kColCount})
    QVERIFY2(std::abs(w.DarkestIn(0, column) - grey) < 20, qPrintable(QString::number(column)));
  QVERIFY(std::abs(w.DarkestIn(1, TFrameTableModel::kColId) - text) < 20);

  // Hidden on request, back when it sends again; the view shows the change.
  w->HideSilent1->trigger();
  QCOMPARE(w.Ids(), QStringList{"200"});
  w.Receive({Frame(0x100, {2}, 6200)});
  w.Tick(6200);
  QCOMPARE(w.Ids(), (QStringList{"100", "200"}));
  QVERIFY(std::abs(w.DarkestIn(0, TFrameTableModel::kColId) - text) < 20);
  // Silent again past the timeout, while the filter also hides 0x200.
  w->FilterBar->ShowOnlyIdentifier(QStringLiteral("100"));
  w.Tick(11300);
  QCOMPARE(w->TableView->LineCount(), 0);
  w->HideSilent1->trigger();
  QCOMPARE(w.Ids(), QStringList{"100"});

  // Frames that wait through a pause wake their line at once on resuming,
  // without it going away for a moment; lines without any fall silent.
  w->FilterBar->ShowOnlyIdentifier(QString());
  w->HideSilent1->trigger();
  w.Receive({Frame(0x100, {3}, 11400), Frame(0x200, {1}, 11400)});
  w.Tick(11400);
  QCOMPARE(w.Ids(), (QStringList{"100", "200"}));
  w->FilterBar->btPause->click();
  w.Receive({Frame(0x200, {2}, 12000)});
  w.Tick(17000);
  QSignalSpy layouts(w->TableView->model(), &QAbstractItemModel::layoutAboutToBeChanged);
  w->FilterBar->btPause->click();
  QCOMPARE(w.Ids(), QStringList{"200"});
  QCOMPARE(layouts.size(), 1);
}

void TTableHuntTest::OptionalColumnsAreRemembered() {
  TConfigHome home;
  QTemporaryDir dir;
  const QString dbc = dir.filePath(QStringLiteral("cycle.dbc"));
  {
    QFile file(dbc);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\nBO_ 256 Status: 2 ECU\n"
               " SG_ Mode : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n"
               "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\nBA_ \"GenMsgCycleTime\" BO_ 256 100;\n");
  }
  const QStringList wanted{"Frames/s", "Jitter", "Period max", "Expected cycle"};
  {
    THunt w;
    QHeaderView* header = w->TableView->header();
    for (int c = TFrameTableModel::kFirstOptionalColumn; c < TFrameTableModel::kColumnCount; ++c)
      QVERIFY(header->isSectionHidden(c));
    // Expected cycle can be chosen only with a DBC file loaded.
    WithPopup([&] { OpenHeaderMenu(*w); },
              [&](QMenu& menu) {
                for (QAction* action : menu.actions())
                  if (action->text() == QStringLiteral("Expected cycle")) QVERIFY(!action->isEnabled());
              });
    QVERIFY(w->LoadDbcFile(dbc));
    WithPopup([&] { OpenHeaderMenu(*w); },
              [&](QMenu& menu) {
                for (QAction* action : menu.actions())
                  if (wanted.contains(action->text())) action->trigger();
              });
    w->HideSilent1->trigger();
    w.Receive({Frame(0x100, {1, 2}, 1000), Frame(0x100, {1, 2}, 1100), Frame(0x100, {1, 2}, 1300)});
    w.Tick(1300);
    const QAbstractItemModel* model = w->TableView->model();
    QCOMPARE(model->index(0, TFrameTableModel::kColFramesPerSecond).data().toString(), QStringLiteral("6.7"));
    QCOMPARE(model->index(0, TFrameTableModel::kColPeriodMax).data().toString(), QStringLiteral("200"));
    QCOMPARE(model->index(0, TFrameTableModel::kColJitter).data().toString(), QStringLiteral("50.0"));
    QCOMPARE(model->index(0, TFrameTableModel::kColCycle).data().toString(), QStringLiteral("100"));
    QVERIFY(header->sectionSize(TFrameTableModel::kColCycle) > 0);
    // Clear table: the line that comes back starts its statistics over.
    QTest::mouseClick(w->btClearTable, Qt::LeftButton);
    w.Receive({Frame(0x100, {1, 2}, 2000), Frame(0x100, {1, 2}, 2010)});
    w.Tick(2010);
    QCOMPARE(model->index(0, TFrameTableModel::kColCount).data().toString(), QStringLiteral("2"));
    QCOMPARE(model->index(0, TFrameTableModel::kColPeriodMax).data().toString(), QStringLiteral("10"));
    QCOMPARE(model->index(0, TFrameTableModel::kColJitter).data().toString(), QStringLiteral("0.0"));
    w.Destroy();
  }
  const QByteArray settings = home.Read();
  QVERIFY2(settings.contains("[TableColumns]"), settings.constData());
  QVERIFY2(settings.contains("FramesPerSecond=1") && !settings.contains("PeriodMin") &&
               settings.contains("ExpectedCycle=1") && settings.contains("HideSilent=1"),
           settings.constData());

  // The next start shows them again (Expected cycle with the DBC file, which
  // is remembered too), in the designed order after the designed columns.
  THunt again;
  QHeaderView* header = again->TableView->header();
  for (int c = TFrameTableModel::kFirstOptionalColumn; c < TFrameTableModel::kColumnCount; ++c) {
    const QString caption = again->TableView->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(header->isSectionHidden(c), !wanted.contains(caption));
    QVERIFY(header->visualIndex(c) > header->visualIndex(TFrameTableModel::kColPeriod));
  }
  QVERIFY(again->HideSilent1->isChecked());
  QVERIFY(again->TableView->Model().HideSilent());
  // Without the DBC file the chosen cycle column waits, hidden.
  again->UnloadDbcFile(again->DbcFiles().value(0));
  QVERIFY(header->isSectionHidden(TFrameTableModel::kColCycle));
  QVERIFY(again->TableView->ColumnChosen(TFrameTableModel::kColCycle));
}

void TTableHuntTest::StatusBarShowsTheCapture() {
  TConfigHome home;
  TSimulator sim;
  KESTRUNE_REQUIRE_SIMULATOR(sim);
  TWindow w;
  w->cbCanRate->setCurrentIndex(w->cbCanRate->findText(QStringLiteral("500 Kbit/sec")));
  w->cbComPort->setEditText(sim.Port());
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  TStatusBar& bar = *w->StatusBar;
  const QRegularExpression traffic(QStringLiteral("^(\\d+) frames/s, bus load (\\d+\\.\\d) %$"));
  QTRY_VERIFY_WITH_TIMEOUT(traffic.match(bar.FieldText(TStatusBar::kTraffic)).hasMatch(), 10000);
  QTRY_VERIFY_WITH_TIMEOUT(traffic.match(bar.FieldText(TStatusBar::kTraffic)).captured(1).toInt() > 0, 10000);
  const QRegularExpression link(QStringLiteral("^Link: (\\d+) bytes, (\\d+) noise, (\\d+) service$"));
  const auto linkMatch = link.match(bar.FieldText(TStatusBar::kLink));
  QVERIFY2(linkMatch.hasMatch(), qPrintable(bar.FieldText(TStatusBar::kLink)));
  QVERIFY(linkMatch.captured(1).toLongLong() > 0);
  QVERIFY(linkMatch.captured(3).toInt() >= 1);  // the acknowledgement of the start
  const QRegularExpression trace(QStringLiteral("^Trace: (\\d+) entries, (\\d+\\.\\d) MiB$"));
  QTRY_VERIFY_WITH_TIMEOUT(trace.match(bar.FieldText(TStatusBar::kTrace)).captured(1).toInt() > 0, 10000);
  QVERIFY(bar.Field(TStatusBar::kTraffic)->isVisible());

  // CLOSE: no traffic of a closed port; the link and the trace as the
  // capture ended, which is what the OPEN question counts too.
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  QVERIFY(bar.Field(TStatusBar::kTraffic)->isHidden());
  const int32_t entries = w->Connection().TraceList().Count();
  QCOMPARE(trace.match(bar.FieldText(TStatusBar::kTrace)).captured(1).toInt(), entries);
  const TKestruneLinkStats ended = w->Connection().LinkStats();
  QCOMPARE(link.match(bar.FieldText(TStatusBar::kLink)).captured(1).toLongLong(), qint64(ended.Bytes));
  QTest::qWait(300);
  QVERIFY(bar.Field(TStatusBar::kTraffic)->isHidden());
  w.Answer = 2;  // Cancel
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  QVERIFY2(w.Questions.value(0).contains(QStringLiteral("holds %1 frames").arg(entries)),
           qPrintable(w.Questions.value(0)));

  // A file opened: its trace's figure alone, no link of a connection.
  QTemporaryDir dir;
  const QString capture = dir.filePath(QStringLiteral("three.log"));
  {
    QFile file(capture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("(1.000000) can0 123#01\n(1.100000) can0 123#02\n(1.200000) can0 456#03\n");
  }
  w.Answer = 1;  // Discard
  w->OpenCaptureFile(capture);
  QTRY_VERIFY(!w->LoadingCapture());
  QCOMPARE(w->Connection().TraceList().Count(), 3);
  QCOMPARE(trace.match(bar.FieldText(TStatusBar::kTrace)).captured(1).toInt(), 3);
  QVERIFY(bar.Field(TStatusBar::kLink)->isHidden());
  QVERIFY(bar.Field(TStatusBar::kTraffic)->isHidden());
  // Clear trace: the figure says so.
  QTest::mouseClick(w->btClearTrace, Qt::LeftButton);
  QCOMPARE(trace.match(bar.FieldText(TStatusBar::kTrace)).captured(1), QStringLiteral("0"));
}

QTEST_MAIN(TTableHuntTest)
#include "tst_TableHunt.moc"
