/*
 * Stores one signal's samples in fixed blocks of times and values. Above them sits a pyramid of
 * min/max buckets, where each level's bucket covers a fan of buckets from the level below. Append
 * fills the blocks and closes buckets as each one completes. The binary searches turn times into
 * sample indexes. MinMax answers a run's extremes from the coarsest whole buckets it covers, and
 * Reduce uses both to cut a time range into drawing columns.
 */
#include "plot/PlotSeries.h"

#include <algorithm>
#include <limits>

double TPlotReduction::Boundary(int c) const {
  // Boundaries are in milliseconds: with T0 0, T1 2 and 4 columns, boundary 1 is 500.
  const double t0 = T0 * 1000.0;
  const double t1 = T1 * 1000.0;
  // The last boundary is exactly t1, with no rounding from the division.
  if (c >= Columns) return t1;
  return t0 + (t1 - t0) * static_cast<double>(c) / static_cast<double>(Columns);
}

TPlotSeries::TPlotSeries() = default;
TPlotSeries::~TPlotSeries() = default;

void TPlotSeries::Append(int64_t timeMs, double value) {
  const int64_t index = FCount;
  const int64_t slot = index & kBlockMask;
  if (slot == 0) {
    Blocks.emplace_back(new TBlock);  // no need to clear what is written before it is read
    // Times are kept as 32-bit offsets from the block's first time.
    Blocks.back()->BaseMs = timeMs;
  }
  TBlock& block = *Blocks.back();
  const int64_t offset = timeMs - block.BaseMs;
  // Once an offset no longer fits, the block switches to 64-bit times and copies the slots written
  // so far; TimeMs then reads those.
  if (!block.WideMs && offset > int64_t{std::numeric_limits<uint32_t>::max()}) {
    block.WideMs.reset(new int64_t[kBlockSize]);
    for (int64_t k = 0; k < slot; ++k) block.WideMs[k] = block.BaseMs + block.OffsetMs[k];
  }
  if (block.WideMs) block.WideMs[slot] = timeMs;
  block.OffsetMs[slot] = static_cast<uint32_t>(offset);
  block.Value[slot] = value;

  ++FCount;
  // Min/max only ever reads buckets that lie wholly inside the run asked
  // for, so a bucket is needed only once it is complete: it is made then,
  // from the 16 entries below it, about two reads per sample in all.
  if ((FCount & ((int64_t{1} << kFanShift) - 1)) == 0) CloseBuckets();
}

void TPlotSeries::CloseBuckets() {
  constexpr int64_t kFan = int64_t{1} << kFanShift;
  const TBlock& block = *Blocks.back();
  const int64_t first = (FCount - kFan) & kBlockMask;  // 16 | 4096: the run lies in one block
  TBucket bucket{block.Value[first], block.Value[first]};
  for (int64_t k = first + 1; k < first + kFan; ++k) {
    bucket.Min = std::min(bucket.Min, block.Value[k]);
    bucket.Max = std::max(bucket.Max, block.Value[k]);
  }
  Levels[0].Append(bucket);
  for (int level = 1; level < kLevels; ++level) {
    // Level L closes a bucket when the count is a multiple of fan^(L+1). With a fan of 16, sample
    // 256 closes the 16th level-0 bucket, then a level-1 bucket built from level-0 buckets 0 to
    // 15.
    if ((FCount & ((int64_t{1} << (kFanShift * (level + 1))) - 1)) != 0) break;
    const TLevel& below = Levels[level - 1];
    TBucket up = below[below.Size() - kFan];
    for (int64_t k = below.Size() - kFan + 1; k < below.Size(); ++k) {
      up.Min = std::min(up.Min, below[k].Min);
      up.Max = std::max(up.Max, below[k].Max);
    }
    Levels[level].Append(up);
  }
}

void TPlotSeries::TLevel::Append(const TBucket& bucket) {
  // kChunkSize is used as a mask, so it has to be a power of two; a new chunk starts at each
  // multiple of it.
  if ((FSize & (kChunkSize - 1)) == 0) Chunks.emplace_back(new TBucket[kChunkSize]);
  Chunks.back()[FSize & (kChunkSize - 1)] = bucket;
  ++FSize;
}

void TPlotSeries::TLevel::Clear() {
  Chunks.clear();
  Chunks.shrink_to_fit();
  FSize = 0;
}

std::size_t TPlotSeries::TLevel::MemoryBytes() const {
  return Chunks.capacity() * sizeof(Chunks[0]) + Chunks.size() * kChunkSize * sizeof(TBucket);
}

void TPlotSeries::Clear() {
  Blocks.clear();
  Blocks.shrink_to_fit();
  for (TLevel& level : Levels) level.Clear();
  FCount = 0;
}

int64_t TPlotSeries::TimeMs(int64_t index) const {
  const TBlock& block = *Blocks[static_cast<size_t>(index >> kBlockShift)];
  const int64_t slot = index & kBlockMask;
  return block.WideMs ? block.WideMs[slot] : block.BaseMs + block.OffsetMs[slot];
}

double TPlotSeries::Value(int64_t index) const {
  return Blocks[static_cast<size_t>(index >> kBlockShift)]->Value[index & kBlockMask];
}

int64_t TPlotSeries::LowerBound(double timeMs, int64_t from) const {
  int64_t lo = std::max<int64_t>(from, 0);
  int64_t hi = FCount;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    // This is the first index from `from` on whose time is not below timeMs. A NaN compares false,
    // so both searches then return `from`.
    if (static_cast<double>(TimeMs(mid)) < timeMs)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int64_t TPlotSeries::UpperBound(double timeMs, int64_t from) const {
  int64_t lo = std::max<int64_t>(from, 0);
  int64_t hi = FCount;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    // This differs from LowerBound only by <=, so samples with an equal time fall before the
    // result.
    if (static_cast<double>(TimeMs(mid)) <= timeMs)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void TPlotSeries::VisitLevel(int level, int64_t from, int64_t to, double& min, double& max) const {
  // Level -1 reads the samples themselves; other levels read buckets, with indexes already shifted
  // to that level.
  if (level < 0) {
    for (int64_t i = from; i < to; ++i) {
      const double v = Value(i);
      min = std::min(min, v);
      max = std::max(max, v);
    }
    return;
  }
  const TLevel& buckets = Levels[level];
  for (int64_t i = from; i < to; ++i) {
    const TBucket& b = buckets[i];
    min = std::min(min, b.Min);
    max = std::max(max, b.Max);
  }
}

void TPlotSeries::MinMax(int64_t from, int64_t to, double& min, double& max) const {
  // An empty run leaves min at +infinity and max at -infinity.
  min = std::numeric_limits<double>::infinity();
  max = -std::numeric_limits<double>::infinity();
  // Climb the pyramid: the unaligned ends of the run are read at the current
  // level, the aligned middle one level up. Every bucket read lies wholly
  // inside the run, so it is complete.
  int level = -1;  // the samples themselves
  int shift = 0;
  while (from < to) {
    if (level + 1 < kLevels) {
      const int nextShift = shift + kFanShift;
      const int64_t mask = (int64_t{1} << nextShift) - 1;
      // With a fan of 16, take the run 5 to 300: samples 5..15 and 288..299 are read first. At
      // level 0, 16 to 288 aligns to 256..256, leaving nothing between, so level-0 buckets 1..17
      // are read, covering samples 16..287.
      const int64_t alignedFrom = (from + mask) & ~mask;
      const int64_t alignedTo = to & ~mask;
      if (alignedFrom < alignedTo) {
        VisitLevel(level, from >> shift, alignedFrom >> shift, min, max);
        VisitLevel(level, alignedTo >> shift, to >> shift, min, max);
        from = alignedFrom;
        to = alignedTo;
        shift = nextShift;
        ++level;
        continue;
      }
    }
    VisitLevel(level, from >> shift, to >> shift, min, max);
    break;
  }
}

void TPlotSeries::Reduce(double t0, double t1, int columns, TPlotReduction& out) const {
  out.T0 = t0;
  out.T1 = t1;
  out.Columns = columns;
  out.Samples = FCount;
  // A negative column count gives no columns.
  out.Column.assign(static_cast<size_t>(std::max(columns, 0)), TPlotColumn{});
  out.Visible = 0;
  out.Min = std::numeric_limits<double>::infinity();
  out.Max = -std::numeric_limits<double>::infinity();

  // Column c holds the samples with Boundary(c) <= time < Boundary(c+1). Each search starts where
  // the last column ended, so each sample falls in at most one column.
  int64_t start = LowerBound(out.Boundary(0));
  out.Before = start - 1;
  for (int c = 0; c < columns; ++c) {
    const int64_t end = LowerBound(out.Boundary(c + 1), start);
    TPlotColumn& column = out.Column[static_cast<size_t>(c)];
    column.First = start;
    column.Last = end - 1;
    if (start < end) {
      MinMax(start, end, column.Min, column.Max);
      out.Min = std::min(out.Min, column.Min);
      out.Max = std::max(out.Max, column.Max);
      out.Visible += end - start;
    }
    start = end;
  }
  // After is the first sample at or past the end, -1 when none; together with Before it places a
  // line that crosses an empty view.
  out.After = start < FCount ? start : -1;
  // With nothing visible, Min and Max are 0 rather than infinities.
  if (out.Visible == 0) out.Min = out.Max = 0;
}

std::size_t TPlotSeries::MemoryBytes() const {
  std::size_t bytes = Blocks.capacity() * sizeof(Blocks[0]) + Blocks.size() * sizeof(TBlock);
  for (const auto& block : Blocks)
    if (block->WideMs) bytes += kBlockSize * sizeof(int64_t);
  for (const TLevel& level : Levels) bytes += level.MemoryBytes();
  return bytes;
}
