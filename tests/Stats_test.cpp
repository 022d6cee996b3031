// The statistics on hand-made frame sequences: period figures for known
// schedules, rows keyed like the frame table, bus bits and load, byte change
// tracking with notches, clearing, the row limit, the last-second load meter
// and the statistics file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "analysis/KestruneBusLoad.h"
#include "analysis/KestruneStats.h"
#include "analysis/KestruneStatsExport.h"
#include "platform/Paths.h"
#include "store/KestruneTable.h"
#include "support/Frames.h"

namespace {

using TestSupport::Frame;

// A fresh folder of its own, removed with its contents at the end.
class TFolder {
 public:
  TFolder() {
    std::random_device random;
    FPath = (std::filesystem::temp_directory_path() /
             ("kestrune-stats-" + std::to_string(random()) + "-" + std::to_string(random()))).string();
    std::filesystem::create_directory(FPath);
  }
  ~TFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

TKestruneRowStats RowOf(const TKestruneStats& stats, uint32_t id, bool remote = false, bool standard = true) {
  TKestruneRowStats row;
  EXPECT_TRUE(stats.Find(RowKey(id, remote, standard), row)) << std::hex << id;
  return row;
}

// Frames of one identifier at the given ticks.
TKestruneRowStats RunSchedule(const std::vector<uint32_t>& ticks) {
  TKestruneStats stats;
  for (uint32_t t : ticks) stats.AddFrame(Frame(0x123, false, true, t, 8));
  return RowOf(stats, 0x123);
}

TEST(StatsTest, PeriodFiguresForKnownSchedules) {
  std::vector<uint32_t> jittered;  // 100 ms +-10 alternating: 50 periods of 110, 50 of 90
  for (uint32_t t = 5000, i = 0; i <= 100; ++i) {
    jittered.push_back(t);
    t += i % 2 == 0 ? 110 : 90;
  }
  const struct {
    const char* name;
    std::vector<uint32_t> ticks;
    double fps, min, mean, max, stddev;
  } cases[] = {
      {"one frame: no period", {1000}, 0, 0, 0, 0, 0},
      {"two frames in one tick: no measurable rate", {7, 7}, 0, 0, 0, 0, 0},
      {"irregular", {1000, 1010, 1025, 1030, 1050}, 80, 5, 12.5, 20, std::sqrt(31.25)},
      {"jittered", jittered, 10, 90, 100, 110, 10},
      {"minimum at the second period", {1000, 1010, 1015, 1025}, 120, 5, 25.0 / 3, 10, std::sqrt(50.0 / 9)},
      {"maximum at the second period", {1000, 1010, 1030, 1040}, 75, 10, 40.0 / 3, 20, std::sqrt(200.0 / 9)},
      {"across the tick counter's wrap", {0xFFFFFFF0u, 0x10, 0x30}, 31.25, 32, 32, 32, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TKestruneRowStats row = RunSchedule(c.ticks);
    EXPECT_EQ(row.Count, c.ticks.size());
    EXPECT_EQ(row.FirstTick, c.ticks.front());
    EXPECT_EQ(row.LastTick, c.ticks.back());
    EXPECT_NEAR(row.FramesPerSecond(), c.fps, 1e-9);
    EXPECT_EQ(row.Periods() > 0 ? row.PeriodMinMs : 0u, c.min);
    EXPECT_NEAR(row.PeriodMeanMs(), c.mean, 1e-9);
    EXPECT_EQ(row.Periods() > 0 ? row.PeriodMaxMs : 0u, c.max);
    EXPECT_NEAR(row.PeriodStdDevMs(), c.stddev, 1e-9);
  }
}

// Long periods with a small spread: summing squares would lose the spread to
// rounding; the running update keeps it.
TEST(StatsTest, StandardDeviationStaysExactForLongCapturesOfLongPeriods) {
  TKestruneStats stats;
  uint32_t t = 0;
  for (int i = 0; i < 20001; ++i) {
    stats.AddFrame(Frame(0x1, false, true, t, 1));
    t += i % 2 == 0 ? 1000000 : 1000002;
  }
  const TKestruneRowStats row = RowOf(stats, 0x1);
  EXPECT_EQ(row.Periods(), 20000u);
  EXPECT_DOUBLE_EQ(row.PeriodMeanMs(), 1000001);
  EXPECT_NEAR(row.PeriodStdDevMs(), 1.0, 1e-6);
  EXPECT_EQ(row.PeriodMinMs, 1000000u);
  EXPECT_EQ(row.PeriodMaxMs, 1000002u);
}

TEST(StatsTest, RowsAreKeyedLikeTheFrameTable) {
  TKestruneStats stats;
  // Arrival order: extended data, standard remote, standard data, extended remote.
  stats.AddFrame(Frame(0x123, false, false, 10));
  stats.AddFrame(Frame(0x123, true, true, 20));
  stats.AddFrame(Frame(0x123, false, true, 30));
  stats.AddFrame(Frame(0x123, true, false, 40));
  stats.AddFrame(Frame(0x122, false, true, 50));
  // Bits 30 and 31 fall out of the key: the row keeps the first identifier.
  stats.AddFrame(Frame(0x40000124, false, true, 60));
  stats.AddFrame(Frame(0x80000124, false, true, 70));

  ASSERT_EQ(stats.RowCount(), 6);
  TKestruneRowStats first;
  ASSERT_TRUE(stats.RowAt(0, first));
  EXPECT_EQ(first.Key, 0x48Fu);
  EXPECT_FALSE(stats.RowAt(6, first));
  EXPECT_FALSE(stats.RowAt(-1, first));

  std::vector<uint32_t> keys;
  for (const TKestruneRowStats& r : stats.Rows()) keys.push_back(r.Key);
  EXPECT_EQ(keys, (std::vector<uint32_t>{0x489, 0x48C, 0x48D, 0x48E, 0x48F, 0x491}));

  const TKestruneRowStats remote = RowOf(stats, 0x123, true, false);
  EXPECT_TRUE(remote.Remote);
  EXPECT_FALSE(remote.Standard);
  EXPECT_EQ(remote.LastTick, 40u);
  const TKestruneRowStats shared = RowOf(stats, 0x124);
  EXPECT_EQ(shared.Id, 0x40000124u);
  EXPECT_EQ(shared.Count, 2u);
  TKestruneRowStats none;
  EXPECT_FALSE(stats.Find(RowKey(0x125, false, true), none));
}

TEST(StatsTest, BusBitsAndLoadForAMixOfFrameKinds) {
  EXPECT_EQ(CanFrameBits(Frame(0x1, false, true, 0, 8)), 111u);
  EXPECT_EQ(CanFrameBits(Frame(0x1, false, false, 0, 8)), 131u);
  EXPECT_EQ(CanFrameBits(Frame(0x1, true, true, 0, 8)), 47u);   // a remote request carries no data
  EXPECT_EQ(CanFrameBits(Frame(0x1, true, false, 0, 4)), 67u);
  EXPECT_EQ(CanFrameBits(Frame(0x1, false, true, 0, 0)), 47u);
  EXPECT_EQ(CanFrameBits(Frame(0x1, false, false, 0, 15)), 131u);  // DLC beyond 8 still carries 8 bytes
  EXPECT_EQ(CanFrameBits(Frame(0x1, false, true, 0, 3)), 71u);

  TKestruneStats stats;
  stats.Reset(500000, 1000);
  // Per second: 100 standard frames of 8 bytes, 50 extended of 4, 10 standard
  // remote requests, 10 extended remote requests.
  for (int i = 0; i < 100; ++i) stats.AddFrame(Frame(0x100, false, true, 1000 + 10 * i, 8));
  for (int i = 0; i < 50; ++i) stats.AddFrame(Frame(0x18FEF100, false, false, 1000 + 20 * i, 4));
  for (int i = 0; i < 10; ++i) stats.AddFrame(Frame(0x7DF, true, true, 1000 + 100 * i, 8));
  for (int i = 0; i < 10; ++i) stats.AddFrame(Frame(0x18DAF100, true, false, 1000 + 100 * i, 8));
  const uint64_t bits = 100 * 111 + 50 * 99 + 10 * 47 + 10 * 67;
  EXPECT_EQ(stats.BusBits(), bits);

  TKestruneStatsSummary running = stats.Summary(3000);
  EXPECT_TRUE(running.Running);
  EXPECT_EQ(running.DurationMs(), 2000u);
  stats.Finish(2000);
  stats.Finish(9000);  // only the first end counts
  const TKestruneStatsSummary s = stats.Summary(5000);
  EXPECT_FALSE(s.Running);
  EXPECT_EQ(s.Rate, 500000);
  EXPECT_EQ(s.DurationMs(), 1000u);
  EXPECT_EQ(s.Frames, 170u);
  EXPECT_EQ(s.Rows, 4);
  double load = 0;
  ASSERT_TRUE(s.BusLoadPercent(load));
  EXPECT_DOUBLE_EQ(load, static_cast<double>(bits) / 500000.0 * 100.0);

  TKestruneStatsSummary noRate = s;
  noRate.Rate = 0;
  EXPECT_FALSE(noRate.BusLoadPercent(load));
  TKestruneStatsSummary noTime = s;
  noTime.EndTick = noTime.StartTick;
  EXPECT_FALSE(noTime.BusLoadPercent(load));
}

TEST(StatsTest, ByteChangesWithTheirDirection) {
  TKestruneStats stats;
  stats.AddFrame(Frame(0x200, false, true, 100, 2, {0x10, 0x20}));
  // Byte 1 rises; bytes 2 and 3 appear for the first time, which is no change.
  stats.AddFrame(Frame(0x200, false, true, 150, 4, {0x10, 0x21, 0x05, 0x00}));
  stats.AddFrame(Frame(0x200, false, true, 200, 4, {0x0F, 0x21, 0x05, 0x00}));
  // A shorter frame compares only its own bytes; the rest keep their values.
  stats.AddFrame(Frame(0x200, false, true, 250, 1, {0x0F}));
  // The remote request of the identifier is a row of its own, without data.
  stats.AddFrame(Frame(0x200, true, true, 260, 4, {0xFF, 0xFF, 0xFF, 0xFF}));

  const TKestruneRowStats row = RowOf(stats, 0x200);
  EXPECT_EQ(row.Dlc, 1);
  EXPECT_EQ(row.Data[1], 0x21);
  uint32_t age = 0;
  EXPECT_EQ(row.LastByteChange(0, 300, &age), TByteChange::Down);
  EXPECT_EQ(age, 100u);
  EXPECT_EQ(row.LastByteChange(1, 300, &age), TByteChange::Up);
  EXPECT_EQ(age, 150u);
  for (int i : {2, 3, 7, 8, -1}) EXPECT_EQ(row.LastByteChange(i, 300), TByteChange::None) << i;
  // The view's highlight: only changes younger than the hold time.
  EXPECT_EQ(row.RecentByteChange(0, 300, 120, &age), TByteChange::Down);
  EXPECT_EQ(row.RecentByteChange(1, 300, 120), TByteChange::None);
  EXPECT_EQ(row.RecentByteChange(1, 300, 151), TByteChange::Up);
  EXPECT_EQ(row.RecentByteChange(1, 300, 150), TByteChange::None);
  // A frame stamped after the caller read the time is no time ago.
  EXPECT_EQ(row.LastByteChange(0, 199, &age), TByteChange::Down);
  EXPECT_EQ(age, 0u);

  const TKestruneRowStats remote = RowOf(stats, 0x200, true);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(remote.LastByteChange(i, 300), TByteChange::None);
  EXPECT_EQ(remote.Data[0], 0);
}

TEST(StatsTest, NotchedBitsNoLongerCountAsChanges) {
  TKestruneStats stats;
  uint32_t t = 0;
  // Byte 0: bit 0 flickers every frame. Byte 2: bit 7 flickers every other
  // frame. Byte 1 holds still.
  auto send = [&](uint8_t b0, uint8_t b1, uint8_t b2) {
    stats.AddFrame(Frame(0x300, false, true, t, 3, {b0, b1, b2}));
    t += 10;
  };
  for (int k = 0; k < 10; ++k) send(static_cast<uint8_t>(0x40 | (k & 1)), 0x00, static_cast<uint8_t>((k / 2 % 2) << 7));
  // t is 100; the last frame came at 90, byte 0 changed then; byte 2 last
  // changed at 80 (k = 8).
  TKestruneRowStats row = RowOf(stats, 0x300);
  ASSERT_EQ(row.LastByteChange(0, t), TByteChange::Up);

  // "Right now" is the hold time: bits that changed less than 15 ms ago.
  stats.Notch(t, 15);
  row = RowOf(stats, 0x300);
  EXPECT_EQ(row.NotchMask, 0x01u);
  // Retroactive: byte 0's last change was bit 0 alone.
  EXPECT_EQ(row.LastByteChange(0, t), TByteChange::None);
  EXPECT_EQ(row.LastByteChange(2, t), TByteChange::Down);  // 80 -> bit 7 fell; not recent enough for the notch
  stats.Notch(t, 21);  // 80 is 20 ms ago: now bit 7 of byte 2 is notched as well
  row = RowOf(stats, 0x300);
  EXPECT_EQ(row.NotchMask, 0x01u | uint64_t{0x80} << 16);
  EXPECT_EQ(row.LastByteChange(2, t), TByteChange::None);

  // Flicker goes on and counts no more.
  send(0x40, 0x00, 0x80);  // t = 100
  send(0x41, 0x00, 0x00);  // t = 110
  row = RowOf(stats, 0x300);
  EXPECT_EQ(row.LastByteChange(0, t), TByteChange::None);
  EXPECT_EQ(row.LastByteChange(2, t), TByteChange::None);

  // A change in a bit that is not notched counts, its direction judged without
  // the notched bits: 0x41 -> 0x42 is up; 0x42 -> 0x41 down.
  send(0x42, 0x00, 0x00);  // t = 120
  row = RowOf(stats, 0x300);
  EXPECT_EQ(row.LastByteChange(0, 130), TByteChange::Up);
  EXPECT_EQ(row.ChangeTick[0], 120u);
  // Byte 2 from 0x80 to 0x01: down as a number, up without the notched bit 7.
  send(0x42, 0x00, 0x80);  // t = 130, notched only
  send(0x42, 0x00, 0x01);  // t = 140
  row = RowOf(stats, 0x300);
  EXPECT_EQ(row.LastByteChange(2, t), TByteChange::Up);
  EXPECT_EQ(row.Count, 15u);  // notches touch no other figure

  stats.ClearNotches();
  send(0x43, 0x00, 0x01);  // t = 150: bit 0 counts again
  row = RowOf(stats, 0x300);
  EXPECT_EQ(row.NotchMask, 0u);
  EXPECT_EQ(row.LastByteChange(0, t), TByteChange::Up);
  EXPECT_EQ(row.ChangeTick[0], 150u);

  // A hold of 0 notches nothing.
  stats.Notch(t, 0);
  EXPECT_EQ(RowOf(stats, 0x300).NotchMask, 0u);
}

TEST(StatsTest, RequestedClearEmptiesTheRowsAtOnceAndTheReaderReusesThem) {
  TKestruneStats stats;
  stats.Reset(250000, 0);
  for (uint32_t i = 0; i < 5; ++i) stats.AddFrame(Frame(0x100 + i, false, true, i, 1, {1}));
  stats.AddFrame(Frame(0x100, false, true, 10, 1, {2}));
  stats.Notch(10, 100);
  ASSERT_EQ(RowOf(stats, 0x100).NotchMask, 0x03u);

  stats.RequestClear();
  TKestruneRowStats row;
  EXPECT_EQ(stats.RowCount(), 0);
  EXPECT_FALSE(stats.Find(RowKey(0x100, false, true), row));
  EXPECT_FALSE(stats.RowAt(0, row));
  EXPECT_TRUE(stats.Rows().empty());
  stats.Notch(10, 100);  // nothing to notch while the clear waits

  // The next frame finds an empty table: a fresh row, no notch, no history.
  stats.AddFrame(Frame(0x104, false, true, 20, 1, {7}));
  stats.AddFrame(Frame(0x100, false, true, 30, 1, {9}));
  EXPECT_EQ(stats.RowCount(), 2);
  row = RowOf(stats, 0x100);
  EXPECT_EQ(row.Count, 1u);
  EXPECT_EQ(row.FirstTick, 30u);
  EXPECT_EQ(row.NotchMask, 0u);
  EXPECT_EQ(row.LastByteChange(0, 30), TByteChange::None);
  EXPECT_EQ(RowOf(stats, 0x104).Count, 1u);
  EXPECT_FALSE(stats.Find(RowKey(0x101, false, true), row));
  // The capture's totals are not the rows': they stay.
  EXPECT_EQ(stats.Summary(30).Frames, 8u);

  stats.Reset(125000, 40);
  EXPECT_EQ(stats.RowCount(), 0);
  EXPECT_EQ(stats.Summary(40).Frames, 0u);
  EXPECT_EQ(stats.BusBits(), 0u);
  EXPECT_EQ(stats.Summary(40).Rate, 125000);
}

TEST(StatsTest, RowsBeyondTheLimitAreCountedButNotTracked) {
  TKestruneStats stats;
  constexpr int32_t kExtra = 5;
  for (int32_t i = 0; i < TKestruneStats::kMaxRows + kExtra; ++i)
    stats.AddFrame(Frame(static_cast<uint32_t>(i), false, false, 1, 0));
  stats.AddFrame(Frame(0, false, false, 2, 0));  // a tracked row still counts on
  const TKestruneStatsSummary s = stats.Summary(2);
  EXPECT_EQ(s.Rows, TKestruneStats::kMaxRows);
  EXPECT_EQ(s.UntrackedFrames, static_cast<uint64_t>(kExtra));
  EXPECT_EQ(s.Frames, static_cast<uint64_t>(TKestruneStats::kMaxRows + kExtra + 1));
  EXPECT_EQ(RowOf(stats, 0, false, false).Count, 2u);
  TKestruneRowStats row;
  EXPECT_FALSE(stats.Find(RowKey(static_cast<uint32_t>(TKestruneStats::kMaxRows), false, false), row));
  EXPECT_EQ(stats.Rows().size(), static_cast<size_t>(TKestruneStats::kMaxRows));
}

TEST(BusLoadMeterTest, LoadOverTheLastSecond) {
  // 500 kbit/s; 25,000 bits per 100 ms is 50 %.
  TKestruneBusLoadMeter meter;
  double load = -1;
  EXPECT_FALSE(meter.Percent(500000, load));
  meter.Sample(1000, 0);
  EXPECT_FALSE(meter.Percent(500000, load));
  meter.Sample(1100, 25000);
  ASSERT_TRUE(meter.Percent(500000, load));  // less than a second of history: what there is
  EXPECT_DOUBLE_EQ(load, 50.0);
  uint64_t bits = 25000;
  for (uint32_t t = 1200; t <= 3000; t += 100) meter.Sample(t, bits += 25000);
  ASSERT_TRUE(meter.Percent(500000, load));
  EXPECT_DOUBLE_EQ(load, 50.0);
  // The bus falls silent: after half a second the last second held half the traffic.
  for (uint32_t t = 3100; t <= 3500; t += 100) meter.Sample(t, bits);
  ASSERT_TRUE(meter.Percent(500000, load));
  EXPECT_DOUBLE_EQ(load, 25.0);
  EXPECT_FALSE(meter.Percent(0, load));

  // A fast timer (every 10 ms) still measures over a second, not over 10 ms.
  TKestruneBusLoadMeter fast;
  bits = 0;
  for (uint32_t t = 0; t <= 2000; t += 10) fast.Sample(t, bits += t < 1500 ? 0 : 5000);
  ASSERT_TRUE(fast.Percent(1000000, load));
  EXPECT_DOUBLE_EQ(load, 25.5);  // from 1000 to 2000: 51 samples of 5000 bits

  // A new capture's counter starts from zero: the history starts again.
  meter.Sample(3600, 1000);
  EXPECT_FALSE(meter.Percent(500000, load));
  meter.Sample(3700, 6000);
  ASSERT_TRUE(meter.Percent(500000, load));
  EXPECT_DOUBLE_EQ(load, 10.0);
}

TEST(StatsFileTest, DocumentAndAtomicReplacement) {
  TKestruneStats stats;
  stats.Reset(500000, 1000);
  stats.AddFrame(Frame(0x123, false, true, 1000, 2, {0xA5, 0x01}));
  stats.AddFrame(Frame(0x123, false, true, 1020, 2, {0xA5, 0x02}));
  stats.AddFrame(Frame(0x1FFFFFFF, true, false, 1500, 0));
  stats.Finish(3000);
  TKestruneLinkStats link;
  link.Bytes = 100;
  link.DataFrames = 3;
  link.ServiceFrames = 2;
  link.NoiseBytes = 7;
  link.FrameBytes = 84;
  link.PendingBytes = 9;
  const std::string json = StatsToJson(stats, link, 99999);
  EXPECT_EQ(json,
            "{\"rate\": 500000, \"duration_s\": 2, \"bus_load_percent\": 0.0193,\n"
            " \"bus_bits\": 193, \"frames\": 3, \"untracked_frames\": 0,\n"
            " \"link\": {\"bytes\": 100, \"frames\": 3, \"service_frames\": 2, \"noise_bytes\": 7, "
            "\"frame_bytes\": 84, \"pending_bytes\": 9},\n"
            " \"ids\": [\n"
            "  {\"id\": 291, \"extended\": false, \"remote\": false, \"count\": 2, \"frames_per_s\": 50, "
            "\"period_ms\": {\"min\": 20, \"mean\": 20, \"max\": 20, \"stddev\": 0}, \"dlc\": 2, \"data\": \"A502\"},\n"
            "  {\"id\": 536870911, \"extended\": true, \"remote\": true, \"count\": 1, \"frames_per_s\": 0, "
            "\"period_ms\": {\"min\": 0, \"mean\": 0, \"max\": 0, \"stddev\": 0}, \"dlc\": 0, \"data\": \"\"}]}\n");

  // No usable rate: no load.
  TKestruneStats unknownRate;
  unknownRate.Reset(0, 0);
  EXPECT_NE(StatsToJson(unknownRate, link, 10).find("\"bus_load_percent\": null,"), std::string::npos);

  TFolder dir;
  const std::string path = dir.Path() + "/stats.json";
  ASSERT_TRUE(Platform::ReplaceFile(path, "old"));
  std::string error;
  ASSERT_TRUE(SaveStatsFile(path, stats, link, 99999, error)) << error;
  EXPECT_EQ(Platform::ReadWholeFile(path), json);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "a temporary file was left";

  const std::string nowhere = dir.Path() + "/no-such-folder/stats.json";
  EXPECT_FALSE(SaveStatsFile(nowhere, stats, link, 99999, error));
  EXPECT_NE(error.find(nowhere), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}

}  // namespace
