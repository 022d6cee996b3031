#pragma once
// The trace list: every data frame in order of arrival, rendered as a text
// line on demand.
//
// Thread safety: AddFrame runs on the reader thread; Count, ItemAt and Clear
// on the consumer (UI) thread. Each call holds the list's lock for constant
// time. Entries are stored compactly in fixed-size chunks, so appending never
// moves an entry: an entry fetched with ItemAt stays valid, and may be
// formatted outside the lock, until the consumer itself calls Clear.
// AddFrame allocates once per chunk of entries, never per frame. A frame that
// finds the list at kMaxCount entries, or no memory for a new chunk, is not
// stored.
//
// Span hands the consumer a run of entries for one lock instead of one lock
// per entry: a scan over millions of entries reads them in place, chunk by
// chunk, while the reader thread goes on appending behind the run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/KestruneGeneral.h"

class TKestruneTraceItem {
 public:
  TKestruneTraceItem() = default;
  explicit TKestruneTraceItem(const TCanFrame& frame);

  uint32_t Id() const { return FId; }
  uint32_t TimeStamp() const { return FTimeStamp; }
  bool Remote() const { return (Flags & kRemote) != 0; }
  bool Standard() const { return (Flags & kStandard) != 0; }
  int32_t Dlc() const { return FDlc; }
  uint8_t Data(int index) const { return FData[index]; }  // 0..7
  const uint8_t* DataBytes() const { return FData; }

  // "ts: 500  id: 123  l: 2  data: 0A FF " / "ts: 77  id: 00012345  l: 8  Request"
  void FormatLine(std::string& text) const;
  std::string FormatLine() const;

 private:
  static constexpr uint8_t kRemote = 1;
  static constexpr uint8_t kStandard = 2;
  uint32_t FId = 0;
  uint32_t FTimeStamp = 0;
  uint8_t FData[8] = {};
  uint8_t FDlc = 0;  // the wire carries one byte, so 0..255 fits
  uint8_t Flags = 0;
};

class TKestruneTraceList {
 public:
  TKestruneTraceList();
  virtual ~TKestruneTraceList();
  TKestruneTraceList(const TKestruneTraceList&) = delete;
  TKestruneTraceList& operator=(const TKestruneTraceList&) = delete;

  void AddFrame(const TCanFrame& frame);          // reader thread
  void Clear();                                   // consumer thread
  int32_t Count() const;
  const TKestruneTraceItem* ItemAt(int32_t index) const;  // nullptr outside 0..Count()-1
  // Consumer thread. The entries from `index` up to the end of its chunk or
  // of the list, whichever comes first: `count` (at least 1) of them start at
  // the pointer returned. nullptr and count 0 outside 0..Count()-1. All
  // `count` entries are complete and stay where they are, unchanged, until
  // the consumer calls Clear; entries appended meanwhile come after them.
  //
  //   for (int32_t i = from, n = 0; const TKestruneTraceItem* run = list.Span(i, n); i += n)
  //     for (int32_t k = 0; k < n; ++k) use(run[k]);
  const TKestruneTraceItem* Span(int32_t index, int32_t& count) const;
  // A run never crosses a multiple of this many entries, so a scan backwards
  // finds the start of an entry's run by rounding its index down.
  static constexpr int32_t kRunSize = int32_t{1} << 14;

  // Count() never passes this: frames beyond it are not stored.
  static constexpr int32_t kMaxCount = INT32_MAX;

 private:
  // Entries live in chunks of kChunkSize that are never moved or resized, so
  // a pointer from ItemAt stays valid while later entries are appended. The
  // directory is reserved for the largest possible list up front (address
  // space only; its pages are touched one pointer per chunk), so appending
  // never reallocates it. Chunks are allocated and freed outside the lock.
  static constexpr int kChunkShift = 14;
  static_assert(kRunSize == int32_t{1} << kChunkShift);
  static constexpr int32_t kChunkSize = int32_t{1} << kChunkShift;
  static constexpr int32_t kChunkMask = kChunkSize - 1;
  static constexpr std::size_t kMaxChunks =
      (static_cast<std::size_t>(kMaxCount) + kChunkSize - 1) / kChunkSize;
  using TChunk = std::unique_ptr<TKestruneTraceItem[]>;
  using TDirectory = std::vector<TChunk>;
  static TDirectory NewDirectory();

  mutable std::mutex Lock;  // guards Chunks and FCount
  TDirectory Chunks;        // capacity kMaxChunks, filled in order
  int32_t FCount = 0;
};
