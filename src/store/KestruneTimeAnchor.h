#pragma once
// Wall-clock time for frames that carry only the 32-bit millisecond tick.
//
// A connection takes one anchor, a (tick, wall clock) pair read together, when
// it starts and before its reader thread runs; every frame decoded afterwards
// is at or after the anchor, so a frame's wall-clock time is the anchor's plus
// the tick difference taken modulo 2^32.
//
// Thread safety: TTimeAnchor is a plain value; TakeTimeAnchor and
// TickToWallMicros may be called from any thread. A TTraceClock belongs to one
// thread at a time.

#include <cstdint>

struct TTimeAnchor {
  uint32_t Tick = 0;        // tick time (ms) read together with WallMicros
  int64_t WallMicros = 0;   // microseconds since the Unix epoch, never negative
};

// The tick and the wall clock now.
TTimeAnchor TakeTimeAnchor();

// The wall-clock time of a frame stamped `tick`, for one frame on its own:
// exact when the frame came less than 2^32 ms (49.7 days) after the anchor.
int64_t TickToWallMicros(const TTimeAnchor& anchor, uint32_t tick);

// The wall-clock time of each frame of a capture read in order of arrival. It
// adds up the tick differences between neighbouring frames, so a capture
// that runs longer than 2^32 ms keeps counting forward, as long as no two
// neighbouring frames are 2^31 ms or more apart. A difference above 2^31 ms is
// a step back in time, which a capture read from a file may take (frames of
// several buses merged), never one the adapter reports. The first frame
// gives the same time as TickToWallMicros.
class TTraceClock {
 public:
  explicit TTraceClock(const TTimeAnchor& anchor) : Anchor(anchor), LastTick(anchor.Tick) {}

  int64_t WallMicros(uint32_t tick) {
    const uint32_t step = tick - LastTick;
    ElapsedMs += step > 0x80000000u ? -static_cast<int64_t>(0u - step) : static_cast<int64_t>(step);
    LastTick = tick;
    return Anchor.WallMicros + ElapsedMs * 1000;
  }

 private:
  TTimeAnchor Anchor;
  uint32_t LastTick;
  int64_t ElapsedMs = 0;
};
