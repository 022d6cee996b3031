#pragma once
// SAE J1939 on 29-bit identifiers: every frame split into its parts, the
// transport protocol's multi-packet messages put back together, names for
// the common parameter groups and preferred addresses, and the fields of
// address claims and diagnostic messages.
//
//   identifier  priority  EDP DP  PF  PS  SA   PGN            meaning
//   0CF00400    3         0   0   F0  04  00   61444 (F004)   EEC1 from Engine #1, to all
//   18EA0017    6         0   0   EA  00  17   59904 (EA00)   Request from Instrument Cluster to Engine #1
//   18FECA03    6         0   0   FE  CA  03   65226 (FECA)   DM1 from Transmission #1
//   18EEFF00    6         0   0   EE  FF  00   60928 (EE00)   Address Claimed by Engine #1
//
// PF < 240 (PDU1): PS is the destination address and not part of the PGN;
// PF >= 240 (PDU2): PS is the group extension, the destination is global (255).
//
// Transport protocol (J1939-21), TP.CM (PGN 60416) control bytes:
//   20 size(2) packets FF PGN(3)         BAM: broadcast, packets follow on TP.DT
//   10 size(2) packets max PGN(3)        RTS: request to send to one address
//   11 count next FF FF PGN(3)           CTS: clear to send `count` packets from `next`
//   13 size(2) packets FF PGN(3)         EndOfMsgAck
//   FF reason FF FF FF PGN(3)            Abort
// TP.DT (PGN 60160): sequence number 1..255, then 7 bytes.
// One transfer per source/destination pair at a time, several pairs at once;
// a finished transfer is one message of the PGN it carries (up to 1785
// bytes). Errors: "sequence" (a packet out of order or missing), "abort"
// (with its reason), "timeout" (750 ms between BAM packets, 1250 ms in a
// connection), "unexpected" (a packet without a transfer, or a transfer
// replaced by a new one).
//
// DM1/DM2 (PGN 65226/65227): two lamp bytes (malfunction, red stop, amber
// warning, protect: two bits each), then per DTC four bytes: SPN (19 bits),
// FMI (5 bits), conversion method (1 bit) and occurrence count (7 bits).
// Address Claimed: the 64-bit NAME, little-endian.
//
// Thread safety: a layer belongs to one thread at a time; the functions only
// read constant tables.

#include <cstdint>
#include <span>
#include <vector>

#include "layers/LayerDecoder.h"

struct TJ1939Id {
  uint32_t Pgn = 0;
  uint8_t Priority = 0;
  uint8_t Source = 0;
  uint8_t Destination = 255;
};
TJ1939Id SplitJ1939Id(uint32_t id);  // id: 29 bits
// The 29-bit identifier a single frame with these parts has (the reverse of
// SplitJ1939Id): what a reassembled message is looked up by in a DBC.
uint32_t JoinJ1939Id(const TJ1939Id& parts);

const char* J1939PgnName(uint32_t pgn);          // "EEC1", nullptr when unknown
const char* J1939PgnTitle(uint32_t pgn);         // "Electronic Engine Controller 1", nullptr when unknown
const char* J1939AddressName(uint8_t address);   // "Engine #1", nullptr when unknown
const char* J1939AbortReasonName(uint8_t reason);

struct TJ1939Name {
  uint32_t IdentityNumber = 0;      // 21 bits
  uint16_t ManufacturerCode = 0;    // 11 bits
  uint8_t EcuInstance = 0;          // 3 bits
  uint8_t FunctionInstance = 0;     // 5 bits
  uint8_t Function = 0;
  uint8_t VehicleSystem = 0;        // 7 bits
  uint8_t VehicleSystemInstance = 0;  // 4 bits
  uint8_t IndustryGroup = 0;        // 3 bits
  bool ArbitraryAddressCapable = false;
};
TJ1939Name DecodeJ1939Name(std::span<const uint8_t, 8> bytes);

struct TJ1939Dtc {
  uint32_t Spn = 0;
  uint8_t Fmi = 0;
  uint8_t Occurrences = 0;
};
// DM1/DM2: the lamp bytes and the DTCs (at most `max`); returns how many.
// A single all-zero DTC means "no active DTC" and is not counted.
int DecodeJ1939Dtcs(std::span<const uint8_t> payload, TJ1939Dtc* dtcs, int max);

class TJ1939Layer final : public TLayerDecoder {
 public:
  static constexpr int kMaxSessions = 32;
  static constexpr uint32_t kMaxSize = 1785;

  TJ1939Layer();
  ~TJ1939Layer() override;

  void Feed(const TCanFrame& frame, int64_t micros, int64_t index, TLayerSink& sink) override;
  void Expire(int64_t micros, TLayerSink& sink) override;
  void Finish(TLayerSink& sink) override;
  void Reset() override;

 private:
  struct TSession {
    bool Active = false;
    bool Bam = false;
    uint8_t Source = 0;
    uint8_t Destination = 0;
    uint8_t Priority = 0;
    uint32_t Pgn = 0;
    uint32_t Size = 0;
    uint8_t Packets = 0;
    uint8_t Next = 1;
    int64_t FirstMicros = 0;
    int64_t LastMicros = 0;
    int64_t FirstFrame = -1;
    uint32_t FrameCount = 0;
    uint32_t Id = 0;  // of the frame that opened it
    std::vector<uint8_t> Data;
    std::vector<int64_t> Frames;
  };

  TSession* Find(uint8_t source, uint8_t destination);
  TSession* Open(uint8_t source, uint8_t destination, TLayerSink& sink);
  void EmitSession(TSession& s, TLayerError error, int64_t when, uint8_t reason, TLayerSink& sink);
  void EmitFrame(const TCanFrame& frame, const TJ1939Id& parts, TLayerError error, int64_t micros, int64_t index,
                 uint8_t reason, TLayerSink& sink);
  int64_t Timeout(const TSession& s) const { return s.Bam ? 750000 : 1250000; }

  std::vector<TSession> Sessions;
  int64_t NextDeadline = INT64_MAX;
};
