#pragma once
// What the Table page's Message column says of a row that no DBC names,
// from the layers' own name tables:
//
//   row (identifier)  layer    text
//   0CF00400          J1939    EEC1 (SA 00 Engine #1)
//   0C000003          J1939    TSC1 (SA 03 Transmission #1 → 00)
//   18DA10F1          J1939    PGN 55808 (SA F1 → 10)
//   18FF20C5          J1939    PropB (SA C5)
//   705               CANopen  Heartbeat node 5
//   183               CANopen  TPDO1 node 3
//   583 / 603         CANopen  SDO answer node 3 / SDO request node 3
//   000, 080, 100     CANopen  NMT, SYNC, TIME
//
// The source address is written in hex like the identifier it ends; a
// destination shows only for PDU1 groups to one address.
//
// Thread safety: no state.

#include <cstdint>
#include <string>

// Replaces `out` with the text; false (and `out` empty) when the layer that
// is on has nothing to say (a standard identifier CANopen does not use, or
// the layer for the identifier's kind off).
bool LayerRowName(std::string& out, uint32_t id, bool standard, bool j1939, bool canopen);
