// kestrune-sim: a simulated CAN adapter on a pseudo-terminal. It prints the
// port to open as its first line, answers the monitor's init and set-rate
// commands and then reports CAN traffic the way the adapter does: escaped wire
// frames, no faster than a 115200-baud line carries them.
//
// One thread does everything: it waits on the pseudo-terminal with time-outs
// no longer than the next thing it has to do, so an idle simulator sleeps.
//
// It can also be unplugged and plugged in again (--hangup-after,
// --replug-after), hear its bus at one bit rate only (--bus-rate), and play a
// recorded capture instead of its own traffic (--replay).

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "capture/CaptureReader.h"
#include "cli/CommandLine.h"
#include "protocol/KestruneGeneral.h"
#include "protocol/KestrunePacket.h"
#include "protocol/KestruneWire.h"
#include "platform/PseudoTerminal.h"
#include "platform/Signals.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrune-sim [OPTIONS]\n"
    "Simulates the USB-CAN adapter on a pseudo-terminal. The first line printed\n"
    "is the port to open. Runs until SIGINT or SIGTERM.\n"
    "\n"
    "  --ack both|init|none  which commands to acknowledge (default both)\n"
    "  --ack-delay MS        answer each command MS milliseconds late (default 0)\n"
    "  --idle                send no traffic, only acknowledgements\n"
    "  --flood N             instead of the paced bus traffic, send N frames as fast\n"
    "                        as the port takes them; data bytes 0..3 carry the frame's\n"
    "                        sequence number 0..N-1 (32-bit little-endian)\n"
    "  --paced               with --flood: no faster than the 115200-baud line\n"
    "                        carries them (about 500 frames/s), a bus that keeps\n"
    "                        the line full\n"
    "  --garbage             put noise bytes between frames (never 0xAA, so the noise\n"
    "                        cannot fake a frame header and no frame is lost)\n"
    "  --noise N             put exactly N noise bytes before every traffic frame\n"
    "                        (never 0xAA or 0xA5, so each one is noise to the monitor)\n"
    "  --message ID:PERIOD[:JITTER]\n"
    "                        instead of the default bus, send this message (repeatable):\n"
    "                        ID in hex, 1 to 3 digits standard, 8 digits extended; 8 data\n"
    "                        bytes, byte 0 counting; every PERIOD ms, or with JITTER the\n"
    "                        intervals alternate PERIOD+JITTER and PERIOD-JITTER\n"
    "  --hangup-after SECS   close the adapter end after SECS seconds (unplugging);\n"
    "                        the simulator then waits to be stopped\n"
    "  --replug-after SECS   with --hangup-after and --link: SECS seconds after the\n"
    "                        hang-up, come back as a new pseudo-terminal behind the\n"
    "                        same link (printed on a line of its own), as a re-plugged\n"
    "                        adapter, and answer the handshake again\n"
    "  --link PATH           also make PATH a symbolic link to the port, removed at\n"
    "                        exit and while unplugged (PATH must not exist yet)\n"
    "  --bus-rate RATE       the bus runs at RATE bit/s: traffic is heard only while\n"
    "                        the adapter is set to RATE, silence at any other rate\n"
    "  --replay FILE         instead of its own traffic, play the data frames of a\n"
    "                        capture (candump log or Vector ASC) with their recorded\n"
    "                        timing\n"
    "  --loop                with --replay: start the capture again at its end\n"
    "  --speed FACTOR        with --replay: play FACTOR times as fast (default 1)\n"
    "  --commands            after the port, print each command the monitor sends\n"
    "                        on a line of its own: \"init\", \"set-rate RATE\" (bit/s)\n"
    "                        or \"command ID\" (hexadecimal) for any other\n"
    "  -h, --help            show this text and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "Traffic starts once the monitor has sent its set-rate command after an\n"
    "acknowledged init command. The bus runs on while the adapter is unplugged\n"
    "or set to a rate that does not hear it: those frames are not heard.\n";

// 115200 baud, 8N1: ten bit times per byte.
constexpr double kLineBytesPerSecond = 115200.0 / 10.0;
// What the adapter holds for a host that is not reading; beyond it, bus
// traffic is dropped as a real adapter drops it.
constexpr size_t kAdapterBufferBytes = 4096;
// Bus frames waiting for the serial line; more means the bus is busier than
// the line, and the newest are dropped.
constexpr size_t kMaxPendingFrames = 256;
// Longest sleep between looks at the stop request.
constexpr int kMaxWaitMs = 50;
// While bytes wait for the port to take them, also look for commands this often.
constexpr int kWriteWaitMs = 10;
// Between the end of the handshake and the first traffic frame: room for the
// monitor to finish connecting (and the window to hook its table) first.
constexpr int64_t kTrafficStartDelayUs = 100'000;
// Flood output is produced in batches of about this many bytes.
constexpr size_t kFloodBatchBytes = 64 * 1024;

enum class TAck { Both, Init, None };

// One --message.
struct TMessageOption {
  uint32_t Id = 0;
  bool Standard = true;
  int PeriodMs = 0;
  int JitterMs = 0;
};

struct TOptions {
  TAck Ack = TAck::Both;
  int AckDelayMs = 0;
  bool Idle = false;
  std::optional<uint64_t> Flood;
  bool Paced = false;
  bool Garbage = false;
  int Noise = 0;
  std::vector<TMessageOption> Messages;
  std::optional<double> HangupAfterSeconds;
  std::optional<double> ReplugAfterSeconds;
  std::string Link;
  std::optional<uint32_t> BusRate;
  std::string Replay;
  bool Loop = false;
  double Speed = 1.0;
  bool PrintCommands = false;
};

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The bus: a few dozen messages, standard and extended, with periods from
// 10 ms to 1 s. About 410 frames/s, some three quarters of what the serial
// line carries, so the paced line keeps up. examples/kestrune-sim.dbc
// describes them: keep the two in step.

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

// A message of the bus in use: the default bus, or the --message list.
struct TBusMessage {
  TMessageDef Def;
  int JitterMs = 0;
};

struct TMessageState {
  int64_t NextDueUs = 0;
  uint32_t Sent = 0;
};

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

// ---------------------------------------------------------------------------

// Finds the monitor's commands in the bytes it writes: the same sliding 21-byte
// window test as the monitor's receive parser, but without its escape step,
// since the monitor sends its frames unescaped (a set-rate command for 165
// bit/s carries a bare 0xA5).
class TCommandFinder {
 public:
  // True when the byte completed a valid wire frame, then in `frame`.
  bool Put(uint8_t b, TCanFrame& frame, bool& service) {
    if (Stored == Wire::kFrameSize) {
      std::memmove(Window, Window + 1, Wire::kFrameSize - 1);
      --Stored;
    }
    Window[Stored++] = b;
    if (Stored < Wire::kFrameSize) return false;
    const uint8_t* body = Window + 2;
    if (Window[0] != 0xAA || Window[1] != 0xAA || Window[19] != 0x55 || Window[20] != 0x55 ||
        Window[18] != WireChecksum(body))
      return false;
    frame = TCanFrame();
    for (int i = 0; i < 4; ++i) frame.Id |= uint32_t{body[i]} << (8 * i);
    std::memcpy(frame.Data, body + 4, 8);
    frame.Dlc = body[12];
    service = body[13] == 0xFF;
    frame.Standard = body[14] == 0;
    frame.Remote = body[15] == 1;
    Stored = 0;
    return true;
  }

 private:
  uint8_t Window[Wire::kFrameSize] = {};
  int Stored = 0;
};

class TSimulator {
 public:
  TSimulator(std::unique_ptr<Platform::TPseudoTerminal> pty, const TOptions& options, Platform::TStopRequest& stop)
      : Pty(std::move(pty)), Options(options), Stop(stop), Start(Clock::now()), Bus(MakeBus(options)),
        States(Bus.size()) {
    if (Options.HangupAfterSeconds) HangupAtUs = static_cast<int64_t>(*Options.HangupAfterSeconds * 1e6);
  }

  // With --replay: opens the capture and reads its first frame; false, with
  // the reader's message, when it cannot be read or is no capture.
  bool OpenReplay(std::string& error) {
    if (!Replay.Open(Options.Replay)) {
      error = Replay.Error();
      return false;
    }
    ReadReplay();
    error = Replay.Error();
    return error.empty();
  }

  // Runs until the stop request. `onHangup` runs when the adapter end is
  // closed; `onReplug(port)` when a new one is there (--replug-after).
  template <class OnHangup, class OnReplug>
  void Run(OnHangup onHangup, OnReplug onReplug) {
    uint8_t in[4096];
    while (!Stop.Requested()) {
      const int64_t now = NowUs();
      if (!HungUp && HangupAtUs && now >= *HangupAtUs) {
        Pty->Close();
        HungUp = true;
        HangupAtUs.reset();
        if (Options.ReplugAfterSeconds) ReplugAtUs = now + static_cast<int64_t>(*Options.ReplugAfterSeconds * 1e6);
        onHangup();
      }
      if (HungUp) {
        if (ReplugAtUs && now >= *ReplugAtUs) {
          ReplugAtUs.reset();
          if (Replug()) onReplug(Pty->PortPath());
          continue;
        }
        // Unplugged: nothing to do but wait for the plug or the stop.
        const int64_t untilReplugMs = ReplugAtUs ? (*ReplugAtUs - now + 999) / 1000 : 1000;
        Stop.Wait(static_cast<int>(std::clamp<int64_t>(untilReplugMs, 1, 1000)));
        continue;
      }
      ScheduleTraffic(now);
      ScheduleReplay(now);
      PutOnLine(now);
      RefillFlood();

      long got = 0;
      const int waitMs = WaitMs(now);
      if (OutPending() > 0) {
        const long put = Pty->WriteSome(Out.data() + OutPos, OutPending(), std::min(waitMs, kWriteWaitMs));
        if (put < 0) {
          LineGone();
          continue;
        }
        Consume(static_cast<size_t>(put));
        got = Pty->Read(in, sizeof in, 0);
      } else {
        got = Pty->Read(in, sizeof in, waitMs);
      }
      if (got < 0) {
        LineGone();
        continue;
      }
      for (long i = 0; i < got; ++i) {
        TCanFrame frame;
        bool service = false;
        if (Commands.Put(in[i], frame, service) && service) OnCommand(frame);
      }
    }
  }

  uint64_t Dropped() const { return FDropped; }

 private:
  struct TAckDue {
    int64_t DueUs;
    TCanFrame Frame;
  };

  int64_t NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - Start).count();
  }

  // A re-plugged adapter: a new device (pseudo-terminal) that knows nothing of
  // the monitor until it is initialized again. The bus ran on meanwhile.
  bool Replug() {
    auto pty = std::make_unique<Platform::TPseudoTerminal>();
    if (!pty->IsOpen()) {
      std::fputs("kestrune-sim: cannot create a pseudo-terminal for the re-plugged adapter\n", stderr);
      return false;
    }
    Pty = std::move(pty);
    Commands = TCommandFinder();
    Out.clear();
    OutPos = 0;
    LineFreeUs = 0;
    Acks.clear();
    Pending.clear();
    InitAcknowledged = false;
    HeardFromUs.reset();
    AdapterRate.reset();
    HungUp = false;
    return true;
  }

  // The adapter hears the bus from HeardFromUs on (after its handshake), and
  // only at the bus's rate when one is given.
  bool AtBusRate() const { return !Options.BusRate || AdapterRate == Options.BusRate; }
  bool Listening() const { return HeardFromUs && AtBusRate(); }
  bool Heard(int64_t now) const { return Listening() && now >= *HeardFromUs; }

  // The monitor's commands are service frames; anything else it might send is ignored.
  void OnCommand(const TCanFrame& command) {
    const int64_t now = NowUs();
    const bool isInit = command.Id == TKestrunePacketInit::kId;
    const bool isSetRate = command.Id == TKestrunePacketSetRate::kId;
    if (Options.PrintCommands) PrintCommand(command, isInit, isSetRate);
    bool answer = false;
    if (isInit) answer = Options.Ack != TAck::None;
    if (isSetRate) answer = Options.Ack == TAck::Both;
    const int64_t answeredAt = now + int64_t{Options.AckDelayMs} * 1000;
    if (answer) {
      TCanFrame ack = command;
      ack.Remote = false;
      Acks.push_back({answeredAt, ack});
    }
    if (isInit && answer) InitAcknowledged = true;
    if (isSetRate) {
      uint32_t rate = 0;
      for (int i = 0; i < 4; ++i) rate |= uint32_t{command.Data[i]} << (8 * i);
      // The controller starts anew at the new rate: what it heard at the old
      // one and had not passed on yet is gone, and never comes after the
      // acknowledgement as if heard at the new rate.
      if (Options.BusRate && AdapterRate != rate) Pending.clear();
      AdapterRate = rate;
    }
    if (isSetRate && InitAcknowledged && !HeardFromUs) HeardFromUs = (answer ? answeredAt : now) + kTrafficStartDelayUs;
    if (isSetRate && InitAcknowledged && !TrafficStartUs) {
      // The bus starts with the first adapter that listens, and runs on.
      TrafficStartUs = HeardFromUs;
      for (size_t i = 0; i < States.size(); ++i) {
        // Spread the first frames over each period, as independent nodes would.
        const int64_t periodUs = int64_t{Bus[i].Def.PeriodMs} * 1000;
        States[i].NextDueUs = *TrafficStartUs + static_cast<int64_t>((i * 7919u) % 1000u) * periodUs / 1000;
      }
    }
  }

  static void PrintCommand(const TCanFrame& command, bool isInit, bool isSetRate) {
    if (isInit) {
      std::puts("init");
    } else if (isSetRate) {
      uint32_t rate = 0;
      for (int i = 0; i < 4; ++i) rate |= uint32_t{command.Data[i]} << (8 * i);
      std::printf("set-rate %u\n", static_cast<unsigned>(rate));
    } else {
      std::printf("command %08X\n", static_cast<unsigned>(command.Id));
    }
    std::fflush(stdout);
  }

  bool BusTraffic() const { return TrafficStartUs && !Options.Idle && !Options.Flood && Options.Replay.empty(); }

  void ScheduleTraffic(int64_t now) {
    if (!BusTraffic() || now < *TrafficStartUs) return;
    const double seconds = static_cast<double>(now - *TrafficStartUs) / 1e6;
    const bool heard = Heard(now);
    for (size_t i = 0; i < States.size(); ++i) {
      TMessageState& state = States[i];
      const int64_t periodUs = int64_t{Bus[i].Def.PeriodMs} * 1000;
      if (state.NextDueUs > now) continue;
      // With jitter, the intervals alternate between longer and shorter.
      const int64_t jitterUs = int64_t{Bus[i].JitterMs} * 1000 * (state.Sent % 2 == 0 ? 1 : -1);
      if (!heard)
        ++state.Sent;  // sent on the bus all the same
      else if (Pending.size() < kMaxPendingFrames)
        Pending.push_back(MakeBusFrame(Bus[i].Def, state.Sent++, seconds, i));
      else
        ++FDropped;
      state.NextDueUs += periodUs + jitterUs;
      // After a long stall (a stopped process), resume the rhythm instead of
      // sending every missed frame at once.
      if (state.NextDueUs <= now) state.NextDueUs = now + periodUs;
    }
  }

  // The serial line: a frame goes out when the previous one has been carried,
  // at ten bit times per byte, escape bytes and noise included. Answers first.
  void PutOnLine(int64_t now) {
    for (;;) {
      if (LineFreeUs > now) return;
      size_t before = Out.size();
      auto due = std::find_if(Acks.begin(), Acks.end(), [now](const TAckDue& a) { return a.DueUs <= now; });
      if (due != Acks.end()) {
        Wire::AppendFrame(Out, due->Frame, true);
        Acks.erase(due);
      } else if (!Pending.empty()) {
        const TCanFrame frame = Pending.front();
        Pending.pop_front();
        if (OutPending() >= kAdapterBufferBytes) {
          ++FDropped;  // nobody is reading the port
          continue;
        }
        AppendNoiseBefore();
        Wire::AppendFrame(Out, frame, false);
        AppendNoise();
      } else {
        return;
      }
      const double us = static_cast<double>(Out.size() - before) * 1e6 / kLineBytesPerSecond;
      LineFreeUs = std::max(LineFreeUs, now) + static_cast<int64_t>(std::ceil(us));
    }
  }

  // The capture's frames at their recorded times from the bus's start on,
  // scaled by --speed. Frames that come due while the adapter does not hear
  // the bus are passed over; when the line falls behind, they wait (none is
  // dropped for it).
  void ScheduleReplay(int64_t now) {
    if (Options.Replay.empty() || !TrafficStartUs) return;
    const bool heard = Heard(now);
    while (NextReplay && ReplayDueUs() <= now) {
      if (heard) {
        if (Pending.size() >= kMaxPendingFrames) return;
        Pending.push_back(NextReplay->Frame);
      }
      ReadReplay();
    }
  }

  int64_t ReplayDueUs() const {
    return *TrafficStartUs + PassOffsetUs + static_cast<int64_t>(static_cast<double>(NextReplay->RelativeMicros) / Options.Speed);
  }

  // The next frame into NextReplay; with --loop the capture starts again at
  // its end, one average gap after its last frame.
  void ReadReplay() {
    NextReplay.reset();
    TCaptureFrame frame;
    if (!Replay.Next(frame)) {
      if (!Replay.Error().empty() || !Options.Loop || PassFrames == 0) {
        if (!Replay.Error().empty() && TrafficStartUs) std::fprintf(stderr, "kestrune-sim: %s\n", Replay.Error().c_str());
        return;
      }
      const int64_t gapUs = PassFrames > 1 ? PassLastMicros / static_cast<int64_t>(PassFrames - 1) : 100'000;
      PassOffsetUs += static_cast<int64_t>(static_cast<double>(PassLastMicros + gapUs) / Options.Speed);
      PassFrames = 0;
      PassLastMicros = 0;
      if (!Replay.Open(Options.Replay) || !Replay.Next(frame)) {
        if (!Replay.Error().empty()) std::fprintf(stderr, "kestrune-sim: %s\n", Replay.Error().c_str());
        return;
      }
    }
    ++PassFrames;
    PassLastMicros = frame.RelativeMicros;
    NextReplay = frame;
  }

  void RefillFlood() {
    if (!Options.Flood || !Heard(NowUs())) return;
    if (Options.Paced) {
      // Onto the paced line like bus traffic, a frame or two ahead of it.
      while (FloodSent < *Options.Flood && Pending.size() < 2) Pending.push_back(MakeFloodFrame(FloodSent++));
      return;
    }
    if (OutPending() >= kFloodBatchBytes / 4) return;
    while (FloodSent < *Options.Flood && OutPending() < kFloodBatchBytes) {
      AppendNoiseBefore();
      Wire::AppendFrame(Out, MakeFloodFrame(FloodSent++), false);
      AppendNoise();
    }
  }

  void AppendNoise() {
    if (!Options.Garbage) return;
    if (NextRandom() % 4 != 0) return;
    const int count = 1 + static_cast<int>(NextRandom() % 6);
    for (int i = 0; i < count; ++i) {
      uint8_t b = static_cast<uint8_t>(NextRandom());
      if (b == 0xAA) b = 0xAB;
      Out.push_back(b);
    }
  }

  // --noise: a known number of bytes that are noise to any receiver. Before
  // the frame, so that a frame's end is also the end of its noise.
  void AppendNoiseBefore() {
    for (int i = 0; i < Options.Noise; ++i) {
      uint8_t b = static_cast<uint8_t>(NextRandom());
      if (b == 0xAA || b == Wire::kEscape) b = 0x5A;
      Out.push_back(b);
    }
  }

  static std::vector<TBusMessage> MakeBus(const TOptions& options) {
    std::vector<TBusMessage> bus;
    if (options.Messages.empty()) {
      for (const TMessageDef& def : kBus) bus.push_back({def, 0});
      return bus;
    }
    for (const TMessageOption& m : options.Messages) {
      TBusMessage message{{m.Id, m.Standard, 8, m.PeriodMs, TKind::Counter8, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
                          m.JitterMs};
      bus.push_back(message);
    }
    return bus;
  }

  uint32_t NextRandom() {
    // xorshift32: noise only needs to look irregular, and repeat run to run.
    Random ^= Random << 13;
    Random ^= Random >> 17;
    Random ^= Random << 5;
    return Random;
  }

  // How long the next wait may last: until the next frame, answer, line slot
  // or hang-up, and never longer than kMaxWaitMs.
  int WaitMs(int64_t now) const {
    int64_t next = now + int64_t{kMaxWaitMs} * 1000;
    for (const TAckDue& a : Acks) next = std::min(next, std::max(a.DueUs, LineFreeUs));
    if (!Pending.empty()) next = std::min(next, LineFreeUs);
    // A bus the adapter does not hear is looked at only now and then (kMaxWaitMs).
    if (BusTraffic() && Listening()) {
      for (const TMessageState& s : States) next = std::min(next, std::max(s.NextDueUs, *HeardFromUs));
    }
    if (NextReplay && TrafficStartUs && Listening() && Pending.size() < kMaxPendingFrames)
      next = std::min(next, std::max(ReplayDueUs(), *HeardFromUs));
    // Once the flood runs, the wait is for the port to take bytes, not for a time.
    if (Options.Flood && Listening() && now < *HeardFromUs) next = std::min(next, *HeardFromUs);
    if (HangupAtUs) next = std::min(next, *HangupAtUs);
    if (next <= now) return 0;
    return static_cast<int>((next - now + 999) / 1000);
  }

  size_t OutPending() const { return Out.size() - OutPos; }

  void Consume(size_t count) {
    OutPos += count;
    if (OutPos == Out.size()) {
      Out.clear();
      OutPos = 0;
    } else if (OutPos >= 64 * 1024) {
      Out.erase(Out.begin(), Out.begin() + static_cast<std::ptrdiff_t>(OutPos));
      OutPos = 0;
    }
  }

  // The adapter end failed under us: nothing more can be said on this line.
  void LineGone() {
    if (!HungUp) std::fputs("kestrune-sim: the line is gone\n", stderr);
    HungUp = true;
  }

  std::unique_ptr<Platform::TPseudoTerminal> Pty;
  const TOptions& Options;
  Platform::TStopRequest& Stop;
  const Clock::time_point Start;
  TCommandFinder Commands;

  std::vector<uint8_t> Out;  // bytes the port has not taken yet, from OutPos on
  size_t OutPos = 0;
  int64_t LineFreeUs = 0;
  std::vector<TAckDue> Acks;
  std::deque<TCanFrame> Pending;
  std::vector<TBusMessage> Bus;
  std::vector<TMessageState> States;
  bool InitAcknowledged = false;
  std::optional<int64_t> TrafficStartUs;  // the bus's start, with the first adapter that listened
  std::optional<int64_t> HeardFromUs;     // this adapter's: from its handshake on
  std::optional<uint32_t> AdapterRate;    // the last set-rate command's rate
  std::optional<int64_t> HangupAtUs;
  std::optional<int64_t> ReplugAtUs;
  bool HungUp = false;
  TCaptureReader Replay;
  std::optional<TCaptureFrame> NextReplay;
  int64_t PassOffsetUs = 0;    // the current pass's start after the bus's, at --speed
  uint64_t PassFrames = 0;     // frames read in the current pass
  int64_t PassLastMicros = 0;  // the last of them, since the capture's first frame
  uint64_t FloodSent = 0;
  uint64_t FDropped = 0;
  uint32_t Random = 0x2545F491;
};

// ---------------------------------------------------------------------------

bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

bool ParseSeconds(std::string_view text, double& seconds) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                         std::chars_format::fixed);
  return ec == std::errc() && end == text.data() + text.size() && seconds >= 0 && seconds < 1e7;
}

// A playing speed: more than 0, at most 1000 times as fast.
bool ParseSpeed(std::string_view text, double& factor) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), factor,
                                         std::chars_format::fixed);
  return ec == std::errc() && end == text.data() + text.size() && factor > 0 && factor <= 1000;
}

// ID:PERIOD[:JITTER], the identifier in hex (1..3 digits: standard, 8:
// extended), the times in ms; the jitter smaller than the period.
bool ParseMessage(std::string_view text, TMessageOption& message) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view id = text.substr(0, colon);
  std::string_view times = text.substr(colon + 1);
  std::optional<std::string_view> jitter;
  if (const size_t second = times.find(':'); second != std::string_view::npos) {
    jitter = times.substr(second + 1);
    times = times.substr(0, second);
  }
  const auto [idEnd, idError] = std::from_chars(id.data(), id.data() + id.size(), message.Id, 16);
  if (idError != std::errc() || idEnd != id.data() + id.size()) return false;
  if (id.size() <= 3) {
    message.Standard = true;
    if (message.Id > 0x7FF) return false;
  } else if (id.size() == 8) {
    message.Standard = false;
    if (message.Id > 0x1FFFFFFF) return false;
  } else {
    return false;
  }
  uint64_t period = 0;
  uint64_t jitterMs = 0;
  if (!ParseUnsigned(times, 60'000, period) || period == 0) return false;
  if (jitter && !ParseUnsigned(*jitter, period - 1, jitterMs)) return false;
  message.PeriodMs = static_cast<int>(period);
  message.JitterMs = static_cast<int>(jitterMs);
  return true;
}

enum class TParse { Run, Help, Version, Error };

TParse ParseArguments(int argc, char** argv, TOptions& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (IsHelpOption(arg)) return TParse::Help;
    if (arg == kVersionOption) return TParse::Version;
    if (arg == "--idle") {
      options.Idle = true;
      continue;
    }
    if (arg == "--garbage") {
      options.Garbage = true;
      continue;
    }
    if (arg == "--paced") {
      options.Paced = true;
      continue;
    }
    if (arg == "--loop") {
      options.Loop = true;
      continue;
    }
    if (arg == "--commands") {
      options.PrintCommands = true;
      continue;
    }
    if (arg != "--ack" && arg != "--ack-delay" && arg != "--flood" && arg != "--hangup-after" && arg != "--link" &&
        arg != "--replug-after" && arg != "--bus-rate" && arg != "--replay" && arg != "--speed" && arg != "--noise" &&
        arg != "--message") {
      error = "unknown option '" + std::string(arg) + "'";
      return TParse::Error;
    }
    if (i + 1 >= argc) {
      error = "option " + std::string(arg) + " needs a value";
      return TParse::Error;
    }
    const std::string_view value = argv[++i];
    bool ok = true;
    if (arg == "--ack") {
      if (value == "both")
        options.Ack = TAck::Both;
      else if (value == "init")
        options.Ack = TAck::Init;
      else if (value == "none")
        options.Ack = TAck::None;
      else
        ok = false;
    } else if (arg == "--ack-delay") {
      uint64_t ms = 0;
      ok = ParseUnsigned(value, 600'000, ms);
      options.AckDelayMs = static_cast<int>(ms);
    } else if (arg == "--flood") {
      uint64_t count = 0;
      ok = ParseUnsigned(value, uint64_t{1} << 32, count);
      options.Flood = count;
    } else if (arg == "--noise") {
      uint64_t count = 0;
      ok = ParseUnsigned(value, 64, count);
      options.Noise = static_cast<int>(count);
    } else if (arg == "--message") {
      TMessageOption message;
      ok = ParseMessage(value, message);
      options.Messages.push_back(message);
    } else if (arg == "--hangup-after") {
      double seconds = 0;
      ok = ParseSeconds(value, seconds);
      options.HangupAfterSeconds = seconds;
    } else if (arg == "--replug-after") {
      double seconds = 0;
      ok = ParseSeconds(value, seconds);
      options.ReplugAfterSeconds = seconds;
    } else if (arg == "--bus-rate") {
      uint64_t rate = 0;
      ok = ParseUnsigned(value, UINT32_MAX, rate) && rate > 0;
      options.BusRate = static_cast<uint32_t>(rate);
    } else if (arg == "--replay") {
      ok = !value.empty();
      options.Replay = std::string(value);
    } else if (arg == "--speed") {
      ok = ParseSpeed(value, options.Speed);
    } else {
      ok = !value.empty();
      options.Link = std::string(value);
    }
    if (!ok) {
      error = "invalid value for " + std::string(arg) + ": " + std::string(value);
      return TParse::Error;
    }
  }
  if (options.Idle && options.Flood) {
    error = "--idle and --flood exclude each other";
    return TParse::Error;
  }
  if (options.Paced && !options.Flood) {
    error = "--paced needs --flood";
    return TParse::Error;
  }
  if (options.ReplugAfterSeconds && (!options.HangupAfterSeconds || options.Link.empty())) {
    error = "--replug-after needs --hangup-after and --link";
    return TParse::Error;
  }
  if (!options.Replay.empty() && (options.Idle || options.Flood)) {
    error = "--replay excludes --idle and --flood";
    return TParse::Error;
  }
  if ((options.Loop || options.Speed != 1.0) && options.Replay.empty()) {
    error = "--loop and --speed need --replay";
    return TParse::Error;
  }
  if (!options.Replay.empty() && !options.Messages.empty()) {
    error = "--replay and --message exclude each other";
    return TParse::Error;
  }
  if (options.Garbage && options.Noise > 0) {
    error = "--garbage and --noise exclude each other";
    return TParse::Error;
  }
  return TParse::Run;
}

// The optional symbolic link to the port. Removed only while it is still ours:
// a link that someone replaced in the meantime is left alone.
class TPortLink {
 public:
  TPortLink() = default;
  TPortLink(const TPortLink&) = delete;
  TPortLink& operator=(const TPortLink&) = delete;
  ~TPortLink() { Remove(); }

  bool Create(const std::string& link, const std::string& target, std::string& error) {
    std::error_code ec;
    // create_symlink never replaces an existing file.
    std::filesystem::create_symlink(target, link, ec);
    if (ec) {
      error = "cannot create link " + link + ": " + ec.message();
      return false;
    }
    Link = link;
    Target = target;
    return true;
  }

  void Remove() {
    if (Link.empty()) return;
    std::error_code ec;
    if (std::filesystem::is_symlink(Link, ec) && std::filesystem::read_symlink(Link, ec) == Target && !ec)
      std::filesystem::remove(Link, ec);
    Link.clear();
  }

 private:
  std::string Link;
  std::string Target;
};

}  // namespace

int main(int argc, char** argv) {
  Platform::TStopRequest stop;

  TOptions options;
  std::string error;
  switch (ParseArguments(argc, argv, options, error)) {
    case TParse::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case TParse::Version:
      std::fputs(VersionText("kestrune-sim").c_str(), stdout);
      return 0;
    case TParse::Error:
      std::fputs(UsageErrorText("kestrune-sim", error).c_str(), stderr);
      return kUsageErrorStatus;
    case TParse::Run:
      break;
  }

  auto pty = std::make_unique<Platform::TPseudoTerminal>();
  if (!pty->IsOpen()) {
    std::fputs("kestrune-sim: cannot create a pseudo-terminal\n", stderr);
    return 1;
  }
  const std::string port = pty->PortPath();
  TSimulator sim(std::move(pty), options, stop);
  if (!options.Replay.empty() && !sim.OpenReplay(error)) {
    std::fprintf(stderr, "kestrune-sim: %s\n", error.c_str());
    return 1;
  }
  TPortLink link;
  if (!options.Link.empty() && !link.Create(options.Link, port, error)) {
    std::fprintf(stderr, "kestrune-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", port.c_str());
  std::fflush(stdout);

  // An unplugged adapter's device node disappears with it, and a re-plugged
  // one's appears under the same stable name.
  sim.Run([&link] { link.Remove(); },
          [&link, &options](const std::string& newPort) {
            std::string linkError;
            if (!link.Create(options.Link, newPort, linkError))
              std::fprintf(stderr, "kestrune-sim: %s\n", linkError.c_str());
            std::printf("%s\n", newPort.c_str());
            std::fflush(stdout);
          });
  if (sim.Dropped() > 0)
    std::fprintf(stderr, "kestrune-sim: %llu bus frames dropped while the port was not read\n",
                 static_cast<unsigned long long>(sim.Dropped()));
  return 0;
}
