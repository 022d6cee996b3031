#pragma once
// The scenarios --scenario plays, and the ISO-TP (ISO 15765-2) sender the
// diagnostic ones share. Each scenario's file starts with its schedule.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SimBus.h"

namespace Sim {

std::unique_ptr<TScenario> MakeObdScenario();
std::unique_ptr<TScenario> MakeUdsScenario();
std::unique_ptr<TScenario> MakeJ1939Scenario();
std::unique_ptr<TScenario> MakeCanopenScenario();

// One direction of an ISO-TP connection with normal addressing: the sender's
// frames go out on SendId, the receiver's flow control comes back on
// FlowControlId with its block size and STmin (as on the wire: 0x00..0x7F
// ms, 0xF1..0xF9 100..900 us).
struct TIsoTpLink {
  uint32_t SendId = 0;
  uint32_t FlowControlId = 0;
  bool Extended = false;
  uint8_t BlockSize = 0;
  uint8_t StMin = 0;
  uint8_t Pad = 0xCC;
};

// Puts one message on the bus from atMs on: a single frame up to 7 bytes,
// else a first frame, the receiver's flow control, and consecutive frames
// (sequence numbers 1..F, 0, 1, ...) no closer than STmin, with a new flow
// control after every block. Returns the time of its last frame (ms).
double IsoTpSend(TScript& script, double atMs, const TIsoTpLink& link, const std::vector<uint8_t>& payload);

// Bytes of a text, for payloads.
std::vector<uint8_t> Bytes(const std::string& text);

}  // namespace Sim
