/*
 * Provides names for layer kinds and errors, and the storage behind TLayerMessageList. Emit copies
 * each message into a fixed chunk slot, and its payload and frame indices into the current arena.
 * It allocates new chunks and arenas outside the lock and installs them on a retry. Count and
 * ItemAt read under the same lock. Clear swaps everything out at once, so the memory is freed
 * without holding the lock.
 */
#include "layers/LayerMessage.h"

#include <algorithm>
#include <cstring>
#include <new>

const char* LayerKindName(TLayerKind kind) {
  switch (kind) {
    case TLayerKind::IsoTp: return "isotp";
    case TLayerKind::Uds: return "uds";
    case TLayerKind::Obd2: return "obd2";
    case TLayerKind::J1939: return "j1939";
    case TLayerKind::CanOpen: return "canopen";
  }
  return "isotp";
}

const char* LayerErrorName(TLayerError error) {
  switch (error) {
    case TLayerError::None: return nullptr;
    case TLayerError::Timeout: return "timeout";
    case TLayerError::Sequence: return "sequence";
    case TLayerError::Unexpected: return "unexpected";
    case TLayerError::Overflow: return "overflow";
    case TLayerError::Length: return "length";
    case TLayerError::Abort: return "abort";
  }
  return nullptr;
}

TLayerMessageList::TLayerMessageList() {
  Chunks.reserve(kMaxChunks);
  Arenas.reserve(kMaxArenas);
}

TLayerMessageList::~TLayerMessageList() = default;

namespace {
// Rounds up to a multiple of 8 so the frame indices stored after the payload stay aligned for
// int64_t: 5 bytes become 8, and 8 stay 8.
constexpr std::size_t Aligned(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }
}  // namespace

void TLayerMessageList::Emit(const TLayerMessage& message, std::span<const uint8_t> payload,
                             std::span<const int64_t> frames) {
  const std::size_t payloadBytes = Aligned(payload.size());
  const std::size_t need = payloadBytes + frames.size() * sizeof(int64_t);
  if (need > kArenaBytes) return;  // the layers keep far less than this per message
  std::unique_ptr<TLayerMessage[]> spareChunk;
  TArena spareArena;
  // Chunks and arenas are allocated outside the lock. Only this thread adds,
  // so what was missing when the lock was dropped is still missing when it
  // is taken again (or a Clear emptied the list, which then needs it too).
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A first pass finds what is missing, the allocations follow outside the lock, and the next
    // pass installs them; after three passes without room the message is dropped.
    bool needChunk = false;
    bool needArena = false;
    {
      std::lock_guard<std::mutex> guard(Lock);
      if (FCount == kMaxCount) return;
      const std::size_t chunk = static_cast<std::size_t>(FCount) >> kChunkShift;
      // The spare chunk is installed only when the next slot lies in a chunk not yet present.
      if (chunk == Chunks.size() && spareChunk) Chunks.push_back(std::move(spareChunk));
      const bool arenaRoom = !Arenas.empty() && Arenas.back().Size - Arenas.back().Used >= need;
      // A new arena replaces the current one only when the current one lacks room; the bytes left
      // in the old arena stay unused, and at kMaxArenas the message is dropped.
      if (!arenaRoom && spareArena.Bytes) {
        if (Arenas.size() == kMaxArenas) return;
        Arenas.push_back(std::move(spareArena));
        spareArena = TArena{};
      }
      needChunk = chunk >= Chunks.size();
      needArena = Arenas.empty() || Arenas.back().Size - Arenas.back().Used < need;
      if (!needChunk && !needArena) {
        TArena& arena = Arenas.back();
        unsigned char* at = arena.Bytes.get() + arena.Used;
        arena.Used += need;
        // The low kChunkShift bits of FCount pick the slot: FCount 4097 is slot 1 of chunk 1.
        TLayerMessage& item = Chunks[chunk][FCount & (kChunkSize - 1)];
        item = message;
        if (!payload.empty()) std::memcpy(at, payload.data(), payload.size());
        if (!frames.empty()) std::memcpy(at + payloadBytes, frames.data(), frames.size() * sizeof(int64_t));
        // The stored pointers point into the arena, overwriting whatever PayloadData and FrameData
        // the caller's message carried.
        item.Stored = static_cast<uint32_t>(payload.size());
        item.IndexCount = static_cast<uint32_t>(frames.size());
        item.PayloadData = at;
        item.FrameData = reinterpret_cast<const int64_t*>(at + payloadBytes);
        ++FCount;
        return;
      }
    }
    if (needChunk) {
      // A failed allocation drops the message instead of throwing.
      spareChunk.reset(new (std::nothrow) TLayerMessage[kChunkSize]);
      if (!spareChunk) return;
    }
    if (needArena) {
      spareArena.Bytes.reset(new (std::nothrow) unsigned char[kArenaBytes]);
      if (!spareArena.Bytes) return;
      spareArena.Size = kArenaBytes;
      spareArena.Used = 0;
    }
  }
}

void TLayerMessageList::Clear() {
  std::vector<std::unique_ptr<TLayerMessage[]>> oldChunks;
  std::vector<TArena> oldArenas;
  oldChunks.reserve(kMaxChunks);
  oldArenas.reserve(kMaxArenas);
  {
    std::lock_guard<std::mutex> guard(Lock);
    // Swapping with vectors that already hold the reserved capacity keeps the directories
    // preallocated; every pointer ItemAt handed out dies when the old vectors leave scope.
    Chunks.swap(oldChunks);
    Arenas.swap(oldArenas);
    FCount = 0;
  }
  // The old chunks are freed here, outside the lock.
}

int32_t TLayerMessageList::Count() const {
  std::lock_guard<std::mutex> guard(Lock);
  return FCount;
}

const TLayerMessage* TLayerMessageList::ItemAt(int32_t index) const {
  std::lock_guard<std::mutex> guard(Lock);
  if (index < 0 || index >= FCount) return nullptr;
  // The pointer stays usable after the lock is released because chunks never move until Clear.
  return &Chunks[static_cast<std::size_t>(index) >> kChunkShift][index & (kChunkSize - 1)];
}
