#pragma once
// When to try a lost adapter's port again: the one policy of the window and
// of kestrune-dump --reconnect.
//
//   TRetryPolicy retry;
//   line found lost:               retry.Begin(now);              // a try is due at once
//   a port monitor's add event:    retry.DeviceEvent(now);        // due at once again
//   each turn of the waiting loop: if (retry.Due(now)) { outcome = try...; retry.Tried(outcome, now); }
//   sleep at most                  retry.MsUntilTry(now)
//
// A try whose port could not be opened costs nothing (the open fails at once):
// the next comes kFirstMs later. A try whose port opened but whose adapter did
// not answer held a thread for the whole handshake: the next comes kFirstMs
// later, and after each further unanswered try twice as late, up to kMaxMs
// (1, 2, 4, 8, 8... s), so that an adapter that stays mute costs little. A
// device event always brings a try at once and keeps the interval.
//
// Ticks are the 32-bit millisecond counter (Platform::GetTickCount); it may
// wrap. Not thread-safe: one owner.

#include <cstdint>

enum class TRetryOutcome {
  Connected,    // the adapter answered: waiting ends
  PortMissing,  // the port could not be opened
  NoAnswer,     // the port opened, the adapter did not answer the handshake
};

class TRetryPolicy {
 public:
  static constexpr uint32_t kFirstMs = 1000;
  static constexpr uint32_t kMaxMs = 8000;

  void Begin(uint32_t now);
  void End() { FWaiting = false; }
  bool Waiting() const { return FWaiting; }
  void DeviceEvent(uint32_t now);
  bool Due(uint32_t now) const { return FWaiting && MsUntilTry(now) == 0; }
  // 0 when due; while not waiting, the largest int.
  int MsUntilTry(uint32_t now) const;
  // A try ended: Connected ends the waiting.
  void Tried(TRetryOutcome outcome, uint32_t now);
  // The wait after the last try (kFirstMs before any unanswered one).
  uint32_t IntervalMs() const { return FIntervalMs; }

 private:
  bool FWaiting = false;
  uint32_t FNextTick = 0;
  uint32_t FIntervalMs = kFirstMs;
  uint32_t FMuteTries = 0;
};
