/*
 * Checks a settings store that loads and saves an INI file holding a serial port name and a CAN
 * rate, along with any other section and key set through its generic Value and SetValue accessors.
 * Each IniDataTest case runs in a fresh temporary folder. Loaded writes the given bytes, builds a
 * TIniData on the file and calls Load. Saved writes the bytes, sets Port and Rate and calls Save,
 * then returns what is on disk. The cases pin down the parsing rules, byte-exact in-place editing,
 * leftover temporary files, error reporting and how the settings path is chosen from
 * XDG_CONFIG_HOME and HOME.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "config/IniData.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& path) {
  // Binary mode hands back CR and LF bytes unchanged, so expected texts can mix line ends exactly.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  // Binary mode with trunc makes the file hold exactly these bytes, with no newline translation
  // and nothing left from an earlier case.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Creates a uniquely named folder under the system temp directory and removes it, with everything
// in it, when destroyed.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    // Two random_device draws joined into one name make clashes between runs that happen at the
    // same time unlikely.
    Path = fs::temp_directory_path() / ("kestrune-ini-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(Path);
  }
  ~TempDir() {
    // The error_code overload keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  fs::path Path;
};

class IniDataTest : public ::testing::Test {
 protected:
  // Dir is declared before File so it is constructed first; File's initializer reads Dir.Path and
  // would see an unconstructed path if the order were swapped.
  TempDir Dir;
  fs::path File = Dir.Path / "KestruneCanMonitor.ini";

  // Returns the loaded object by value, so a case can call this repeatedly on the same path and
  // get an independent object each time.
  TIniData Loaded(const std::string& content) {
    WriteBytes(File, content);
    TIniData ini(File.string());
    ini.Load();
    return ini;
  }
  // Save runs without Load, so Saved shows how Save merges just Port and Rate into the given
  // bytes.
  std::string Saved(const std::string& content, const std::string& port, int32_t rate) {
    WriteBytes(File, content);
    TIniData ini(File.string());
    ini.Port = port;
    ini.Rate = rate;
    ini.Save();
    return ReadBytes(File);
  }
};

TEST_F(IniDataTest, FirstStartCreatesAnEmptyFileAndGivesTheDefaults) {
  TIniData ini(File.string());
  EXPECT_EQ(ini.Rate, 0);  // nothing is read before Load
  ini.Load();
  EXPECT_EQ(ini.Port, "");
  EXPECT_EQ(ini.Rate, 250000);
  // The file exists and is empty after Load, so the defaults reach disk only through Save.
  ASSERT_TRUE(fs::is_regular_file(File));
  EXPECT_EQ(fs::file_size(File), 0u);
}

TEST_F(IniDataTest, LoadNeverTruncatesAnExistingFile) {
  // Load must open an existing file without truncating it, or the line ends and content here would
  // be lost.
  const std::string content = "[General]\r\nPort=COM3\r\n";
  Loaded(content);
  EXPECT_EQ(ReadBytes(File), content);
}

TEST_F(IniDataTest, RateFollowsTheIntegerRule) {
  // Rate accepts decimal, 0x and $ hexadecimal, surrounding blanks and quotes; anything that does
  // not parse completely falls back to 250000. "$FFFFFFFF" gives -1, so hex wraps into a signed
  // 32-bit value, while "1 2" fails because inner blanks are not trimmed.
  const struct {
    const char* value;
    int32_t rate;
  } cases[] = {
      {"125000", 125000}, {"0x3D090", 250000}, {"$3D090", 250000}, {"abc", 250000},
      {"", 250000},       {"125000x", 250000}, {"12345", 12345},   {"-5", -5},
      {"  125000  ", 125000}, {"\"125000\"", 125000}, {"$FFFFFFFF", -1}, {"1 2", 250000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Loaded(std::string("[CanSettings]\r\nRate=") + c.value + "\r\n").Rate, c.rate) << c.value;
  }
  // Rate is read only from CanSettings: a section without the key, or the key in another section,
  // leaves the default.
  EXPECT_EQ(Loaded("[CanSettings]\r\nOther=1\r\n").Rate, 250000);
  EXPECT_EQ(Loaded("[Elsewhere]\r\nRate=125000\r\n").Rate, 250000);
}

TEST_F(IniDataTest, ReadsFilesAsCommonIniReadersDo) {
  // Section and key names compare without case, blanks and tabs around names and values are
  // trimmed, and ';' or '#' starts a comment line. Keys before the first section belong to none,
  // the first of two equal keys wins, and a section that appears twice is searched in both places.
  // Quotes keep inner blanks, a value runs from the first '=' to the line end, and an unclosed
  // header such as "[CanSettings" opens no section, so the Port after it stays in General.
  const struct {
    const char* what;
    std::string content;
    const char* port;
    int32_t rate;
  } cases[] = {
      {"names in another case", "[general]\r\nport=COM7\r\n[CANSETTINGS]\r\nrATE=125000\r\n", "COM7", 125000},
      {"LF line ends", "[General]\nPort=/dev/ttyUSB0\n[CanSettings]\nRate=500000\n", "/dev/ttyUSB0", 500000},
      {"byte-order mark", "\xEF\xBB\xBF[General]\r\nPort=COM4\r\n", "COM4", 250000},
      {"blanks around names and values", "  [ General ]  \r\n\t Port \t=  COM5 \t\r\n", "COM5", 250000},
      {"comment lines", "[General]\r\n;Port=COM1\r\n# Port=COM2\r\nPort=COM3\r\n", "COM3", 250000},
      {"keys before any section", "Port=COM1\r\n[General]\r\n", "", 250000},
      {"the first of two keys", "[General]\r\nPort=COM1\r\nPort=COM2\r\n", "COM1", 250000},
      {"a key in a repeated section", "[General]\r\nX=1\r\n[Other]\r\n[general]\r\nPort=COM6\r\n", "COM6", 250000},
      {"quotes around a value", "[General]\r\nPort=\" COM8 \"\r\n", " COM8 ", 250000},
      {"no line end at the end", "[CanSettings]\r\nRate=100000", "", 100000},
      {"a value with an equals sign", "[General]\r\nPort=a=b\r\n", "a=b", 250000},
      {"text after a section name", "[General] ; main\r\nPort=COM9\r\n", "COM9", 250000},
      {"stray carriage returns", "[General]\r\r\nPort=COM1\r\r\n", "COM1", 250000},
      {"a line that is no key", "[General]\r\ngarbage\r\nPort=COM2\r\n", "COM2", 250000},
      {"an unclosed section header", "[General]\r\n[CanSettings\r\nPort=COM2\r\n", "COM2", 250000},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same File through Loaded before reading.
    const TIniData ini = Loaded(c.content);
    EXPECT_EQ(ini.Port, c.port) << c.what;
    EXPECT_EQ(ini.Rate, c.rate) << c.what;
  }
}

TEST_F(IniDataTest, SaveChangesOnlyTheTwoValues) {
  // Save rewrites only the bytes of the Port and Rate values and keeps every other byte, line end,
  // spacing and key-name case. A missing key goes after the last key line of its section, ahead of
  // trailing comments and blank lines, with CRLF. A missing section is appended at the end, after
  // an unterminated last line is given CRLF. A quoted value is written bare, and blanks after an
  // empty value stay after the new one, as in "Rate=125000   ".
  const struct {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"empty file", "", "[General]\r\nPort=COM3\r\n[CanSettings]\r\nRate=125000\r\n"},
      {"foreign sections, comments, odd spacing and mixed line ends",
       "; settings\n\n[Window]\r\nLeft = 10\nTop=20\r\n\r\n[ general ]\n  PORT  =  COM1   \n# note\n"
       "\n[CanSettings]\r\nrate=$3D090\r\n[Tail]\nx=y",
       "; settings\n\n[Window]\r\nLeft = 10\nTop=20\r\n\r\n[ general ]\n  PORT  =  COM3   \n# note\n"
       "\n[CanSettings]\r\nrate=125000\r\n[Tail]\nx=y"},
      {"missing keys go after the section's last entry",
       "[General]\nA=1\n; about the next one\n\n[CanSettings]\n\n[Other]\nB=2\n",
       "[General]\nA=1\nPort=COM3\r\n; about the next one\n\n[CanSettings]\nRate=125000\r\n\n[Other]\nB=2\n"},
      {"a # comment before a section belongs to that section",
       "[General]\nA=1\n# about the next one\n[CanSettings]\nB=2\n#Rate=1\n",
       "[General]\nA=1\nPort=COM3\r\n# about the next one\n[CanSettings]\nB=2\nRate=125000\r\n#Rate=1\n"},
      {"missing sections go at the end, after a line end for the last line",
       "[Other]\nB=2", "[Other]\nB=2\r\n[General]\r\nPort=COM3\r\n[CanSettings]\r\nRate=125000\r\n"},
      {"a key on the last line without a line end", "[CanSettings]\nRate=1\n[General]\nPort=x",
       "[CanSettings]\nRate=125000\n[General]\nPort=COM3"},
      {"an empty value", "[General]\nPort=\n[CanSettings]\nRate=   \n",
       "[General]\nPort=COM3\n[CanSettings]\nRate=125000   \n"},
      {"byte-order mark only", "\xEF\xBB\xBF", "\xEF\xBB\xBF[General]\r\nPort=COM3\r\n[CanSettings]\r\nRate=125000\r\n"},
      {"only the first of two keys", "[General]\r\nPort=COM1\r\nPort=COM2\r\n[CanSettings]\r\nRate=1\r\n",
       "[General]\r\nPort=COM3\r\nPort=COM2\r\n[CanSettings]\r\nRate=125000\r\n"},
      {"a quoted value", "[General]\r\nPort = \"COM1\" \r\n[CanSettings]\r\nRate=1\r\n",
       "[General]\r\nPort = COM3 \r\n[CanSettings]\r\nRate=125000\r\n"},
  };
  for (const auto& c : cases) {
    // Every case saves COM3 and 125000, so after differs from before only in those values and in
    // any lines that were added.
    EXPECT_EQ(Saved(c.before, "COM3", 125000), c.after) << c.what;
  }
}

TEST_F(IniDataTest, SectionsOfTheWindowAreReadWrittenAndRemovedBesideTheTwoKeys) {
  // Value and SetValue reach any section with the same case-insensitive matching, and nullopt
  // removes a key. Results of SetValue are visible through Value before Save. Save keeps "log = 1"
  // spacing and case, drops File2's line, and appends CanSettings with the loaded default 250000,
  // then the new Table section.
  TIniData ini = Loaded("; mine\r\n[General]\r\nPort=COM1\r\n[View]\r\nlog = 1\r\n[Dbc]\r\nFile1=a.dbc\r\nFile2=b.dbc\r\n");
  EXPECT_EQ(ini.Value("view", "LOG"), "1");
  EXPECT_EQ(ini.Value("Dbc", "File2"), "b.dbc");
  EXPECT_EQ(ini.Value("Dbc", "File3"), std::nullopt);
  ini.SetValue("View", "Log", "0");
  ini.SetValue("Dbc", "File2", std::nullopt);
  ini.SetValue("Table", "Columns", "Count,Period");
  ini.SetValue("Dbc", "File1", "c d.dbc");
  EXPECT_EQ(ini.Value("View", "Log"), "0") << "what was set, before any Save";
  EXPECT_EQ(ini.Value("Dbc", "File2"), std::nullopt);
  ini.Save();
  EXPECT_EQ(ReadBytes(File),
            "; mine\r\n[General]\r\nPort=COM1\r\n[View]\r\nlog = 0\r\n[Dbc]\r\nFile1=c d.dbc\r\n"
            "[CanSettings]\r\nRate=250000\r\n[Table]\r\nColumns=Count,Period\r\n");
  // A second object confirms the saved file loads back, including a value with an inner space
  // written without quotes.
  TIniData again(File.string());
  again.Load();
  EXPECT_EQ(again.Value("Dbc", "File1"), "c d.dbc");
  EXPECT_EQ(again.Value("Table", "Columns"), "Count,Period");
  EXPECT_EQ(again.Port, "COM1");
}

TEST_F(IniDataTest, WhatSaveWritesLoadReadsBack) {
  // Values with leading or trailing blanks are written in quotes, while a value that already
  // starts and ends with quotes, or holds ';', '#' or '=', comes back unchanged. Rate covers the
  // whole int32 range, from its minimum to its maximum.
  const struct {
    std::string port;
    int32_t rate;
    std::string loaded;
  } cases[] = {
      {"/dev/ttyUSB0", 250000, "/dev/ttyUSB0"},
      {"", -2147483647 - 1, ""},
      {" COM3 ", 2147483647, " COM3 "},  // written in quotes
      {"\"quoted\"", 0, "\"quoted\""},
      {"'", 1, "'"},
      {"a;b#c=d", 5000, "a;b#c=d"},
      // A line break would start a line of its own ("[General]" here): cut.
      {"COM3\r\n[General]\r\nPort=evil", 10000, "COM3"},
      {"COM4\nx", 10000, "COM4"},
  };
  for (const auto& c : cases) {
    // Removing the file first makes each Save start from nothing, so the layout is the default two
    // sections.
    fs::remove(File);
    TIniData out(File.string());
    out.Port = c.port;
    out.Rate = c.rate;
    out.Save();
    TIniData in(File.string());
    in.Load();
    EXPECT_EQ(in.Port, c.loaded);
    EXPECT_EQ(in.Rate, c.rate);
  }
}

TEST_F(IniDataTest, SaveCreatesADeletedFileAgain) {
  // Save after the file was deleted writes the full default layout again rather than editing what
  // Load read.
  TIniData ini(File.string());
  ini.Load();
  fs::remove(File);
  ini.Port = "COM2";
  ini.Rate = 500000;
  ini.Save();
  EXPECT_EQ(ReadBytes(File), "[General]\r\nPort=COM2\r\n[CanSettings]\r\nRate=500000\r\n");
}

TEST_F(IniDataTest, AnUnwritablePlaceGivesDefaultsOnLoadAndTheErrorOnSave) {
  // Permission bits do not stop root; a folder that is a regular file does.
  WriteBytes(Dir.Path / "notadir", "x");
  const std::string path = (Dir.Path / "notadir" / "KestruneCanMonitor.ini").string();
  TIniData ini(path);
  ini.Port = "COM1";
  ini.Rate = 1;
  ASSERT_NO_THROW(ini.Load());
  EXPECT_EQ(ini.Port, "");
  EXPECT_EQ(ini.Rate, 250000);
  try {
    // Save reports failure by throwing TIniWriteError with the path in its message.
    ini.Save();
    ADD_FAILURE() << "Save did not fail";
  } catch (const TIniWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }

  // A folder in place of the file: nothing to read, nothing written over it.
  fs::create_directory(File);
  TIniData onDir(File.string());
  ASSERT_NO_THROW(onDir.Load());
  EXPECT_EQ(onDir.Rate, 250000);
  EXPECT_THROW(onDir.Save(), TIniWriteError);
  // Save fails without replacing the directory; the count below covers "notadir" and this
  // directory only.
  EXPECT_TRUE(fs::is_directory(File));
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path), fs::directory_iterator()), 2);  // no temp left
}

TEST_F(IniDataTest, FilesLeftByAnInterruptedSaveNeverReplaceTheGoodOne) {
  // Files named like temporary save files, with or without a hex suffix, are neither read by Load
  // nor touched by Save; the second Load sees only the replaced main file.
  const std::string good = "[General]\r\nPort=COM1\r\n[CanSettings]\r\nRate=125000\r\n";
  WriteBytes(File, good);
  const std::string leftovers[] = {File.string() + ".tmp-00000000", File.string() + ".tmp-ffffffff",
                                   File.string() + ".tmp"};
  for (const std::string& name : leftovers) WriteBytes(name, "[General]\r\nPort=HALF");

  TIniData ini(File.string());
  ini.Load();
  EXPECT_EQ(ini.Port, "COM1");
  EXPECT_EQ(ini.Rate, 125000);
  ini.Port = "COM2";
  ini.Save();
  EXPECT_EQ(ReadBytes(File), "[General]\r\nPort=COM2\r\n[CanSettings]\r\nRate=125000\r\n");
  for (const std::string& name : leftovers) EXPECT_EQ(ReadBytes(name), "[General]\r\nPort=HALF") << name;
  ini.Load();
  EXPECT_EQ(ini.Port, "COM2");
}

TEST_F(IniDataTest, SaveKeepsPermissionsAndSymbolicLinks) {
  WriteBytes(File, "[General]\r\nPort=COM1\r\n");
  // Mode 0640 must survive Save unchanged.
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(File, mode);
  TIniData ini(File.string());
  ini.Load();
  ini.Save();
  EXPECT_EQ(fs::status(File).permissions(), mode);

  // Saving through a symbolic link updates the target and leaves the link a link.
  const fs::path link = Dir.Path / "link.ini";
  fs::create_symlink(File, link);
  TIniData viaLink(link.string());
  viaLink.Port = "COM9";
  viaLink.Save();
  EXPECT_TRUE(fs::is_symlink(link));
  // Rate=0 because viaLink never called Load, so Rate keeps the value it has before Load.
  EXPECT_EQ(ReadBytes(File), "[General]\r\nPort=COM9\r\n[CanSettings]\r\nRate=0\r\n");
  EXPECT_EQ(fs::status(File).permissions(), mode);
}

class SettingsPathTest : public ::testing::Test {
 protected:
  // Records XDG_CONFIG_HOME and HOME, or their absence, so TearDown can put the environment back
  // exactly as it was.
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      Saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    // An absent variable is unset again rather than set to empty, restoring the exact prior state.
    for (const auto& [name, value] : Saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  TempDir Dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

TEST_F(SettingsPathTest, FollowsXdgConfigHomeThenHomeAndCreatesTheFolder) {
  // SettingsPath uses XDG_CONFIG_HOME when it is an absolute path and otherwise HOME/.config.
  // Either way it appends the program folder and creates it.
  const fs::path xdg = Dir.Path / "xdg";
  const fs::path home = Dir.Path / "home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);

  // A trailing slash must not show up as a doubled separator in the result.
  setenv("XDG_CONFIG_HOME", (xdg.string() + "/").c_str(), 1);
  EXPECT_EQ(SettingsPath(), (xdg / "KestruneCanMonitor" / "KestruneCanMonitor.ini").string());
  EXPECT_TRUE(fs::is_directory(xdg / "KestruneCanMonitor"));

  const std::string inHome = (home / ".config" / "KestruneCanMonitor" / "KestruneCanMonitor.ini").string();
  // An empty or relative XDG_CONFIG_HOME is ignored, just as an unset one is.
  for (const char* ignored : {"", "relative/dir"}) {
    setenv("XDG_CONFIG_HOME", ignored, 1);
    EXPECT_EQ(SettingsPath(), inHome) << '"' << ignored << '"';
  }
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(SettingsPath(), inHome);
  EXPECT_TRUE(fs::is_directory(home / ".config" / "KestruneCanMonitor"));

  // The settings work there from the first start.
  TIniData ini(SettingsPath());
  // Load creates the file in the newly created folder, and Save then writes the default layout
  // with the chosen port.
  ini.Load();
  ini.Port = "/dev/ttyACM0";
  ini.Save();
  EXPECT_EQ(ReadBytes(inHome), "[General]\r\nPort=/dev/ttyACM0\r\n[CanSettings]\r\nRate=250000\r\n");
}

}  // namespace
