#pragma once
// Layer messages as text, one line each, for kestrune-decode and
// kestrune-dump (--layers), and the summary the window shows.
//
//   json: {"t":1.020000,"layer":"uds","id":2024,"extended":false,"to":2016,"frames":4,"length":20,
//          "data":"62F190574442...","sid":34,"service":"ReadDataByIdentifier","response":true,
//          "negative":false,"did":[61840]}
//         {"t":2.000000,"layer":"obd2","id":2024,...,"mode":1,"service":"Show current data",
//          "response":true,"negative":false,
//          "pids":[{"pid":12,"name":"Engine speed","value":1726,"unit":"rpm"}]}
//         {"t":3.000000,"layer":"isotp","id":2024,...,"error":"sequence"}
//   text: 1.020000  7E8 → 7E0  UDS  ReadDataByIdentifier response  F190 = "WDB1234567A12345"
//
// Common keys: "t" (seconds, six decimals: the last frame's time, for a
// timeout the moment it ran out), "layer", "id" (sending identifier),
// "extended", "to" (the peer's identifier, when the pair is known),
// "address" (extended/mixed addressing), "frames" (flow control included),
// "length" (as announced), "data" (hex of the payload kept), "truncated"
// (only when more came than is kept), "fc" ({"bs","stmin","waits"} when flow
// control was seen), "error". UDS: "sid" (the request's service ID, also for
// responses), "service" (null when unknown), "response", "negative", and
// where they apply "nrc", "nrc_name", "subfunction", "subfunction_name",
// "suppress", "did" (list), "dtcs" (list of {"dtc","status"}), "routine",
// "block". OBD-II: "mode", "service", "response", "negative", "nrc",
// "nrc_name", "pids" (list of {"pid","name","value","unit"}; a request's
// value is null; a PIDs-supported value is the list of PIDs), "dtcs" (list
// like "P0301"), "vin", "calibration_ids", "cvns", "ecu_name". J1939: "pgn",
// "priority", "sa", "da" (255 for global), "name" (when known), "transport"
// ("BAM" or "RTS/CTS" for a reassembled message), "abort" and "abort_name",
// for DM1/DM2 "lamps" ({"mil","rsl","awl","pl"}) and "dtcs" (list of
// {"spn","fmi","oc"}), for address claims "name_fields", for a request
// "requested_pgn".
//   text: 1.125000  1CECFF03 03 → FF  J1939  DM1 (65226)  Transmission #1  BAM  MIL 1 RSL 0 AWL 1 PL 0  SPN 100 FMI 1 OC 3
// With DBC files (--dbc), J1939 lines (single frames and reassembled
// messages) are decoded like frames, matched by their PGN:
//   json: ...,"pgn":65226,...,"message":"DM1","signals":{"AmberWarningLampStatus":1,...},"labels":{}}
//   text: ...  SPN 100 FMI 1 OC 3  DM1  AmberWarningLampStatus=1 ...
//
// Thread safety: the functions keep no state.

#include <cstdint>
#include <span>
#include <string>

#include "decode/DbcFile.h"
#include "layers/LayerMessage.h"

enum class TLayerFormat { Text, Json };

// A message's payload decoded with the loaded DBC files.
struct TLayerDecoded {
  const TDbcMessage* Message = nullptr;  // none: no DBC message matches
  const TDecodedSignal* Signals = nullptr;
  std::size_t Count = 0;
};

// Appends the message's line (with its line break). Nothing is allocated once
// `out` has room. With `decoded` (DBC files are loaded), the line carries the
// DBC's message and signals as frame lines do: JSON "message" (or null),
// "signals" and "labels"; text "  Message  Sig=1 unit" at the end.
void AppendLayerLine(std::string& out, TLayerFormat format, const TLayerMessage& message,
                     std::span<const uint8_t> payload, const TLayerDecoded* decoded = nullptr);
// "7E8 → 7E0", "18DAF110 → 18DA10F1", "7DF", with ":12" for an address byte.
void AppendLayerRoute(std::string& out, const TLayerMessage& message);
// Who speaks to whom, as the window shows it: the route above for ISO-TP;
// for J1939 source → destination with their names where the standard gives
// them ("00 Engine #1 → FF Global"); for CANopen the identifier and the node
// ("705  node 5").
void AppendLayerParties(std::string& out, const TLayerMessage& message);
// The layer's name as shown: "ISO-TP", "UDS", "OBD-II", "J1939".
const char* LayerDisplayName(TLayerKind kind);
// What the message says, in words: service or PID names and decoded values
// ("ReadDataByIdentifier response  F190 = \"WDB1234567A12345\""). When
// `nameEnd` is given it gets the position in `out` where the name part ends
// (service, mode, PGN or error name: "ReadDataByIdentifier response"); what
// follows it are the decoded values. At the start when the message has no name.
void AppendLayerSummary(std::string& out, const TLayerMessage& message, std::span<const uint8_t> payload,
                        std::size_t* nameEnd = nullptr);
