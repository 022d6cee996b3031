#include "protocol/KestrunePacketParser.h"

#include <cstring>

#include "platform/Tick.h"

namespace {
constexpr uint8_t kEscape = 0xA5;
constexpr uint8_t kHeader = 0xAA;
constexpr uint8_t kTrailer = 0x55;
constexpr uint8_t kServiceMarker = 0xFF;
}  // namespace

void TKestrunePacketBuffer::Reset() {
  Oldest = 0;
  Pos = 0;
  Stored = 0;
  Escaped = false;
}

bool TKestrunePacketBuffer::Put(uint8_t b) {
  if (b == kEscape && !Escaped) {
    Escaped = true;
    return false;
  }
  const uint8_t raw = Escaped ? 2 : 1;
  Escaped = false;
  // Once the ring is full, the byte at Pos is the oldest: it leaves the
  // window without having been part of a frame.
  if (Stored < kWindowSize)
    ++Stored;
  else
    Evicted += RawLen[Pos];
  Ring[Pos] = b;
  RawLen[Pos] = raw;
  if (++Pos == kWindowSize) Pos = 0;
  if (Stored >= kWindowSize) Oldest = Pos;
  return Stored >= kWindowSize;
}

void TKestrunePacketBuffer::GetWindow(uint8_t (&window)[kWindowSize]) const {
  const int head = kWindowSize - Oldest;
  std::memcpy(window, Ring + Oldest, static_cast<size_t>(head));
  std::memcpy(window + head, Ring, static_cast<size_t>(Oldest));
}

uint32_t TKestrunePacketBuffer::HeldRawBytes() const {
  // After a reset the bytes are stored from slot 0 on, so until the ring is
  // full they sit in slots 0..Stored-1; once full, all slots are held.
  uint32_t raw = Escaped ? 1 : 0;
  for (int32_t i = 0; i < Stored; ++i) raw += RawLen[i];
  return raw;
}

bool TKestrunePacketBuffer::HasHeaderAndTrailer() const {
  // Once filled, Oldest is Pos: the last stored byte sits just before it.
  const int32_t last = Pos == 0 ? kWindowSize - 1 : Pos - 1;
  const int32_t beforeLast = last == 0 ? kWindowSize - 1 : last - 1;
  const int32_t second = Oldest == kWindowSize - 1 ? 0 : Oldest + 1;
  return Ring[last] == kTrailer && Ring[beforeLast] == kTrailer && Ring[Oldest] == kHeader &&
         Ring[second] == kHeader;
}

TKestrunePacketParser::TKestrunePacketParser() : Buffer(std::make_unique<TKestrunePacketBuffer>()) {}

TKestrunePacketParser::~TKestrunePacketParser() = default;

void TKestrunePacketParser::PutByte(uint8_t b) {
  std::lock_guard<std::mutex> guard(Lock);
  ++FBytes;
  PutLocked(b);
}

void TKestrunePacketParser::PutBytes(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> guard(Lock);
  FBytes += count;
  for (size_t i = 0; i < count; ++i) PutLocked(bytes[i]);
}

void TKestrunePacketParser::PutLocked(uint8_t b) {
  if (!Buffer->Put(b)) return;
  // The reset comes after the hook that received the frame has returned.
  if (TryDecode()) {
    FFrameBytes += Buffer->HeldRawBytes();
    Buffer->Reset();
  }
}

void TKestrunePacketParser::ResetBuffer() {
  std::lock_guard<std::mutex> guard(Lock);
  FDiscarded += Buffer->HeldRawBytes();
  Buffer->Reset();
}

TKestruneLinkStats TKestrunePacketParser::LinkStats() {
  std::lock_guard<std::mutex> guard(Lock);
  TKestruneLinkStats stats;
  stats.Bytes = FBytes;
  stats.DataFrames = FDataFrames;
  stats.ServiceFrames = FServiceFrames;
  stats.FrameBytes = FFrameBytes;
  stats.NoiseBytes = FDiscarded + Buffer->EvictedRawBytes();
  stats.PendingBytes = Buffer->HeldRawBytes();
  return stats;
}

void TKestrunePacketParser::ResetLinkStats() {
  std::lock_guard<std::mutex> guard(Lock);
  Buffer->Reset();
  Buffer->ClearEvicted();
  FBytes = 0;
  FDataFrames = 0;
  FServiceFrames = 0;
  FFrameBytes = 0;
  FDiscarded = 0;
}

void TKestrunePacketParser::SetOnServiceFrame(TCanFrameEvent hook) {
  std::lock_guard<std::mutex> guard(Lock);
  FOnServiceFrame = hook;
}

void TKestrunePacketParser::SetOnDataFrame(TCanFrameEvent hook) {
  std::lock_guard<std::mutex> guard(Lock);
  FOnDataFrame = hook;
}

bool TKestrunePacketParser::ClearOnServiceFrameIf(const TCanFrameEvent& expected) {
  std::lock_guard<std::mutex> guard(Lock);
  if (!(FOnServiceFrame == expected)) return false;
  FOnServiceFrame = TCanFrameEvent();
  return true;
}

TCanFrameEvent TKestrunePacketParser::OnServiceFrame() {
  std::lock_guard<std::mutex> guard(Lock);
  return FOnServiceFrame;
}

TCanFrameEvent TKestrunePacketParser::OnDataFrame() {
  std::lock_guard<std::mutex> guard(Lock);
  return FOnDataFrame;
}

// Called with Lock held, from PutByte only.
bool TKestrunePacketParser::TryDecode() {
  if (!Buffer->HasHeaderAndTrailer()) return false;
  uint8_t w[TKestrunePacketBuffer::kWindowSize];
  Buffer->GetWindow(w);
  if (w[0] != kHeader || w[1] != kHeader || w[19] != kTrailer || w[20] != kTrailer) return false;
  uint8_t sum = 0;
  for (int i = 2; i <= 17; ++i) sum = static_cast<uint8_t>(sum + w[i]);
  if (sum != w[18]) return false;

  const uint8_t* p = w + 2;
  TCanFrame frame;
  frame.Id = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  std::memcpy(frame.Data, p + 4, 8);
  frame.Dlc = p[12];
  frame.Standard = p[14] == 0;
  frame.Remote = p[15] == 1;
  frame.TimeStamp = Platform::GetTickCount();

  const bool service = p[13] == kServiceMarker;
  ++(service ? FServiceFrames : FDataFrames);
  const TCanFrameEvent& hook = service ? FOnServiceFrame : FOnDataFrame;
  if (hook.Assigned()) hook(frame);
  return true;
}
