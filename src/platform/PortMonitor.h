#pragma once
// Hot-plug: tells its owner when a serial port device arrives or leaves, so
// the window can refresh its port list. No polling: the owner watches Handle()
// (on Linux a file descriptor, for example with a QSocketNotifier; on Windows
// an auto-reset event, for example with a QWinEventNotifier) and calls
// TakeChange() when it becomes readable or signalled. On Windows a
// TDeviceChangeWatcher (DeviceChange.h) does the watching on a thread of its
// own, so the event may be signalled at any time.
//
// Thread safety: one owner thread.

#include <cstdint>
#include <memory>

namespace Platform {

class TPortMonitor {
 public:
  virtual ~TPortMonitor() = default;
  // What to watch for readability; -1 when there is nothing to watch.
  virtual intptr_t Handle() const = 0;
  // Consumes the waiting events; true when at least one was a serial port
  // device being added or removed.
  virtual bool TakeChange() = 0;
};

// The system's monitor, or nullptr when the system offers none.
std::unique_ptr<TPortMonitor> CreatePortMonitor();

}  // namespace Platform
