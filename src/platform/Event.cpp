#include "platform/Event.h"

#include <chrono>

namespace Platform {

void TEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    State = true;
  }
  Signalled.notify_one();
}

void TEvent::Reset() {
  std::lock_guard<std::mutex> guard(Lock);
  State = false;
}

uint32_t TEvent::WaitFor(uint32_t ms) {
  std::unique_lock<std::mutex> guard(Lock);
  // wait_for measures on the steady clock, so a change of the wall clock
  // neither shortens nor stretches the wait.
  if (!Signalled.wait_for(guard, std::chrono::milliseconds(ms), [this] { return State; })) return kWaitTimeout;
  State = false;
  return kWaitObject0;
}

}  // namespace Platform
