#include <fcntl.h>
#include <libudev.h>

#include <cstring>

#include "platform/PortMonitor.h"

namespace Platform {

namespace {

class TUdevPortMonitor final : public TPortMonitor {
 public:
  // Takes ownership of both.
  TUdevPortMonitor(udev* context, udev_monitor* monitor) : Context(context), Monitor(monitor) {}
  ~TUdevPortMonitor() override {
    udev_monitor_unref(Monitor);
    udev_unref(Context);
  }
  TUdevPortMonitor(const TUdevPortMonitor&) = delete;
  TUdevPortMonitor& operator=(const TUdevPortMonitor&) = delete;

  intptr_t Handle() const override { return udev_monitor_get_fd(Monitor); }

  bool TakeChange() override {
    bool changed = false;
    // The socket is non-blocking: this ends as soon as nothing is waiting.
    while (udev_device* device = udev_monitor_receive_device(Monitor)) {
      const char* action = udev_device_get_action(device);
      if (action != nullptr && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
        changed = true;
      }
      udev_device_unref(device);
    }
    return changed;
  }

 private:
  udev* Context;
  udev_monitor* Monitor;
};

}  // namespace

std::unique_ptr<TPortMonitor> CreatePortMonitor() {
  udev* context = udev_new();
  if (context == nullptr) return nullptr;
  // Events from the udev daemon, not the kernel: by then the device node
  // exists and its permissions are set, so the port can be opened at once.
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  if (monitor == nullptr) {
    udev_unref(context);
    return nullptr;
  }
  const int fd = udev_monitor_get_fd(monitor);
  const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0 || flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    udev_monitor_unref(monitor);
    udev_unref(context);
    return nullptr;
  }
  return std::make_unique<TUdevPortMonitor>(context, monitor);
}

}  // namespace Platform
