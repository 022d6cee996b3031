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
  Laps = 0;
}

bool TKestrunePacketBuffer::Put(uint8_t b) {
  if (b == kEscape && !Escaped) {
    Escaped = true;
    EscapeAt[Escapes++ % kEscapeMemory] = Laps * kWindowSize + static_cast<uint32_t>(Pos);
    return false;
  }
  Escaped = false;
  Ring[Pos] = b;
  if (++Pos == kWindowSize) {
    Pos = 0;
    ++Laps;
  }
  if (Stored < kWindowSize) ++Stored;
  if (Stored >= kWindowSize) Oldest = Pos;
  return Stored >= kWindowSize;
}

void TKestrunePacketBuffer::GetWindow(uint8_t (&window)[kWindowSize]) const {
  const int head = kWindowSize - Oldest;
  std::memcpy(window, Ring + Oldest, static_cast<size_t>(head));
  std::memcpy(window + head, Ring, static_cast<size_t>(Oldest));
}

uint32_t TKestrunePacketBuffer::HeldRawBytes() const {
  // The held bytes are the last Stored ones before number `next`; a pending
  // escape is recorded under `next` itself. Escapes are recorded in order, so
  // the walk from the newest stops at the first one for a byte gone.
  const uint32_t next = Laps * kWindowSize + static_cast<uint32_t>(Pos);
  const uint32_t first = next - static_cast<uint32_t>(Stored);
  uint32_t raw = static_cast<uint32_t>(Stored);
  const uint32_t known = Escapes < kEscapeMemory ? Escapes : kEscapeMemory;
  for (uint32_t k = 1; k <= known; ++k) {
    if (EscapeAt[(Escapes - k) % kEscapeMemory] - first > next - first) break;  // before `first` (mod 2^32)
    ++raw;
  }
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

// Kept this small so that it is inlined into PutBytes' loop: a call per byte
// would cost more than the byte's work. Noise fails the header and trailer
// test in place.
inline void TKestrunePacketParser::PutLocked(uint8_t b) {
  if (!Buffer->Put(b) || !Buffer->HasHeaderAndTrailer()) return;
  // The reset comes after the hook that received the frame has returned.
  if (TryDecode()) Buffer->Reset();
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
  stats.PendingBytes = Buffer->HeldRawBytes();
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

// Called with Lock held, from PutByte only.
bool TKestrunePacketParser::TryDecode() {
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
  FFrameBytes += Buffer->HeldRawBytes();
  const TCanFrameEvent& hook = service ? FOnServiceFrame : FOnDataFrame;
  if (hook.Assigned()) hook(frame);
  return true;
}
