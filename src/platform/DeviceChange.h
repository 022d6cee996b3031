#pragma once
// Serial ports arriving and leaving, as Windows announces them: it broadcasts
// WM_DEVICECHANGE to every top-level window, with the event in wParam and, for
// the events from 0x8000 on, a device header in lParam whose device type says
// what kind of device came or went. A port's arrival or removal is worth a new
// look at the port list; every other device change is not.
//
// IsPortArrivalOrRemoval is the whole decision, a pure function that every
// platform builds (the values are those of dbt.h). TDeviceChangeWatcher, on
// Windows only, receives the broadcasts and calls its owner back.
//
// How the window uses the watcher: the callback runs on the watcher's own
// thread, so it only queues the refresh to the UI thread, for example
//
//   Watcher = std::make_unique<Platform::TDeviceChangeWatcher>([this] {
//     QMetaObject::invokeMethod(this, &TfmMain::PortsChanged, Qt::QueuedConnection);
//   });
//
// where PortsChanged keeps the port box's text, refreshes the list and puts
// the text back. (CreatePortMonitor, PortMonitor.h, wraps the same watcher in
// an event handle for an event loop that watches handles.)

#include <cstdint>

#ifdef _WIN32
#include <functional>
#include <thread>
#endif

namespace Platform {

constexpr uintptr_t kDeviceArrival = 0x8000;         // DBT_DEVICEARRIVAL
constexpr uintptr_t kDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
constexpr uint32_t kDeviceTypePort = 3;              // DBT_DEVTYP_PORT: a serial or parallel port

// True for the arrival and the completed removal of a port: `event` is the
// message's wParam, `deviceType` the device header's dbch_devicetype (any
// value for events that carry no header).
bool IsPortArrivalOrRemoval(uintptr_t event, uint32_t deviceType);

#ifdef _WIN32

// Receives the broadcasts in a hidden top-level window that runs on a thread
// of its own, and calls onPortChange for each one that IsPortArrivalOrRemoval
// accepts. (A message-only window would be simpler, but broadcasts never reach
// those.)
//
// Thread safety: construct and destroy on the owner's thread. onPortChange
// runs on the watcher's thread, one call at a time, and must return quickly;
// it must not destroy the watcher. The destructor waits for a call in progress
// and no call comes after it.
class TDeviceChangeWatcher {
 public:
  explicit TDeviceChangeWatcher(std::function<void()> onPortChange);
  ~TDeviceChangeWatcher();
  TDeviceChangeWatcher(const TDeviceChangeWatcher&) = delete;
  TDeviceChangeWatcher& operator=(const TDeviceChangeWatcher&) = delete;

  // False when the window could not be made; nothing is watched then.
  bool IsWatching() const { return Window != 0; }
  // The window's handle (HWND), 0 when there is none; for tests.
  intptr_t WindowHandle() const { return Window; }

 private:
  std::function<void()> OnPortChange;  // the window reaches it through its creation parameter
  intptr_t Window = 0;                  // HWND; set by the constructor before it returns
  std::thread Worker;                   // runs the window's message loop
};

#endif

}  // namespace Platform
