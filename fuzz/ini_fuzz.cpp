// Arbitrary settings file contents: Load must not fail, and a Save right after
// it may change nothing but the lines of the two keys (their values, and the
// sections and keys it adds), after which Load reads the same values again.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/IniData.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ini_fuzz: %s\n", what);
  std::abort();
}

// One folder for the whole run, in memory where the system has one, so the
// flushes of each save cost little. Never destroyed: the clean-up at exit
// still needs it.
const fs::path& SettingsFile() {
  static const fs::path& file = *new fs::path([] {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = base / ("kestrune-ini-fuzz-" + fs::read_symlink("/proc/self").string());
    fs::create_directories(dir);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(SettingsFile().parent_path(), ignored);
    });
    return dir / "KestruneCanMonitor.ini";
  }());
  return file;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lines with their line ends ("\n", "\r\n", or none for a last line).
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const size_t length = newline == std::string_view::npos ? text.size() : newline + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The part of a key line up to and including its equals sign, when the key
// is one of the two.
std::string_view KeyPrefix(std::string_view line) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return {};
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string_view key = Trim(line.substr(0, equals));
  return SameName(key, "Port") || SameName(key, "Rate") ? line.substr(0, equals + 1) : std::string_view();
}

bool IsAddedLine(std::string_view line) {
  if (!line.ends_with("\r\n")) return false;
  return line == "[General]\r\n" || line == "[CanSettings]\r\n" || line.starts_with("Port=") ||
         line.starts_with("Rate=");
}

std::string CutAtLineBreak(const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& file = SettingsFile();
  std::string before(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << before;
  }
  TIniData ini(file.string());
  ini.Load();
  const std::string port = ini.Port;
  const int32_t rate = ini.Rate;
  ini.Save();
  const std::string after = ReadBytes(file);

  TIniData again(file.string());
  again.Load();
  if (again.Port != CutAtLineBreak(port) || again.Rate != rate) Fail("Load after Save reads other values");

  // Walk both files line by line: every line of the old file is in the new
  // one unchanged, except the two key lines whose values changed; every other
  // new line is a section or key line that Save adds.
  std::string_view oldText(before);
  std::string_view newText(after);
  if (oldText.starts_with("\xEF\xBB\xBF")) {
    if (!newText.starts_with("\xEF\xBB\xBF")) Fail("byte-order mark lost");
    oldText.remove_prefix(3);
    newText.remove_prefix(3);
  }
  const std::vector<std::string_view> oldLines = Lines(oldText);
  const std::vector<std::string_view> newLines = Lines(newText);
  size_t i = 0;
  size_t j = 0;
  int changed = 0;
  int added = 0;
  while (i < oldLines.size() || j < newLines.size()) {
    const bool bothLeft = i < oldLines.size() && j < newLines.size();
    if (bothLeft && oldLines[i] == newLines[j]) {
      ++i, ++j;
    } else if (bothLeft && i + 1 == oldLines.size() && !oldLines[i].ends_with('\n') &&
               newLines[j] == std::string(oldLines[i]) + "\r\n") {
      ++i, ++j;  // the last line got the line end that the added lines need
    } else if (bothLeft && !KeyPrefix(oldLines[i]).empty() && newLines[j].starts_with(KeyPrefix(oldLines[i]))) {
      ++i, ++j, ++changed;
    } else if (j < newLines.size() && IsAddedLine(newLines[j])) {
      ++j, ++added;
    } else {
      Fail("Save changed a line that is not one of the two keys");
    }
  }
  if (changed > 2 || added > 4) Fail("Save wrote too much");
  return 0;
}
