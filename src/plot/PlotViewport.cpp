/*
 * Keeps the visible time and value ranges within their limits. Every time change passes through
 * SetTime and every value change through SetValue, and both clamp with Limit. Apply rebuilds the
 * time range from the window and the latest time, but only while following. SetTime turns Follow
 * off; SetWindow, Reset and SetFollow(true) turn it on and call Apply.
 */
#include "plot/PlotViewport.h"

#include <algorithm>
#include <cmath>

namespace {

// Keeps [a, b] of span between minSpan and maxSpan, centre between lo and hi.
// A range within the limits stays exactly as given.
void Limit(double& a, double& b, double minSpan, double maxSpan, double lo, double hi) {
  if (a > b) std::swap(a, b);
  const double span = b - a;
  // An out-of-limit span keeps its centre: [0, 0.0005] with minSpan 0.001 becomes [-0.00025,
  // 0.00075].
  if (span < minSpan || span > maxSpan) {
    const double centre = (a + b) / 2;
    const double limited = std::clamp(span, minSpan, maxSpan);
    a = centre - limited / 2;
    b = centre + limited / 2;
  }
  const double centre = (a + b) / 2;
  // Only the centre is pulled into [lo, hi], so the span is kept. With latest 0, [0, 10] is
  // shifted to [-5, 5].
  const double shift = std::clamp(centre, lo, std::max(lo, hi)) - centre;
  if (shift != 0) {
    a += shift;
    b += shift;
  }
}

}  // namespace

void TPlotViewport::SetWindow(double seconds) {
  FWindow = std::isfinite(seconds) && seconds > 0 ? std::clamp(seconds, kMinSpan, kMaxSpan) : 0;
  FFollow = true;
  Apply();
}

void TPlotViewport::SetFollow(bool follow) {
  FFollow = follow;
  Apply();
}

void TPlotViewport::SetLatest(double seconds) {
  if (!std::isfinite(seconds)) return;
  FLatest = std::max(seconds, 0.0);
  Apply();
}

void TPlotViewport::Apply() {
  if (!FFollow) return;
  if (FWindow == 0) {
    FT0 = 0;
    // The window "all" shows [0, latest], at least 1 ms wide, so Span is never 0 before data
    // arrives.
    FT1 = std::max(FLatest, kMinSpan);
    return;
  }
  // Until a whole window has arrived the view stays [0, window]. With window 10, latest 4 gives
  // [0, 10] and latest 25 gives [15, 25].
  FT1 = std::max(FLatest, FWindow);
  FT0 = FT1 - FWindow;
}

void TPlotViewport::SetTime(double t0, double t1) {
  if (!std::isfinite(t0) || !std::isfinite(t1)) return;
  Limit(t0, t1, kMinSpan, kMaxSpan, 0, FLatest);
  FT0 = t0;
  FT1 = t1;
  FFollow = false;
}

void TPlotViewport::SetValue(double v0, double v1) {
  if (!std::isfinite(v0) || !std::isfinite(v1)) return;
  Limit(v0, v1, kMinValueSpan, kMaxValueSpan, 0, 1);
  FV0 = v0;
  FV1 = v1;
}

void TPlotViewport::ZoomTime(double anchor, double factor) {
  if (!std::isfinite(factor) || factor <= 0) return;
  const double span = std::clamp(Span() * factor, kMinSpan, kMaxSpan);
  // at is the anchor's fraction across the old span, and placing the anchor at the same fraction
  // of the new span keeps it fixed. Span [0, 10] with anchor 2 and factor 0.5 gives [1, 6].
  const double at = Span() > 0 ? (anchor - FT0) / Span() : 0.5;
  SetTime(anchor - at * span, anchor - at * span + span);
}

void TPlotViewport::PanTime(double seconds) { SetTime(FT0 + seconds, FT1 + seconds); }

void TPlotViewport::ZoomTimeTo(double t0, double t1) { SetTime(t0, t1); }

void TPlotViewport::ZoomValue(double anchor, double factor) {
  if (!std::isfinite(factor) || factor <= 0) return;
  const double old = FV1 - FV0;
  const double span = std::clamp(old * factor, kMinValueSpan, kMaxValueSpan);
  const double at = (anchor - FV0) / old;
  SetValue(anchor - at * span, anchor - at * span + span);
}

void TPlotViewport::PanValue(double fraction) { SetValue(FV0 + fraction, FV1 + fraction); }

void TPlotViewport::ZoomValueTo(double v0, double v1) { SetValue(v0, v1); }

void TPlotViewport::Reset() {
  FV0 = 0;
  FV1 = 1;
  FFollow = true;
  Apply();
}

double TPlotViewport::TimeAt(double x, double width) const {
  // A width of 0 maps every x to FT0 instead of dividing by zero.
  return width > 0 ? FT0 + x / width * Span() : FT0;
}

double TPlotViewport::XOf(double seconds, double width) const {
  return Span() > 0 ? (seconds - FT0) / Span() * width : 0;
}
