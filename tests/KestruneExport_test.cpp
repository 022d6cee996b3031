/*
 * Checks the export of captured CAN frames as candump log, ASC and a plain trace text, and the
 * clock that turns each frame's 32-bit millisecond tick into wall time. TTraceWriter works in
 * three steps, Begin, one Frame per frame and End, each appending text to a string. SaveTrace
 * drives such a writer over a TKestruneTraceList, writes under a temporary name and then renames
 * it over the target, reporting progress to an optional callback that can cancel. TTimeAnchor
 * pairs one tick with its wall time in microseconds, and TickToWallMicros and TTraceClock convert
 * later ticks from it. The fixed anchor lets expected lines be written as literal text.
 */
#include "store/KestruneExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <vector>

#include "support/TimeZone.h"

namespace fs = std::filesystem;

namespace {

// Just before the tick wraps, so a short capture crosses zero.
constexpr TTimeAnchor kAnchor{0xFFFFFF00u, 1436509052249713};

// Builds a frame whose tick is offsetMs after the anchor tick; the unsigned addition wraps, so an
// offset of 272 gives tick 0x10. At most eight data bytes are copied, even if more are given.
TCanFrame MakeFrame(uint32_t offsetMs, uint32_t id, bool standard, bool remote, int32_t dlc,
                    std::vector<uint8_t> data = {}) {
  TCanFrame f;
  f.Id = id;
  f.Standard = standard;
  f.Remote = remote;
  f.Dlc = dlc;
  f.TimeStamp = kAnchor.Tick + offsetMs;
  for (std::size_t i = 0; i < data.size() && i < 8; ++i) f.Data[i] = data[i];
  return f;
}

// Splits on LF only; a final line end gives no empty last element, so counts equal the lines
// written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One frame with its expected candump line and ASC line, both without a line end.
struct TLineCase {
  const char* What;
  TCanFrame Frame;
  const char* Candump;
  const char* Asc;
};

// Built once as a function-local static. Candump time is the anchor time plus the offset: offset
// 751 gives 249713 + 751000 = 1000713 µs, which carries into the seconds as .000713. ASC time
// counts from the first frame's wall time truncated to whole milliseconds, so offset 0 shows
// 0.000713. Standard ids are masked to 11 bits and padded to 3 digits, and extended ids to 29 bits
// and 8 digits, with 'x' in ASC. A DLC above 8 becomes 8, and remote frames print no bytes.
const std::vector<TLineCase>& LineCases() {
  static const std::vector<TLineCase> cases = {
      {"standard data", MakeFrame(0, 0x123, true, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}),
       "(1436509052.249713) can0 123#DEADBEEF", "   0.000713 1  123             Rx   d 4 DE AD BE EF"},
      {"extended data, escape and frame bytes", MakeFrame(10, 0x12345678, false, false, 8, {0xA5, 0xAA, 0x55, 0x00, 0xFF, 0x01, 0x02, 0x03}),
       "(1436509052.259713) can0 12345678#A5AA5500FF010203",
       "   0.010713 1  12345678x       Rx   d 8 A5 AA 55 00 FF 01 02 03"},
      {"after the tick wrapped", MakeFrame(272, 0x7FF, true, true, 0),
       "(1436509052.521713) can0 7FF#R", "   0.272713 1  7FF             Rx   r 0"},
      {"fraction below a thousandth of a second", MakeFrame(751, 0x123, true, false, 1, {0x01}),
       "(1436509053.000713) can0 123#01", "   0.751713 1  123             Rx   d 1 01"},
      {"fraction below a tenth of a second", MakeFrame(800, 0x123, true, false, 1, {0x02}),
       "(1436509053.049713) can0 123#02", "   0.800713 1  123             Rx   d 1 02"},
      {"extended remote, short id padded", MakeFrame(1000, 0x5, false, true, 8),
       "(1436509053.249713) can0 00000005#R8", "   1.000713 1  00000005x       Rx   r 8"},
      {"standard remote DLC 3", MakeFrame(1001, 0x5, true, true, 3, {0x11, 0x22, 0x33}),
       "(1436509053.250713) can0 005#R3", "   1.001713 1  005             Rx   r 3"},
      {"DLC 0", MakeFrame(2000, 0x123, true, false, 0, {0x11}),
       "(1436509054.249713) can0 123#", "   2.000713 1  123             Rx   d 0"},
      {"DLC 12 keeps 8 bytes", MakeFrame(3000, 0x100, true, false, 12, {1, 2, 3, 4, 5, 6, 7, 8}),
       "(1436509055.249713) can0 100#0102030405060708",
       "   3.000713 1  100             Rx   d 8 01 02 03 04 05 06 07 08"},
      {"DLC 255 keeps 8 bytes", MakeFrame(3001, 0x1ABCDEF0, false, false, 255, {0xAA, 0x55, 0xA5, 0xAA, 0x55, 0xA5, 0xAA, 0x55}),
       "(1436509055.250713) can0 1ABCDEF0#AA55A5AA55A5AA55",
       "   3.001713 1  1ABCDEF0x       Rx   d 8 AA 55 A5 AA 55 A5 AA 55"},
      {"remote DLC 12 asks for 8", MakeFrame(4000, 0x321, true, true, 12),
       "(1436509056.249713) can0 321#R8", "   4.000713 1  321             Rx   r 8"},
      {"standard id beyond 11 bits", MakeFrame(4001, 0x1234, true, false, 1, {0x42}),
       "(1436509056.250713) can0 234#42", "   4.001713 1  234             Rx   d 1 42"},
      {"extended id beyond 29 bits, hours later", MakeFrame(12345678, 0xFFFFFFFF, false, false, 2, {0x01, 0x02}),
       "(1436521397.927713) can0 1FFFFFFF#0102", "12345.678713 1  1FFFFFFFx       Rx   d 2 01 02"},
  };
  return cases;
}

}  // namespace

TEST(TraceWriter, CandumpLinesForEveryKindOfFrame) {
  // Candump has no header or trailer, so Begin and End add nothing and each Frame appends one line
  // ending in LF.
  TTraceWriter writer(TTraceFormat::Candump, kAnchor, "can0");
  std::string out;
  writer.Begin(out);
  EXPECT_EQ(out, "");
  for (const auto& c : LineCases()) {
    out.clear();
    writer.Frame(out, c.Frame);
    EXPECT_EQ(out, std::string(c.Candump) + "\n") << c.What;
  }
  out.clear();
  writer.End(out);
  EXPECT_EQ(out, "");

  // The fraction keeps all six digits, with zeros at either end.
  TTraceWriter round(TTraceFormat::Candump, TTimeAnchor{kAnchor.Tick, 1436509052050000}, "can0");
  // out is still empty after End, so the comparison sees only this line.
  round.Frame(out, MakeFrame(0, 0x123, true, false, 1, {0x01}));
  EXPECT_EQ(out, "(1436509052.050000) can0 123#01\n");
}

TEST(TraceWriter, AscFileWithHeaderDatedByTheFirstFrame) {
  // No interface name is given; ASC lines carry channel 1 in every case.
  TTraceWriter writer(TTraceFormat::Asc, kAnchor);
  std::string out;
  writer.Begin(out);
  for (const auto& c : LineCases()) writer.Frame(out, c.Frame);
  writer.End(out);

  const auto lines = Lines(out);
  // Four header lines, one line per frame, and the closing line.
  ASSERT_EQ(lines.size(), LineCases().size() + 5);
  // The date is local time, so only the parts no time zone changes are fixed:
  // seconds, milliseconds (the first frame's, truncated) and the year.
  const std::regex date(R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3]\d [01]\d:[0-5]\d:32\.249 (am|pm) 2015)");
  std::smatch m;
  // The date line and the Begin Triggerblock line must carry the same date text.
  ASSERT_TRUE(std::regex_match(lines[0], m, std::regex("date (.*)"))) << lines[0];
  const std::string dateText = m[1];
  EXPECT_TRUE(std::regex_match(dateText, date)) << dateText;
  EXPECT_EQ(lines[1], "base hex  timestamps absolute");
  EXPECT_EQ(lines[2], "no internal events logged");
  EXPECT_EQ(lines[3], "Begin Triggerblock " + dateText);
  for (std::size_t i = 0; i < LineCases().size(); ++i) EXPECT_EQ(lines[4 + i], LineCases()[i].Asc) << LineCases()[i].What;
  EXPECT_EQ(lines.back(), "End TriggerBlock");
}

// The header's date at 12 o'clock, in pinned zones: 12 on the 12-hour clock,
// never 00, with am just after midnight and pm just after noon.
TEST(TraceWriter, AscDatesAtTwelveOClock) {
  // Each zone is set through TTimeZone, and Honoured reports whether the C library applied it; an
  // ignored zone fails its case instead of passing by accident. The JST case at 000999 µs shows
  // milliseconds are truncated, not rounded. Only the first four lines are checked below, so End
  // is not called.
  const struct {
    const char* Zone;
    int OffsetHours;
    int64_t Micros;
    const char* Date;
  } cases[] = {
      {"UTC0", 0, 1436530652249713, "Fri Jul 10 12:17:32.249 pm 2015"},
      {"UTC0", 0, 1436487452249713, "Fri Jul 10 12:17:32.249 am 2015"},
      {"JST-9", 9, 1436497200000000, "Fri Jul 10 12:00:00.000 pm 2015"},
      {"JST-9", 9, 1436540400000999, "Sat Jul 11 12:00:00.000 am 2015"},
      {"EST5EDT", -5, 1420823100050000, "Fri Jan 09 12:05:00.050 pm 2015"},
      {"EST5EDT", -5, 1420779900000000, "Fri Jan 09 12:05:00.000 am 2015"},
  };
  for (const auto& c : cases) {
    const TestSupport::TTimeZone zone(c.Zone, c.OffsetHours);
    if (!zone.Honoured()) {
      ADD_FAILURE() << "the C library ignores TZ=" << c.Zone;
      continue;
    }
    TTraceWriter writer(TTraceFormat::Asc, TTimeAnchor{kAnchor.Tick, c.Micros});
    std::string out;
    writer.Begin(out);
    writer.Frame(out, MakeFrame(0, 0x123, true, false, 0));
    const auto lines = Lines(out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string("date ") + c.Date) << c.Zone;
    EXPECT_EQ(lines[3], std::string("Begin Triggerblock ") + c.Date) << c.Zone;
  }
}

TEST(TraceWriter, EmptyCaptures) {
  // ASC writes the full header and trailer even with no frames, dated at the anchor's time.
  // Candump and trace write nothing at all.
  std::string out;
  TTraceWriter asc(TTraceFormat::Asc, kAnchor);
  asc.Begin(out);
  asc.End(out);
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("date .*:32\\.249 (am|pm) 2015"))) << lines[0];
  EXPECT_EQ(lines[4], "End TriggerBlock");

  for (TTraceFormat format : {TTraceFormat::Candump, TTraceFormat::Trace}) {
    out.clear();
    TTraceWriter writer(format, kAnchor);
    writer.Begin(out);
    writer.End(out);
    EXPECT_EQ(out, "") << TraceFormatName(format);
  }
}

TEST(TraceWriter, TraceFormatIsTheTraceLine) {
  TTraceWriter writer(TTraceFormat::Trace, kAnchor);
  std::string out;
  // The trace format prints the raw tick in decimal, not wall time, so TimeStamp 500 shows as "ts:
  // 500" and the second frame shows the anchor tick as 4294967040. Each data byte is followed by a
  // space, an extended id is padded to 8 digits, and a remote frame prints "Request" in place of
  // data.
  TCanFrame f = MakeFrame(0, 0x123, true, false, 2, {0x0A, 0xFF});
  f.TimeStamp = 500;
  writer.Frame(out, f);
  writer.Frame(out, TKestruneTraceItem(MakeFrame(0, 0x12345, false, true, 8)));
  EXPECT_EQ(out, "ts: 500  id: 123  l: 2  data: 0A FF \nts: 4294967040  id: 00012345  l: 8  Request\n");
}

TEST(TraceWriter, InterfaceNames) {
  // Valid names are non-empty, at most 15 bytes long, and contain no blanks, control characters,
  // NUL or non-ASCII bytes; "sixteen-chars-xx" has 16 bytes and fails.
  struct {
    std::string Name;
    bool Valid;
  } cases[] = {{"can0", true},     {"vcan_long-name1", true}, {"slcan:0", true},  {"", false},
               {"sixteen-chars-xx", false}, {"can 0", false}, {"can0\n", false}, {"can\t0", false},
               {"k\xC3\xA4n", false}, {std::string("c\0n", 3), false}};
  for (const auto& c : cases) EXPECT_EQ(IsValidInterfaceName(c.Name), c.Valid) << '"' << c.Name << '"';

  // The writer never lets a bad name split or break a line.
  TTraceWriter writer(TTraceFormat::Candump, kAnchor, "can 0\n");
  std::string out;
  writer.Frame(out, LineCases()[0].Frame);
  // The invalid name is replaced by can0, giving the same line as the default case.
  EXPECT_EQ(out, std::string(LineCases()[0].Candump) + "\n");
  TTraceWriter named(TTraceFormat::Candump, kAnchor, "vcan_long-name1");
  out.clear();
  named.Frame(out, LineCases()[0].Frame);
  EXPECT_EQ(out, "(1436509052.249713) vcan_long-name1 123#DEADBEEF\n");
}

TEST(TraceWriter, FormatNames) {
  // Names are lowercase and matched exactly, so "ASC" fails, and TraceFormatName returns the same
  // text that ParseTraceFormat accepts.
  struct {
    const char* Text;
    bool Valid;
    TTraceFormat Format;
  } cases[] = {{"trace", true, TTraceFormat::Trace}, {"candump", true, TTraceFormat::Candump},
               {"asc", true, TTraceFormat::Asc},     {"ASC", false, {}},
               {"", false, {}},                      {"log", false, {}}};
  for (const auto& c : cases) {
    TTraceFormat format = TTraceFormat::Trace;
    EXPECT_EQ(ParseTraceFormat(c.Text, format), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(format, c.Format);
      EXPECT_STREQ(TraceFormatName(format), c.Text);
    }
  }
}

TEST(TimeAnchor, TickDifferenceIsTakenModulo32Bits) {
  // The tick difference is taken in unsigned 32-bit arithmetic and scaled by 1000. Tick 0x10 after
  // anchor 0xFFFFFFF0 is 32 ms later, giving 32000 µs, and a tick one below the anchor counts as
  // 2^32 - 1 ms later, never earlier.
  const TTimeAnchor anchor{0xFFFFFFF0u, 1'000'000'000'000'000};
  struct {
    uint32_t Tick;
    int64_t Micros;
  } cases[] = {
      {0xFFFFFFF0u, 1'000'000'000'000'000},                          // the anchor itself
      {0xFFFFFFFFu, 1'000'000'000'015'000},                          // just before the wrap
      {0x00000000u, 1'000'000'000'016'000},                          // at the wrap
      {0x00000010u, 1'000'000'000'032'000},                          // after it
      {0xFFFFFFEFu, 1'000'000'000'000'000 + 4294967295LL * 1000},    // never before the anchor
  };
  for (const auto& c : cases) EXPECT_EQ(TickToWallMicros(anchor, c.Tick), c.Micros) << c.Tick;
}

TEST(TimeAnchor, ClockKeepsCountingPastFortyNineDays) {
  const TTimeAnchor anchor{100, 0};
  // TTraceClock keeps state between calls. In step two the tick is back at 100, yet the time is 2
  // × 2^31 ms, which a plain modulo difference could not give.
  TTraceClock clock(anchor);
  EXPECT_EQ(clock.WallMicros(100), 0);
  // Three steps of 2^31 ms (24.9 days each): the ticks come back round to
  // where they started, the time does not.
  uint32_t tick = 100;
  for (int64_t step = 1; step <= 3; ++step) {
    tick += 0x80000000u;
    EXPECT_EQ(clock.WallMicros(tick), step * 0x80000000LL * 1000) << step;
  }
  EXPECT_EQ(clock.WallMicros(tick + 5), 3 * 0x80000000LL * 1000 + 5000);

  // TakeTimeAnchor reads the current clock, so only a lower bound can be checked.
  const TTimeAnchor now = TakeTimeAnchor();
  EXPECT_GT(now.WallMicros, 1'600'000'000'000'000);  // a clock after 2020
}

// A folder of its own per test, removed afterwards.
class SaveTraceTest : public ::testing::Test {
 protected:
  // A fixed seed makes the list repeatable. Ids fit 11 bits, every third frame is extended, every
  // 17th is remote, DLC cycles from 0 to 9 so values above 8 occur, and ticks are 3 ms apart from
  // the anchor.
  void SetUp() override {
    std::random_device random;
    Dir = fs::temp_directory_path() / ("kestrune-export-" + std::to_string(random()));
    fs::create_directories(Dir);
    std::mt19937 rng(7);
    for (int i = 0; i < kFrames; ++i) {
      TCanFrame f = MakeFrame(static_cast<uint32_t>(i * 3), rng() & 0x7FF, i % 3 != 0, i % 17 == 0,
                              static_cast<int32_t>(i % 10));
      for (auto& b : f.Data) b = static_cast<uint8_t>(rng());
      List.AddFrame(f);
    }
  }
  void TearDown() override { fs::remove_all(Dir); }

  // The reference text comes from a writer run directly over the list, so the saved file must
  // match the writer's output byte for byte.
  std::string Expected(TTraceFormat format) const {
    TTraceWriter writer(format, kAnchor, "can0");
    std::string text;
    writer.Begin(text);
    for (int32_t i = 0; i < List.Count(); ++i) writer.Frame(text, *List.ItemAt(i));
    writer.End(text);
    return text;
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Sorted names let a case compare the whole folder, which also shows any temporary file left
  // behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Several flushes of the 1 MiB buffer and several progress steps.
  static constexpr int kFrames = 60000;
  fs::path Dir;
  TKestruneTraceList List;
};

TEST_F(SaveTraceTest, WritesTheWholeListAndReportsProgress) {
  for (TTraceFormat format : {TTraceFormat::Candump, TTraceFormat::Asc, TTraceFormat::Trace}) {
    // Judging by the file names expected below, the suffixes are .log for candump, .asc for ASC
    // and .txt for trace.
    const fs::path path = Dir / (std::string("capture") + TraceFormatExtension(format));
    // An existing file checks that the save replaces the old content entirely.
    Write(path, "an older capture\n");
    std::vector<std::pair<int64_t, int64_t>> calls;
    const TSaveResult r = SaveTrace(List, format, path.string(), kAnchor, "can0", [&](int64_t done, int64_t total) {
      calls.emplace_back(done, total);
      return true;
    });
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_FALSE(r.Cancelled);
    EXPECT_EQ(r.Frames, kFrames);
    EXPECT_EQ(Read(path), Expected(format)) << TraceFormatName(format);

    // Progress starts at (0, total) and ends at (total, total), and done strictly rises in
    // between; with 60000 frames at least one report falls between the two.
    ASSERT_GE(calls.size(), 3u);
    using TCall = std::pair<int64_t, int64_t>;
    EXPECT_EQ(calls.front(), TCall(0, kFrames));
    EXPECT_EQ(calls.back(), TCall(kFrames, kFrames));
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  }
  EXPECT_EQ(Entries(), (std::vector<std::string>{"capture.asc", "capture.log", "capture.txt"}));
}

// What lands in the file, as literal text: the lines of every kind of frame
// and, in a pinned zone, the ASC header's date.
TEST_F(SaveTraceTest, TheFileHoldsTheFormatsLines) {
  // UTC is pinned so the ASC header date can be literal; the case is skipped, not failed, when TZ
  // is not honoured.
  const TestSupport::TTimeZone zone("UTC0", 0);
  if (!zone.Honoured()) GTEST_SKIP() << "the C library ignores TZ";
  TKestruneTraceList list;
  std::string candump = "";
  std::string asc =
      "date Fri Jul 10 06:17:32.249 am 2015\nbase hex  timestamps absolute\nno internal events logged\n"
      "Begin Triggerblock Fri Jul 10 06:17:32.249 am 2015\n";
  for (const auto& c : LineCases()) {
    list.AddFrame(c.Frame);
    candump += std::string(c.Candump) + "\n";
    asc += std::string(c.Asc) + "\n";
  }
  asc += "End TriggerBlock\n";
  // The trace format is left out because its lines show raw ticks, which are covered separately.
  for (const auto& [format, expected] : {std::pair(TTraceFormat::Candump, candump), std::pair(TTraceFormat::Asc, asc)}) {
    const fs::path path = Dir / (std::string("lines") + TraceFormatExtension(format));
    const TSaveResult r = SaveTrace(list, format, path.string(), kAnchor, "can0");
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(Read(path), expected) << TraceFormatName(format);
  }
}

TEST_F(SaveTraceTest, FailuresLeaveNothingUnderTheUsersName) {
  // For each unusable path, SaveTrace returns Ok false, not Cancelled, with the path inside Error,
  // and the folder is left as it was.
  Write(Dir / "plain-file", "x");
  fs::create_directory(Dir / "a-folder");
  Write(Dir / "a-folder" / "inside", "kept");
  struct {
    const char* What;
    fs::path Path;
  } cases[] = {
      {"folder below a regular file", Dir / "plain-file" / "capture.log"},
      {"missing folder", Dir / "no-such-folder" / "capture.log"},
      {"name of a folder", Dir / "a-folder"},
  };
  for (const auto& c : cases) {
    const TSaveResult r = SaveTrace(List, TTraceFormat::Candump, c.Path.string(), kAnchor);
    EXPECT_FALSE(r.Ok) << c.What;
    EXPECT_FALSE(r.Cancelled) << c.What;
    EXPECT_NE(r.Error.find(c.Path.string()), std::string::npos) << c.What << ": " << r.Error;
  }
  // Neither a new file nor a temporary file remains after the failures.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a-folder", "plain-file"}));
  EXPECT_EQ(Read(Dir / "a-folder" / "inside"), "kept");
  EXPECT_EQ(Read(Dir / "plain-file"), "x");

  // An invalid interface name makes SaveTrace fail before any file is created, with "interface
  // name" in the error, even though the writer alone would fall back to can0.
  const TSaveResult r = SaveTrace(List, TTraceFormat::Candump, (Dir / "x.log").string(), kAnchor, "can 0");
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Error.find("interface name"), std::string::npos) << r.Error;
  EXPECT_FALSE(fs::exists(Dir / "x.log"));
}

// Both need POSIX file semantics: an open file can be removed, and permissions
// and symbolic links are kept by the save there only.
#ifndef _WIN32
TEST_F(SaveTraceTest, FailureAfterTheLastByteKeepsTheOldFile) {
  // The temporary file vanishes while the save runs (as when a cleaner
  // sweeps the folder), so the final rename fails after all writes succeeded.
  const fs::path path = Dir / "capture.log";
  // Once done is above zero, the callback deletes every entry other than capture.log, which takes
  // out the temporary file. Every write still succeeds, but the final rename fails and the old
  // capture stays.
  Write(path, "an older capture\n");
  bool removed = false;
  const TSaveResult r = SaveTrace(List, TTraceFormat::Candump, path.string(), kAnchor, "can0", [&](int64_t done, int64_t) {
    if (done > 0 && !removed) {
      for (const auto& name : Entries()) {
        if (name != "capture.log") removed = fs::remove(Dir / name);
      }
    }
    return true;
  });
  // Confirms a temporary file was in the folder during the save.
  ASSERT_TRUE(removed);
  EXPECT_FALSE(r.Ok);
  EXPECT_NE(r.Error.find(path.string()), std::string::npos) << r.Error;
  EXPECT_EQ(Read(path), "an older capture\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"capture.log"});
}

TEST_F(SaveTraceTest, ReplacingKeepsPermissionsAndSymbolicLinks) {
  // Saving through a link writes the target, keeps the link and keeps the target's mode; masking
  // with perms::all ignores bits outside the permission set.
  const fs::path real = Dir / "real.log";
  const fs::path link = Dir / "link.log";
  Write(real, "old\n");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, link);

  const TSaveResult r = SaveTrace(List, TTraceFormat::Candump, link.string(), kAnchor);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(real), Expected(TTraceFormat::Candump));
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"link.log", "real.log"}));
}
#endif

TEST_F(SaveTraceTest, CancelLeavesTheOldFileAndNoTemporaryFile) {
  // At the start, in the middle, and when everything is written but not yet renamed.
  for (int64_t stopAt : {int64_t{0}, int64_t{16384}, int64_t{kFrames}}) {
    const fs::path path = Dir / "capture.asc";
    Write(path, "an older capture\n");
    const TSaveResult r = SaveTrace(List, TTraceFormat::Asc, path.string(), kAnchor, "can0",
                                    [&](int64_t done, int64_t) { return done < stopAt; });
    EXPECT_FALSE(r.Ok) << stopAt;
    EXPECT_TRUE(r.Cancelled) << stopAt;
    EXPECT_EQ(r.Error, "") << stopAt;
    EXPECT_EQ(Read(path), "an older capture\n") << stopAt;
    EXPECT_EQ(Entries(), std::vector<std::string>{"capture.asc"}) << stopAt;
  }
  // Nothing at all under a new name.
  const TSaveResult r = SaveTrace(List, TTraceFormat::Candump, (Dir / "new.log").string(), kAnchor, "can0",
                                  [](int64_t done, int64_t) { return done == 0; });
  EXPECT_TRUE(r.Cancelled);
  EXPECT_EQ(Entries(), std::vector<std::string>{"capture.asc"});
}

TEST_F(SaveTraceTest, EntriesAddedDuringTheSaveWaitForTheNextOne) {
  const fs::path path = Dir / "capture.log";
  const std::string before = Expected(TTraceFormat::Candump);
  // Each report appends a frame to the list being saved; the save still writes exactly the kFrames
  // entries present when it began, so the count is fixed at the start.
  const TSaveResult r = SaveTrace(List, TTraceFormat::Candump, path.string(), kAnchor, "can0", [&](int64_t, int64_t) {
    List.AddFrame(MakeFrame(999999, 0x7FF, true, false, 1, {0x99}));
    return true;
  });
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Frames, kFrames);
  EXPECT_EQ(Read(path), before);
}
