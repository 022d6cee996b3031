#pragma once
// The Plot page's drawing: time axis at the bottom, one value axis per
// signal on the left in the signal's colour (or one 0..100 % axis when
// normalised), grid, curves, and a cursor line with the time and every
// signal's value under the pointer. Our own QPainter code over TPlotModel.
//
// Each curve is drawn from the model's per-pixel-column reduction: a
// vertical stroke from the column's minimum to its maximum, joined to the
// next column from its last sample to that one's first. A repaint costs the
// same for ten samples in view as for ten million.
//
// Mouse: wheel zooms the time axis around the pointer (Ctrl+wheel the value
// axis); dragging pans (the value axis too once it is zoomed); dragging with
// the right button, or with Shift held, draws a band that is zoomed into.
// Keys, once it has the focus (a click, or Tab): Left/Right pan the time
// axis by a tenth of what is in view, Up/Down the value axis, + and - zoom
// the time axis about the middle (with Ctrl the value axis), Home resets
// the view, End follows the newest data again.
// Every such change turns following off and raises ViewChanged. A line
// dragged from the Table page may be dropped here (SignalDropped).
//
// Thread safety: UI thread only, like every widget.

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <vector>

class TPlotModel;
struct TPlotTrack;

class TPlotWidget : public QWidget {
  Q_OBJECT

 public:
  explicit TPlotWidget(TPlotModel& model, QWidget* parent = nullptr);

  // Where the curves go, in widget coordinates, as a paint now would put them.
  QRect PlotArea();
  // The cursor: the pointer's x over the plot, -1 when there is none.
  int CursorX() const { return FCursorX; }
  void SetCursorX(int x);
  // What the cursor shows: its time, then "name: value unit" per signal.
  QStringList CursorReadout() const;
  // The plot as a picture (for export): the plot as shown, with a legend
  // added to the right of it.
  QImage Render();
  // While a signal reads its history: how far it is (0..1), shown in a
  // corner; 1 hides the note.
  void SetProgress(double progress);

  QSize sizeHint() const override { return {600, 360}; }
  QSize minimumSizeHint() const override { return {240, 160}; }

 signals:
  void ViewChanged();
  void SignalDropped(uint32_t id, bool standard);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  enum class TDrag { None, Pan, Band };
  // Lays the model out for the current size: margins from the axes' labels,
  // then the reduction over the plot area's width.
  const std::vector<TPlotTrack>& Arrange();
  int MaxValueTicks() const;
  double FractionAt(int y) const;  // value fraction (view's V) at widget y
  QRectF ValueBand() const;        // where the value range is drawn: the plot area less a small pad
  void DrawAxes(QPainter& painter, const std::vector<TPlotTrack>& tracks);
  void DrawTrack(QPainter& painter, const TPlotTrack& track);
  void DrawCursor(QPainter& painter);
  // The legend box: a stroke of each signal's colour and its name.
  static QStringList LegendNames(const std::vector<TPlotTrack>& tracks);
  QSize LegendSize(const std::vector<TPlotTrack>& tracks) const;
  void DrawLegend(QPainter& painter, const std::vector<TPlotTrack>& tracks, const QPoint& at);
  void DrawNotes(QPainter& painter);

  TPlotModel& Model;
  QRect FArea;
  std::vector<int> AxisWidths;  // own axes, in the order of the signals
  int FCursorX = -1;
  TDrag FDrag = TDrag::None;
  QPoint FPressAt;
  QPoint FLastAt;
  double FProgress = 1;
};
