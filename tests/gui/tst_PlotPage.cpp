// The Plot page on the offscreen platform: signals added from the chooser, a
// Table page line (double-click and drag) and removed from the legend; what
// the plot paints; wheel zoom, drag pan, band zoom, Reset and Follow; the
// cursor readout; a long history read in steps; clearing with the trace; PNG
// and CSV export; and live traffic from the simulated adapter.

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>
#include <memory>

#include "FilterBar.h"
#include "FrameIdMime.h"
#include "GuiSupport.h"
#include "PlotLegend.h"
#include "PlotPage.h"
#include "PlotSignalDialog.h"
#include "PlotWidget.h"
#include "connection/KestruneManager.h"
#include "store/KestruneTable.h"
#include "store/KestruneTrace.h"

using namespace GuiTest;

namespace {

constexpr int kWaitMs = 15000;

TCanFrame Frame(uint32_t id, uint32_t ms, uint8_t byte0, uint8_t byte1 = 0, bool standard = true) {
  TCanFrame f;
  f.Id = id;
  f.Standard = standard;
  f.Dlc = 8;
  f.Data[0] = byte0;
  f.Data[1] = byte1;
  f.TimeStamp = ms;
  return f;
}

// Whether a pixel shows this colour, alone or blended with the white
// background by antialiasing (at least half of it), never a grid line's grey
// or another signal's colour.
bool Shows(QRgb pixel, uint32_t rgb) {
  const int channels[3][2] = {{qRed(pixel), static_cast<int>(rgb >> 16 & 255)},
                              {qGreen(pixel), static_cast<int>(rgb >> 8 & 255)},
                              {qBlue(pixel), static_cast<int>(rgb & 255)}};
  double lo = 2, hi = -1;
  for (const auto& [p, c] : channels) {
    if (c > 235) {
      if (p < 220) return false;  // white there in every blend
      continue;
    }
    const double share = (255.0 - p) / (255.0 - c);
    lo = std::min(lo, share);
    hi = std::max(hi, share);
  }
  return lo >= 0.5 && hi <= 1.05 && hi - lo <= 0.2;
}

// Pixels inside `rect` that show the colour.
int CountColour(const QImage& image, const QRect& rect, uint32_t rgb) {
  int n = 0;
  const QRect r = rect.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += Shows(image.pixel(x, y), rgb);
  return n;
}

// The highest and lowest row holding the colour, -1 when none.
std::pair<int, int> RowsOfColour(const QImage& image, const QRect& rect, uint32_t rgb) {
  int top = -1;
  int bottom = -1;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    if (CountColour(image, QRect(rect.left(), y, rect.width(), 1), rgb) > 0) {
      if (top < 0) top = y;
      bottom = y;
    }
  return {top, bottom};
}

// A page of its own over a trace list the test fills; the chooser is
// answered by `Answer`.
struct TFixture {
  TFixture() {
    Page.SetTraceList(&List);
    Page.MessageBoxHook = [this](const QString&, const QString& text) { Errors << text; };
    Page.SignalDialogHook = [this](TPlotSignalDialog& dialog) {
      ++DialogsShown;
      return Answer ? Answer(dialog) : false;
    };
    Page.resize(900, 480);
    Page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Page));
  }
  // Adds a signal through the chooser as a user would fill it in.
  void Add(uint32_t id, bool standard, int width, int offset, bool bigEndian = false) {
    Answer = [=](TPlotSignalDialog& d) {
      d.cbWidth->setCurrentIndex(width);
      d.seOffset->setValue(offset);
      d.cbByteOrder->setCurrentIndex(bigEndian ? TPlotSignalDialog::kBigEndian : TPlotSignalDialog::kLittleEndian);
      return true;
    };
    QVERIFY(Page.ChooseSignal(id, standard));
  }
  void CatchUp() { QTRY_COMPARE_WITH_TIMEOUT(Page.Model().Backlog(), int64_t{0}, kWaitMs); }
  // What the screen shows of the plot, once it has repainted.
  QImage Painted() {
    Page.Plot->update();
    QApplication::processEvents();
    return OnScreen(Page.Plot);
  }
  QRect Area() { return Page.Plot->PlotArea(); }
  uint32_t Colour(int i) { return Page.Model().Channel(i).Rgb; }

  TKestruneTraceList List;
  TPlotPage Page;
  std::function<bool(TPlotSignalDialog&)> Answer;
  int DialogsShown = 0;
  QStringList Errors;
};

// 0x100: byte 0 a ramp 0..199, one frame every 10 ms for 20 s; 0x18FEF100
// (extended): a word 0 LE that is 1000, with one frame at 15 s of 60000.
void FillRampAndSpike(TKestruneTraceList& list) {
  for (uint32_t n = 0; n < 2000; ++n) {
    list.AddFrame(Frame(0x100, n * 10, static_cast<uint8_t>(n % 200)));
    const uint16_t word = n == 1500 ? 60000 : 1000;
    list.AddFrame(Frame(0x18FEF100, n * 10 + 1, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), false));
  }
}

}  // namespace

class TPlotPageTest : public QObject {
  Q_OBJECT

 private slots:
  void AddAndRemoveSignals();
  void ChooserChecksItsFields();
  void PaintsCurvesAndSpikes();
  void ZoomPanBandResetFollow();
  void CursorShowsEveryValue();
  void LongHistoryIsReadInSteps();
  void ExportPngAndCsv();
  void KeysPanZoomAndReset();
  void TableLinesOpenTheChooser();
  void MessageLinesWithSignalsStayATree();
  void LiveTrafficFromTheSimulator();
};

void TPlotPageTest::AddAndRemoveSignals() {
  TFixture f;
  FillRampAndSpike(f.List);
  QCOMPARE(f.Page.Legend->EntryCount(), 0);
  f.Add(0x100, true, TPlotSignalDialog::kByte, 0);
  f.Add(0x18FEF100, false, TPlotSignalDialog::kWord, 0);
  QCOMPARE(f.DialogsShown, 2);
  QCOMPARE(f.Page.Model().Count(), 2);
  QCOMPARE(f.Page.Model().Channel(0).Name(), std::string("100 byte 0"));
  QCOMPARE(f.Page.Model().Channel(1).Name(), std::string("18FEF100 word 0 LE"));
  QVERIFY(f.Colour(0) != f.Colour(1));
  f.CatchUp();
  QCOMPARE(f.Page.Model().Channel(0).Series().Count(), int64_t{2000});

  // The legend names both; each curve is painted in its colour.
  QCOMPARE(f.Page.Legend->EntryCount(), 2);
  QStringList names;
  for (QLabel* label : f.Page.Legend->findChildren<QLabel*>(QStringLiteral("lbPlotSignal"))) names << label->text();
  QCOMPARE(names, (QStringList{"100 byte 0", "18FEF100 word 0 LE"}));
  QImage shown = f.Painted();
  const uint32_t first = f.Colour(0);
  const uint32_t second = f.Colour(1);
  QVERIFY(CountColour(shown, f.Area(), first) > 100);
  QVERIFY(CountColour(shown, f.Area(), second) > 100);

  // A cancelled chooser adds nothing.
  f.Answer = [](TPlotSignalDialog&) { return false; };
  QVERIFY(!f.Page.ChooseSignal(0x100, true));
  QCOMPARE(f.Page.Model().Count(), 2);

  // The first one's remove button takes it off the plot and the legend.
  QList<QToolButton*> removes = f.Page.Legend->findChildren<QToolButton*>(QStringLiteral("btRemoveSignal"));
  QCOMPARE(removes.size(), 2);
  QTest::mouseClick(removes[0], Qt::LeftButton);
  QTRY_COMPARE(f.Page.Model().Count(), 1);
  QCOMPARE(f.Page.Model().Channel(0).Name(), std::string("18FEF100 word 0 LE"));
  QTRY_COMPARE(f.Page.Legend->findChildren<QToolButton*>(QStringLiteral("btRemoveSignal")).size(), 1);
  shown = f.Painted();
  QCOMPARE(CountColour(shown, f.Area(), first), 0);
  QVERIFY(CountColour(shown, f.Area(), second) > 100);
  // A new signal takes the free colour again.
  f.Add(0x100, true, TPlotSignalDialog::kByte, 1);
  QCOMPARE(f.Colour(1), first);
}

void TPlotPageTest::ChooserChecksItsFields() {
  TPlotSignalDialog d;
  d.SetIdentifier(0x0C1, true);
  QCOMPARE(d.edIdentifier->text(), QStringLiteral("0C1"));
  QVERIFY(!d.cbExtended->isChecked());
  QVERIFY2(!d.cbByteOrder->isEnabled(), "a byte has no byte order");
  d.cbWidth->setCurrentIndex(TPlotSignalDialog::kWord);
  QVERIFY(d.cbByteOrder->isEnabled());
  QCOMPARE(d.seOffset->maximum(), 6);
  d.seOffset->setValue(6);
  d.cbByteOrder->setCurrentIndex(TPlotSignalDialog::kBigEndian);
  d.cbSigned->setChecked(true);
  TPlotMatcher matcher;
  std::unique_ptr<TPlotExtractor> extractor;
  QVERIFY(d.Signal(matcher, extractor));
  QCOMPARE(matcher.Id, 0x0C1u);
  QVERIFY(matcher.Standard);
  QCOMPARE(extractor->Name(), std::string("word 6 BE signed"));

  // Typing: only hexadecimal digits get in; an identifier above 7FF is extended.
  d.edIdentifier->clear();
  QTest::keyClicks(d.edIdentifier, QStringLiteral("18fgef100"));
  QCOMPARE(d.edIdentifier->text(), QStringLiteral("18fef100"));
  QVERIFY(d.cbExtended->isChecked());
  QVERIFY(d.Signal(matcher, extractor));
  QCOMPARE(matcher.Id, 0x18FEF100u);
  QVERIFY(!matcher.Standard);
  d.edIdentifier->clear();
  QVERIFY(!d.Buttons->button(QDialogButtonBox::Ok)->isEnabled());
  QVERIFY(!d.Signal(matcher, extractor));
}

// A ramp fills the plot from bottom to top; a single-sample spike among
// 2000 flat samples reaches the top of its axis when all 20 s are in view.
void TPlotPageTest::PaintsCurvesAndSpikes() {
  TFixture f;
  FillRampAndSpike(f.List);
  f.Page.cbPlotWindow->setCurrentIndex(2);  // all
  f.Add(0x18FEF100, false, TPlotSignalDialog::kWord, 0);
  f.CatchUp();
  QImage shown = f.Painted();
  const QRect area = f.Area();
  auto [top, bottom] = RowsOfColour(shown, area, f.Colour(0));
  QVERIFY2(top >= 0 && top <= area.top() + area.height() / 10, qPrintable(QString::number(top)));
  QVERIFY2(bottom >= area.bottom() - area.height() / 5, qPrintable(QString::number(bottom)));
  // The spike's column: 15 s of 20.
  const int spikeX = area.left() + static_cast<int>(area.width() * 15.0 / 19.991);
  QVERIFY(CountColour(shown, QRect(spikeX - 2, area.top(), 5, area.height() / 4), f.Colour(0)) > 0);

  // Normalised, the ramp spans the plot's height, less the same few pixels
  // at both ends that keep it clear of the frame.
  f.Page.RemoveSignal(0);
  f.Add(0x100, true, TPlotSignalDialog::kByte, 0);
  f.CatchUp();
  f.Page.cbPlotNormalised->setChecked(true);
  shown = f.Painted();
  std::tie(top, bottom) = RowsOfColour(shown, area, f.Colour(0));
  QVERIFY2(top > area.top() && top <= area.top() + 8, qPrintable(QString::number(top)));
  QVERIFY2(bottom < area.bottom() && bottom >= area.bottom() - 8, qPrintable(QString::number(bottom)));
  QVERIFY(std::abs((top - area.top()) - (area.bottom() - bottom)) <= 1);
}

void TPlotPageTest::ZoomPanBandResetFollow() {
  TFixture f;
  FillRampAndSpike(f.List);
  f.Add(0x100, true, TPlotSignalDialog::kByte, 0);
  f.CatchUp();
  TPlotViewport& view = f.Page.Model().View();
  QVERIFY(f.Page.btPlotFollow->isChecked());
  QCOMPARE(view.T1(), 19.991);  // the last entry's time, whatever its identifier
  QCOMPARE(view.Span(), 10.0);

  // Wheel up over the middle: the time there stays, the span shrinks,
  // following stops.
  const QRect area = f.Area();
  const QPointF middle(area.left() + area.width() / 2.0, area.center().y());
  const double before = view.TimeAt(middle.x() - area.left(), area.width());
  QWheelEvent wheel(middle, f.Page.Plot->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(f.Page.Plot, &wheel);
  QCOMPARE(view.Span(), 8.0);
  QVERIFY(std::abs(view.TimeAt(middle.x() - area.left(), area.width()) - before) < 1e-9);
  QVERIFY(!view.Follow());
  QVERIFY(!f.Page.btPlotFollow->isChecked());

  // Ctrl+wheel zooms the values only.
  QWheelEvent ctrlWheel(middle, f.Page.Plot->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(f.Page.Plot, &ctrlWheel);
  QVERIFY(view.ValueZoomed());
  QCOMPARE(view.Span(), 8.0);

  // Dragging a quarter of the width to the right shows a quarter span earlier.
  const double t0 = view.T0();
  const double span = view.Span();
  const int quarter = area.width() / 4;
  const QPoint from(area.left() + area.width() / 2, area.center().y());
  QTest::mousePress(f.Page.Plot, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(f.Page.Plot, from + QPoint(quarter / 2, 0));
  QTest::mouseMove(f.Page.Plot, from + QPoint(quarter, 0));
  QTest::mouseRelease(f.Page.Plot, Qt::LeftButton, Qt::NoModifier, from + QPoint(quarter, 0));
  QVERIFY2(std::abs(view.T0() - (t0 - span * quarter / area.width())) < 1e-9, qPrintable(QString::number(view.T0())));
  QCOMPARE(view.Span(), span);

  // A band drawn with the right button: its time range is what shows.
  const double bandFrom = view.TimeAt(100, area.width());
  const double bandTo = view.TimeAt(301, area.width());
  const QPoint a(area.left() + 100, area.top() + 20);
  const QPoint b(area.left() + 300, area.bottom() - 20);
  QTest::mousePress(f.Page.Plot, Qt::RightButton, Qt::NoModifier, a);
  QTest::mouseMove(f.Page.Plot, b);
  QTest::mouseRelease(f.Page.Plot, Qt::RightButton, Qt::NoModifier, b);
  QVERIFY(std::abs(view.T0() - bandFrom) < 1e-9);
  QVERIFY(std::abs(view.T1() - bandTo) < 1e-9);

  // New data does not move a view that does not follow; Follow brings it
  // to the newest data, and keeps it there.
  const double zoomedT1 = view.T1();
  for (uint32_t n = 2000; n < 2100; ++n) f.List.AddFrame(Frame(0x100, n * 10, 1));
  f.Page.UpdatePlot();
  QCOMPARE(view.T1(), zoomedT1);
  QTest::mouseClick(f.Page.btPlotFollow, Qt::LeftButton);
  QVERIFY(view.Follow());
  QCOMPARE(view.T1(), 20.99);
  QVERIFY2(view.ValueZoomed(), "Follow leaves the value zoom alone");
  for (uint32_t n = 2100; n < 2200; ++n) f.List.AddFrame(Frame(0x100, n * 10, 1));
  f.Page.UpdatePlot();
  QCOMPARE(view.T1(), 21.99);

  // Reset: the window again, following, values unzoomed; a new window follows too.
  view.PanTime(-5);
  QTest::mouseClick(f.Page.btPlotReset, Qt::LeftButton);
  QVERIFY(view.Follow() && f.Page.btPlotFollow->isChecked());
  QVERIFY(!view.ValueZoomed());
  QCOMPARE(view.Span(), 10.0);
  f.Page.cbPlotWindow->setCurrentIndex(1);
  QCOMPARE(view.T0(), 0.0);
  QCOMPARE(view.T1(), 60.0);
  f.Page.cbPlotWindow->setCurrentIndex(2);
  QCOMPARE(view.T1(), 21.99);
}

// The keyboard, once the plot has the focus: arrows pan, + and - zoom about
// the middle (with Ctrl the values), Home resets, End follows again; the
// curve painted moves with the view.
void TPlotPageTest::KeysPanZoomAndReset() {
  TFixture f;
  FillRampAndSpike(f.List);
  f.Add(0x100, true, TPlotSignalDialog::kByte, 0);
  f.CatchUp();
  TPlotViewport& view = f.Page.Model().View();
  QWidget* plot = f.Page.Plot;
  QCOMPARE(plot->focusPolicy() & Qt::ClickFocus, Qt::ClickFocus);
  QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, f.Area().center());
  const QImage following = f.Painted();
  const double t0 = view.T0();
  const double span = view.Span();

  QTest::keyClick(plot, Qt::Key_Left);
  QVERIFY(!view.Follow() && !f.Page.btPlotFollow->isChecked());
  QVERIFY(std::abs(view.T0() - (t0 - span / 10)) < 1e-9);
  QCOMPARE(view.Span(), span);
  QTRY_VERIFY(f.Painted() != following);
  QTest::keyClick(plot, Qt::Key_Right);
  QVERIFY(std::abs(view.T0() - t0) < 1e-9);

  const double middle = (view.T0() + view.T1()) / 2;
  QTest::keyClick(plot, Qt::Key_Plus);
  QVERIFY(std::abs(view.Span() - span * 0.8) < 1e-9);
  QVERIFY(std::abs((view.T0() + view.T1()) / 2 - middle) < 1e-9);
  QTest::keyClick(plot, Qt::Key_Minus);
  QVERIFY(std::abs(view.Span() - span) < 1e-9);
  QVERIFY(!view.ValueZoomed());
  QTest::keyClick(plot, Qt::Key_Up);  // values not zoomed: nothing to pan
  QVERIFY(!view.ValueZoomed());
  QTest::keyClick(plot, Qt::Key_Plus, Qt::ControlModifier);
  QVERIFY(view.ValueZoomed());
  QCOMPARE(view.Span(), span);
  const double v0 = view.V0();
  QTest::keyClick(plot, Qt::Key_Up);
  QVERIFY(view.V0() > v0);

  QTest::keyClick(plot, Qt::Key_Home);
  QVERIFY(view.Follow() && f.Page.btPlotFollow->isChecked());
  QVERIFY(!view.ValueZoomed());
  QCOMPARE(view.Span(), 10.0);
  QTRY_COMPARE(f.Painted(), following);
  QTest::keyClick(plot, Qt::Key_Left);
  QTest::keyClick(plot, Qt::Key_End);
  QVERIFY(view.Follow() && f.Page.btPlotFollow->isChecked());
}

void TPlotPageTest::CursorShowsEveryValue() {
  TFixture f;
  FillRampAndSpike(f.List);
  f.Add(0x100, true, TPlotSignalDialog::kByte, 0);
  f.Add(0x18FEF100, false, TPlotSignalDialog::kWord, 0);
  f.CatchUp();
  f.Page.Model().View().ZoomTimeTo(14, 16);
  f.Page.Model().View().SetFollow(false);
  QImage shown = f.Painted();
  const QRect area = f.Area();
  const int x = area.left() + area.width() / 2;  // 15 s
  const QRect column(x, area.top() + 1, 1, area.height() - 2);
  constexpr uint32_t kCursorGrey = 0x5A5A5A;
  QCOMPARE(CountColour(shown, column, kCursorGrey), 0);

  QTest::mouseMove(f.Page.Plot, QPoint(x, area.center().y()));
  QTRY_COMPARE(f.Page.Plot->CursorX(), x);
  const double t = f.Page.Model().View().TimeAt(x - area.left() + 0.5, area.width());
  const QStringList readout = f.Page.Plot->CursorReadout();
  QCOMPARE(readout.size(), 3);
  QCOMPARE(readout[0], QString::asprintf("%.3f s", t));
  double ramp = 0, word = 0;
  QVERIFY(f.Page.Model().ValueAt(0, t, ramp));
  QVERIFY(f.Page.Model().ValueAt(1, t, word));
  QCOMPARE(readout[1], QStringLiteral("100 byte 0: %1").arg(ramp));
  QCOMPARE(readout[2], QStringLiteral("18FEF100 word 0 LE: %1").arg(word));
  QCOMPARE(ramp, static_cast<double>(static_cast<int>(t * 100) % 200));

  // The line and the box are on the screen, and go with the pointer.
  shown = f.Painted();
  QVERIFY(CountColour(shown, column, kCursorGrey) > area.height() / 4);
  QVERIFY2(CountColour(shown, QRect(x + 8, area.top() + 4, 300, 80), f.Colour(1)) > 0, "the readout in colour");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(f.Page.Plot, &leave);
  QCOMPARE(f.Page.Plot->CursorX(), -1);
  QVERIFY(f.Page.Plot->CursorReadout().isEmpty());
  QCOMPARE(CountColour(f.Painted(), column, kCursorGrey), 0);
}

// Three million entries: the new signal's history fills in over several
// steps of the page's timer, the plot showing what is ready meanwhile.
void TPlotPageTest::LongHistoryIsReadInSteps() {
  TFixture f;
  for (uint32_t n = 0; n < 3000000; ++n) f.List.AddFrame(Frame(n % 3 == 0 ? 0x100 : 0x200, n / 3, static_cast<uint8_t>(n)));
  f.Page.cbPlotWindow->setCurrentIndex(2);
  f.Add(0x100, true, TPlotSignalDialog::kByte, 0);
  QVERIFY2(f.Page.Model().Backlog() > 0, "AddSignal reads one step, not everything");
  QVERIFY(f.Page.tmPlot->isActive());
  QSignalSpy steps(f.Page.tmPlot, &QTimer::timeout);
  f.CatchUp();
  QVERIFY(steps.size() >= 1);
  QCOMPARE(f.Page.Model().Channel(0).Series().Count(), int64_t{1000000});
  QCOMPARE(f.Page.Model().View().T1(), 999.999);

  // Clearing the trace empties the plot but keeps its signals.
  f.List.Clear();
  f.Page.ClearData();
  QCOMPARE(f.Page.Model().Count(), 1);
  QCOMPARE(f.Page.Model().Channel(0).Series().Count(), int64_t{0});
  QCOMPARE(CountColour(f.Painted(), f.Area(), f.Colour(0)), 0);
}

void TPlotPageTest::ExportPngAndCsv() {
  TFixture f;
  FillRampAndSpike(f.List);
  f.Add(0x100, true, TPlotSignalDialog::kByte, 0);
  f.Add(0x18FEF100, false, TPlotSignalDialog::kWord, 0);
  f.CatchUp();
  f.Page.Model().View().ZoomTimeTo(1, 2);
  QTemporaryDir dir;
  QString asked;
  f.Page.SaveFileDialogHook = [&](const QString&, const QString& filter) {
    asked = filter;
    return dir.filePath(filter.contains(QLatin1String("png")) ? QStringLiteral("plot") : QStringLiteral("samples"));
  };

  QTest::mouseClick(f.Page.btPlotExportPng, Qt::LeftButton);
  QCOMPARE(asked, QStringLiteral("PNG image (*.png)"));
  QImage png(dir.filePath(QStringLiteral("plot.png")));
  QVERIFY2(!png.isNull(), "the extension is added");
  const qreal ratio = f.Page.Plot->devicePixelRatio();
  const QSize plotSize = f.Page.Plot->size() * ratio;
  QVERIFY2(png.width() > plotSize.width() && png.height() >= plotSize.height(), "room for the legend beside the plot");
  for (int i = 0; i < 2; ++i) QVERIFY(CountColour(png, f.Area(), f.Colour(i)) > 50);
  // The plot is exported as the page paints it, every curve's pixel where it
  // was: nothing is drawn over the plot area.
  const QImage shown = f.Painted().convertToFormat(QImage::Format_RGB32);
  const QRect area(f.Area().topLeft() * ratio, f.Area().size() * ratio);
  QCOMPARE(png.convertToFormat(QImage::Format_RGB32).copy(area), shown.copy(area));
  // The legend sits to the right, each signal's stroke in its colour.
  const QRect beside(plotSize.width(), 0, png.width() - plotSize.width(), png.height());
  for (int i = 0; i < 2; ++i) QVERIFY(CountColour(png, beside, f.Colour(i)) >= 10);

  QTest::mouseClick(f.Page.btPlotExportCsv, Qt::LeftButton);
  QCOMPARE(asked, QStringLiteral("CSV file (*.csv)"));
  QFile csv(dir.filePath(QStringLiteral("samples.csv")));
  QVERIFY(csv.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(lines.value(0), QStringLiteral("time_s,100 byte 0,18FEF100 word 0 LE"));
  // 1.000 to 2.000 s, both ends: 101 of the ramp, 100 of the word (1 ms later).
  QCOMPARE(lines.size(), 1 + 101 + 100);
  QCOMPARE(lines.value(1), QStringLiteral("1.000,100,"));
  QCOMPARE(lines.value(2), QStringLiteral("1.001,,1000"));

  // A folder that does not exist: an error box naming the file.
  QVERIFY(!f.Page.ExportCsv(dir.filePath(QStringLiteral("missing/x.csv"))));
  QVERIFY(!f.Page.ExportPng(dir.filePath(QStringLiteral("missing/x.png"))));
  QCOMPARE(f.Errors.size(), 2);
  QVERIFY2(f.Errors[0].startsWith(QStringLiteral("Cannot create \"")), qPrintable(f.Errors[0]));
}

// In the window: a Table page line double-clicked or dragged onto the plot
// opens the chooser for its identifier; the window shows the Plot page.
void TPlotPageTest::TableLinesOpenTheChooser() {
  TConfigHome home;
  TSimulator sim;
  TWindow w;
  w->cbCanRate->setCurrentIndex(11);
  w->cbComPort->setEditText(sim.Port());
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(w->TableView->LineCount() >= 5, kWaitMs);
  QCOMPARE(w->pcData->tabText(w->pcData->indexOf(w->PlotPage)), QStringLiteral("Plot"));

  uint32_t offered = 0;
  bool offeredStandard = false;
  w->PlotPage->SignalDialogHook = [&](TPlotSignalDialog& d) {
    TPlotMatcher m;
    std::unique_ptr<TPlotExtractor> e;
    d.Signal(m, e);
    offered = m.Id;
    offeredStandard = m.Standard;
    return true;
  };
  const TListItemFrameTable* line = w->TableView->Line(2);
  const uint32_t id = line->Row()->Id();
  const bool standard = line->Row()->Standard();
  const QRect cell = w->TableView->visualRect(w->TableView->model()->index(2, 0));
  // A double-click reaches a widget as a press, a release and the double-click.
  QTest::mouseClick(w->TableView->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseDClick(w->TableView->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QCOMPARE(offered, id);
  QCOMPARE(offeredStandard, standard);
  QCOMPARE(w->pcData->currentWidget(), w->PlotPage);
  QCOMPARE(w->PlotPage->Model().Count(), 1);

  // Dragging line 3: its mime data, dropped on the plot.
  const QModelIndex index = w->TableView->model()->index(3, 0);
  std::unique_ptr<QMimeData> mime(w->TableView->model()->mimeData({index}));
  QVERIFY(mime && mime->hasFormat(kFrameIdMimeType));
  const TKestruneTableItem* row = w->TableView->Line(3)->Row();
  const QPoint at = w->PlotPage->Plot->PlotArea().center();
  QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w->PlotPage->Plot, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w->PlotPage->Plot, &drop);
  QTRY_COMPARE(w->PlotPage->Model().Count(), 2);
  QCOMPARE(offered, row->Id());
  QCOMPARE(offeredStandard, row->Standard());
  // Something else dropped is refused.
  QMimeData text;
  text.setText(QStringLiteral("123"));
  QDragEnterEvent other(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w->PlotPage->Plot, &other);
  QVERIFY(!other.isAccepted());

  // Clear trace empties the plot's samples too.
  QTRY_VERIFY_WITH_TIMEOUT(w->PlotPage->Model().Channel(0).Series().Count() > 0, kWaitMs);
  ClickPort(w);  // CLOSE
  w->pcData->setCurrentIndex(1);
  QTest::mouseClick(w->btClearTrace, Qt::LeftButton);
  QCOMPARE(w->PlotPage->Model().Channel(0).Series().Count(), int64_t{0});
}

// With a DBC file loaded, a message's line has signal rows: a double-click
// there opens or closes it, as in any tree, and no chooser; a line of an
// unknown message still offers one. A signal row dragged away carries its
// message's identifier.
void TPlotPageTest::MessageLinesWithSignalsStayATree() {
  TConfigHome home;
  TWindow w;
  QTemporaryDir dir;
  QFile dbc(dir.filePath(QStringLiteral("car.dbc")));
  QVERIFY(dbc.open(QIODevice::WriteOnly));
  dbc.write("VERSION \"\"\nBU_: ECU\nBO_ 291 Engine: 8 ECU\n"
            " SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] \"km/h\" Vector__XXX\n");
  dbc.close();
  QVERIFY(w->LoadDbcFile(dbc.fileName()));
  w->Connection().Table().SetOnNewItem(TNewItemEvent::Of<&TfmMain::AddTableRow>(w.Window.get()));
  w->Connection().OnFrame(Frame(0x123, 0, 0xE8, 0x03));
  w->Connection().OnFrame(Frame(0x7FF, 1, 1));
  w->tmUpdateTimer();
  QCOMPARE(w->TableView->LineCount(), 2);
  QAbstractItemModel* model = w->TableView->model();
  const QModelIndex known = model->index(0, 0);
  QVERIFY(model->hasChildren(known));
  int offered = 0;
  w->PlotPage->SignalDialogHook = [&](TPlotSignalDialog&) {
    ++offered;
    return false;
  };
  auto doubleClick = [&](const QModelIndex& index) {
    const QPoint at = w->TableView->visualRect(index).center();
    QTest::mouseClick(w->TableView->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(w->TableView->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  doubleClick(known);
  QCOMPARE(offered, 0);
  QVERIFY(w->TableView->isExpanded(known));
  const QModelIndex signalRow = model->index(0, 0, known);
  doubleClick(signalRow);
  QCOMPARE(offered, 0);
  doubleClick(model->index(1, 0));
  QCOMPARE(offered, 1);

  // The keyboard: Enter does what the double-click does; the Menu key's
  // menu on a row offers the same.
  w->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.Window.get()));
  w->TableView->setFocus();
  w->TableView->setCurrentIndex(model->index(1, 0));
  QTest::keyClick(w->TableView, Qt::Key_Return);
  QCOMPARE(offered, 2);
  w->TableView->setCurrentIndex(known);
  QTest::keyClick(w->TableView, Qt::Key_Return);
  QVERIFY(!w->TableView->isExpanded(known));
  QTest::keyClick(w->TableView, Qt::Key_Enter);
  QVERIFY(w->TableView->isExpanded(known));
  const int plotted = w->PlotPage->Model().Count();  // the double-click's
  w->TableView->setCurrentIndex(model->index(0, 0, known));
  QTest::keyClick(w->TableView, Qt::Key_Return);
  QCOMPARE(w->PlotPage->Model().Count(), plotted + 1);
  QCOMPARE(w->pcData->currentWidget(), static_cast<QWidget*>(w->PlotPage));
  QVERIFY(QString::fromStdString(w->PlotPage->Model().Channel(0).Name()).contains(QStringLiteral("Speed")));
  // The Menu key, as the platform turns it into a context menu event at the
  // current row; the menu's first entry plots.
  w->pcData->setCurrentIndex(0);
  QStringList entries;
  QTimer::singleShot(0, this, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* action : menu->actions()) entries << action->text();
    menu->actions().constFirst()->trigger();
    menu->close();
  });
  const QPoint at = w->TableView->visualRect(w->TableView->currentIndex()).center();
  QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, at, w->TableView->viewport()->mapToGlobal(at));
  QApplication::sendEvent(w->TableView, &menuKey);
  QVERIFY2(!entries.isEmpty() && entries.constFirst() == QStringLiteral("Plot this signal"), qPrintable(entries.join('|')));
  QCOMPARE(w->PlotPage->Model().Count(), plotted + 2);

  std::unique_ptr<QMimeData> mime(model->mimeData({signalRow}));
  uint32_t id = 0;
  bool standard = false, remote = true;
  QVERIFY(ReadFrameIdMimeData(mime.get(), id, standard, remote));
  QCOMPARE(id, 0x123u);
  QVERIFY(standard && !remote);
}

// Live: the simulator's 0C1 word 0 (a sine wave) plotted while it runs; the
// view follows the newest data and the curve is on the screen.
void TPlotPageTest::LiveTrafficFromTheSimulator() {
  TConfigHome home;
  TSimulator sim;
  TWindow w;
  w->cbCanRate->setCurrentIndex(11);
  w->cbComPort->setEditText(sim.Port());
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
  w->pcData->setCurrentWidget(w->PlotPage);
  w->PlotPage->AddSignal({0x0C1, true}, std::make_unique<TPlotWordExtractor>(0, TByteOrder::LittleEndian));
  const TPlotModel& model = w->PlotPage->Model();
  QTRY_VERIFY_WITH_TIMEOUT(model.View().Latest() > 1.5, kWaitMs);
  QVERIFY(model.View().Follow());
  QCOMPARE(model.View().T0(), 0.0);
  QCOMPARE(model.View().T1(), 10.0);
  const double latest = model.View().Latest();
  QTRY_VERIFY_WITH_TIMEOUT(model.View().Latest() > latest + 0.3, kWaitMs);
  const int64_t samples = model.Channel(0).Series().Count();
  QVERIFY2(samples > 100, qPrintable(QString::number(samples)));  // 100 per second
  QApplication::processEvents();
  const QImage shown = OnScreen(w->PlotPage->Plot);
  QVERIFY(CountColour(shown, w->PlotPage->Plot->PlotArea(), model.Channel(0).Rgb) > 50);

  // Pause holds the plot still while frames keep coming; resuming catches up.
  QTest::mouseClick(w->FilterBar->btPause, Qt::LeftButton);
  QApplication::processEvents();
  const int64_t held = model.Channel(0).Series().Count();
  const int32_t traced = w->Connection().TraceList().Count();
  QTRY_VERIFY_WITH_TIMEOUT(w->Connection().TraceList().Count() > traced + 100, kWaitMs);
  QApplication::processEvents();
  QCOMPARE(model.Channel(0).Series().Count(), held);
  QTest::mouseClick(w->FilterBar->btPause, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(model.Channel(0).Series().Count() > held + 20, kWaitMs);
  ClickPort(w);
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
}

QTEST_MAIN(TPlotPageTest)
#include "tst_PlotPage.moc"
