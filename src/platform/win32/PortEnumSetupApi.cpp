#include <windows.h>
// After windows.h; initguid.h makes devguid.h define the class GUIDs here.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <cstring>
#include <string_view>

#include "platform/PortEnum.h"

namespace Platform {

namespace {

// The device setup registry's view of the ports class (COM and LPT ports):
// every present device, its friendly name, and the "PortName" value of its
// hardware key.
class TSetupApiPortSource final : public TPortSource {
 public:
  std::vector<TPortInfo> Enumerate() override {
    std::vector<TPortInfo> ports;
    const HDEVINFO devices = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
      ports.push_back(Describe(devices, device));
    }
    SetupDiDestroyDeviceInfoList(devices);
    return ports;
  }

 private:
  static TPortInfo Describe(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    TPortInfo info;
    // The size first, then the name into a buffer of exactly that size: a
    // device that reports no size has no name to read, and the read fails.
    DWORD size = 0;
    (void)SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr, nullptr, 0, &size);
    std::vector<BYTE> name(size);
    if (!SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr, name.data(), size,
                                           nullptr)) {
      info.Error = GetLastError();
      return info;
    }
    const char* text = reinterpret_cast<const char*>(name.data());
    info.FriendlyName = std::string(text, strnlen(text, name.size()));

    const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return info;
    // Sixteen bytes, as COM names go; a longer value fails to read.
    char value[16] = {};
    DWORD length = sizeof value;
    if (RegQueryValueExA(key, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &length) ==
        ERROR_SUCCESS) {
      info.PortName = PortNameFromValue(std::string_view(value, sizeof value));
    }
    RegCloseKey(key);
    return info;
  }
};

}  // namespace

std::unique_ptr<TPortSource> CreatePortSource() { return std::make_unique<TSetupApiPortSource>(); }

}  // namespace Platform
