// The plot's model over a real trace list: extractors, history decoded from
// the stored trace in bounded steps, time across a tick wrap, live decoding
// beside a signal catching up, value ranges, the cursor's values, and the
// CSV export read back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "decode/DbcDecoder.h"
#include "plot/PlotDbcSignal.h"
#include "plot/PlotModel.h"
#include "store/KestruneTrace.h"
#include "support/Frames.h"
#include "support/TempFile.h"

namespace {

using TestSupport::Frame;

// Each case pairs an extractor with an item; Value must return whether the frame carries the bytes
// it needs, and only when it does is the value compared. Name must equal the case's text, and Unit
// is empty for these byte and word extractors.
TEST(PlotSignal, ExtractorsReadTheBytesTheFrameCarries) {
  // Worked values: byte 1 is 0x80, so 128 unsigned and -128 signed; byte 7 is 0xFE, so -2 signed;
  // word 0 is 0x8001 little-endian and 0x0180 big-endian.
  const TKestruneTraceItem item(Frame(0x123, false, true, 0, 8, {0x01, 0x80, 0xFF, 0x7F, 0x00, 0x12, 0x34, 0xFE}));
  // The DLC of 3 governs, not the four bytes given: byte 2 (0xFF) is carried, byte 3 is not, and
  // word 1 over bytes 1 and 2 reads 0xFF80 while word 2 would need byte 3.
  const TKestruneTraceItem shortItem(Frame(0x123, false, true, 0, 3, {0x01, 0x80, 0xFF, 0x7F}));
  // A DLC above 8 still lets the extractor read up to byte 7: word 6 little-endian is 0xCDAB.
  const TKestruneTraceItem longItem(Frame(0x123, false, true, 0, 12, {0, 0, 0, 0, 0, 0, 0xAB, 0xCD}));
  struct Case {
    std::unique_ptr<TPlotExtractor> extractor;
    // A reference is safe here because the three items outlive the case array.
    const TKestruneTraceItem& item;
    bool carried;
    double value;
    const char* name;
  };
  // Signed words: bytes 2 and 3 are 0xFF, 0x7F, so little-endian gives 0x7FFF (positive) and
  // big-endian gives 0xFF7F, which is -129. Word 7 and byte 8 fall past the eighth byte, and byte
  // -1 is rejected.
  Case cases[] = {
      {std::make_unique<TPlotByteExtractor>(0), item, true, 1, "byte 0"},
      {std::make_unique<TPlotByteExtractor>(1), item, true, 128, "byte 1"},
      {std::make_unique<TPlotByteExtractor>(1, true), item, true, -128, "byte 1 signed"},
      {std::make_unique<TPlotByteExtractor>(7, true), item, true, -2, "byte 7 signed"},
      {std::make_unique<TPlotByteExtractor>(2), shortItem, true, 255, "byte 2"},
      {std::make_unique<TPlotByteExtractor>(3), shortItem, false, 0, "byte 3"},
      {std::make_unique<TPlotByteExtractor>(8), item, false, 0, "byte 8"},
      {std::make_unique<TPlotByteExtractor>(-1), item, false, 0, "byte -1"},
      {std::make_unique<TPlotWordExtractor>(0, TByteOrder::LittleEndian), item, true, 0x8001, "word 0 LE"},
      {std::make_unique<TPlotWordExtractor>(0, TByteOrder::BigEndian), item, true, 0x0180, "word 0 BE"},
      {std::make_unique<TPlotWordExtractor>(2, TByteOrder::LittleEndian, true), item, true, 0x7FFF, "word 2 LE signed"},
      {std::make_unique<TPlotWordExtractor>(2, TByteOrder::BigEndian, true), item, true, -129, "word 2 BE signed"},
      {std::make_unique<TPlotWordExtractor>(6, TByteOrder::LittleEndian), item, true, 0xFE34, "word 6 LE"},
      {std::make_unique<TPlotWordExtractor>(6, TByteOrder::LittleEndian), longItem, true, 0xCDAB, "word 6 LE"},
      {std::make_unique<TPlotWordExtractor>(1, TByteOrder::LittleEndian), shortItem, true, 0xFF80, "word 1 LE"},
      {std::make_unique<TPlotWordExtractor>(2, TByteOrder::LittleEndian), shortItem, false, 0, "word 2 LE"},
      {std::make_unique<TPlotWordExtractor>(7, TByteOrder::LittleEndian), item, false, 0, "word 7 LE"},
  };
  for (const Case& c : cases) {
    double value = 0;
    EXPECT_EQ(c.extractor->Value(c.item, value), c.carried) << c.name;
    if (c.carried) {
      // Exact comparison is sound because every expected value is a small integer a double holds
      // exactly.
      EXPECT_EQ(value, c.value) << c.name;
    }
    EXPECT_EQ(c.extractor->Name(), c.name);
    EXPECT_EQ(c.extractor->Unit(), "");
  }

  // The matcher takes an identifier and whether it is standard; it must reject remote frames and
  // the other identifier kind.
  const TPlotMatcher standard{0x123, true};
  EXPECT_TRUE(standard.Matches(item));
  EXPECT_FALSE(standard.Matches(TKestruneTraceItem(Frame(0x123, true, true, 0, 8))))
      << "a remote request carries no data";
  EXPECT_FALSE(standard.Matches(TKestruneTraceItem(Frame(0x123, false, false, 0, 8)))) << "the other kind";
  EXPECT_FALSE(standard.Matches(TKestruneTraceItem(Frame(0x124, false, true, 0, 8))));
  // A standard identifier prints as three hex digits, an extended one as eight.
  EXPECT_EQ(standard.IdText(), "123");
  EXPECT_EQ((TPlotMatcher{0x123, false}.IdText()), "00000123");
}

// A bus of three identifiers at different rates, both kinds of 0x100, some
// remote requests and some frames too short for a word.
TCanFrame BusFrame(uint32_t n) {
  const uint32_t ts = 1000 + n;  // one frame per millisecond
  // The pattern repeats every six frames: n%6 of 0 and 3 give standard 0x100 with n in its first
  // two bytes, 1 gives an extended 0x100, 2 gives 0x200, and 4 and 5 give 0x300 with one byte.
  switch (n % 6) {
    case 0:
    case 3:
      return Frame(0x100, false, true, ts, 8, {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
    case 1:
      return Frame(0x100, false, false, ts, 8, {0xEE, 0xEE});  // same number, extended
    case 2:
      // Of the 0x200 frames, those with n%12 == 2 (n = 2, 14, 26, ...) are remote, and those with
      // n%24 == 8 (n = 8, 32, ...) are data frames of one byte, too short for a word.
      return Frame(0x200, n % 12 == 2, true, ts, n % 24 == 8 ? 1 : 2, {static_cast<uint8_t>(n / 3), 0x10});
    default:
      return Frame(0x300, false, true, ts, 1, {static_cast<uint8_t>(n % 7)});
  }
}

// Parallel vectors: Ms[i] and Values[i] describe the same expected sample.
struct TExpected {
  std::vector<int64_t> Ms;
  std::vector<double> Values;
};

// What the channel should hold, entry by entry through ItemAt.
TExpected Expected(const TKestruneTraceList& list, const TPlotMatcher& matcher, const TPlotExtractor& extractor) {
  TExpected e;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TKestruneTraceItem& item = *list.ItemAt(i);
    double v;
    if (matcher.Matches(item) && extractor.Value(item, v)) {
      // Times are measured from the first entry of the list, whether that entry matches or not,
      // which the model must use as its origin for these comparisons to hold.
      e.Ms.push_back(static_cast<int64_t>(item.TimeStamp() - list.ItemAt(0)->TimeStamp()));
      e.Values.push_back(v);
    }
  }
  return e;
}

void ExpectHolds(const TPlotChannel& channel, const TExpected& e) {
  const TPlotSeries& s = channel.Series();
  // ASSERT rather than EXPECT, so the first mismatch ends the check instead of flooding the
  // output.
  ASSERT_EQ(s.Count(), static_cast<int64_t>(e.Ms.size())) << channel.Name();
  for (size_t i = 0; i < e.Ms.size(); ++i) {
    ASSERT_EQ(s.TimeMs(static_cast<int64_t>(i)), e.Ms[i]) << channel.Name() << " sample " << i;
    ASSERT_EQ(s.Value(static_cast<int64_t>(i)), e.Values[i]) << channel.Name() << " sample " << i;
  }
}

TEST(PlotModel, SignalsAddedLateShowTheirWholeHistoryReadInSteps) {
  TKestruneTraceList list;
  constexpr uint32_t kFrames = 100000;  // several chunks of the list
  for (uint32_t n = 0; n < kFrames; ++n) list.AddFrame(BusFrame(n));
  TPlotModel model(&list);
  TPlotChannel& word = model.Add({0x100, true}, std::make_unique<TPlotWordExtractor>(0, TByteOrder::LittleEndian));
  TPlotChannel& shortWord = model.Add({0x200, true}, std::make_unique<TPlotWordExtractor>(0, TByteOrder::BigEndian));
  // The backlog counts entries still to read per channel: two channels, each 100000 entries
  // behind.
  EXPECT_EQ(model.Backlog(), 2 * int64_t{kFrames});
  EXPECT_EQ(model.Progress(), 0.0);

  // 7777 divides neither 100000 nor 200000, so the last steps read less than a full budget.
  constexpr int64_t kBudget = 7777;
  int steps = 0;
  while (model.Backlog() > 0) {
    const int64_t before = model.Backlog();
    const int64_t read = model.Decode(kBudget);
    ASSERT_LE(read, kBudget) << "a step reads no more than its budget";
    // The backlog drops by exactly what Decode reports, so Decode's return counts entries read
    // across all channels.
    ASSERT_EQ(model.Backlog(), before - read);
    ASSERT_GT(read, 0);
    ++steps;
  }
  // 200000 entries at no more than 7777 per step take at least 26 steps; the check asks for 2 * 12
  // = 24.
  EXPECT_GE(steps, 2 * static_cast<int>(kFrames / kBudget));
  EXPECT_EQ(model.Progress(), 1.0);
  ExpectHolds(word, Expected(list, word.Matcher(), word.Extraction()));
  ExpectHolds(shortWord, Expected(list, shortWord.Matcher(), shortWord.Extraction()));
  EXPECT_EQ(word.Name(), "100 word 0 LE");

  // Live: what arrives later is appended, and a third signal added now gets
  // all of it too.
  for (uint32_t n = kFrames; n < kFrames + 500; ++n) list.AddFrame(BusFrame(n));
  // Added after 100500 entries, this channel still starts from entry 0.
  TPlotChannel& byte = model.Add({0x300, true}, std::make_unique<TPlotByteExtractor>(0));
  while (model.Decode(1 << 20) > 0) {
  }
  ExpectHolds(word, Expected(list, word.Matcher(), word.Extraction()));
  ExpectHolds(byte, Expected(list, byte.Matcher(), byte.Extraction()));
  // The newest stamp is 1000 + 100499 ms and the origin is 1000 ms, so Latest is 100.499 s.
  EXPECT_DOUBLE_EQ(model.View().Latest(), (kFrames + 499) / 1000.0);

  // The list cleared: the signals stay, empty, and read the new entries.
  list.Clear();
  // Reset follows Clear: the channels remain but their series are emptied and Latest returns to 0.
  model.Reset();
  EXPECT_EQ(word.Series().Count(), 0);
  EXPECT_EQ(model.View().Latest(), 0);
  // The new list starts at stamp 1005, and Expected measures from that first entry, so the origin
  // follows the cleared list.
  for (uint32_t n = 0; n < 60; ++n) list.AddFrame(BusFrame(n + 5));
  // Three channels of 60 entries make 180, within one step's budget of 1000.
  model.Decode(1000);
  EXPECT_EQ(model.Count(), 3);
  ExpectHolds(byte, Expected(list, byte.Matcher(), byte.Extraction()));
}

// A signal that is up to date keeps up with new traffic while another one
// still reads a long history.
TEST(PlotModel, LiveSignalsKeepUpWhileAnotherReadsItsHistory) {
  TKestruneTraceList list;
  for (uint32_t n = 0; n < 60000; ++n) list.AddFrame(BusFrame(n));
  TPlotModel model(&list);
  TPlotChannel& live = model.Add({0x300, true}, std::make_unique<TPlotByteExtractor>(0));
  while (model.Decode(1 << 20) > 0) {
  }
  // This channel starts with 60000 entries of history while the other is already current.
  TPlotChannel& late = model.Add({0x100, true}, std::make_unique<TPlotByteExtractor>(0));
  for (int tick = 0; tick < 5; ++tick) {
    for (uint32_t n = 0; n < 100; ++n) list.AddFrame(BusFrame(60000 + static_cast<uint32_t>(tick) * 100 + n));
    // Each tick adds 100 entries and reads at most 2000; the live channel must reach the end every
    // time, so its new entries are read ahead of the late channel's history.
    model.Decode(2000);
    EXPECT_EQ(live.NextEntry(), list.Count()) << "tick " << tick;
    EXPECT_LT(late.NextEntry(), list.Count());
  }
  // Progress is the late channel's fraction alone, not an average with the live channel at 1.0.
  EXPECT_NEAR(model.Progress(), late.NextEntry() / static_cast<double>(list.Count()), 1e-12);
}

// Held (the window's Pause), the signals read up to the entries there were,
// a signal added meanwhile too, and nothing beyond until released.
TEST(PlotModel, HeldSignalsReadNoFurtherUntilReleased) {
  TKestruneTraceList list;
  for (uint32_t n = 0; n < 600; ++n) list.AddFrame(BusFrame(n));
  TPlotModel model(&list);
  TPlotChannel& first = model.Add({0x300, true}, std::make_unique<TPlotByteExtractor>(0));
  // This step reads the first 100 entries of 600 for the only channel.
  model.Decode(100);
  model.Hold(true);
  EXPECT_TRUE(model.Held());
  // These 300 entries arrive after Hold and must stay unread until release.
  for (uint32_t n = 600; n < 900; ++n) list.AddFrame(BusFrame(n));
  TPlotChannel& added = model.Add({0x100, true}, std::make_unique<TPlotByteExtractor>(0));
  while (model.Decode(64) > 0) {
  }
  // Both channels stop at 600, the entry count when Hold was set, including the one added while
  // held.
  EXPECT_EQ(first.NextEntry(), 600);
  EXPECT_EQ(added.NextEntry(), 600);
  // While held, backlog and progress are measured against that limit, so both read as finished.
  EXPECT_EQ(model.Backlog(), 0);
  EXPECT_EQ(model.Progress(), 1.0);
  // The last entry read has stamp 1599, 599 ms after the origin at 1000.
  EXPECT_DOUBLE_EQ(model.View().Latest(), 0.599);

  model.Hold(false);
  // Release exposes the 300 later entries to each of the two channels.
  EXPECT_EQ(model.Backlog(), 2 * 300);
  model.Decode(10000);
  EXPECT_EQ(added.NextEntry(), 900);
  EXPECT_DOUBLE_EQ(model.View().Latest(), 0.899);

  // Cleared while held: nothing of the new entries until released.
  model.Hold(true);
  list.Clear();
  model.Reset();
  for (uint32_t n = 0; n < 50; ++n) list.AddFrame(BusFrame(n));
  // Cleared and reset while held, the limit is now zero entries, so the 50 new ones yield nothing.
  EXPECT_EQ(model.Decode(1000), 0);
  model.Hold(false);
  // Released, both channels read all 50 entries: 100 in total.
  EXPECT_EQ(model.Decode(1000), 100);
}

// Stamps are 32-bit milliseconds: a capture across the wrap keeps counting
// up, and an origin tick shifts every time.
TEST(PlotModel, TimeCountsOnAcrossTheTickWrap) {
  TKestruneTraceList list;
  // The stamps start 26 ms below the 32-bit wrap: entry 3 at start + 30 wraps to 4, yet its time
  // must read 30 ms.
  const uint32_t start = 0xFFFFFFFFu - 25;
  for (uint32_t n = 0; n < 10; ++n) list.AddFrame(Frame(0x10, false, true, start + n * 10, 1, {static_cast<uint8_t>(n)}));
  TPlotModel model(&list);
  TPlotChannel& channel = model.Add({0x10, true}, std::make_unique<TPlotByteExtractor>(0));
  model.Decode(100);
  ASSERT_EQ(channel.Series().Count(), 10);
  for (int64_t i = 0; i < 10; ++i) EXPECT_EQ(channel.Series().TimeMs(i), i * 10);
  EXPECT_DOUBLE_EQ(model.View().Latest(), 0.09);

  // Setting an origin clears the series, so Decode must run again before the times are read.
  model.SetOriginTick(start - 1000);
  EXPECT_EQ(channel.Series().Count(), 0) << "a new origin reads everything again";
  model.Decode(100);
  // The origin lies 1000 ms before the first stamp, so entries read 1000, 1010, ... 1090.
  EXPECT_EQ(channel.Series().TimeMs(0), 1000);
  EXPECT_EQ(channel.Series().TimeMs(9), 1090);
  // start + 500 wraps past zero; the first entry lies 500 ms before it, entry 3 (start + 30) lies
  // 470 ms before it.
  model.SetOriginTick(start + 500);  // after the first entry: negative times
  model.Decode(100);
  EXPECT_EQ(channel.Series().TimeMs(0), -500);
  EXPECT_EQ(channel.Series().TimeMs(3), -470);
}

TEST(PlotModel, ValueAtIsTheLastSampleAtOrBefore) {
  TKestruneTraceList list;
  // Stamps 100..500 with the origin at the first, so samples sit at 0, 0.1, ... 0.4 s with values
  // 0, 3, 6, 9, 12.
  for (uint32_t n = 0; n < 5; ++n) list.AddFrame(Frame(0x10, false, true, 100 + n * 100, 1, {static_cast<uint8_t>(n * 3)}));
  TPlotModel model(&list);
  model.Add({0x10, true}, std::make_unique<TPlotByteExtractor>(0));
  model.Decode(100);
  struct Case {
    double seconds;
    bool has;
    double value;
  } cases[] = {{-0.001, false, 0}, {0, true, 0}, {0.0999, true, 0}, {0.1, true, 3}, {0.25, true, 6}, {99, true, 12}};
  for (const Case& c : cases) {
    double value = -1;
    EXPECT_EQ(model.ValueAt(0, c.seconds, value), c.has) << c.seconds;
    if (c.has) {
      EXPECT_EQ(value, c.value) << c.seconds;
    }
  }
  double value;
  // Only channel 0 exists, so index 1 and index -1 both report nothing.
  EXPECT_FALSE(model.ValueAt(1, 0.2, value));
  EXPECT_FALSE(model.ValueAt(-1, 0.2, value));
}

TEST(PlotModel, ValueRangesOwnNormalisedAndFrozenWhileZoomed) {
  TKestruneTraceList list;
  // Byte 0 runs 13..207 over the first 2 s, then 250 at 3 s.
  for (uint32_t n = 0; n < 195; ++n) list.AddFrame(Frame(0x10, false, true, n * 10, 1, {static_cast<uint8_t>(13 + n)}));
  // The single 250 lies at 3 s, outside the 0..2 s view.
  list.AddFrame(Frame(0x10, false, true, 3000, 1, {250}));
  TPlotModel model(&list);
  model.Add({0x10, true}, std::make_unique<TPlotByteExtractor>(0));
  model.Decode(1000);
  model.View().ZoomTimeTo(0, 2);

  // The own range widens the data range 13..207 outward to whole ticks of 50, giving 0..250.
  const TPlotTrack own = model.Layout(500, 5).at(0);
  EXPECT_EQ(own.Lo, 0);
  EXPECT_EQ(own.Hi, 250) << "widened to whole ticks of 50";
  ASSERT_FALSE(own.Ticks.empty());
  EXPECT_EQ(own.Ticks.front().Label, "0");
  EXPECT_EQ(own.Ticks.back().Label, "250");
  EXPECT_EQ(own.Reduction->Visible, 195);

  model.SetNormalised(true);
  const TPlotTrack norm = model.Layout(500, 5).at(0);
  // Normalised, the track holds the exact data range and no ticks of its own; the percent ticks
  // serve every track.
  EXPECT_EQ(norm.Lo, 13);
  EXPECT_EQ(norm.Hi, 207);
  EXPECT_TRUE(norm.Ticks.empty());
  EXPECT_EQ(model.PercentTicks(4).back().Label, "100 %");
  EXPECT_DOUBLE_EQ(model.PercentTicks(4).back().Value, 1.0);

  // Zoomed on the value axis, the range stays while the view moves over
  // other values.
  model.View().ZoomValue(0.5, 0.5);
  model.View().ZoomTimeTo(0, 4);
  const TPlotTrack zoomed = model.Layout(500, 5).at(0);
  EXPECT_DOUBLE_EQ(zoomed.Lo, 13 + 0.25 * 194);
  EXPECT_DOUBLE_EQ(zoomed.Hi, 13 + 0.75 * 194);
  // Reset lifts the value zoom, so the range again follows the view and reaches 250.
  model.View().Reset();
  model.View().ZoomTimeTo(0, 4);
  EXPECT_EQ(model.Layout(500, 5).at(0).Hi, 250);

  // Nothing in view but a line crossing it: the range holds its two ends.
  model.View().ZoomTimeTo(2.5, 2.9);
  const TPlotTrack gap = model.Layout(500, 5).at(0);
  EXPECT_EQ(gap.Reduction->Visible, 0);
  EXPECT_EQ(gap.Lo, 207);
  EXPECT_EQ(gap.Hi, 250);
}

// A signal of a DBC file plots its physical values: factor, offset, unit,
// and nothing from frames that do not carry it (multiplexed away, too short).
TEST(PlotModel, DbcSignalsPlotTheirPhysicalValues) {
  TDbcDecoder decoder;
  // 2566844672 is 0x18FEF100 with bit 31 set, the DBC mark of an extended identifier. Page is the
  // multiplexor, and Fuel is present only on page 2, scaled by 0.4.
  const TDbcLoadReport& report = decoder.Add(TDbcFile::Parse("VERSION \"\"\n"
                                                             "BU_: Engine\n"
                                                             "BO_ 193 EngineData: 8 Engine\n"
                                                             " SG_ EngineSpeed : 0|16@1+ (0.25,0) [0|16383.75] \"rpm\" Engine\n"
                                                             " SG_ CoolantTemp : 24|8@1+ (1,-40) [-40|210] \"degC\" Engine\n"
                                                             "BO_ 2566844672 Body: 8 Engine\n"
                                                             " SG_ Page M : 0|8@1+ (1,0) [0|3] \"\" Engine\n"
                                                             " SG_ Fuel m2 : 8|8@1+ (0.4,0) [0|100] \"%\" Engine\n",
                                                             "car.dbc"),
                                             "car.dbc");
  ASSERT_TRUE(report.Ok) << report.Error;
  TKestruneTraceList list;
  // Bytes 0 and 1 little-endian give 0x1F40 = 8000, times 0.25 is 2000 rpm; byte 3 is 0x82 = 130,
  // minus 40 is 90 degC.
  list.AddFrame(Frame(0x0C1, false, true, 0, 8, {0x40, 0x1F, 0, 0x82}));  // 8000 / 4 rpm, 130 - 40 degC
  // 0x1F44 = 8004 gives 2001 rpm; with three bytes, byte 3 of the coolant is missing, so that
  // channel gets no sample.
  list.AddFrame(Frame(0x0C1, false, true, 10, 3, {0x44, 0x1F, 0}));      // too short for the coolant
  list.AddFrame(Frame(0x18FEF100, false, false, 20, 8, {2, 250}));       // page 2: fuel
  list.AddFrame(Frame(0x18FEF100, false, false, 30, 8, {1, 100}));       // page 1: no fuel
  // The matcher built from the signal accepts only the extended identifier, so this standard frame
  // yields no fuel sample.
  list.AddFrame(Frame(0x18FEF100, false, true, 40, 8, {2, 50}));         // a standard frame of that number
  TPlotModel model(&list);
  const TDbcSignalRef speed = decoder.FindSignal("EngineData", "EngineSpeed");
  const TDbcSignalRef coolant = decoder.FindSignal("EngineData", "CoolantTemp");
  const TDbcSignalRef fuel = decoder.FindSignal("Body", "Fuel");
  ASSERT_TRUE(speed.Valid() && coolant.Valid() && fuel.Valid());
  for (const TDbcSignalRef& ref : {speed, coolant, fuel})
    model.Add(PlotMatcherOf(ref), std::make_unique<TPlotDbcExtractor>(ref));
  model.Decode(100);

  // The channel name is the identifier text, three digits for standard or eight for extended,
  // followed by the signal name.
  EXPECT_EQ(model.Channel(0).Name(), "0C1 EngineSpeed");
  EXPECT_EQ(model.Channel(0).Unit(), "rpm");
  EXPECT_EQ(model.Channel(2).Name(), "18FEF100 Fuel");
  const struct {
    int channel;
    std::vector<double> values;
  } expected[] = {{0, {2000, 2001}}, {1, {90}}, {2, {100}}};
  for (const auto& e : expected) {
    const TPlotSeries& series = model.Channel(e.channel).Series();
    ASSERT_EQ(series.Count(), static_cast<int64_t>(e.values.size())) << model.Channel(e.channel).Name();
    for (size_t i = 0; i < e.values.size(); ++i) EXPECT_DOUBLE_EQ(series.Value(static_cast<int64_t>(i)), e.values[i]);
  }
}

// --- CSV ---

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  // Binary mode keeps the bytes as written, so the reader sees exactly the file's line endings.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  // Parsing starts with one row holding one empty field, and each comma or newline opens the next.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // The reference is taken again on each character because emplace_back can reallocate and leave
    // an old reference dangling.
    std::string& field = rows.back().back();
    if (quoted) {
      // Inside quotes a doubled quote stands for one quote character; a single quote ends the
      // quoted part.
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\n') {
      rows.emplace_back(1);
    } else {
      field.push_back(c);
    }
  }
  // A final newline leaves a row holding one empty field, which is dropped.
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

// An extractor with a unit and a name that needs quoting, as a signal from
// a definition file may have.
class TNamedExtractor : public TPlotExtractor {
 public:
  bool Value(const TKestruneTraceItem& item, double& out) const override {
    // Dividing by 3 gives values with no exact decimal form, so reading them back exactly tests
    // the written precision.
    out = item.Data(0) / 3.0;
    return true;
  }
  // The comma and quotes force the header field to be quoted and escaped.
  std::string Name() const override { return "Speed, \"front\""; }
  std::string Unit() const override { return "km/h"; }
};

TEST(PlotCsv, ExportReadsBackExactly) {
  TKestruneTraceList list;
  // 0x10 and 0x20 in the same millisecond share a row; 0x10 twice in one
  // millisecond gives two rows.
  const struct {
    uint32_t id;
    uint32_t ts;
    uint8_t byte;
  } frames[] = {{0x10, 1000, 1}, {0x20, 1000, 7}, {0x10, 1010, 2}, {0x10, 1010, 3},
                {0x20, 1025, 8}, {0x10, 1030, 200}, {0x20, 5000, 9}};
  // The origin is the first stamp, 1000 ms; the frame at 5000 ms lies at 4 s, outside the 0..1 s
  // view, so it is not exported.
  for (const auto& f : frames) list.AddFrame(Frame(f.id, false, true, f.ts, 1, {f.byte}));
  TPlotModel model(&list);
  model.Add({0x10, true}, std::make_unique<TPlotByteExtractor>(0, true));
  model.Add({0x20, true}, std::make_unique<TNamedExtractor>());
  model.Decode(100);
  model.View().ZoomTimeTo(0, 1);

  TestSupport::TTempFile file("plot-csv");
  const TPlotCsvResult result = model.WriteCsv(file.Name());
  ASSERT_TRUE(result.Ok) << result.Error;
  // Five data rows: 0.000 shared, two at 0.010 for 0x10 alone, 0.025 for 0x20 alone, and 0.030;
  // Rows excludes the header.
  EXPECT_EQ(result.Rows, 5);
  const std::vector<std::vector<std::string>> rows = ReadCsv(file.Name());
  const std::vector<std::vector<std::string>> expected = {
      {"time_s", "010 byte 0 signed", "020 Speed, \"front\" [km/h]"},
      {"0.000", "1", "(7/3)"},
      {"0.010", "2", ""},
      {"0.010", "3", ""},
      {"0.025", "", ""},
      {"0.030", "-56", ""},
  };
  ASSERT_EQ(rows.size(), expected.size());
  EXPECT_EQ(rows[0], expected[0]);
  // Values read back as the very doubles written.
  EXPECT_EQ(std::stod(rows[1][2]), 7 / 3.0);
  EXPECT_EQ(std::stod(rows[4][2]), 8 / 3.0);
  // Only the time and the first signal are compared as text; 200 read as signed is -56.
  for (size_t r = 1; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), 3u) << r;
    EXPECT_EQ(rows[r][0], expected[r][0]) << r;
    EXPECT_EQ(rows[r][1], expected[r][1]) << r;
  }
  EXPECT_EQ(rows[2][2], "");

  // The view decides the range: 0.010..0.025 s, both ends included.
  model.View().ZoomTimeTo(0.010, 0.025);
  ASSERT_TRUE(model.WriteCsv(file.Name()).Ok);
  EXPECT_EQ(ReadCsv(file.Name()).size(), 4u);
}

TEST(PlotCsv, FailuresAndCancelLeaveTheOldFile) {
  TKestruneTraceList list;
  // 200000 samples 1 ms apart, all within the 0..1000 s view, so the total passed to the callback
  // is 200000.
  for (uint32_t n = 0; n < 200000; ++n) list.AddFrame(Frame(0x10, false, true, n, 1, {static_cast<uint8_t>(n)}));
  TPlotModel model(&list);
  model.Add({0x10, true}, std::make_unique<TPlotByteExtractor>(0));
  model.Decode(1 << 20);
  model.View().ZoomTimeTo(0, 1000);

  TestSupport::TTempFile file("plot-csv");
  {
    std::ofstream(file.Name()) << "old";
  }
  std::vector<int64_t> calls;
  // The callback receives entries done and the total, and returning false cancels; it agrees until
  // done reaches 65536.
  const TPlotCsvResult cancelled = model.WriteCsv(file.Name(), [&](int64_t done, int64_t total) {
    calls.push_back(done);
    EXPECT_EQ(total, 200000);
    return done < 65536;
  });
  EXPECT_TRUE(cancelled.Cancelled);
  EXPECT_FALSE(cancelled.Ok);
  EXPECT_EQ(calls.front(), 0);
  // Two calls: the first at 0 and the next at a count of at least 65536, where it cancels, so
  // progress is reported in large steps.
  EXPECT_EQ(calls.size(), 2u);
  std::ifstream kept(file.Name());
  std::string old;
  kept >> old;
  // After the cancel the target still holds what it held before.
  EXPECT_EQ(old, "old");

  const std::string missing = (std::filesystem::temp_directory_path() / "no-such-folder-kestrune" / "x.csv").string();
  const TPlotCsvResult failed = model.WriteCsv(missing);
  EXPECT_FALSE(failed.Ok);
  // rfind with position 0 tests only that the message starts with this text; whatever follows the
  // colon is left open.
  EXPECT_EQ(failed.Error.rfind("Cannot create \"" + missing + "\": ", 0), 0u) << failed.Error;

  EXPECT_EQ(CsvField("plain"), "plain");
  // A field is quoted when it holds a comma, a quote or a newline, and each quote inside is
  // doubled.
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
}

}  // namespace
