// Opening a capture file into the stores the live capture fills: every frame
// in order with the file's own time steps, the table's counts and periods
// from those times, the capture dated as the file dates it (so that saving
// an opened capture writes the very same file back), loading in bounded
// steps, and the errors.

#include "capture/CaptureLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/KestruneStats.h"
#include "connection/KestruneManager.h"
#include "store/KestruneExport.h"
#include "store/KestruneTable.h"
#include "support/TempFile.h"

#if !defined(_WIN32)
#include <stdlib.h>
#include <sys/stat.h>
#endif

namespace {

using TestSupport::TTempFile;

#if !defined(_WIN32)
// A folder of its own for a FIFO, removed with what is in it.
struct TScratchDirForFifo {
  TScratchDirForFifo() {
    std::string pattern = (std::filesystem::temp_directory_path() / "loader-fifo-XXXXXX").string();
    Path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TScratchDirForFifo() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  std::string Path;
};
#endif

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A manager whose frame table gathers, as the window's does while it opens a file.
struct TStores {
  TStores() { Manager.Table().SetOnNewItem(TNewItemEvent::Of<&TStores::Added>(this)); }
  ~TStores() { Manager.Table().SetOnNewItem({}); }
  void Added(TKestruneTableItem*, int32_t) { ++Rows; }

  // Loads the whole file; the loader's error, empty on success.
  std::string Load(const std::string& path, uint32_t budgetMs = 40) {
    TCaptureLoader loader(Manager);
    if (!loader.Open(path)) return loader.Error();
    while (loader.Step(budgetMs)) ++Steps;
    Counts = loader.Counts();
    Frames = loader.Frames();
    return loader.Error();
  }

  TKestruneManager Manager;
  int Rows = 0;
  int Steps = 0;
  uint64_t Frames = 0;
  TCaptureCounts Counts;
};

TCanFrame Frame(uint32_t id, bool standard, std::vector<uint8_t> data, bool remote = false) {
  TCanFrame f;
  f.Id = id;
  f.Standard = standard;
  f.Remote = remote;
  f.Dlc = static_cast<int32_t>(data.size());
  for (size_t i = 0; i < data.size() && i < 8; ++i) f.Data[i] = data[i];
  return f;
}

TEST(CaptureLoader, FramesTimesAndTableComeFromTheFile) {
  TTempFile file("loader");
  WriteFile(file.Name(),
            "(1436509052.249713) can0 100#01\n"
            "(1436509052.260213) can0 100#02\n"        // +10.500 ms
            "(1436509052.270713) can0 12345678#R3\n"   // +21.000 ms
            "(1436509052.280913) can0 100#0304\n");    // +31.200 ms
  TStores stores;
  ASSERT_EQ(stores.Load(file.Name()), "");

  const TKestruneTraceList& trace = stores.Manager.TraceList();
  ASSERT_EQ(trace.Count(), 4);
  const struct {
    const char* Line;
    uint16_t SubMillis;
  } expected[] = {{"ts: 0  id: 100  l: 1  data: 01 ", 0},
                  {"ts: 10  id: 100  l: 1  data: 02 ", 500},
                  {"ts: 21  id: 12345678  l: 3  Request", 0},
                  {"ts: 31  id: 100  l: 2  data: 03 04 ", 200}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(trace.ItemAt(i)->FormatLine(), expected[i].Line) << i;
    EXPECT_EQ(trace.ItemAt(i)->SubMillis(), expected[i].SubMillis) << i;
  }
  EXPECT_EQ(stores.Manager.TimeAnchor().Tick, 0u);
  EXPECT_EQ(stores.Manager.TimeAnchor().WallMicros, 1436509052249713);

  // Counts and periods from the file's times: 10 ms, then 21 ms smoothed.
  TKestruneTable& table = stores.Manager.Table();
  ASSERT_EQ(table.Count(), 2);
  EXPECT_EQ(stores.Rows, 2);
  EXPECT_EQ(table.ItemAt(0)->Id(), 0x100u);
  EXPECT_EQ(table.ItemAt(0)->Count(), 3);
  EXPECT_EQ(table.ItemAt(0)->Period(), 21 / 8 + 10 - 10 / 8);
  EXPECT_EQ(table.ItemAt(1)->Count(), 1);

  // The statistics see the file as they see live traffic, from its times:
  // periods of 10 and 21 ms; a file brings no bit rate, so no bus load.
  TKestruneRowStats row;
  ASSERT_TRUE(stores.Manager.Stats().Find(RowKey(0x100, false, true), row));
  EXPECT_EQ(row.Count, 3u);
  EXPECT_EQ(row.PeriodMinMs, 10u);
  EXPECT_EQ(row.PeriodMaxMs, 21u);
  EXPECT_DOUBLE_EQ(row.PeriodMeanMs(), 15.5);
  EXPECT_EQ(stores.Manager.Stats().RowCount(), 2);
  // Opening another file starts them over.
  TTempFile second("loader-second");
  WriteFile(second.Name(), "(1.000000) can0 200#01\n");
  ASSERT_EQ(stores.Load(second.Name()), "");
  EXPECT_FALSE(stores.Manager.Stats().Find(RowKey(0x100, false, true), row));
  EXPECT_TRUE(stores.Manager.Stats().Find(RowKey(0x200, false, true), row));
}

// What our writer writes (any microsecond, steps back in time included),
// opened and saved again, is the same file: the anchor dates the frames as
// the file did and the trace keeps the microseconds.
TEST(CaptureLoader, SavingAnOpenedCaptureWritesTheSameFile) {
  const int64_t start = 1436509052249713;  // a summer date: the ASC header is local time
  const struct {
    TCanFrame Frame;
    int64_t Offset;
  } frames[] = {
      {Frame(0x123, true, {0xDE, 0xAD, 0xBE, 0xEF}), 0},
      {Frame(0x12345678, false, {0x01}), 999},
      {Frame(0x7FF, true, {}, true), 1000},
      {Frame(0x0, true, {1, 2, 3, 4, 5, 6, 7, 8}), 86'400'000'001},  // a day later
      {Frame(0x1FFFFFFF, false, {0xFF, 0}), 86'400'000'002},
      {Frame(0x321, true, {0x55}), 86'399'999'500},                  // back by 2.5 ms
      {Frame(0x321, true, {0x56}), 90'000'000'000},
      {Frame(0x322, true, {0x57}), -1'500'250},                      // before the first frame
  };
  for (const TTraceFormat format : {TTraceFormat::Candump, TTraceFormat::Asc}) {
    SCOPED_TRACE(TraceFormatName(format));
    TTraceWriter writer(format, TTimeAnchor{0, start});
    // Saving dates an ASC file with its earliest frame, so no offset is negative.
    writer.SetAscStart(start - 1'500'250);
    std::string original;
    writer.Begin(original);
    for (const auto& f : frames) writer.FrameAt(original, f.Frame, start + f.Offset);
    writer.End(original);

    TTempFile in("loader-in"), out("loader-out");
    WriteFile(in.Name(), original);
    TStores stores;
    ASSERT_EQ(stores.Load(in.Name()), "");
    const TSaveResult saved =
        SaveTrace(stores.Manager.TraceList(), format, out.Name(), stores.Manager.TimeAnchor(), "can0");
    ASSERT_TRUE(saved.Ok) << saved.Error;
    EXPECT_EQ(ReadFile(out.Name()), original);
  }
}

TEST(CaptureLoader, LoadsInStepsThatKeepToTheirBudget) {
  constexpr int kFrames = 50000;
  std::string text;
  for (int i = 0; i < kFrames; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "(1600000000.%06d) can0 %03X#%02X\n", i * 10, i % 0x800, i & 0xFF);
    text += line;
  }
  TTempFile file("loader-steps");
  WriteFile(file.Name(), text);

  TStores stores;
  TCaptureLoader loader(stores.Manager);
  ASSERT_TRUE(loader.Open(file.Name()));
  ASSERT_EQ(loader.TotalBytes(), std::optional<uint64_t>(text.size()));
  // A budget of 0 ms: one batch per step, then back to the caller.
  int steps = 0;
  uint64_t consumed = 0;
  for (bool more = true; more; ++steps) {
    more = loader.Step(0);
    EXPECT_GE(loader.BytesConsumed(), consumed);
    consumed = loader.BytesConsumed();
    // The table takes what it gathered within the step: nothing waits.
    int64_t counted = 0;
    for (int32_t r = 0; r < stores.Manager.Table().Count(); ++r) counted += stores.Manager.Table().ItemAt(r)->Count();
    EXPECT_EQ(counted, static_cast<int64_t>(loader.Frames()));
  }
  EXPECT_EQ(steps, kFrames / static_cast<int>(TCaptureLoader::kBatch) + 1);
  EXPECT_EQ(consumed, text.size());
  EXPECT_EQ(loader.Error(), "");
  EXPECT_EQ(stores.Manager.TraceList().Count(), kFrames);
  EXPECT_EQ(stores.Rows, 0x800);
  EXPECT_FALSE(loader.Step(40));  // the end stays the end
}

// Whatever the file holds, a step comes back within its budget (give or
// take one batch of at most kBatchBytes), and a file that is no capture ends
// with an error naming where it went wrong. The time bound here is generous;
// bench/ measures the speed.
TEST(CaptureLoader, StepsKeepToTheirBudgetWhateverTheFileHolds) {
  const std::string frame = "(1.000000) can0 123#11\n";
  const std::size_t size = 8 << 20;
  const struct {
    const char* Name;
    std::string Text;
    std::string Error;  // part of it; empty: none
    uint64_t Frames;
  } cases[] = {
      {"one long line", std::string(size, 'A'), "the line at byte 0 is longer than 64 KiB", 0},
      {"NULs", std::string(size, '\0'), "the line at byte 0 is longer than 64 KiB", 0},
      {"a long line after frames", frame + std::string(size, '7'),
       "the line at byte " + std::to_string(frame.size()) + " is longer", 1},
      {"no frame in the first MiB", std::string(size, '\n') + frame, "no frame in its first 1 MiB", 0},
      {"empty lines between frames", frame + std::string(size, '\n') + frame, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFile file("loader-budget");
    WriteFile(file.Name(), c.Text);
    TStores stores;
    TCaptureLoader loader(stores.Manager);
    ASSERT_TRUE(loader.Open(file.Name())) << loader.Error();
    double longestMs = 0;
    int steps = 0;
    for (bool more = true; more; ++steps) {
      const auto begin = std::chrono::steady_clock::now();
      // No time at all: every step ends after its first batch.
      more = loader.Step(0);
      const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin);
      longestMs = std::max(longestMs, took.count());
    }
    EXPECT_LT(longestMs, 2000.0);
    if (c.Error.empty()) {
      EXPECT_EQ(loader.Error(), "");
      EXPECT_GE(steps, static_cast<int>(c.Text.size() / TCaptureLoader::kBatchBytes)) << "control came back";
    } else {
      EXPECT_NE(loader.Error().find(c.Error), std::string::npos) << loader.Error();
      EXPECT_NE(loader.Error().find(file.Name()), std::string::npos) << loader.Error();
    }
    EXPECT_EQ(loader.Frames(), c.Frames);
  }
}

#if !defined(_WIN32)
// The window's thread must never wait for a writer or read without end: only
// a regular file opens, and the rest is said so at once.
TEST(CaptureLoader, OnlyRegularFilesOpen) {
  TScratchDirForFifo dir;
  const std::string fifo = dir.Path + "/capture.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    TStores stores;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(stores.Load(path), "Cannot open \"" + path + "\": not a regular file (a pipe, a device or a socket).");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  }
}
#endif

TEST(CaptureLoader, SkippedLinesAreCountedAndErrorsNameTheFile) {
  TTempFile file("loader-errors");
  TStores stores;
  EXPECT_NE(stores.Load(file.Name() + "-missing").find(file.Name() + "-missing"), std::string::npos);

  WriteFile(file.Name(), "Hello,\nthis is no capture\n");
  EXPECT_NE(stores.Load(file.Name()).find("is not a candump log or Vector ASC file"), std::string::npos);
  EXPECT_EQ(stores.Manager.TraceList().Count(), 0);

  // An ASC file without a date: dated when it is opened.
  WriteFile(file.Name(),
            "base hex  timestamps absolute\n"
            "   0.001000 1  123             Rx   d 1 01\n"
            "   0.002000 1  ErrorFrame\n"
            "   0.003000 CANFD   1 Rx 123 1 0 d 12 00 01 02 03 04 05 06 07 08 09 0A 0B\n"
            "   0.004000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
            "   0.005000 1  124             Rx   d 1 02\n");
  const int64_t before = TakeTimeAnchor().WallMicros;
  EXPECT_EQ(stores.Load(file.Name()), "");
  EXPECT_EQ(stores.Frames, 2u);
  EXPECT_EQ(stores.Counts.ErrorFrames, 1u);
  EXPECT_EQ(stores.Counts.FdFrames, 1u);
  EXPECT_GE(stores.Manager.TimeAnchor().WallMicros, before);
  EXPECT_LE(stores.Manager.TimeAnchor().WallMicros, TakeTimeAnchor().WallMicros);
  EXPECT_EQ(stores.Manager.TraceList().ItemAt(1)->TimeStamp(), 4u);
}

}  // namespace
