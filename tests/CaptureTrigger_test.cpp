// Triggered recording: the frames kept around the start and stop frames.

#include "record/CaptureTrigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TIdFilter Filter(const char* text) {
  TIdFilter f;
  std::string error;
  EXPECT_TRUE(f.Parse(text, error)) << error;
  return f;
}

// "time:id" pairs (time in ms) through a trigger, the kept ones back in the same notation.
std::string Kept(TCaptureTrigger& trigger, std::vector<std::pair<int64_t, uint32_t>> frames) {
  std::vector<TTimedFrame> out;
  for (auto [ms, id] : frames) {
    TCanFrame f;
    f.Id = id;
    f.Standard = true;
    trigger.Frame(f, ms * 1000, out);
  }
  std::string text;
  for (const TTimedFrame& t : out) text += std::to_string(t.Micros / 1000) + ":" + HexId(t.Frame.Id, true) + " ";
  return text;
}

TEST(CaptureTrigger, KeepsTheWindowAroundStartAndStop) {
  struct Case {
    const char* Start;  // "" none
    const char* Stop;
    std::vector<std::pair<int64_t, uint32_t>> Frames;
    const char* Kept;
    bool Finished;
  } cases[] = {
      {"100", "200", {{0, 1}, {1500, 2}, {2000, 0x100}, {2500, 3}, {3000, 0x200}, {3900, 4}, {4100, 5}, {5000, 0x100}},
       "1500:002 2000:100 2500:003 3000:200 3900:004 ", true},
      // A frame exactly `Pre` before the start is kept; the start repeats freely.
      {"100", "200", {{0, 1}, {1000, 0x100}, {1000, 0x100}, {2000, 0x200}}, "0:001 1000:100 1000:100 2000:200 ", false},
      // A stop before the start is no stop.
      {"100", "200", {{0, 0x200}, {1000, 0x100}, {2000, 3}}, "0:200 1000:100 2000:003 ", false},
      // No start filter: from the first frame.
      {"", "200", {{0, 1}, {500, 0x200}, {1500, 2}, {1600, 3}}, "0:001 500:200 1500:002 ", true},
      // No stop filter: to the end; a range and an exclusion.
      {"100-1FF !150", "", {{0, 0x150}, {5000, 0x1FF}, {9000, 0x200}}, "5000:1FF 9000:200 ", false},
      // Never started: nothing.
      {"7E8", "", {{0, 1}, {10, 2}}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Start) + " / " + c.Stop);
    TTriggerSettings s;
    if (*c.Start) s.StartOn = Filter(c.Start);
    if (*c.Stop) s.StopOn = Filter(c.Stop);
    s.PreMicros = 1'000'000;
    s.PostMicros = 1'000'000;
    TCaptureTrigger trigger(s);
    EXPECT_EQ(Kept(trigger, c.Frames), c.Kept);
    EXPECT_EQ(trigger.Finished(), c.Finished);
  }
}

TEST(CaptureTrigger, QuietBusEndsTheWindowAfterTheStop) {
  TTriggerSettings s;
  s.StopOn = Filter("200");
  s.PostMicros = 2'000'000;
  TCaptureTrigger trigger(s);
  EXPECT_EQ(Kept(trigger, {{0, 0x200}}), "0:200 ");
  trigger.Tick(2'000'000);
  EXPECT_FALSE(trigger.Finished());
  trigger.Tick(2'000'001);
  EXPECT_TRUE(trigger.Finished());
}

TEST(CaptureTrigger, HoldsOnlyThePreWindow) {
  TTriggerSettings s;
  s.StartOn = Filter("7FF");
  s.PreMicros = 10'000;
  TCaptureTrigger trigger(s);
  std::vector<TTimedFrame> out;
  TCanFrame f;
  for (int64_t t = 0; t < 1'000'000; ++t) trigger.Frame(f, t * 100, out);  // 100 s at 10,000 frames/s
  f.Id = 0x7FF;
  trigger.Frame(f, 100'000'000, out);
  ASSERT_EQ(out.size(), 101u);  // 10 ms of frames before, then the start
  EXPECT_EQ(out.front().Micros, 100'000'000 - 10'000);
  // In order across the ring's wrap.
  for (std::size_t i = 1; i < out.size(); ++i) ASSERT_EQ(out[i].Micros - out[i - 1].Micros, 100) << i;
}

}  // namespace
