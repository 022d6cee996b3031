/*
 * Splits 29-bit identifiers into J1939 parts, names PGNs, addresses and abort reasons from
 * constant tables, decodes NAME and DM1/DM2 fields, and reassembles transport protocol transfers
 * in TJ1939Layer. Feed routes each extended data frame: BAM or RTS opens a session through Open,
 * CTS and EndOfMsgAck update the session of the reversed pair, Abort ends one, TP.DT copies
 * packets into Data by sequence number, and anything else goes out as a one-frame message through
 * EmitFrame. Sessions live in a fixed pool of kMaxSessions slots, and EmitSession reports a
 * session and frees its slot. NextDeadline is never later than the earliest session deadline, so
 * Expire rescans only once time passes it.
 */
#include "layers/J1939.h"

#include <algorithm>
#include <cstring>

namespace {

// Compared with the PGN SplitJ1939Id yields; both are PDU1 groups, so the destination byte never
// changes them.
constexpr uint32_t kTpCm = 60416;
constexpr uint32_t kTpDt = 60160;

struct TPgnName {
  uint32_t Pgn;
  const char* Name;
  const char* Title;
};

// Searched linearly by exact PGN; the Proprietary B range 65280..65535 is matched by the lookup
// functions, not listed here.
constexpr TPgnName kPgns[] = {
    {0, "TSC1", "Torque/Speed Control 1"},
    {57088, "DM13", "Stop Start Broadcast"},
    {59392, "ACKM", "Acknowledgement"},
    {59904, "RQST", "Request"},
    {60160, "TP.DT", "Transport Protocol - Data Transfer"},
    {60416, "TP.CM", "Transport Protocol - Connection Management"},
    {60928, "AC", "Address Claimed"},
    {61184, "PropA", "Proprietary A"},
    {61440, "ERC1", "Electronic Retarder Controller 1"},
    {61441, "EBC1", "Electronic Brake Controller 1"},
    {61442, "ETC1", "Electronic Transmission Controller 1"},
    {61443, "EEC2", "Electronic Engine Controller 2"},
    {61444, "EEC1", "Electronic Engine Controller 1"},
    {61445, "ETC2", "Electronic Transmission Controller 2"},
    {65226, "DM1", "Active Diagnostic Trouble Codes"},
    {65227, "DM2", "Previously Active Diagnostic Trouble Codes"},
    {65228, "DM3", "Diagnostic Data Clear/Reset For Previously Active DTCs"},
    {65240, "CA", "Commanded Address"},
    {65242, "SOFT", "Software Identification"},
    {65248, "VD", "Vehicle Distance"},
    {65253, "HOURS", "Engine Hours, Revolutions"},
    {65254, "TD", "Time/Date"},
    {65259, "CI", "Component Identification"},
    {65260, "VI", "Vehicle Identification"},
    {65262, "ET1", "Engine Temperature 1"},
    {65263, "EFL/P1", "Engine Fluid Level/Pressure 1"},
    {65265, "CCVS", "Cruise Control/Vehicle Speed"},
    {65266, "LFE", "Fuel Economy (Liquid)"},
    {65269, "AMB", "Ambient Conditions"},
    {65270, "IC1", "Inlet/Exhaust Conditions 1"},
    {65271, "VEP1", "Vehicle Electrical Power 1"},
    {65276, "DD", "Dash Display"},
    {126720, "PropA2", "Proprietary A2"},
};

// Indexed by source address, so it covers addresses 0..33 only; 248..255 are named in
// J1939AddressName.
constexpr const char* kAddresses[] = {
    "Engine #1", "Engine #2", "Turbocharger", "Transmission #1", "Transmission #2", "Shift Console - Primary",
    "Shift Console - Secondary", "Power TakeOff - (Main or Rear)", "Axle - Steering", "Axle - Drive #1",
    "Axle - Drive #2", "Brakes - System Controller", "Brakes - Steer Axle", "Brakes - Drive axle #1",
    "Brakes - Drive Axle #2", "Retarder - Engine", "Retarder - Driveline", "Cruise Control", "Fuel System",
    "Steering Controller", "Suspension - Steer Axle", "Suspension - Drive Axle #1", "Suspension - Drive Axle #2",
    "Instrument Cluster #1", "Trip Recorder", "Passenger-Operator Climate Control #1",
    "Alternator/Electrical Charging System", "Aerodynamic Control", "Vehicle Navigation", "Vehicle Security",
    "Electrical System", "Starter System", "Tractor-Trailer Bridge #1", "Body Controller",
};

}  // namespace

// Example 18EA0017: priority (id >> 26) & 7 = 6, PF EA = 234 < 240, so PGN = EA00 = 59904,
// destination 00, source 17.
TJ1939Id SplitJ1939Id(uint32_t id) {
  TJ1939Id parts;
  parts.Priority = static_cast<uint8_t>((id >> 26) & 7);
  parts.Source = static_cast<uint8_t>(id & 0xFF);
  const uint32_t pf = (id >> 16) & 0xFF;
  const uint32_t ps = (id >> 8) & 0xFF;
  const uint32_t dataPage = (id >> 24) & 3;  // EDP and DP
  // PDU1: PS is a destination and left out of the PGN; PDU2 folds PS into the PGN and reports
  // destination 255.
  if (pf < 240) {
    parts.Pgn = (dataPage << 16) | (pf << 8);
    parts.Destination = static_cast<uint8_t>(ps);
  } else {
    parts.Pgn = (dataPage << 16) | (pf << 8) | ps;
    parts.Destination = 255;
  }
  return parts;
}

// Reverse of SplitJ1939Id. Example: priority 6, PGN 59904, destination 00, source 17 gives
// 18000000 | EA0000 | 00 | 17 = 18EA0017. For a PDU2 PGN the destination is dropped.
uint32_t JoinJ1939Id(const TJ1939Id& parts) {
  const uint32_t pdu1 = ((parts.Pgn >> 8) & 0xFF) < 240 ? uint32_t{parts.Destination} << 8 : 0;
  return (uint32_t{parts.Priority & 7u} << 26) | ((parts.Pgn & 0x3FFFFu) << 8) | pdu1 | parts.Source;
}

const char* J1939PgnName(uint32_t pgn) {
  for (const TPgnName& p : kPgns) {
    if (p.Pgn == pgn) return p.Name;
  }
  // Checked after the table so a listed PGN keeps its own name.
  if (pgn >= 65280 && pgn <= 65535) return "PropB";
  return nullptr;
}

const char* J1939PgnTitle(uint32_t pgn) {
  for (const TPgnName& p : kPgns) {
    if (p.Pgn == pgn) return p.Title;
  }
  if (pgn >= 65280 && pgn <= 65535) return "Proprietary B";
  return nullptr;
}

const char* J1939AddressName(uint8_t address) {
  // Addresses 0..33 come from the table, 248..255 from the switch, and any other value gives
  // nullptr.
  if (address < sizeof kAddresses / sizeof kAddresses[0]) return kAddresses[address];
  switch (address) {
    case 248: return "File Server/Printer";
    case 249: return "Off Board Diagnostic-Service Tool #1";
    case 250: return "Off Board Diagnostic-Service Tool #2";
    case 251: return "On-Board Data Logger";
    case 252: return "Reserved for Experimental Use";
    case 253: return "Reserved for OEM";
    case 254: return "Null Address";
    case 255: return "Global";
    default: return nullptr;
  }
}

// The reason byte of a TP.CM Abort; 0 and values above 9 give nullptr.
const char* J1939AbortReasonName(uint8_t reason) {
  switch (reason) {
    case 1: return "already in one or more connection managed sessions";
    case 2: return "system resources needed for another task";
    case 3: return "timeout";
    case 4: return "CTS received while data transfer in progress";
    case 5: return "maximum retransmit request limit reached";
    case 6: return "unexpected data transfer packet";
    case 7: return "bad sequence number";
    case 8: return "duplicate sequence number";
    case 9: return "total message size greater than 1785 bytes";
    default: return nullptr;
  }
}

TJ1939Name DecodeJ1939Name(std::span<const uint8_t, 8> b) {
  uint64_t v = 0;
  // Little-endian: b[0] ends up as bits 0..7 and b[7] as bits 56..63.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
  TJ1939Name n;
  n.IdentityNumber = static_cast<uint32_t>(v & 0x1FFFFF);
  n.ManufacturerCode = static_cast<uint16_t>((v >> 21) & 0x7FF);
  n.EcuInstance = static_cast<uint8_t>((v >> 32) & 7);
  n.FunctionInstance = static_cast<uint8_t>((v >> 35) & 0x1F);
  n.Function = static_cast<uint8_t>((v >> 40) & 0xFF);
  // Bit 48 is skipped and not decoded.
  n.VehicleSystem = static_cast<uint8_t>((v >> 49) & 0x7F);
  n.VehicleSystemInstance = static_cast<uint8_t>((v >> 56) & 0xF);
  n.IndustryGroup = static_cast<uint8_t>((v >> 60) & 7);
  n.ArbitraryAddressCapable = (v >> 63) != 0;
  return n;
}

// Starts at 2 to skip the lamp bytes and steps four bytes per DTC; a trailing group shorter than
// four bytes is dropped, and at most max DTCs are stored.
int DecodeJ1939Dtcs(std::span<const uint8_t> p, TJ1939Dtc* dtcs, int max) {
  int count = 0;
  for (std::size_t at = 2; at + 4 <= p.size() && count < max; at += 4) {
    // The high three bits of the third byte become SPN bits 16..18. Example: 6E 00 03 01 gives SPN
    // 110, FMI 3, occurrence count 1.
    const uint32_t spn = p[at] | (uint32_t{p[at + 1]} << 8) | (uint32_t{p[at + 2] & 0xE0u} << 11);
    const uint8_t fmi = p[at + 2] & 0x1F;
    // Bit 7 of the fourth byte, the conversion method, is not kept.
    const uint8_t oc = p[at + 3] & 0x7F;
    // The test uses the decoded fields, so every such group is skipped wherever it appears,
    // including one whose only set bit is the conversion method.
    if (spn == 0 && fmi == 0 && oc == 0) continue;  // "no DTC"
    // Padding after the last DTC in a transport message.
    if (p[at] == 0xFF && p[at + 1] == 0xFF && p[at + 2] == 0xFF && p[at + 3] == 0xFF) continue;
    dtcs[count++] = {spn, fmi, oc};
  }
  return count;
}

// All slots are made once; their Data and Frames vectors are reused by later sessions.
TJ1939Layer::TJ1939Layer() : Sessions(kMaxSessions) {}

TJ1939Layer::~TJ1939Layer() = default;

// Open ends any earlier session for a pair before starting another, so at most one active session
// matches.
TJ1939Layer::TSession* TJ1939Layer::Find(uint8_t source, uint8_t destination) {
  for (TSession& s : Sessions) {
    if (s.Active && s.Source == source && s.Destination == destination) return &s;
  }
  return nullptr;
}

TJ1939Layer::TSession* TJ1939Layer::Open(uint8_t source, uint8_t destination, TLayerSink& sink) {
  if (TSession* s = Find(source, destination)) {
    // A new BAM or RTS from the same pair cuts the running transfer short, reported at the time of
    // its last frame.
    EmitSession(*s, TLayerError::Unexpected, s->LastMicros, 0, sink);
  }
  TSession* pick = nullptr;
  for (TSession& s : Sessions) {
    // May return the slot just emptied above. The caller must fill every field and set Active.
    if (!s.Active) return &s;
    if (pick == nullptr || s.LastMicros < pick->LastMicros) pick = &s;
  }
  // Every slot busy: the transfer quiet longest gives way.
  EmitSession(*pick, TLayerError::Timeout, pick->LastMicros + Timeout(*pick), 0, sink);
  return pick;
}

// A completed transfer keeps Size bytes. A broken one keeps only the packets accepted in order:
// with Next = 3, (3 - 1) * 7 = 14 bytes. Both are capped at Data's size.
void TJ1939Layer::EmitSession(TSession& s, TLayerError error, int64_t when, uint8_t reason, TLayerSink& sink) {
  TLayerMessage m;
  m.FirstMicros = s.FirstMicros;
  m.LastMicros = s.LastMicros;
  m.Micros = when;
  m.FirstFrame = s.FirstFrame;
  m.Id = s.Id;
  m.Standard = false;
  m.Length = s.Size;
  m.FrameCount = s.FrameCount;
  m.Layer = TLayerKind::J1939;
  m.Error = error;
  m.Pgn = s.Pgn;
  m.Priority = s.Priority;
  m.Source = s.Source;
  m.Destination = s.Destination;
  // 1 marks a broadcast (BAM), 2 a connection (RTS/CTS).
  m.Transport = s.Bam ? 1 : 2;
  m.AbortReason = reason;
  const std::size_t kept = error == TLayerError::None ? s.Size : std::min<std::size_t>(s.Data.size(), (s.Next - 1u) * 7u);
  sink.Emit(m, std::span<const uint8_t>(s.Data.data(), std::min(kept, s.Data.size())), s.Frames);
  // Frees the slot, so later packets of this transfer no longer find a session.
  s.Active = false;
}

// A one-frame message carrying the frame's own bytes; Transport keeps its default.
void TJ1939Layer::EmitFrame(const TCanFrame& frame, const TJ1939Id& parts, TLayerError error, int64_t micros,
                            int64_t index, uint8_t reason, TLayerSink& sink) {
  TLayerMessage m;
  m.FirstMicros = m.LastMicros = m.Micros = micros;
  m.FirstFrame = index;
  m.Id = LayerFrameId(frame);
  m.Standard = false;
  const int length = LayerFrameLength(frame);
  m.Length = static_cast<uint32_t>(length);
  m.FrameCount = 1;
  m.Layer = TLayerKind::J1939;
  m.Error = error;
  m.Pgn = parts.Pgn;
  m.Priority = parts.Priority;
  m.Source = parts.Source;
  m.Destination = parts.Destination;
  m.AbortReason = reason;
  const int64_t frames[1] = {index};
  sink.Emit(m, std::span<const uint8_t>(frame.Data, static_cast<std::size_t>(length)), frames);
}

void TJ1939Layer::Feed(const TCanFrame& frame, int64_t micros, int64_t index, TLayerSink& sink) {
  // 11-bit and remote frames produce no message at all.
  if (frame.Standard || frame.Remote) return;
  // Reports overdue sessions first, so a timed-out transfer cannot absorb this frame.
  if (micros > NextDeadline) Expire(micros, sink);
  const TJ1939Id parts = SplitJ1939Id(LayerFrameId(frame));
  const int length = LayerFrameLength(frame);
  const uint8_t* d = frame.Data;
  if (parts.Pgn == kTpCm && length >= 8) {
    // The transported PGN, little-endian in bytes 5..7.
    const uint32_t carried = d[5] | (uint32_t{d[6]} << 8) | (uint32_t{d[7]} << 16);
    switch (d[0]) {
      case 32:    // BAM
      case 16: {  // RTS
        const bool bam = d[0] == 32;
        // BAM packets go to the global address, so the session is keyed to 255 for the TP.DT
        // lookup to match.
        const uint8_t destination = bam ? 255 : parts.Destination;
        TSession* s = Open(parts.Source, destination, sink);
        s->Active = true;
        s->Bam = bam;
        s->Source = parts.Source;
        s->Destination = destination;
        s->Priority = parts.Priority;
        s->Pgn = carried;
        s->Size = std::min<uint32_t>(d[1] | (uint32_t{d[2]} << 8), kMaxSize);
        s->Packets = d[3];
        s->Next = 1;
        s->FirstMicros = s->LastMicros = micros;
        s->FirstFrame = index;
        s->FrameCount = 1;
        s->Id = LayerFrameId(frame);
        // Filled with FF so bytes never received read as FF.
        s->Data.assign(s->Size, 0xFF);
        s->Frames.clear();
        s->Frames.push_back(index);
        NextDeadline = std::min(NextDeadline, micros + Timeout(*s));
        return;
      }
      case 17:    // CTS: from the receiver
      case 19: {  // EndOfMsgAck
        // These come from the receiver, so the session is found under the reversed pair. Without a
        // session the frame is dropped without a message.
        if (TSession* s = Find(parts.Destination, parts.Source)) {
          s->LastMicros = micros;
          ++s->FrameCount;
          // Frame indices are capped at 2048 per session here and for TP.DT, but not for Abort.
          if (s->Frames.size() < 2048) s->Frames.push_back(index);
          // A CTS with count 0 asks for a pause and leaves Next unchanged.
          if (d[0] == 17 && d[2] >= 1 && d[1] > 0) s->Next = d[2];  // a retransmission starts where it says
          NextDeadline = std::min(NextDeadline, micros + Timeout(*s));
        }
        return;
      }
      case 255: {  // Abort, from either end
        TSession* s = Find(parts.Source, parts.Destination);
        // Either end may abort, so both orientations are tried, sender first.
        if (s == nullptr) s = Find(parts.Destination, parts.Source);
        if (s != nullptr) {
          s->LastMicros = micros;
          ++s->FrameCount;
          s->Frames.push_back(index);
          EmitSession(*s, TLayerError::Abort, micros, d[1], sink);
        } else {
          TJ1939Id aborted = parts;
          // With no session, the one-frame message reports the aborted PGN instead of TP.CM.
          aborted.Pgn = carried;
          EmitFrame(frame, aborted, TLayerError::Abort, micros, index, d[1], sink);
        }
        return;
      }
      default:
        // Also reached by a TP.CM shorter than 8 bytes, which falls through to EmitFrame below.
        break;  // anything else is shown as the frame it is
    }
  } else if (parts.Pgn == kTpDt && length >= 1) {
    TSession* s = Find(parts.Source, parts.Destination);
    if (s == nullptr) {
      // Includes packets arriving after a sequence error has ended their transfer.
      EmitFrame(frame, parts, TLayerError::Unexpected, micros, index, 0, sink);
      return;
    }
    s->LastMicros = micros;
    ++s->FrameCount;
    if (s->Frames.size() < 2048) s->Frames.push_back(index);
    // The failing packet is not copied and Next is not advanced, so EmitSession keeps only the
    // earlier packets.
    if (d[0] != s->Next || d[0] == 0 || d[0] > s->Packets) {
      EmitSession(*s, TLayerError::Sequence, micros, 0, sink);
      return;
    }
    // Sequence n fills bytes (n - 1) * 7 onward; the loop stops at Size, so padding in the last
    // packet is dropped.
    const std::size_t at = (std::size_t{d[0]} - 1) * 7;
    for (int i = 1; i < length && at + static_cast<std::size_t>(i - 1) < s->Size; ++i)
      s->Data[at + static_cast<std::size_t>(i - 1)] = d[i];
    s->Next = static_cast<uint8_t>(d[0] + 1);
    // Example Size 20: packet 3 has at = 14 and 14 + 7 >= 20, so the transfer completes even if
    // Packets claims more.
    if (d[0] == s->Packets || at + 7 >= s->Size) {
      EmitSession(*s, TLayerError::None, micros, 0, sink);
    } else {
      NextDeadline = std::min(NextDeadline, micros + Timeout(*s));
    }
    return;
  }
  // Ordinary frames, plus TP.CM or TP.DT frames too short to parse or with unknown control bytes.
  EmitFrame(frame, parts, TLayerError::None, micros, index, 0, sink);
}

void TJ1939Layer::Expire(int64_t micros, TLayerSink& sink) {
  // Strictly greater, so a session is still alive exactly at its deadline.
  if (micros <= NextDeadline) return;
  int64_t next = INT64_MAX;
  for (TSession& s : Sessions) {
    if (!s.Active) continue;
    const int64_t deadline = s.LastMicros + Timeout(s);
    if (micros > deadline) {
      // Reported at the deadline, not at the time of the frame that revealed it.
      EmitSession(s, TLayerError::Timeout, deadline, 0, sink);
    } else {
      next = std::min(next, deadline);
    }
  }
  // Recomputed exactly from the sessions still open.
  NextDeadline = next;
}

void TJ1939Layer::Finish(TLayerSink& sink) {
  for (TSession& s : Sessions) {
    // End of input: every open transfer is reported as timed out at its deadline, even if that is
    // later than the last frame.
    if (s.Active) EmitSession(s, TLayerError::Timeout, s.LastMicros + Timeout(s), 0, sink);
  }
  NextDeadline = INT64_MAX;
}

void TJ1939Layer::Reset() {
  // Drops open transfers without emitting anything.
  for (TSession& s : Sessions) s.Active = false;
  NextDeadline = INT64_MAX;
}
