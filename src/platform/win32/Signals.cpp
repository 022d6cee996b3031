#include "platform/Signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace Platform {

namespace {
// The console calls its control handler on a thread of its own, with no
// argument to carry a pointer: the event and the kind of request have to be
// reachable from there, hence these two.
HANDLE StopEvent = nullptr;
std::atomic<int> StopKind{0};

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      StopKind.store(SIGINT);
      break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      StopKind.store(SIGTERM);
      break;
    default:
      return FALSE;
  }
  SetEvent(StopEvent);
  return TRUE;
}
}  // namespace

TStopRequest::TStopRequest() {
  if (StopEvent == nullptr) StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (StopEvent != nullptr) SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  FHandle = StopEvent != nullptr ? reinterpret_cast<intptr_t>(StopEvent) : -1;
}

TStopRequest::~TStopRequest() = default;

bool TStopRequest::Wait(int timeoutMs) {
  if (FSignal != 0) return true;
  if (StopEvent == nullptr) {
    Sleep(static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs));
    return false;
  }
  if (WaitForSingleObject(StopEvent, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs)) != WAIT_OBJECT_0)
    return false;
  FSignal = StopKind.load();
  return true;
}

void IgnoreBrokenPipe() {}

}  // namespace Platform
