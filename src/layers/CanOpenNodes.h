#pragma once
// Which CANopen node is in which state: the node table the window keeps,
// from the layer's messages. A node's line appears with its first heartbeat,
// boot-up, node-guarding answer or emergency; the state is what the node
// itself last reported (an NMT command only asks for a state).
//
//   message (identifier  data)     line
//   705  00                        node 5: Boot-up, heartbeat at its time
//   705  05                        node 5: Operational
//   705  85 (guarding, toggle set) node 5: Operational
//   085  10 81 11 ...              node 5: last EMCY 8110 (Monitoring), register 11
//   085  00 00 00 ...              node 5: last EMCY 0000 (Error reset or no error)
//   000  01 05, 080, 185 ...       no change
//
// Thread safety: one thread at a time (the window's).

#include <cstdint>
#include <vector>

#include "layers/LayerMessage.h"

struct TCanOpenNode {
  uint8_t Node = 0;             // 1..127
  bool HasState = false;
  uint8_t State = 0;            // 00 boot-up, 04 stopped, 05 operational, 7F pre-operational
  int64_t HeartbeatMicros = -1;  // last heartbeat, boot-up or guarding answer; -1 none
  bool HasEmcy = false;
  uint16_t EmcyCode = 0;
  uint8_t ErrorRegister = 0;
  int64_t EmcyMicros = -1;
};

class TCanOpenNodes {
 public:
  TCanOpenNodes();

  // Takes a layer message; returns the line it changed (its index in
  // Nodes()), or -1 when it says nothing of a node's state or emergencies.
  // `inserted` tells whether that line is new (the lines after it moved down
  // one). Constant time but for an insertion (at most 127 lines move).
  int Add(const TLayerMessage& message, bool& inserted);
  // By node number.
  const std::vector<TCanOpenNode>& Nodes() const { return FNodes; }
  void Clear();

 private:
  TCanOpenNode& Line(uint8_t node, int& row, bool& inserted);

  std::vector<TCanOpenNode> FNodes;  // sorted by node, capacity for all 127
};
