#pragma once
// The serial port devices present, as the system's device enumeration reports
// them (SetupAPI on Windows, libudev on Linux). The port list manager turns
// what a source reports into its sorted list and diagnostic texts; a fake
// source in the tests drives every case.
//
// Thread safety: a source is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// One device, in enumeration order.
struct TPortInfo {
  // The device's friendly name; nothing when it could not be read, and then
  // Error holds the system's code and the device counts no further.
  std::optional<std::string> FriendlyName;
  uint32_t Error = 0;
  // The port name (COM3, /dev/ttyUSB0); nothing when it could not be read.
  std::optional<std::string> PortName;
  // A name that stays the same for this device across plugging and
  // re-enumeration (/dev/serial/by-id/usb-...), where the system gives one.
  std::string StableName;
};

class TPortSource {
 public:
  virtual ~TPortSource() = default;
  // The devices present now; empty when the enumeration cannot be had.
  virtual std::vector<TPortInfo> Enumerate() = 0;
};

// The system's enumeration.
std::unique_ptr<TPortSource> CreatePortSource();

// The port name in a registry value read into a 16-byte buffer: the bytes up
// to the first zero byte, or all 16 when there is none. Nothing when the value
// is longer than the buffer (the read fails then).
std::optional<std::string> PortNameFromValue(std::string_view value);

}  // namespace Platform
