/*
 * Paints a TPlotModel as axes, grid and curves, and turns wheel, mouse, key and drop input into
 * changes to the model's viewport. Every paint starts with Arrange, which sizes the left margin
 * from the value axes' label widths and has the model lay out its tracks for the plot width. FArea
 * and AxisWidths, set there, are what the drawing helpers, FractionAt and the input handlers then
 * measure against. The handlers change Model.View(), emit ViewChanged and call update. FDrag,
 * FPressAt and FLastAt carry a pan or band drag from press through move to release, and paintEvent
 * reads them to draw the band. Render grabs the painted widget and adds a legend to the right of
 * it.
 */
#include "PlotWidget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "FrameIdMime.h"
#include "plot/PlotAxis.h"
#include "plot/PlotModel.h"

namespace {

// Colours for the page, labels, grid lines, plot frame, and the cursor and band outlines.
const QColor kBackground(255, 255, 255);
const QColor kText(64, 64, 64);
const QColor kGrid(228, 228, 228);
const QColor kFrame(170, 170, 170);
const QColor kCursor(90, 90, 90);

// Gap above the plot area.
constexpr int kTop = 8;
// Values span the plot's height less this much at each end, so a curve at
// the end of its range stays clear of the frame.
constexpr int kValuePad = 5;
// Gap right of the plot area; Render also leaves it right of the legend.
constexpr int kRight = 14;
constexpr int kTickLength = 4;
// Room a value tick's label needs vertically, and a time label sideways.
constexpr int kValueTickSpacing = 36;
constexpr int kTimeLabelGap = 28;
// Below this many samples per pixel the samples themselves are marked.
constexpr double kDotsBelow = 1.0 / 6;
// Below this many the curve is a line through the samples, drawn smooth;
// above, crisp vertical strokes that antialiasing would only blur.
constexpr double kSmoothBelow = 1;
// A key pans by this share of what is in view, and zooms in by this factor.
constexpr double kKeyStep = 0.1;
constexpr double kKeyZoom = 0.8;

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Clips the segment to `r` (Liang-Barsky); false when nothing of it is
// inside. Keeps coordinates small however far off the samples lie.
bool Clip(QLineF& line, const QRectF& r) {
  // Parametric form: points are p1 + t·(dx, dy), and t0..t1 is the part still inside after each
  // edge. The edges are, in order, left, right, top and bottom.
  double t0 = 0;
  double t1 = 1;
  const double dx = line.dx();
  const double dy = line.dy();
  const double p[] = {-dx, dx, -dy, dy};
  const double q[] = {line.x1() - r.left(), r.right() - line.x1(), line.y1() - r.top(), r.bottom() - line.y1()};
  for (int i = 0; i < 4; ++i) {
    // A segment parallel to an edge is either wholly outside that edge (reject) or leaves t
    // untouched.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    // Where p < 0 the segment enters across that edge, raising t0; where p > 0 it leaves, lowering
    // t1. Example: (-10,0) to (10,0) against x 0..5 gives t0 = -10/-20 = 0.5 and t1 = 15/20 =
    // 0.75, so the result is (0,0) to (5,0).
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  const QPointF a = line.p1();
  line = QLineF(a + QPointF(dx * t0, dy * t0), a + QPointF(dx * t1, dy * t1));
  return true;
}

}  // namespace

TPlotWidget::TPlotWidget(TPlotModel& model, QWidget* parent) : QWidget(parent), Model(model) {
  // Mouse tracking delivers moves with no button held, which the cursor line needs. The paint
  // fills the whole rect, so the widget is marked opaque. WheelFocus lets a click, Tab or the
  // wheel give it the keyboard.
  setMouseTracking(true);
  setAcceptDrops(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::WheelFocus);
}

// At least two ticks; a 300-pixel-high area allows 300 / 36 = 8.
int TPlotWidget::MaxValueTicks() const { return std::max(2, FArea.height() / kValueTickSpacing); }

const std::vector<TPlotTrack>& TPlotWidget::Arrange() {
  const QFontMetrics metrics(font());
  // Room under the plot for the time ticks and one line of labels.
  const int bottom = metrics.height() + kTickLength + 8;
  // Starts from the previous margin, so a steady layout settles in one pass; the first layout
  // guesses 48.
  int left = FArea.isValid() ? FArea.left() : 48;
  const std::vector<TPlotTrack>* tracks = nullptr;
  // The axes' widths depend on their labels, which depend on the layout:
  // settle in a pass or two (the labels rarely change width).
  for (int pass = 0; pass < 3; ++pass) {
    // std::max keeps both sizes at least 1 on a tiny widget.
    FArea = QRect(left, kTop, std::max(width() - left - kRight, 1), std::max(height() - kTop - bottom, 1));
    tracks = &Model.Layout(FArea.width(), MaxValueTicks());
    AxisWidths.clear();
    int needed = 0;
    auto widthOf = [&metrics](const std::vector<TPlotTick>& ticks) {
      int widest = 0;
      for (const TPlotTick& tick : ticks) widest = std::max(widest, metrics.horizontalAdvance(Text(tick.Label)));
      return widest + kTickLength + 8;
    };
    // When normalised only the single percent axis is measured, and AxisWidths stays empty.
    if (Model.Normalised() && !tracks->empty()) {
      needed = widthOf(Model.PercentTicks(MaxValueTicks()));
    } else if (tracks->empty()) {
      needed = 40;
    } else {
      for (const TPlotTrack& track : *tracks) {
        // Each signal's axis is at least 28 pixels, and the widths are summed because the axes
        // stand side by side.
        AxisWidths.push_back(std::max(widthOf(track.Ticks), 28));
        needed += AxisWidths.back();
      }
    }
    needed += 4;
    // Settled once the margin asked for equals the one laid out with. Otherwise the model is laid
    // out again for the new width, up to three passes; the last pass stands even if it has not
    // settled.
    if (needed == left) break;
    left = needed;
  }
  return *tracks;
}

QRect TPlotWidget::PlotArea() {
  // Lays out again so the rectangle matches the present size even before the next paint.
  Arrange();
  return FArea;
}

QRectF TPlotWidget::ValueBand() const { return QRectF(FArea).adjusted(0, kValuePad, 0, -kValuePad); }

double TPlotWidget::FractionAt(int y) const {
  const TPlotViewport& view = Model.View();
  const QRectF band = ValueBand();
  // share is 0 at the band's bottom and 1 at its top. With FArea top 8 and height 300, the band is
  // 13..303, so y = 158 gives 0.5, halfway between V0 and V1. A y outside the band gives a share
  // outside 0..1.
  const double share = (band.bottom() - y) / std::max(band.height(), 1.0);
  return view.V0() + share * (view.V1() - view.V0());
}

void TPlotWidget::SetCursorX(int x) {
  // Anything outside the plot area, or any x before the first layout, hides the cursor. Repaints
  // only on a change.
  const int shown = FArea.isValid() && x >= FArea.left() && x <= FArea.right() ? x : -1;
  if (shown == FCursorX) return;
  FCursorX = shown;
  update();
}

QStringList TPlotWidget::CursorReadout() const {
  QStringList lines;
  if (FCursorX < 0) return lines;
  // The + 0.5 reads the time at the pixel's centre. The lines are the time, then one per model
  // channel in index order, which DrawCursor relies on for their colours.
  const double t = Model.View().TimeAt(FCursorX - FArea.left() + 0.5, FArea.width());
  lines << Text(PlotAxis::FormatTime(t));
  for (int i = 0; i < Model.Count(); ++i) {
    const TPlotChannel& channel = Model.Channel(i);
    double value = 0;
    QString text = Text(channel.Name()) + QStringLiteral(": ");
    if (Model.ValueAt(i, t, value)) {
      text += Text(PlotAxis::FormatValue(value));
      if (!channel.Unit().empty()) text += QLatin1Char(' ') + Text(channel.Unit());
    } else {
      text += QStringLiteral("-");
    }
    lines << text;
  }
  return lines;
}

QImage TPlotWidget::Render() {
  // grab() paints the widget first, so the image is exactly what is on screen.
  const QImage plot = grab().toImage();
  const std::vector<TPlotTrack>& tracks = Arrange();
  const QSize legend = LegendSize(tracks);
  // No tracks give an empty legend, and the plain plot is returned.
  if (legend.isEmpty()) return plot;
  // The legend to the right of the plot as the page shows it, level with
  // the plot area's top: over the curves it would hide some of them.
  const qreal ratio = plot.devicePixelRatio();
  // The image grows taller only if the legend, hung from the plot's top, would run past the
  // widget's bottom.
  const QSize size(width() + legend.width() + kRight, std::max(height(), FArea.top() + legend.height() + kTop));
  // Sized in device pixels so a high-DPI grab keeps its resolution.
  QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(kBackground);
  QPainter painter(&image);
  painter.drawImage(QPoint(0, 0), plot);
  painter.setFont(font());
  DrawLegend(painter, tracks, QPoint(width(), FArea.top()));
  return image;
}

void TPlotWidget::SetProgress(double progress) {
  // An exact comparison: only a new value costs a repaint.
  if (progress == FProgress) return;
  FProgress = progress;
  update();
}

void TPlotWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);
  // Arrange comes before everything else, since all drawing below measures against FArea.
  const std::vector<TPlotTrack>& tracks = Arrange();
  DrawAxes(painter, tracks);
  painter.save();
  // One pixel wider and taller than FArea, the extent drawRect covers with its 1-pixel pen, so
  // curves reach the frame drawn after them.
  painter.setClipRect(FArea.adjusted(0, 0, 1, 1));
  for (const TPlotTrack& track : tracks) DrawTrack(painter, track);
  painter.restore();
  painter.setPen(kFrame);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(FArea);
  if (FDrag == TDrag::Band) {
    painter.setPen(QPen(kCursor, 1, Qt::DashLine));
    painter.setBrush(QColor(80, 120, 200, 40));
    // normalized() lets the band be dragged in any direction; it is cut to the plot area.
    painter.drawRect(QRect(FPressAt, FLastAt).normalized().intersected(FArea));
  }
  DrawCursor(painter);
  DrawNotes(painter);
}

void TPlotWidget::DrawAxes(QPainter& painter, const std::vector<TPlotTrack>& tracks) {
  const TPlotViewport& view = Model.View();
  const QFontMetrics metrics(font());
  const QRectF area(FArea);
  const QRectF band = ValueBand();

  // Time: grid lines and labels below the plot.
  const int labelWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00"));
  // Spaces time ticks by the width of a typical label plus a gap; at least two.
  const int timeTicks = std::max(2, FArea.width() / (labelWidth + kTimeLabelGap));
  const double rightEdge = area.right();
  for (const TPlotTick& tick : PlotAxis::TimeTicks(view.T0(), view.T1(), timeTicks)) {
    const double x = area.left() + view.XOf(tick.Value, area.width());
    // Ticks that land outside the area, past half a pixel, are skipped.
    if (x < area.left() - 0.5 || x > rightEdge + 0.5) continue;
    painter.setPen(kGrid);
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    painter.setPen(kText);
    painter.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + kTickLength));
    const QString label = Text(tick.Label);
    const int w = metrics.horizontalAdvance(label);
    // Keeps each label whole inside the widget, left and right.
    const double at = std::clamp(x - w / 2.0, 0.0, static_cast<double>(width() - w));
    painter.drawText(QPointF(at, area.bottom() + kTickLength + metrics.ascent() + 2), label);
  }

  // Values: one axis per signal in its colour, the first beside the plot;
  // or one 0..100 % axis when normalised. The grid follows the first axis.
  auto drawAxis = [&](int right, const QColor& colour, const std::vector<TPlotTick>& ticks, double lo, double hi,
                      bool grid) {
    painter.setPen(colour);
    painter.drawLine(QPointF(right, area.top()), QPointF(right, area.bottom()));
    for (const TPlotTick& tick : ticks) {
      // The same value-to-y mapping DrawTrack uses: with lo 0, hi 100, band bottom 303 and height
      // 290, a tick at 50 lands at y = 158.
      const double y = band.bottom() - (tick.Value - lo) / (hi - lo) * band.height();
      if (y < area.top() - 0.5 || y > area.bottom() + 0.5) continue;
      if (grid) {
        painter.setPen(kGrid);
        painter.drawLine(QPointF(area.left() + 1, y), QPointF(area.right(), y));
      }
      painter.setPen(colour);
      painter.drawLine(QPointF(right - kTickLength, y), QPointF(right, y));
      const QString label = Text(tick.Label);
      // Centres the label on its tick but keeps it inside the widget vertically.
      const double top = std::clamp(y - metrics.height() / 2.0, 0.0, static_cast<double>(height() - metrics.height()));
      // Right-aligned to end 3 pixels short of the tick, in whatever room is left of this axis.
      painter.drawText(QRectF(0, top, right - kTickLength - 3, metrics.height()), Qt::AlignRight | Qt::AlignVCenter,
                       label);
    }
  };
  // With no tracks only the time axis is drawn.
  if (tracks.empty()) return;
  if (Model.Normalised()) {
    // Percent ticks are fractions of the signals' ranges, V0..V1 in view.
    drawAxis(FArea.left() - 2, kText, Model.PercentTicks(MaxValueTicks()), view.V0(), view.V1(), true);
    return;
  }
  // The first axis stands 2 pixels left of the plot; each further one is shifted left by the width
  // of the one before.
  int right = FArea.left() - 2;
  for (size_t i = 0; i < tracks.size() && i < AxisWidths.size(); ++i) {
    const TPlotTrack& track = tracks[i];
    // Only the first axis draws horizontal grid lines.
    drawAxis(right, QColor::fromRgb(track.Channel->Rgb), track.Ticks, track.Lo, track.Hi, i == 0);
    right -= AxisWidths[i];
  }
}

void TPlotWidget::DrawTrack(QPainter& painter, const TPlotTrack& track) {
  const TPlotReduction& r = *track.Reduction;
  const TPlotSeries& series = track.Channel->Series();
  const TPlotViewport& view = Model.View();
  const QRectF area(FArea);
  // Clipping to a slightly larger rectangle keeps strokes that end on the edge whole; the
  // painter's clip trims the rest.
  const QRectF clip = area.adjusted(-2, -2, 2, 2);
  const double span = track.Hi - track.Lo;
  const QRectF band = ValueBand();
  auto y = [&](double v) { return band.bottom() - (v - track.Lo) / span * band.height(); };
  auto xOfSample = [&](int64_t index) {
    // Sample times are in milliseconds and the viewport works in seconds.
    return area.left() + view.XOf(static_cast<double>(series.TimeMs(index)) / 1000.0, area.width());
  };

  std::vector<QLineF> lines;
  // Each column adds at most a joining line and a vertical stroke, plus the lines in from before
  // and out to after the view.
  lines.reserve(2 * r.Column.size() + 2);
  auto add = [&](QLineF line) {
    if (Clip(line, clip)) lines.push_back(line);
  };
  bool have = false;
  QPointF last;
  // Before is a sample left of the view; starting from it lets the curve enter from the left edge
  // instead of starting at the first visible column.
  if (r.Before >= 0) {
    last = QPointF(xOfSample(r.Before), y(series.Value(r.Before)));
    have = true;
  }
  std::vector<QPointF> dots;
  // With a 600-pixel area, fewer than 100 samples in view get dots, and fewer than 600 are drawn
  // smooth.
  const bool sparse = static_cast<double>(r.Visible) < kDotsBelow * area.width();
  const bool smooth = static_cast<double>(r.Visible) < kSmoothBelow * area.width();
  for (size_t c = 0; c < r.Column.size(); ++c) {
    const TPlotColumn& column = r.Column[c];
    if (column.Empty()) continue;
    // A lone sample sits at its own time; a crowded column at its centre.
    const double x = column.First == column.Last ? xOfSample(column.First) : area.left() + static_cast<double>(c) + 0.5;
    const QPointF first(x, y(series.Value(column.First)));
    // Joins the previous column's last sample to this column's first.
    if (have) add(QLineF(last, first));
    // The min-to-max stroke; a column whose samples are all equal needs none.
    if (column.Min != column.Max) add(QLineF(x, y(column.Min), x, y(column.Max)));
    last = QPointF(x, y(series.Value(column.Last)));
    have = true;
    if (sparse && clip.contains(first)) dots.push_back(first);
  }
  // Carries the curve on to a sample after the view, so it runs out past the right edge.
  if (have && r.After >= 0) add(QLineF(last, QPointF(xOfSample(r.After), y(series.Value(r.After)))));

  const QColor colour = QColor::fromRgb(track.Channel->Rgb);
  // Antialiasing is set per track and switched off again at the end, so the axes and frame drawn
  // later stay crisp.
  painter.setRenderHint(QPainter::Antialiasing, smooth);
  painter.setPen(QPen(colour, smooth ? 1.5 : 1.0));
  painter.drawLines(lines.data(), static_cast<int>(lines.size()));
  if (!dots.empty()) {
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    for (const QPointF& dot : dots) painter.drawEllipse(dot, 2.2, 2.2);
    painter.setBrush(Qt::NoBrush);
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
}

void TPlotWidget::DrawCursor(QPainter& painter) {
  // Hidden while panning or banding, where the readout would follow the drag.
  if (FCursorX < 0 || FDrag != TDrag::None) return;
  painter.setPen(QPen(kCursor, 1, Qt::DashLine));
  painter.drawLine(FCursorX, FArea.top(), FCursorX, FArea.bottom());

  const QStringList lines = CursorReadout();
  const QFontMetrics metrics(font());
  int w = 0;
  for (const QString& line : lines) w = std::max(w, metrics.horizontalAdvance(line));
  const int lineHeight = metrics.height();
  QRect box(0, FArea.top() + 4, w + 12, lineHeight * static_cast<int>(lines.size()) + 8);
  // Sits right of the cursor, or flips to its left when it would pass the plot's right edge.
  box.moveLeft(FCursorX + 8 + box.width() <= FArea.right() ? FCursorX + 8 : FCursorX - 8 - box.width());
  painter.setPen(kFrame);
  painter.setBrush(QColor(255, 255, 255, 235));
  painter.drawRect(box);
  for (int i = 0; i < lines.size(); ++i) {
    painter.setPen(i == 0 ? kText : QColor::fromRgb(Model.Channel(i - 1).Rgb));
    painter.drawText(box.left() + 6, box.top() + 4 + i * lineHeight + metrics.ascent(), lines[i]);
  }
  painter.setBrush(Qt::NoBrush);
}

QStringList TPlotWidget::LegendNames(const std::vector<TPlotTrack>& tracks) {
  QStringList names;
  for (const TPlotTrack& track : tracks) {
    QString name = Text(track.Channel->Name());
    if (!track.Channel->Unit().empty()) name += QStringLiteral(" [") + Text(track.Channel->Unit()) + QLatin1Char(']');
    names << name;
  }
  return names;
}

QSize TPlotWidget::LegendSize(const std::vector<TPlotTrack>& tracks) const {
  if (tracks.empty()) return {};
  const QFontMetrics metrics(font());
  int w = 0;
  const QStringList names = LegendNames(tracks);
  for (const QString& name : names) w = std::max(w, metrics.horizontalAdvance(name));
  // The extra 40 pixels hold the 20-pixel colour stroke at 6..26, the gap to the name at 32, and 8
  // pixels after the name.
  return {w + 40, metrics.height() * static_cast<int>(names.size()) + 8};
}

void TPlotWidget::DrawLegend(QPainter& painter, const std::vector<TPlotTrack>& tracks, const QPoint& at) {
  const QSize size = LegendSize(tracks);
  if (size.isEmpty()) return;
  const QFontMetrics metrics(font());
  const QStringList names = LegendNames(tracks);
  const int lineHeight = metrics.height();
  const QRect box(at, size);
  painter.setPen(kFrame);
  painter.setBrush(QColor(255, 255, 255, 230));
  painter.drawRect(box);
  for (int i = 0; i < names.size(); ++i) {
    const int y = box.top() + 4 + i * lineHeight;
    painter.setPen(QPen(QColor::fromRgb(tracks[static_cast<size_t>(i)].Channel->Rgb), 2));
    painter.drawLine(box.left() + 6, y + lineHeight / 2, box.left() + 26, y + lineHeight / 2);
    painter.setPen(kText);
    painter.drawText(box.left() + 32, y + metrics.ascent(), names[i]);
  }
  painter.setBrush(Qt::NoBrush);
}

void TPlotWidget::DrawNotes(QPainter& painter) {
  painter.setPen(kText);
  // An empty model shows a hint in place of curves.
  if (Model.Count() == 0) {
    painter.drawText(FArea.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                     QStringLiteral("Double-click a line on the Table page, drag one here, or press Add... "
                                    "to plot a signal."));
    return;
  }
  if (FProgress < 1) {
    // Truncates to a whole percent: 0.457 shows as 45 %.
    const QString note = QStringLiteral("Reading the trace... %1 %").arg(static_cast<int>(FProgress * 100));
    const QFontMetrics metrics(font());
    painter.drawText(FArea.right() - 8 - metrics.horizontalAdvance(note), FArea.bottom() - 6 - metrics.descent(), note);
  }
}

// --- mouse ---

void TPlotWidget::wheelEvent(QWheelEvent* event) {
  // One wheel notch is 120 units, so one notch gives 1 step. A horizontal-only scroll gives 0 and
  // is left unaccepted.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0 || !FArea.isValid()) return;
  // 0.8 per notch away from the user, 1 / 0.8 = 1.25 per notch towards.
  const double factor = std::pow(0.8, steps);
  const QPointF at = event->position();
  // Ctrl zooms the value axis about the fraction under the pointer; otherwise the time axis zooms
  // about the time under it.
  if (event->modifiers() & Qt::ControlModifier)
    Model.View().ZoomValue(FractionAt(static_cast<int>(at.y())), factor);
  else
    Model.View().ZoomTime(Model.View().TimeAt(at.x() - FArea.left(), FArea.width()), factor);
  event->accept();
  emit ViewChanged();
  update();
}

void TPlotWidget::mousePressEvent(QMouseEvent* event) {
  // The right button, or Shift with the left, starts a band; any other button is ignored.
  const bool band = event->button() == Qt::RightButton ||
                    (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
  if (!band && event->button() != Qt::LeftButton) return;
  FDrag = band ? TDrag::Band : TDrag::Pan;
  // FLastAt starts at the press point, so the first move pans by just that move's distance.
  FPressAt = FLastAt = event->position().toPoint();
  if (band) setCursor(Qt::CrossCursor);
  else setCursor(Qt::ClosedHandCursor);
  update();
}

void TPlotWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  SetCursorX(at.x());
  if (FDrag == TDrag::Pan) {
    TPlotViewport& view = Model.View();
    const QPoint moved = at - FLastAt;
    // Pixels are converted to a share of the span, negated so the curves follow the pointer.
    // Dragging 60 pixels right in a 600-pixel area showing 10 s pans by -1 s.
    if (moved.x() != 0) view.PanTime(-moved.x() / static_cast<double>(FArea.width()) * view.Span());
    // The value axis pans only once zoomed; a move down passes a positive amount.
    if (moved.y() != 0 && view.ValueZoomed())
      view.PanValue(moved.y() / std::max(ValueBand().height(), 1.0) * (view.V1() - view.V0()));
    FLastAt = at;
    // A move with no distance changes nothing and raises no signal.
    if (!moved.isNull()) emit ViewChanged();
    update();
  } else if (FDrag == TDrag::Band) {
    FLastAt = at;
    update();
  }
}

void TPlotWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (FDrag == TDrag::Band) {
    FLastAt = event->position().toPoint();
    const QRect band = QRect(FPressAt, FLastAt).normalized().intersected(FArea);
    TPlotViewport& view = Model.View();
    bool changed = false;
    // Width and height are judged apart, so a flat band zooms only time and a narrow one only
    // values; under 4 pixels counts as a click.
    if (band.width() >= 4) {
      const double t0 = view.TimeAt(band.left() - FArea.left(), FArea.width());
      // The + 1 takes in the band's last pixel column.
      const double t1 = view.TimeAt(band.right() + 1 - FArea.left(), FArea.width());
      view.ZoomTimeTo(t0, t1);
      changed = true;
    }
    if (band.height() >= 4) {
      // The band's bottom maps to the lower value fraction and its top to the higher.
      view.ZoomValueTo(FractionAt(band.bottom() + 1), FractionAt(band.top()));
      changed = true;
    }
    if (changed) emit ViewChanged();
  }
  // Every release ends the drag, whatever button it was.
  FDrag = TDrag::None;
  unsetCursor();
  update();
}

void TPlotWidget::leaveEvent(QEvent*) { SetCursorX(-1); }

// --- keys ---

void TPlotWidget::keyPressEvent(QKeyEvent* event) {
  TPlotViewport& view = Model.View();
  // Ctrl switches + and - from the time axis to the value axis.
  const bool value = event->modifiers() & Qt::ControlModifier;
  const double centre = (view.T0() + view.T1()) / 2;
  switch (event->key()) {
    case Qt::Key_Left:
      view.PanTime(-kKeyStep * view.Span());
      break;
    case Qt::Key_Right:
      view.PanTime(kKeyStep * view.Span());
      break;
    // The value axis moves once it is zoomed, as with the mouse.
    case Qt::Key_Up:
      if (view.ValueZoomed()) view.PanValue(kKeyStep * (view.V1() - view.V0()));
      break;
    case Qt::Key_Down:
      if (view.ValueZoomed()) view.PanValue(-kKeyStep * (view.V1() - view.V0()));
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:  // + without Shift on most layouts
      if (value)
        view.ZoomValue((view.V0() + view.V1()) / 2, kKeyZoom);
      else
        view.ZoomTime(centre, kKeyZoom);
      break;
    case Qt::Key_Minus:
      if (value)
        view.ZoomValue((view.V0() + view.V1()) / 2, 1 / kKeyZoom);
      else
        view.ZoomTime(centre, 1 / kKeyZoom);
      break;
    case Qt::Key_Home:
      view.Reset();
      break;
    case Qt::Key_End:
      view.SetFollow(true);
      break;
    default:
      // Keys not handled here go to QWidget, without a repaint or ViewChanged.
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
  emit ViewChanged();
  update();
}

// --- dropping a Table page line ---

void TPlotWidget::dragEnterEvent(QDragEnterEvent* event) {
  uint32_t id;
  bool standard, remote;
  // Only data that ReadFrameIdMimeData can read is accepted, so other drags show as refused.
  if (ReadFrameIdMimeData(event->mimeData(), id, standard, remote)) event->acceptProposedAction();
}

void TPlotWidget::dragMoveEvent(QDragMoveEvent* event) {
  uint32_t id;
  bool standard, remote;
  if (ReadFrameIdMimeData(event->mimeData(), id, standard, remote)) event->acceptProposedAction();
}

void TPlotWidget::dropEvent(QDropEvent* event) {
  uint32_t id;
  bool standard, remote;
  if (!ReadFrameIdMimeData(event->mimeData(), id, standard, remote)) return;
  event->acceptProposedAction();
  // Only the identifier and its kind are passed on; the remote flag is read but not used.
  emit SignalDropped(id, standard);
}
