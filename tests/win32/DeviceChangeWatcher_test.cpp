// The device-change watcher as Windows reaches it: WM_DEVICECHANGE broadcast
// to every top-level window, the way the system announces a port arriving or
// leaving. (Test code may use Win32 directly to play the system's part.)

#include <windows.h>
// After windows.h:
#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <thread>

#include "platform/DeviceChange.h"
#include "platform/PortMonitor.h"

namespace {

static_assert(Platform::kDeviceArrival == DBT_DEVICEARRIVAL);
static_assert(Platform::kDeviceRemoveComplete == DBT_DEVICEREMOVECOMPLETE);
static_assert(Platform::kDeviceTypePort == DBT_DEVTYP_PORT);

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct TBroadcast {
  WPARAM Event;
  LPARAM Header;
};

BOOL CALLBACK SendToOwnWindow(HWND window, LPARAM broadcast) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId()) {
    const auto* b = reinterpret_cast<const TBroadcast*>(broadcast);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_DEVICECHANGE, b->Event, b->Header, SMTO_ABORTIFHUNG, 5000, &result);
  }
  return TRUE;
}

// Sends the message the way the system does, to the top-level windows, and
// returns once each has handled it, so a callback it causes has run by then.
// Under Wine it goes to every window of the test's own prefix. On a user's
// desktop a made-up device event must not reach other programs, so there it
// goes to this process's top-level windows only (which a message-only window
// is not one of, either).
void Broadcast(WPARAM event, const DEV_BROADCAST_HDR* header) {
  if (UnderWine()) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(header), SMTO_ABORTIFHUNG,
                        5000, &result);
    return;
  }
  TBroadcast broadcast{event, reinterpret_cast<LPARAM>(header)};
  EnumWindows(SendToOwnWindow, reinterpret_cast<LPARAM>(&broadcast));
}

struct TPortHeader {
  DEV_BROADCAST_PORT_W Port{};
  explicit TPortHeader(DWORD deviceType) {
    Port.dbcp_size = sizeof Port;
    Port.dbcp_devicetype = deviceType;
    std::wcscpy(Port.dbcp_name, L"COM7");
  }
  const DEV_BROADCAST_HDR* Header() const { return reinterpret_cast<const DEV_BROADCAST_HDR*>(&Port); }
};

TEST(DeviceChangeWatcher, CallsBackOnItsOwnThreadForPortsArrivingAndLeavingOnly) {
  std::atomic<int> calls{0};
  std::atomic<bool> onOtherThread{true};
  const std::thread::id self = std::this_thread::get_id();
  Platform::TDeviceChangeWatcher watcher([&] {
    if (std::this_thread::get_id() == self) onOtherThread = false;
    ++calls;
  });
  ASSERT_TRUE(watcher.IsWatching());
  // Hidden: it must never show up on the user's screen.
  EXPECT_FALSE(IsWindowVisible(reinterpret_cast<HWND>(watcher.WindowHandle())));

  const TPortHeader port(DBT_DEVTYP_PORT);
  const TPortHeader volume(DBT_DEVTYP_VOLUME);
  const TPortHeader deviceInterface(DBT_DEVTYP_DEVICEINTERFACE);
  Broadcast(DBT_DEVICEARRIVAL, port.Header());
  EXPECT_EQ(calls.load(), 1);
  Broadcast(DBT_DEVICEREMOVECOMPLETE, port.Header());
  EXPECT_EQ(calls.load(), 2);

  Broadcast(DBT_DEVICEARRIVAL, volume.Header());
  Broadcast(DBT_DEVICEREMOVECOMPLETE, deviceInterface.Header());
  Broadcast(DBT_DEVICEQUERYREMOVE, port.Header());
  Broadcast(DBT_DEVICEREMOVEPENDING, port.Header());
  Broadcast(DBT_DEVNODES_CHANGED, nullptr);  // carries no header at all
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(onOtherThread.load());
}

TEST(DeviceChangeWatcher, LeavesNoWindowBehind) {
  std::atomic<int> calls{0};
  HWND window = nullptr;
  {
    Platform::TDeviceChangeWatcher watcher([&] { ++calls; });
    ASSERT_TRUE(watcher.IsWatching());
    window = reinterpret_cast<HWND>(watcher.WindowHandle());
    EXPECT_TRUE(IsWindow(window));
  }
  EXPECT_FALSE(IsWindow(window));
  const TPortHeader port(DBT_DEVTYP_PORT);
  Broadcast(DBT_DEVICEARRIVAL, port.Header());
  EXPECT_EQ(calls.load(), 0);
  // A second watcher after the first works as well (the window class stays).
  Platform::TDeviceChangeWatcher again([&] { ++calls; });
  ASSERT_TRUE(again.IsWatching());
  Broadcast(DBT_DEVICEARRIVAL, port.Header());
  EXPECT_EQ(calls.load(), 1);
}

TEST(DeviceChangeWatcher, PortMonitorSignalsItsEventAndTakesTheChangeOnce) {
  const std::unique_ptr<Platform::TPortMonitor> monitor = Platform::CreatePortMonitor();
  ASSERT_NE(monitor, nullptr);
  const HANDLE event = reinterpret_cast<HANDLE>(monitor->Handle());
  EXPECT_FALSE(monitor->TakeChange());
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  const TPortHeader port(DBT_DEVTYP_PORT);
  Broadcast(DBT_DEVICEREMOVECOMPLETE, port.Header());
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(monitor->TakeChange());
  EXPECT_FALSE(monitor->TakeChange());

  const TPortHeader volume(DBT_DEVTYP_VOLUME);
  Broadcast(DBT_DEVICEARRIVAL, volume.Header());
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(monitor->TakeChange());
}

}  // namespace
