#pragma once
// The simulated bus: what the nodes on it send and when, on the simulator's
// clock (microseconds). It knows nothing of the adapter or the serial line;
// the adapter asks it for the frames that have come due and says whether it
// hears them.
//
//   std::unique_ptr<TSimBus> bus = MakeDefaultBus();
//   bus->Start(startUs);
//   bus->Send(nowUs, heard, [&](const TCanFrame& f) { return queue.TryPush(f); });
//   int64_t wakeUs = bus->NextDueUs();
//
// Buses:
//   the default bus   a few dozen periodic messages, standard and extended,
//                     10 ms to 1 s (examples/kestrune-sim.dbc describes them)
//   --message list    periodic 8-byte counters with optional jitter
//   --scenario NAME   a scripted conversation repeated every few seconds:
//                     obd, uds, j1939, canopen (SimScenario*.cpp, each with
//                     its schedule in a table at its top)
//
// Thread safety: one object, one thread.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "protocol/KestruneGeneral.h"

namespace Sim {

// Takes one frame that the adapter hears; false when it has no room left
// (the frame is then lost to the adapter).
using TTake = std::function<bool(const TCanFrame&)>;

class TSimBus {
 public:
  virtual ~TSimBus() = default;
  // The bus starts at startUs and runs on from there, heard or not.
  virtual void Start(int64_t startUs) = 0;
  // When the next frame comes due (only after Start).
  virtual int64_t NextDueUs() const = 0;
  // Puts every frame due by nowUs on the bus: to `take` when `heard`, else
  // nowhere (the bus runs on all the same).
  virtual void Send(int64_t nowUs, bool heard, const TTake& take) = 0;
};

// One --message: ID:PERIOD[:JITTER].
struct TMessageOption {
  uint32_t Id = 0;
  bool Standard = true;
  int PeriodMs = 0;
  int JitterMs = 0;
};

// The default bus, or with `messages` only those.
std::unique_ptr<TSimBus> MakePeriodicBus(const std::vector<TMessageOption>& messages);

// The scenario names --scenario takes, and the bus that plays one (none for
// an unknown name).
const std::vector<std::string_view>& ScenarioNames();
std::unique_ptr<TSimBus> MakeScenarioBus(std::string_view name);

// --flood's frames: a fixed set of identifiers in turn, the sequence number
// in bytes 0..3.
TCanFrame MakeFloodFrame(uint64_t seq);

// ---------------------------------------------------------------------------
// For the scenarios: a script of frames at times within one round.

struct TTimedFrame {
  int64_t AtUs = 0;  // from the round's start
  TCanFrame Frame;
};

// A frame with up to eight data bytes; the rest of the eight are `pad`.
TCanFrame MakeFrame(uint32_t id, bool extended, std::initializer_list<uint8_t> data, uint8_t pad = 0x00);
TCanFrame MakeFrame(uint32_t id, bool extended, const uint8_t* data, int length, uint8_t pad = 0x00);

class TScript {
 public:
  void Add(int64_t atUs, const TCanFrame& frame) { Frames.push_back({atUs, frame}); }
  void AddMs(double atMs, const TCanFrame& frame) { Add(static_cast<int64_t>(atMs * 1000.0), frame); }
  // In time order; frames at the same time in the order they were added.
  std::vector<TTimedFrame> Sorted() &&;

  std::vector<TTimedFrame> Frames;
};

// A scenario: round after round of scripted traffic, each round built when it
// starts (so values may follow the time).
class TScenario {
 public:
  virtual ~TScenario() = default;
  virtual int64_t RoundUs() const = 0;
  // Round `round` (0 first), which starts `seconds` after the bus did. Every
  // frame lies within [0, RoundUs()).
  virtual void Build(uint64_t round, double seconds, TScript& script) const = 0;
};

std::unique_ptr<TSimBus> MakeScriptedBus(std::unique_ptr<TScenario> scenario);

// The simulated vehicle: a drive cycle of 60 s from standstill to 110 km/h
// and back, an engine warming up from 20 degrees C after a cold start.
struct TVehicle {
  double SpeedKmh;
  double Rpm;
  double ThrottlePercent;
  double CoolantC;
  double OilC;
  double TorqueNm;
  double SteeringDeg;
  double SteeringRateDegS;
  double BrakeBar;
  int Gear;  // 1..6
  double GearRatio;
};
TVehicle VehicleAt(double seconds);

// A physical value as a raw one: (physical - offset) / factor, rounded and
// held within 0..max.
uint32_t Raw(double physical, double factor, double offset, uint32_t max);

}  // namespace Sim
