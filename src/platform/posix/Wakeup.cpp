#include "platform/Wakeup.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/Signals.h"
#include "platform/Tick.h"

namespace Platform {

// A pipe that carries one byte per raised notification; Pending keeps it from
// ever holding more than a byte or two, so the write never blocks.
TWakeup::TWakeup() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    Handles[0] = fds[0];
    Handles[1] = fds[1];
  }
}

TWakeup::~TWakeup() {
  for (intptr_t h : Handles)
    if (h >= 0) ::close(static_cast<int>(h));
}

void TWakeup::Notify() {
  // Only the first notification after a wake-up raises the handle. Ordered
  // after the producer's own stores (acq_rel), so the waiter that consumes
  // it sees the news it stands for.
  if (Pending.exchange(true, std::memory_order_acq_rel)) return;
  if (Handles[1] < 0) return;
  const uint8_t one = 1;
  while (::write(static_cast<int>(Handles[1]), &one, 1) < 0 && errno == EINTR) {
  }
}

TWakeup::TResult TWakeup::Wait(int ms, TStopRequest* stop, intptr_t also) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  const int readFd = static_cast<int>(Handles[0]);
  const int stopFd = stop != nullptr ? static_cast<int>(stop->Handle()) : -1;
  const int alsoFd = static_cast<int>(also);
  const bool fallback = readFd < 0 || (stop != nullptr && stopFd < 0);
  for (;;) {
    if (stop != nullptr && stop->Requested()) return TResult::Stop;
    int slice = -1;
    if (ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      slice = static_cast<int>(std::max<long long>(left, 0));
    }
    if (fallback) {
      // Nothing to sleep on: look at the flag now and then.
      if (Pending.exchange(false, std::memory_order_acq_rel)) {
        if (readFd >= 0) {
          uint8_t drain[64];
          while (::read(readFd, drain, sizeof drain) > 0) {
          }
        }
        return TResult::Notified;
      }
      if (alsoFd >= 0) {
        pollfd p{alsoFd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) return TResult::Handle;
      }
      if (slice == 0) return TResult::Timeout;
      SleepMs(static_cast<uint32_t>(slice < 0 ? kFallbackSliceMs : std::min(slice, kFallbackSliceMs)));
      continue;
    }
    // The stop request's descriptor is polled even without a request, so the
    // slots stay put: 0 the notification, 1 the stop request, 2 `also`.
    pollfd fds[3] = {{readFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {alsoFd, POLLIN, 0}};
    const int ready = ::poll(fds, 3, slice);
    if (ready == 0) return TResult::Timeout;
    if (ready < 0) {
      if (errno != EINTR) SleepMs(kFallbackSliceMs);  // never seen; do not spin on it
      continue;
    }
    if (stopFd >= 0 && fds[1].revents != 0) {
      if (stop->Requested()) return TResult::Stop;
      if (fds[0].revents == 0 && fds[2].revents == 0) SleepMs(kFallbackSliceMs);  // readable without a request: do not spin
    }
    if (fds[0].revents != 0) {
      // Emptied before the flag is cleared: a Notify that finds the flag
      // cleared writes a fresh byte, which the next Wait finds.
      uint8_t drain[64];
      while (::read(readFd, drain, sizeof drain) > 0) {
      }
      Pending.exchange(false, std::memory_order_acq_rel);
      return TResult::Notified;
    }
    if (fds[2].revents != 0) return TResult::Handle;
  }
}

}  // namespace Platform
