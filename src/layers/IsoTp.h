#pragma once
// ISO-TP (ISO 15765-2) on classic CAN: puts the payloads that diagnostics
// (UDS, OBD-II) send over several frames back together.
//
// The first byte of a frame (after the address byte with extended or mixed
// addressing) is the protocol control information (PCI):
//
//   PCI        frame              data bytes (normal addressing)     example
//   0L         single (SF)        L = 1..7 payload bytes             02 10 03
//   1L LL      first (FF)         12-bit length, 6 payload bytes     10 14 62 F1 90 57 44 42
//   10 00 LLLLLLLL  first, escape 32-bit length, 2 payload bytes     10 00 00 00 10 00 36 01
//   2N         consecutive (CF)   sequence number N = 1..F, 0..F, 7  21 31 32 33 34 35 36 37
//   3S BS ST   flow control (FC)  S: 0 continue, 1 wait, 2 overflow  30 08 14 (8 frames, 20 ms apart)
//
// Extended addressing puts the target address before the PCI
// (6F1: 12 02 10 03 asks node 12); mixed addressing puts an address
// extension there, the same in both directions. Bytes after the payload are
// padding and ignored.
//
// Which identifiers carry ISO-TP: by default the standard diagnostic ones
//
//   7DF                 functional request (single frames), answered on 7E8..7EF
//   7E0..7E7 / 7E8..7EF tester to ECU n / ECU n to tester (11-bit, normal)
//   18DB33F1            functional request, 29-bit
//   18DAttss            physical, 29-bit: target tt, source ss; answered on 18DAsstt
//
// plus the pairs a user adds (TX:RX with their addressing), which come first.
//
// Every transfer ends as one layer message: complete, or broken off
// ("sequence": a consecutive frame out of order; "unexpected": a consecutive
// frame without a transfer, or a transfer cut short by a new first or single
// frame; after either, the rest of that transfer's consecutive frames are
// skipped until a new first or single frame; "overflow": the receiver
// answered with flow control overflow; "timeout": no frame of the transfer
// for longer than the timeout; "length": a length field the frame cannot
// carry). Flow control frames belong to the transfer they steer: its block
// size and STmin are recorded, Wait frames counted.
//
// State is bounded: at most kMaxChannels conversations at once (the one idle
// longest makes room for a new one), at most kMaxPayload bytes and
// kMaxFrames frame indices kept per message (longer ones are marked
// Truncated). A conversation's buffers are allocated when it is first seen
// and reused after; nothing is allocated per frame.
//
// Thread safety: one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "layers/LayerDecoder.h"

struct TIsoTpPair {
  uint32_t Tx = 0;  // the tester's (requesting) identifier
  uint32_t Rx = 0;  // the answering identifier
  bool Extended = false;  // 29-bit identifiers
  TIsoTpAddressing Addressing = TIsoTpAddressing::Normal;
  int Address = -1;  // extended/mixed: only frames whose first byte is this (0..255); -1 any
  bool operator==(const TIsoTpPair&) const = default;
};

// "7E0:7E8", "6F1:612:ext", "18DA10F1:18DAF110", "700:708:mixed:4A", "6F1:612:ext:12".
// Identifiers in hex; more than three digits or above 7FF make them 29-bit.
bool ParseIsoTpPair(std::string_view text, TIsoTpPair& pair, std::string& error);
std::string FormatIsoTpPair(const TIsoTpPair& pair);

struct TIsoTpConfig {
  bool DefaultPairs = true;
  std::vector<TIsoTpPair> Pairs;
  uint32_t TimeoutMs = 1000;  // consecutive frame timeout
};

class TIsoTpLayer final : public TLayerDecoder {
 public:
  static constexpr int kMaxChannels = 64;
  static constexpr uint32_t kMaxPayload = 64 * 1024;
  static constexpr uint32_t kMaxFrames = 12 * 1024;

  explicit TIsoTpLayer(TIsoTpConfig config = {});
  ~TIsoTpLayer() override;

  void Feed(const TCanFrame& frame, int64_t micros, int64_t index, TLayerSink& sink) override;
  void Expire(int64_t micros, TLayerSink& sink) override;
  void Finish(TLayerSink& sink) override;
  void Reset() override;

  const TIsoTpConfig& Config() const { return FConfig; }
  // Whether the frame's identifier is one of the ISO-TP pairs.
  bool Handles(const TCanFrame& frame) const {
    TRoute route;
    return !frame.Remote && FindRoute(LayerFrameId(frame), frame.Standard, route);
  }

 private:
  struct TRoute {
    TIsoTpAddressing Addressing = TIsoTpAddressing::Normal;
    int Address = -1;
    bool HasPeer = false;
    uint32_t Peer = 0;
  };
  enum class TState : uint8_t { Idle, Receiving, Skipping };
  struct TChannel {
    uint32_t Id = 0;
    bool Standard = true;
    bool Used = false;
    int Address = -1;  // the address byte of this conversation (-1: normal addressing)
    TRoute Route;
    TState State = TState::Idle;
    uint32_t Expected = 0;
    uint32_t Received = 0;
    uint8_t NextSequence = 0;
    int64_t FirstMicros = 0;
    int64_t LastMicros = 0;
    int64_t FirstFrame = -1;
    uint32_t FrameCount = 0;
    bool FlowControl = false;
    uint8_t BlockSize = 0;
    uint8_t StMin = 0;
    uint8_t Waits = 0;
    uint64_t LastUse = 0;
    std::vector<uint8_t> Data;
    std::vector<int64_t> Frames;
  };

  bool FindRoute(uint32_t id, bool standard, TRoute& route) const;
  TChannel* Find(uint32_t id, bool standard, int address);
  // The conversation's slot, made when new; nullptr when every slot holds a
  // transfer and `evict` is false.
  TChannel* Take(uint32_t id, bool standard, int address, const TRoute& route, TLayerSink& sink, bool evict);
  void Start(TChannel& c, int64_t micros, int64_t index);
  void AddFrame(TChannel& c, int64_t micros, int64_t index);
  void Append(TChannel& c, const uint8_t* bytes, uint32_t count);
  void EmitChannel(TChannel& c, TLayerError error, int64_t when, TLayerSink& sink);
  void EmitSingle(uint32_t id, bool standard, int address, const TRoute& route, TLayerError error,
                  const uint8_t* bytes, uint32_t count, uint32_t length, int64_t micros, int64_t index,
                  TLayerSink& sink);
  void FlowControl(const TCanFrame& frame, uint32_t id, int offset, int64_t micros, int64_t index, TLayerSink& sink);
  void UpdateDeadline();

  TIsoTpConfig FConfig;
  int64_t TimeoutMicros;
  std::vector<TChannel> Channels;  // kMaxChannels, made once
  int64_t NextDeadline = INT64_MAX;
  uint64_t UseCounter = 0;
};
