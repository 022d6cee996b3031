// TRC, pcap, pcapng and BLF: every writer's file read back frame for frame,
// files laid out by hand the way other tools write them (other versions,
// byte orders, interfaces, link types, containers), skipped frames counted,
// and damaged files ending in one error that names the file, the format and
// the byte offset, with the frames before it kept.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture/BlfFormat.h"
#include "capture/CaptureCodec.h"
#include "capture/CaptureReader.h"
#include "store/KestruneExport.h"
#include "support/TempFile.h"

namespace {

using namespace CaptureCodec;

// Holds everything one read yields: the frames, each frame's wall time, the skip counts, the
// detected format and the error text. The error text is empty when the tests expect success.
struct TRead {
  std::vector<TCaptureFrame> Frames;
  std::vector<int64_t> Wall;
  TCaptureCounts Counts;
  TCaptureFormat Format = TCaptureFormat::Unknown;
  std::string Error;
};

// Feeds the bytes through OpenText under `name`, which the error text quotes. It then drains Next
// until it returns false. Counts, format and error are read only afterwards, so they cover the
// whole read, including the frames kept before any damage.
TRead ReadBytes(const std::string& bytes, const std::string& name = "capture") {
  TCaptureReader reader;
  reader.OpenText(bytes, name);
  TRead r;
  TCaptureFrame f;
  while (reader.Next(f)) {
    r.Frames.push_back(f);
    // A format with no absolute start time gives no epoch offset. Wall is then the raw Micros.
    r.Wall.push_back(f.Micros + reader.EpochOffsetMicros().value_or(0));
  }
  r.Counts = reader.Counts();
  r.Format = reader.Format();
  r.Error = reader.Error();
  return r;
}

// At most eight data bytes are copied, so Dlc may exceed the bytes given: Dlc 12 with eight bytes
// tests the formats that keep such a length.
TCanFrame Make(uint32_t id, bool standard, bool remote, int dlc, std::vector<uint8_t> data = {}) {
  TCanFrame f;
  f.Id = id;
  f.Standard = standard;
  f.Remote = remote;
  f.Dlc = dlc;
  for (std::size_t i = 0; i < data.size() && i < 8; ++i) f.Data[i] = data[i];
  return f;
}

// Builds a comparison key that leaves out the time stamp: the identifier in HexId's form, std/ext,
// R/D, Dlc, then the data. A remote frame shows no bytes, and a data frame shows at most eight, so
// Dlc 12 gives "100 std D 12: " and eight bytes.
std::string Describe(const TCanFrame& f) {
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

struct TSample {
  TCanFrame Frame;
  int64_t Wall;
};

// Frames of every kind, at times with odd microseconds, across a second.
std::vector<TSample> Samples(int count) {
  // The start is not a whole millisecond (it ends in 457 µs), so any writer or reader that loses
  // microseconds fails the wall-time comparison.
  const int64_t start = 1'781'234'567'123'457;  // 2026, past the millisecond
  std::vector<TSample> out;
  for (int i = 0; i < count; ++i) {
    TCanFrame f;
    // Cycles through five kinds: standard data, extended data whose last byte is the index,
    // standard remote, extended with no data, and extended remote at Dlc 8. The highest 11-bit and
    // 29-bit identifiers are both included.
    switch (i % 5) {
      case 0: f = Make(0x123, true, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}); break;
      case 1: f = Make(0x18DAF110, false, false, 8, {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(i)}); break;
      case 2: f = Make(0x7FF, true, true, 3); break;
      case 3: f = Make(0x1FFFFFFF, false, false, 0); break;
      default: f = Make(0x001, false, true, 8); break;
    }
    // Frames are 1003 µs apart plus i % 7 µs, so the gaps are uneven. Frame 8, for example, lands
    // at start + 8 * 1003 + 1 = start + 8025.
    out.push_back({f, start + int64_t{i} * 1'003 + (i % 7)});
  }
  return out;
}

// Each frame's time is handed to FrameAt as its own wall time. After End, a non-empty FinalHeader
// overwrites the same number of leading bytes in place. Headers holding totals get them patched in
// this way; the BLF header test checks the size and count there.
std::string Write(TTraceFormat format, const std::vector<TSample>& samples) {
  TTraceWriter writer(format, TTimeAnchor{0, 1'700'000'000'000'000}, "can0");
  std::string out;
  writer.Begin(out);
  for (const TSample& s : samples) writer.FrameAt(out, s.Frame, s.Wall);
  writer.End(out);
  const std::string header = writer.FinalHeader();
  if (!header.empty()) out.replace(0, header.size(), header);
  return out;
}

// Every writer's output must read back with no error and the matching format. Each frame must keep
// its identifier, kind, Dlc, data and wall time to the microsecond.
TEST(CaptureFormats, EveryWriterIsReadBackFrameForFrame) {
  struct Case {
    TTraceFormat Write;
    TCaptureFormat Read;
    int Count;
  } cases[] = {
      {TTraceFormat::Trc, TCaptureFormat::Trc, 50},
      {TTraceFormat::Pcapng, TCaptureFormat::Pcapng, 50},
      {TTraceFormat::Pcap, TCaptureFormat::Pcap, 50},
      {TTraceFormat::Blf, TCaptureFormat::Blf, 50},
      // Objects split across several containers.
      {TTraceFormat::Blf, TCaptureFormat::Blf, 10'000},
      {TTraceFormat::Candump, TCaptureFormat::Candump, 50},
      {TTraceFormat::Asc, TCaptureFormat::Asc, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TraceFormatName(c.Write) + std::string(" ") + std::to_string(c.Count));
    const auto samples = Samples(c.Count);
    const TRead r = ReadBytes(Write(c.Write, samples));
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Format, c.Read);
    ASSERT_EQ(r.Frames.size(), samples.size());
    // The samples hold only classic frames, so nothing may be skipped as a bad line, an FD frame
    // or an error frame.
    EXPECT_EQ(r.Counts.BadLines + r.Counts.FdFrames + r.Counts.ErrorFrames, 0u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(Describe(r.Frames[i].Frame), Describe(samples[i].Frame)) << i;
      // ASSERT stops at the first mismatch, so one broken frame reports its index instead of
      // thousands of failures.
      ASSERT_EQ(r.Wall[i], samples[i].Wall) << i;
    }
  }
}

// A Dlc of 12 with eight data bytes must come back unchanged from pcapng, pcap and BLF.
TEST(CaptureFormats, DlcAboveEightKeptWhereTheFormatCanHoldIt) {
  const std::vector<TSample> samples = {{Make(0x100, true, false, 12, {1, 2, 3, 4, 5, 6, 7, 8}), 1'000'000}};
  for (TTraceFormat format : {TTraceFormat::Pcapng, TTraceFormat::Pcap, TTraceFormat::Blf}) {
    const TRead r = ReadBytes(Write(format, samples));
    ASSERT_EQ(r.Frames.size(), 1u) << TraceFormatName(format);
    EXPECT_EQ(Describe(r.Frames[0].Frame), "100 std D 12: 01 02 03 04 05 06 07 08") << TraceFormatName(format);
  }
  // TRC's DT lines are classic frames of at most 8 bytes, as in the text formats.
  const TRead trc = ReadBytes(Write(TTraceFormat::Trc, samples));
  ASSERT_EQ(trc.Frames.size(), 1u);
  EXPECT_EQ(Describe(trc.Frames[0].Frame), "100 std D 8: 01 02 03 04 05 06 07 08");
}

// Each case is one line, after its version header; the oldest layout has none. A frame line must
// decode to Frame at Micros. Any other line yields no frame and raises exactly the counter named
// by Kind, and "event" raises none.
TEST(CaptureFormats, TrcLinesOfEveryVersion) {
  struct Case {
    const char* Header;
    const char* Line;
    const char* Frame;  // nullptr: no frame
    int64_t Micros;
    const char* Kind;  // for a line that is no frame: event, error, fd, bad
  } cases[] = {
      {"", "     1)      1841  0001  8  00 11 22 33 44 55 66 77", "001 std D 8: 00 11 22 33 44 55 66 77", 1841000, ""},
      {"", "     2)      1842  12345678  2  RTR", "12345678 ext R 2:", 1842000, ""},
      {"", "     3)      1843  FFFFFFFF  4  00 00 08 80", nullptr, 0, "event"},
      {";$FILEVERSION=1.1\n", "     1)      1841.5  Rx         0123  3  0A 0B 0C", "123 std D 3: 0A 0B 0C", 1841500, ""},
      {";$FILEVERSION=1.1\n", "     2)      1842.0  Tx     18EFC034  1  FF", "18EFC034 ext D 1: FF", 1842000, ""},
      {";$FILEVERSION=1.1\n", "     3)      1842.5  Warng  FFFFFFFF  4  00 00 00 08  BUSHEAVY", nullptr, 0, "event"},
      {";$FILEVERSION=1.1\n", "     4)      1843.0  Error  00000000  0", nullptr, 0, "error"},
      {";$FILEVERSION=1.1\n", "     5)      1843.0  Rx         0123  4  RTR", "123 std R 4:", 1843000, ""},
      {";$FILEVERSION=1.2\n", "     1)      1841.0 1  Rx         0001  2  00 11", "001 std D 2: 00 11", 1841000, ""},
      {";$FILEVERSION=1.3\n", "     1)      1841.0 1  Rx         0001 -  2    00 11", "001 std D 2: 00 11", 1841000, ""},
      {";$FILEVERSION=2.0\n", "     1      1059.900 DT     0300 Rx 8    00 00 00 00 04 00 00 00",
       "300 std D 8: 00 00 00 00 04 00 00 00", 1059900, ""},
      {";$FILEVERSION=2.0\n", "     2      1060.001 FD     0300 Rx 12   00 00 00 00 04 00 00 00 00 00 00 00", nullptr,
       0, "fd"},
      {";$FILEVERSION=2.1\n", "      1      1059.900 DT 1      0300 Rx -  8    00 00 00 00 04 00 00 00",
       "300 std D 8: 00 00 00 00 04 00 00 00", 1059900, ""},
      {";$FILEVERSION=2.1\n", "      2      1060.123 RR 1  18EFC034 Rx -  4", "18EFC034 ext R 4:", 1060123, ""},
      {";$FILEVERSION=2.1\n", "      3      1061.000 ER 1  -  Rx -  5  00 04 00 00 00", nullptr, 0, "error"},
      {";$FILEVERSION=2.1\n", "      4      1062.000 FB 1      0300 Rx -  9    00 01 02 03 04 05 06 07 08 09 0A 0B", nullptr,
       0, "fd"},
      {";$FILEVERSION=2.1\n", "      5      1063.000 ST 1  Rx  00 00 00 08", nullptr, 0, "event"},
      {";$FILEVERSION=2.1\n", "      6      1063.000 EC 1  Rx  12 00", nullptr, 0, "event"},
      {";$FILEVERSION=2.1\n", "      7      1064.000 DT 1      0300 Rx -  8    00 00", nullptr, 0, "bad"},
      // python-can writes extended identifiers with 7 digits.
      {";$FILEVERSION=2.1\n", "      8      1065.000 DT  1  0012345 Rx -  1    AA", "00012345 ext D 1: AA", 1065000, ""},
      // The columns in another order.
      {";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n", "      9      1066.000 DT 2      0301 Tx -  1    BB",
       "301 std D 1: BB", 1066000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    // Each case line is ended with CR LF, so the reader must accept that line ending.
    const TRead r = ReadBytes(std::string(c.Header) + c.Line + "\r\n");
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Format, TCaptureFormat::Trc);
    if (c.Frame != nullptr) {
      ASSERT_EQ(r.Frames.size(), 1u);
      EXPECT_EQ(Describe(r.Frames[0].Frame), c.Frame);
      // Micros is the offset as written, in milliseconds turned into microseconds: "1841" gives
      // 1841000 and "1059.900" gives 1059900.
      EXPECT_EQ(r.Frames[0].Micros, c.Micros);
      continue;
    }
    EXPECT_EQ(r.Frames.size(), 0u);
    const std::string kind = c.Kind;
    EXPECT_EQ(r.Counts.ErrorFrames, kind == "error" ? 1u : 0u);
    EXPECT_EQ(r.Counts.FdFrames, kind == "fd" ? 1u : 0u);
    EXPECT_EQ(r.Counts.BadLines, kind == "bad" ? 1u : 0u);
  }
}

TEST(CaptureFormats, TrcStartTimeDatesTheOffsets) {
  // 45000.5 days after 1899-12-30 is 2023-03-15 12:00 local time.
  const TRead r = ReadBytes(";$FILEVERSION=2.1\n;$STARTTIME=45000.5\n      1      1.500 DT 1      0300 Rx -  0\n");
  ASSERT_EQ(r.Frames.size(), 1u);
  TCivilTime local;
  local.Year = 2023;
  local.Month = 3;
  local.Day = 15;
  local.Hour = 12;
  // The line's offset of 1.500 ms adds 1500 µs to the start time, which is read as local time.
  EXPECT_EQ(r.Wall[0], LocalToEpochMicros(local) + 1'500);
}

// pcapng blocks, either byte order.
struct TPcapng {
  bool Big = false;
  std::string Bytes;
  void U16(uint16_t v) {
    if (Big) {
      Bytes.push_back(static_cast<char>(v >> 8));
      Bytes.push_back(static_cast<char>(v));
    } else {
      PutLe16(Bytes, v);
    }
  }
  void U32(uint32_t v) { Big ? PutBe32(Bytes, v) : PutLe32(Bytes, v); }
  // A block is its type, its total length, the body, and the total length again. The 12 counts the
  // three 4-byte words around the body.
  void Block(uint32_t type, const std::string& body) {
    U32(type);
    U32(static_cast<uint32_t>(12 + body.size()));
    Bytes.append(body);
    U32(static_cast<uint32_t>(12 + body.size()));
  }
  // Writes the words in the builder's byte order, then the raw tail, then pads with zero bytes to
  // a multiple of 4. A 2-byte tail gets 2 more.
  std::string Body(std::initializer_list<uint32_t> words, const std::string& tail = "") {
    TPcapng b;
    b.Big = Big;
    for (uint32_t w : words) b.U32(w);
    b.Bytes.append(tail);
    while (b.Bytes.size() % 4 != 0) b.Bytes.push_back('\0');
    return b.Bytes;
  }
  // The section header carries the byte-order magic written in the chosen order, version 1.0 and
  // an all-ones 64-bit section length.
  void Section() {
    TPcapng b;
    b.Big = Big;
    b.U32(0x1A2B3C4D);
    b.U16(1);
    b.U16(0);
    b.U32(0xFFFFFFFF);
    b.U32(0xFFFFFFFF);
    Block(0x0A0D0D0A, b.Bytes);
  }
  // Writes the link type, a reserved 16-bit field and a 32-bit zero. When tsresol is not negative,
  // it adds one option (code 9, length 1) holding the resolution byte padded to 4. The
  // end-of-options word comes last. With no option, the interface keeps the reader's default
  // resolution.
  void Interface(uint16_t link, int tsresol) {
    TPcapng b;
    b.Big = Big;
    b.U16(link);
    b.U16(0);
    b.U32(0);
    if (tsresol >= 0) {
      b.U16(9);
      b.U16(1);
      b.Bytes.push_back(static_cast<char>(tsresol));
      b.Bytes.append(3, '\0');
    }
    b.U32(0);
    Block(1, b.Bytes);
  }
  // Block type 6 holds the interface index, the 64-bit stamp split into high and low words, then
  // the captured and original lengths (both the data size). The data follows, padded by Body.
  void Packet(uint32_t face, uint64_t stamp, const std::string& data) {
    Block(6, Body({face, static_cast<uint32_t>(stamp >> 32), static_cast<uint32_t>(stamp),
                   static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size())},
                  data));
  }
};

// A SocketCAN record: identifier in network byte order (little-endian in a cooked capture).
std::string SocketCan(uint32_t id, uint8_t len, std::vector<uint8_t> data, bool little = false, uint8_t flags = 0,
                      std::size_t size = 16) {
  std::string s;
  little ? PutLe32(s, id) : PutBe32(s, id);
  s.push_back(static_cast<char>(len));
  s.push_back(static_cast<char>(flags));
  s.append(2, '\0');
  for (uint8_t b : data) s.push_back(static_cast<char>(b));
  // resize pads the record with zeros up to `size`. The 72 of the FD case leaves 64 data bytes
  // after the 8-byte head of identifier, length, flags and two zero bytes.
  s.resize(size, '\0');
  return s;
}

TEST(CaptureFormats, PcapngAsOtherToolsWriteIt) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    TPcapng p;
    p.Big = big;
    p.Section();
    p.Interface(227, 9);                 // nanoseconds
    p.Interface(227, 0x80 | 10);         // 2^-10 s
    p.Interface(113, -1);                // cooked, microseconds by default
    p.Interface(276, -1);                // cooked v2
    p.Block(0x80000001, p.Body({1, 2}));  // a block of someone else's: skipped
    // Interface 0 counts nanoseconds, so 1'700'000'000'123'456'789 ns reads as
    // 1'700'000'000'123'456 µs, the last three digits dropped.
    p.Packet(0, 1'700'000'000'123'456'789ull, SocketCan(0x123, 2, {0xAB, 0xCD}));
    // Interface 1 counts 2^-10 s: 1024 * 1'700'000'001 + 512 units is 1'700'000'001 s plus
    // 512/1024 s, giving 1'700'000'001'500'000 µs. The top identifier bit comes back as an
    // extended frame.
    p.Packet(1, uint64_t{1024} * 1'700'000'001 + 512, SocketCan(0x80000000 | 0x1ABCDEF0, 1, {7}));
    std::string sll = std::string("\0\x01\x01\x18\0\0", 6) + std::string(8, '\0') + std::string("\x00\x0C", 2);
    // This cooked capture takes the identifier little-endian. The 0x40000000 bit comes back as a
    // remote frame. Interface 2 counts microseconds, so the stamp passes through unchanged.
    p.Packet(2, 1'700'000'002'000'001ull, sll + SocketCan(0x40000000 | 0x456, 3, {}, true));
    std::string sll2 = std::string("\x00\x0C\0\0", 4) + std::string(4, '\0') + std::string("\x01\x18\x00\x00", 4) +
                       std::string(8, '\0');
    p.Packet(3, 1'700'000'003'000'002ull, sll2 + SocketCan(0x7FF, 8, {1, 2, 3, 4, 5, 6, 7, 8}, true));
    // The counts show this record and the next one are skipped, not returned: one counted as an
    // error frame, one as an FD frame.
    p.Packet(0, 1'700'000'004'000'000'000ull, SocketCan(0x20000004, 8, {}));                 // error frame
    p.Packet(0, 1'700'000'004'000'000'000ull, SocketCan(0x123, 12, {}, false, 0x04, 72));  // CAN FD
    // A simple packet block: no time, the one before it.
    p.Block(3, p.Body({16}, SocketCan(0x321, 1, {9})));
    // Five frames come back: the four packets before the skipped ones, plus the simple packet. The
    // simple packet takes the previous stamp, 1'700'000'004'000'000'000 ns on interface 0, so its
    // wall time is 1'700'000'004'000'000 µs.
    const TRead r = ReadBytes(p.Bytes);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Format, TCaptureFormat::Pcapng);
    ASSERT_EQ(r.Frames.size(), 5u);
    EXPECT_EQ(Describe(r.Frames[0].Frame), "123 std D 2: AB CD");
    EXPECT_EQ(r.Wall[0], 1'700'000'000'123'456);
    EXPECT_EQ(Describe(r.Frames[1].Frame), "1ABCDEF0 ext D 1: 07");
    EXPECT_EQ(r.Wall[1], 1'700'000'001'500'000);
    EXPECT_EQ(Describe(r.Frames[2].Frame), "456 std R 3:");
    EXPECT_EQ(r.Wall[2], 1'700'000'002'000'001);
    EXPECT_EQ(Describe(r.Frames[3].Frame), "7FF std D 8: 01 02 03 04 05 06 07 08");
    EXPECT_EQ(Describe(r.Frames[4].Frame), "321 std D 1: 09");
    EXPECT_EQ(r.Wall[4], 1'700'000'004'000'000);
    EXPECT_EQ(r.Counts.ErrorFrames, 1u);
    EXPECT_EQ(r.Counts.FdFrames, 1u);
  }
}

// Builds a pcap file in all four combinations of byte order and resolution, using only TPcapng's
// byte-order helpers.
TEST(CaptureFormats, PcapInEitherByteOrderAndResolution) {
  for (const bool big : {false, true}) {
    for (const bool nanos : {false, true}) {
      TPcapng p;  // only its byte-order helpers
      p.Big = big;
      // The magic number, written in the chosen byte order, tells the reader both that order and
      // whether the fraction counts µs or ns.
      p.U32(nanos ? 0xA1B23C4D : 0xA1B2C3D4);
      p.U16(2);
      // This is the global header after version 2.4: two zero words, a snap length, and the same
      // link type the pcapng test uses for interface 0. One record header follows: seconds,
      // fraction, and both lengths at 16 for one record.
      p.U16(4);
      p.U32(0);
      p.U32(0);
      p.U32(0xFFFF);
      p.U32(227);
      p.U32(1'700'000'000);
      p.U32(nanos ? 123'456'789 : 123'456);
      p.U32(16);
      p.U32(16);
      p.Bytes.append(SocketCan(0x0AB, 1, {0x42}));
      const TRead r = ReadBytes(p.Bytes);
      EXPECT_EQ(r.Error, "");
      ASSERT_EQ(r.Frames.size(), 1u);
      EXPECT_EQ(Describe(r.Frames[0].Frame), "0AB std D 1: 42");
      // 123'456 µs and 123'456'789 ns both read as 1'700'000'000'123'456 µs, the nanoseconds cut
      // to whole microseconds.
      EXPECT_EQ(r.Wall[0], 1'700'000'000'123'456);
    }
  }
}

// BLF objects as Vector's tools write them: header version 2, 10 µs units,
// CAN FD objects holding classic frames, error objects.
std::string BlfObject(uint32_t type, uint16_t headerVersion, uint32_t flags, uint64_t stamp, const std::string& body) {
  std::string o = "LOBJ";
  const uint16_t headerSize = headerVersion == 1 ? 32 : 40;
  PutLe16(o, headerSize);
  PutLe16(o, headerVersion);
  PutLe32(o, static_cast<uint32_t>(headerSize + body.size()));
  PutLe32(o, type);
  PutLe32(o, flags);
  PutLe16(o, 0);
  PutLe16(o, 0);
  PutLe64(o, stamp);
  if (headerVersion == 2) PutLe64(o, 0);
  o.append(body);
  o.append(o.size() % 4, '\0');
  return o;
}

// A classic message body: channel 1, flags, dlc, identifier, then exactly eight data bytes,
// zero-filled past `data`. The test's flags 0x80 comes back as a remote frame.
std::string BlfCan(uint8_t flags, uint8_t dlc, uint32_t id, std::vector<uint8_t> data) {
  std::string b;
  PutLe16(b, 1);
  b.push_back(static_cast<char>(flags));
  b.push_back(static_cast<char>(dlc));
  PutLe32(b, id);
  for (std::size_t i = 0; i < 8; ++i) b.push_back(static_cast<char>(i < data.size() ? data[i] : 0));
  return b;
}

// Writes a 144-byte file header: signature, header size, and at offset 40 the start time as the
// eight 16-bit fields the comment beside them spells out. Each container is an object of type 10
// whose 16-bit method 0 stores the data as is, followed by the data size and the data.
std::string BlfFile(const std::vector<std::string>& containers) {
  std::string f = "LOGG";
  PutLe32(f, 144);
  f.resize(40, '\0');
  for (int v : {2024, 5, 3, 17, 10, 20, 30, 250}) PutLe16(f, static_cast<uint16_t>(v));  // 2024-05-17 10:20:30.250
  f.resize(144, '\0');
  for (const std::string& data : containers) {
    std::string c = "LOBJ";
    PutLe16(c, 16);
    PutLe16(c, 1);
    PutLe32(c, static_cast<uint32_t>(32 + data.size()));
    PutLe32(c, 10);
    PutLe16(c, 0);  // stored
    c.append(6, '\0');
    PutLe32(c, static_cast<uint32_t>(data.size()));
    c.append(4, '\0');
    c.append(data);
    c.append(c.size() % 4, '\0');
    f.append(c);
  }
  return f;
}

TEST(CaptureFormats, BlfObjectsAsVectorToolsWriteThem) {
  // CAN_FD_MESSAGE body: channel, flags, dlc, id, frame length, bit count, fd flags, valid, 5 reserved, 64 data
  std::string fdBody;
  PutLe16(fdBody, 1);
  fdBody += std::string("\0\x08", 2);
  PutLe32(fdBody, 0x80000000 | 0x1234567);
  PutLe32(fdBody, 0);
  fdBody += std::string("\0\0\x08", 3);
  fdBody.append(5, '\0');
  for (int i = 1; i <= 64; ++i) fdBody.push_back(static_cast<char>(i));
  std::string fdEdl = fdBody;
  // Byte 13 is the fd flags field in the order above. Setting it makes this copy an FD frame,
  // counted and skipped, while fdBody reads back as a classic frame of dlc 8.
  fdEdl[13] = 1;
  std::string errorExt(32, '\0');
  // The objects' times show the units. Flags 2 counts nanoseconds: 1'000 gives start + 1 µs. Flags
  // 1 counts 10 µs: 5 gives start + 50 and 10 gives start + 100. The type 86 body carries 8 extra
  // zero bytes and still reads as a classic frame.
  const std::string objects = BlfObject(1, 1, 2, 1'000, BlfCan(0x80, 3, 0x100, {})) +
                              BlfObject(86, 2, 1, 5, BlfCan(0, 2, 0x7FF, {0xAA, 0xBB}) + std::string(8, '\0')) +
                              BlfObject(100, 1, 1, 10, fdBody) + BlfObject(100, 1, 1, 11, fdEdl) +
                              BlfObject(73, 1, 2, 12, errorExt) + BlfObject(65, 1, 2, 13, std::string(24, '\0'));
  // The objects cut across three containers at odd places.
  const std::vector<std::string> containers = {objects.substr(0, 50), objects.substr(50, 77), objects.substr(127)};
  // The first object is 48 bytes and the second ends at 112. The cut at 50 therefore falls inside
  // the second object's header, and the cut at 127 inside the third's.
  const TRead r = ReadBytes(BlfFile(containers));
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Format, TCaptureFormat::Blf);
  ASSERT_EQ(r.Frames.size(), 3u);
  TCivilTime local;  // the header's local time
  local.Year = 2024;
  local.Month = 5;
  local.Day = 17;
  local.Hour = 10;
  local.Minute = 20;
  local.Second = 30;
  local.Micros = 250'000;
  const int64_t start = LocalToEpochMicros(local);
  EXPECT_EQ(Describe(r.Frames[0].Frame), "100 std R 3:");
  EXPECT_EQ(r.Wall[0], start + 1);
  EXPECT_EQ(Describe(r.Frames[1].Frame), "7FF std D 2: AA BB");
  EXPECT_EQ(r.Wall[1], start + 50);
  // Only the first eight of the FD object's 64 data bytes come back for its dlc of 8. The
  // identifier's top bit gives an extended frame.
  EXPECT_EQ(Describe(r.Frames[2].Frame), "01234567 ext D 8: 01 02 03 04 05 06 07 08");
  EXPECT_EQ(r.Wall[2], start + 100);
  EXPECT_EQ(r.Counts.FdFrames, 1u);
  EXPECT_EQ(r.Counts.ErrorFrames, 1u);
}

// Each binary format is cut at five points, from 5 bytes short down to 10 bytes. Every read must
// end in an error that starts with the quoted name and format and names a byte offset. It must
// keep fewer frames than were written, each matching its sample in order.
TEST(CaptureFormats, DamagedFilesStopWithTheOffsetAndKeepWhatCameBefore) {
  const auto samples = Samples(4000);
  for (TTraceFormat format : {TTraceFormat::Pcapng, TTraceFormat::Pcap, TTraceFormat::Blf}) {
    const std::string whole = Write(format, samples);
    SCOPED_TRACE(TraceFormatName(format));
    std::size_t lastFrames = 0;
    for (const std::size_t cut : {whole.size() - 5, whole.size() * 3 / 4, whole.size() / 2, std::size_t{150}, std::size_t{10}}) {
      const TRead r = ReadBytes(whole.substr(0, cut), "night.x");
      const std::string expected = std::string("\"night.x\" (read as ") + TraceFormatName(format) + "): ";
      EXPECT_EQ(r.Error.rfind(expected, 0), 0u) << r.Error;
      EXPECT_NE(r.Error.find("byte offset"), std::string::npos) << r.Error;
      EXPECT_LT(r.Frames.size(), samples.size());
      if (cut == whole.size() - 5) lastFrames = r.Frames.size();
      for (std::size_t i = 0; i < r.Frames.size(); ++i) ASSERT_EQ(Describe(r.Frames[i].Frame), Describe(samples[i].Frame));
    }
    // A cut in the last record loses that record only (BLF: the last container).
    if (format != TTraceFormat::Blf) {
      EXPECT_EQ(lastFrames, samples.size() - 1);
    }
    // A byte changed in the middle.
    std::string corrupt = whole;
    // Two neighbouring bytes are flipped in the middle. The read may stop there or go on, so only
    // an upper bound on the frames is checked, and no error text.
    corrupt[whole.size() / 2] ^= 0x5A;
    corrupt[whole.size() / 2 + 1] ^= 0x5A;
    const TRead r = ReadBytes(corrupt);
    EXPECT_LE(r.Frames.size(), samples.size());
  }
}

TEST(CaptureFormats, ReadFromAFileInPieces) {
  // Larger than the reader's buffer, so records straddle its refills.
  const auto samples = Samples(70'000);
  for (TTraceFormat format : {TTraceFormat::Pcapng, TTraceFormat::Blf, TTraceFormat::Trc}) {
    SCOPED_TRACE(TraceFormatName(format));
    TestSupport::TTempFile file("formats");
    std::ofstream(file.Name(), std::ios::binary) << Write(format, samples);
    TCaptureReader reader;
    ASSERT_TRUE(reader.Open(file.Name()));
    TCaptureFrame f;
    std::size_t n = 0;
    while (reader.Next(f)) {
      ASSERT_EQ(Describe(f.Frame), Describe(samples[n].Frame));
      ASSERT_EQ(f.Micros + reader.EpochOffsetMicros().value_or(0), samples[n].Wall);
      ++n;
    }
    EXPECT_EQ(reader.Error(), "");
    EXPECT_EQ(n, samples.size());
    // BytesConsumed must reach the file's total, so the reader went through every byte of the
    // file, not just every frame.
    EXPECT_EQ(reader.BytesConsumed(), *reader.TotalBytes());
  }
}

TEST(CaptureFormats, BlfHeaderCountsWhatWasWritten) {
  const auto samples = Samples(3000);
  const std::string file = Write(TTraceFormat::Blf, samples);
  const auto* p = reinterpret_cast<const uint8_t*>(file.data());
  // After FinalHeader, the 64-bit field at offset 16 holds the whole file's size and the 32-bit
  // field at 32 holds the frame count.
  EXPECT_EQ(Le64(p + 16), file.size());
  EXPECT_EQ(Le32(p + 32), 3000u);
  // Compressed, where the build can.
  if (BlfCompressionAvailable()) {
    // The file must be under half of 48 bytes per frame, that is under 72'000 bytes for 3000
    // frames.
    EXPECT_LT(file.size(), 3000u * 48 / 2);
  }
}

// The text formats' field parsers, shared by the candump, ASC and TRC readers.
TEST(CaptureFormats, FieldParsers) {
  // Each case gives the text, the most whole digits allowed, the fraction digits the value is
  // scaled to, whether a point with no digits after it is accepted, and the value expected
  // (nullopt for a rejection).
  const struct {
    const char* text;
    std::size_t whole;
    int fraction;
    bool emptyFraction;
    std::optional<int64_t> value;
  } fixed[] = {
      {"1436509052.249713", 12, 6, false, 1436509052249713},  // candump seconds
      {"0.0100", 12, 6, false, 10000},
      {"12", 12, 6, false, 12000000},
      {"1.2345678", 12, 6, false, 1234567},  // beyond the microsecond dropped
      {"12.", 12, 6, false, std::nullopt},
      {"1234567890123", 12, 6, false, std::nullopt},
      {"1059.900", 15, 3, true, 1059900},  // TRC milliseconds
      {"12.", 15, 3, true, 12000},
      {"", 15, 3, true, std::nullopt},
      {".5", 15, 3, true, std::nullopt},
      {"1.5x", 15, 3, true, std::nullopt},
      {"-1", 15, 3, true, std::nullopt},
  };
  // For example, "0.0100" scaled to 6 digits gives 10000, and "1.2345678" gives 1234567: the extra
  // digit is cut, not rounded. "12." passes only where an empty fraction is allowed, giving 12000
  // at 3 digits. "1234567890123" has 13 whole digits against a limit of 12 and is rejected.
  for (const auto& c : fixed) {
    int64_t value = -1;
    const bool ok = ParseFixedPoint(c.text, c.whole, c.fraction, c.emptyFraction, value);
    EXPECT_EQ(ok ? std::optional<int64_t>(value) : std::nullopt, c.value) << c.text;
  }
  uint32_t value = 0;
  // Mixed case is accepted. The digit limit of 8 rejects nine digits even though they would fit in
  // 64 bits.
  EXPECT_TRUE(ParseHex("1fffFFFF", value, 8));
  EXPECT_EQ(value, 0x1FFFFFFFu);
  EXPECT_FALSE(ParseHex("123456789", value, 8));
  EXPECT_FALSE(ParseHex("12g", value, 8));
  // The bound is inclusive: UINT32_MAX itself passes, one more fails. A leading sign is rejected.
  EXPECT_TRUE(ParseDecimal("4294967295", value, UINT32_MAX));
  EXPECT_EQ(value, UINT32_MAX);
  EXPECT_FALSE(ParseDecimal("4294967296", value, UINT32_MAX));
  EXPECT_FALSE(ParseDecimal("256", value, 255));
  EXPECT_FALSE(ParseDecimal("+1", value, 255));
  // Next skips spaces and tabs before a word. Rest starts at the next word and keeps the trailing
  // CR.
  TWords words(" \tcan0  123#45\r");
  std::string_view word;
  ASSERT_TRUE(words.Next(word));
  EXPECT_EQ(word, "can0");
  EXPECT_EQ(words.Rest(), "123#45\r");
}

TEST(CaptureFormats, FormatsByName) {
  TTraceFormat f = TTraceFormat::Trace;
  // The extension is matched without regard to case.
  EXPECT_TRUE(TraceFormatOfPath("/a/b/night.BLF", f));
  EXPECT_EQ(f, TTraceFormat::Blf);
  EXPECT_TRUE(TraceFormatOfPath("x.pcapng", f));
  EXPECT_EQ(f, TTraceFormat::Pcapng);
  EXPECT_TRUE(TraceFormatOfPath("x.trc", f));
  EXPECT_EQ(f, TTraceFormat::Trc);
  // The extension is taken from the last path component only. A directory named like a BLF file
  // gives no format.
  EXPECT_FALSE(TraceFormatOfPath("dir.blf/noext", f));
  EXPECT_TRUE(ParseTraceFormat("pcap", f));
  EXPECT_EQ(f, TTraceFormat::Pcap);
}

}  // namespace
