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
  Escapes = 0;
}

bool TKestrunePacketBuffer::Put(uint8_t b, uint64_t rawIndex) {
  if (b == kEscape && !Escaped) {
    Escaped = true;
    EscapeAt[Escapes++ % kEscapeMemory] = rawIndex;
    return false;
  }
  Escaped = false;
  Ring[Pos] = b;
  if (++Pos == kWindowSize) Pos = 0;
  if (Stored < kWindowSize) ++Stored;
  if (Stored >= kWindowSize) Oldest = Pos;
  return Stored >= kWindowSize;
}

void TKestrunePacketBuffer::GetWindow(uint8_t (&window)[kWindowSize]) const {
  const int head = kWindowSize - Oldest;
  std::memcpy(window, Ring + Oldest, static_cast<size_t>(head));
  std::memcpy(window + head, Ring, static_cast<size_t>(Oldest));
}

uint32_t TKestrunePacketBuffer::HeldRawBytes(uint64_t rawEnd) const {
  // The held bytes end at rawEnd. Walking the escapes from the newest, each
  // one that lies just before the span counted so far escaped the span's
  // first byte (or is the pending escape at its end), so it widens the span;
  // the first one further back belongs to a byte no longer held.
  uint32_t span = static_cast<uint32_t>(Stored);
  const uint32_t known = Escapes < kEscapeMemory ? Escapes : kEscapeMemory;
  for (uint32_t k = 1; k <= known; ++k) {
    const uint64_t at = EscapeAt[(Escapes - k) % kEscapeMemory];
    if (at + span + 1 < rawEnd) break;
    ++span;
  }
  return span;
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
  PutLocked(b, FBytes++);
}

void TKestrunePacketParser::PutBytes(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> guard(Lock);
  const uint64_t first = FBytes;
  FBytes += count;
  for (size_t i = 0; i < count; ++i) PutLocked(bytes[i], first + i);
}

// Kept this small so that it is inlined into PutBytes' loop: a call per byte
// would cost more than the byte's work. Noise fails the header and trailer
// test in place.
inline void TKestrunePacketParser::PutLocked(uint8_t b, uint64_t rawIndex) {
  if (!Buffer->Put(b, rawIndex) || !Buffer->HasHeaderAndTrailer()) return;
  // The reset comes after the hook that received the frame has returned.
  if (TryDecode(rawIndex + 1)) Buffer->Reset();
}

void TKestrunePacketParser::ResetBuffer() {
  std::lock_guard<std::mutex> guard(Lock);
  Buffer->Reset();  // what it held is noise now
}

TKestruneLinkStats TKestrunePacketParser::LinkStats() {
  std::lock_guard<std::mutex> guard(Lock);
  TKestruneLinkStats stats;
  stats.Bytes = FBytes;
  stats.DataFrames = FDataFrames;
  stats.ServiceFrames = FServiceFrames;
  stats.FrameBytes = FFrameBytes;
  stats.PendingBytes = Buffer->HeldRawBytes(FBytes);
  stats.NoiseBytes = FBytes - FFrameBytes - stats.PendingBytes;
  return stats;
}

void TKestrunePacketParser::ResetLinkStats() {
  std::lock_guard<std::mutex> guard(Lock);
  Buffer->Reset();
  FBytes = 0;
  FDataFrames = 0;
  FServiceFrames = 0;
  FFrameBytes = 0;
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

// Called with Lock held, from PutByte only; the window ends before rawEnd.
bool TKestrunePacketParser::TryDecode(uint64_t rawEnd) {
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
  // Counted here, off the per-byte path, which must stay small enough to be
  // inlined into PutBytes' loop.
  FFrameBytes += Buffer->HeldRawBytes(rawEnd);
  const TCanFrameEvent& hook = service ? FOnServiceFrame : FOnDataFrame;
  if (hook.Assigned()) hook(frame);
  return true;
}
