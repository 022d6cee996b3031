#include "store/KestruneTimeAnchor.h"

#include <chrono>

#include "platform/Tick.h"

TTimeAnchor TakeTimeAnchor() {
  TTimeAnchor anchor;
  anchor.Tick = Platform::GetTickCount();
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
  // A clock set before 1970 would give negative times, which the file formats
  // cannot carry; such a capture starts at the epoch instead.
  anchor.WallMicros = micros < 0 ? 0 : micros;
  return anchor;
}

int64_t TickToWallMicros(const TTimeAnchor& anchor, uint32_t tick) {
  return anchor.WallMicros + static_cast<int64_t>(static_cast<uint32_t>(tick - anchor.Tick)) * 1000;
}
