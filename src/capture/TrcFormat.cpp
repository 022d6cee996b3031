/*
 * Reads and writes PEAK TRC captures. TTrcParser takes one line at a time. Lines starting with ';'
 * update its state: $FILEVERSION sets the version, $COLUMNS the column layout and $STARTTIME the
 * start. Every other line is parsed as a frame by Version1 or Version2 according to the version in
 * effect, so header lines must come before the frames they govern. TTrcWriter writes version 2.1
 * with CRLF line ends: a header once, at the first frame or at End, then one fixed-width line per
 * frame whose offset counts from the header's start.
 */
#include "capture/TrcFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "capture/CaptureReader.h"

using namespace CaptureCodec;

namespace {

// "1059.900" milliseconds as microseconds (beyond the microsecond dropped).
bool Millis(std::string_view text, int64_t& micros) { return ParseFixedPoint(text, 15, 3, true, micros); }

// Up to 8 hex digits, at most 0x1FFFFFFF, and the digit count decides the kind: "0123" is standard
// 0x123, "00000123" is extended 0x123, and "1FFF" is extended because it exceeds 0x7FF.
bool Identifier(std::string_view text, TCanFrame& f) {
  uint32_t id = 0;
  if (!ParseHex(text, id, 8) || id > 0x1FFFFFFF) return false;
  f.Standard = text.size() <= 4 && id <= 0x7FF;
  f.Id = id;
  return true;
}

// Data bytes after the DLC; "RTR" (version 1) makes a remote request.
bool DataBytes(TWords& words, TCanFrame& f) {
  // DLCs 9..15 still have 8 data bytes; if the line has fewer words than that, it is bad.
  const int count = std::min<int32_t>(f.Dlc, 8);
  for (int i = 0; i < count; ++i) {
    std::string_view byte;
    uint32_t value = 0;
    if (!words.Next(byte)) return false;
    if (i == 0 && byte == "RTR") {
      f.Remote = true;
      return true;
    }
    if (!ParseHex(byte, value, 2)) return false;
    f.Data[i] = static_cast<uint8_t>(value);
  }
  std::string_view more;
  // With DLC 0, an RTR may follow the DLC directly.
  if (count == 0 && words.Next(more) && more == "RTR") f.Remote = true;
  return true;
}

}  // namespace

TTrcParser::TTrcParser() = default;

bool TTrcParser::IsTrcHeader(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  // Leading blanks are allowed, and any one of the three keys marks a TRC header.
  return line.rfind(";$FILEVERSION=", 0) == 0 || line.rfind(";$STARTTIME=", 0) == 0 ||
         line.rfind(";$COLUMNS=", 0) == 0;
}

TCaptureItem TTrcParser::Line(std::string_view line, TCaptureFrame& frame) {
  std::size_t b = 0;
  while (b < line.size() && IsBlank(line[b])) ++b;
  if (b == line.size()) return TCaptureItem::Blank;
  line.remove_prefix(b);
  if (line[0] == ';') return Comment(line);
  // Each line is parsed under the version the latest accepted $FILEVERSION set.
  return FVersion >= 20 ? Version2(line, frame) : Version1(line, frame);
}

TCaptureItem TTrcParser::Comment(std::string_view line) {
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  auto value = [&](std::string_view key, std::string_view& out) {
    if (line.rfind(key, 0) != 0) return false;
    out = line.substr(key.size());
    return true;
  };
  std::string_view text;
  if (value(";$FILEVERSION=", text)) {
    // "1.1", "2.1"
    if (text.size() == 3 && text[1] == '.' && text[0] >= '1' && text[0] <= '2' && text[2] >= '0' && text[2] <= '9') {
      FVersion = (text[0] - '0') * 10 + (text[2] - '0');
      // A layout already taken from $COLUMNS is kept; otherwise 2.0 and 2.1 and later get their
      // defaults.
      if (FVersion >= 20 && Columns.empty()) Columns = FVersion == 20 ? "NOTIdlD" : "NOTBIdRLD";
    }
  } else if (value(";$STARTTIME=", text)) {
    double days = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
    // The value is a count of days and may have a fraction; it is used only when the whole text
    // parses.
    if (error == std::errc() && end == text.data() + text.size()) StartMicros = EpochMicrosOfLocalDays(days);
  } else if (value(";$COLUMNS=", text)) {
    std::string columns;
    // Commas are dropped and each column must be one character: "N,O,T,B,I,d,R,L,D" gives
    // "NOTBIdRLD", while a two-letter column leaves the layout unchanged.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ',') continue;
      if (i + 1 < text.size() && text[i + 1] != ',') return TCaptureItem::Event;  // no layout we know
      columns.push_back(text[i]);
    }
    // A layout is adopted only when it has the offset and type columns.
    if (columns.find('O') != std::string::npos && columns.find('T') != std::string::npos) Columns = columns;
  }
  return TCaptureItem::Event;
}

// "N) O [bus] [type] ID [-] DLC data" with the parts each 1.x version has.
TCaptureItem TTrcParser::Version1(std::string_view line, TCaptureFrame& frame) {
  TWords words(line);
  std::string_view number, offset, word;
  words.Next(number);
  // The message number ends in ')', for example "17)".
  if (number.size() < 2 || number.back() != ')') return TCaptureItem::Bad;
  uint32_t n = 0;
  if (!ParseDecimal(number.substr(0, number.size() - 1), n, 999999999)) return TCaptureItem::Bad;
  int64_t micros = 0;
  if (!words.Next(offset) || !Millis(offset, micros)) return TCaptureItem::Bad;
  if (!words.Next(word)) return TCaptureItem::Bad;
  uint32_t bus = 0;
  // From 1.2, a bus number may follow the offset; a word that is not one, such as Rx, is kept for
  // the next step.
  if (FVersion >= 12 && ParseDecimal(word, bus, 255) && !words.Next(word)) return TCaptureItem::Bad;
  // From 1.1 a direction or status word is required; in 1.0 it is recognized only when present.
  if (FVersion >= 11 || word == "Rx" || word == "Tx" || word == "Error" || word == "Warng") {
    if (word == "Error") return TCaptureItem::ErrorFrame;
    if (word != "Rx" && word != "Tx") return TCaptureItem::Event;  // "Warng" and other status lines
    if (!words.Next(word)) return TCaptureItem::Bad;
  }
  if (word == "FFFFFFFF") return TCaptureItem::Event;  // 1.0's bus status line
  TCanFrame& f = frame.Frame;
  f = TCanFrame();
  if (!Identifier(word, f)) return TCaptureItem::Bad;
  if (!words.Next(word)) return TCaptureItem::Bad;
  // An optional "-" before the DLC is skipped.
  if (word == "-" && !words.Next(word)) return TCaptureItem::Bad;
  uint32_t dlc = 0;
  if (!ParseDecimal(word, dlc, 15)) return TCaptureItem::Bad;
  f.Dlc = static_cast<int32_t>(dlc);
  if (!DataBytes(words, f)) return TCaptureItem::Bad;
  // The time is stored only once the whole line has parsed.
  frame.Micros = micros;
  return TCaptureItem::Frame;
}

// Column by column, as $COLUMNS (or the version's default) lays them out.
TCaptureItem TTrcParser::Version2(std::string_view line, TCaptureFrame& frame) {
  TWords words(line);
  TCanFrame& f = frame.Frame;
  f = TCanFrame();
  std::string_view type;
  bool remote = false;
  int64_t micros = 0;
  bool haveId = false, haveDlc = false;
  // Columns are read in the layout's order; 'D' comes last and hands the rest of the line to
  // DataBytes.
  for (std::size_t c = 0; c < Columns.size(); ++c) {
    const char column = Columns[c];
    if (column == 'D') break;  // data: the rest of the line
    std::string_view word;
    if (!words.Next(word)) {
      // A remote request may end after its length.
      if (remote && haveId && haveDlc) break;
      // A line with too few columns is bad when its type is still unknown, or is DT or RR; for any
      // other type, such as a short status line, it is an event.
      return type.empty() || type == "DT" || type == "RR" ? TCaptureItem::Bad : TCaptureItem::Event;
    }
    switch (column) {
      case 'N': {
        uint32_t n = 0;
        if (!ParseDecimal(word, n, 999999999)) return TCaptureItem::Bad;
        break;
      }
      case 'O':
        if (!Millis(word, micros)) return TCaptureItem::Bad;
        break;
      case 'T':
        type = word;
        if (type == "ER") return TCaptureItem::ErrorFrame;
        if (type == "FD" || type == "FB" || type == "FE" || type == "BI") return TCaptureItem::Fd;
        if (type == "RR") {
          remote = true;
        } else if (type != "DT") {
          return TCaptureItem::Event;  // ST, EC, EV and whatever comes later
        }
        break;
      case 'I':
        if (!Identifier(word, f)) return TCaptureItem::Bad;
        haveId = true;
        break;
      case 'l':
      // Both length columns are read into the DLC.
      case 'L': {
        uint32_t dlc = 0;
        if (!ParseDecimal(word, dlc, 15)) return TCaptureItem::Bad;
        f.Dlc = static_cast<int32_t>(dlc);
        haveDlc = true;
        break;
      }
      default: break;  // bus, direction, reserved
    }
  }
  // Every frame line needs a type, an identifier and a DLC, whatever the layout.
  if (type.empty() || !haveId || !haveDlc) return TCaptureItem::Bad;
  f.Remote = remote;
  // Remote requests skip their data words.
  if (!remote && !DataBytes(words, f)) return TCaptureItem::Bad;
  frame.Micros = micros;
  return TCaptureItem::Frame;
}

TTrcWriter::TTrcWriter(std::string_view interfaceName) : Interface(interfaceName) {}

void TTrcWriter::Header(std::string& out, int64_t startMicros) {
  // The start on a whole millisecond: what the header's day fraction gives
  // back exactly, so start plus offset is each frame's time to the µs.
  StartMicros = FloorDiv(startMicros, 1000) * 1000;
  const TCivilTime t = LocalTimeOfMicros(StartMicros);
  char text[512];
  // The interface name fills the bus table's Name column, cut to 15 characters, and its Connection
  // column, padded to 24.
  std::snprintf(text, sizeof text,
                ";$FILEVERSION=2.1\r\n"
                ";$STARTTIME=%.10f\r\n"
                ";$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
                ";\r\n"
                ";   Start time: %02d.%02d.%04d %02d:%02d:%02d.%03d.0\r\n"
                ";   Generated by KestruneCanMonitor\r\n"
                ";-------------------------------------------------------------------------------\r\n"
                ";   Bus   Name            Connection               Protocol\r\n"
                ";   1     %-15.15s %-24s CAN\r\n"
                ";-------------------------------------------------------------------------------\r\n",
                LocalDaysSince1899(StartMicros), t.Day, t.Month, t.Year, t.Hour, t.Minute, t.Second,
                static_cast<int>(t.Micros / 1000), Interface.c_str(), Interface.c_str());
  out.append(text);
  out.append(
      ";   Message   Time    Type    ID     Rx/Tx\r\n"
      ";   Number    Offset  |  Bus  [hex]  |  Reserved\r\n"
      ";   |         [ms]    |  |    |      |  |  Data Length Code\r\n"
      ";   |         |       |  |    |      |  |  |    Data [hex] ...\r\n"
      ";   |         |       |  |    |      |  |  |    |\r\n"
      ";---+-- ------+------ +- +- --+----- +- +- +--- +- -- -- -- -- -- -- --\r\n");
  // Set so that Header runs only once, whether Frame or End calls it first.
  HeaderWritten = true;
}

void TTrcWriter::End(std::string& out, int64_t emptyMicros) {
  // A capture with no frame still gets a full header, starting at emptyMicros.
  if (!HeaderWritten) Header(out, emptyMicros);
}

void TTrcWriter::Frame(std::string& out, const TFrameOut& frame) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!HeaderWritten) Header(out, frame.WallMicros);
  // A capture read from a file may step back in time; offsets cannot.
  const uint64_t offset = static_cast<uint64_t>(std::max<int64_t>(frame.WallMicros - StartMicros, 0));
  // A line stays within 128 characters even when both number fields reach their full 20 and 17
  // digits.
  char text[128];
  char* p = text;
  // Writes the value in decimal, right-aligned in the given width; a wider value is not cut.
  auto right = [&p](uint64_t value, int width) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) *p++ = ' ';
    while (n > 0) *p++ = digits[--n];
  };
  right(++Number, 7);
  *p++ = ' ';
  right(offset / 1000, 9);
  *p++ = '.';
  *p++ = static_cast<char>('0' + offset % 1000 / 100);
  *p++ = static_cast<char>('0' + offset % 100 / 10);
  *p++ = static_cast<char>('0' + offset % 10);
  // Type RR or DT, then bus 1, the single bus the header lists.
  std::memcpy(p, frame.Remote ? " RR  1 " : " DT  1 ", 7);
  p += 7;
  const uint32_t id = frame.Id & (frame.Standard ? 0x7FFu : 0x1FFFFFFFu);
  // Standard identifiers get 4 hex digits, right-aligned in the 8-character column; extended
  // identifiers get 8.
  const int digits = frame.Standard ? 4 : 8;
  for (int i = digits; i < 8; ++i) *p++ = ' ';
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *p++ = kHex[(id >> shift) & 15];
  std::memcpy(p, " Rx -  ", 7);
  p += 7;
  // A DLC of 9..15 is written as 8, the number of data bytes that follow.
  const int dlc = std::clamp<int32_t>(frame.Dlc, 0, 8);
  *p++ = static_cast<char>('0' + dlc);
  if (!frame.Remote && dlc > 0) {
    std::memcpy(p, "   ", 3);
    p += 3;
    for (int i = 0; i < dlc; ++i) {
      *p++ = ' ';
      *p++ = kHex[frame.Data[i] >> 4];
      *p++ = kHex[frame.Data[i] & 15];
    }
  }
  *p++ = '\r';
  *p++ = '\n';
  out.append(text, static_cast<std::size_t>(p - text));
}
