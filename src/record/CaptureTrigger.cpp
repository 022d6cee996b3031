#include "record/CaptureTrigger.h"

#include <utility>

TCaptureTrigger::TCaptureTrigger(TTriggerSettings settings)
    : Settings(std::move(settings)), FState(Settings.StartOn ? TState::Waiting : TState::Recording) {}

void TCaptureTrigger::Tick(int64_t micros) {
  if (FState == TState::Stopping && micros > StopAt) FState = TState::Finished;
}

void TCaptureTrigger::Frame(const TCanFrame& frame, int64_t micros, std::vector<TTimedFrame>& out) {
  switch (FState) {
    case TState::Finished: return;
    case TState::Waiting:
      if (!Settings.StartOn->Passes(frame.Id)) {
        Before.push_back({frame, micros});
        while (!Before.empty() && Before.front().Micros < micros - Settings.PreMicros) Before.pop_front();
        return;
      }
      // The start: what the pre-window holds, then this frame.
      while (!Before.empty() && Before.front().Micros < micros - Settings.PreMicros) Before.pop_front();
      out.insert(out.end(), Before.begin(), Before.end());
      Before.clear();
      Before.shrink_to_fit();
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
      if (micros > StopAt) {
        FState = TState::Finished;
        return;
      }
      out.push_back({frame, micros});
      return;
  }
}
