#pragma once
// Layer messages: what the protocol layers (ISO-TP and the diagnostics on top
// of it, later J1939 and CANopen) make of a run of frames, and the list that
// keeps them in fixed chunks like the trace.
//
// A layer decoder is fed the frames in order and hands each finished message
// to a TLayerSink together with its payload and the indices of its frames.
// The message record is fixed in size; the decoded fields (service names,
// DIDs, PIDs, DTCs) are worked out from the payload when shown, by the
// describe functions of each layer, so that nothing but bytes is stored.
//
// A broken sequence is a message of its own (Error != None) and decoding goes
// on; no decoder throws on bad traffic.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

// The highest layer that understood the message.
enum class TLayerKind : uint8_t { IsoTp, Uds, Obd2, J1939, CanOpen };

// Why a transfer broke off. "unexpected": a consecutive frame without a
// transfer, or a transfer cut short by a new first or single frame (the
// standard's unexpected PDU); "length": a frame whose length field does not
// fit the frame.
// "abort": a J1939 transport connection was aborted (AbortReason says why).
enum class TLayerError : uint8_t { None, Timeout, Sequence, Unexpected, Overflow, Length, Abort };

// "isotp", "uds", "obd2", "j1939", "canopen"
const char* LayerKindName(TLayerKind kind);
// nullptr for None; "timeout", "sequence", "unexpected", "overflow", "length", "abort"
const char* LayerErrorName(TLayerError error);

// ISO-TP addressing: normal (the identifier says it all), extended (the first
// data byte is the target address) or mixed (the first data byte is an
// address extension).
enum class TIsoTpAddressing : uint8_t { Normal, Extended, Mixed };

struct TLayerMessage {
  int64_t FirstMicros = 0;  // the first frame's time
  int64_t LastMicros = 0;   // the last frame's time
  // When the message was complete: the last frame's time, or for a timeout
  // the moment the transfer ran out of time.
  int64_t Micros = 0;
  int64_t FirstFrame = -1;   // index of the first frame (trace index, or frame count in a capture)
  uint32_t Id = 0;           // identifier of the sending frames, without flags
  uint32_t PeerId = 0;       // where answers and flow control come from, when HasPeer
  uint32_t Length = 0;       // payload length as announced
  uint32_t FrameCount = 0;   // frames that made the message, flow control included
  TLayerKind Layer = TLayerKind::IsoTp;
  TLayerError Error = TLayerError::None;
  TIsoTpAddressing Addressing = TIsoTpAddressing::Normal;
  uint8_t Address = 0;       // extended/mixed: the first data byte
  bool Standard = true;      // 11-bit identifiers
  bool HasPeer = false;
  bool Truncated = false;    // longer than the payload kept (Length says how long)
  bool FlowControl = false;  // a flow control frame was seen: the three below apply
  uint8_t BlockSize = 0;     // of the first flow control frame
  uint8_t StMin = 0;         // raw STmin byte of the first flow control frame
  uint8_t Waits = 0;         // Wait flow control frames (saturating)
  // J1939: the parameter group, who sent it to whom, and how it travelled.
  uint32_t Pgn = 0;
  uint8_t Priority = 0;
  uint8_t Source = 0;
  uint8_t Destination = 255;  // 255: global
  uint8_t Transport = 0;      // 0 a single frame, 1 BAM, 2 RTS/CTS
  uint8_t AbortReason = 0;
  // CANopen SDO transfers: the object, which way, and an abort's code.
  uint16_t Index = 0;
  uint8_t SubIndex = 0;
  uint8_t Direction = 0;      // 0 none, 1 write (download), 2 read (upload)
  uint32_t AbortCode = 0;
  // Where the list keeps the payload and the frame indices.
  uint32_t Stored = 0;       // payload bytes kept
  uint32_t IndexCount = 0;   // frame indices kept
  const uint8_t* PayloadData = nullptr;
  const int64_t* FrameData = nullptr;

  std::span<const uint8_t> Payload() const { return {PayloadData, Stored}; }
  std::span<const int64_t> Frames() const { return {FrameData, IndexCount}; }
};

// Receives the messages a layer finishes. The spans are valid only during the
// call; the message's PayloadData/FrameData are ignored (the spans hold them).
class TLayerSink {
 public:
  virtual ~TLayerSink() = default;
  virtual void Emit(const TLayerMessage& message, std::span<const uint8_t> payload,
                    std::span<const int64_t> frames) = 0;
};

// Layer messages in order of completion.
//
// Thread safety: Emit (the adding side) runs on one producer thread (the
// reader thread, or the consumer while it decodes a capture); Count, ItemAt
// and Clear on the consumer thread. Each call holds the list's lock for
// constant time. Messages, their payloads and frame indices live in chunks
// that are never moved, so a message fetched with ItemAt, and the spans it
// points to, stay valid until the consumer calls Clear. Adding allocates once
// per chunk, never per message; a message that finds no memory for a chunk is
// dropped.
class TLayerMessageList final : public TLayerSink {
 public:
  TLayerMessageList();
  ~TLayerMessageList() override;
  TLayerMessageList(const TLayerMessageList&) = delete;
  TLayerMessageList& operator=(const TLayerMessageList&) = delete;

  void Emit(const TLayerMessage& message, std::span<const uint8_t> payload,
            std::span<const int64_t> frames) override;
  void Clear();
  int32_t Count() const;
  const TLayerMessage* ItemAt(int32_t index) const;  // nullptr outside 0..Count()-1

  // Count() never passes this (and the payloads never take more than 4 GiB):
  // enough for days of diagnostics, and the directories reserved up front
  // stay small.
  static constexpr int32_t kMaxCount = int32_t{1} << 26;

 private:
  static constexpr int kChunkShift = 12;
  static constexpr int32_t kChunkSize = int32_t{1} << kChunkShift;
  // Payloads and frame indices go into arenas of this many bytes; a longer
  // one gets an arena of its own size.
  static constexpr std::size_t kArenaBytes = 256 * 1024;

  struct TArena {
    std::unique_ptr<unsigned char[]> Bytes;
    std::size_t Size = 0;
    std::size_t Used = 0;
  };
  static constexpr std::size_t kMaxArenas = std::size_t{1} << 14;
  static constexpr std::size_t kMaxChunks = (static_cast<std::size_t>(kMaxCount) + kChunkSize - 1) / kChunkSize;

  mutable std::mutex Lock;  // guards everything below
  std::vector<std::unique_ptr<TLayerMessage[]>> Chunks;  // capacity reserved up front
  std::vector<TArena> Arenas;                            // capacity reserved up front
  int32_t FCount = 0;
};
