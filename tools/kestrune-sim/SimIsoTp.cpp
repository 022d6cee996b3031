// ISO-TP (ISO 15765-2) on classic CAN, as the diagnostic scenarios send it.

#include <algorithm>

#include "SimScenario.h"

namespace Sim {

namespace {

// How soon a receiver answers a first frame or a finished block, and how soon
// the sender goes on after a flow control.
constexpr double kFlowControlDelayMs = 2.0;
constexpr double kAfterFlowControlMs = 1.0;

double StMinMs(uint8_t stMin) {
  if (stMin <= 0x7F) return stMin;
  if (stMin >= 0xF1 && stMin <= 0xF9) return (stMin - 0xF0) / 10.0;
  return 127.0;  // reserved values mean the longest time
}

// Diagnostic frames are padded to eight bytes.
TCanFrame Padded(const TIsoTpLink& link, uint32_t id, const uint8_t* data, int length) {
  TCanFrame frame = MakeFrame(id, link.Extended, data, length, link.Pad);
  frame.Dlc = 8;
  return frame;
}

}  // namespace

double IsoTpSend(TScript& script, double atMs, const TIsoTpLink& link, const std::vector<uint8_t>& payload) {
  const size_t length = payload.size();
  uint8_t data[8];
  if (length <= 7) {
    data[0] = static_cast<uint8_t>(length);
    std::copy(payload.begin(), payload.end(), data + 1);
    script.AddMs(atMs, Padded(link, link.SendId, data, static_cast<int>(length) + 1));
    return atMs;
  }
  // First frame: the 12-bit length and the first six bytes.
  data[0] = static_cast<uint8_t>(0x10 | ((length >> 8) & 0x0F));
  data[1] = static_cast<uint8_t>(length);
  std::copy(payload.begin(), payload.begin() + 6, data + 2);
  script.AddMs(atMs, Padded(link, link.SendId, data, 8));
  const uint8_t flowControlData[3] = {0x30, link.BlockSize, link.StMin};
  const TCanFrame flowControl = Padded(link, link.FlowControlId, flowControlData, 3);
  double t = atMs + kFlowControlDelayMs;
  script.AddMs(t, flowControl);
  t += kAfterFlowControlMs;
  const double gap = std::max(StMinMs(link.StMin), 1.0);
  size_t at = 6;
  uint8_t sequence = 1;
  int inBlock = 0;
  while (at < length) {
    const size_t n = std::min<size_t>(7, length - at);
    data[0] = static_cast<uint8_t>(0x20 | sequence);
    std::copy(payload.begin() + static_cast<std::ptrdiff_t>(at), payload.begin() + static_cast<std::ptrdiff_t>(at + n),
              data + 1);
    // The last frame is as long as it needs to be, padded to eight bytes.
    script.AddMs(t, Padded(link, link.SendId, data, static_cast<int>(n) + 1));
    at += n;
    sequence = static_cast<uint8_t>((sequence + 1) & 0x0F);
    if (at >= length) break;
    if (link.BlockSize != 0 && ++inBlock == link.BlockSize) {
      inBlock = 0;
      t += kFlowControlDelayMs;
      script.AddMs(t, flowControl);
      t += kAfterFlowControlMs;
    } else {
      t += gap;
    }
  }
  return t;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace Sim
