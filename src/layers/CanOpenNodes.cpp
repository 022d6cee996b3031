/*
 * Keeps a table of CANopen nodes sorted by node number, filled from decoded layer messages.
 * Heartbeat-function messages set a node's reported state and time. Emergency messages set its
 * last error code, error register and time. Line finds a node's row by binary search and inserts a
 * fresh row in order on the first sighting, which moves every later row down by one.
 */
#include "layers/CanOpenNodes.h"

#include <algorithm>

TCanOpenNodes::TCanOpenNodes() { FNodes.reserve(127); }

void TCanOpenNodes::Clear() { FNodes.clear(); }

// `row` is the node's position, found or new. `inserted` is true only when a line was added there.
TCanOpenNode& TCanOpenNodes::Line(uint8_t node, int& row, bool& inserted) {
  const auto at = std::lower_bound(FNodes.begin(), FNodes.end(), node,
                                   [](const TCanOpenNode& n, uint8_t value) { return n.Node < value; });
  row = static_cast<int>(at - FNodes.begin());
  inserted = at == FNodes.end() || at->Node != node;
  if (!inserted) return *at;
  TCanOpenNode fresh;
  fresh.Node = node;
  return *FNodes.insert(at, fresh);
}

int TCanOpenNodes::Add(const TLayerMessage& m, bool& inserted) {
  inserted = false;
  // Only error-free standard CANopen messages count.
  if (m.Layer != TLayerKind::CanOpen || !m.Standard || m.Error != TLayerError::None) return -1;
  const uint32_t function = m.Id >> 7;
  const auto node = static_cast<uint8_t>(m.Id & 0x7F);
  if (node == 0) return -1;  // SYNC, NMT, TIME
  const std::span<const uint8_t> p = m.Payload();
  int row = -1;
  if (function == 0xE) {
    // A remote frame (a guarding request) carries nothing: the master asks.
    if (p.empty()) return -1;
    TCanOpenNode& line = Line(node, row, inserted);
    line.HasState = true;
    // The state is taken from the first byte only.
    line.State = p[0] & 0x7F;  // bit 7 is the guarding answer's toggle
    line.HeartbeatMicros = m.Micros;
    return row;
  }
  if (function == 0x1) {
    // Needs the two-byte code plus the error register. Example: 10 81 11 gives code 0x8110,
    // register 0x11.
    if (p.size() < 3) return -1;
    TCanOpenNode& line = Line(node, row, inserted);
    line.HasEmcy = true;
    line.EmcyCode = static_cast<uint16_t>(p[0] | (p[1] << 8));
    line.ErrorRegister = p[2];
    line.EmcyMicros = m.Micros;
    return row;
  }
  return -1;
}
