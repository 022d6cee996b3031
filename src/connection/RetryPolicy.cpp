/*
 * Decides when a lost port is tried again: Begin makes a try due at once, and each outcome passed
 * to Tried sets the next due tick.
 */
#include "connection/RetryPolicy.h"

#include <algorithm>
#include <limits>

void TRetryPolicy::Begin(uint32_t now) {
  FWaiting = true;
  FNextTick = now;
  FIntervalMs = kFirstMs;
  FMuteTries = 0;
}

void TRetryPolicy::DeviceEvent(uint32_t now) {
  if (FWaiting) FNextTick = now;
}

int TRetryPolicy::MsUntilTry(uint32_t now) const {
  if (!FWaiting) return std::numeric_limits<int>::max();
  // The signed difference stays right across a wrap. Example: FNextTick = 5 and now = UINT32_MAX -
  // 4 give 10 ms ahead.
  const auto ahead = static_cast<int32_t>(FNextTick - now);
  return ahead > 0 ? ahead : 0;
}

void TRetryPolicy::Tried(TRetryOutcome outcome, uint32_t now) {
  switch (outcome) {
    case TRetryOutcome::Connected:
      FWaiting = false;
      FMuteTries = 0;
      FIntervalMs = kFirstMs;
      return;
    case TRetryOutcome::PortMissing:
      FMuteTries = 0;
      // A missing port resets the count of mute tries, so a later unanswered try waits 1 s again.
      FIntervalMs = kFirstMs;
      break;
    case TRetryOutcome::NoAnswer:
      // 1 s after the first unanswered try, then twice as long each time.
      FIntervalMs = FMuteTries >= 3 ? kMaxMs : std::min(kMaxMs, kFirstMs << FMuteTries);
      ++FMuteTries;
      break;
  }
  // Connected returned above, so no further try is scheduled.
  FNextTick = now + FIntervalMs;
}
