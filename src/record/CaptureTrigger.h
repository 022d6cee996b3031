#pragma once
// Which frames a triggered recording keeps: from `Pre` before the first frame
// that passes the start filter to `Post` after the first later frame that
// passes the stop filter. Without a start filter the recording starts with
// the first frame; without a stop filter it runs to the end. Filters use the
// filter box's syntax (filter/IdFilter.h). Examples (the test table; times in
// seconds, start on 100 with 1 s before, stop on 200 with 1 s after):
//
//   frames (time:id)                       kept
//   0:1 1.5:2 2:100 2.5:3 3:200 3.9:4 4.1:5  1.5:2 2:100 2.5:3 3:200 3.9:4
//   0:1 1:100 1:100 2:200                  0:1 1:100 1:100 2:200 (a frame exactly `Pre` before counts)
//   0:200 1:100 2:3                        1:100 2:3 (a stop before the start is no stop)
//
// Frames arrive in time order; only the frames of the pre-window are held
// (as many as the bus sends in `Pre`), in a ring that grows to the largest
// pre-window seen and then allocates nothing more per frame.
//
// Thread safety: one object belongs to one thread at a time.

#include <cstdint>
#include <optional>
#include <vector>

#include "filter/IdFilter.h"
#include "protocol/KestruneGeneral.h"

struct TTriggerSettings {
  std::optional<TIdFilter> StartOn;
  int64_t PreMicros = 0;
  std::optional<TIdFilter> StopOn;
  int64_t PostMicros = 0;
};

struct TTimedFrame {
  TCanFrame Frame;
  int64_t Micros = 0;
};

class TCaptureTrigger {
 public:
  explicit TCaptureTrigger(TTriggerSettings settings);

  // The next frame; appends to `out` the frames to write now, in order.
  void Frame(const TCanFrame& frame, int64_t micros, std::vector<TTimedFrame>& out);
  // Time passes without frames: the window after the stop may close.
  void Tick(int64_t micros);

  bool Started() const { return FState != TState::Waiting; }
  // Nothing more will be written: the recording can end.
  bool Finished() const { return FState == TState::Finished; }

 private:
  enum class TState { Waiting, Recording, Stopping, Finished };

  TTriggerSettings Settings;
  TState FState;
  int64_t StopAt = 0;
  void Hold(const TTimedFrame& frame);
  // Lets go of the frames older than `micros` - Pre.
  void Forget(int64_t micros);

  // The frames of the pre-window while waiting: a ring of Before.size()
  // places, the oldest at Head.
  std::vector<TTimedFrame> Before;
  std::size_t Head = 0;
  std::size_t Held = 0;
};
