/*
 * A one-shot stop flag that threads can wait on with a time-out. Set raises the flag once and
 * signals the event. Wait waits on the event in slices until it sees the flag or the deadline
 * passes. When there is no event, or waiting on it fails, Wait falls back to sleeping in short
 * slices.
 */
#include "platform/StopSignal.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

namespace Platform {

namespace {
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

// A manual-reset event that is set once and never reset: every wait on it,
// however late, ends at once.
TStopSignal::TStopSignal() {
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event != nullptr) Handles[0] = reinterpret_cast<intptr_t>(event);
}

TStopSignal::~TStopSignal() {
  if (Handles[0] != -1) CloseHandle(AsHandle(Handles[0]));
}

void TStopSignal::Set() {
  if (Flag.exchange(true, std::memory_order_acq_rel)) return;
  if (Handles[0] != -1) SetEvent(AsHandle(Handles[0]));
}

bool TStopSignal::Wait(int ms) const {
  using Clock = std::chrono::steady_clock;
  // A negative ms means no deadline, and the slice stays INFINITE.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  while (!IsSet()) {
    DWORD slice = INFINITE;
    if (ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      slice = static_cast<DWORD>(left);
    }
    if (Handles[0] == -1 || WaitForSingleObject(AsHandle(Handles[0]), slice) == WAIT_FAILED) {
      Sleep(std::min<DWORD>(slice, kFallbackSliceMs));
    }
  }
  return true;
}

}  // namespace Platform
