// The capture reader: candump and ASC lines as tools write them, events and
// skipped frames counted, streaming over piece boundaries, our own writer's
// files read back exactly, and the errors.

#include "capture/CaptureReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "store/KestruneExport.h"
#include "support/TempFile.h"
#include "support/TimeZone.h"

namespace {

struct TRead {
  std::vector<TCaptureFrame> Frames;
  TCaptureCounts Counts;
  TCaptureFormat Format = TCaptureFormat::Unknown;
  std::string Error;
  std::optional<int64_t> Epoch;
};

TRead ReadText(const std::string& text) {
  TCaptureReader reader;
  reader.OpenText(text, "capture");
  TRead r;
  TCaptureFrame f;
  while (reader.Next(f)) r.Frames.push_back(f);
  r.Counts = reader.Counts();
  r.Format = reader.Format();
  r.Error = reader.Error();
  r.Epoch = reader.EpochOffsetMicros();
  return r;
}

std::string Describe(const TCanFrame& f) {
  // Appends only: MinGW's g++ 12 sees a false overlap in "x" + std::string at -O3.
  std::string s = HexId(f.Id, f.Standard);
  s.append(f.Standard ? " std" : " ext");
  s.append(f.Remote ? " R " : " D ");
  s.append(std::to_string(f.Dlc));
  s.push_back(':');
  const int n = f.Remote ? 0 : std::min(f.Dlc, 8);
  for (int i = 0; i < n; ++i) {
    s.push_back(' ');
    AppendHexByte(s, f.Data[i]);
  }
  return s;
}

TEST(CaptureReader, CandumpLinesOfEveryKind) {
  struct Case {
    const char* Line;
    const char* Frame;  // nullptr: not a frame
    int64_t Micros;
  };
  const Case cases[] = {
      {"(1436509052.249713) can0 123#DEADBEEF", "123 std D 4: DE AD BE EF", 1436509052249713},
      {"(1436509052.249714) vcan1 12345678#deadbeef00112233", "12345678 ext D 8: DE AD BE EF 00 11 22 33",
       1436509052249714},
      {"(1.5) can0 7FF#R", "7FF std R 0:", 1500000},
      {"(0000000002.000001) can0 00000005#R8", "00000005 ext R 8:", 2000001},
      {"(3.000000) can0 123#R3 R", "123 std R 3:", 3000000},          // direction flag of newer can-utils
      {"(4.000000) can0 123#", "123 std D 0:", 4000000},
      {"(5.000000) can0 100#0102030405060708_C", "100 std D 12: 01 02 03 04 05 06 07 08", 5000000},
      {"(5.500000) can0 100#R8_F", "100 std R 15:", 5500000},
      {"(6.123456789) can0 1#11\r", "001 std D 1: 11", 6123456},        // CR LF, nanoseconds
      {"(7.0) can0 123##1112233", nullptr, 0},                          // CAN FD
      {"(8.0) can0 20000080#0000000000000000", nullptr, 0},             // error frame
      {"(9.0) can0 800#11", nullptr, 0},                                // standard id beyond 11 bits
      {"(9.0) can0 123#1", nullptr, 0},                                 // odd digits
      {"(9.0) can0 123#112233445566778899", nullptr, 0},                // 9 bytes on a classic frame
      {"(9.0) can0 123#R9", nullptr, 0},
      {"(9.x) can0 123#11", nullptr, 0},
      {"can0 123#11", nullptr, 0},
  };
  std::string text;
  for (const Case& c : cases) text += std::string(c.Line) + "\n";
  const TRead r = ReadText(text);
  EXPECT_EQ(r.Format, TCaptureFormat::Candump);
  EXPECT_EQ(r.Error, "");
  std::size_t next = 0;
  for (const Case& c : cases) {
    if (c.Frame == nullptr) continue;
    ASSERT_LT(next, r.Frames.size()) << c.Line;
    EXPECT_EQ(Describe(r.Frames[next].Frame), c.Frame) << c.Line;
    EXPECT_EQ(r.Frames[next].Micros, c.Micros) << c.Line;
    ++next;
  }
  EXPECT_EQ(r.Frames.size(), next);
  EXPECT_EQ(r.Counts.FdFrames, 1u);
  EXPECT_EQ(r.Counts.ErrorFrames, 1u);
  EXPECT_EQ(r.Counts.BadLines, 6u);
  EXPECT_EQ(r.Counts.Lines, std::size(cases));
  EXPECT_EQ(r.Epoch, std::optional<int64_t>(0));
  // Relative times and the millisecond tick count from the first frame.
  EXPECT_EQ(r.Frames[1].RelativeMicros, 1);
  EXPECT_EQ(r.Frames[2].RelativeMicros, 1500000 - 1436509052249713);
}

TEST(CaptureReader, AscFilesAsToolsWriteThem) {
  const std::string text =
      "date Fri Jul 10 06:17:32.249 pm 2015\r\n"
      "base hex  timestamps absolute\r\n"
      "internal events logged\r\n"
      "// version 9.0.0\r\n"
      "Begin Triggerblock Fri Jul 10 06:17:32.249 pm 2015\r\n"
      "   0.000000 Start of measurement\r\n"
      "   0.000713 1  123             Rx   d 4 de ad be ef\r\n"
      "   0.010713 2  12345678x       Tx   r 8\r\n"
      "   0.011 1  7E8  Rx  d 8 03 41 0C 1A F8 55 55 55  Length = 230000 BitCount = 118 ID = 2024\r\n"
      "   0.012000 1  321             Rx   r\r\n"
      "   0.013000 1  100             Rx   d C 01 02 03 04 05 06 07 08\r\n"
      "   0.014000 1  101             d 1 7F\r\n"  // an old file: no direction
      "   0.014500 1  322             Rx   r  Length = 0 BitCount = 44 ID = 802\r\n"  // no DLC, trailing fields
      "   0.020000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\r\n"
      "   0.021000 CAN 1 Status:chip status error active\r\n"
      "   0.022000 1  ErrorFrame\r\n"
      "   0.023000 CANFD   1 Rx        123                                   1 0 d 32 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f\r\n"
      "   0.024000 J1939TP FEE3p 6 0 0 - Rx d 23 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16\r\n"
      "   0.025000 1  123             Rx   d 8 01 02 03\r\n"  // too few bytes
      "   0.026000 1  800             Rx   d 1 01\r\n"         // standard id beyond 11 bits
      "   0.027000 1  100             Rx   d 9 01 02 03 04 05 06 07 08 09 0A 0B 0C\r\n"  // FD length on a classic line
      "End TriggerBlock\r\n";
  const TRead r = ReadText(text);
  EXPECT_EQ(r.Format, TCaptureFormat::Asc);
  ASSERT_EQ(r.Frames.size(), 7u);
  EXPECT_EQ(Describe(r.Frames[0].Frame), "123 std D 4: DE AD BE EF");
  EXPECT_EQ(r.Frames[0].Micros, 713);
  EXPECT_EQ(Describe(r.Frames[1].Frame), "12345678 ext R 8:");
  EXPECT_EQ(Describe(r.Frames[2].Frame), "7E8 std D 8: 03 41 0C 1A F8 55 55 55");
  EXPECT_EQ(r.Frames[2].Micros, 11000);
  EXPECT_EQ(r.Frames[2].RelativeMicros, 11000 - 713);
  EXPECT_EQ(r.Frames[2].Frame.TimeStamp, 10u);
  EXPECT_EQ(Describe(r.Frames[3].Frame), "321 std R 0:");
  EXPECT_EQ(Describe(r.Frames[4].Frame), "100 std D 12: 01 02 03 04 05 06 07 08");
  EXPECT_EQ(Describe(r.Frames[5].Frame), "101 std D 1: 7F");
  EXPECT_EQ(Describe(r.Frames[6].Frame), "322 std R 0:");
  EXPECT_EQ(r.Frames[6].Micros, 14500);
  EXPECT_EQ(r.Counts.ErrorFrames, 1u);
  EXPECT_EQ(r.Counts.FdFrames, 2u);
  EXPECT_EQ(r.Counts.BadLines, 2u);
  EXPECT_EQ(r.Counts.Events, 10u);
  EXPECT_EQ(r.Error, "");
  ASSERT_TRUE(r.Epoch.has_value());
}

TEST(CaptureReader, AscDecimalBaseAndRelativeTimestamps) {
  const TRead r = ReadText(
      "base dec  timestamps relative\n"
      "no internal events logged\n"
      "   1.000000 1  291             Rx   d 2 222 173\n"
      "   0.500000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
      "   0.250000 1  305419896x      Rx   d 1 255\n");
  ASSERT_EQ(r.Frames.size(), 2u) << r.Counts.BadLines;
  EXPECT_EQ(Describe(r.Frames[0].Frame), "123 std D 2: DE AD");
  EXPECT_EQ(Describe(r.Frames[1].Frame), "12345678 ext D 1: FF");
  EXPECT_EQ(r.Frames[1].Micros, 1750000);
  EXPECT_EQ(r.Epoch, std::nullopt) << "no date line";
}

// Vector's 12-hour clock at 12 o'clock: 12 am is just after midnight, 12 pm
// just after noon. Each zone is pinned; the 24-hour form of the same date
// must give the same instant whatever zone the machine has.
TEST(CaptureReader, AscDatesAtTwelveOClock) {
  const struct {
    const char* Zone;
    int OffsetHours;
    const char* Date;
    const char* Date24;
    int64_t Micros;
  } cases[] = {
      {"UTC0", 0, "Fri Jul 10 12:17:32.249 pm 2015", "Fri Jul 10 12:17:32.249 2015", 1436530652249000},
      {"UTC0", 0, "Fri Jul 10 12:17:32.249 am 2015", "Fri Jul 10 00:17:32.249 2015", 1436487452249000},
      {"JST-9", 9, "Fri Jul 10 12:00:00 pm 2015", "Fri Jul 10 12:00:00 2015", 1436497200000000},
      {"JST-9", 9, "Sat Jul 11 12:00:00 AM 2015", "Sat Jul 11 00:00:00 2015", 1436540400000000},
      {"EST5EDT", -5, "Fri Jan 09 12:05:00.000 pm 2015", "Fri Jan 09 12:05:00.000 2015", 1420823100000000},
      {"EST5EDT", -5, "Fri Jan 09 12:05:00.000 am 2015", "Fri Jan 09 00:05:00.000 2015", 1420779900000000},
  };
  const std::string frame = "   0.000000 1  123             Rx   d 1 01\n";
  for (const auto& c : cases) {
    const TestSupport::TTimeZone zone(c.Zone, c.OffsetHours);
    const TRead twelve = ReadText(std::string("date ") + c.Date + "\n" + frame);
    const TRead full = ReadText(std::string("date ") + c.Date24 + "\n" + frame);
    ASSERT_EQ(twelve.Frames.size(), 1u) << c.Date;
    ASSERT_TRUE(twelve.Epoch.has_value()) << c.Date;
    EXPECT_EQ(twelve.Epoch, full.Epoch) << c.Date << " and " << c.Date24;
    if (zone.Honoured()) {
      EXPECT_EQ(*twelve.Epoch, c.Micros) << c.Zone << ": " << c.Date;
    }
  }
}

TEST(CaptureReader, OurOwnCandumpAndAscFilesReadBackExactly) {
  // Around a change of daylight saving time, so the ASC header's local date
  // has to be turned back into the right instant.
#if !defined(_WIN32)
  setenv("TZ", "America/New_York", 1);
#endif
  const TTimeAnchor anchor{0xFFFFFF00u, 1425798000123456};  // 2015-03-08 07:00 UTC, 03:00 local after the change
  std::vector<TCanFrame> frames;
  for (uint32_t i = 0; i < 300; ++i) {
    TCanFrame f;
    f.Id = i % 3 == 0 ? 0x18FEF100 + i : 0x100 + i;
    f.Standard = i % 3 != 0;
    f.Remote = i % 7 == 0;
    f.Dlc = static_cast<int32_t>(i % 9);
    for (int k = 0; k < 8; ++k) f.Data[k] = f.Remote || k >= f.Dlc ? 0 : static_cast<uint8_t>(i * 31 + k);
    f.TimeStamp = anchor.Tick + i * 37;  // wraps
    frames.push_back(f);
  }
  for (TTraceFormat format : {TTraceFormat::Candump, TTraceFormat::Asc}) {
    TTraceWriter writer(format, anchor, "can0");
    std::string text;
    writer.Begin(text);
    for (const TCanFrame& f : frames) writer.Frame(text, f);
    writer.End(text);
    const TRead r = ReadText(text);
    ASSERT_EQ(r.Frames.size(), frames.size()) << TraceFormatName(format);
    EXPECT_EQ(r.Counts.BadLines, 0u);
    ASSERT_TRUE(r.Epoch.has_value());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(Describe(r.Frames[i].Frame), Describe(frames[i])) << i;
      EXPECT_EQ(r.Frames[i].Micros + *r.Epoch, anchor.WallMicros + int64_t{37000} * static_cast<int64_t>(i))
          << TraceFormatName(format) << " frame " << i;
      EXPECT_EQ(r.Frames[i].Frame.TimeStamp, i * 37);
    }
  }
#if !defined(_WIN32)
  unsetenv("TZ");
#endif
}

TEST(CaptureReader, StreamsAFileInPiecesAndReportsProgress) {
  TestSupport::TTempFile file("kestrune-capture");
  // Enough lines to cross several pieces, a line just within the limit, and
  // no line break after the last line.
  std::string text;
  const int kLines = 60000;
  for (int i = 0; i < kLines; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "(%d.%06d) can0 %03X#%02X\n", 1000 + i / 1000, i % 1000 * 1000, i % 0x800, i % 256);
    text += line;
    if (i == 30000) text += "(1.0) can0 123#" + std::string(TCaptureReader::kMaxLineBytes - 15, 'A') + "\n";
  }
  text += "(9999.0) can0 7FF#01";
  {
    std::ofstream out(file.Name(), std::ios::binary);
    out << text;
  }
  TCaptureReader reader;
  ASSERT_TRUE(reader.Open(file.Name())) << reader.Error();
  EXPECT_EQ(reader.TotalBytes(), std::optional<uint64_t>(text.size()));
  TCaptureFrame f;
  int n = 0;
  uint64_t lastConsumed = 0;
  while (reader.Next(f)) {
    if (n < kLines) {
      ASSERT_EQ(f.Frame.Id, static_cast<uint32_t>(n % 0x800)) << n;
      ASSERT_EQ(f.Frame.Data[0], n % 256);
    }
    EXPECT_GE(reader.BytesConsumed(), lastConsumed);
    lastConsumed = reader.BytesConsumed();
    ++n;
  }
  EXPECT_EQ(reader.Error(), "");
  EXPECT_EQ(n, kLines + 1);
  EXPECT_EQ(f.Frame.Id, 0x7FFu);
  EXPECT_EQ(reader.Counts().BadLines, 1u);
  EXPECT_EQ(reader.BytesConsumed(), text.size());
}

TEST(CaptureReader, ByteOrderMarkBeforeTheFirstLineIsSkipped) {
  const TRead candump = ReadText("\xEF\xBB\xBF(1.0) can0 123#11\n(2.0) can0 124#22\n");
  EXPECT_EQ(candump.Error, "");
  ASSERT_EQ(candump.Frames.size(), 2u);
  EXPECT_EQ(Describe(candump.Frames[0].Frame), "123 std D 1: 11");
  EXPECT_EQ(candump.Counts.BadLines, 0u);
  const TRead asc = ReadText("\xEF\xBB\xBF" "base hex  timestamps absolute\n   0.001000 1  123   Rx   d 1 01\n");
  EXPECT_EQ(asc.Format, TCaptureFormat::Asc);
  EXPECT_EQ(asc.Frames.size(), 1u);
  EXPECT_EQ(asc.Counts.BadLines, 0u);
  // Only before the first line.
  EXPECT_EQ(ReadText("(1.0) can0 123#11\n\xEF\xBB\xBF(2.0) can0 124#22\n").Counts.BadLines, 1u);
}

// Frames written out of time order and with a raw DLC above 8 come back with
// their own times and DLCs: ASC writes a frame before its start with a
// negative offset, or dates its header with the earliest frame when told.
TEST(CaptureReader, TimesBeforeTheFirstFrameAndRawDlcsReadBack) {
  const int64_t start = 1436509052249713;
  const int64_t offsets[] = {0, -1'000'000, 1'000'000, -2'500'123, 7};
  for (const TTraceFormat format : {TTraceFormat::Candump, TTraceFormat::Asc}) {
    for (const bool earliestFirst : {false, true}) {
      SCOPED_TRACE(std::string(TraceFormatName(format)) + (earliestFirst ? ", dated by the earliest" : ""));
      TTraceWriter writer(format, TTimeAnchor{0, start});
      writer.SetRawDlc(true);
      if (earliestFirst) writer.SetAscStart(start - 2'500'123);
      std::string text;
      writer.Begin(text);
      for (std::size_t i = 0; i < std::size(offsets); ++i) {
        TCanFrame f;
        f.Id = 0x100 + static_cast<uint32_t>(i);
        f.Standard = true;
        f.Remote = i == 4;
        f.Dlc = 9 + static_cast<int32_t>(i);
        for (int k = 0; k < 8; ++k) f.Data[k] = f.Remote ? 0 : static_cast<uint8_t>(i * 16 + k);
        writer.FrameAt(text, f, start + offsets[i]);
      }
      writer.End(text);
      if (format == TTraceFormat::Asc) {
        // The header's date has whole milliseconds: offsets count from 249 ms.
        EXPECT_EQ(text.find("  -"), earliestFirst ? std::string::npos : text.find("\n  -0.999287 1  101") + 1) << text;
      } else {
        EXPECT_NE(text.find("can0 100#0001020304050607_9\n"), std::string::npos) << text;
        EXPECT_NE(text.find("can0 104#R8_D\n"), std::string::npos) << text;
      }
      const TRead r = ReadText(text);
      ASSERT_EQ(r.Frames.size(), std::size(offsets)) << text;
      EXPECT_EQ(r.Counts.BadLines, 0u);
      ASSERT_TRUE(r.Epoch.has_value());
      for (std::size_t i = 0; i < std::size(offsets); ++i) {
        EXPECT_EQ(r.Frames[i].Micros + *r.Epoch, start + offsets[i]) << i;
        // ASC keeps a classic frame's DLC at 8: its readers take more as a CAN FD length.
        const int32_t dlc = format == TTraceFormat::Asc ? 8 : 9 + static_cast<int32_t>(i);
        EXPECT_EQ(r.Frames[i].Frame.Dlc, dlc) << i;
      }
    }
  }
}

TEST(CaptureReader, LongLinesAndSourcesWithoutFramesAreNoCapture) {
  // A line beyond the limit, wherever it starts, ends the reading with an
  // error that names the file and the line's offset.
  const std::string good = "(1.0) can0 123#11\n";
  const std::string longLine = std::string(TCaptureReader::kMaxLineBytes + 1, 'A');
  const TRead afterGood = ReadText(good + longLine + "\n" + good);
  EXPECT_EQ(afterGood.Frames.size(), 1u);
  EXPECT_EQ(afterGood.Error, "\"capture\" is not a capture: the line at byte " + std::to_string(good.size()) +
                                 " is longer than 64 KiB.");
  EXPECT_EQ(ReadText(std::string(200000, '\0')).Error,
            "\"capture\" is not a capture: the line at byte 0 is longer than 64 KiB.");
#if !defined(_WIN32)
  {
    // A device that never ends and has no line end in it.
    TCaptureReader reader;
    ASSERT_TRUE(reader.Open("/dev/zero")) << reader.Error();
    TCaptureFrame f;
    EXPECT_FALSE(reader.Next(f));
    EXPECT_EQ(reader.Error(), "\"/dev/zero\" is not a capture: the line at byte 0 is longer than 64 KiB.");
  }
#endif
  // No frame in the first MiB: blank lines, or lines a detected format skips.
  const std::string blanks(TCaptureReader::kMaxBytesBeforeFrame + 10, '\n');
  EXPECT_EQ(ReadText(blanks + good).Error, "\"capture\" is not a candump log or Vector ASC file: no frame in its first 1 MiB.");
  std::string events = "base hex  timestamps absolute\n";
  while (events.size() <= TCaptureReader::kMaxBytesBeforeFrame) events += "// a comment\n";
  EXPECT_NE(ReadText(events + "   0.001000 1  123   Rx   d 1 01\n").Error, "");
  // Once frames came, any amount of lines that are no frame is fine, and a
  // caller with a budget gets control back while they go by.
  TCaptureReader reader;
  reader.OpenText(good + blanks + blanks + good, "capture");
  TCaptureFrame f;
  EXPECT_EQ(reader.NextWithin(f, 4096), TCaptureReader::TNext::Frame);
  int later = 0;
  TCaptureReader::TNext next;
  while ((next = reader.NextWithin(f, 65536)) == TCaptureReader::TNext::Later) ++later;
  EXPECT_EQ(next, TCaptureReader::TNext::Frame);
  EXPECT_GE(later, static_cast<int>(2 * blanks.size() / 65536) - 1);
  EXPECT_EQ(reader.NextWithin(f, 65536), TCaptureReader::TNext::End);
  EXPECT_EQ(reader.Error(), "");
}

TEST(CaptureReader, SourcesThatAreNoCaptureAreErrorsNamingThem) {
  TCaptureReader reader;
  EXPECT_FALSE(reader.Open("/nonexistent/trace.log"));
  EXPECT_EQ(reader.Error().rfind("Cannot open \"/nonexistent/trace.log\": ", 0), 0u) << reader.Error();
  TCaptureFrame f;
  EXPECT_FALSE(reader.Next(f));

  std::string prose;
  for (int i = 0; i < 100; ++i) prose += "Dear diary, today the bus was quiet.\n";
  EXPECT_EQ(ReadText(prose).Error, "\"capture\" is not a candump log or Vector ASC file.");
  EXPECT_EQ(ReadText("just one line").Error, "\"capture\" is not a candump log or Vector ASC file.");
  // Words that begin ASC header lines, and numbers, are not enough.
  EXPECT_NE(ReadText("no one was here\ndate of the meeting: tomorrow\n12 apples\n").Error, "");
  EXPECT_NE(ReadText(std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10)).Error, "");

  // Empty input is an empty capture, and a few bad lines in a real one are not fatal.
  const TRead empty = ReadText("\n\n");
  EXPECT_EQ(empty.Error, "");
  EXPECT_TRUE(empty.Frames.empty());
  const TRead messy = ReadText("garbage\n(1.0) can0 123#11\nmore garbage\n");
  EXPECT_EQ(messy.Error, "");
  EXPECT_EQ(messy.Frames.size(), 1u);
  EXPECT_EQ(messy.Counts.BadLines, 2u);
}

}  // namespace
