#include <libudev.h>

#include <cstring>

#include "platform/PortEnum.h"

namespace Platform {

namespace {

const char* NonEmpty(const char* a, const char* b) {
  if (a != nullptr && a[0] != '\0') return a;
  if (b != nullptr && b[0] != '\0') return b;
  return nullptr;
}

// Whether a tty device has real hardware behind it. Virtual terminals, the
// console and ptmx have no parent device. The 8250 driver registers a fixed
// number of ports whether or not a UART answers; those placeholders (and any
// other serial-core port the driver could not identify) have port type 0,
// "unknown".
bool IsRealPort(udev_device* tty) {
  if (udev_device_get_parent(tty) == nullptr) return false;
  const char* type = udev_device_get_sysattr_value(tty, "type");
  return type == nullptr || std::strcmp(type, "0") != 0;
}

// The driver of the nearest ancestor that names the hardware: serial-core's
// own port and controller devices ("port", "ctrl") say nothing about it.
std::string DriverName(udev_device* tty) {
  for (udev_device* d = udev_device_get_parent(tty); d != nullptr; d = udev_device_get_parent(d)) {
    const char* subsystem = udev_device_get_subsystem(d);
    if (subsystem != nullptr && std::strcmp(subsystem, "serial-base") == 0) continue;
    const char* driver = udev_device_get_driver(d);
    if (driver != nullptr && driver[0] != '\0') return driver;
  }
  return {};
}

std::string FriendlyName(udev_device* tty) {
  const char* vendor = NonEmpty(udev_device_get_property_value(tty, "ID_VENDOR_FROM_DATABASE"),
                                udev_device_get_property_value(tty, "ID_VENDOR"));
  const char* model = NonEmpty(udev_device_get_property_value(tty, "ID_MODEL_FROM_DATABASE"),
                               udev_device_get_property_value(tty, "ID_MODEL"));
  std::string name;
  if (vendor != nullptr) name = vendor;
  if (model != nullptr) {
    if (!name.empty()) name += ' ';
    name += model;
  }
  if (name.empty()) name = DriverName(tty);
  if (name.empty()) {
    const char* sysname = udev_device_get_sysname(tty);
    if (sysname != nullptr) name = sysname;
  }
  return name;
}

// The device's link under /dev/serial/by-id/, which names the adapter by its
// vendor, model and serial number and so stays the same whichever ttyUSB
// number it gets.
std::string StableName(udev_device* tty) {
  udev_list_entry* link = nullptr;
  udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(tty)) {
    const char* name = udev_list_entry_get_name(link);
    if (name != nullptr && std::strncmp(name, "/dev/serial/by-id/", 18) == 0) return name;
  }
  return {};
}

class TUdevPortSource final : public TPortSource {
 public:
  std::vector<TPortInfo> Enumerate() override {
    std::vector<TPortInfo> ports;
    udev* context = udev_new();
    if (context == nullptr) return ports;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate != nullptr && udev_enumerate_add_match_subsystem(enumerate, "tty") >= 0 &&
        udev_enumerate_scan_devices(enumerate) >= 0) {
      udev_list_entry* entry = nullptr;
      udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        udev_device* tty = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (tty == nullptr) continue;  // gone since the scan
        const char* node = udev_device_get_devnode(tty);
        if (node != nullptr && IsRealPort(tty)) {
          TPortInfo info;
          info.FriendlyName = FriendlyName(tty);
          info.PortName = node;
          info.StableName = StableName(tty);
          ports.push_back(std::move(info));
        }
        udev_device_unref(tty);
      }
    }
    if (enumerate != nullptr) udev_enumerate_unref(enumerate);
    udev_unref(context);
    return ports;
  }
};

}  // namespace

std::unique_ptr<TPortSource> CreatePortSource() { return std::make_unique<TUdevPortSource>(); }

}  // namespace Platform
