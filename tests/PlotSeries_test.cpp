// The plot's arithmetic without a display: the min/max pyramid and the
// per-column reduction against brute force, axis ticks for awkward ranges,
// and the view's following, zooming and panning.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "plot/PlotAxis.h"
#include "plot/PlotSeries.h"
#include "plot/PlotViewport.h"

namespace {

// A sample kept beside the series as the reference for the brute-force checks.
struct TSample {
  int64_t Ms;
  double Value;
};

// Random samples with random gaps (several at the same millisecond, long
// silences) and rare spikes far outside the usual values.
std::vector<TSample> RandomSamples(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> gap(0, 9);
  std::uniform_real_distribution<double> value(-100, 100);
  std::uniform_int_distribution<int> kind(0, 999);
  std::vector<TSample> samples;
  int64_t ms = 1000;
  for (size_t i = 0; i < count; ++i) {
    const int k = kind(random);
    ms += k == 0 ? 5000 : gap(random);
    double v = value(random);
    if (k == 1) v = 1e6;
    if (k == 2) v = -1e6;
    samples.push_back({ms, v});
  }
  return samples;
}

void Fill(TPlotSeries& series, const std::vector<TSample>& samples) {
  for (const TSample& s : samples) series.Append(s.Ms, s.Value);
}

// The reduction as the definition says, sample by sample.
void ExpectReductionIsExact(const TPlotSeries& series, const std::vector<TSample>& samples, double t0, double t1,
                            int columns) {
  TPlotReduction r;
  // The reference uses the reduction's own Boundary values, in milliseconds, so it checks which
  // column each sample falls into rather than how the boundaries are computed.
  series.Reduce(t0, t1, columns, r);
  ASSERT_EQ(r.Column.size(), static_cast<size_t>(columns));
  std::vector<TPlotColumn> expected(static_cast<size_t>(columns));
  int64_t before = -1;
  int64_t after = -1;
  int64_t visible = 0;
  int c = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto t = static_cast<double>(samples[i].Ms);
    // Before ends as the last index ahead of the view and After as the first index at or past its
    // end, each -1 when there is none.
    if (t < r.Boundary(0)) {
      before = static_cast<int64_t>(i);
      continue;
    }
    if (t >= r.Boundary(columns)) {
      if (after < 0) after = static_cast<int64_t>(i);
      continue;
    }
    while (t >= r.Boundary(c + 1)) ++c;
    TPlotColumn& e = expected[static_cast<size_t>(c)];
    // The first sample of a column sets First, Min and Max; later ones update Last and widen Min
    // and Max.
    if (e.Empty()) {
      e.First = static_cast<int64_t>(i);
      e.Min = e.Max = samples[i].Value;
    }
    e.Last = static_cast<int64_t>(i);
    e.Min = std::min(e.Min, samples[i].Value);
    e.Max = std::max(e.Max, samples[i].Value);
    ++visible;
  }
  EXPECT_EQ(r.Before, before);
  EXPECT_EQ(r.After, after);
  EXPECT_EQ(r.Visible, visible);
  for (int k = 0; k < columns; ++k) {
    const TPlotColumn& got = r.Column[static_cast<size_t>(k)];
    const TPlotColumn& want = expected[static_cast<size_t>(k)];
    ASSERT_EQ(got.Empty(), want.Empty()) << "column " << k << " of " << columns << " over " << t0 << ".." << t1;
    if (want.Empty()) continue;
    ASSERT_EQ(got.First, want.First) << "column " << k;
    ASSERT_EQ(got.Last, want.Last) << "column " << k;
    ASSERT_EQ(got.Min, want.Min) << "column " << k;
    ASSERT_EQ(got.Max, want.Max) << "column " << k;
  }
}

TEST(PlotSeries, MinMaxOfAnyRunEqualsBruteForce) {
  // Sizes around the pyramid's level boundaries (16, 256, 4096, ...) and
  // its partly filled last buckets.
  for (size_t count : {1u, 15u, 16u, 17u, 255u, 256u, 4097u, 70000u}) {
    // Seeding with the count keeps each size's data fixed from run to run.
    const std::vector<TSample> samples = RandomSamples(count, static_cast<uint32_t>(count));
    TPlotSeries series;
    Fill(series, samples);
    ASSERT_EQ(series.Count(), static_cast<int64_t>(count));
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> index(0, static_cast<int64_t>(count) - 1);
    for (int round = 0; round < 300; ++round) {
      int64_t a = index(random);
      int64_t b = index(random);
      if (a > b) std::swap(a, b);
      // The first round always covers the whole series, including its partly filled last buckets.
      if (round == 0) a = 0, b = static_cast<int64_t>(count) - 1;
      double min, max;
      // MinMax takes a half-open index range, hence b + 1.
      series.MinMax(a, b + 1, min, max);
      const auto [lo, hi] = std::minmax_element(samples.begin() + a, samples.begin() + b + 1,
                                                [](const TSample& x, const TSample& y) { return x.Value < y.Value; });
      ASSERT_EQ(min, lo->Value) << count << ": " << a << ".." << b;
      ASSERT_EQ(max, hi->Value) << count << ": " << a << ".." << b;
    }
  }
}

TEST(PlotSeries, ReductionEqualsBruteForceAtEveryZoom) {
  const std::vector<TSample> samples = RandomSamples(200000, 42);
  TPlotSeries series;
  Fill(series, samples);
  // The series keeps milliseconds while Reduce takes seconds, hence the division by 1000.
  const double first = static_cast<double>(samples.front().Ms) / 1000.0;
  const double last = static_cast<double>(samples.back().Ms) / 1000.0;
  std::mt19937 random(3);
  // From far more columns than samples in view down to far more samples
  // than columns, at random places and at the edges of the data.
  for (double span : {0.005, 0.1, 3.0, 70.0, 900.0, last - first + 2}) {
    for (int round = 0; round < 6; ++round) {
      std::uniform_real_distribution<double> start(first - span / 2, last - span / 2);
      // Round 0 starts a second before the data; even rounds use 997 columns and odd rounds 64.
      const double t0 = round == 0 ? first - 1 : start(random);
      const int columns = round % 2 == 0 ? 997 : 64;
      ExpectReductionIsExact(series, samples, t0, t0 + span, columns);
    }
  }
}

// A single-sample spike among a million flat samples shows in the column that
// holds it at every zoom, from all of it down to a few samples per column,
// wherever the column boundaries fall.
TEST(PlotSeries, SpikesSurviveEveryZoom) {
  // One million flat samples 1 ms apart (0..999.999 s) with one spike up and one down.
  constexpr int64_t kSamples = 1000000;
  constexpr int64_t kUp = 654321;
  constexpr int64_t kDown = 123457;
  TPlotSeries series;
  for (int64_t i = 0; i < kSamples; ++i) series.Append(i, i == kUp ? 500.0 : i == kDown ? -500.0 : 1.0);
  // Spans shrink by a third from 1000 s to about 1.37 s, the last one leaving under two samples
  // per column at 800 columns.
  for (double span = 1000.0; span >= 0.5; span /= 3) {
    // The spike sits at the window's left edge, 37 % or 81 % of the way in, so the column
    // boundaries fall differently around it.
    for (double shift : {0.0, 0.37, 0.81}) {
      for (int64_t spike : {kUp, kDown}) {
        const double centre = static_cast<double>(spike) / 1000.0;
        const double t0 = centre - span * shift;
        TPlotReduction r;
        series.Reduce(t0, t0 + span, 800, r);
        bool seen = false;
        for (const TPlotColumn& c : r.Column)
          if (!c.Empty() && c.First <= spike && spike <= c.Last) seen = spike == kUp ? c.Max == 500.0 : c.Min == -500.0;
        EXPECT_TRUE(seen) << "span " << span << " s, spike at sample " << spike;
        // The view's overall Max or Min must carry the spike too.
        EXPECT_EQ(spike == kUp ? r.Max : r.Min, spike == kUp ? 500.0 : -500.0);
      }
    }
  }
}

TEST(PlotSeries, BoundsFindTimesWithRepeats) {
  TPlotSeries series;
  // LowerBound gives the first index with a time at or after the argument, UpperBound the first
  // after it: for 20, indices 1 and 4 bracket the three repeats.
  for (int64_t ms : {10, 20, 20, 20, 30}) series.Append(ms, 0);
  struct Case {
    double ms;
    int64_t lower, upper;
  } cases[] = {{0, 0, 0}, {10, 0, 1}, {15, 1, 1}, {20, 1, 4}, {29.9, 4, 4}, {30, 4, 5}, {31, 5, 5},
               {-std::numeric_limits<double>::infinity(), 0, 0}, {std::numeric_limits<double>::infinity(), 5, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(series.LowerBound(c.ms), c.lower) << c.ms;
    EXPECT_EQ(series.UpperBound(c.ms), c.upper) << c.ms;
  }
  // With a hint of 2, the search starts there and returns 2 although index 1 also holds 20.
  EXPECT_EQ(series.LowerBound(20, 2), 2) << "starts at the hint";
  TPlotSeries empty;
  EXPECT_EQ(empty.LowerBound(5), 0);
  TPlotReduction r;
  // An empty series reduces to nothing visible and no neighbour on either side.
  empty.Reduce(0, 1, 10, r);
  EXPECT_EQ(r.Visible, 0);
  EXPECT_EQ(r.Before, -1);
  EXPECT_EQ(r.After, -1);
}

// Samples of a rare signal over months: a block spanning more than 2^32 ms
// keeps its times whole.
TEST(PlotSeries, TimesBeyondThirtyTwoBitsOfMilliseconds) {
  TPlotSeries series;
  const int64_t day = 86400000;
  std::vector<int64_t> times;
  // The first 100 samples are a day apart, spanning about 8.6e9 ms, past 2^32 (about 4.3e9), then
  // the rest follow 1 ms apart.
  for (int64_t i = 0; i < 5000; ++i) times.push_back(i < 100 ? i * day : 100 * day + i);
  for (int64_t t : times) series.Append(t, static_cast<double>(t % 7));
  for (size_t i = 0; i < times.size(); ++i) ASSERT_EQ(series.TimeMs(static_cast<int64_t>(i)), times[i]) << i;
  EXPECT_EQ(series.LowerBound(static_cast<double>(50 * day)), 50);
  // After Clear the series takes new samples from index 0.
  series.Clear();
  EXPECT_EQ(series.Count(), 0);
  series.Append(5, 1);
  EXPECT_EQ(series.TimeMs(0), 5);
}

TEST(PlotSeries, KeepsAtMostSixteenBytesPerSample) {
  TPlotSeries series;
  constexpr int64_t kSamples = 3000000;
  // Three million samples amortise any fixed overhead, so the ratio reflects the per-sample cost.
  for (int64_t i = 0; i < kSamples; ++i) series.Append(i, static_cast<double>(i % 1000));
  const double perSample = static_cast<double>(series.MemoryBytes()) / kSamples;
  // RecordProperty adds the figure to the gtest result output.
  RecordProperty("bytes_per_sample", std::to_string(perSample));
  EXPECT_LE(perSample, 16.0);
  EXPECT_GE(perSample, 12.0);
}

// --- axes ---

TEST(PlotAxis, NiceStepsAreOneTwoOrFiveTimesAPowerOfTen) {
  // NiceStep picks the smallest 1, 2 or 5 times a power of ten at or above span / ticks: 7.3 / 5 =
  // 1.46 gives 2, 65535 / 8 = 8191.9 gives 10000. A zero, negative, NaN or infinite span gives 1,
  // and zero ticks give the span itself.
  struct Case {
    double span;
    int ticks;
    double step;
  } cases[] = {{10, 5, 2},      {10, 10, 1},        {7.3, 5, 2},      {100, 4, 50},        {1, 3, 0.5},
               {0.003, 3, 0.001}, {1e-12, 2, 5e-13}, {1e300, 2, 5e299}, {65535, 8, 10000},   {255, 6, 50},
               {0, 5, 1},       {-3, 5, 1},         {std::nan(""), 5, 1}, {HUGE_VAL, 5, 1}, {10, 0, 10}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(PlotAxis::NiceStep(c.span, c.ticks), c.step) << c.span;
}

// Reduces ticks to their labels so whole lists can be compared.
std::vector<std::string> Labels(const std::vector<TPlotTick>& ticks) {
  std::vector<std::string> labels;
  for (const TPlotTick& t : ticks) labels.push_back(t.Label);
  return labels;
}

TEST(PlotAxis, ValueTicksForAwkwardRanges) {
  using L = std::vector<std::string>;
  // Ticks are the multiples of the nice step inside lo..hi, labelled with as many decimals as the
  // step needs (0.05 gives 0.00); a flat range yields one tick, while a reversed, NaN or infinite
  // range yields none.
  struct Case {
    double lo, hi;
    int ticks;
    L labels;
  } cases[] = {
      {0, 255, 6, {"0", "50", "100", "150", "200", "250"}},
      {-0.07, 0.07, 3, {"-0.05", "0.00", "0.05"}},
      {-1, 1, 4, {"-1.0", "-0.5", "0.0", "0.5", "1.0"}},
      {0.1, 0.3, 2, {"0.1", "0.2", "0.3"}},
      {1e9, 3e9, 2, {"1e+09", "2e+09", "3e+09"}},
      {1.5e-8, 3.5e-8, 2, {"2e-08", "3e-08"}},
      {32767.5, 32768.5, 1, {"32768"}},
      {5, 5, 4, {"5"}},
      {3, 1, 4, {}},
      {std::nan(""), 1, 4, {}},
      {-HUGE_VAL, HUGE_VAL, 4, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Labels(PlotAxis::ValueTicks(c.lo, c.hi, c.ticks)), c.labels) << c.lo << ".." << c.hi;

  // Far below the resolution of the numbers themselves: few ticks, never an
  // endless loop, never two at one place.
  const std::vector<TPlotTick> tight = PlotAxis::ValueTicks(1e15, 1e15 + 1, 10);
  EXPECT_LE(tight.size(), 11u);
  for (size_t i = 1; i < tight.size(); ++i) EXPECT_GT(tight[i].Value, tight[i - 1].Value);
  // Never more ticks than asked for, plus the ends.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> exponent(-12, 12);
  for (int i = 0; i < 2000; ++i) {
    // Ranges spread over 24 decades of magnitude, both signs, with 2..10 ticks asked for.
    double lo = std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1);
    double hi = lo + std::pow(10.0, exponent(random));
    const int ticks = 2 + i % 9;
    EXPECT_LE(PlotAxis::ValueTicks(lo, hi, ticks).size(), static_cast<size_t>(ticks + 1)) << lo << ".." << hi;
    // Whatever the range, NiceRange must leave lo strictly below hi.
    PlotAxis::NiceRange(lo, hi, ticks);
    ASSERT_LT(lo, hi);
  }
}

TEST(PlotAxis, NiceRangesEndOnTicks) {
  // NiceRange widens outward to multiples of the nice step: -3.2..7.9 spans 11.1, 11.1 / 5 gives a
  // step of 5, so -5..10. A reversed range is put in order first, and NaN or infinity gives 0..1.
  struct Case {
    double lo, hi;
    double niceLo, niceHi;
  } cases[] = {{3, 97, 0, 100},       {-3.2, 7.9, -5, 10},  {0, 255, 0, 300},     {12000, 65000, 0, 80000},
               {5, 5, 4.4, 5.6},      {0, 0, -1, 1},       {-2, -2, -2.2, -1.8}, {9, 1, 0, 10},
               {std::nan(""), 1, 0, 1}, {0, HUGE_VAL, 0, 1}};
  for (const Case& c : cases) {
    double lo = c.lo;
    double hi = c.hi;
    PlotAxis::NiceRange(lo, hi, 5);
    EXPECT_NEAR(lo, c.niceLo, 1e-12) << c.lo << ".." << c.hi;
    EXPECT_NEAR(hi, c.niceHi, 1e-12) << c.lo << ".." << c.hi;
  }
}

TEST(PlotAxis, TimeTicksInMillisecondsSecondsMinutesAndHours) {
  using L = std::vector<std::string>;
  // Under a minute labels are seconds; minutes read m:ss and hours h:mm:ss, with hours counting
  // past 24. Steps suit the unit: 50..110 s over 4 ticks gives 15 s steps, which 1, 2 or 5 would
  // not.
  struct Case {
    double t0, t1;
    int ticks;
    L labels;
  } cases[] = {
      {0, 10, 5, {"0 s", "2 s", "4 s", "6 s", "8 s", "10 s"}},
      {12.3, 12.4, 4, {"12.30 s", "12.35 s", "12.40 s"}},
      {0.0001, 0.0049, 5, {"0.001 s", "0.002 s", "0.003 s", "0.004 s"}},
      {50, 110, 4, {"60 s", "75 s", "90 s", "105 s"}},
      {0, 600, 5, {"0:00", "2:00", "4:00", "6:00", "8:00", "10:00"}},
      {-20, 20, 4, {"-20 s", "-10 s", "0 s", "10 s", "20 s"}},
      {3000, 7300, 3, {"1:00:00", "1:30:00", "2:00:00"}},
      {0, 4 * 86400, 4, {"0:00:00", "24:00:00", "48:00:00", "72:00:00", "96:00:00"}},
      {5, 5, 4, {"5 s"}},
      {std::nan(""), 5, 4, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Labels(PlotAxis::TimeTicks(c.t0, c.t1, c.ticks)), c.labels) << c.t0 << ".." << c.t1;
  EXPECT_EQ(PlotAxis::FormatTime(12.3456), "12.346 s");
  // Three decimals, and a value that rounds to zero shows no minus sign; NaN formats as a dash.
  EXPECT_EQ(PlotAxis::FormatTime(-0.0001), "0.000 s");
  EXPECT_EQ(PlotAxis::FormatValue(65535), "65535");
  EXPECT_EQ(PlotAxis::FormatValue(-0.0), "0");
  EXPECT_EQ(PlotAxis::FormatValue(12.5), "12.5");
  EXPECT_EQ(PlotAxis::FormatValue(std::nan("")), "-");
}

// --- view ---

TEST(PlotViewport, FollowsTheNewestDataInTheChosenWindow) {
  // Following, the view ends at the newest data but never starts before 0; a window of 0 shows
  // everything from 0 to the newest.
  TPlotViewport view;
  struct Step {
    double window;  // -1: keep
    double latest;
    double t0, t1;
  } steps[] = {
      {10, 0, 0, 10},     {-1, 4, 0, 10},      {-1, 10, 0, 10},      {-1, 25.5, 15.5, 25.5},
      {60, 25.5, 0, 60},  {-1, 100, 40, 100},  {0, 100, 0, 100},     {-1, 250, 0, 250},
      {10, 250, 240, 250}, {-1, 0, 0, 10},
  };
  for (const Step& s : steps) {
    if (s.window >= 0) view.SetWindow(s.window);
    view.SetLatest(s.latest);
    EXPECT_TRUE(view.Follow());
    EXPECT_DOUBLE_EQ(view.T0(), s.t0) << "window " << view.Window() << ", latest " << s.latest;
    EXPECT_DOUBLE_EQ(view.T1(), s.t1) << "window " << view.Window() << ", latest " << s.latest;
  }
}

TEST(PlotViewport, ZoomAndPanStopFollowingUntilAskedAgain) {
  TPlotViewport view;
  view.SetWindow(60);
  view.SetLatest(100);  // [40, 100]
  // The anchor keeps its place: 70 sits halfway along 40..100, the span halves to 30, giving
  // 55..85.
  view.ZoomTime(70, 0.5);
  EXPECT_FALSE(view.Follow());
  EXPECT_DOUBLE_EQ(view.T0(), 55);
  EXPECT_DOUBLE_EQ(view.T1(), 85);
  view.SetLatest(200);
  EXPECT_DOUBLE_EQ(view.T1(), 85) << "the view stays where the user put it";
  // Panning shifts both ends: 55..85 becomes 45..75.
  view.PanTime(-10);
  EXPECT_DOUBLE_EQ(view.T0(), 45);
  // The anchor under the pointer stays where it is.
  view.ZoomTime(48, 0.1);
  // 48 lay a tenth of the way along before the zoom and still does, so at 1000 pixels it sits at x
  // = 100.
  EXPECT_NEAR(view.XOf(48, 1000), (48 - 45) / 30.0 * 1000, 1e-9);
  view.SetFollow(true);
  // Following again, the window of 60 ends at the newest data, 200.
  EXPECT_DOUBLE_EQ(view.T0(), 140);
  EXPECT_DOUBLE_EQ(view.T1(), 200);

  view.ZoomTimeTo(150, 160);
  view.ZoomValue(0.5, 0.5);
  EXPECT_TRUE(view.ValueZoomed());
  // A value zoom of 0.5 about the middle keeps fractions 0.25..0.75 of the range.
  EXPECT_DOUBLE_EQ(view.V0(), 0.25);
  EXPECT_DOUBLE_EQ(view.V1(), 0.75);
  view.PanValue(0.1);
  EXPECT_DOUBLE_EQ(view.V0(), 0.35);
  view.Reset();
  EXPECT_TRUE(view.Follow());
  EXPECT_FALSE(view.ValueZoomed());
  EXPECT_DOUBLE_EQ(view.T0(), 140);
}

TEST(PlotViewport, LimitsKeepTheViewOnTheData) {
  TPlotViewport view;
  view.SetWindow(10);
  view.SetLatest(100);
  // Zoom factors are clamped so the span stays between kMinSpan and kMaxSpan.
  view.ZoomTime(95, 1e-9);
  EXPECT_NEAR(view.Span(), TPlotViewport::kMinSpan, 1e-12);
  view.ZoomTime(95, 1e12);
  EXPECT_DOUBLE_EQ(view.Span(), TPlotViewport::kMaxSpan);
  view.ZoomTimeTo(0, 10);
  // Panning stops when the view's centre reaches time 0, leaving -5..5 for a span of 10.
  view.PanTime(-1000);
  EXPECT_DOUBLE_EQ(view.T0(), -5) << "the centre stops at time 0";
  view.PanTime(1e6);
  EXPECT_DOUBLE_EQ(view.T1(), 105) << "and at the newest data";
  // NaN, infinite, negative and zero factors are ignored, as are the NaN pan and the NaN range
  // below.
  for (double bad : {std::nan(""), HUGE_VAL, -1.0, 0.0}) {
    view.ZoomTime(50, bad);
    view.ZoomValue(0.5, bad);
  }
  view.PanTime(std::nan(""));
  view.ZoomTimeTo(std::nan(""), 5);
  // The view is still 95..105 from the pan that stopped at the newest data.
  EXPECT_DOUBLE_EQ(view.T0(), 95);
  EXPECT_FALSE(view.ValueZoomed());
  view.ZoomTimeTo(30, 20);  // a rubber band drawn leftwards
  // The ends are put in order, so 30..20 becomes 20..30.
  EXPECT_DOUBLE_EQ(view.T0(), 20);
  // Halfway across 1000 pixels of 20..30 is 25.
  EXPECT_DOUBLE_EQ(view.TimeAt(500, 1000), 25);
  EXPECT_DOUBLE_EQ(view.XOf(30, 1000), 1000);
}

}  // namespace
