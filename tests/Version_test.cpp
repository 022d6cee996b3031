// The version text the About box shows, read from the program's own file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "platform/Version.h"

namespace {

// The expected text is built from the build's version macros as major.minor.
const std::string kBuildVersion =
    std::to_string(KESTRUNE_VERSION_MAJOR) + "." + std::to_string(KESTRUNE_VERSION_MINOR);

// From these cases, the high 16 bits are the major part and the low 16 the minor part, each in
// decimal: 0x0000005A gives "0.90".
TEST(Version, MajorAndMinorOfTheFixedFileVersion) {
  const struct {
    uint32_t fileVersionMS;
    const char* text;
  } cases[] = {
      {0x0000005A, "0.90"},  // the minor part in full, not "0.9"
      {0x00010002, "1.2"},
      {0x000A0000, "10.0"},
      {0x00000000, "0.0"},
      {0xFFFFFFFF, "65535.65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::VersionText(c.fileVersionMS), c.text) << c.fileVersionMS;
}

// The test program must find its own path, a directory that joins with the file name to give that
// path, and its own embedded version.
TEST(Version, OurOwnExecutableShowsTheProjectVersion) {
  const std::string self = Platform::ExecutablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(std::filesystem::path(self).stem(), "Version_test");
  EXPECT_EQ(Platform::ExecutableDir() + std::filesystem::path(self).filename().string(), self);
  EXPECT_EQ(Platform::FileVersionText(self), kBuildVersion);
}

}  // namespace
