#pragma once
// The receive parser: turns the adapter's byte stream into TCanFrame records.
//
// No framing state machine: escape bytes (0xA5) are removed, the last 21 stored
// bytes are kept in a ring, and after every stored byte the window is tested as
// a wire frame (AA AA, 16-byte body, additive checksum, 55 55). A valid window
// is dispatched, service frames (marker 0xFF) to OnServiceFrame and all others
// to OnDataFrame, and the ring starts empty again.
//
// Thread safety: PutByte runs on one thread (the reader). ResetBuffer and the
// hook assignments may come from any other thread at the same time. One lock,
// held by PutByte from storing the byte to the end of the reset after a
// dispatch, makes this safe: a reset never interleaves with a byte, a dispatch
// sees a hook wholly before or wholly after a change, and once a hook change
// has returned the previous handler is neither running nor called again.
// Hooks run under that lock and must not call back into the parser.
//
// Link health: the parser also counts what it is fed (LinkStats). The counters
// are plain numbers written under the same lock by PutByte/PutBytes, so the
// reader pays no atomic operation per byte; LinkStats copies them under the
// lock and may be called from any thread (it may wait for the block of bytes
// being parsed, never the reader for it beyond a copy of six numbers).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "protocol/KestruneGeneral.h"

// What the parser has been fed since its counters were last reset. Every
// received byte is in exactly one of three places, so
//   Bytes == FrameBytes + NoiseBytes + PendingBytes
// An escape byte counts with the byte it escapes: an escaped header byte of a
// delivered frame is a frame byte, an escape followed by noise is noise.
struct TKestruneLinkStats {
  uint64_t Bytes = 0;          // received bytes, escape bytes included
  uint64_t DataFrames = 0;     // frames delivered to OnDataFrame (or dropped there for want of a hook)
  uint64_t ServiceFrames = 0;  // frames delivered to OnServiceFrame (or dropped likewise)
  uint64_t FrameBytes = 0;     // received bytes that formed those frames
  // Received bytes that ended up in no frame: pushed out of the window without
  // completing one, or thrown away by ResetBuffer. A resynchronisation after
  // noise or a damaged frame shows here.
  uint64_t NoiseBytes = 0;
  // Received bytes still held as the start of a possible frame (at most 21
  // stored bytes plus their escapes): neither frame nor noise yet.
  uint64_t PendingBytes = 0;
};

class TKestrunePacketBuffer {
 public:
  static constexpr int kWindowSize = 21;
  TKestrunePacketBuffer() { Reset(); }

  void Reset();
  // Stores one byte (after the escape step); true when at least 21 bytes are
  // stored, so the window can be tested.
  bool Put(uint8_t b);
  bool IsFilled() const { return Stored >= kWindowSize; }
  // The last 21 stored bytes, oldest first.
  void GetWindow(uint8_t (&window)[kWindowSize]) const;
  // While filled: the window starts with AA AA and ends with 55 55. Read in
  // place, so noise is turned away without copying the window.
  bool HasHeaderAndTrailer() const;

  // Received bytes (escape bytes included) behind the bytes stored since the
  // last reset that are still in the window, plus a pending escape byte.
  uint32_t HeldRawBytes() const;

 private:
  // Which stored bytes came escaped: for each escape since the last reset,
  // the number (Laps * 21 + Pos) that the byte it escapes is stored under,
  // the newest at (Escapes - 1) % kEscapeMemory. Recorded only when an escape
  // arrives, so the common byte costs nothing extra; at most 21 window bytes
  // and one pending escape can matter, so a few more entries suffice.
  static constexpr uint32_t kEscapeMemory = 32;
  uint32_t EscapeAt[kEscapeMemory] = {};
  uint32_t Escapes = 0;
  uint32_t Laps = 0;  // times Pos went round since the last reset

  uint8_t Ring[kWindowSize] = {};
  int32_t Oldest = 0;
  int32_t Pos = 0;
  int32_t Stored = 0;  // held at 21 once reached, so a long stream without a frame never wraps it
  bool Escaped = false;
};

class TKestrunePacketParser {
 public:
  TKestrunePacketParser();
  virtual ~TKestrunePacketParser();
  TKestrunePacketParser(const TKestrunePacketParser&) = delete;
  TKestrunePacketParser& operator=(const TKestrunePacketParser&) = delete;

  // One received byte. Allocates nothing.
  void PutByte(uint8_t b);
  // The bytes of one port read, in order, exactly as that many PutByte calls,
  // but taking the lock once for the whole (small) block.
  void PutBytes(const uint8_t* bytes, size_t count);
  // Discards a partly received frame (and a pending escape).
  void ResetBuffer();

  void SetOnServiceFrame(TCanFrameEvent hook);
  void SetOnDataFrame(TCanFrameEvent hook);
  // Clears OnServiceFrame only if it is still `expected`; a hook that someone
  // else took since is left alone. True when it was cleared.
  bool ClearOnServiceFrameIf(const TCanFrameEvent& expected);
  TCanFrameEvent OnServiceFrame();
  TCanFrameEvent OnDataFrame();

  // The link-health counters; any thread.
  TKestruneLinkStats LinkStats();
  // Zeroes the counters and, so that they add up from here on, discards a
  // partly received frame as ResetBuffer does (without counting it as noise).
  // Called when a new connection starts.
  void ResetLinkStats();

 private:
  bool TryDecode();
  void PutLocked(uint8_t b);

  std::unique_ptr<TKestrunePacketBuffer> Buffer;
  TCanFrameEvent FOnServiceFrame;
  TCanFrameEvent FOnDataFrame;
  // Guarded by Lock. Noise is what is neither frame nor pending: counting it
  // byte by byte would cost the reader a dependent add per byte.
  uint64_t FBytes = 0;
  uint64_t FDataFrames = 0;
  uint64_t FServiceFrames = 0;
  uint64_t FFrameBytes = 0;
  std::mutex Lock;
};
