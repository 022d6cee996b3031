#pragma once
// Live statistics of the received data frames, kept while they arrive:
//
// - per row (identifier and frame kind, keyed by the frame table's RowKey):
//   count, frames per second, period minimum/mean/maximum/standard deviation,
//   the tick of the first and the last frame, the latest data and, per data
//   byte, when and in which direction it last changed;
// - change tracking with "notches": per row, a mask of data bits the user has
//   declared noise, so that their flicker no longer counts as a change;
// - for the whole capture: the bus bits of every data frame (bus load), and
//   the capture's rate, start and end.
//
//   TKestruneStats stats;                      // owned by the connection manager
//   stats.Reset(rate, startTick);              // a connection starts
//   stats.AddFrame(frame);                     // reader thread, every data frame
//   TKestruneRowStats row;                     // consumer (UI) thread, on its timer:
//   if (stats.Find(RowKey(id, remote, standard), row)) show(row.Count, row.FramesPerSecond(), ...);
//   stats.Notch(now, holdMs);                  // the user presses Notch
//
// Periods come from consecutive frames' 32-bit millisecond ticks (differences
// modulo 2^32), so they are whole milliseconds; their mean and standard
// deviation are doubles in ms. The standard deviation is the population one
// (divided by the number of periods). A row with fewer than two frames has no
// period: frames per second and all four period figures are 0. Two or more
// frames within one tick (a zero span) also give 0 frames per second: the
// rate cannot be measured with millisecond ticks, and 0 is what a row without
// a measurable rate shows everywhere.
//
// Thread safety:
// - AddFrame runs on one thread at a time (the reader). It never waits for
//   another thread and allocates nothing per frame: rows live in chunks of
//   kChunkRows that are allocated when the first row of a chunk appears and
//   never move; the key index is allocated with the object.
// - Find, RowAt, RowCount, Rows, Summary and BusBits may be called from any
//   thread at any time. Each row is published through a sequence counter
//   (a seqlock): a reader copies the row and retries when the writer changed
//   it meanwhile, so every TKestruneRowStats is one consistent state of its
//   row, and the writer never waits for a reader.
// - Notch, ClearNotches and RequestClear belong to one consumer thread (the
//   UI). The notch masks are atomics that the reader thread only reads.
// - Reset and Finish run while AddFrame does not (the manager calls them
//   before the reader starts and after it has ended).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/KestruneGeneral.h"

// Bits a classic CAN data frame occupies on the bus, without stuff bits (as
// can-utils' canbusload counts): 47 + 8n for a standard identifier, 67 + 8n
// for an extended one, n the data bytes (Dlc limited to 0..8; 0 for a remote
// request).
uint32_t CanFrameBits(const TCanFrame& frame);

enum class TByteChange : uint8_t { None, Up, Down };

// One row as it was at one moment: a plain value, consistent in itself.
struct TKestruneRowStats {
  uint32_t Key = 0;  // RowKey(Id, Remote, Standard)
  uint32_t Id = 0;   // of the row's first frame
  bool Remote = false;
  bool Standard = false;
  uint64_t Count = 0;      // frames
  uint32_t FirstTick = 0;  // TimeStamp of the first frame
  uint32_t LastTick = 0;   // TimeStamp of the latest frame (silent rows: now - LastTick)
  uint64_t SpanMs = 0;     // sum of the periods: first to latest frame
  uint32_t PeriodMinMs = 0;
  uint32_t PeriodMaxMs = 0;
  double PeriodM2 = 0;     // sum of squared deviations from the mean (Welford)
  int32_t Dlc = 0;         // of the latest frame, limited to 0..8
  uint8_t Data[8] = {};    // latest data; bytes beyond Dlc keep what earlier frames left
  // Change tracking, per data byte i (bit i of each mask).
  uint8_t SeenBytes = 0;     // the byte has been received (a first value is no change)
  uint8_t ChangedBytes = 0;  // the byte has changed outside the notch at least once
  uint8_t UpBytes = 0;       // its last such change raised the value (outside the notch)
  uint32_t ChangeTick[8] = {};  // TimeStamp of that last change
  uint8_t ChangeBits[8] = {};   // the bits, outside the notch then, that changed in it
  uint64_t NotchMask = 0;       // notched bits: bit 8*i+b is bit b of data byte i

  uint64_t Periods() const { return Count > 0 ? Count - 1 : 0; }
  // (Count - 1) / span in seconds; 0 with fewer than two frames or a zero span.
  double FramesPerSecond() const;
  double PeriodMeanMs() const;    // SpanMs / Periods(); 0 without a period
  double PeriodStdDevMs() const;  // population standard deviation; 0 without a period

  // The last change of data byte `index` (0..7) in bits that are not notched
  // now: None when there was none, or when every bit of it has since been
  // notched. `ageMs` (optional) receives nowTick - that change's tick.
  TByteChange LastByteChange(int index, uint32_t nowTick, uint32_t* ageMs = nullptr) const;
  // As LastByteChange, but None unless the change is less than holdMs old:
  // what a view highlights (fading over holdMs, one colour for Up, one for Down).
  TByteChange RecentByteChange(int index, uint32_t nowTick, uint32_t holdMs, uint32_t* ageMs = nullptr) const;
};

// The capture as a whole.
struct TKestruneStatsSummary {
  int32_t Rate = 0;        // CAN bit rate in bit/s the capture runs at (the latest one set)
  uint32_t StartTick = 0;  // tick of Reset
  uint32_t EndTick = 0;    // tick of Finish, or the tick asked about while running
  bool Running = false;    // no Finish since the last Reset
  uint64_t Frames = 0;     // data frames, tracked or not
  uint64_t UntrackedFrames = 0;  // frames of rows beyond kMaxRows (in Frames and BusBits, in no row)
  uint64_t BusBits = 0;    // CanFrameBits summed over Frames
  int32_t Rows = 0;

  uint32_t DurationMs() const { return EndTick - StartTick; }
  // BusBits / (duration × Rate) × 100; false when the rate is not positive or
  // the duration is zero, since no share of the bus can be told then.
  bool BusLoadPercent(double& percent) const;
};

class TKestruneStats {
 public:
  static constexpr int32_t kChunkRows = 256;
  static constexpr int32_t kMaxRows = 16384;  // distinct rows tracked per capture

  TKestruneStats();
  ~TKestruneStats();
  TKestruneStats(const TKestruneStats&) = delete;
  TKestruneStats& operator=(const TKestruneStats&) = delete;

  // Reader thread: takes one data frame.
  void AddFrame(const TCanFrame& frame);

  // Any thread. Find: the row with this RowKey. RowAt: rows in order of
  // first arrival, 0..RowCount()-1. Both false when there is no such row,
  // also while a RequestClear is waiting to be carried out.
  bool Find(uint32_t key, TKestruneRowStats& out) const;
  bool RowAt(int32_t index, TKestruneRowStats& out) const;
  int32_t RowCount() const;
  // Every row, sorted by Key (the frame table's order). Allocates: for tools
  // and files, not for a timer.
  std::vector<TKestruneRowStats> Rows() const;
  // Monotonic while a capture runs: sample it on a timer for the load over
  // the last second (TKestruneBusLoadMeter).
  uint64_t BusBits() const { return FBusBits.load(std::memory_order_relaxed); }
  TKestruneStatsSummary Summary(uint32_t nowTick) const;

  // Consumer thread. Notch: adds to every row's notch mask the bits that
  // changed less than holdMs before nowTick ("changing right now"); changes
  // only in notched bits no longer count as changes, also retroactively.
  // ClearNotches: empties every mask. RequestClear: the rows go (Find and
  // RowAt see none at once); the reader thread frees them for reuse before
  // it takes its next frame. Capture totals (bus bits, frames) stay.
  void Notch(uint32_t nowTick, uint32_t holdMs);
  void ClearNotches();
  void RequestClear();

  // Not while AddFrame runs. Reset: a new capture at this rate, started at
  // startTick; every row and total goes. Finish: the capture ended.
  void Reset(int32_t rate, uint32_t startTick);
  void Finish(uint32_t endTick);
  // Any thread: the adapter now runs at this rate (a rate change or a
  // detection while the capture runs); the bus load counts against it.
  void SetRate(int32_t rate);

 private:
  struct TRow;
  struct TChunk;
  static constexpr int32_t kMaxChunks = kMaxRows / kChunkRows;
  static constexpr uint32_t kIndexSize = 2 * kMaxRows;  // a power of two, at most half full

  TRow* RowPtr(int32_t index) const;
  TRow* FindOrAddRow(const TCanFrame& frame, uint32_t key);
  void ApplyClear();
  bool ClearPending() const;
  static void Snapshot(const TRow& row, TKestruneRowStats& out);
  static void InitRow(TRow& row, uint32_t key, uint32_t id);

  std::unique_ptr<std::atomic<uint32_t>[]> Index;  // row index + 1 per slot, 0 = empty
  std::atomic<TChunk*> Chunks[kMaxChunks] = {};
  std::atomic<int32_t> FRowCount{0};
  std::atomic<uint32_t> ClearRequested{0};
  std::atomic<uint32_t> ClearApplied{0};

  std::atomic<uint64_t> FFrames{0};
  std::atomic<uint64_t> FUntracked{0};
  std::atomic<uint64_t> FBusBits{0};
  std::atomic<int32_t> FRate{0};
  std::atomic<uint32_t> FStartTick{0};
  std::atomic<uint32_t> FEndTick{0};
  std::atomic<bool> FRunning{false};
};
