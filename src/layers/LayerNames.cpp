/*
 * Builds the Message column text for a row from the J1939 and CANopen name tables. Extended
 * identifiers go to the J1939 formatter and standard ones to the CANopen formatter, each only when
 * its layer is on.
 */
#include "layers/LayerNames.h"

#include "layers/CanOpen.h"
#include "layers/J1939.h"
#include "protocol/KestruneGeneral.h"

namespace {

void J1939Name(std::string& out, uint32_t id) {
  const TJ1939Id parts = SplitJ1939Id(id & 0x1FFFFFFF);
  if (const char* name = J1939PgnName(parts.Pgn)) {
    out.append(name);
  } else {
    out.append("PGN ");
    AppendDecimal(out, parts.Pgn);
  }
  out.append(" (SA ");
  AppendHexByte(out, parts.Source);
  if (const char* who = J1939AddressName(parts.Source)) {
    out.push_back(' ');
    out.append(who);
  }
  // 255 is the global destination, so only groups sent to one address show an arrow and a target.
  if (parts.Destination != 255) {
    out.append(" \xE2\x86\x92 ");  // →
    AppendHexByte(out, parts.Destination);
  }
  out.push_back(')');
}

bool CanOpenName(std::string& out, uint32_t id) {
  id &= 0x7FF;
  const char* service = CanOpenServiceName(id);
  if (service == nullptr) return false;
  // 0x583 splits into function 0xB and node 3, which gives "SDO answer node 3".
  const uint32_t function = id >> 7;
  const uint32_t node = id & 0x7F;
  if (function == 0xB) {
    out.append("SDO answer");
  } else if (function == 0xC) {
    out.append("SDO request");
  } else {
    out.append(service);
  }
  // NMT, SYNC and TIME belong to no node.
  if (node != 0) {
    out.append(" node ");
    AppendDecimal(out, node);
  }
  return true;
}

}  // namespace

bool LayerRowName(std::string& out, uint32_t id, bool standard, bool j1939, bool canopen) {
  // Cleared first, and neither false path appends anything, so a false result leaves out empty.
  out.clear();
  if (!standard) {
    if (!j1939) return false;
    J1939Name(out, id);
    return true;
  }
  return canopen && CanOpenName(out, id);
}
