// The reader-to-consumer hand-over of the frame table and the trace list under
// load: one thread feeds frames as the connection manager does (trace list
// first, then table) while this thread applies, reads and clears.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/KestruneTable.h"
#include "store/KestruneTrace.h"

namespace {

constexpr uint32_t kIdentifiers = 997;

// Frame `seq` carries its sequence number in its data and its time stamp.
TCanFrame SeqFrame(uint32_t seq) {
  TCanFrame f;
  const uint32_t id = seq % kIdentifiers;
  f.Id = id * 0x10001u;  // spreads the keys over standard and extended ranges
  f.Standard = id % 2 == 0;
  f.Remote = id % 3 == 0;
  f.Dlc = 8;
  for (int i = 0; i < 4; ++i) f.Data[i] = static_cast<uint8_t>(seq >> (8 * i));
  f.TimeStamp = seq;
  return f;
}

uint32_t SeqOf(const uint8_t* data) {
  return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
}

uint32_t SeqOf(const TKestruneTableItem& row) {
  uint8_t data[4];
  for (int i = 0; i < 4; ++i) data[i] = row.DataByte(i);
  return SeqOf(data);
}

// The connection manager's reader side.
class Feeder {
 public:
  Feeder(TKestruneTraceList& trace, TKestruneTable& table, uint32_t frames)
      : Thread([this, &trace, &table, frames] {
          for (uint32_t seq = 0; seq < frames; ++seq) {
            const TCanFrame f = SeqFrame(seq);
            trace.AddFrame(f);
            table.AddFrame(f);
            Sent.store(seq + 1);
            if (seq % 512 == 0) std::this_thread::yield();
          }
          Done.store(true);
        }) {}
  ~Feeder() { Thread.join(); }

  std::atomic<uint32_t> Sent{0};  // frames fully handed to both stores
  std::atomic<bool> Done{false};

 private:
  std::thread Thread;
};

// Plays the table view and checks every notification on the way.
class View {
 public:
  TNewItemEvent Hook() { return TNewItemEvent::Of<&View::AddRow>(this); }

  void AddRow(TKestruneTableItem* row, int32_t index) {
    if (index != -1 && (index < 0 || static_cast<size_t>(index) >= Rows.size())) {
      ADD_FAILURE() << "insert position " << index << " outside the " << Rows.size() << " rows";
      return;
    }
    auto item = std::make_unique<Item>(Item{this, row});
    row->OnChanged = TMethod<>::Of<&Item::Changed>(item.get());
    if (index == -1) {
      Rows.push_back(std::move(item));
    } else {
      Rows.insert(Rows.begin() + index, std::move(item));
    }
  }

  void ExpectMirrors(const TKestruneTable& table) const {
    ASSERT_EQ(static_cast<int32_t>(Rows.size()), table.Count());
    int32_t mismatch = -1;
    for (int32_t i = 0; i < table.Count() && mismatch < 0; ++i) {
      if (Rows[static_cast<size_t>(i)]->Row != table.ItemAt(i)) mismatch = i;
    }
    ASSERT_EQ(mismatch, -1) << "the view's row differs from the table's";
  }

  // Sum of the rows' counts, then empties view and table in one step.
  uint64_t ClearTable(TKestruneTable& table) {
    uint64_t counted = CountedFrames(table);
    Rows.clear();
    table.Clear();
    return counted;
  }

  static uint64_t CountedFrames(const TKestruneTable& table) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < table.Count(); ++i) sum += static_cast<uint64_t>(table.ItemAt(i)->Count());
    return sum;
  }

  // Sequence ranges [first, last) of frames that surely arrived while the
  // table was not gathering; none of them may ever be applied.
  std::vector<std::pair<uint32_t, uint32_t>> Ungathered;
  uint64_t Changes = 0;

 private:
  struct Item {
    View* Owner;
    TKestruneTableItem* Row;
    uint32_t LastSeq = 0;
    bool Seen = false;
    void Changed() {
      const uint32_t seq = SeqOf(*Row);
      // Each row's frames come in arrival order, none twice.
      if (Seen) {
        ASSERT_GT(seq, LastSeq);
      }
      Seen = true;
      LastSeq = seq;
      ++Owner->Changes;
      for (const auto& [first, last] : Owner->Ungathered) {
        ASSERT_FALSE(seq >= first && seq < last) << "frame " << seq << " arrived while not gathering";
      }
    }
  };
  std::vector<std::unique_ptr<Item>> Rows;
};

// Reads the trace like the window's timer: everything not yet seen, in order.
class TraceReader {
 public:
  explicit TraceReader(const TKestruneTraceList& trace) : Trace(trace) {}

  void ReadNew() {
    const int32_t total = Trace.Count();
    for (; Shown < total; ++Shown) {
      const TKestruneTraceItem* item = Trace.ItemAt(Shown);
      ASSERT_NE(item, nullptr);
      const uint32_t seq = SeqOf(item->DataBytes());
      if (!HaveLast) {
        ASSERT_EQ(seq, 0u);
      } else if (Shown == 0) {
        ASSERT_GT(seq, Last) << "after a clear only later frames";
      } else {
        ASSERT_EQ(seq, Last + 1) << "consecutive between clears";
      }
      // Read outside the list's lock while the feeder appends.
      const TCanFrame sent = SeqFrame(seq);
      bool same = item->Id() == sent.Id && item->TimeStamp() == sent.TimeStamp && item->Dlc() == sent.Dlc &&
                  item->Remote() == sent.Remote && item->Standard() == sent.Standard;
      for (int i = 0; i < 8; ++i) same = same && item->Data(i) == sent.Data[i];
      ASSERT_TRUE(same) << "entry " << Shown << " is not frame " << seq;
      Last = seq;
      HaveLast = true;
      ++Read;
    }
  }

  void Clear(TKestruneTraceList& trace) {
    trace.Clear();
    Shown = 0;
  }

  uint64_t Read = 0;

 private:
  const TKestruneTraceList& Trace;
  int32_t Shown = 0;
  uint32_t Last = 0;
  bool HaveLast = false;
};

TEST(StoresThreaded, EveryGatheredFrameReachesTheTableOnce) {
  constexpr uint32_t kFrames = 1000000;
  TKestruneTraceList trace;
  TKestruneTable table;
  View view;
  TraceReader reader(trace);
  table.SetOnNewItem(view.Hook());  // gathering from the first frame on

  uint64_t clearedRows = 0;  // frames counted by rows that a Clear freed
  {
    Feeder feeder(trace, table, kFrames);
    // Clears at fixed points of the feed, so there are as many on a slow
    // (sanitized) build as on a fast one.
    uint32_t nextTableClear = 40000, nextTraceClear = 70000;
    while (!feeder.Done.load() && !HasFatalFailure()) {
      table.ApplyPending();
      view.ExpectMirrors(table);
      reader.ReadNew();
      const uint32_t sent = feeder.Sent.load();
      if (sent >= nextTableClear) {
        clearedRows += view.ClearTable(table);
        nextTableClear = sent + 40000;
      }
      if (sent >= nextTraceClear) {
        reader.Clear(trace);
        nextTraceClear = sent + 70000;
      }
      std::this_thread::yield();
    }
  }
  table.ApplyPending();  // as the window does when the connection closes
  view.ExpectMirrors(table);
  reader.ReadNew();

  const uint64_t applied = clearedRows + View::CountedFrames(table);
  EXPECT_EQ(applied + table.DiscardedFrames(), kFrames);
  EXPECT_EQ(view.Changes, applied);
  RecordProperty("discarded_by_clear", static_cast<int>(table.DiscardedFrames()));
}

TEST(StoresThreaded, GatheringFollowsTheHookAtArrival) {
  constexpr uint32_t kFrames = 300000;
  TKestruneTraceList trace;
  TKestruneTable table;
  View view;
  TraceReader reader(trace);
  table.SetOnNewItem(view.Hook());
  {
    Feeder feeder(trace, table, kFrames);
    uint32_t nextToggle = 10000;
    while (!feeder.Done.load() && !HasFatalFailure()) {
      table.ApplyPending();
      view.ExpectMirrors(table);
      reader.ReadNew();
      if (feeder.Sent.load() >= nextToggle) {
        table.SetOnNewItem(TNewItemEvent());
        // Frames from Sent + 1 on start after the unhook; those below the
        // Sent seen just before hooking again finished before it.
        const uint32_t first = feeder.Sent.load() + 1;
        while (!feeder.Done.load() && feeder.Sent.load() < first + 2000) std::this_thread::yield();
        table.ApplyPending();  // the queue holds nothing of them
        const uint32_t last = feeder.Sent.load();
        if (last > first) view.Ungathered.emplace_back(first, last);
        table.SetOnNewItem(view.Hook());
        nextToggle = last + 10000;
      }
      std::this_thread::yield();
    }
  }
  table.ApplyPending();
  view.ExpectMirrors(table);
  reader.ReadNew();
  EXPECT_EQ(reader.Read, kFrames) << "the trace takes every frame";
  uint64_t ungathered = 0;
  for (const auto& [first, last] : view.Ungathered) ungathered += last - first;
  EXPECT_LE(View::CountedFrames(table), kFrames - ungathered);
  RecordProperty("surely_ungathered", static_cast<int>(ungathered));
  EXPECT_EQ(view.Changes, View::CountedFrames(table));
}

// The consumer scans runs of entries in place while the reader appends, and
// clears now and then: every entry of a run is complete (its sequence follows
// the one before), and a run never reaches past what was appended.
TEST(StoresThreaded, SpansReadCompleteEntriesWhileTheReaderAppends) {
  constexpr uint32_t kFrames = 300000;
  TKestruneTraceList trace;
  TKestruneTable table;
  Feeder feeder(trace, table, kFrames);
  int32_t next = 0;
  bool haveLast = false;
  uint32_t last = 0;
  uint64_t read = 0;
  int rounds = 0;
  while (!feeder.Done.load() || next < trace.Count()) {
    int32_t n = 0;
    for (const TKestruneTraceItem* run = trace.Span(next, n); run != nullptr; run = trace.Span(next, n)) {
      for (int32_t k = 0; k < n; ++k) {
        const uint32_t seq = SeqOf(run[k].DataBytes());
        if (haveLast && next + k > 0) {
          ASSERT_EQ(seq, last + 1) << "entry " << next + k;
        } else if (haveLast) {
          ASSERT_GT(seq, last) << "after a clear only later frames";
        }
        ASSERT_EQ(run[k].TimeStamp(), seq);
        last = seq;
        haveLast = true;
      }
      next += n;
      read += static_cast<uint64_t>(n);
    }
    // Never near the end, so the last frame is still to come after a clear.
    if (++rounds % 50 == 0 && feeder.Sent.load() < kFrames - 20000) {
      trace.Clear();
      next = 0;
    }
    std::this_thread::yield();
  }
  EXPECT_GT(read, 0u);
  EXPECT_EQ(last, kFrames - 1) << "the last frame was read";
}

// A consumer stuck inside a notification must not hold up the reader.
TEST(StoresThreaded, ReaderNeverWaitsForTheConsumer) {
  constexpr uint32_t kFrames = 20000;
  TKestruneTraceList trace;
  TKestruneTable table;

  struct Blocker {
    std::mutex Mutex;
    std::condition_variable Wake;
    bool FeederDone = false;
    bool TimedOut = false;
    void OnNewRow(TKestruneTableItem*, int32_t) {
      std::unique_lock<std::mutex> lock(Mutex);
      if (!Wake.wait_for(lock, std::chrono::seconds(120), [this] { return FeederDone; })) TimedOut = true;
    }
  } blocker;

  table.AddFrame(SeqFrame(0));  // not gathered: no hook yet
  table.SetOnNewItem(TNewItemEvent::Of<&Blocker::OnNewRow>(&blocker));
  table.AddFrame(SeqFrame(1));
  std::thread feeder([&] {
    for (uint32_t seq = 2; seq < kFrames; ++seq) {
      trace.AddFrame(SeqFrame(seq));
      table.AddFrame(SeqFrame(seq));
    }
    std::lock_guard<std::mutex> lock(blocker.Mutex);
    blocker.FeederDone = true;
    blocker.Wake.notify_all();
  });
  table.ApplyPending();  // blocks in the first OnNewItem until the feeder is done
  feeder.join();
  EXPECT_FALSE(blocker.TimedOut);
  EXPECT_EQ(trace.Count(), static_cast<int32_t>(kFrames - 2));
  table.ApplyPending();
  EXPECT_EQ(View::CountedFrames(table), kFrames - 1);
  table.SetOnNewItem(TNewItemEvent());
}

}  // namespace
