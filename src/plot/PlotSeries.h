#pragma once
// A signal's samples in time order, and what a plot needs of them without
// visiting them one by one: the samples in a time range, and the smallest and
// largest value of any run of samples.
//
// Storage: samples live in fixed blocks of 4096 that are never moved: a time
// as 32 bits of milliseconds after the block's first sample, a value as a
// double, 12 bytes per sample. Beside them a pyramid of min/max buckets
// grows as samples are appended: level 0 holds the minimum and maximum of
// every 16 samples, level 1 of every 256, and so on for seven levels; a
// bucket is added once its samples are all there. Min/max over a run reads
// at most 15 entries at each end of each level, so it costs the same for ten
// samples as for ten million. The pyramid adds about 1 byte per sample.
// Nothing is ever copied to grow, so appending never pauses.
//
// Reduce turns a time range into pixel columns: per column the first and last
// sample and the exact minimum and maximum of all samples in it, so a spike
// of a single sample shows at every zoom. It costs O(columns x log samples).
//
// Thread safety: none of its own. The plot keeps its series on the UI thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One pixel column: the samples First..Last (indices into the series), their
// minimum and maximum. First > Last: none.
struct TPlotColumn {
  int64_t First = 0;
  int64_t Last = -1;
  double Min = 0;
  double Max = 0;
  bool Empty() const { return First > Last; }
};

// A time range [T0, T1) cut into Columns columns of equal width.
struct TPlotReduction {
  double T0 = 0;  // seconds
  double T1 = 0;
  int Columns = 0;
  int64_t Samples = -1;  // the series' count it was made from
  std::vector<TPlotColumn> Column;
  int64_t Before = -1;   // the last sample before T0, -1 when none
  int64_t After = -1;    // the first sample at or after T1, -1 when none
  int64_t Visible = 0;   // samples in [T0, T1)
  double Min = 0;        // over those samples, when Visible > 0
  double Max = 0;

  // Column c holds the samples whose time in ms t has Boundary(c) <= t <
  // Boundary(c + 1); Boundary(0) is T0 and Boundary(Columns) T1, in ms.
  double Boundary(int c) const;
};

class TPlotSeries {
 public:
  TPlotSeries();
  ~TPlotSeries();
  TPlotSeries(const TPlotSeries&) = delete;
  TPlotSeries& operator=(const TPlotSeries&) = delete;

  // `timeMs` must not be before the last sample's time; `value` must be finite.
  void Append(int64_t timeMs, double value);
  void Clear();

  int64_t Count() const { return FCount; }
  // 0 <= index < Count().
  int64_t TimeMs(int64_t index) const;
  double Value(int64_t index) const;

  // The first sample at `from` or later whose time (ms) is >= / > `timeMs`;
  // Count() when there is none.
  int64_t LowerBound(double timeMs, int64_t from = 0) const;
  int64_t UpperBound(double timeMs, int64_t from = 0) const;

  // Minimum and maximum of the samples from..to-1 (0 <= from < to <= Count()).
  void MinMax(int64_t from, int64_t to, double& min, double& max) const;

  // [t0, t1) in seconds, `columns` >= 1, t0 < t1.
  void Reduce(double t0, double t1, int columns, TPlotReduction& out) const;

  // What the samples and the pyramid take, allocated room included.
  std::size_t MemoryBytes() const;

 private:
  static constexpr int kBlockShift = 12;
  static constexpr int64_t kBlockSize = int64_t{1} << kBlockShift;
  static constexpr int64_t kBlockMask = kBlockSize - 1;
  static constexpr int kFanShift = 4;  // 16 buckets of a level make one of the next
  static constexpr int kLevels = 7;

  struct TBlock {
    int64_t BaseMs = 0;  // the time of the block's first sample
    uint32_t OffsetMs[kBlockSize];
    double Value[kBlockSize];
    // Only for a block whose samples span more than 2^32 ms (49.7 days, a
    // signal seen a few times a day): whole times instead of OffsetMs.
    std::unique_ptr<int64_t[]> WideMs;
  };
  struct TBucket {
    double Min;
    double Max;
  };
  // A level's buckets in fixed chunks, like the samples: growing never
  // copies what is there (a long history grows without a pause).
  class TLevel {
   public:
    void Append(const TBucket& bucket);
    const TBucket& operator[](int64_t index) const {
      return Chunks[static_cast<size_t>(index >> kChunkShift)][index & (kChunkSize - 1)];
    }
    int64_t Size() const { return FSize; }
    void Clear();
    std::size_t MemoryBytes() const;

   private:
    static constexpr int kChunkShift = 10;  // 16 KB: small for the upper levels' few buckets
    static constexpr int64_t kChunkSize = int64_t{1} << kChunkShift;
    std::vector<std::unique_ptr<TBucket[]>> Chunks;
    int64_t FSize = 0;
  };

  void VisitLevel(int level, int64_t from, int64_t to, double& min, double& max) const;
  // Appends the buckets that the last sample completed.
  void CloseBuckets();

  std::vector<std::unique_ptr<TBlock>> Blocks;
  TLevel Levels[kLevels];  // Levels[k]: the complete buckets of 16^(k+1) samples
  int64_t FCount = 0;
};
