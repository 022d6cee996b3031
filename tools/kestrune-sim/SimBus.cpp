// The simulated bus: the default bus's messages, the --message list, the
// scripted scenarios' player and --flood's frames.

#include "SimBus.h"

#include "SimScenario.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Sim {

// ---------------------------------------------------------------------------
// The default bus: a few dozen messages, standard and extended, with periods
// from 10 ms to 1 s. About 410 frames/s, some three quarters of what the
// serial line carries, so the paced line keeps up. examples/kestrune-sim.dbc
// describes them: keep the two in step.

namespace {

enum class TKind {
  Constant,       // the same data every time
  Counter8,       // byte 0 counts up (passing 0x55, 0xA5 and 0xAA), the rest constant
  Counter32,      // bytes 0..3 count up
  Wave,           // 16-bit signals moving on slow sine waves, last byte a rolling counter
  Step,           // byte 0 changes every five seconds (a gear, a state)
  Remote,         // always a remote request
  RemoteAtTimes,  // a data frame, every tenth time a remote request instead
  // A vehicle on a drive cycle (examples/kestrune-sim.dbc describes the signals):
  Engine,         // engine speed, throttle, coolant, torque, flags, counter and checksum
  WheelSpeeds,    // four wheel speeds, big-endian (Motorola) 16-bit
  Eec1,           // J1939 electronic engine controller 1
  Steering,       // signed steering angle and rate
  Brake,          // brake pressure, pedal, flags
  BodyMux,        // a multiplexed message: byte 0 selects what the rest carries
  EngineTemps,    // J1939 engine temperature 1: temperatures creeping up after a cold start
  VehicleSpeed,   // J1939 cruise control / vehicle speed
  Transmission,   // J1939 electronic transmission controller 2: gear and ratio
};

struct TMessageDef {
  uint32_t Id;
  bool Standard;
  int Dlc;
  int PeriodMs;
  TKind Kind;
  uint8_t Data[8];
};

constexpr TMessageDef kBus[] = {
    {0x0C1, true, 8, 10, TKind::Engine, {}},
    {0x0F0, true, 8, 20, TKind::WheelSpeeds, {}},
    {0x0CF00400, false, 8, 20, TKind::Eec1, {0xF0, 0x7D, 0x7D, 0, 0, 0x00, 0xFF, 0x7D}},
    {0x120, true, 4, 50, TKind::Steering, {}},
    {0x1A5, true, 8, 50, TKind::Constant, {0xA5, 0xAA, 0x55, 0x00, 0xA5, 0xA5, 0x55, 0xAA}},
    {0x200, true, 2, 50, TKind::Counter8, {0x00, 0xA5}},
    {0x2AA, true, 6, 50, TKind::Brake, {}},
    {0x0CFE6CEE, false, 8, 50, TKind::Wave, {}},
    {0x310, true, 8, 100, TKind::Constant, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
    {0x355, true, 3, 100, TKind::Step, {0x01, 0x00, 0x55}},
    {0x3E8, true, 8, 100, TKind::BodyMux, {}},
    {0x400, true, 1, 100, TKind::Counter8, {}},
    {0x18FEF100, false, 8, 100, TKind::VehicleSpeed, {0xF3, 0, 0, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0x18FEF200, false, 8, 100, TKind::Wave, {}},
    {0x18F00503, false, 8, 100, TKind::Transmission, {0x7D, 0x00, 0x00, 0x7D, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0x455, true, 5, 200, TKind::Constant, {0x55, 0x55, 0xAA, 0xAA, 0xA5}},
    {0x500, true, 0, 200, TKind::Constant, {}},
    {0x1CFFAA55, false, 8, 200, TKind::Counter8, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
    {0x18FF0A01, false, 8, 200, TKind::RemoteAtTimes, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}},
    {0x555, true, 8, 500, TKind::Counter32, {0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}},
    {0x6A5, true, 7, 500, TKind::Counter32, {0x40, 0x0D, 0x03, 0x00, 0x00, 0x00, 0x01}},
    {0x18FEA5AA, false, 8, 500, TKind::Constant, {0xFF, 0xA5, 0xFF, 0xAA, 0xFF, 0x55, 0xFF, 0x00}},
    {0x00000001, false, 4, 500, TKind::Counter8, {0x00, 0x00, 0x00, 0x01}},
    {0x700, true, 1, 1000, TKind::Constant, {0x05}},
    {0x7DF, true, 8, 1000, TKind::Remote, {}},
    {0x7E8, true, 8, 1000, TKind::Constant, {0x03, 0x41, 0x0C, 0x1A, 0xF8, 0x55, 0x55, 0x55}},
    {0x18FEEE00, false, 8, 1000, TKind::EngineTemps, {0, 0, 0, 0, 0xFF, 0xFF, 0, 0xFF}},
    {0x18EAFF00, false, 3, 1000, TKind::Constant, {0xEC, 0xFE, 0x00}},
    {0x18FECA00, false, 8, 1000, TKind::Constant, {0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
    {0x1FFFFFFF, false, 8, 1000, TKind::Counter8, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

}  // namespace

TVehicle VehicleAt(double t) {
  constexpr double kPi = 3.14159265358979;
  constexpr double kCycle = 60.0;
  constexpr double kRatios[] = {4.70, 3.13, 2.10, 1.67, 1.29, 1.00};
  TVehicle v;
  const double phase = 2.0 * kPi * t / kCycle;
  v.SpeedKmh = 55.0 - 55.0 * std::cos(phase);
  const double accel = std::sin(phase);  // > 0 speeding up, < 0 slowing down
  v.Gear = std::clamp(1 + static_cast<int>(v.SpeedKmh / 20.0), 1, 6);
  v.GearRatio = kRatios[v.Gear - 1];
  v.Rpm = std::max(800.0, v.SpeedKmh * v.GearRatio * 11.0);
  v.ThrottlePercent = accel > 0 ? 15.0 + 60.0 * accel : 0.0;
  v.TorqueNm = accel > 0 ? 40.0 + 260.0 * accel : -30.0 * (-accel);
  v.BrakeBar = accel < -0.3 ? 45.0 * (-accel - 0.3) : 0.0;
  v.CoolantC = 20.0 + 70.0 * (1.0 - std::exp(-t / 120.0));
  v.OilC = 20.0 + 80.0 * (1.0 - std::exp(-t / 200.0));
  v.SteeringDeg = 90.0 * std::sin(2.0 * kPi * t / 17.0) + 20.0 * std::sin(2.0 * kPi * t / 5.0);
  v.SteeringRateDegS = 90.0 * 2.0 * kPi / 17.0 * std::cos(2.0 * kPi * t / 17.0) +
                       20.0 * 2.0 * kPi / 5.0 * std::cos(2.0 * kPi * t / 5.0);
  return v;
}

uint32_t Raw(double physical, double factor, double offset, uint32_t max) {
  const double raw = std::round((physical - offset) / factor);
  return raw <= 0 ? 0u : raw >= max ? max : static_cast<uint32_t>(raw);
}

namespace {

// A message of the bus in use: the default bus, or the --message list.
struct TBusMessage {
  TMessageDef Def;
  int JitterMs = 0;
};

struct TMessageState {
  int64_t NextDueUs = 0;
  uint32_t Sent = 0;
};

void PutLittle16(uint8_t* data, uint32_t value) {
  data[0] = static_cast<uint8_t>(value);
  data[1] = static_cast<uint8_t>(value >> 8);
}

void PutBig16(uint8_t* data, uint32_t value) {
  data[0] = static_cast<uint8_t>(value >> 8);
  data[1] = static_cast<uint8_t>(value);
}

TCanFrame MakeBusFrame(const TMessageDef& def, uint32_t n, double seconds, size_t index) {
  TCanFrame frame;
  frame.Id = def.Id;
  frame.Standard = def.Standard;
  frame.Dlc = def.Dlc;
  std::memcpy(frame.Data, def.Data, 8);
  switch (def.Kind) {
    case TKind::Constant:
      break;
    case TKind::Counter8:
      frame.Data[0] = static_cast<uint8_t>(n);
      break;
    case TKind::Counter32:
      for (int i = 0; i < 4; ++i) frame.Data[i] = static_cast<uint8_t>(n >> (8 * i));
      break;
    case TKind::Wave: {
      const int words = def.Dlc / 2;
      for (int k = 0; k < words && k < 4; ++k) {
        const double period = 2.0 + 1.7 * k + 0.9 * static_cast<double>(index % 5);
        const double value = 32768.0 + 28000.0 * std::sin(2.0 * 3.14159265358979 * seconds / period + k);
        const uint16_t v = static_cast<uint16_t>(value);
        frame.Data[2 * k] = static_cast<uint8_t>(v);
        frame.Data[2 * k + 1] = static_cast<uint8_t>(v >> 8);
      }
      if (def.Dlc == 8) frame.Data[7] = static_cast<uint8_t>(n & 0x0F);
      break;
    }
    case TKind::Step:
      frame.Data[0] = static_cast<uint8_t>(1 + static_cast<int>(seconds / 5.0) % 6);
      break;
    case TKind::Remote:
      frame.Remote = true;
      std::memset(frame.Data, 0, 8);
      break;
    case TKind::RemoteAtTimes:
      if (n % 10 == 9) {
        frame.Remote = true;
        std::memset(frame.Data, 0, 8);
      }
      break;
    case TKind::Engine: {
      const TVehicle v = VehicleAt(seconds);
      uint8_t* d = frame.Data;
      PutLittle16(d, Raw(v.Rpm, 0.25, 0, 0xFFFF));
      d[2] = static_cast<uint8_t>(Raw(v.ThrottlePercent, 0.4, 0, 250));
      d[3] = static_cast<uint8_t>(Raw(v.CoolantC, 1, -40, 250));
      // Torque: 12-bit two's complement, 0.5 Nm, from bit 32; the flags and a
      // 3-bit state after it (crossing into byte 6).
      const auto torque = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v.TorqueNm / 0.5))) & 0xFFF;
      const uint32_t mil = 0, fan = v.CoolantC > 85.0 ? 1 : 0, idle = v.SpeedKmh < 1.0 ? 1 : 0, state = 2;
      const uint32_t bits = torque | (mil << 12) | (fan << 13) | (idle << 14) | (state << 15);
      d[4] = static_cast<uint8_t>(bits);
      d[5] = static_cast<uint8_t>(bits >> 8);
      d[6] = static_cast<uint8_t>(bits >> 16);
      uint8_t check = static_cast<uint8_t>(n & 0x0F);
      for (int i = 0; i < 7; ++i) check ^= static_cast<uint8_t>((d[i] ^ (d[i] >> 4)) & 0x0F);
      d[7] = static_cast<uint8_t>((n & 0x0F) | (check << 4));
      break;
    }
    case TKind::WheelSpeeds: {
      const TVehicle v = VehicleAt(seconds);
      // Inner wheels turn slower in a bend.
      const double bend = v.SteeringDeg / 900.0;
      const double speeds[4] = {v.SpeedKmh * (1 + bend), v.SpeedKmh * (1 - bend), v.SpeedKmh * (1 + bend * 0.8),
                                v.SpeedKmh * (1 - bend * 0.8)};
      for (int w = 0; w < 4; ++w) PutBig16(frame.Data + 2 * w, Raw(speeds[w], 0.01, 0, 0xFFFF));
      break;
    }
    case TKind::Eec1: {
      const TVehicle v = VehicleAt(seconds);
      const auto percent = [](double torqueNm) { return static_cast<uint8_t>(Raw(torqueNm / 4.0, 1, -125, 250)); };
      frame.Data[1] = percent(v.TorqueNm * 1.05);
      frame.Data[2] = percent(v.TorqueNm);
      PutLittle16(frame.Data + 3, Raw(v.Rpm, 0.125, 0, 0xFAFF));
      frame.Data[7] = percent(v.TorqueNm * 1.05);
      break;
    }
    case TKind::Steering: {
      const TVehicle v = VehicleAt(seconds);
      PutLittle16(frame.Data, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v.SteeringDeg * 10.0))) & 0xFFFF);
      PutLittle16(frame.Data + 2, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v.SteeringRateDegS))) & 0xFFFF);
      break;
    }
    case TKind::Brake: {
      const TVehicle v = VehicleAt(seconds);
      PutLittle16(frame.Data, Raw(v.BrakeBar, 0.1, 0, 0xFFFF));
      frame.Data[2] = static_cast<uint8_t>(Raw(v.BrakeBar * 2.0, 0.4, 0, 250));
      const uint8_t light = v.BrakeBar > 0 ? 1 : 0, abs = v.BrakeBar > 10.0 ? 1 : 0, parked = v.SpeedKmh < 0.5 ? 1 : 0;
      frame.Data[3] = static_cast<uint8_t>(light | (abs << 1) | (parked << 2));
      frame.Data[4] = static_cast<uint8_t>(n);
      frame.Data[5] = 0;
      break;
    }
    case TKind::BodyMux: {
      const TVehicle v = VehicleAt(seconds);
      std::memset(frame.Data, 0, 8);
      const uint32_t page = n % 4;
      frame.Data[0] = static_cast<uint8_t>(page);
      if (page == 0) {  // battery
        PutLittle16(frame.Data + 1, Raw(13.8 + 0.3 * std::sin(seconds / 7.0), 0.001, 0, 0xFFFF));
        PutLittle16(frame.Data + 3, static_cast<uint32_t>(static_cast<int32_t>(std::lround(
                                        (v.ThrottlePercent > 0 ? 25.0 : -8.0) / 0.01))) & 0xFFFF);
      } else if (page == 1) {  // climate
        frame.Data[1] = static_cast<uint8_t>(Raw(12.0, 1, -40, 250));
        frame.Data[2] = static_cast<uint8_t>(Raw(12.0 + 9.0 * (1.0 - std::exp(-seconds / 90.0)), 0.5, -40, 250));
      } else if (page == 2) {  // fuel
        frame.Data[1] = static_cast<uint8_t>(Raw(80.0 - seconds / 60.0, 0.4, 0, 250));
        PutLittle16(frame.Data + 2, Raw(4.5 + v.ThrottlePercent / 10.0, 0.01, 0, 0xFFFF));
      } else {  // odometer: 0.1 km, from 12345.6 km on
        const uint32_t odo = 123456 + static_cast<uint32_t>(seconds * 55.0 / 3600.0 * 10.0);
        for (int i = 0; i < 4; ++i) frame.Data[1 + i] = static_cast<uint8_t>(odo >> (8 * i));
      }
      break;
    }
    case TKind::EngineTemps: {
      const TVehicle v = VehicleAt(seconds);
      frame.Data[0] = static_cast<uint8_t>(Raw(v.CoolantC, 1, -40, 250));
      frame.Data[1] = static_cast<uint8_t>(Raw(v.CoolantC * 0.6 + 8.0, 1, -40, 250));
      PutLittle16(frame.Data + 2, Raw(v.OilC, 0.03125, -273, 0xFAFF));
      frame.Data[6] = static_cast<uint8_t>(Raw(v.CoolantC * 0.5 + 15.0, 1, -40, 250));
      break;
    }
    case TKind::VehicleSpeed: {
      const TVehicle v = VehicleAt(seconds);
      PutLittle16(frame.Data + 1, Raw(v.SpeedKmh, 1.0 / 256.0, 0, 0xFAFF));
      // Brake switch (bits 28..29) pressed while braking.
      frame.Data[3] = static_cast<uint8_t>(0x0F | ((v.BrakeBar > 0 ? 1 : 0) << 4));
      break;
    }
    case TKind::Transmission: {
      const TVehicle v = VehicleAt(seconds);
      frame.Data[0] = static_cast<uint8_t>(125 + v.Gear);
      PutLittle16(frame.Data + 1, Raw(v.GearRatio, 0.001, 0, 0xFAFF));
      frame.Data[3] = static_cast<uint8_t>(125 + v.Gear);
      break;
    }
  }
  return frame;
}


class TPeriodicBus final : public TSimBus {
 public:
  explicit TPeriodicBus(std::vector<TBusMessage> bus) : Bus(std::move(bus)), States(Bus.size()) {}

  void Start(int64_t startUs) override {
    StartUs = startUs;
    for (size_t i = 0; i < States.size(); ++i) {
      // Spread the first frames over each period, as independent nodes would.
      const int64_t periodUs = int64_t{Bus[i].Def.PeriodMs} * 1000;
      States[i].NextDueUs = startUs + static_cast<int64_t>((i * 7919u) % 1000u) * periodUs / 1000;
    }
  }

  int64_t NextDueUs() const override {
    int64_t next = INT64_MAX;
    for (const TMessageState& s : States) next = std::min(next, s.NextDueUs);
    return next;
  }

  void Send(int64_t now, bool heard, const TTake& take) override {
    if (now < StartUs) return;
    const double seconds = static_cast<double>(now - StartUs) / 1e6;
    for (size_t i = 0; i < States.size(); ++i) {
      TMessageState& state = States[i];
      const int64_t periodUs = int64_t{Bus[i].Def.PeriodMs} * 1000;
      if (state.NextDueUs > now) continue;
      // With jitter, the intervals alternate between longer and shorter.
      const int64_t jitterUs = int64_t{Bus[i].JitterMs} * 1000 * (state.Sent % 2 == 0 ? 1 : -1);
      if (!heard)
        ++state.Sent;  // sent on the bus all the same
      else if (take(MakeBusFrame(Bus[i].Def, state.Sent, seconds, i)))
        ++state.Sent;
      state.NextDueUs += periodUs + jitterUs;
      // After a long stall (a stopped process), resume the rhythm instead of
      // sending every missed frame at once.
      if (state.NextDueUs <= now) state.NextDueUs = now + periodUs;
    }
  }

 private:
  std::vector<TBusMessage> Bus;
  std::vector<TMessageState> States;
  int64_t StartUs = 0;
};

// Plays a scenario round after round, each built as it starts.
class TScriptedBus final : public TSimBus {
 public:
  explicit TScriptedBus(std::unique_ptr<TScenario> scenario) : Scenario(std::move(scenario)) {}

  void Start(int64_t startUs) override {
    StartUs = startUs;
    BuildRound(0);
  }

  int64_t NextDueUs() const override {
    if (Next < Round.size()) return RoundStartUs() + Round[Next].AtUs;
    return RoundStartUs() + Scenario->RoundUs();
  }

  void Send(int64_t now, bool heard, const TTake& take) override {
    for (;;) {
      if (Next == Round.size()) {
        const int64_t roundUs = Scenario->RoundUs();
        if (RoundStartUs() + roundUs > now) return;
        // After a long stall, go on with the round of the present, not with
        // every round missed meanwhile.
        uint64_t round = RoundIndex + 1;
        if (now - StartUs >= 0) round = std::max(round, static_cast<uint64_t>((now - StartUs) / roundUs));
        BuildRound(round);
        continue;
      }
      if (RoundStartUs() + Round[Next].AtUs > now) return;
      if (heard) take(Round[Next].Frame);  // a frame the adapter has no room for is lost to it
      ++Next;
    }
  }

 private:
  int64_t RoundStartUs() const { return StartUs + static_cast<int64_t>(RoundIndex) * Scenario->RoundUs(); }

  void BuildRound(uint64_t round) {
    RoundIndex = round;
    TScript script;
    Scenario->Build(round, static_cast<double>(RoundStartUs() - StartUs) / 1e6, script);
    Round = std::move(script).Sorted();
    Next = 0;
  }

  std::unique_ptr<TScenario> Scenario;
  int64_t StartUs = 0;
  uint64_t RoundIndex = 0;
  std::vector<TTimedFrame> Round;
  size_t Next = 0;
};

}  // namespace


std::unique_ptr<TSimBus> MakePeriodicBus(const std::vector<TMessageOption>& messages) {
  std::vector<TBusMessage> bus;
  if (messages.empty()) {
    for (const TMessageDef& def : kBus) bus.push_back({def, 0});
  } else {
    for (const TMessageOption& m : messages) {
      TBusMessage message{{m.Id, m.Standard, 8, m.PeriodMs, TKind::Counter8, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
                          m.JitterMs};
      bus.push_back(message);
    }
  }
  return std::make_unique<TPeriodicBus>(std::move(bus));
}

const std::vector<std::string_view>& ScenarioNames() {
  static const std::vector<std::string_view> names{"obd", "uds", "j1939", "canopen"};
  return names;
}

std::unique_ptr<TSimBus> MakeScenarioBus(std::string_view name) {
  if (name == "obd") return MakeScriptedBus(MakeObdScenario());
  if (name == "uds") return MakeScriptedBus(MakeUdsScenario());
  if (name == "j1939") return MakeScriptedBus(MakeJ1939Scenario());
  if (name == "canopen") return MakeScriptedBus(MakeCanopenScenario());
  return nullptr;
}

std::unique_ptr<TSimBus> MakeScriptedBus(std::unique_ptr<TScenario> scenario) {
  return std::make_unique<TScriptedBus>(std::move(scenario));
}

TCanFrame MakeFrame(uint32_t id, bool extended, const uint8_t* data, int length, uint8_t pad) {
  TCanFrame frame;
  frame.Id = id;
  frame.Standard = !extended;
  frame.Dlc = std::clamp(length, 0, 8);
  std::memset(frame.Data, pad, 8);
  if (frame.Dlc > 0) std::memcpy(frame.Data, data, static_cast<size_t>(frame.Dlc));
  return frame;
}

TCanFrame MakeFrame(uint32_t id, bool extended, std::initializer_list<uint8_t> data, uint8_t pad) {
  return MakeFrame(id, extended, data.begin(), static_cast<int>(data.size()), pad);
}

std::vector<TTimedFrame> TScript::Sorted() && {
  std::stable_sort(Frames.begin(), Frames.end(),
                   [](const TTimedFrame& a, const TTimedFrame& b) { return a.AtUs < b.AtUs; });
  return std::move(Frames);
}

// Flood frames: a fixed set of identifiers in turn, the sequence number in
// bytes 0..3, and bytes that must be escaped or look like frame markers after it.
TCanFrame MakeFloodFrame(uint64_t seq) {
  static constexpr struct {
    uint32_t Id;
    bool Standard;
  } kIds[] = {{0x100, true}, {0x7FF, true}, {0x18FEF100, false}, {0x1FFFFFFF, false}};
  const auto& id = kIds[seq % 4];
  TCanFrame frame;
  frame.Id = id.Id;
  frame.Standard = id.Standard;
  frame.Dlc = 8;
  for (int i = 0; i < 4; ++i) frame.Data[i] = static_cast<uint8_t>(seq >> (8 * i));
  frame.Data[4] = 0xA5;
  frame.Data[5] = 0xAA;
  frame.Data[6] = 0x55;
  frame.Data[7] = static_cast<uint8_t>(seq * 7);
  return frame;
}

}  // namespace Sim
