// --scenario obd: an OBD-II (SAE J1979) scan tool and two ECUs on one bus,
// over ISO-TP with 11-bit normal addressing. The tester asks functionally
// (7DF, every ECU listens); the engine ECU answers on 7E8, the transmission
// ECU on 7E9, each only for what it supports. A multi-frame answer gets the
// tester's flow control on the ECU's physical request identifier (7E0, 7E1):
// block size 0 (all at once), STmin 0. Values follow the simulated drive
// cycle. One round every 5 s:
//
//   ms    request (7DF)            answers
//   0     01 00                    7E8 41 00 + PIDs 01-20 bitmap; 7E9 41 00 + its bitmap
//   200   01 20                    7E8 41 20 + PIDs 21-40 bitmap
//   400   01 40                    7E8 41 40 + PIDs 41-60 bitmap
//   600   01 0C 0D 05 0F 11 04     7E8 six PIDs: FF + FC (7E0 30 00 00) + 2 CF;
//                                  7E9 41 0D speed (SF)
//   900   7E0 01 0C (physical)     7E8 41 0C engine speed (SF)
//   1100  01 10 0B 0E 06 07 14     7E8 MAF, MAP, timing, fuel trims, O2 sensor: FF + FC + 2 CF
//   1400  01 1F 21 2F 33 42 46     7E8 run time, distance with MIL, fuel level, baro,
//                                  module voltage, ambient: FF + FC + 2 CF
//   1700  01 5C 5E 01              7E8 oil temperature, fuel rate, monitor status: FF + FC + CF
//   2000  03                       7E8 43 03 P0301 P0420 U0100: FF + FC + CF
//   2300  07                       7E8 47 01 P0171 (pending, SF)
//   2600  0A                       7E8 4A 00 (no permanent DTC, SF)
//   2900  09 00                    7E8 49 00 + mode 09 bitmap (SF)
//   3200  09 02                    7E8 49 02 01 + VIN (20 bytes: FF + FC + 2 CF)
//   3500  09 04                    7E8 49 04 01 + calibration ID (19 bytes: FF + FC + 2 CF)
//   3800  09 0A                    7E8 49 0A 01 + ECU name (23 bytes: FF + FC + 3 CF)
//   4100  04                       7E8 7F 04 22: clearing refused, conditions not correct
//
// ECUs answer 10 ms (engine) and 14 ms (transmission) after a request. Padding
// bytes are 0xCC.

#include <algorithm>
#include <cmath>
#include <set>

#include "SimScenario.h"

namespace Sim {

namespace {

constexpr int64_t kRoundUs = 5'000'000;
constexpr uint32_t kFunctional = 0x7DF;
constexpr double kEngineAnswerMs = 10.0;
constexpr double kTransmissionAnswerMs = 14.0;

const char* const kVin = "WKS0BD2C7P1234567";
const char* const kCalibrationId = "KES-ECM-0410-A01";  // 16 bytes
const char* const kEcuName = "ECM\0-EngineControl\0\0";     // 4 + 16, as the standard pads it

struct TEcu {
  uint32_t RequestId;   // physical requests and flow control
  uint32_t ResponseId;
  double AnswerMs;
  std::set<uint8_t> Pids;  // mode 01 PIDs it answers, besides the bitmaps
};

const TEcu kEngine{0x7E0, 0x7E8, kEngineAnswerMs,
                   {0x01, 0x04, 0x05, 0x06, 0x07, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x14, 0x1F, 0x21, 0x2F,
                    0x33, 0x42, 0x46, 0x5C, 0x5E}};
const TEcu kTransmission{0x7E1, 0x7E9, kTransmissionAnswerMs, {0x0D}};

// PIDs 00, 20, 40, ...: which of the next 32 the ECU answers, bit 7 of the
// first byte for the next PID; the last bit says whether the next bitmap is
// there too.
void PutBitmap(const TEcu& ecu, uint8_t base, std::vector<uint8_t>& out) {
  uint32_t bits = 0;
  for (uint8_t pid : ecu.Pids)
    if (pid > base && pid <= base + 32) bits |= 1u << (32 - (pid - base));
  const bool more = std::any_of(ecu.Pids.begin(), ecu.Pids.end(), [base](uint8_t p) { return p > base + 32; });
  if (more) bits |= 1u;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

uint8_t Byte(double raw) { return static_cast<uint8_t>(std::clamp(std::lround(raw), 0L, 255L)); }

void PutWord(double raw, std::vector<uint8_t>& out) {
  const long v = std::clamp(std::lround(raw), 0L, 65535L);
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// One PID's data bytes (SAE J1979 formulas, inverted).
void PutPid(uint8_t pid, double seconds, std::vector<uint8_t>& out) {
  const TVehicle v = VehicleAt(seconds);
  const double load = 20.0 + 0.8 * v.ThrottlePercent;
  switch (pid) {
    case 0x01:  // MIL on, three stored DTCs; spark ignition, monitors complete
      out.insert(out.end(), {0x83, 0x07, 0x65, 0x00});
      break;
    case 0x04: out.push_back(Byte(load * 255.0 / 100.0)); break;
    case 0x05: out.push_back(Byte(v.CoolantC + 40.0)); break;
    case 0x06: out.push_back(Byte(128.0 + 2.3 * std::sin(seconds) * 1.28)); break;  // short-term trim %
    case 0x07: out.push_back(Byte(128.0 - 3.1 * 1.28)); break;                        // long-term trim %
    case 0x0B: out.push_back(Byte(30.0 + 0.7 * v.ThrottlePercent)); break;            // kPa
    case 0x0C: PutWord(v.Rpm * 4.0, out); break;
    case 0x0D: out.push_back(Byte(v.SpeedKmh)); break;
    case 0x0E: out.push_back(Byte((12.0 + v.Rpm / 400.0 + 64.0) * 2.0)); break;       // degrees before TDC
    case 0x0F: out.push_back(Byte(24.0 + 40.0)); break;
    case 0x10: PutWord((2.0 + v.Rpm / 1000.0 * load / 10.0) * 100.0, out); break;     // g/s
    case 0x11: out.push_back(Byte(v.ThrottlePercent * 255.0 / 100.0)); break;
    case 0x14:  // O2 sensor 1: voltage, short-term trim
      out.push_back(Byte((0.45 + 0.4 * std::sin(seconds * 6.0)) / 0.005));
      out.push_back(Byte(128.0 + 1.5 * 1.28));
      break;
    case 0x1F: PutWord(seconds + 312.0, out); break;  // run time, s
    case 0x21: PutWord(37.0, out); break;              // km with MIL on
    case 0x2F: out.push_back(Byte((80.0 - seconds / 60.0) * 255.0 / 100.0)); break;
    case 0x33: out.push_back(101); break;  // kPa
    case 0x42: PutWord((13.8 + 0.3 * std::sin(seconds / 7.0)) * 1000.0, out); break;
    case 0x46: out.push_back(Byte(12.0 + 40.0)); break;
    case 0x5C: out.push_back(Byte(v.OilC + 40.0)); break;
    case 0x5E: PutWord((0.8 + v.ThrottlePercent / 8.0) * 20.0, out); break;  // L/h
    default: break;
  }
}

class TObdScenario final : public TScenario {
 public:
  int64_t RoundUs() const override { return kRoundUs; }

  void Build(uint64_t, double seconds, TScript& script) const override {
    auto request = [&](double ms, uint32_t id, std::vector<uint8_t> payload) {
      IsoTpSend(script, ms, {id, 0, false, 0, 0}, payload);
    };
    // A mode 01 request, and every ECU's answer with the PIDs it knows.
    auto mode01 = [&](double ms, std::vector<uint8_t> pids, bool functional = true) {
      std::vector<uint8_t> payload{0x01};
      payload.insert(payload.end(), pids.begin(), pids.end());
      request(ms, functional ? kFunctional : kEngine.RequestId, payload);
      for (const TEcu* ecu : {&kEngine, &kTransmission}) {
        if (!functional && ecu != &kEngine) continue;
        std::vector<uint8_t> answer{0x41};
        for (uint8_t pid : pids) {
          const bool bitmap = pid % 0x20 == 0;
          if (bitmap && pid != 0 && !std::any_of(ecu->Pids.begin(), ecu->Pids.end(), [pid](uint8_t p) { return p > pid; }))
            continue;
          if (!bitmap && ecu->Pids.count(pid) == 0) continue;
          answer.push_back(pid);
          if (bitmap)
            PutBitmap(*ecu, pid, answer);
          else
            PutPid(pid, seconds + ms / 1000.0, answer);
        }
        if (answer.size() > 1) Answer(script, ms + ecu->AnswerMs, *ecu, answer);
      }
    };
    auto engine = [&](double ms, std::vector<uint8_t> req, std::vector<uint8_t> answer) {
      request(ms, kFunctional, req);
      Answer(script, ms + kEngineAnswerMs, kEngine, answer);
    };

    mode01(0, {0x00});
    mode01(200, {0x20});
    mode01(400, {0x40});
    mode01(600, {0x0C, 0x0D, 0x05, 0x0F, 0x11, 0x04});
    mode01(900, {0x0C}, false);
    mode01(1100, {0x10, 0x0B, 0x0E, 0x06, 0x07, 0x14});
    mode01(1400, {0x1F, 0x21, 0x2F, 0x33, 0x42, 0x46});
    mode01(1700, {0x5C, 0x5E, 0x01});
    // Stored DTCs P0301 (cylinder 1 misfire), P0420 (catalyst efficiency),
    // U0100 (lost communication with the ECM/PCM "A"); on CAN a count first.
    engine(2000, {0x03}, {0x43, 0x03, 0x03, 0x01, 0x04, 0x20, 0xC1, 0x00});
    engine(2300, {0x07}, {0x47, 0x01, 0x01, 0x71});  // pending P0171
    engine(2600, {0x0A}, {0x4A, 0x00});
    engine(2900, {0x09, 0x00}, {0x49, 0x00, 0x50, 0x40, 0x00, 0x00});  // 02, 04, 0A
    engine(3200, {0x09, 0x02}, Info(0x02, std::string(kVin)));
    engine(3500, {0x09, 0x04}, Info(0x04, std::string(kCalibrationId)));
    engine(3800, {0x09, 0x0A}, Info(0x0A, std::string(kEcuName, 20)));
    engine(4100, {0x04}, {0x7F, 0x04, 0x22});
  }

 private:
  static std::vector<uint8_t> Info(uint8_t pid, const std::string& text) {
    std::vector<uint8_t> answer{0x49, pid, 0x01};
    answer.insert(answer.end(), text.begin(), text.end());
    return answer;
  }

  static void Answer(TScript& script, double ms, const TEcu& ecu, const std::vector<uint8_t>& payload) {
    IsoTpSend(script, ms, {ecu.ResponseId, ecu.RequestId, false, 0, 0}, payload);
  }
};

}  // namespace

std::unique_ptr<TScenario> MakeObdScenario() { return std::make_unique<TObdScenario>(); }

}  // namespace Sim
