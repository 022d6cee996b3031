#pragma once
// The frame table: one row per identifier and frame kind (remote flag,
// standard/extended), sorted by RowKey, holding the latest data, a frame count
// and a smoothed period.
//
// Hand-over between the reader thread and the consumer (UI) thread:
// - AddFrame runs on the reader thread and never waits for the consumer: it
//   only decides whether the frame is gathered (it is when OnNewItem is
//   assigned at that moment) and appends it to a small locked queue. A frame
//   that arrives while OnNewItem is unassigned never enters the table, even if
//   the queue is applied later.
// - ApplyPending runs on the consumer thread: it applies the queued frames in
//   arrival order, creating and changing rows there and raising OnNewItem and
//   OnChanged there, so the index in each OnNewItem matches the view's rows.
//   The window calls it on its 100 ms timer and once more when the connection
//   closes.
// - Clear, SetOnNewItem, Count and ItemAt run on the consumer thread. Clear also
//   discards gathered frames not yet applied. No gathered frame is lost or
//   applied twice. The lock is held only for a queue append or a queue swap,
//   never while a notification runs.
// - SetOnNewItem first applies the frames gathered under the previous hook, so
//   they reach the listener that was hooked when they arrived; frames arriving
//   after it returns are gathered (or not) by the new hook.
// - The hooks run inside ApplyPending or SetOnNewItem and must not call
//   ApplyPending, Clear or SetOnNewItem themselves.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/KestruneGeneral.h"

// Bit 0: 1 for a data frame, 0 for a remote request. Bit 1: 1 for an extended
// identifier. Bits 2..31: bits 0..29 of Id.
uint32_t RowKey(uint32_t id, bool remote, bool standard);

class TKestruneTableItem {
 public:
  TKestruneTableItem(uint32_t id, bool remote, bool standard);

  // Allocates nothing. Count stops at INT32_MAX rather than overflowing.
  void ApplyFrame(const TCanFrame& frame);
  // Data[index] for 0..7, 255 for any other index.
  uint8_t DataByte(int32_t index) const;

  uint32_t Key() const { return FKey; }
  uint32_t Id() const { return FId; }
  bool Remote() const { return FRemote; }
  bool Standard() const { return FStandard; }
  int32_t Count() const { return FCount; }
  // The smoothed interval rounded to whole milliseconds; never negative, 0
  // until the second frame.
  int32_t Period() const;
  // The same average unrounded, in 1/65536 ms.
  int64_t PeriodFine() const { return FPeriodFine; }
  static constexpr int kPeriodFractionBits = 16;
  int32_t Dlc() const { return FDlc; }
  uint32_t LastTimeStamp() const { return FLastTimeStamp; }

  TMethod<> OnChanged;  // raised after every change of the row

 private:
  uint32_t FKey;
  uint32_t FId;
  bool FRemote;
  int32_t FCount = 0;
  // Kept with sub-millisecond precision: a whole-millisecond state with
  // truncating division would settle up to 7 ms below the true interval.
  int64_t FPeriodFine = 0;
  int32_t FDlc = 0;
  uint8_t FData[8] = {};
  uint32_t FLastTimeStamp = 0;
  bool FStandard;
};

// OnNewItem(row, index): index is the insertion position, -1 when appended.
using TNewItemEvent = TMethod<TKestruneTableItem*, int32_t>;

class TKestruneTable {
 public:
  TKestruneTable();
  virtual ~TKestruneTable();
  TKestruneTable(const TKestruneTable&) = delete;
  TKestruneTable& operator=(const TKestruneTable&) = delete;

  // Reader thread.
  void AddFrame(const TCanFrame& frame);

  // Consumer thread.
  void ApplyPending();
  void Clear();
  void SetOnNewItem(TNewItemEvent hook);
  TNewItemEvent OnNewItem() const;
  int32_t Count() const;
  TKestruneTableItem* ItemAt(int32_t index) const;  // nullptr outside 0..Count()-1
  // Gathered frames that Clear has thrown away before they were applied, in
  // total since construction: gathered = applied + discarded.
  uint64_t DiscardedFrames() const { return FDiscarded; }

 private:
  void Apply(const TCanFrame& frame);
  // The row with `key`, or nullptr and the insertion position (-1: append).
  // A binary search over the sorted rows: the same row and position as a
  // walk from the first row that stops at the first key not smaller.
  TKestruneTableItem* FindRow(uint32_t key, int32_t& index) const;
  // Consumer thread: applies `Applying` in order, then empties it.
  void ApplyTaken();

  std::vector<std::unique_ptr<TKestruneTableItem>> Items;
  TNewItemEvent FOnNewItem;
  uint64_t FDiscarded = 0;

  mutable std::mutex Lock;          // guards Gathering and Pending
  bool Gathering = false;           // OnNewItem assigned, as the reader sees it
  std::vector<TCanFrame> Pending;   // gathered, not yet applied
  std::vector<TCanFrame> Applying;  // consumer's swap buffer, capacity kept
};
