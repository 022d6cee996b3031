#pragma once
// The settings file: the last port name and CAN bit rate.
//
//   [General]
//   Port=/dev/ttyUSB0
//   [CanSettings]
//   Rate=250000
//
// Load never fails (anything unreadable gives the defaults: empty Port, Rate
// 250000). Save changes only the values of these two keys, keeps every other
// byte of the file, and replaces the file atomically; when it cannot write it
// throws TIniWriteError with the text "Unable to write to <path>".
//
// UI thread only.

#include <cstdint>
#include <stdexcept>
#include <string>

class TIniWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniData {
 public:
  explicit TIniData(std::string fileName);

  void Load();
  void Save();  // throws TIniWriteError

  const std::string FileName;
  std::string Port;
  int32_t Rate = 0;
};

// Where the settings file lives on this platform: beside the executable
// (AppDir) on Windows; $XDG_CONFIG_HOME/KestruneCanMonitor/ (or
// ~/.config/KestruneCanMonitor/) on Linux, the folder created when missing.
std::string SettingsPath();
