/*
 * Tests the trace. TKestruneTraceItem copies a whole frame and formats it as a text line.
 * TKestruneTraceList appends items into chunks whose entries never move, giving single entries
 * through ItemAt and runs up to a chunk's end through Span. The last test shows that the list
 * takes frames a table without a hook ignores.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/KestruneTable.h"
#include "store/KestruneTrace.h"
#include "support/Frames.h"

namespace {

using TestSupport::Frame;

// A line reads "ts: " and the decimal tick, then "  id: " and the hex id, padded to 3 digits for
// standard frames and 8 for extended ones but never cut. Then comes "  l: " and the Dlc, then
// "Request" for remote frames whatever the Dlc, or "data: " with up to eight bytes, each as two
// hex digits and a space.
TEST(TraceItem, FormatLine) {
  const uint8_t all[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  struct Case {
    TCanFrame frame;
    const char* line;
  } cases[] = {
      {Frame(0x123, false, true, 500, 2, {0x0A, 0xFF}), "ts: 500  id: 123  l: 2  data: 0A FF "},
      {Frame(0x12345, true, false, 77, 8), "ts: 77  id: 00012345  l: 8  Request"},
      {Frame(0x7FF, false, true, 5, 0, {0x11}), "ts: 5  id: 7FF  l: 0  data: "},
      {Frame(0x1234, false, true, 0, 1, {0x00}), "ts: 0  id: 1234  l: 1  data: 00 "},
      {Frame(0x5, false, true, 1, 0), "ts: 1  id: 005  l: 0  data: "},
      {Frame(0x5, false, false, 1, 0), "ts: 1  id: 00000005  l: 0  data: "},
      {Frame(0xFFFFFFFF, false, false, 1, 0), "ts: 1  id: FFFFFFFF  l: 0  data: "},
      {Frame(0xFFFFFFFF, false, true, 1, 0), "ts: 1  id: FFFFFFFF  l: 0  data: "},
      {Frame(0x100, false, true, 4294967295u, 1, {0xA5}), "ts: 4294967295  id: 100  l: 1  data: A5 "},
      {Frame(0x1, false, true, 2147483648u, 0), "ts: 2147483648  id: 001  l: 0  data: "},
      {Frame(0x1, true, true, 3, 0), "ts: 3  id: 001  l: 0  Request"},
      {Frame(0x1, true, true, 3, 255, {1, 2}), "ts: 3  id: 001  l: 255  Request"},
      {Frame(0x1, false, true, 3, 255, {1, 2}), "ts: 3  id: 001  l: 255  data: 01 02 00 00 00 00 00 00 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TKestruneTraceItem(c.frame).FormatLine(), c.line);
  }

  // A Dlc of 12 prints all eight data bytes and no more.
  TCanFrame twelve = Frame(0x7E0, false, true, 9, 12);
  for (int i = 0; i < 8; ++i) twelve.Data[i] = all[i];
  EXPECT_EQ(TKestruneTraceItem(twelve).FormatLine(), "ts: 9  id: 7E0  l: 12  data: 01 23 45 67 89 AB CD EF ");

  // The out form replaces what the text held.
  std::string text = "left over from an earlier line";
  // The overload taking a string overwrites its contents rather than appending.
  TKestruneTraceItem(Frame(0x1, true, false, 0, 0)).FormatLine(text);
  EXPECT_EQ(text, "ts: 0  id: 00000001  l: 0  Request");
}

// All eight data bytes are copied whatever Dlc says, and Dlc is kept as given, up to 255, unlike
// the table row, which caps it at 8.
TEST(TraceItem, CopiesEveryField) {
  const TKestruneTraceItem item(Frame(0xABCDEF, true, false, 123456, 3, {9, 8, 7, 6, 5, 4, 3, 2}));
  EXPECT_EQ(item.Id(), 0xABCDEFu);
  EXPECT_EQ(item.TimeStamp(), 123456u);
  EXPECT_TRUE(item.Remote());
  EXPECT_FALSE(item.Standard());
  EXPECT_EQ(item.Dlc(), 3);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(item.Data(i), 9 - i) << "all eight bytes, whatever Dlc says";
  EXPECT_EQ(item.DataBytes()[7], 2);
  EXPECT_EQ(TKestruneTraceItem(Frame(0, false, true, 0, 255)).Dlc(), 255);
}

TEST(TraceList, EmptyListHasNoEntries) {
  TKestruneTraceList list;
  EXPECT_EQ(list.Count(), 0);
  for (int32_t index : {0, -1, 1, INT32_MIN, INT32_MAX}) EXPECT_EQ(list.ItemAt(index), nullptr) << index;
}

// Enough entries to fill several storage chunks and start another.
TEST(TraceList, KeepsOrderAndEntryAddressesAcrossChunks) {
  // Judging by the Span test's chunk size of 16384, 70000 entries fill four chunks and start a
  // fifth. Addresses sampled every 1000 entries must not move as the list grows.
  TKestruneTraceList list;
  constexpr int32_t kFrames = 70000;
  list.AddFrame(Frame(0, true, true, 0, 0, {0x42}));
  const TKestruneTraceItem* first = list.ItemAt(0);
  ASSERT_NE(first, nullptr);
  std::vector<const TKestruneTraceItem*> seen{first};
  for (int32_t i = 1; i < kFrames; ++i) {
    // The fields vary with i in different cycles, so an entry out of place fails a check.
    list.AddFrame(Frame(static_cast<uint32_t>(i), i % 2 == 0, i % 3 == 0, static_cast<uint32_t>(i) * 7,
                        i % 9, {static_cast<uint8_t>(i)}));
    if (i % 1000 == 0) seen.push_back(list.ItemAt(i));
  }
  ASSERT_EQ(list.Count(), kFrames);
  EXPECT_EQ(list.ItemAt(kFrames), nullptr);
  EXPECT_EQ(list.ItemAt(-1), nullptr);
  EXPECT_EQ(list.ItemAt(0), first) << "appending never moves an entry";
  EXPECT_EQ(first->Data(0), 0x42);
  for (size_t k = 1; k < seen.size(); ++k) EXPECT_EQ(list.ItemAt(static_cast<int32_t>(k * 1000)), seen[k]);
  for (int32_t i = 0; i < kFrames; ++i) {
    const TKestruneTraceItem* item = list.ItemAt(i);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->Id(), static_cast<uint32_t>(i));
    ASSERT_EQ(item->TimeStamp(), static_cast<uint32_t>(i) * 7);
    ASSERT_EQ(item->Dlc(), i % 9);
    ASSERT_EQ(item->Remote(), i % 2 == 0);
    ASSERT_EQ(item->Standard(), i % 3 == 0);
  }
}

// After Clear, indexes start again at 0, and a second Clear on an empty list is allowed.
TEST(TraceList, ClearStartsAgainAtEntryZero) {
  TKestruneTraceList list;
  for (uint32_t i = 0; i < 20000; ++i) list.AddFrame(Frame(i, false, true, i, 0));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ItemAt(0), nullptr);
  list.Clear();  // clearing an empty list is harmless
  list.AddFrame(Frame(0x321, false, true, 99, 0));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.ItemAt(0)->Id(), 0x321u);
  EXPECT_EQ(list.ItemAt(1), nullptr);
}

// Runs end at a chunk's end or the list's end: walking them visits every
// entry once, in order, wherever the walk starts.
TEST(TraceList, SpansCoverTheListChunkByChunk) {
  // On an empty list Span returns nullptr and sets count to 0, overwriting the -1.
  TKestruneTraceList list;
  int32_t count = -1;
  EXPECT_EQ(list.Span(0, count), nullptr);
  EXPECT_EQ(count, 0);
  // 16384 * 2 + 100 entries fill chunks [0, 16383] and [16384, 32767], and leave 100 in [32768,
  // 32867].
  constexpr int32_t kFrames = 16384 * 2 + 100;
  for (int32_t i = 0; i < kFrames; ++i) list.AddFrame(Frame(static_cast<uint32_t>(i), false, true));

  struct Case {
    int32_t index;
    int32_t count;  // 0: no run
  } cases[] = {{0, 16384},     {1, 16383},          {16383, 1},   {16384, 16384}, {32767, 1},
               {32768, 100},   {kFrames - 1, 1},    {kFrames, 0}, {-1, 0},        {INT32_MAX, 0},
               {INT32_MIN, 0}};
  for (const Case& c : cases) {
    count = -1;
    const TKestruneTraceItem* run = list.Span(c.index, count);
    EXPECT_EQ(count, c.count) << c.index;
    if (c.count == 0) {
      EXPECT_EQ(run, nullptr) << c.index;
    } else {
      EXPECT_EQ(run, list.ItemAt(c.index)) << c.index;
    }
  }

  for (int32_t from : {0, 5, 16384, 20000}) {
    int32_t next = from;
    int32_t n = 0;
    // Each run starts at next and holds n entries; next += n walks on until Span returns nullptr
    // exactly at the end.
    for (const TKestruneTraceItem* run = list.Span(next, n); run != nullptr; run = list.Span(next, n)) {
      for (int32_t k = 0; k < n; ++k) ASSERT_EQ(run[k].Id(), static_cast<uint32_t>(next + k));
      next += n;
    }
    EXPECT_EQ(next, kFrames) << from;
  }

  // A run that ended at the list's end grows into the next call, in place.
  const TKestruneTraceItem* tail = list.Span(32768, count);
  list.AddFrame(Frame(0xABC, false, true));
  int32_t grown = 0;
  EXPECT_EQ(list.Span(32768, grown), tail);
  EXPECT_EQ(grown, count + 1);
  EXPECT_EQ(tail[count].Id(), 0xABCu);

  list.Clear();
  EXPECT_EQ(list.Span(0, count), nullptr);
  EXPECT_EQ(count, 0);
}

// The trace takes every frame, even while the table is not gathering.
TEST(TraceList, TracesFramesTheTableIgnores) {
  // The table has no hook, so it ignores the frame the trace keeps.
  TKestruneTraceList trace;
  TKestruneTable table;
  const TCanFrame f = Frame(0x55, false, true, 1, 0);
  trace.AddFrame(f);
  table.AddFrame(f);
  table.ApplyPending();
  EXPECT_EQ(trace.Count(), 1);
  EXPECT_EQ(table.Count(), 0);
}

}  // namespace
