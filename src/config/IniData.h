#pragma once
// The settings file: the last port name and CAN bit rate.
//
//   [General]
//   Port=/dev/ttyUSB0
//   [CanSettings]
//   Rate=250000
//
// Load never fails (anything unreadable gives the defaults: empty Port, Rate
// 250000) and creates an empty file when there is none. Save changes only the
// values of these two keys, adds a missing section or key (with CR LF line
// ends), keeps every other byte of the file, and replaces the file atomically;
// when it cannot write it throws TIniWriteError with the text
// "Unable to write to <path>" and leaves the old file as it was.
//
// The ini text as common readers take it: section and key names in any case,
// LF or CR LF line ends, a UTF-8 byte-order mark, comment lines beginning with
// ";" or "#", blanks around names and values, one pair of quotes around a
// value. Where a key appears twice, the first one (in file order, in any
// section of that name) counts and is the one Save changes. Save quotes a
// value only where it would not read back as itself (a Port with blanks at its
// ends); a Port is cut at a line break, which no line can hold. A file that
// exists but cannot be read is not written over: Save throws.
//
// UI thread only; nothing is kept open or cached between calls.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TIniWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniData {
 public:
  explicit TIniData(std::string fileName);

  void Load();
  void Save();  // throws TIniWriteError

  // The window's own settings, each kind in a section of its own beside the
  // two above (the sections and keys above stay exactly as they are). Value
  // reads what Load found, or what SetValue set since; Save writes every value
  // set, and removes the key of a value set to nothing, keeping every other
  // byte as for Port and Rate.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  void SetValue(std::string_view section, std::string_view key, std::optional<std::string> value);

  const std::string FileName;
  std::string Port;
  int32_t Rate = 0;

 private:
  struct TChange {
    std::string Section;
    std::string Key;
    std::optional<std::string> Value;
  };
  std::string Loaded;              // the file's text at Load
  std::vector<TChange> Changes;    // one per key, the latest value
};

// Where the settings file lives on this platform: beside the executable
// (AppDir) on Windows; $XDG_CONFIG_HOME/KestruneCanMonitor/ (or
// ~/.config/KestruneCanMonitor/) on Linux, the folder created when missing.
std::string SettingsPath();
