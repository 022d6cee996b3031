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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "protocol/KestruneGeneral.h"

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

 private:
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

 private:
  bool TryDecode();
  void PutLocked(uint8_t b);

  std::unique_ptr<TKestrunePacketBuffer> Buffer;
  TCanFrameEvent FOnServiceFrame;
  TCanFrameEvent FOnDataFrame;
  std::mutex Lock;
};
