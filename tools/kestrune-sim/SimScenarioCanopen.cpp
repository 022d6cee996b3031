// --scenario canopen: a CANopen (CiA 301) network of three nodes and their
// master (which has no node-ID of its own): node 1 a drive (CiA 402), node 2
// an I/O module (CiA 401), node 3 an encoder (CiA 406). Round 0 boots all
// three; every later round the master resets the communication of one of them
// in turn (1, 2, 3, 1, ...) and configures and starts it again. One round
// every 10 s; "booted" is every node in round 0, else the reset one:
//
//   ms      identifier      what
//   0       000             rounds 1..: NMT reset communication (82 n) of the node
//   0..20   700+n           boot-up (00) of the booted nodes
//   50      600+n / 580+n   expedited SDO download 1017:00 heartbeat time = 1000 ms
//                           (2B 17 10 00 E8 03 00 00 / 60 17 10 00), 30 ms per node
//   200     600+n / 580+n   expedited SDO upload 1000:00 device type (40 / 43 + 4 bytes)
//   400     000             NMT start: 01 00 (all) in round 0, else 01 n
//   150+20n 700+n           heartbeat every 1000 ms: 7F pre-operational or 05
//                           operational, as the node is
//   every 100 ms from 0:
//           080             SYNC with a counter 1..16 (runs on across rounds)
//           +1  201, 202    RPDO1 of nodes 1 and 2 from the master (controlword and
//                           target velocity; digital outputs), operational nodes only
//           +2  181, 182, 183, 283  TPDO1 of each operational node, TPDO2 of node 3
//   2000    601 / 581       segmented SDO upload 1008:00 device name (21 bytes:
//                           initiate 40 / 41 with size, then 3 segments, toggle 0 1 0)
//   3000    603 / 583       segmented SDO download 2100:00 (12 bytes: initiate 21 / 60,
//                           then 2 segments, toggle 0 1)
//   4000    602 / 582       SDO upload 6099:00: abort 06020000 (object does not exist)
//   5000    081             EMCY 3210 (DC link over-voltage), error register 05
//   6000    100             TIME: milliseconds after midnight, days since 1984-01-01
//   7000    081             EMCY 0000: error reset
//   8000    000             NMT enter pre-operational (80 02): node 2's PDOs stop
//   8500    000             NMT start (01 02)

#include <cmath>
#include <string>

#include "SimScenario.h"

namespace Sim {

namespace {

constexpr int64_t kRoundUs = 10'000'000;
constexpr double kRoundMs = kRoundUs / 1000.0;
constexpr double kSdoAnswerMs = 2.0;
constexpr int kSyncsPerRound = 100;

constexpr uint8_t kPreOperational = 0x7F, kOperational = 0x05;

TCanFrame Frame(uint32_t id, std::initializer_list<uint8_t> data) { return MakeFrame(id, false, data); }

// An SDO frame: always eight bytes.
TCanFrame Sdo(uint32_t id, std::initializer_list<uint8_t> data) {
  TCanFrame f = MakeFrame(id, false, data);
  f.Dlc = 8;
  return f;
}

TCanFrame SdoData(uint32_t id, uint8_t command, const std::vector<uint8_t>& bytes, size_t at, size_t count) {
  TCanFrame f = Sdo(id, {command});
  for (size_t i = 0; i < count; ++i) f.Data[1 + i] = bytes[at + i];
  return f;
}

void Put32(uint8_t* d, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(v >> (8 * i));
}

class TCanopenScenario final : public TScenario {
 public:
  int64_t RoundUs() const override { return kRoundUs; }

  void Build(uint64_t round, double seconds, TScript& script) const override {
    const int reset = round == 0 ? 0 : static_cast<int>((round - 1) % 3) + 1;  // 0: all boot
    auto booted = [reset](int node) { return reset == 0 || reset == node; };
    // The node's NMT state at a time of the round.
    auto state = [&](int node, double ms) {
      if (booted(node) && ms < 400) return kPreOperational;
      if (node == 2 && ms >= 8000 && ms < 8500) return kPreOperational;
      return kOperational;
    };

    if (reset != 0) script.AddMs(0, Frame(0x000, {0x82, static_cast<uint8_t>(reset)}));
    static const uint32_t kDeviceTypes[] = {0x00020192, 0x000F0191, 0x00010196};
    for (int node = 1; node <= 3; ++node) {
      if (!booted(node)) continue;
      const auto n = static_cast<uint8_t>(node);
      script.AddMs(reset == 0 ? 3.0 * (node - 1) : 20, Frame(0x700 + n, {0x00}));
      const double write = 50 + 30.0 * (node - 1);
      script.AddMs(write, Sdo(0x600 + n, {0x2B, 0x17, 0x10, 0x00, 0xE8, 0x03, 0x00, 0x00}));
      script.AddMs(write + kSdoAnswerMs, Sdo(0x580 + n, {0x60, 0x17, 0x10, 0x00}));
      const double read = 200 + 30.0 * (node - 1);
      script.AddMs(read, Sdo(0x600 + n, {0x40, 0x00, 0x10, 0x00}));
      TCanFrame answer = Sdo(0x580 + n, {0x43, 0x00, 0x10, 0x00});
      Put32(answer.Data + 4, kDeviceTypes[node - 1]);
      script.AddMs(read + kSdoAnswerMs, answer);
    }
    script.AddMs(400, Frame(0x000, {0x01, static_cast<uint8_t>(reset)}));

    for (int node = 1; node <= 3; ++node) {
      for (double t = 150 + 20.0 * node; t < kRoundMs; t += 1000)
        script.AddMs(t, Frame(0x700 + static_cast<uint32_t>(node), {state(node, t)}));
    }

    for (int k = 0; k < kSyncsPerRound; ++k) {
      const double t = 100.0 * k;
      const uint64_t syncs = round * kSyncsPerRound + static_cast<uint64_t>(k);
      script.AddMs(t, Frame(0x080, {static_cast<uint8_t>(syncs % 16 + 1)}));
      const TVehicle v = VehicleAt(seconds + t / 1000.0);
      const auto velocity = static_cast<int32_t>(std::lround(v.Rpm));
      const auto position = static_cast<int32_t>(std::lround((seconds + t / 1000.0) * 4096.0 * v.Rpm / 600.0));
      if (state(1, t) == kOperational) {
        TCanFrame rpdo = Frame(0x201, {0x0F, 0x00, 0, 0, 0, 0});  // enable operation
        Put32(rpdo.Data + 2, static_cast<uint32_t>(velocity));
        script.AddMs(t + 1, rpdo);
        TCanFrame tpdo = Frame(0x181, {0x37, 0x06, 0, 0, 0, 0});  // operation enabled
        Put32(tpdo.Data + 2, static_cast<uint32_t>(position));
        script.AddMs(t + 2, tpdo);
      }
      if (state(2, t) == kOperational) {
        script.AddMs(t + 1, Frame(0x202, {static_cast<uint8_t>(1u << (k % 8))}));
        const auto analog = static_cast<uint16_t>(16384 + 8000 * std::sin(t / 700.0));
        script.AddMs(t + 2, Frame(0x182, {static_cast<uint8_t>(k % 4 == 0 ? 0x05 : 0x04), static_cast<uint8_t>(analog),
                                          static_cast<uint8_t>(analog >> 8)}));
      }
      if (state(3, t) == kOperational) {
        TCanFrame count = Frame(0x183, {0, 0, 0, 0});
        Put32(count.Data, static_cast<uint32_t>(position / 4));
        script.AddMs(t + 2, count);
        script.AddMs(t + 2, Frame(0x283, {static_cast<uint8_t>(velocity), static_cast<uint8_t>(velocity >> 8)}));
      }
    }

    SegmentedUpload(script, 2000, 1, 0x1008, 0x00, Bytes("Kestrune Drive KD-400"));
    SegmentedDownload(script, 3000, 3, 0x2100, 0x00, Bytes("Axis-3 front"));
    script.AddMs(4000, Sdo(0x602, {0x40, 0x99, 0x60, 0x00}));
    script.AddMs(4000 + kSdoAnswerMs, Sdo(0x582, {0x80, 0x99, 0x60, 0x00, 0x00, 0x00, 0x02, 0x06}));
    script.AddMs(5000, Frame(0x081, {0x10, 0x32, 0x05, 0x00, 0x2C, 0x01, 0x00, 0x00}));
    // 14:30 on 17 Dec 2026, and the seconds of the simulation.
    const auto ms = static_cast<uint32_t>((14 * 3600 + 30 * 60 + std::fmod(seconds, 1800.0) + 6.0) * 1000.0);
    constexpr uint16_t kDays = 15691;
    script.AddMs(6000, Frame(0x100, {static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8), static_cast<uint8_t>(ms >> 16),
                                     static_cast<uint8_t>((ms >> 24) & 0x0F), static_cast<uint8_t>(kDays),
                                     static_cast<uint8_t>(kDays >> 8)}));
    script.AddMs(7000, Frame(0x081, {0, 0, 0, 0, 0, 0, 0, 0}));
    script.AddMs(8000, Frame(0x000, {0x80, 0x02}));
    script.AddMs(8500, Frame(0x000, {0x01, 0x02}));
  }

 private:
  static void SegmentedUpload(TScript& script, double t, uint8_t node, uint16_t index, uint8_t sub,
                              const std::vector<uint8_t>& value) {
    const uint32_t client = 0x600u + node, server = 0x580u + node;
    const auto lo = static_cast<uint8_t>(index), hi = static_cast<uint8_t>(index >> 8);
    script.AddMs(t, Sdo(client, {0x40, lo, hi, sub}));
    TCanFrame initiate = Sdo(server, {0x41, lo, hi, sub});  // size indicated
    Put32(initiate.Data + 4, static_cast<uint32_t>(value.size()));
    script.AddMs(t + kSdoAnswerMs, initiate);
    uint8_t toggle = 0;
    for (size_t at = 0; at < value.size(); at += 7) {
      t += 5;
      const size_t n = std::min<size_t>(7, value.size() - at);
      const bool last = at + n >= value.size();
      script.AddMs(t, Sdo(client, {static_cast<uint8_t>(0x60 | toggle << 4)}));
      const auto command = static_cast<uint8_t>(toggle << 4 | (7 - n) << 1 | (last ? 1 : 0));
      script.AddMs(t + kSdoAnswerMs, SdoData(server, command, value, at, n));
      toggle ^= 1;
    }
  }

  static void SegmentedDownload(TScript& script, double t, uint8_t node, uint16_t index, uint8_t sub,
                                const std::vector<uint8_t>& value) {
    const uint32_t client = 0x600u + node, server = 0x580u + node;
    const auto lo = static_cast<uint8_t>(index), hi = static_cast<uint8_t>(index >> 8);
    TCanFrame initiate = Sdo(client, {0x21, lo, hi, sub});  // size indicated
    Put32(initiate.Data + 4, static_cast<uint32_t>(value.size()));
    script.AddMs(t, initiate);
    script.AddMs(t + kSdoAnswerMs, Sdo(server, {0x60, lo, hi, sub}));
    uint8_t toggle = 0;
    for (size_t at = 0; at < value.size(); at += 7) {
      t += 5;
      const size_t n = std::min<size_t>(7, value.size() - at);
      const bool last = at + n >= value.size();
      const auto command = static_cast<uint8_t>(toggle << 4 | (7 - n) << 1 | (last ? 1 : 0));
      script.AddMs(t, SdoData(client, command, value, at, n));
      script.AddMs(t + kSdoAnswerMs, Sdo(server, {static_cast<uint8_t>(0x20 | toggle << 4)}));
      toggle ^= 1;
    }
  }
};

}  // namespace

std::unique_ptr<TScenario> MakeCanopenScenario() { return std::make_unique<TCanopenScenario>(); }

}  // namespace Sim
