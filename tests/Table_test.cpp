/*
 * Tests the sorted row table and its rows: row keys, ordered insertion, batched AddFrame and
 * ApplyPending, the smoothed period, data copying, count saturation, gathering only while hooked,
 * and Clear. ViewModel stands in for the view: it inserts a listener at each position the new-item
 * hook reports and logs every 'N' (new row) and 'C' (changed) notification. The TableTest fixture
 * hooks a ViewModel in SetUp, and its Add applies each frame at once, so events follow frame by
 * frame. Frames come from TestSupport::Frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/KestruneTable.h"
#include "support/Frames.h"

namespace {

using TestSupport::Frame;

// Plays the table view: mirrors the rows by the indexes OnNewItem reports and
// records every notification in order.
class ViewModel {
 public:
  // One notification as the view received it. Count and Period are read at that moment, and the
  // defaulted == lets a test compare whole event sequences.
  struct Event {
    char kind;  // 'N' new row, 'C' changed
    uint32_t key;
    int32_t index;  // 'N' only
    int32_t count;
    int32_t period;
    bool operator==(const Event&) const = default;
  };

  // Binds AddRow to this view. The table calls it with each new row and the row's position, or -1
  // to append.
  TNewItemEvent Hook() { return TNewItemEvent::Of<&ViewModel::AddRow>(this); }

  void AddRow(TKestruneTableItem* row, int32_t index) {
    Events.push_back({'N', row->Key(), index, row->Count(), row->Period()});
    // Only -1 means append. Any other index must name an existing row, so an index equal to
    // Rows.size() is reported as a failure, because the table never reports the end that way.
    if (index != -1 && (index < 0 || static_cast<size_t>(index) >= Rows.size())) {
      ADD_FAILURE() << "insert position " << index << " outside the " << Rows.size() << " rows";
      return;
    }
    // Each listener lives on the heap, so the pointer that row->OnChanged holds stays valid while
    // Rows grows or shifts.
    auto listener = std::make_unique<Listener>(Listener{this, row});
    // Every later change of this row logs a 'C' event through the listener.
    row->OnChanged = TMethod<>::Of<&Listener::Changed>(listener.get());
    if (index == -1) {
      Rows.push_back(std::move(listener));
    } else {
      Rows.insert(Rows.begin() + index, std::move(listener));
    }
  }

  // Drops the mirrored rows, to be called alongside Table.Clear.
  void Clear() { Rows.clear(); }

  // The view shows the table's rows in the table's order.
  void ExpectMirrors(const TKestruneTable& table) const {
    // The index loop below runs only when the sizes agree.
    ASSERT_EQ(static_cast<int32_t>(Rows.size()), table.Count());
    for (int32_t i = 0; i < table.Count(); ++i) {
      // Compares row addresses: the same object must sit at the same position.
      EXPECT_EQ(Rows[static_cast<size_t>(i)]->Row, table.ItemAt(i)) << "row " << i;
    }
  }

  std::vector<Event> Events;

 private:
  struct Listener {
    ViewModel* View;
    TKestruneTableItem* Row;
    // Change events carry index 0, and the Count and Period they hold are those after the change.
    void Changed() { View->Events.push_back({'C', Row->Key(), 0, Row->Count(), Row->Period()}); }
  };
  std::vector<std::unique_ptr<Listener>> Rows;
};

// The row keys in the table's current order.
std::vector<uint32_t> Keys(const TKestruneTable& table) {
  std::vector<uint32_t> keys;
  for (int32_t i = 0; i < table.Count(); ++i) keys.push_back(table.ItemAt(i)->Key());
  return keys;
}

class TableTest : public ::testing::Test {
 protected:
  // The hook must be in place before any frame, since an unhooked table takes none.
  void SetUp() override { Table.SetOnNewItem(View.Hook()); }
  void Add(const TCanFrame& f) {
    Table.AddFrame(f);
    Table.ApplyPending();
  }
  std::vector<int32_t> NewItemIndexes() const {
    std::vector<int32_t> indexes;
    for (const auto& e : View.Events)
      if (e.kind == 'N') indexes.push_back(e.index);
    return indexes;
  }

  ViewModel View;
  TKestruneTable Table;
};

// From these cases the key is the id shifted left by two, with bit 0 set for data frames and bit 1
// for extended ones. For example 0x123 becomes 0x48C, and extended data makes it 0x48F. Id bits 30
// and 31 shift out of 32 bits, so 0x3FFFFFFF as a standard request gives 0xFFFFFFFC.
TEST(RowKey, BitsAndKindOrder) {
  struct Case {
    uint32_t id;
    bool remote, standard;
    uint32_t key;
  } cases[] = {
      {0x123, true, true, 0x48C},   // standard remote request
      {0x123, false, true, 0x48D},  // standard data
      {0x123, true, false, 0x48E},  // extended remote request
      {0x123, false, false, 0x48F}, // extended data
      {0x0, true, true, 0x0},
      {0x40000123, false, true, 0x48D},  // bit 30 falls away
      {0x80000123, false, true, 0x48D},  // bit 31 falls away
      {0xFFFFFFFF, false, false, 0xFFFFFFFF},
      {0x3FFFFFFF, true, true, 0xFFFFFFFC},
  };
  for (const Case& c : cases) {
    // The row constructor must compute the same key as RowKey.
    EXPECT_EQ(RowKey(c.id, c.remote, c.standard), c.key) << std::hex << c.id << ' ' << c.remote << c.standard;
    EXPECT_EQ(TKestruneTableItem(c.id, c.remote, c.standard).Key(), c.key);
  }
}

TEST_F(TableTest, InsertionPositionsAndMinusOneForAppend) {
  // Keys so far: 200, then 100 at 0, then 300 appended. 250 lands before 300 at index 2, and 180
  // before 200 at index 1.
  Add(Frame(0x200, false, true));  // empty table: appended, -1 (not 0)
  Add(Frame(0x100, false, true));  // smallest: position 0
  Add(Frame(0x300, false, true));  // greatest: appended
  Add(Frame(0x250, false, true));  // between rows 1 and 2
  Add(Frame(0x180, false, true));  // between rows 0 and 1
  Add(Frame(0x250, false, true));  // existing: no new row
  EXPECT_EQ(NewItemIndexes(), (std::vector<int32_t>{-1, 0, -1, 2, 1}));
  EXPECT_EQ(Keys(Table), (std::vector<uint32_t>{RowKey(0x100, false, true), RowKey(0x180, false, true),
                                                RowKey(0x200, false, true), RowKey(0x250, false, true),
                                                RowKey(0x300, false, true)}));
  View.ExpectMirrors(Table);
}

TEST_F(TableTest, FourKindsOfOneIdSortBetweenNeighbours) {
  Add(Frame(0x124, true, true));
  Add(Frame(0x122, false, false));
  Add(Frame(0x123, false, false));  // extended data
  Add(Frame(0x123, true, true));    // standard remote request
  Add(Frame(0x123, true, false));   // extended remote request
  Add(Frame(0x123, false, true));   // standard data
  Add(Frame(0x122, true, true));
  Add(Frame(0x124, false, false));
  // Ascending keys: 0x122 extended data gives 0x48B, the four kinds of 0x123 give 0x48C to 0x48F,
  // and 0x124 gives 0x490 and 0x493.
  EXPECT_EQ(Keys(Table), (std::vector<uint32_t>{0x488, 0x48B, 0x48C, 0x48D, 0x48E, 0x48F, 0x490, 0x493}));
  View.ExpectMirrors(Table);
}

// The row look-up is a binary search; it must give exactly the positions of a
// walk from the first row that stops at the first key not smaller.
TEST_F(TableTest, LookupMatchesLinearWalkOnRandomFrames) {
  // A fixed seed keeps the run reproducible.
  std::mt19937 rng(12345);
  std::vector<uint32_t> reference;  // sorted keys, built by the linear walk
  std::vector<int32_t> expected;
  for (int i = 0; i < 4000; ++i) {
    // Small and huge identifiers, all kinds, many repeats.
    const uint32_t id = (i % 3 == 0) ? rng() : rng() % 600;
    const TCanFrame f = Frame(id, rng() & 1, rng() & 1, static_cast<uint32_t>(i));
    const uint32_t key = RowKey(f.Id, f.Remote, f.Standard);
    size_t pos = 0;
    while (pos < reference.size() && reference[pos] < key) ++pos;
    // A key not yet present is a new row. Its expected position is the first key not smaller than
    // it, or -1 when that position is the end.
    if (pos == reference.size() || reference[pos] != key) {
      expected.push_back(pos == reference.size() ? -1 : static_cast<int32_t>(pos));
      reference.insert(reference.begin() + static_cast<ptrdiff_t>(pos), key);
    }
    Table.AddFrame(f);
    // Applies after frame 0 and then every 37th frame, so positions must hold while frames are
    // applied in arrival order within a batch.
    if (i % 37 == 0) Table.ApplyPending();  // batches of varying size
  }
  Table.ApplyPending();
  EXPECT_EQ(NewItemIndexes(), expected);
  EXPECT_EQ(Keys(Table), reference);
  View.ExpectMirrors(Table);
}

TEST_F(TableTest, NewRowThenOneChangePerFrame) {
  Add(Frame(0x10, false, true, 100));
  Add(Frame(0x10, false, true, 200));
  Add(Frame(0x20, true, false, 250));
  const uint32_t a = RowKey(0x10, false, true), b = RowKey(0x20, true, false);
  // For key a the first C has count 1 and period 0, since one frame gives no interval. The second
  // has count 2 and period 200 - 100 = 100.
  const std::vector<ViewModel::Event> expected = {
      {'N', a, -1, 0, 0},  // announced before the frame is applied
      {'C', a, 0, 1, 0},   {'C', a, 0, 2, 100}, {'N', b, -1, 0, 0}, {'C', b, 0, 1, 0},
  };
  EXPECT_EQ(View.Events, expected);
}

TEST_F(TableTest, BatchedFramesNotifyInArrivalOrder) {
  Table.AddFrame(Frame(0x30, false, true, 1));
  Table.AddFrame(Frame(0x10, false, true, 2));
  Table.AddFrame(Frame(0x30, false, true, 3));
  Table.AddFrame(Frame(0x20, false, true, 4));
  // AddFrame only queues a frame; nothing reaches the rows or the view until ApplyPending.
  EXPECT_EQ(Table.Count(), 0) << "rows change only when the consumer applies";
  EXPECT_TRUE(View.Events.empty());
  Table.ApplyPending();
  const uint32_t k1 = RowKey(0x10, false, true), k2 = RowKey(0x20, false, true), k3 = RowKey(0x30, false, true);
  // 0x30 is appended, 0x10 goes in front at index 0, and 0x30 again gives count 2 with period 3 -
  // 1 = 2. 0x20 then goes between them at index 1.
  const std::vector<ViewModel::Event> expected = {
      {'N', k3, -1, 0, 0}, {'C', k3, 0, 1, 0}, {'N', k1, 0, 0, 0}, {'C', k1, 0, 1, 0},
      {'C', k3, 0, 2, 2},  {'N', k2, 1, 0, 0}, {'C', k2, 0, 1, 0},
  };
  EXPECT_EQ(View.Events, expected);
  View.ExpectMirrors(Table);
  // The queue is empty after applying, so a second call adds no events.
  Table.ApplyPending();  // nothing applied twice
  EXPECT_EQ(View.Events.size(), expected.size());
}

// Worked example: the first interval, 100, is taken whole, and each later one moves the period by
// an eighth of the difference, so 100 + (180 - 100) / 8 = 110. Intervals use unsigned tick
// subtraction, so 0xFFFFFFF0 to 0x10 is 32. Values of 2^31 or more clamp to 0, and smoothing then
// continues from 0: an interval of 8 gives 1.
TEST(TableItem, SmoothedPeriod) {
  struct Case {
    const char* name;
    std::vector<uint32_t> ticks;
    std::vector<int32_t> periods;  // after each frame
  } cases[] = {
      {"worked example", {100, 200, 380}, {0, 100, 110}},
      {"tick wrap", {0xFFFFFFF0u, 0x10}, {0, 32}},
      {"tick wrap while smoothing", {0xFFFFFF00u, 0xFFFFFF64u, 0x18}, {0, 100, 110}},
      {"largest interval", {0, 0x7FFFFFFF}, {0, 0x7FFFFFFF}},
      {"2^31 clamps to 0", {0, 0x80000000u}, {0, 0}},
      {"2^31 across the wrap", {0x90000000u, 0x10000000u}, {0, 0}},
      {"smoothed value 2^31 or more clamps", {0, 0x7FFFFFFF, 0x7FFFFFFE}, {0, 0x7FFFFFFF, 0}},
      {"same tick", {5, 5, 5}, {0, 0, 0}},
      {"restarts from 0 after a clamp", {0, 0x80000000u, 0x80000008u}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh row.
    TKestruneTableItem row(0x1, false, true);
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      row.ApplyFrame(Frame(0x1, false, true, c.ticks[i]));
      EXPECT_EQ(row.Period(), c.periods[i]) << c.name << ", frame " << i;
      EXPECT_EQ(row.Count(), static_cast<int32_t>(i + 1));
      // The timestamp follows every frame, even one whose period clamped.
      EXPECT_EQ(row.LastTimeStamp(), c.ticks[i]);
    }
  }
}

TEST(TableItem, SmoothedPeriodSettlesOnTheTruePeriodDespiteJitter) {
  // Each frame's tick is off its schedule by -1, 0 or +1 ms. The first
  // interval is deliberately two short (T-2): a whole-millisecond average
  // stuck there for ever.
  for (const uint32_t period : {10u, 20u, 100u}) {
    std::mt19937 random(period);
    std::uniform_int_distribution<int> jitter(-1, 1);
    TKestruneTableItem row(0x1, false, true);
    const uint32_t start = 0xFFFFF000u;  // runs across the tick counter's wrap
    for (uint32_t k = 0; k < 400; ++k) {
      // Offsets +1 and then -1 make the first interval T - 2, which is checked at k == 1.
      const int offset = k == 0 ? 1 : k == 1 ? -1 : jitter(random);
      row.ApplyFrame(Frame(0x1, false, true, start + k * period + static_cast<uint32_t>(offset)));
      if (k == 1) {
        EXPECT_EQ(row.Period(), static_cast<int32_t>(period) - 2);
      }
      if (k >= 60) {
        ASSERT_LE(std::abs(row.Period() - static_cast<int32_t>(period)), 1) << period << " ms, frame " << k;
        // PeriodFine is fixed point with kPeriodFractionBits fraction bits; dividing gives
        // milliseconds.
        const double fine = static_cast<double>(row.PeriodFine()) / (1 << TKestruneTableItem::kPeriodFractionBits);
        ASSERT_NEAR(fine, period, 1.0) << period << " ms, frame " << k;
      }
    }
  }
}

TEST(TableItem, SmoothedPeriodRoundsToTheNearestMillisecond) {
  // Intervals of 10, 11, 11: 10 -> 10.125 -> 10.234... shown as 10; a long run
  // of 11 after 10 passes 10.5 and shows 11, which a truncating average never
  // reached (11 div 8 + 10 - 10 div 8 = 10 for ever).
  TKestruneTableItem row(0x1, false, true);
  uint32_t tick = 0;
  row.ApplyFrame(Frame(0x1, false, true, tick));
  row.ApplyFrame(Frame(0x1, false, true, tick += 10));
  EXPECT_EQ(row.Period(), 10);
  row.ApplyFrame(Frame(0x1, false, true, tick += 11));
  // With 16 fraction bits this is 10 + (11 - 10) / 8.
  EXPECT_EQ(row.PeriodFine(), (10 << 16) + (1 << 16) / 8);
  EXPECT_EQ(row.Period(), 10);
  for (int i = 0; i < 20; ++i) row.ApplyFrame(Frame(0x1, false, true, tick += 11));
  // The gap to 11 shrinks by 7/8 per interval: 0.875^21 is about 0.06, giving about 10.94, which
  // rounds to 11.
  EXPECT_EQ(row.Period(), 11);
}

// Dlc is capped at 8, and only the first Dlc bytes are copied; the rest keep the earlier frame's
// values. DataByte returns 0xFF for any index outside 0 to 7.
TEST(TableItem, DlcLimitAndPartialDataCopy) {
  TKestruneTableItem row(0x1, false, true);
  row.ApplyFrame(Frame(0x1, false, true, 0, 12, {1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(row.Dlc(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(row.DataByte(i), i + 1);

  row.ApplyFrame(Frame(0x1, false, true, 0, 2, {0xA0, 0xA1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(row.Dlc(), 2);
  EXPECT_EQ(row.DataByte(0), 0xA0);
  EXPECT_EQ(row.DataByte(1), 0xA1);
  EXPECT_EQ(row.DataByte(2), 3);
  EXPECT_EQ(row.DataByte(5), 6) << "bytes beyond Dlc keep the earlier frame's";

  row.ApplyFrame(Frame(0x1, false, true, 0, 0, {0xEE}));
  EXPECT_EQ(row.Dlc(), 0);
  EXPECT_EQ(row.DataByte(0), 0xA0);

  for (int32_t index : {-1, 8, 9, INT32_MIN, INT32_MAX}) EXPECT_EQ(row.DataByte(index), 0xFF) << index;
}

// Count saturates at INT32_MAX while the period keeps updating. The test is skipped in debug
// builds.
TEST(TableItem, CountStopsAtTheLargestValue) {
#ifndef NDEBUG
  GTEST_SKIP() << "2^31 frames into one row take seconds even when optimized";
#else
  TKestruneTableItem row(0x1, false, true);
  TCanFrame f = Frame(0x1, false, true);
  const uint64_t frames = (uint64_t{1} << 31) + 3;
  for (uint64_t i = 0; i < frames; ++i) {
    // i * 10 wraps at 32 bits, but unsigned subtraction still sees each interval as 10.
    f.TimeStamp = static_cast<uint32_t>(i * 10);
    row.ApplyFrame(f);
  }
  EXPECT_EQ(row.Count(), INT32_MAX);
  EXPECT_EQ(row.Period(), 10) << "smoothing goes on at the limit";
#endif
}

// A table with no hook ignores frames. A frame queued while unhooked is dropped even if applying
// happens after hooking.
TEST(Table, FramesWhileNotGatheringNeverEnter) {
  TKestruneTable table;  // no hook yet, as during the initialization handshake
  ViewModel view;
  table.AddFrame(Frame(0x1, false, true, 1));
  table.ApplyPending();
  EXPECT_EQ(table.Count(), 0);

  table.AddFrame(Frame(0x2, false, true, 2));  // queued while unhooked...
  table.SetOnNewItem(view.Hook());
  table.ApplyPending();  // ...and applied after hooking: still not taken
  EXPECT_EQ(table.Count(), 0);
  EXPECT_TRUE(view.Events.empty());

  table.AddFrame(Frame(0x1, false, true, 10));
  table.ApplyPending();
  ASSERT_EQ(table.Count(), 1);
  // An empty TNewItemEvent unhooks the table.
  table.SetOnNewItem(TNewItemEvent());
  const size_t events = view.Events.size();

  // Existing rows do not change either, not even their Count.
  table.AddFrame(Frame(0x1, false, true, 20));
  // Neither the known key 0x1 nor the new key 0x3 is taken while unhooked, even after re-hooking
  // and applying again.
  table.AddFrame(Frame(0x3, false, true, 20));
  table.ApplyPending();
  table.SetOnNewItem(view.Hook());
  table.ApplyPending();
  ASSERT_EQ(table.Count(), 1);
  EXPECT_EQ(table.ItemAt(0)->Count(), 1);
  EXPECT_EQ(table.ItemAt(0)->LastTimeStamp(), 10u);
  EXPECT_EQ(view.Events.size(), events);
}

// Unhooking with frames still queued applies them for the listener that was hooked when they
// arrived: one N and two C events.
TEST_F(TableTest, UnhookingHandsGatheredFramesToTheOldListener) {
  Table.AddFrame(Frame(0x5, false, true, 1));
  Table.AddFrame(Frame(0x5, false, true, 2));
  Table.SetOnNewItem(TNewItemEvent());  // without a last ApplyPending
  EXPECT_FALSE(Table.OnNewItem().Assigned());
  ASSERT_EQ(Table.Count(), 1);
  EXPECT_EQ(Table.ItemAt(0)->Count(), 2);
  EXPECT_EQ(View.Events.size(), 3u);  // N, C, C reached the listener hooked at arrival
  View.ExpectMirrors(Table);

  // A new listener gets only what arrives after it was hooked.
  ViewModel other;
  // The 0x6 frame, queued under View, is applied for View when the hook changes, adding N and C
  // for a total of 5. The new listener sees nothing.
  Table.SetOnNewItem(View.Hook());
  Table.AddFrame(Frame(0x6, false, true, 3));
  Table.SetOnNewItem(other.Hook());
  EXPECT_EQ(View.Events.size(), 5u);
  EXPECT_TRUE(other.Events.empty());
  EXPECT_EQ(Table.OnNewItem(), other.Hook());
  Table.SetOnNewItem(TNewItemEvent());
}

// Bits 30 and 31 drop out of the key, so 0x80000123 and 0x00000123 join the row created by
// 0x40000123, which keeps that first Id. The standard frame's key, 0x48D, sorts before the
// extended key, 0x48F.
TEST_F(TableTest, HighIdentifierBitsShareOneRowKeepingTheFirstId) {
  Add(Frame(0x40000123, false, false, 1));
  Add(Frame(0x80000123, false, false, 2));
  Add(Frame(0x00000123, false, false, 3));
  Add(Frame(0xC0000123, false, true, 4));  // other kind: a row of its own
  ASSERT_EQ(Table.Count(), 2);
  EXPECT_EQ(Table.ItemAt(0)->Id(), 0xC0000123u);
  EXPECT_EQ(Table.ItemAt(1)->Id(), 0x40000123u);
  EXPECT_EQ(Table.ItemAt(1)->Count(), 3);
  EXPECT_FALSE(Table.ItemAt(1)->Standard());
  EXPECT_FALSE(Table.ItemAt(1)->Remote());
}

// Clear raises no events, drops the two queued frames and counts them in DiscardedFrames, and
// keeps the hook. A returning key starts afresh with count 1 and period 0, and is appended as -1.
TEST_F(TableTest, ClearIsSilentAndDiscardsUnappliedFrames) {
  Add(Frame(0x7, false, true, 1));
  Add(Frame(0x8, true, true, 2));
  Table.AddFrame(Frame(0x7, false, true, 3));  // gathered, not applied
  Table.AddFrame(Frame(0x9, false, true, 4));
  const size_t events = View.Events.size();
  // The view is cleared alongside the table so its mirror stays in step.
  View.Clear();
  Table.Clear();
  EXPECT_EQ(View.Events.size(), events) << "Clear raises nothing";
  EXPECT_EQ(Table.Count(), 0);
  EXPECT_EQ(Table.ItemAt(0), nullptr);
  EXPECT_EQ(Table.DiscardedFrames(), 2u);
  Table.ApplyPending();
  EXPECT_EQ(Table.Count(), 0) << "discarded frames never come back";

  Add(Frame(0x7, false, true, 500));
  ASSERT_EQ(Table.Count(), 1);
  EXPECT_EQ(Table.ItemAt(0)->Count(), 1);
  EXPECT_EQ(Table.ItemAt(0)->Period(), 0);
  EXPECT_EQ(View.Events[events].index, -1);
  EXPECT_TRUE(Table.OnNewItem().Assigned()) << "Clear keeps the hook";
}

// ItemAt returns nullptr for any index outside 0 to Count - 1, including the extremes of int32_t.
TEST_F(TableTest, ItemAtOutsideTheRows) {
  EXPECT_EQ(Table.ItemAt(0), nullptr);
  Add(Frame(0x1, false, true));
  EXPECT_NE(Table.ItemAt(0), nullptr);
  for (int32_t index : {-1, 1, INT32_MIN, INT32_MAX}) EXPECT_EQ(Table.ItemAt(index), nullptr) << index;
}

}  // namespace
