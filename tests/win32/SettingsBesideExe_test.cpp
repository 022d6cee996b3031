// The settings file on Windows: beside the executable, and shared with the
// system's private-profile functions, which other tools (and earlier versions
// of the program) use on the same file. (Test code may call them directly.)

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/Common.h"
#include "config/IniData.h"
#include "platform/Paths.h"

namespace {

namespace fs = std::filesystem;

class SettingsBesideExe : public ::testing::Test {
 protected:
  void SetUp() override {
    AppDir = Platform::ExecutableDir();  // as the window does at start-up
    Path = SettingsPath();
    File = fs::path(std::u8string(Path.begin(), Path.end()));
    fs::remove(File);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove(File, ignored);
    AppDir.clear();
  }
  std::string Content() const {
    std::ifstream in(File, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::wstring ProfileString(const wchar_t* section, const wchar_t* key) const {
    wchar_t value[64] = {};
    GetPrivateProfileStringW(section, key, L"(none)", value, 64, File.c_str());
    return value;
  }

  std::string Path;
  fs::path File;
};

TEST_F(SettingsBesideExe, TheFileLivesBesideTheProgramFromTheFirstStart) {
  ASSERT_FALSE(AppDir.empty());
  EXPECT_EQ(AppDir.back(), '\\');
  EXPECT_EQ(Path, AppDir + "KestruneCanMonitor.ini");
  EXPECT_EQ(File.parent_path(), fs::path(Platform::ExecutablePath()).parent_path());

  TIniData ini(Path);
  ini.Load();
  EXPECT_TRUE(fs::is_regular_file(File));
  EXPECT_EQ(Content(), "");
  EXPECT_EQ(ini.Port, "");
  EXPECT_EQ(ini.Rate, 250000);

  ini.Port = "COM3";
  ini.Rate = 500000;
  ini.Save();
  EXPECT_EQ(Content(), "[General]\r\nPort=COM3\r\n[CanSettings]\r\nRate=500000\r\n");
  TIniData again(Path);
  again.Load();
  EXPECT_EQ(again.Port, "COM3");
  EXPECT_EQ(again.Rate, 500000);
}

TEST_F(SettingsBesideExe, SharedWithThePrivateProfileFunctions) {
  ASSERT_TRUE(WritePrivateProfileStringW(L"Window", L"Left", L"10", File.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"General", L"Port", L"COM12", File.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"CanSettings", L"Rate", L"0x3D090", File.c_str()));
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, File.c_str());  // flushes the system's cache

  TIniData ini(Path);
  ini.Load();
  EXPECT_EQ(ini.Port, "COM12");
  EXPECT_EQ(ini.Rate, 250000);

  ini.Port = "COM4";
  ini.Rate = -1;
  ini.Save();
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, File.c_str());
  EXPECT_EQ(ProfileString(L"General", L"Port"), L"COM4");
  EXPECT_EQ(ProfileString(L"canSETTINGS", L"RATE"), L"-1");
  EXPECT_EQ(ProfileString(L"Window", L"Left"), L"10");
}

}  // namespace
