#pragma once
// The trace list: every data frame in order of arrival, rendered as a text
// line on demand.
//
// Thread safety: AddFrame runs on the reader thread (or, while no reader runs,
// on the consumer thread, which then fills the list from a capture file);
// Count, ItemAt and Clear on the consumer (UI) thread. Each call holds the
// list's lock for constant time (Clear with a follower: see below). Entries
// are stored compactly in fixed-size chunks, so appending never
// moves an entry: an entry fetched with ItemAt stays valid, and may be
// formatted outside the lock, until the consumer itself calls Clear.
// AddFrame allocates once per chunk of entries, never per frame. A frame that
// finds the list at kMaxCount entries, or no memory for a new chunk, is not
// stored.
//
// Span hands the consumer a run of entries for one lock instead of one lock
// per entry: a scan over millions of entries reads them in place, chunk by
// chunk, while the reader thread goes on appending behind the run.
//
// A follower (a recorder writing the capture to a file) is a second reader on
// a thread of its own that must see every entry once, in order, even when
// the consumer clears the list before the follower got to the entries: while
// a follower is registered, Clear keeps the entries it takes away for it, and
// frees them only once Follow has handed them out and moved past them.
//
// The consumer thread may be its own follower (kestrune-dump is): following
// the list and clearing it once the follower has had a chunk's worth keeps
// only what the follower has not yet had, so memory stays flat however long
// a capture runs, while the reader thread goes on appending without waiting.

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
  explicit TKestruneTraceItem(const TCanFrame& frame, uint16_t subMillis = 0);

  uint32_t Id() const { return FId; }
  uint32_t TimeStamp() const { return FTimeStamp; }
  // Microseconds past TimeStamp's millisecond (0..999): known for frames read
  // from a capture file, 0 for frames the adapter reports.
  uint16_t SubMillis() const { return FSubMillis; }
  bool Remote() const { return (Flags & kRemote) != 0; }
  bool Standard() const { return (Flags & kStandard) != 0; }
  int32_t Dlc() const { return FDlc; }
  uint8_t Data(int index) const { return FData[index]; }  // 0..7
  const uint8_t* DataBytes() const { return FData; }
  // The frame as the adapter reported it (its millisecond time stamp).
  TCanFrame Frame() const {
    TCanFrame frame;
    frame.Id = FId;
    frame.Dlc = FDlc;
    for (int i = 0; i < 8; ++i) frame.Data[i] = FData[i];
    frame.Remote = Remote();
    frame.Standard = Standard();
    frame.TimeStamp = FTimeStamp;
    return frame;
  }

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
  uint16_t FSubMillis = 0;  // fills what alignment would leave empty
};

class TKestruneTraceList {
 public:
  TKestruneTraceList();
  virtual ~TKestruneTraceList();
  TKestruneTraceList(const TKestruneTraceList&) = delete;
  TKestruneTraceList& operator=(const TKestruneTraceList&) = delete;

  void AddFrame(const TCanFrame& frame, uint16_t subMillis = 0);  // reader thread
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

  // Consumer thread: registers the follower, which starts with entry `from`
  // (the next entry appended when negative or beyond the list; false when
  // one is registered already), and unregisters it again (after the
  // follower's last Follow has returned).
  bool StartFollowing(int32_t from = -1);
  void StopFollowing();
  // Follower thread: the next run of entries the follower has not had, in
  // order of arrival, entries cleared meanwhile first; `count` (at least 1)
  // of them start at the pointer returned. nullptr and count 0 when there
  // is nothing new. The run stays valid and unchanged until the next Follow
  // or StopFollowing, whatever the consumer clears meanwhile.
  const TKestruneTraceItem* Follow(int32_t& count);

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

  // Entries a Clear took away while a follower was registered.
  struct TRetired {
    TDirectory Chunks;
    int32_t Count = 0;
    int32_t Next = 0;  // the first entry the follower has not had
  };

  mutable std::mutex Lock;  // guards everything below
  TDirectory Chunks;        // capacity kMaxChunks, filled in order
  int32_t FCount = 0;
  bool Following = false;
  int32_t FollowNext = 0;  // in Chunks: the first entry the follower has not had
  // Oldest first. A batch stays after its last run went out, until the
  // follower's next Follow shows it is done with that run.
  std::vector<TRetired> Retired;
};
