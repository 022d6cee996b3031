// Output cut into numbered files: each file readable alone, no frame lost or
// repeated at a cut, the newest files kept.

#include "record/RotatingCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/CaptureReader.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder, named from the run's random seed and the current test's
// name so that cases and runs never share files. It is emptied first in case an earlier run left
// it behind.
struct TDir {
  fs::path Path = fs::temp_directory_path() / ("kestrune-rotate-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TDir() {
    fs::remove_all(Path);
    fs::create_directories(Path);
  }
  ~TDir() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
};

// Every frame of a file: (wall µs, id).
std::vector<std::pair<int64_t, uint32_t>> ReadAll(const std::string& path) {
  TCaptureReader reader;
  EXPECT_TRUE(reader.Open(path));
  std::vector<std::pair<int64_t, uint32_t>> out;
  TCaptureFrame f;
  while (reader.Next(f)) out.emplace_back(f.Micros + reader.EpochOffsetMicros().value_or(0), f.Frame.Id);
  EXPECT_EQ(reader.Error(), "") << path;
  return out;
}

TEST(RotatingCapture, CutsWithoutGapOrRepeat) {
  struct Case {
    TTraceFormat Format;
    TRotation Rotation;
    std::size_t MinFiles;
  } cases[] = {
      {TTraceFormat::Candump, {20'000, 0, 0}, 10},
      {TTraceFormat::Pcapng, {20'000, 0, 0}, 10},
      {TTraceFormat::Blf, {1'000, 0, 0}, 2},  // BLF grows a container at a time
      {TTraceFormat::Trc, {0, 1'000'000, 0}, 10},  // a file per second
      {TTraceFormat::Asc, {0, 1'000'000, 0}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TraceFormatName(c.Format));
    TDir dir;
    const std::string path = (dir.Path / (std::string("night") + TraceFormatExtension(c.Format))).string();
    TRotatingCapture out(c.Format, c.Rotation, "can0");
    std::string error;
    ASSERT_TRUE(out.Open(path, error)) << error;
    // Frames are 997 µs apart, so 20,000 of them span about 19.9 s. A one-second cut then gives
    // about 20 files, well above the 10 required.
    const int64_t start = 1'781'234'567'000'000;
    std::vector<std::pair<int64_t, uint32_t>> written;
    for (uint32_t i = 0; i < 20'000; ++i) {
      TCanFrame f;
      // Identifiers wrap at 0x800 so they stay within 11 bits.
      f.Id = i % 0x800;
      f.Standard = true;
      f.Dlc = 8;
      const int64_t wall = start + int64_t{i} * 997;
      ASSERT_TRUE(out.Frame(f, wall, error)) << error;
      written.emplace_back(wall, f.Id);
    }
    ASSERT_TRUE(out.Close(error)) << error;
    ASSERT_GE(out.Files().size(), c.MinFiles);
    EXPECT_EQ(out.Files().front(), NumberedPath(path, 1));
    std::vector<std::pair<int64_t, uint32_t>> read;
    for (const std::string& file : out.Files()) {
      const auto frames = ReadAll(file);
      ASSERT_FALSE(frames.empty()) << file;
      if (c.Rotation.MaxMicros != 0) {
        EXPECT_LT(frames.back().first - frames.front().first, c.Rotation.MaxMicros);
      }
      read.insert(read.end(), frames.begin(), frames.end());
    }
    // Joining every file in order must give back exactly the written sequence. A frame lost or
    // written twice at a cut breaks this.
    EXPECT_EQ(read, written);
  }
}

TEST(RotatingCapture, KeepsTheNewestFiles) {
  TDir dir;
  const std::string path = (dir.Path / "x.log").string();
  TRotatingCapture out(TTraceFormat::Candump, {0, 1'000'000, 3}, "can0");
  std::string error;
  ASSERT_TRUE(out.Open(path, error)) << error;
  TCanFrame f;
  // Ten frames one second apart under a one-second limit make ten files. Keeping 3 leaves numbers
  // 8 to 10, so the numbering runs on rather than restarting.
  for (int64_t s = 0; s < 10; ++s) ASSERT_TRUE(out.Frame(f, 1'700'000'000'000'000 + s * 1'000'000, error));
  ASSERT_TRUE(out.Close(error)) << error;
  EXPECT_EQ(out.Files(), (std::vector<std::string>{NumberedPath(path, 8), NumberedPath(path, 9), NumberedPath(path, 10)}));
  std::size_t onDisk = 0;
  // Counting the folder's entries checks that dropped files are also deleted from disk.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path)) ++onDisk;
  EXPECT_EQ(onDisk, 3u);
}

TEST(RotatingCapture, SizesAndNames) {
  uint64_t bytes = 0;
  EXPECT_TRUE(ParseByteSize("100M", bytes));
  EXPECT_EQ(bytes, 100'000'000u);
  EXPECT_TRUE(ParseByteSize("500k", bytes));
  EXPECT_EQ(bytes, 500'000u);
  EXPECT_TRUE(ParseByteSize("4096", bytes));
  EXPECT_EQ(bytes, 4096u);
  // Suffixes are decimal (k is 1000, M is 1,000,000). Zero, fractions, a bare suffix, an unknown
  // suffix and a sign are refused.
  for (const char* bad : {"", "M", "0", "1.5M", "10T", "-1"}) EXPECT_FALSE(ParseByteSize(bad, bytes)) << bad;
  // The number goes before the extension as four digits. A dot in a folder name, or the leading
  // dot of a hidden name, is not taken as an extension.
  EXPECT_EQ(NumberedPath("drive.blf", 1), "drive-0001.blf");
  EXPECT_EQ(NumberedPath("/a.b/drive", 12), "/a.b/drive-0012");
  EXPECT_EQ(NumberedPath("/tmp/.hidden", 2), "/tmp/.hidden-0002");
}

}  // namespace
