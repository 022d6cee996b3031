#pragma once
// Axis arithmetic: readable tick steps and their labels.
//
//   value axes  steps of 1, 2 or 5 x 10^n:   0  20  40  60 ...   -0.05  0  0.05
//   time axis   1 2 5 10 20 50 100 200 500 ms, 1 2 5 10 15 30 s,
//               1 2 5 10 15 30 min, 1 2 3 6 12 h, then whole days:
//               "12.35 s", "40 s", "2:30" (minutes), "1:02:30" (hours)
//
// Every function takes any doubles, NaN and infinities included, and gives
// a result that is safe to draw (never endless, never more ticks than asked
// for plus the two ends).
//
// Thread safety: pure functions.

#include <string>
#include <vector>

struct TPlotTick {
  double Value;
  std::string Label;
};

namespace PlotAxis {

// The smallest step of 1, 2 or 5 x 10^n that cuts `span` into at most
// `maxTicks` parts (at least 1). 1 for a span that is not a positive finite number.
double NiceStep(double span, int maxTicks);

// The range [lo, hi] widened outward to whole steps of NiceStep, so a
// value axis starts and ends on a tick. A flat range (lo == hi) gets room on
// both sides; lo > hi are swapped; a range that is not finite becomes [0, 1].
void NiceRange(double& lo, double& hi, int maxTicks);

// Ticks at the whole multiples of NiceStep(hi - lo, maxTicks) inside [lo, hi],
// labelled with as many decimals as the step needs ("0.25", "-5", "1.5e+09").
std::vector<TPlotTick> ValueTicks(double lo, double hi, int maxTicks);

// The step of the time axis for [t0, t1] seconds (see above).
double TimeStep(double span, int maxTicks);
// Ticks of the time axis, in seconds, labelled for their step.
std::vector<TPlotTick> TimeTicks(double t0, double t1, int maxTicks);

// A time for the cursor readout, to the millisecond: "12.345 s", "-0.250 s".
std::string FormatTime(double seconds);
// A value for the cursor readout and the legend: up to 7 significant digits,
// no trailing zeros ("12.5", "65535", "-3", "1.234568e+09").
std::string FormatValue(double value);

}  // namespace PlotAxis
