#include "platform/Wakeup.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "platform/Signals.h"

namespace Platform {

namespace {
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

// An auto-reset event: the wait that ends on it resets it.
TWakeup::TWakeup() {
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event != nullptr) Handles[0] = reinterpret_cast<intptr_t>(event);
}

TWakeup::~TWakeup() {
  if (Handles[0] != -1) CloseHandle(AsHandle(Handles[0]));
}

void TWakeup::Notify() {
  // Only the first notification after a wake-up sets the event (see the
  // POSIX version for the ordering).
  if (Pending.exchange(true, std::memory_order_acq_rel)) return;
  if (Handles[0] != -1) SetEvent(AsHandle(Handles[0]));
}

TWakeup::TResult TWakeup::Wait(int ms, TStopRequest* stop, intptr_t also) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  const intptr_t stopHandle = stop != nullptr ? stop->Handle() : -1;
  const bool fallback = Handles[0] == -1 || (stop != nullptr && stopHandle == -1);
  for (;;) {
    if (stop != nullptr && stop->Requested()) return TResult::Stop;
    DWORD slice = INFINITE;
    if (ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      slice = static_cast<DWORD>(std::max<long long>(left, 0));
    }
    if (fallback) {
      if (Pending.exchange(false, std::memory_order_acq_rel)) {
        if (Handles[0] != -1) ResetEvent(AsHandle(Handles[0]));
        return TResult::Notified;
      }
      if (also != -1 && WaitForSingleObject(AsHandle(also), 0) == WAIT_OBJECT_0) return TResult::Handle;
      if (slice == 0) return TResult::Timeout;
      Sleep(std::min<DWORD>(slice, kFallbackSliceMs));
      continue;
    }
    // The stop request first, then the notification, then `also`: when
    // several are signalled, the lowest index wins.
    HANDLE handles[3] = {nullptr, nullptr, nullptr};
    DWORD count = 0;
    if (stopHandle != -1) handles[count++] = AsHandle(stopHandle);
    const DWORD wakeIndex = count;
    handles[count++] = AsHandle(Handles[0]);
    const DWORD alsoIndex = count;
    if (also != -1) handles[count++] = AsHandle(also);
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, slice);
    if (result == WAIT_TIMEOUT) return TResult::Timeout;
    if (result == WAIT_OBJECT_0 + wakeIndex) {
      Pending.exchange(false, std::memory_order_acq_rel);
      return TResult::Notified;
    }
    if (also != -1 && result == WAIT_OBJECT_0 + alsoIndex) return TResult::Handle;
    if (result == WAIT_OBJECT_0 && stopHandle != -1) {
      if (stop->Requested()) return TResult::Stop;
      Sleep(kFallbackSliceMs);  // signalled without a request: do not spin
      continue;
    }
    Sleep(kFallbackSliceMs);  // WAIT_FAILED: never seen; do not spin on it
  }
}

}  // namespace Platform
