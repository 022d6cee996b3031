// --scenario uds: a UDS (ISO 14229-1) tester and two ECUs over ISO-TP. The
// engine ECU is on the 11-bit pair 7E0 (tester) / 7E8 (ECU); a body ECU at
// address 0x40 on the 29-bit pair 18DA40F1 (tester F1 to it) / 18DAF140.
// The tester's flow control to 7E8: block size 8, STmin 5 ms; the engine
// ECU's to the tester: block size 1, STmin 20 ms; the tester's to the body
// ECU: block size 1, STmin 0xF5 (500 us). One round every 8 s:
//
//   ms    request                      answer
//   0     7E0 10 03 extended session   7E8 50 03 00 32 01 F4 (P2 50 ms, P2* 5 s)
//   100   7E0 3E 80 tester present     none: suppress positive response
//   200   7E0 22 F1 90 VIN             7E8 62 F1 90 + 17 bytes: FF + FC + 2 CF
//   500   7E0 22 F1 87 F1 8C F1 95     7E8 62 with three DIDs (35 bytes): FF + FC + 5 CF
//   900   7E0 22 12 34                 7E8 7F 22 31 request out of range
//   1100  7E0 19 01 FF                 7E8 59 01 FF 01 00 03: three DTCs match
//   1300  7E0 19 02 FF                 7E8 59 02 FF + 3 DTC records (15 bytes): FF + FC + 2 CF
//   1700  7E0 19 0A                    7E8 59 0A FF + 30 DTC records (123 bytes): FF, FC,
//                                      CF 1..8, FC, CF 9..F 0, FC, CF 1 (sequence wraps)
//   2600  7E0 27 01 request seed       7E8 67 01 + 4-byte seed (changes every round)
//   2700  7E0 27 02 + 4-byte key       7E8 67 02
//   2900  7E0 2E F1 98 + 16 bytes      FF from the tester, FC from 7E8 after each CF;
//                                      7E8 6E F1 98
//   3300  7E0 31 01 FF 00 routine      7E8 7F 31 78 response pending, at 3400 71 01 FF 00 00
//   3600  7E0 22 F1 86 session         7E8 62 F1 86 03
//   3800  7E0 3E 00 tester present     7E8 7E 00
//   4000  18DA40F1 22 F1 90            18DAF140 62 F1 90 + VIN: FF, FC, CF, FC, CF
//   4400  18DA40F1 19 02 09            18DAF140 59 02 FF B1234-56 status 09 (SF)
//   5000  7E0 11 01 hard reset         7E8 51 01, back in the default session
//   5500  7E0 28 03 01 comm. control   7E8 7F 28 7F not supported in the active session
//
// ECUs answer 8 ms after a request. Padding bytes are 0xCC.


#include "SimScenario.h"

namespace Sim {

namespace {

constexpr int64_t kRoundUs = 8'000'000;
constexpr double kAnswerMs = 8.0;
const char* const kVin = "WKS0UD5E7P7654321";

// Tester to engine ECU and back, with the flow control each side sends.
const TIsoTpLink kTesterToEngine{0x7E0, 0x7E8, false, 1, 20};
const TIsoTpLink kEngineToTester{0x7E8, 0x7E0, false, 8, 5};
const TIsoTpLink kTesterToBody{0x18DA40F1, 0x18DAF140, true, 0, 0};
const TIsoTpLink kBodyToTester{0x18DAF140, 0x18DA40F1, true, 1, 0xF5};

void PutDid(uint16_t did, const std::string& value, std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>(did >> 8));
  out.push_back(static_cast<uint8_t>(did));
  out.insert(out.end(), value.begin(), value.end());
}

class TUdsScenario final : public TScenario {
 public:
  int64_t RoundUs() const override { return kRoundUs; }

  void Build(uint64_t round, double, TScript& script) const override {
    auto engine = [&](double ms, std::vector<uint8_t> request, std::vector<uint8_t> answer) {
      const double sent = IsoTpSend(script, ms, kTesterToEngine, request);
      if (!answer.empty()) IsoTpSend(script, sent + kAnswerMs, kEngineToTester, answer);
    };
    auto body = [&](double ms, std::vector<uint8_t> request, std::vector<uint8_t> answer) {
      const double sent = IsoTpSend(script, ms, kTesterToBody, request);
      IsoTpSend(script, sent + kAnswerMs, kBodyToTester, answer);
    };

    engine(0, {0x10, 0x03}, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4});
    engine(100, {0x3E, 0x80}, {});
    std::vector<uint8_t> vin{0x62};
    PutDid(0xF190, kVin, vin);
    engine(200, {0x22, 0xF1, 0x90}, vin);
    std::vector<uint8_t> several{0x62};
    PutDid(0xF187, "8K0907115AB", several);    // spare part number
    PutDid(0xF18C, "KES0000123456", several);  // ECU serial number
    PutDid(0xF195, "0410", several);           // software version
    engine(500, {0x22, 0xF1, 0x87, 0xF1, 0x8C, 0xF1, 0x95}, several);
    engine(900, {0x22, 0x12, 0x34}, {0x7F, 0x22, 0x31});
    engine(1100, {0x19, 0x01, 0xFF}, {0x59, 0x01, 0xFF, 0x01, 0x00, 0x03});
    // P0301-00, P0420-00, U0100-00 (three bytes each) with their status.
    engine(1300, {0x19, 0x02, 0xFF},
           {0x59, 0x02, 0xFF, 0x03, 0x01, 0x00, 0x2F, 0x04, 0x20, 0x00, 0x2F, 0xC1, 0x00, 0x00, 0x28});
    std::vector<uint8_t> supported{0x59, 0x0A, 0xFF};
    for (int i = 0; i < 30; ++i) {
      // P0100..P0129 with failure types, most of them not failed.
      supported.insert(supported.end(), {0x01, static_cast<uint8_t>(i), static_cast<uint8_t>(i % 3 == 0 ? 0x00 : 0x11),
                                         static_cast<uint8_t>(i % 7 == 0 ? 0x2F : 0x00)});
    }
    engine(1700, {0x19, 0x0A}, supported);
    const uint32_t seed = 0x3A5C0000u ^ static_cast<uint32_t>(round * 0x9E3779B1u);
    const uint32_t key = (seed ^ 0x5A5A5A5Au) + 0x1234u;
    engine(2600, {0x27, 0x01},
           {0x67, 0x01, static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(seed >> 8),
            static_cast<uint8_t>(seed)});
    engine(2700,
           {0x27, 0x02, static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
            static_cast<uint8_t>(key)},
           {0x67, 0x02});
    std::vector<uint8_t> write{0x2E};
    PutDid(0xF198, "KESTRUNE-WS-0042", write);  // repair shop code / tester serial
    engine(2900, write, {0x6E, 0xF1, 0x98});
    // A routine that takes a while: "response pending" first.
    engine(3300, {0x31, 0x01, 0xFF, 0x00}, {0x7F, 0x31, 0x78});
    IsoTpSend(script, 3400, kEngineToTester, {0x71, 0x01, 0xFF, 0x00, 0x00});
    engine(3600, {0x22, 0xF1, 0x86}, {0x62, 0xF1, 0x86, 0x03});
    engine(3800, {0x3E, 0x00}, {0x7E, 0x00});
    std::vector<uint8_t> bodyVin{0x62};
    PutDid(0xF190, kVin, bodyVin);
    body(4000, {0x22, 0xF1, 0x90}, bodyVin);
    // B1234-56 (body), status testFailed | confirmedDTC.
    body(4400, {0x19, 0x02, 0x09}, {0x59, 0x02, 0xFF, 0x92, 0x34, 0x56, 0x09});
    engine(5000, {0x11, 0x01}, {0x51, 0x01});
    engine(5500, {0x28, 0x03, 0x01}, {0x7F, 0x28, 0x7F});
  }
};

}  // namespace

std::unique_ptr<TScenario> MakeUdsScenario() { return std::make_unique<TUdsScenario>(); }

}  // namespace Sim
