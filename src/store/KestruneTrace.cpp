#include "store/KestruneTrace.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

// The per-frame cost of a long capture.
static_assert(sizeof(TKestruneTraceItem) == 20);

TKestruneTraceItem::TKestruneTraceItem(const TCanFrame& frame, uint16_t subMillis)
    : FId(frame.Id),
      FTimeStamp(frame.TimeStamp),
      FDlc(static_cast<uint8_t>(frame.Dlc)),
      Flags(static_cast<uint8_t>((frame.Remote ? kRemote : 0) | (frame.Standard ? kStandard : 0))),
      FSubMillis(subMillis < 1000 ? subMillis : 999) {
  for (int i = 0; i < 8; ++i) FData[i] = frame.Data[i];
}

void TKestruneTraceItem::FormatLine(std::string& text) const {
  text.clear();
  text.append("ts: ");
  AppendDecimal(text, FTimeStamp);
  text.append("  id: ");
  AppendHexId(text, FId, Standard());
  text.append("  l: ");
  AppendDecimal(text, Dlc());
  text.append("  ");
  if (Remote()) {
    text.append("Request");
    return;
  }
  text.append("data: ");
  const int shown = FDlc > 8 ? 8 : FDlc;
  for (int i = 0; i < shown; ++i) {
    AppendHexByte(text, FData[i]);
    text.push_back(' ');
  }
}

std::string TKestruneTraceItem::FormatLine() const {
  std::string text;
  FormatLine(text);
  return text;
}

TKestruneTraceList::TKestruneTraceList() : Chunks(NewDirectory()) {}

TKestruneTraceList::~TKestruneTraceList() = default;

TKestruneTraceList::TDirectory TKestruneTraceList::NewDirectory() {
  TDirectory directory;
  directory.reserve(kMaxChunks);
  return directory;
}

void TKestruneTraceList::AddFrame(const TCanFrame& frame, uint16_t subMillis) {
  const TKestruneTraceItem item(frame, subMillis);
  TChunk spare;  // allocated outside the lock when the last chunk is full
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(Lock);
      if (FCount == kMaxCount) return;
      const std::size_t chunk = static_cast<std::size_t>(FCount) >> kChunkShift;
      if (chunk == Chunks.size() && spare) Chunks.push_back(std::move(spare));
      if (chunk < Chunks.size()) {
        Chunks[chunk][FCount & kChunkMask] = item;
        ++FCount;
        return;
      }
    }
    // Only the reader appends, so the chunk is still needed after relocking;
    // a Clear in between leaves the list empty, which needs one as well.
    spare.reset(new (std::nothrow) TKestruneTraceItem[kChunkSize]);
    if (!spare) return;
  }
}

void TKestruneTraceList::Clear() {
  TDirectory old = NewDirectory();
  TRetired retired;
  {
    std::lock_guard<std::mutex> guard(Lock);
    Chunks.swap(old);
    if (Following) {
      // Even when the follower has had every entry, its last run may point
      // into these chunks until it asks for the next one.
      retired.Count = FCount;
      retired.Next = FollowNext;
      retired.Chunks = std::move(old);
      Retired.push_back(std::move(retired));
      FollowNext = 0;
    }
    FCount = 0;
  }
  // The chunks are freed here, after the lock is released.
}

bool TKestruneTraceList::StartFollowing(int32_t from) {
  std::lock_guard<std::mutex> guard(Lock);
  if (Following) return false;
  Following = true;
  FollowNext = from < 0 || from > FCount ? FCount : from;
  return true;
}

void TKestruneTraceList::StopFollowing() {
  std::vector<TRetired> retired;
  {
    std::lock_guard<std::mutex> guard(Lock);
    Following = false;
    FollowNext = 0;
    retired.swap(Retired);
  }
}

const TKestruneTraceItem* TKestruneTraceList::Follow(int32_t& count) {
  std::vector<TRetired> finished;  // freed after the lock is released
  std::lock_guard<std::mutex> guard(Lock);
  count = 0;
  if (!Following) return nullptr;
  // The follower asks again, so it is done with the run it had before.
  auto exhausted = Retired.begin();
  while (exhausted != Retired.end() && exhausted->Next >= exhausted->Count) ++exhausted;
  if (exhausted != Retired.begin()) {
    finished.assign(std::make_move_iterator(Retired.begin()), std::make_move_iterator(exhausted));
    Retired.erase(Retired.begin(), exhausted);
  }
  auto runOf = [&count](const TDirectory& chunks, int32_t total, int32_t& next) {
    const int64_t chunkEnd = (int64_t{next} | kChunkMask) + 1;
    count = static_cast<int32_t>(std::min<int64_t>(total, chunkEnd) - next);
    const TKestruneTraceItem* run = &chunks[static_cast<std::size_t>(next) >> kChunkShift][next & kChunkMask];
    next += count;
    return run;
  };
  if (!Retired.empty()) {
    TRetired& oldest = Retired.front();
    return runOf(oldest.Chunks, oldest.Count, oldest.Next);
  }
  if (FollowNext < FCount) return runOf(Chunks, FCount, FollowNext);
  return nullptr;
}

int32_t TKestruneTraceList::Count() const {
  std::lock_guard<std::mutex> guard(Lock);
  return FCount;
}

const TKestruneTraceItem* TKestruneTraceList::ItemAt(int32_t index) const {
  std::lock_guard<std::mutex> guard(Lock);
  if (index < 0 || index >= FCount) return nullptr;
  return &Chunks[static_cast<std::size_t>(index) >> kChunkShift][index & kChunkMask];
}

const TKestruneTraceItem* TKestruneTraceList::Span(int32_t index, int32_t& count) const {
  std::lock_guard<std::mutex> guard(Lock);
  if (index < 0 || index >= FCount) {
    count = 0;
    return nullptr;
  }
  // FCount is read under the lock that AddFrame held while it wrote the
  // entries below it, so all of them are complete.
  const int64_t chunkEnd = (int64_t{index} | kChunkMask) + 1;
  count = static_cast<int32_t>(std::min<int64_t>(FCount, chunkEnd) - index);
  return &Chunks[static_cast<std::size_t>(index) >> kChunkShift][index & kChunkMask];
}
