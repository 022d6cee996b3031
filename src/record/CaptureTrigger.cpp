/*
 * Decides which frames a triggered recording writes, as a four-state machine driven by Frame and
 * Tick. While waiting, frames go into a ring trimmed to the pre-window. The start frame emits the
 * ring and frees it; recording passes frames on until a stop match sets StopAt; stopping passes
 * frames until time passes StopAt.
 */
#include "record/CaptureTrigger.h"

#include <utility>

TCaptureTrigger::TCaptureTrigger(TTriggerSettings settings)
    : Settings(std::move(settings)), FState(Settings.StartOn ? TState::Waiting : TState::Recording) {}

void TCaptureTrigger::Tick(int64_t micros) {
  if (FState == TState::Stopping && micros > StopAt) FState = TState::Finished;
}

void TCaptureTrigger::Hold(const TTimedFrame& frame) {
  // Also covers the first frame (0 == 0): 64 places, then double, copied so the oldest lands at
  // index 0.
  if (Held == Before.size()) {
    // Full: twice the room, the oldest first again.
    std::vector<TTimedFrame> larger;
    larger.reserve(Before.empty() ? 64 : 2 * Before.size());
    for (std::size_t i = 0; i < Held; ++i) larger.push_back(Before[(Head + i) % Before.size()]);
    larger.resize(larger.capacity());
    Before.swap(larger);
    Head = 0;
  }
  Before[(Head + Held) % Before.size()] = frame;
  ++Held;
}

void TCaptureTrigger::Forget(int64_t micros) {
  // Strict < keeps a frame exactly Pre old: with Pre 1 s, at 2 s a frame at 1 s stays.
  while (Held > 0 && Before[Head].Micros < micros - Settings.PreMicros) {
    Head = (Head + 1) % Before.size();
    --Held;
  }
}

void TCaptureTrigger::Frame(const TCanFrame& frame, int64_t micros, std::vector<TTimedFrame>& out) {
  switch (FState) {
    case TState::Finished: return;
    case TState::Waiting:
      if (!Settings.StartOn->Passes(frame.Id)) {
        Hold({frame, micros});
        Forget(micros);
        return;
      }
      // The start: what the pre-window holds, then this frame.
      Forget(micros);
      for (std::size_t i = 0; i < Held; ++i) out.push_back(Before[(Head + i) % Before.size()]);
      // Swapping with an empty vector releases the ring's memory, which clear would keep.
      std::vector<TTimedFrame>().swap(Before);
      Head = 0;
      Held = 0;
      out.push_back({frame, micros});
      FState = TState::Recording;
      return;
    case TState::Recording:
      out.push_back({frame, micros});
      if (Settings.StopOn && Settings.StopOn->Passes(frame.Id)) {
        StopAt = micros + Settings.PostMicros;
        FState = TState::Stopping;
      }
      return;
    case TState::Stopping:
      // Strict >, so a frame exactly Post after the stop is still written.
      if (micros > StopAt) {
        FState = TState::Finished;
        return;
      }
      out.push_back({frame, micros});
      return;
  }
}
