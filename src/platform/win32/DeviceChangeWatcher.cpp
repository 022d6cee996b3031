#include <windows.h>
// After windows.h:
#include <dbt.h>

#include <atomic>
#include <future>
#include <memory>
#include <utility>

#include "platform/DeviceChange.h"
#include "platform/PortMonitor.h"

namespace Platform {

namespace {

constexpr wchar_t kWindowClass[] = L"KestruneCanMonitorDeviceChange";

LRESULT CALLBACK DeviceChangeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_DEVICECHANGE: {
      // Only the events from 0x8000 on carry a device header in lParam.
      uint32_t type = 0;
      if ((wParam & 0x8000) != 0 && lParam != 0) type = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam)->dbch_devicetype;
      if (IsPortArrivalOrRemoval(wParam, type)) {
        const auto* onPortChange = reinterpret_cast<const std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (onPortChange != nullptr && *onPortChange) (*onPortChange)();
      }
      return TRUE;  // no objection to any change
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DeviceChangeProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

TDeviceChangeWatcher::TDeviceChangeWatcher(std::function<void()> onPortChange) : OnPortChange(std::move(onPortChange)) {
  std::promise<intptr_t> created;
  std::future<intptr_t> window = created.get_future();
  Worker = std::thread([this, &created] {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // Hidden, unowned and top-level, so that broadcasts reach it; never shown.
    const HWND hwnd = RegisterWindowClass(instance)
                          ? CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                            instance, &OnPortChange)
                          : nullptr;
    created.set_value(reinterpret_cast<intptr_t>(hwnd));
    if (hwnd == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  });
  Window = window.get();
  if (Window == 0) Worker.join();
}

TDeviceChangeWatcher::~TDeviceChangeWatcher() {
  if (!Worker.joinable()) return;
  // The window is destroyed on its own thread, which then leaves its loop.
  PostMessageW(reinterpret_cast<HWND>(Window), WM_CLOSE, 0, 0);
  Worker.join();
}

namespace {

// The watcher behind the TPortMonitor interface: a change sets an auto-reset
// event (for QWinEventNotifier or WaitForSingleObject) and a flag that
// TakeChange consumes.
class TWin32PortMonitor final : public TPortMonitor {
 public:
  TWin32PortMonitor()
      : Event(CreateEventW(nullptr, FALSE, FALSE, nullptr)), Watcher([this] {
          Changed.store(true);
          SetEvent(Event.Handle);
        }) {}

  bool IsWatching() const { return Event.Handle != nullptr && Watcher.IsWatching(); }
  intptr_t Handle() const override { return reinterpret_cast<intptr_t>(Event.Handle); }
  bool TakeChange() override { return Changed.exchange(false); }

 private:
  struct TOwnedEvent {
    explicit TOwnedEvent(HANDLE handle) : Handle(handle) {}
    ~TOwnedEvent() {
      if (Handle != nullptr) CloseHandle(Handle);
    }
    TOwnedEvent(const TOwnedEvent&) = delete;
    TOwnedEvent& operator=(const TOwnedEvent&) = delete;
    HANDLE Handle;
  };
  // Declared before the watcher, so that they exist before its first call
  // and go only after its thread has ended.
  TOwnedEvent Event;
  std::atomic<bool> Changed{false};
  TDeviceChangeWatcher Watcher;
};

}  // namespace

std::unique_ptr<TPortMonitor> CreatePortMonitor() {
  auto monitor = std::make_unique<TWin32PortMonitor>();
  if (!monitor->IsWatching()) return nullptr;
  return monitor;
}

}  // namespace Platform
