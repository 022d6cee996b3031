#pragma once
// The serial ports present, sorted so that COM2 comes before COM10 (on Linux:
// device paths in natural order, /dev/ttyUSB2 before /dev/ttyUSB10).
//
// UI thread only.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/KestruneGeneral.h"

namespace Platform {
struct TPortInfo;     // one enumerated device: friendly name, port name, ...
class TPortSource;    // the platform's enumeration (SetupAPI, libudev, or a fake in tests)
}

// Whether a trimmed name the user typed or picked names a serial port on this
// platform: on Windows it begins with "COM" (case-sensitive); on Linux it is a
// device path beginning with "/" or a device name beginning with "tty" (which
// means /dev/ + name). "com3" is no port name anywhere.
bool IsPortName(const std::string& name);

class TComPortList {
 public:
  // 1, 0 or -1; S1 is the name already in the list, S2 the new one.
  //   Two COM names (all names on Windows): by the number after the first
  //   three characters; a rest that is no number counts as -1000 for S1 and
  //   1000 for S2, so COMX never equals anything. COM5 < COM12, COM7 == COM07.
  //   Other names: the text before the trailing number, then the number by
  //   value, then the whole text: /dev/ttyUSB2 < /dev/ttyUSB10; only an
  //   identical path is equal.
  static int CompareStrings(const std::string& s1, const std::string& s2);
  // Sorted insertion; a name that compares equal to one present is ignored.
  void Add(const std::string& name);
  void Clear() { Names.clear(); }
  int Count() const { return static_cast<int>(Names.size()); }
  const std::string& operator[](int index) const { return Names[static_cast<size_t>(index)]; }
  const std::vector<std::string>& Strings() const { return Names; }

 private:
  std::vector<std::string> Names;
};

class TComPortListManager {
 public:
  TComPortListManager();  // the platform's own enumeration
  explicit TComPortListManager(std::unique_ptr<Platform::TPortSource> source);
  virtual ~TComPortListManager();

  // Empties Ports and fills it from the devices present; tells OnLog each
  // device's friendly name (or the error reading it) and port name. Keeps
  // COM names, and elsewhere than Windows the device paths; a device with a
  // stable name is listed by that name instead of its path. Blocks while the
  // system enumerates.
  void UpdateList();
  TComPortList Ports;
  // What a listed name is: the device's friendly name, and its port name
  // when it is listed by its stable name. Empty for a name not listed.
  struct TPortDetails {
    std::string Description;
    std::string PortName;
  };
  TPortDetails Details(const std::string& name) const;
  TMethod<const std::string&> OnLog;

 private:
  void Log(const std::string& text);
  std::unique_ptr<Platform::TPortSource> Source;
  std::vector<std::pair<std::string, TPortDetails>> FDetails;
};
