#include "analysis/KestruneStats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <thread>

#include "store/KestruneTable.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;

// Counters with one writer: a plain load and store, no locked instruction.
template <class T>
void Bump(std::atomic<T>& counter, T by) {
  counter.store(counter.load(kRelaxed) + by, kRelaxed);
}

// The low `bytes` bytes of a 64-bit word.
uint64_t ByteMask(int32_t bytes) { return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1; }

uint64_t DataWord(const uint8_t (&data)[8]) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word |= uint64_t{data[i]} << (8 * i);
  return word;
}

// How long ago `tick` was at `now`; a tick stamped just after `now` was read
// (the reader runs on) counts as no time ago rather than 49 days.
uint32_t AgeMs(uint32_t now, uint32_t tick) {
  const int32_t age = static_cast<int32_t>(now - tick);
  return age < 0 ? 0u : static_cast<uint32_t>(age);
}

// Mask bits of the packed per-byte flags.
constexpr int kChangedShift = 8;
constexpr int kUpShift = 16;

}  // namespace

uint32_t CanFrameBits(const TCanFrame& frame) {
  int32_t bytes = frame.Remote ? 0 : frame.Dlc;
  if (bytes < 0) bytes = 0;
  if (bytes > 8) bytes = 8;
  return (frame.Standard ? 47u : 67u) + 8u * static_cast<uint32_t>(bytes);
}

// ---------------------------------------------------------------------------
// TKestruneRowStats

double TKestruneRowStats::FramesPerSecond() const {
  if (Periods() == 0 || SpanMs == 0) return 0;
  return static_cast<double>(Periods()) * 1000.0 / static_cast<double>(SpanMs);
}

double TKestruneRowStats::PeriodMeanMs() const {
  if (Periods() == 0) return 0;
  return static_cast<double>(SpanMs) / static_cast<double>(Periods());
}

double TKestruneRowStats::PeriodStdDevMs() const {
  if (Periods() == 0 || !(PeriodM2 > 0)) return 0;
  return std::sqrt(PeriodM2 / static_cast<double>(Periods()));
}

TByteChange TKestruneRowStats::LastByteChange(int index, uint32_t nowTick, uint32_t* ageMs) const {
  if (index < 0 || index > 7 || (ChangedBytes & (1u << index)) == 0) return TByteChange::None;
  const uint8_t notched = static_cast<uint8_t>(NotchMask >> (8 * index));
  // Every bit of that change notched since: no change to show any more.
  if ((ChangeBits[index] & ~notched) == 0) return TByteChange::None;
  if (ageMs != nullptr) *ageMs = AgeMs(nowTick, ChangeTick[index]);
  return (UpBytes & (1u << index)) != 0 ? TByteChange::Up : TByteChange::Down;
}

TByteChange TKestruneRowStats::RecentByteChange(int index, uint32_t nowTick, uint32_t holdMs,
                                                uint32_t* ageMs) const {
  uint32_t age = 0;
  const TByteChange change = LastByteChange(index, nowTick, &age);
  if (change == TByteChange::None || age >= holdMs) return TByteChange::None;
  if (ageMs != nullptr) *ageMs = age;
  return change;
}

bool TKestruneStatsSummary::BusLoadPercent(double& percent) const {
  if (Rate <= 0 || DurationMs() == 0) return false;
  percent = static_cast<double>(BusBits) * 100.0 * 1000.0 /
            (static_cast<double>(DurationMs()) * static_cast<double>(Rate));
  return true;
}

// ---------------------------------------------------------------------------
// Rows: every field an atomic, so that a copy taken while the reader thread
// writes is no data race; Seq tells whether the copy is whole (odd while a
// write is under way). The writer stores with release and readers load with
// acquire, which costs nothing on x86 and needs no fence.

struct TKestruneStats::TRow {
  std::atomic<uint32_t> Seq{0};
  std::atomic<uint32_t> Key{0};
  std::atomic<uint32_t> Id{0};
  std::atomic<uint64_t> Count{0};
  std::atomic<uint32_t> FirstTick{0};
  std::atomic<uint32_t> LastTick{0};
  std::atomic<uint64_t> SpanMs{0};
  std::atomic<uint32_t> PeriodMin{0};
  std::atomic<uint32_t> PeriodMax{0};
  std::atomic<double> PeriodMean{0};  // Welford's running mean, for M2 only
  std::atomic<double> PeriodM2{0};
  std::atomic<int32_t> Dlc{0};
  std::atomic<uint64_t> Data{0};       // byte i in bits 8i..8i+7
  std::atomic<uint32_t> Flags{0};      // seen bytes | changed bytes << 8 | up bytes << 16
  std::atomic<uint64_t> ChangeBits{0};  // byte i: the bits of its last counted change
  std::atomic<uint32_t> ChangeTick[8] = {};
  // Every bit's last change, notched or not, for Notch.
  std::atomic<uint64_t> BitsEver{0};
  std::atomic<uint32_t> BitTick[64] = {};
  // Written by the consumer thread only (and by the writer when the row is
  // set up again after a clear, while no Notch can run; see RequestClear).
  std::atomic<uint64_t> Notch{0};

  void BeginWrite() { Seq.store(Seq.load(kRelaxed) + 1, kRelaxed); }
  void EndWrite() { Seq.store(Seq.load(kRelaxed) + 1, kRelease); }
};

struct TKestruneStats::TChunk {
  TRow Rows[kChunkRows];
};

namespace {

// Runs `copy` until it ran while the row stood still. The writer never waits;
// a reader that catches it in the middle of a write tries again, and yields
// when the writer seems to have been preempted mid-write.
template <class Row, class Copy>
void ReadConsistent(const Row& row, Copy copy) {
  for (int attempt = 0;; ++attempt) {
    const uint32_t before = row.Seq.load(kAcquire);
    if ((before & 1) == 0) {
      copy();
      if (row.Seq.load(kRelaxed) == before) return;
    }
    if (attempt >= 64) std::this_thread::yield();
  }
}

uint32_t Hash(uint32_t key, uint32_t size) { return (key * 0x9E3779B1u) >> (32 - std::countr_zero(size)); }

}  // namespace

TKestruneStats::TKestruneStats() : Index(std::make_unique<std::atomic<uint32_t>[]>(kIndexSize)) {
  for (uint32_t i = 0; i < kIndexSize; ++i) Index[i].store(0, kRelaxed);
}

TKestruneStats::~TKestruneStats() {
  for (auto& chunk : Chunks) delete chunk.load(kRelaxed);
}

TKestruneStats::TRow* TKestruneStats::RowPtr(int32_t index) const {
  TChunk* chunk = Chunks[index / kChunkRows].load(kAcquire);
  return chunk == nullptr ? nullptr : &chunk->Rows[index % kChunkRows];
}

void TKestruneStats::InitRow(TRow& row, uint32_t key, uint32_t id) {
  row.BeginWrite();
  row.Key.store(key, kRelease);
  row.Id.store(id, kRelease);
  row.Count.store(0, kRelease);
  row.FirstTick.store(0, kRelease);
  row.LastTick.store(0, kRelease);
  row.SpanMs.store(0, kRelease);
  row.PeriodMin.store(0, kRelease);
  row.PeriodMax.store(0, kRelease);
  row.PeriodMean.store(0, kRelease);
  row.PeriodM2.store(0, kRelease);
  row.Dlc.store(0, kRelease);
  row.Data.store(0, kRelease);
  row.Flags.store(0, kRelease);
  row.ChangeBits.store(0, kRelease);
  for (auto& t : row.ChangeTick) t.store(0, kRelease);
  row.BitsEver.store(0, kRelease);
  for (auto& t : row.BitTick) t.store(0, kRelease);
  row.Notch.store(0, kRelease);
  row.EndWrite();
}

TKestruneStats::TRow* TKestruneStats::FindOrAddRow(const TCanFrame& frame, uint32_t key) {
  uint32_t slot = Hash(key, kIndexSize);
  for (;;) {
    const uint32_t entry = Index[slot].load(kRelaxed);
    if (entry == 0) break;
    // The writer's own rows: their chunk exists, it allocated it.
    const int32_t index = static_cast<int32_t>(entry - 1);
    TRow& row = Chunks[index / kChunkRows].load(kRelaxed)->Rows[index % kChunkRows];
    if (row.Key.load(kRelaxed) == key) return &row;
    slot = (slot + 1) & (kIndexSize - 1);
  }
  const int32_t count = FRowCount.load(kRelaxed);
  if (count >= kMaxRows) return nullptr;
  std::atomic<TChunk*>& chunkSlot = Chunks[count / kChunkRows];
  TChunk* chunk = chunkSlot.load(kRelaxed);
  if (chunk == nullptr) {
    // Once per kChunkRows new rows, and the chunk stays for later captures.
    chunk = new (std::nothrow) TChunk;
    if (chunk == nullptr) return nullptr;
    chunkSlot.store(chunk, kRelease);
  }
  TRow& row = chunk->Rows[count % kChunkRows];
  InitRow(row, key, frame.Id);
  Index[slot].store(static_cast<uint32_t>(count) + 1, kRelease);
  FRowCount.store(count + 1, kRelease);
  return &row;
}

void TKestruneStats::AddFrame(const TCanFrame& frame) {
  if (ClearRequested.load(kAcquire) != ClearApplied.load(kRelaxed)) ApplyClear();
  Bump<uint64_t>(FFrames, 1);
  Bump<uint64_t>(FBusBits, CanFrameBits(frame));

  TRow* found = FindOrAddRow(frame, RowKey(frame.Id, frame.Remote, frame.Standard));
  if (found == nullptr) {
    Bump<uint64_t>(FUntracked, 1);
    return;
  }
  TRow& row = *found;
  const uint32_t tick = frame.TimeStamp;
  row.BeginWrite();

  const uint64_t count = row.Count.load(kRelaxed) + 1;
  row.Count.store(count, kRelease);
  if (count == 1) {
    row.FirstTick.store(tick, kRelease);
  } else {
    // Modulo 2^32, so a wrap of the tick counter between two frames still
    // gives the true period.
    const uint32_t period = tick - row.LastTick.load(kRelaxed);
    row.SpanMs.store(row.SpanMs.load(kRelaxed) + period, kRelease);
    const uint64_t periods = count - 1;
    const double x = static_cast<double>(period);
    if (periods == 1) {
      row.PeriodMin.store(period, kRelease);
      row.PeriodMax.store(period, kRelease);
      row.PeriodMean.store(x, kRelease);
    } else {
      if (period < row.PeriodMin.load(kRelaxed)) row.PeriodMin.store(period, kRelease);
      if (period > row.PeriodMax.load(kRelaxed)) row.PeriodMax.store(period, kRelease);
      // Welford: stable for long captures, where summing squares would lose
      // the variance to rounding.
      const double mean = row.PeriodMean.load(kRelaxed);
      const double delta = x - mean;
      const double newMean = mean + delta / static_cast<double>(periods);
      row.PeriodMean.store(newMean, kRelease);
      row.PeriodM2.store(row.PeriodM2.load(kRelaxed) + delta * (x - newMean), kRelease);
    }
  }
  row.LastTick.store(tick, kRelease);

  const int32_t dlc = frame.Dlc < 0 ? 0 : frame.Dlc > 8 ? 8 : frame.Dlc;
  row.Dlc.store(dlc, kRelease);
  // A remote request carries no data: nothing to take or compare.
  if (!frame.Remote && dlc > 0) {
    const uint64_t valid = ByteMask(dlc);
    const uint64_t incoming = DataWord(frame.Data);
    const uint64_t old = row.Data.load(kRelaxed);
    const uint32_t flags = row.Flags.load(kRelaxed);
    const uint8_t seen = static_cast<uint8_t>(flags);
    // Bytes are seen from byte 0 on, so the seen bytes form a prefix; a
    // byte's first value is no change.
    const uint64_t diff = (old ^ incoming) & valid & ByteMask(std::popcount(seen));
    row.Data.store((old & ~valid) | (incoming & valid), kRelease);
    uint32_t newFlags = flags | static_cast<uint32_t>((1u << dlc) - 1);
    if (diff != 0) {
      row.BitsEver.store(row.BitsEver.load(kRelaxed) | diff, kRelease);
      for (uint64_t bits = diff; bits != 0; bits &= bits - 1) row.BitTick[std::countr_zero(bits)].store(tick, kRelease);
      const uint64_t notch = row.Notch.load(kRelaxed);
      const uint64_t counted = diff & ~notch;
      if (counted != 0) {
        uint64_t changeBits = row.ChangeBits.load(kRelaxed);
        for (int i = 0; i < dlc; ++i) {
          const uint8_t byteBits = static_cast<uint8_t>(counted >> (8 * i));
          if (byteBits == 0) continue;
          const uint8_t keep = static_cast<uint8_t>(~(notch >> (8 * i)));
          const uint8_t before = static_cast<uint8_t>(old >> (8 * i)) & keep;
          const uint8_t after = static_cast<uint8_t>(incoming >> (8 * i)) & keep;
          row.ChangeTick[i].store(tick, kRelease);
          changeBits = (changeBits & ~(uint64_t{0xFF} << (8 * i))) | uint64_t{byteBits} << (8 * i);
          newFlags |= 1u << (kChangedShift + i);
          if (after > before)
            newFlags |= 1u << (kUpShift + i);
          else
            newFlags &= ~(1u << (kUpShift + i));
        }
        row.ChangeBits.store(changeBits, kRelease);
      }
    }
    row.Flags.store(newFlags, kRelease);
  }
  row.EndWrite();
}

void TKestruneStats::Snapshot(const TRow& row, TKestruneRowStats& out) {
  ReadConsistent(row, [&] {
    out.Key = row.Key.load(kAcquire);
    out.Id = row.Id.load(kAcquire);
    out.Count = row.Count.load(kAcquire);
    out.FirstTick = row.FirstTick.load(kAcquire);
    out.LastTick = row.LastTick.load(kAcquire);
    out.SpanMs = row.SpanMs.load(kAcquire);
    out.PeriodMinMs = row.PeriodMin.load(kAcquire);
    out.PeriodMaxMs = row.PeriodMax.load(kAcquire);
    out.PeriodM2 = row.PeriodM2.load(kAcquire);
    out.Dlc = row.Dlc.load(kAcquire);
    const uint64_t data = row.Data.load(kAcquire);
    const uint32_t flags = row.Flags.load(kAcquire);
    const uint64_t changeBits = row.ChangeBits.load(kAcquire);
    for (int i = 0; i < 8; ++i) {
      out.Data[i] = static_cast<uint8_t>(data >> (8 * i));
      out.ChangeBits[i] = static_cast<uint8_t>(changeBits >> (8 * i));
      out.ChangeTick[i] = row.ChangeTick[i].load(kAcquire);
    }
    out.SeenBytes = static_cast<uint8_t>(flags);
    out.ChangedBytes = static_cast<uint8_t>(flags >> kChangedShift);
    out.UpBytes = static_cast<uint8_t>(flags >> kUpShift);
  });
  out.Remote = (out.Key & 1u) == 0;
  out.Standard = (out.Key & 2u) == 0;
  out.NotchMask = row.Notch.load(kAcquire);
}

bool TKestruneStats::ClearPending() const { return ClearRequested.load(kAcquire) != ClearApplied.load(kAcquire); }

int32_t TKestruneStats::RowCount() const { return ClearPending() ? 0 : FRowCount.load(kAcquire); }

bool TKestruneStats::RowAt(int32_t index, TKestruneRowStats& out) const {
  if (index < 0 || index >= RowCount()) return false;
  const TRow* row = RowPtr(index);
  if (row == nullptr) return false;
  Snapshot(*row, out);
  return true;
}

bool TKestruneStats::Find(uint32_t key, TKestruneRowStats& out) const {
  if (ClearPending()) return false;
  uint32_t slot = Hash(key, kIndexSize);
  // A slot points at a row at most once per probe sequence, and the index is
  // never more than half full, so the walk ends at an empty slot.
  for (uint32_t probes = 0; probes < kIndexSize; ++probes) {
    const uint32_t entry = Index[slot].load(kAcquire);
    if (entry == 0) return false;
    if (const TRow* row = RowPtr(static_cast<int32_t>(entry - 1))) {
      // The key is read with the rest: a row set up anew after a clear is
      // either wholly the old one or wholly the new one.
      Snapshot(*row, out);
      if (out.Key == key) return true;
    }
    slot = (slot + 1) & (kIndexSize - 1);
  }
  return false;
}

std::vector<TKestruneRowStats> TKestruneStats::Rows() const {
  std::vector<TKestruneRowStats> rows(static_cast<size_t>(RowCount()));
  size_t filled = 0;
  for (auto& row : rows) {
    if (!RowAt(static_cast<int32_t>(filled), row)) break;
    ++filled;
  }
  rows.resize(filled);
  std::sort(rows.begin(), rows.end(), [](const TKestruneRowStats& a, const TKestruneRowStats& b) { return a.Key < b.Key; });
  return rows;
}

TKestruneStatsSummary TKestruneStats::Summary(uint32_t nowTick) const {
  TKestruneStatsSummary s;
  s.Rate = FRate.load(kAcquire);
  s.StartTick = FStartTick.load(kAcquire);
  s.Running = FRunning.load(kAcquire);
  s.EndTick = s.Running ? nowTick : FEndTick.load(kAcquire);
  s.Frames = FFrames.load(kRelaxed);
  s.UntrackedFrames = FUntracked.load(kRelaxed);
  s.BusBits = FBusBits.load(kRelaxed);
  s.Rows = RowCount();
  return s;
}

void TKestruneStats::Notch(uint32_t nowTick, uint32_t holdMs) {
  // While a clear waits for the reader, rows may be set up anew under our
  // feet; their notches go with them anyway.
  if (ClearPending()) return;
  const int32_t count = FRowCount.load(kAcquire);
  for (int32_t r = 0; r < count; ++r) {
    TRow* row = RowPtr(r);
    if (row == nullptr) continue;
    uint64_t recent = 0;
    ReadConsistent(*row, [&] {
      recent = 0;
      const uint64_t ever = row->BitsEver.load(kAcquire);
      for (uint64_t bits = ever; bits != 0; bits &= bits - 1) {
        const int bit = std::countr_zero(bits);
        if (AgeMs(nowTick, row->BitTick[bit].load(kAcquire)) < holdMs) recent |= uint64_t{1} << bit;
      }
    });
    if (recent != 0) row->Notch.fetch_or(recent, kRelease);
  }
}

void TKestruneStats::ClearNotches() {
  const int32_t count = FRowCount.load(kAcquire);
  for (int32_t r = 0; r < count; ++r) {
    if (TRow* row = RowPtr(r)) row->Notch.store(0, kRelease);
  }
}

void TKestruneStats::RequestClear() { ClearRequested.store(ClearRequested.load(kRelaxed) + 1, kRelease); }

void TKestruneStats::ApplyClear() {
  const uint32_t request = ClearRequested.load(kAcquire);
  for (uint32_t i = 0; i < kIndexSize; ++i) Index[i].store(0, kRelaxed);
  FRowCount.store(0, kRelease);
  // Rows keep their memory and are set up anew as keys arrive.
  ClearApplied.store(request, kRelease);
}

void TKestruneStats::Reset(int32_t rate, uint32_t startTick) {
  ApplyClear();
  FFrames.store(0, kRelaxed);
  FUntracked.store(0, kRelaxed);
  FBusBits.store(0, kRelaxed);
  FRate.store(rate, kRelease);
  FStartTick.store(startTick, kRelease);
  FEndTick.store(startTick, kRelease);
  FRunning.store(true, kRelease);
}

void TKestruneStats::SetRate(int32_t rate) { FRate.store(rate, kRelease); }

void TKestruneStats::Finish(uint32_t endTick) {
  if (!FRunning.load(kAcquire)) return;
  FEndTick.store(endTick, kRelease);
  FRunning.store(false, kRelease);
}
