/*
 * A one-shot stop flag that threads can both test and sleep on. Set flips the atomic flag and
 * writes one byte to a non-blocking pipe, whose read end can be polled beside other descriptors.
 * Wait polls that end until the flag is set or the time runs out. Without a pipe, Wait sleeps in
 * slices of kFallbackSliceMs and tests the flag between them.
 */
#include "platform/StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/Tick.h"

namespace Platform {

// A pipe that becomes readable once and is never drained: every wait that
// watches its read end, however late, wakes at once.
TStopSignal::TStopSignal() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    Handles[0] = fds[0];
    Handles[1] = fds[1];
  }
}

TStopSignal::~TStopSignal() {
  for (intptr_t h : Handles)
    if (h >= 0) ::close(static_cast<int>(h));
}

void TStopSignal::Set() {
  // Only the first Set writes, so the pipe never holds more than one byte.
  if (Flag.exchange(true, std::memory_order_acq_rel)) return;
  if (Handles[1] < 0) return;
  const uint8_t one = 1;
  while (::write(static_cast<int>(Handles[1]), &one, 1) < 0 && errno == EINTR) {
  }
}

bool TStopSignal::Wait(int ms) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  while (!IsSet()) {
    int slice = -1;
    // A negative ms means no limit: slice stays -1 and poll waits until the pipe turns readable.
    if (ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      slice = static_cast<int>(left);
    }
    if (Handles[0] < 0) {
      SleepMs(static_cast<uint32_t>(slice < 0 ? kFallbackSliceMs : std::min(slice, kFallbackSliceMs)));
      continue;
    }
    pollfd p{static_cast<int>(Handles[0]), POLLIN, 0};
    // A poll failure other than EINTR sleeps one slice, so the loop does not spin.
    if (::poll(&p, 1, slice) < 0 && errno != EINTR) SleepMs(kFallbackSliceMs);
  }
  return true;
}

}  // namespace Platform
