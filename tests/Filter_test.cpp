// The filter box's identifier filter (its header's table of cases), the find
// bar's queries, searching in steps forward, backward and around the end,
// and the index of the entries a filter passes, built in steps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/IdFilter.h"
#include "filter/TraceFind.h"
#include "store/KestruneTrace.h"
#include "support/Frames.h"

using TestSupport::Frame;

namespace {

// Ranges include both ends. Commas, spaces, semicolons and tabs all separate terms, in any run.
// Hex case and a leading 0x do not matter. An empty text passes everything, and exclusions alone
// pass all the rest. Once any plain term is present, an identifier outside all of them stops:
// 0x7E8 in "100-1FF !150".
TEST(IdFilter, TheHeadersCases) {
  const struct {
    const char* text;
    std::vector<uint32_t> pass;
    std::vector<uint32_t> stop;
  } cases[] = {
      {"", {0, 0x7FF, 0x1FFFFFFF}, {}},
      {"100-1FF, 7E8", {0x100, 0x150, 0x1FF, 0x7E8}, {0xFF, 0x200, 0x7E9}},
      {"!7DF", {0, 0x7DE, 0x7E0}, {0x7DF}},
      {"100-1FF !150", {0x100, 0x1FF}, {0x150, 0x7E8}},
      {"!100-1FF", {0xFF, 0x200, 0x7E8}, {0x100, 0x101, 0x150, 0x1FF}},  // the whole range, not its first
      {"0-7FF !100-1FF", {0, 0xFF, 0x200}, {0x100, 0x180, 0x1FF, 0x800}},
      {"18fef100", {0x18FEF100}, {0x18FEF101}},
      {"0x7E8", {0x7E8}, {0x7E9}},
      {" ,7E8;;\t100 ", {0x7E8, 0x100}, {0x101}},
  };
  // A fresh filter for each case, so nothing carries over between cases.
  for (const auto& c : cases) {
    TIdFilter filter;
    std::string error;
    ASSERT_TRUE(filter.Parse(c.text, error)) << c.text << ": " << error;
    for (uint32_t id : c.pass) EXPECT_TRUE(filter.Passes(id)) << c.text << " " << std::hex << id;
    for (uint32_t id : c.stop) EXPECT_FALSE(filter.Passes(id)) << c.text << " " << std::hex << id;
  }
  // Each message quotes the offending term alone, not the whole text: "7E8, 0x" reports "0x".
  const struct {
    const char* text;
    const char* error;
  } errors[] = {
      {"100-", "\"100-\": a range needs an end"},
      {"-100", "\"-100\": a range needs a start"},
      {"1FF-100", "\"1FF-100\": the range runs backwards"},
      {"7G8", "\"7G8\": not a hexadecimal identifier"},
      {"200000000", "\"200000000\": beyond 1FFFFFFF"},
      {"!", "\"!\": an identifier must follow \"!\""},
      {"7E8, 0x", "\"0x\": not a hexadecimal identifier"},
  };
  for (const auto& e : errors) {
    TIdFilter filter;
    std::string error;
    // The filter holds "7E8" before each bad text, so a failed Parse must leave it as it was.
    ASSERT_TRUE(filter.Parse("7E8", error));
    EXPECT_FALSE(filter.Parse(e.text, error)) << e.text;
    EXPECT_EQ(error, e.error);
    EXPECT_TRUE(filter.Passes(0x7E8) && !filter.Passes(0x7E9)) << "a bad text leaves the filter as it was";
  }
}

// Three entries: a with bytes DE AD 01, b with AD DE, and the third, named remote here, with DLC 2
// and no bytes given.
TEST(TraceQuery, KindFollowsTheTextAndMatchesTheEntry) {
  TKestruneTraceList list;
  list.AddFrame(Frame(0x7E8, false, true, 500, 3, {0xDE, 0xAD, 0x01}));
  list.AddFrame(Frame(0x18FEF100, false, false, 501, 2, {0xAD, 0xDE}));
  list.AddFrame(Frame(0x7E8, true, true, 502, 2));
  const TKestruneTraceItem& a = *list.ItemAt(0);
  const TKestruneTraceItem& b = *list.ItemAt(1);
  const TKestruneTraceItem& remote = *list.ItemAt(2);
  using K = TTraceQuery::TKind;
  // Under Auto, 7E8 and 18fef100 read as identifiers, two-digit groups as bytes and the rest as
  // text. "AD DE 00" misses b because b's DLC of 2 ends before a third byte.
  const struct {
    const char* text;
    K kind;
    K resolved;
    bool a, b, remote;
  } cases[] = {
      {"7E8", K::Auto, K::Identifier, true, false, true},
      {"18fef100", K::Auto, K::Identifier, false, true, false},
      {"DE AD", K::Auto, K::Bytes, true, false, false},
      {"ad", K::Auto, K::Bytes, true, true, false},
      {"AD DE 00", K::Auto, K::Bytes, false, false, false},  // beyond b's DLC
      {"request", K::Auto, K::Text, false, false, true},
      {"  id: 7E8  ", K::Auto, K::Text, true, false, true},
      {"ts: 50", K::Auto, K::Text, true, true, true},
      {"7E8", K::Text, K::Text, true, false, true},
      {"AD", K::Identifier, K::Identifier, false, false, false},
  };
  // One scratch string is reused by every Matches call.
  std::string scratch;
  for (const auto& c : cases) {
    TTraceQuery q;
    std::string error;
    ASSERT_TRUE(q.Parse(c.text, c.kind, error)) << c.text << ": " << error;
    EXPECT_EQ(q.Kind(), c.resolved) << c.text;
    EXPECT_EQ(q.Matches(a, scratch), c.a) << c.text;
    EXPECT_EQ(q.Matches(b, scratch), c.b) << c.text;
    EXPECT_EQ(q.Matches(remote, scratch), c.remote) << c.text;
  }
  TTraceQuery q;
  std::string error;
  // A blank text, byte pairs forced to be an identifier, and four digits forced to be bytes are
  // each refused, with an error message set.
  EXPECT_FALSE(q.Parse("   ", K::Auto, error));
  EXPECT_FALSE(q.Parse("DE AD", K::Identifier, error));
  EXPECT_FALSE(q.Parse("DEAD", K::Bytes, error));
  EXPECT_FALSE(error.empty());
}

// 100,000 entries, identifiers 0..99 in turn: entry i has identifier i % 100
// (queries write it in hex: 02A is entry 42's).
struct SearchFixture : ::testing::Test {
  // Entry i has identifier i % 100, timestamp i and one data byte i >> 8, so byte 3 first appears
  // at entry 768.
  SearchFixture() {
    for (uint32_t i = 0; i < 100000; ++i) List.AddFrame(Frame(i % 100, false, true, i, 1, {uint8_t(i >> 8)}));
  }
  // Parses with Auto and fails the test if the text is refused; q is returned either way.
  TTraceQuery Query(const char* text) {
    TTraceQuery q;
    std::string error;
    EXPECT_TRUE(q.Parse(text, TTraceQuery::TKind::Auto, error)) << error;
    return q;
  }
  // Runs a search to its end in steps of `budget`, counting the steps.
  int32_t Run(TTraceSearch& search, int32_t budget, int& steps) {
    // steps counts only the Step calls that return Running. The final call, which finds or ends,
    // is not counted.
    steps = 0;
    while (search.Step(List, budget) == TTraceSearch::TState::Running) ++steps;
    // Returns -1 for NotFound and for any other end state.
    return search.State() == TTraceSearch::TState::Found ? search.Found() : -1;
  }
  TKestruneTraceList List;
};

// Start takes the query, the filter, the starting entry, the direction (true is forward) and the
// count. The starting entry itself is never examined, so 42 searched from 42 finds 142.
TEST_F(SearchFixture, ForwardBackwardAroundTheEndAndThroughTheFilter) {
  TTraceSearch search;
  TIdFilter all;
  int steps = 0;
  search.Start(Query("02A"), all, 0, true, List.Count());
  EXPECT_EQ(Run(search, 1000, steps), 42);
  search.Start(Query("02A"), all, 42, true, List.Count());
  EXPECT_EQ(Run(search, 1000, steps), 142) << "the current entry is not found again";
  search.Start(Query("02A"), all, 42, false, List.Count());
  // Nothing before 42 matches 02A, so the backward search wraps to the last match, 99942.
  EXPECT_EQ(Run(search, 1000, steps), 99942) << "backward from the first match wraps to the last";
  search.Start(Query("02A"), all, 99950, true, List.Count());
  // From 99950 forward there are 49 entries to the end, then 0..42, 92 in all. At ten a step, nine
  // steps return Running and the tenth finds the match.
  EXPECT_EQ(Run(search, 10, steps), 42) << "forward wraps to the start";
  EXPECT_EQ(steps, 9) << "ten entries a step";

  // Across chunk boundaries, backward: 16384 is a run's start.
  search.Start(Query("054"), all, 16390, false, List.Count());
  EXPECT_EQ(Run(search, 7, steps), 16384);
  // 0x53 = 83 = 16383 % 100, so the step crosses from the run starting at 16384 into the one
  // before it.
  search.Start(Query("053"), all, 16385, false, List.Count());
  EXPECT_EQ(Run(search, 7, steps), 16383) << "into the run before";

  // Data bytes, and a filter that hides the first match.
  search.Start(Query("03"), all, 0, true, List.Count());
  // "03" is read as a byte, and entry 768 = 3 << 8 is the first whose byte is 3.
  EXPECT_EQ(Run(search, 5000, steps), 768);
  TIdFilter no68;
  std::string error;
  // 0x44 is 68, entry 768's identifier (768 % 100), so 768 is skipped and 769 is found; its byte,
  // 769 >> 8, is also 3.
  ASSERT_TRUE(no68.Parse("!44", error));
  search.Start(Query("03"), no68, 0, true, List.Count());
  EXPECT_EQ(Run(search, 5000, steps), 769);

  // Nothing: every entry examined once, then NotFound.
  search.Start(Query("7FF"), all, 500, true, List.Count());
  EXPECT_EQ(Run(search, 30000, steps), -1);
  EXPECT_EQ(search.Examined(), List.Count());
  EXPECT_EQ(steps, 3);

  // Cancelled between steps; an empty list finds nothing.
  search.Start(Query("7FF"), all, 0, true, List.Count());
  search.Step(List, 10);
  search.Cancel();
  // Cancel between steps leaves the search Idle, not NotFound.
  EXPECT_EQ(search.State(), TTraceSearch::TState::Idle);
  search.Start(Query("000"), all, 0, true, 0);
  // With a count of 0, Start ends at once with NotFound, before any Step.
  EXPECT_EQ(search.State(), TTraceSearch::TState::NotFound);
}

TEST_F(SearchFixture, FilterIndexGrowsInStepsWithTheList) {
  TIdFilter filter;
  std::string error;
  // 5..6 minus 6 passes only identifier 5: one entry in a hundred, so 1000 of 100,000.
  ASSERT_TRUE(filter.Parse("5-6, !6", error));
  TTraceFilterIndex index;
  index.Reset(filter);
  int steps = 0;
  while (!index.Advance(List, 30000)) ++steps;
  EXPECT_EQ(steps, 3);
  ASSERT_EQ(index.Count(), 1000);
  EXPECT_EQ(index.EntryAt(0), 5);
  EXPECT_EQ(index.EntryAt(999), 99905);
  // Entry 6 is not indexed, so the row at or after it is row 1, entry 105. An entry past the last
  // indexed one gives Count(), here 1000.
  EXPECT_EQ(index.RowAtOrAfter(6), 1);
  EXPECT_EQ(index.RowAtOrAfter(99906), 1000);
  // New entries are scanned as they come.
  List.AddFrame(Frame(5, false, true));
  // Only the new entry needs scanning, well within a budget of 10.
  EXPECT_TRUE(index.Advance(List, 10));
  EXPECT_EQ(index.Count(), 1001);
  EXPECT_EQ(index.EntryAt(1000), 100000);
  // A cleared list starts the index over.
  List.Clear();
  List.AddFrame(Frame(5, false, true));
  EXPECT_TRUE(index.Advance(List, 10));
  EXPECT_EQ(index.Count(), 1);
  EXPECT_EQ(index.EntryAt(0), 0);
}

TEST_F(SearchFixture, FilterIndexAcrossItsBlocks) {
  // Every entry but identifier 0's passes: 99,000 matches of 100,000 and
  // then 99,000 more, filling blocks of 65,536 past their ends.
  TIdFilter filter;
  std::string error;
  ASSERT_TRUE(filter.Parse("!0", error));
  TTraceFilterIndex index;
  index.Reset(filter);
  while (!index.Advance(List, 7777)) {
  }
  // The second batch repeats the identifier pattern, since 100,000 is a multiple of 100.
  for (uint32_t i = 0; i < 100000; ++i) List.AddFrame(Frame(i % 100, false, true, i, 1, {0}));
  while (!index.Advance(List, 7777)) {
  }
  // 99,000 matches in each batch, twice.
  ASSERT_EQ(index.Count(), 198000);
  // Row r holds entry r + r / 99 + 1 (every hundredth entry is missing).
  for (int32_t row : {0, 98, 99, 65535, 65536, 65537, 131071, 131072, 197999}) {
    // Row 98 is entry 99. Row 99 is entry 101, since entry 100 (identifier 0) is missing. Row
    // 65536 is entry 65536 + 661 + 1 = 66198.
    const int32_t entry = row + row / 99 + 1;
    EXPECT_EQ(index.EntryAt(row), entry) << row;
    EXPECT_EQ(index.RowAtOrAfter(entry), row) << row;
    // entry - 1 then has identifier 0 and is not indexed.
    if (entry % 100 == 1) {
      EXPECT_EQ(index.RowAtOrAfter(entry - 1), row) << "a missing entry: the next row";
    }
  }
  // Entry 0 has identifier 0 and is missing, so its row is row 0, which holds entry 1. 200,000 is
  // past the last entry, so the result is Count().
  EXPECT_EQ(index.RowAtOrAfter(0), 0);
  EXPECT_EQ(index.RowAtOrAfter(200000), 198000);
}

}  // namespace
