// The statistics written by one thread while another reads them, notches and
// clears them, as the reader thread and the window's timer do: every copy of a
// row must be one state the row really had.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "analysis/KestruneStats.h"
#include "store/KestruneTable.h"
#include "support/Frames.h"

namespace {

using TestSupport::Frame;

constexpr uint32_t kRows = 4;

// Frame k belongs to row k % kRows, is stamped k and carries k in bytes 0..3,
// so within a row the periods are all kRows and the latest data names the
// latest tick.
TCanFrame Numbered(uint32_t k) {
  return Frame(0x100 + k % kRows, false, true, k, 8,
               {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16),
                static_cast<uint8_t>(k >> 24), 0, 0, 0, 0});
}

::testing::AssertionResult Whole(const TKestruneRowStats& row) {
  const uint32_t data = row.Data[0] | row.Data[1] << 8 | row.Data[2] << 16 | static_cast<uint32_t>(row.Data[3]) << 24;
  if (row.Count == 0) return ::testing::AssertionFailure() << "a published row without a frame";
  if (data != row.LastTick) return ::testing::AssertionFailure() << "data " << data << " at tick " << row.LastTick;
  if (row.LastTick % kRows != row.Id - 0x100)
    return ::testing::AssertionFailure() << "tick " << row.LastTick << " in the row of " << row.Id;
  if (row.SpanMs != (row.Count - 1) * kRows || row.LastTick - row.FirstTick != row.SpanMs)
    return ::testing::AssertionFailure() << "count " << row.Count << ", span " << row.SpanMs << ", first "
                                         << row.FirstTick << ", last " << row.LastTick;
  if (row.Count >= 2 && (row.PeriodMinMs != kRows || row.PeriodMaxMs != kRows || row.PeriodStdDevMs() != 0))
    return ::testing::AssertionFailure() << "periods " << row.PeriodMinMs << ".." << row.PeriodMaxMs;
  return ::testing::AssertionSuccess();
}

TEST(StatsThreaded, ReadersSeeWholeRowsWhileTheWriterRuns) {
  constexpr uint32_t kFrames = 400000;
  TKestruneStats stats;
  stats.Reset(500000, 0);
  std::atomic<bool> done{false};

  std::thread writer([&] {
    for (uint32_t k = 0; k < kFrames; ++k) stats.AddFrame(Numbered(k));
    done.store(true);
  });

  uint64_t checked = 0;
  uint32_t round = 0;
  while (!done.load()) {
    TKestruneRowStats row;
    for (uint32_t id = 0x100; id < 0x100 + kRows; ++id) {
      if (!stats.Find(RowKey(id, false, true), row)) continue;
      ASSERT_EQ(row.Id, id);
      ASSERT_TRUE(Whole(row));
      ++checked;
    }
    for (int32_t i = 0; stats.RowAt(i, row); ++i) ASSERT_TRUE(Whole(row)) << "row " << i;
    // What the window does now and then: notch, clear the notches, clear the rows.
    ++round;
    if (round % 50 == 0) stats.Notch(static_cast<uint32_t>(stats.Summary(0).Frames), 100);
    if (round % 70 == 0) stats.ClearNotches();
    if (round % 200 == 0) stats.RequestClear();
  }
  writer.join();
  EXPECT_GT(checked, 0u);
  // One more frame per row carries out a clear that came after the last one.
  for (uint32_t k = kFrames; k < kFrames + kRows; ++k) stats.AddFrame(Numbered(k));
  const TKestruneStatsSummary s = stats.Summary(kFrames);
  EXPECT_EQ(s.Frames, kFrames + kRows);
  EXPECT_EQ(s.BusBits, uint64_t{kFrames + kRows} * 111);
  for (uint32_t id = 0x100; id < 0x100 + kRows; ++id) {
    TKestruneRowStats row;
    ASSERT_TRUE(stats.Find(RowKey(id, false, true), row));
    EXPECT_EQ(row.LastTick, kFrames + (id - 0x100));
    EXPECT_TRUE(Whole(row));
  }
}

}  // namespace
