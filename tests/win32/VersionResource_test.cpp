// The version resource the build puts into every program, read back the way
// the About box reads it. (Test code may use Win32 directly to strip a copy of
// its resources.)

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/Paths.h"
#include "platform/Version.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuildVersion =
    std::to_string(KESTRUNE_VERSION_MAJOR) + "." + std::to_string(KESTRUNE_VERSION_MINOR);

// A folder of our own beside the test program, removed at the end.
class VersionResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    Dir = fs::path(Platform::ExecutablePath()).parent_path() / ("version-test-" + std::to_string(random()));
    fs::create_directories(Dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  static std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }
  fs::path Dir;
};

TEST_F(VersionResourceTest, EveryProgramOfTheBuildCarriesIt) {
  EXPECT_EQ(Platform::FileVersionText(Platform::ExecutablePath()), kBuildVersion);
  EXPECT_EQ(Platform::FileVersionText(Platform::ExecutableDir() + "kestrune-dump.exe"), kBuildVersion);
}

TEST_F(VersionResourceTest, NoVersionGivesQuestionMarks) {
  EXPECT_EQ(Platform::FileVersionText(Utf8(Dir / "missing.exe")), "???");
  std::ofstream(Dir / "text.exe") << "not a program\n";
  EXPECT_EQ(Platform::FileVersionText(Utf8(Dir / "text.exe")), "???");

  // The same program with its resources removed.
  const fs::path stripped = Dir / "stripped.exe";
  fs::copy_file(Platform::ExecutablePath(), stripped);
  const HANDLE update = BeginUpdateResourceW(stripped.c_str(), TRUE);
  ASSERT_NE(update, nullptr);
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
  EXPECT_EQ(Platform::FileVersionText(Utf8(stripped)), "???");
}

TEST_F(VersionResourceTest, FoundInAFolderWhoseNameIsOutsideTheCodePage) {
  const fs::path folder = Dir / fs::path(u8"Versi\u00f3n \u0424\u0430\u0439\u043b \u6a21\u578b");
  fs::create_directories(folder);
  fs::copy_file(Platform::ExecutablePath(), folder / "copy.exe");
  EXPECT_EQ(Platform::FileVersionText(Utf8(folder / "copy.exe")), kBuildVersion);
}

}  // namespace
