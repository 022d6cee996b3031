#pragma once
// Diagnostic traffic of our own making, as a tester and ECUs put it on the
// bus: OBD-II requests and answers, UDS sessions, DID reads with multi-frame
// answers and flow control, negative responses, DTC reports and transfer
// data blocks, mixed with ordinary periodic frames. For the layer
// benchmark, the allocation test and the fuzzer's seeds.

#include <cstdint>
#include <vector>

#include "protocol/KestruneGeneral.h"

namespace TestSupport {

struct TTimedFrame {
  TCanFrame Frame;
  int64_t Micros = 0;
};

class TDiagnosticBus {
 public:
  std::vector<TTimedFrame> Frames;
  int64_t Micros = 1000000;

  void Send(uint32_t id, const std::vector<uint8_t>& data, bool extended = false) {
    TCanFrame f;
    f.Id = id;
    f.Standard = !extended;
    f.Dlc = static_cast<int32_t>(data.size() > 8 ? 8 : data.size());
    for (std::size_t i = 0; i < data.size() && i < 8; ++i) f.Data[i] = data[i];
    Micros += 500;
    f.TimeStamp = static_cast<uint32_t>(Micros / 1000);
    Frames.push_back({f, Micros});
  }

  // The payload from tx as ISO-TP (normal addressing, padded with AA), the
  // receiver's flow control on rx with block size `block`.
  void IsoTp(uint32_t tx, uint32_t rx, const std::vector<uint8_t>& payload, bool extended = false, uint8_t block = 0) {
    auto padded = [](std::vector<uint8_t> v) {
      v.resize(8, 0xAA);
      return v;
    };
    if (payload.size() <= 7) {
      std::vector<uint8_t> sf{static_cast<uint8_t>(payload.size())};
      sf.insert(sf.end(), payload.begin(), payload.end());
      Send(tx, padded(sf), extended);
      return;
    }
    std::vector<uint8_t> ff{static_cast<uint8_t>(0x10 | (payload.size() >> 8)), static_cast<uint8_t>(payload.size())};
    ff.insert(ff.end(), payload.begin(), payload.begin() + 6);
    Send(tx, ff, extended);
    Send(rx, padded({0x30, block, 0}), extended);
    std::size_t at = 6;
    int sequence = 1;
    int sent = 0;
    while (at < payload.size()) {
      std::vector<uint8_t> cf{static_cast<uint8_t>(0x20 | (sequence & 15))};
      const std::size_t n = payload.size() - at < 7 ? payload.size() - at : 7;
      cf.insert(cf.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                payload.begin() + static_cast<std::ptrdiff_t>(at + n));
      Send(tx, padded(cf), extended);
      at += n;
      sequence = (sequence + 1) & 15;
      if (block != 0 && ++sent % block == 0 && at < payload.size()) Send(rx, padded({0x30, block, 0}), extended);
    }
  }

  // One round of a tester's work; every round the same frames.
  void Round() {
    const std::vector<uint8_t> vin{'W', 'D', 'B', '1', '2', '3', '4', '5', '6', '7', 'A', '1', '2', '3', '4', '5', '6'};
    IsoTp(0x7DF, 0x7E8, {0x01, 0x0C, 0x0D, 0x05});
    IsoTp(0x7E8, 0x7E0, {0x41, 0x0C, 0x1A, 0xF8, 0x0D, 0x3C, 0x05, 0x7B});
    Send(0x0C1, {0x1F, 0x40, 0x33, 0x0A, 0, 0, 0, 5});  // ordinary traffic between
    IsoTp(0x7DF, 0x7E8, {0x09, 0x02});
    std::vector<uint8_t> vinAnswer{0x49, 0x02, 0x01};
    vinAnswer.insert(vinAnswer.end(), vin.begin(), vin.end());
    IsoTp(0x7E8, 0x7E0, vinAnswer);
    IsoTp(0x7DF, 0x7E8, {0x03});
    IsoTp(0x7E8, 0x7E0, {0x43, 0x02, 0x01, 0x43, 0xC1, 0x23});
    IsoTp(0x7E0, 0x7E8, {0x10, 0x03});
    IsoTp(0x7E8, 0x7E0, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4});
    IsoTp(0x7E0, 0x7E8, {0x22, 0xF1, 0x90, 0xF1, 0x8C});
    std::vector<uint8_t> didAnswer{0x62, 0xF1, 0x90};
    didAnswer.insert(didAnswer.end(), vin.begin(), vin.end());
    IsoTp(0x7E8, 0x7E0, didAnswer, false, 2);
    IsoTp(0x7E0, 0x7E8, {0x22, 0x12, 0x34});
    IsoTp(0x7E8, 0x7E0, {0x7F, 0x22, 0x31});
    Send(0x3E9, {1, 2, 3, 4});
    IsoTp(0x7E0, 0x7E8, {0x19, 0x02, 0xFF});
    IsoTp(0x7E8, 0x7E0, {0x59, 0x02, 0xFF, 0x01, 0x23, 0x45, 0x2F, 0xC1, 0x23, 0x00, 0x09});
    std::vector<uint8_t> block{0x36, 0x01};
    for (int i = 0; i < 120; ++i) block.push_back(static_cast<uint8_t>(i));
    IsoTp(0x18DA10F1, 0x18DAF110, block, true, 8);
    IsoTp(0x18DAF110, 0x18DA10F1, {0x76, 0x01}, true);
    IsoTp(0x7E0, 0x7E8, {0x3E, 0x80});
  }
};

}  // namespace TestSupport
