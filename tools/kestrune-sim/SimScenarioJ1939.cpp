// --scenario j1939: a truck's SAE J1939 network. Engine #1 (source address
// 0x00), transmission #1 (0x03) and the instrument cluster (0x17) send their
// parameter groups; an off-board diagnostic tool (0xF9) and a telematics unit
// come and go. examples/kestrune-sim-j1939.dbc describes the periodic groups
// (CCVS by group: the cluster sends it too). One round every 10 s:
//
//   periodic (the whole round)
//     0CF00400  EEC1  from 00, 20 ms       0CF00300  EEC2  from 00, 50 ms
//     0C000003  TSC1  03 to 00, 50 ms      18F00503  ETC2  from 03, 100 ms
//     18FEF100  CCVS  from 00, 100 ms      18FEF117  CCVS  from 17, 100 ms
//     18FEF200  LFE   from 00, 100 ms      18FEEE00  ET1   from 00, 1 s
//     18FEF700  VEP1  from 00, 1 s         18FEF517  AMB   from 17, 1 s
//     18FEFC17  DD    from 17, 1 s         18FECA03  DM1   from 03, 1 s (no DTC)
//     DM1 from 00 every 1 s from 900 ms, by BAM (three DTCs, 14 bytes):
//       1CECFF00  TP.CM BAM 20 0E 00 02 FF CA FE 00, then 50 ms apart
//       1CEBFF00  TP.DT 01 ..., TP.DT 02 ...
//   ms     scripted
//   0      18EAFF17  Request for Address Claimed (PGN 60928) to global
//   5..15  18EEFF00, 18EEFF03, 18EEFF17  Address Claimed with each one's NAME
//   500    18EEFF17  the telematics unit claims 0x17 with a lower-priority NAME
//   503    18EEFF17  the cluster defends it (its NAME is lower, it wins)
//   750    18EEFF81  the telematics unit (arbitrary address capable) takes 0x81
//   3000   18EA00F9  the tool asks the engine for Component Identification (65259)
//   3010   1CECF900  TP.CM RTS: 35 bytes, 5 packets, no limit per CTS
//   3015   1CEC00F9  TP.CM CTS 2 packets from 1; TP.DT 1, 2 (1CEBF900) 10 ms apart;
//                    CTS 2 from 3, TP.DT 3, 4; CTS 1 from 5, TP.DT 5
//   3080   1CEC00F9  TP.CM EndOfMsgAck 35 bytes, 5 packets
//   4000   18EA03F9  the tool asks the transmission for Software Identification (65242)
//   4008   18E8F903  Acknowledgement: NACK for 65242 to the tool

#include <algorithm>
#include <cmath>

#include "SimScenario.h"

namespace Sim {

namespace {

constexpr int64_t kRoundUs = 10'000'000;
constexpr double kRoundMs = kRoundUs / 1000.0;

constexpr uint8_t kEngine = 0x00, kTransmission = 0x03, kCluster = 0x17, kTool = 0xF9, kTelematics = 0x81;

uint32_t Id(int priority, uint32_t pgn, uint8_t source, uint8_t destination = 0xFF) {
  uint32_t id = (static_cast<uint32_t>(priority) << 26) | (pgn << 8) | source;
  if (((pgn >> 8) & 0xFF) < 240) id |= static_cast<uint32_t>(destination) << 8;  // PDU1: PS is the destination
  return id;
}

TCanFrame Frame(uint32_t id, std::initializer_list<uint8_t> data) { return MakeFrame(id, true, data, 0xFF); }

// A 64-bit NAME (J1939-81), sent least significant byte first.
struct TName {
  uint32_t Identity;        // 21 bits
  uint16_t Manufacturer;    // 11 bits
  uint8_t EcuInstance;      // 3 bits
  uint8_t FunctionInstance; // 5 bits
  uint8_t Function;         // 8 bits
  uint8_t VehicleSystem;    // 7 bits
  uint8_t SystemInstance;   // 4 bits
  uint8_t IndustryGroup;    // 3 bits
  bool ArbitraryCapable;

  uint64_t Value() const {
    return (uint64_t{Identity} & 0x1FFFFF) | (uint64_t{Manufacturer} & 0x7FF) << 21 | (uint64_t{EcuInstance} & 7) << 32 |
           (uint64_t{FunctionInstance} & 0x1F) << 35 | uint64_t{Function} << 40 | (uint64_t{VehicleSystem} & 0x7F) << 49 |
           (uint64_t{SystemInstance} & 0xF) << 56 | (uint64_t{IndustryGroup} & 7) << 60 |
           uint64_t{ArbitraryCapable} << 63;
  }
  TCanFrame Claim(uint8_t address) const {
    TCanFrame f = Frame(Id(6, 0xEE00, address), {});
    f.Dlc = 8;
    for (int i = 0; i < 8; ++i) f.Data[i] = static_cast<uint8_t>(Value() >> (8 * i));
    return f;
  }
};

// Industry group 1 (on-highway), vehicle system 0; functions 0 engine, 3
// transmission, 23 instrument cluster, 128+ group-specific (telematics here).
const TName kEngineName{0x12345, 0x0A5, 0, 0, 0, 0, 0, 1, false};
const TName kTransmissionName{0x0BEEF, 0x0A5, 0, 0, 3, 0, 0, 1, false};
const TName kClusterName{0x00777, 0x1C2, 0, 0, 23, 0, 0, 1, false};
const TName kTelematicsName{0x1F00D, 0x3E1, 0, 0, 140, 0, 0, 1, true};

// Puts a PGN request (59904) on the bus.
TCanFrame Request(uint32_t pgn, uint8_t from, uint8_t to) {
  return MakeFrame(Id(6, 0xEA00, from, to), true,
                   {static_cast<uint8_t>(pgn), static_cast<uint8_t>(pgn >> 8), static_cast<uint8_t>(pgn >> 16)});
}

TCanFrame ConnectionManagement(uint8_t from, uint8_t to, std::initializer_list<uint8_t> head, uint32_t pgn) {
  TCanFrame f = Frame(Id(7, 0xEC00, from, to), head);
  f.Dlc = 8;
  f.Data[5] = static_cast<uint8_t>(pgn);
  f.Data[6] = static_cast<uint8_t>(pgn >> 8);
  f.Data[7] = static_cast<uint8_t>(pgn >> 16);
  return f;
}

TCanFrame DataTransfer(uint8_t from, uint8_t to, const std::vector<uint8_t>& payload, int packet) {
  TCanFrame f = Frame(Id(7, 0xEB00, from, to), {});
  f.Dlc = 8;
  std::fill(f.Data, f.Data + 8, 0xFF);  // the last packet's unused bytes
  f.Data[0] = static_cast<uint8_t>(packet);
  for (size_t i = 0; i < 7; ++i) {
    const size_t at = static_cast<size_t>(packet - 1) * 7 + i;
    if (at < payload.size()) f.Data[1 + i] = payload[at];
  }
  return f;
}

// A DTC of DM1/DM2 (conversion method 0): SPN (19 bits), FMI, occurrence count.
void PutDtc(uint32_t spn, uint8_t fmi, uint8_t count, std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>(spn));
  out.push_back(static_cast<uint8_t>(spn >> 8));
  out.push_back(static_cast<uint8_t>(((spn >> 16) & 0x07) << 5 | (fmi & 0x1F)));
  out.push_back(static_cast<uint8_t>(count & 0x7F));
}

uint8_t Byte(double raw) { return static_cast<uint8_t>(std::clamp(std::lround(raw), 0L, 250L)); }
void Put16(uint8_t* d, double raw) {
  const long v = std::clamp(std::lround(raw), 0L, 0xFAFFL);
  d[0] = static_cast<uint8_t>(v);
  d[1] = static_cast<uint8_t>(v >> 8);
}

class TJ1939Scenario final : public TScenario {
 public:
  int64_t RoundUs() const override { return kRoundUs; }

  void Build(uint64_t, double seconds, TScript& script) const override {
    Periodic(seconds, script);
    AddressClaims(script);
    Dm1(script);
    ComponentIdentification(script);
    // Software identification is not there: a NACK to the tool.
    script.AddMs(4000, Request(0xFEDA, kTool, kTransmission));
    script.AddMs(4008, Frame(Id(6, 0xE800, kTransmission, kTool), {0x01, 0xFF, 0xFF, 0xFF, kTool, 0xDA, 0xFE, 0x00}));
  }

 private:
  // Every periodic group, first at `offsetMs` into the round.
  template <class Fill>
  static void Every(TScript& script, double periodMs, double offsetMs, double seconds, uint32_t id, Fill fill) {
    for (double t = offsetMs; t < kRoundMs; t += periodMs) {
      TCanFrame f = Frame(id, {});
      f.Dlc = 8;
      std::fill(f.Data, f.Data + 8, 0xFF);
      fill(VehicleAt(seconds + t / 1000.0), f.Data);
      script.AddMs(t, f);
    }
  }

  static void Periodic(double s, TScript& script) {
    const auto torque = [](double nm) { return Byte(nm / 4.0 + 125.0); };  // % of 400 Nm reference
    Every(script, 20, 1, s, Id(3, 0xF004, kEngine), [&](const TVehicle& v, uint8_t* d) {
      d[0] = 0xF0;  // torque mode: no request
      d[1] = torque(v.TorqueNm * 1.05);
      d[2] = torque(v.TorqueNm);
      Put16(d + 3, v.Rpm / 0.125);
      d[5] = kEngine;  // source of the torque request
      d[7] = torque(v.TorqueNm * 1.05);
    });
    Every(script, 50, 7, s, Id(3, 0xF003, kEngine), [](const TVehicle& v, uint8_t* d) {
      d[0] = 0xF0 | (v.SpeedKmh < 1.0 ? 0x01 : 0x00);  // low idle switch
      d[1] = Byte(v.ThrottlePercent / 0.4);
      d[2] = Byte(20.0 + 0.8 * v.ThrottlePercent);  // load %
    });
    Every(script, 50, 13, s, Id(3, 0x0000, kTransmission, kEngine), [](const TVehicle&, uint8_t* d) {
      d[0] = 0xF0;  // override disabled, lowest priority
    });
    Every(script, 100, 23, s, Id(6, 0xF005, kTransmission), [](const TVehicle& v, uint8_t* d) {
      d[0] = static_cast<uint8_t>(125 + v.Gear);
      Put16(d + 1, v.GearRatio / 0.001);
      d[3] = static_cast<uint8_t>(125 + v.Gear);
    });
    const auto ccvs = [](const TVehicle& v, uint8_t* d) {
      d[0] = 0xF3;  // parking brake released, two-speed axle low
      Put16(d + 1, v.SpeedKmh * 256.0);
      d[3] = static_cast<uint8_t>(0x0F | (v.BrakeBar > 0 ? 0x10 : 0x00) | 0xC0);  // brake switch
    };
    Every(script, 100, 31, s, Id(6, 0xFEF1, kEngine), ccvs);
    Every(script, 100, 37, s, Id(6, 0xFEF1, kCluster), ccvs);
    Every(script, 100, 43, s, Id(6, 0xFEF2, kEngine), [](const TVehicle& v, uint8_t* d) {
      Put16(d, (1.5 + v.ThrottlePercent / 4.0) / 0.05);  // fuel rate, L/h
      Put16(d + 2, (2.0 + v.SpeedKmh / 20.0) / (1.0 / 512.0));  // instantaneous economy, km/L
      d[6] = Byte(v.ThrottlePercent / 0.4);
    });
    Every(script, 1000, 101, s, Id(6, 0xFEEE, kEngine), [](const TVehicle& v, uint8_t* d) {
      d[0] = Byte(v.CoolantC + 40.0);
      d[1] = Byte(v.CoolantC * 0.6 + 48.0);
      Put16(d + 2, (v.OilC + 273.0) / 0.03125);
      d[6] = Byte(v.CoolantC * 0.5 + 55.0);
    });
    Every(script, 1000, 211, s, Id(6, 0xFEF7, kEngine), [](const TVehicle&, uint8_t* d) {
      Put16(d + 4, 27.8 / 0.05);  // battery potential
      Put16(d + 6, 28.1 / 0.05);  // alternator potential
    });
    Every(script, 1000, 307, s, Id(6, 0xFEF5, kCluster), [](const TVehicle&, uint8_t* d) {
      d[0] = 202;                        // barometric pressure, 0.5 kPa
      Put16(d + 3, (12.0 + 273.0) / 0.03125);  // ambient air
      d[5] = Byte(12.0 + 40.0);          // air inlet
    });
    Every(script, 1000, 409, s, Id(6, 0xFEFC, kCluster), [s](const TVehicle&, uint8_t* d) {
      d[1] = Byte((80.0 - s / 60.0) / 0.4);  // fuel level 1
    });
    Every(script, 1000, 503, s, Id(6, 0xFECA, kTransmission), [](const TVehicle&, uint8_t* d) {
      d[0] = 0x00;  // lamps off, no active DTC
      d[1] = 0xFF;
      std::fill(d + 2, d + 6, 0x00);
    });
  }

  static void AddressClaims(TScript& script) {
    script.AddMs(0, Request(0xEE00, kCluster, 0xFF));
    script.AddMs(5, kEngineName.Claim(kEngine));
    script.AddMs(10, kTransmissionName.Claim(kTransmission));
    script.AddMs(15, kClusterName.Claim(kCluster));
    script.AddMs(500, kTelematicsName.Claim(kCluster));
    script.AddMs(503, kClusterName.Claim(kCluster));
    script.AddMs(750, kTelematicsName.Claim(kTelematics));
  }

  // The engine's active DTCs, broadcast every second.
  static void Dm1(TScript& script) {
    std::vector<uint8_t> dm1{0x44, 0xFF};  // MIL and amber warning lamp on, no flashing
    PutDtc(110, 0, 3, dm1);      // engine coolant temperature: above normal, 3 times
    PutDtc(100, 1, 1, dm1);      // engine oil pressure: below normal, once
    PutDtc(520200, 14, 5, dm1);  // a proprietary SPN (above 16 bits)
    const uint8_t size = static_cast<uint8_t>(dm1.size()), packets = static_cast<uint8_t>((dm1.size() + 6) / 7);
    for (double t = 900; t < kRoundMs; t += 1000) {
      script.AddMs(t, ConnectionManagement(kEngine, 0xFF, {0x20, size, 0x00, packets, 0xFF}, 0xFECA));
      for (int p = 1; p <= packets; ++p) script.AddMs(t + 50.0 * p, DataTransfer(kEngine, 0xFF, dm1, p));
    }
  }

  // Component identification (make, model, serial, unit), too long for one
  // frame: RTS/CTS from the engine to the tool, two packets per CTS.
  static void ComponentIdentification(TScript& script) {
    const std::vector<uint8_t> text = Bytes("KESTRUNE*KE400-D13*SN00012345*ENG1*");  // 35 bytes
    const uint8_t size = static_cast<uint8_t>(text.size());
    const uint8_t packets = static_cast<uint8_t>((text.size() + 6) / 7);
    constexpr uint32_t kPgn = 0xFEEB;
    script.AddMs(3000, Request(kPgn, kTool, kEngine));
    script.AddMs(3010, ConnectionManagement(kEngine, kTool, {0x10, size, 0x00, packets, 0xFF}, kPgn));
    double t = 3015;
    for (int next = 1; next <= packets; next += 2) {
      const uint8_t count = static_cast<uint8_t>(std::min(2, packets - next + 1));
      script.AddMs(t, ConnectionManagement(kTool, kEngine, {0x11, count, static_cast<uint8_t>(next), 0xFF, 0xFF}, kPgn));
      for (int p = next; p < next + count; ++p) script.AddMs(t += 10, DataTransfer(kEngine, kTool, text, p));
      t += 5;
    }
    script.AddMs(t, ConnectionManagement(kTool, kEngine, {0x13, size, 0x00, packets, 0xFF}, kPgn));
  }
};

}  // namespace

std::unique_ptr<TScenario> MakeJ1939Scenario() { return std::make_unique<TJ1939Scenario>(); }

}  // namespace Sim
