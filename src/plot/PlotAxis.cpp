#include "plot/PlotAxis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace PlotAxis {

namespace {

bool Finite(double v) { return std::isfinite(v); }

std::string Printf(const char* format, int precision, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, precision, value);
  return text;
}

// Decimals a label needs to show every multiple of `step` exactly.
int DecimalsOf(double step) {
  const int decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return std::clamp(decimals, 0, 15);
}

// Whole multiples of `step` inside [lo, hi], at most maxTicks + 1 of them.
template <class Label>
std::vector<TPlotTick> Multiples(double lo, double hi, double step, int maxTicks, Label label) {
  std::vector<TPlotTick> ticks;
  if (!Finite(lo) || !Finite(hi) || !Finite(step) || step <= 0 || lo > hi) return ticks;
  const double first = std::ceil(lo / step - 1e-9);
  const double last = std::floor(hi / step + 1e-9);
  if (!Finite(first) || !Finite(last) || last - first > maxTicks + 1) return ticks;
  // Counted in integers: beyond 2^53 adding 1 to a double may not change it.
  const auto count = static_cast<long long>(last - first);
  for (long long n = 0; n <= count; ++n) {
    double v = (first + static_cast<double>(n)) * step;
    if (std::fabs(v) < step * 1e-9) v = 0;  // never "-0"
    // Where the step is below the resolution of doubles at this size, the
    // multiples collapse onto each other: one tick is all there is.
    if (!ticks.empty() && v <= ticks.back().Value) break;
    ticks.push_back({v, label(v)});
  }
  return ticks;
}

// factor · 10^e. Up to 10^22 the power is exact in a double, and one
// multiplication or division by it is correctly rounded: a step of 0.1 is
// the double nearest 0.1. std::pow is not correctly rounded everywhere
// (MinGW's is not), and a step a hair off puts a range's ends beside its
// ticks.
double Scaled(double factor, int e) {
  if (e > 22 || e < -22) return factor * std::pow(10.0, e);
  double power = 1;
  for (int i = 0; i < (e < 0 ? -e : e); ++i) power *= 10;
  return e < 0 ? factor / power : factor * power;
}

}  // namespace

double NiceStep(double span, int maxTicks) {
  if (!Finite(span) || span <= 0) return 1;
  const double raw = span / std::max(maxTicks, 1);
  if (!(raw > 0) || !Finite(raw)) return 1;  // underflow
  const int exponent = static_cast<int>(std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    const double step = Scaled(factor, exponent);
    // A step equal to raw within rounding is good enough.
    if (step >= raw * (1 - 1e-12) && Finite(step)) return step;
  }
  const double magnitude = Scaled(1, exponent);
  return Finite(10 * magnitude) ? 10 * magnitude : magnitude;
}

void NiceRange(double& lo, double& hi, int maxTicks) {
  if (!Finite(lo) || !Finite(hi)) {
    lo = 0;
    hi = 1;
    return;
  }
  if (lo > hi) std::swap(lo, hi);
  if (lo == hi) {
    // A flat signal sits in the middle of a small range around it.
    const double room = lo == 0 ? 1 : std::fabs(lo) * 0.1;
    lo -= room;
    hi += room;
    if (lo == hi) hi = std::nextafter(hi, HUGE_VAL);
  }
  const double step = NiceStep(hi - lo, maxTicks);
  const double niceLo = std::floor(lo / step) * step;
  const double niceHi = std::ceil(hi / step) * step;
  if (Finite(niceLo) && Finite(niceHi) && niceLo < niceHi) {
    lo = niceLo;
    hi = niceHi;
  }
}

std::vector<TPlotTick> ValueTicks(double lo, double hi, int maxTicks) {
  const double step = NiceStep(hi - lo, maxTicks);
  const double largest = std::max(std::fabs(lo), std::fabs(hi));
  if (largest >= 1e7 || step < 1e-6) {
    // Scientific notation with just enough digits to tell the ticks apart.
    const int digits = std::clamp(static_cast<int>(std::ceil(std::log10(largest / step))) + 1, 1, 17);
    return Multiples(lo, hi, step, maxTicks, [digits](double v) { return Printf("%.*g", digits, v); });
  }
  const int decimals = DecimalsOf(step);
  return Multiples(lo, hi, step, maxTicks, [decimals](double v) { return Printf("%.*f", decimals, v); });
}

namespace {

constexpr double kTimeSteps[] = {
    0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5,    // ms
    1,     2,     5,     10,   15,   30,                     // s
    60,    120,   300,   600,  900,  1800,                   // min
    3600,  7200,  10800, 21600, 43200,                       // h
};
constexpr double kDay = 86400;

std::string ClockLabel(double seconds, bool hours) {
  const double rounded = std::round(seconds);
  const bool negative = rounded < 0;
  const auto total = static_cast<long long>(std::fabs(rounded));
  char text[48];
  if (hours)
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", negative ? "-" : "", total / 3600, total / 60 % 60,
                  total % 60);
  else
    std::snprintf(text, sizeof text, "%s%lld:%02lld", negative ? "-" : "", total / 60, total % 60);
  return text;
}

}  // namespace

double TimeStep(double span, int maxTicks) {
  if (!Finite(span) || span <= 0) return 1;
  const double raw = span / std::max(maxTicks, 1);
  for (double step : kTimeSteps)
    if (step >= raw * (1 - 1e-12)) return step;
  // Beyond half a day: whole days in steps of 1, 2 or 5 x 10^n.
  return NiceStep(raw / kDay, 1) * kDay;
}

std::vector<TPlotTick> TimeTicks(double t0, double t1, int maxTicks) {
  const double step = TimeStep(t1 - t0, maxTicks);
  if (step < 60) {
    const int decimals = DecimalsOf(step);
    return Multiples(t0, t1, step, maxTicks, [decimals](double v) { return Printf("%.*f s", decimals, v); });
  }
  const bool hours = std::max(std::fabs(t0), std::fabs(t1)) >= 3600;
  return Multiples(t0, t1, step, maxTicks, [hours](double v) { return ClockLabel(v, hours); });
}

std::string FormatTime(double seconds) {
  if (!Finite(seconds)) return "-";
  if (std::fabs(seconds) < 0.0005) seconds = 0;  // never "-0.000 s"
  return Printf("%.*f s", 3, seconds);
}

std::string FormatValue(double value) {
  if (!Finite(value)) return "-";
  if (value == 0) value = 0;  // -0 reads as 0
  return Printf("%.*g", 7, value);
}

}  // namespace PlotAxis
