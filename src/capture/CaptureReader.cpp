/*
 * Turns a capture source (a file, standard input or text in memory) into CAN frames one at a time
 * and tells its format from its content. On the first call, NextWithin checks the first four bytes
 * for pcap, pcapng or BLF and from then on hands records to that parser through the TBytes window.
 * Otherwise TakeLine splits the buffer into lines and Line settles the format on the first line
 * that TRC, candump or ASC understands, then sends every later line to that format alone. All
 * readers share the Buffer window [Pos, End), the FConsumed byte count, FCounts and FirstMicros,
 * the zero point for relative times; Reset clears them before each Open.
 */
#include "capture/CaptureReader.h"

#include <algorithm>
#include <cstring>

#include "capture/BlfFormat.h"
#include "capture/PcapFormat.h"
#include "capture/TrcFormat.h"

using namespace CaptureCodec;

namespace {

// The largest 11-bit and 29-bit identifiers; candump tells the widths apart by the identifier's
// digit count, ASC by a trailing 'x'.
constexpr uint32_t kStandardMax = 0x7FF;
constexpr uint32_t kExtendedMax = 0x1FFFFFFF;
constexpr uint32_t kErrorFlag = 0x20000000;  // can-utils' CAN_ERR_FLAG in an 8-digit identifier
// Lines at the start of a source that may fail to look like a capture before
// the source is declared none.
constexpr uint64_t kDetectLines = 50;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// "1436509052.249713", "0.0100", "12": microseconds (fractions beyond the
// microsecond are dropped).
bool ParseSeconds(std::string_view text, int64_t& micros) {
  return ParseFixedPoint(text, 12, 6, false, micros);  // 12 digits: past 30,000 years
}

// Vector's date: "Fri Jul 10 06:17:32.249 am 2015", "Fri Jul 10 06:17:32 2015"
// (the weekday is not checked). Microseconds since the epoch.
std::optional<int64_t> ParseAscDate(std::string_view text) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  TWords words(text);
  std::string_view weekday, month, day, time, word;
  if (!words.Next(weekday) || !words.Next(month) || !words.Next(day) || !words.Next(time)) return std::nullopt;
  TCivilTime t;
  t.Month = 0;
  if (month.size() >= 3) {
    for (int i = 0; i < 12; ++i) {
      bool same = true;
      // OR-ing 0x20 lowercases an ASCII letter, so "Jul", "JUL" and "jul" all give month 7; only
      // the first three letters are compared.
      for (int k = 0; k < 3; ++k) same = same && (month[k] | 0x20) == kMonths[i][k];
      if (same) t.Month = i + 1;
    }
  }
  uint32_t dayValue = 0;
  // The day must be 1 to 31; it is not checked against the month.
  if (t.Month == 0 || !ParseDecimal(day, dayValue, 31) || dayValue == 0) return std::nullopt;
  t.Day = static_cast<int>(dayValue);
  // hh:mm:ss[.fff]
  if (time.size() < 8 || time[2] != ':' || time[5] != ':') return std::nullopt;
  uint32_t h = 0, m = 0, s = 0;
  // Seconds may be 60, for a leap second.
  if (!ParseDecimal(time.substr(0, 2), h, 23) || !ParseDecimal(time.substr(3, 2), m, 59) ||
      !ParseDecimal(time.substr(6, 2), s, 60))
    return std::nullopt;
  int64_t millis = 0;
  if (time.size() > 8) {
    if (time[8] != '.') return std::nullopt;
    int64_t fraction = 0;
    // ".249" becomes "0.249", which ParseSeconds reads as 249000 µs, so millis is 249;
    // "06:17:32.249713" also gives 249 ms, because only milliseconds are kept.
    if (!ParseSeconds("0" + std::string(time.substr(8)), fraction)) return std::nullopt;
    millis = fraction / 1000;
  }
  if (!words.Next(word)) return std::nullopt;
  // An "am"/"pm" word is optional and matched in any case; when present, the year is the word
  // after it.
  if (word.size() == 2 && (word[1] | 0x20) == 'm' && ((word[0] | 0x20) == 'a' || (word[0] | 0x20) == 'p')) {
    const bool pm = (word[0] | 0x20) == 'p';
    if (h < 1 || h > 12) return std::nullopt;
    // 12 am becomes hour 0, 12 pm stays 12, and 6 pm becomes 18; hours outside 1 to 12 were
    // rejected just above.
    h = h % 12 + (pm ? 12 : 0);
    if (!words.Next(word)) return std::nullopt;
  }
  uint32_t year = 0;
  // Years before 1970 are rejected, so the result is never before the epoch's year.
  if (!ParseDecimal(word, year, 9999) || year < 1970) return std::nullopt;
  t.Year = static_cast<int>(year);
  t.Hour = static_cast<int>(h);
  t.Minute = static_cast<int>(m);
  t.Second = static_cast<int>(s);
  t.Micros = millis * 1000;
  return LocalToEpochMicros(t);
}

}  // namespace

// The lowercase name used in the binary readers' error messages; any value the switch does not
// name also gives "unknown".
const char* CaptureFormatName(TCaptureFormat format) {
  switch (format) {
    case TCaptureFormat::Candump: return "candump";
    case TCaptureFormat::Asc: return "asc";
    case TCaptureFormat::Trc: return "trc";
    case TCaptureFormat::Pcap: return "pcap";
    case TCaptureFormat::Pcapng: return "pcapng";
    case TCaptureFormat::Blf: return "blf";
    case TCaptureFormat::Unknown: break;
  }
  return "unknown";
}

TCaptureReader::TCaptureReader() = default;
TCaptureReader::~TCaptureReader() = default;

// Every way of opening starts here, so one reader can be reused: the previous input is closed, and
// the Binary and Trc parsers are dropped so that format detection starts over.
void TCaptureReader::Reset(const std::string& name) {
  Input.Close();
  FromMemory = false;
  Name = name;
  Buffer.clear();
  Pos = End = 0;
  Eof = false;
  FError.clear();
  FFormat = TCaptureFormat::Unknown;
  FCounts = {};
  FConsumed = 0;
  FTotal.reset();
  UndetectedLines = 0;
  FirstMicros.reset();
  AscDecimal = false;
  AscRelative = false;
  AscLastMicros = 0;
  AscDateMicros.reset();
  AscTriggerMicros.reset();
  Binary.reset();
  Trc.reset();
}

// On failure, Eof is set along with FError, so a later NextWithin returns End at once and keeps
// the error.
bool TCaptureReader::Open(const std::string& path, Platform::TInputFile::TKind kind) {
  Reset(path);
  std::string reason;
  if (!Input.Open(path, reason, kind)) {
    FError = "Cannot open \"" + path + "\": " + reason + ".";
    Eof = true;
    return false;
  }
  // The size, when the input has one, is the total that callers measure progress against.
  FTotal = Input.Size();
  Buffer.resize(kChunkBytes);
  return true;
}

// Standard input has no known size, so FTotal stays empty.
void TCaptureReader::OpenStandardInput(const std::string& name) {
  Reset(name);
  Input.OpenStandardInput();
  Buffer.resize(kChunkBytes);
}

// The whole text becomes the buffer and Eof is set at once, so Refill never reads; TakeLine then
// serves lines straight from this copy.
void TCaptureReader::OpenText(std::string_view text, const std::string& name) {
  Reset(name);
  Buffer.assign(text.begin(), text.end());
  End = Buffer.size();
  Eof = true;
  FromMemory = true;
  FTotal = text.size();
}

bool TCaptureReader::Refill() {
  if (Eof) return false;
  return ReadMore(false);
}

// Unread bytes move to the front, so every string_view or pointer taken into Buffer before this
// call is stale afterwards; TakeLine and TBytes recompute theirs from Pos after each read.
bool TCaptureReader::ReadMore(bool grow) {
  if (Pos > 0) {
    std::memmove(Buffer.data(), Buffer.data() + Pos, End - Pos);
    End -= Pos;
    Pos = 0;
  }
  // The buffer grows only as data arrives: a record's claimed size alone
  // allocates nothing.
  if (grow && End == Buffer.size()) Buffer.resize(std::max<std::size_t>(Buffer.size() * 2, 4096));
  std::string reason;
  const long n = Input.Read(Buffer.data() + End, Buffer.size() - End, reason);
  // A read error ends the input and names the file in FError; a read of zero bytes is the end of
  // the input with no error.
  if (n < 0) {
    FError = "Cannot read \"" + Name + "\": " + reason + ".";
    Eof = true;
    return false;
  }
  if (n == 0) {
    Eof = true;
    return false;
  }
  End += static_cast<std::size_t>(n);
  return true;
}

// True when the next item cannot be taken without reading the input: for a binary format, when
// nothing is buffered; for text, when no complete line is buffered.
bool TCaptureReader::WouldRead() const {
  if (Eof) return false;
  if (Binary) return Pos == End;
  return Pos == End || std::memchr(Buffer.data() + Pos, '\n', End - Pos) == nullptr;
}

// The next line without its line break; false at the end or on an error.
bool TCaptureReader::TakeLine(std::string_view& line) {
  for (;;) {
    const char* start = Buffer.data() + Pos;
    // Only the unconsumed part [Pos, End) is searched for the line break.
    const auto* nl = Pos == End ? nullptr : static_cast<const char*>(std::memchr(start, '\n', End - Pos));
    const std::size_t length = nl != nullptr ? static_cast<std::size_t>(nl - start) : End - Pos;
    // The length is checked even for a line that has no break yet, so a long line with no end
    // stops the read instead of growing without limit.
    if (length > kMaxLineBytes) {
      // kMaxLineBytes is well below the buffer's size, so this is found
      // before the buffer fills up.
      FError = "\"" + Name + "\" is not a capture: the line at byte " + std::to_string(FConsumed) +
               " is longer than " + std::to_string(kMaxLineBytes / 1024) + " KiB.";
      Eof = true;
      return false;
    }
    if (nl != nullptr) {
      // Pos and FConsumed step past the '\n' as well, so FConsumed stays equal to the file offset
      // of the next line.
      Pos += length + 1;
      FConsumed += length + 1;
      line = std::string_view(start, length);
      return true;
    }
    // After a refill, the loop goes round again so that start, which the buffer move made stale,
    // is taken afresh.
    if (!Eof && Refill()) continue;
    if (!FError.empty()) return false;
    if (Pos == End) return false;
    // The last line, without a line break.
    line = std::string_view(start, length);
    FConsumed += length;
    Pos = End;
    return true;
  }
}

// With no byte limit, NextWithin never stops for the budget, so this gives the next frame or false
// at the end or on an error; events and bad lines are skipped and counted.
bool TCaptureReader::Next(TCaptureFrame& frame) {
  TNext result;
  while ((result = NextWithin(frame, UINT64_MAX)) == TNext::Later) {
  }
  return result == TNext::Frame;
}

TCaptureReader::TNext TCaptureReader::NextWithin(TCaptureFrame& frame, uint64_t maxBytes) {
  // Binary detection runs only once, before anything has been consumed or counted.
  if (FFormat == TCaptureFormat::Unknown && FConsumed == 0 && FCounts.Lines == 0 && !Binary) DetectBinary();
  // A binary capture's records are bounded by their own length fields.
  if (Binary) return BinaryNext(frame) ? TNext::Frame : TNext::End;
  std::string_view line;
  const uint64_t start = FConsumed;
  while (FError.empty() && TakeLine(line)) {
    ++FCounts.Lines;
    // A UTF-8 byte-order mark that an editor put before the first line.
    if (FCounts.Lines == 1 && StartsWith(line, "\xEF\xBB\xBF")) line.remove_prefix(3);
    switch (Line(line, frame)) {
      case TLine::Frame:
        // The first frame's time is the zero point: with a first frame at 1436509052.249713 s and
        // the next at 1436509052.251000 s, the next has RelativeMicros 1287 and TimeStamp 1.
        if (!FirstMicros) FirstMicros = frame.Micros;
        frame.RelativeMicros = frame.Micros - *FirstMicros;
        frame.Frame.TimeStamp = static_cast<uint32_t>(static_cast<uint64_t>(frame.RelativeMicros / 1000));
        ++FCounts.Frames;
        return TNext::Frame;
      case TLine::Event: ++FCounts.Events; break;
      case TLine::ErrorFrame: ++FCounts.ErrorFrames; break;
      case TLine::Fd: ++FCounts.FdFrames; break;
      case TLine::Bad: ++FCounts.BadLines; break;
      case TLine::Blank: break;
    }
    // Error and FD frames also show that the format is known; only when none of the three kinds
    // has appeared within kMaxBytesBeforeFrame does the read stop.
    if (FError.empty() && FConsumed >= kMaxBytesBeforeFrame &&
        FCounts.Frames + FCounts.ErrorFrames + FCounts.FdFrames == 0) {
      FError = "\"" + Name + "\" is not a candump log or Vector ASC file: no frame in its first " +
               std::to_string(kMaxBytesBeforeFrame >> 20) + " MiB.";
    }
    // Later comes only after a whole line, so one call can go past maxBytes by at most the length
    // of one line.
    if (FError.empty() && FConsumed - start >= maxBytes) return TNext::Later;
  }
  // A source that is empty or holds only blank lines never adds to UndetectedLines, so it ends
  // with no frames and no error.
  if (FError.empty() && FFormat == TCaptureFormat::Unknown && UndetectedLines > 0)
    FError = "\"" + Name + "\" is not a candump log or Vector ASC file.";
  return TNext::End;
}

// Candump times already count from the epoch, so their offset is 0; ASC prefers the trigger
// block's date over the "date" line; an empty result means the source gives no date.
std::optional<int64_t> TCaptureReader::EpochOffsetMicros() const {
  if (FFormat == TCaptureFormat::Candump) return 0;
  if (FFormat == TCaptureFormat::Asc) return AscTriggerMicros ? AscTriggerMicros : AscDateMicros;
  if (FFormat == TCaptureFormat::Trc && Trc) return Trc->EpochOffsetMicros();
  if (Binary) return Binary->EpochOffsetMicros();
  return std::nullopt;
}

TCaptureReader::TLine TCaptureReader::Line(std::string_view line, TCaptureFrame& frame) {
  std::size_t b = 0;
  while (b < line.size() && IsBlank(line[b])) ++b;
  // Blank lines count toward nothing, not even toward the limit on undetected lines.
  if (b == line.size()) return TLine::Blank;
  if (FFormat == TCaptureFormat::Trc) return LineOf(Trc->Line(line, frame));
  if (FFormat == TCaptureFormat::Unknown) {
    TLine trc = TLine::Bad;
    // TRC is tried first; candump stamps such as "(1.5)" also end in ')', so they reach the TRC
    // parser too and go on here only when it answers Bad.
    if (DetectTrc(line, frame, trc)) return trc;
    // The format is the first that understands a line: a candump frame, or
    // an ASC header line or frame (not just any text after a number).
    TLine result = line.find('\0') == std::string_view::npos ? CandumpLine(line, frame) : TLine::Bad;
    if (result != TLine::Bad) {
      FFormat = TCaptureFormat::Candump;
      return result;
    }
    if (line.find('\0') == std::string_view::npos) {
      result = AscLine(line, frame);
      if (result == TLine::Frame || result == TLine::ErrorFrame || result == TLine::Fd ||
          (result == TLine::Event && AscHeaderLine(line) == TLine::Event)) {
        FFormat = TCaptureFormat::Asc;
        return result;
      }
      // What the attempt may have taken for ASC settings does not count.
      AscDecimal = AscRelative = false;
      AscLastMicros = 0;
      AscDateMicros.reset();
      AscTriggerMicros.reset();
    }
    // After kDetectLines lines that fit no format, for example 50 lines of prose, or at once on a
    // NUL byte, the source is rejected.
    if (++UndetectedLines >= kDetectLines || line.find('\0') != std::string_view::npos)
      FError = "\"" + Name + "\" is not a candump log or Vector ASC file.";
    return TLine::Bad;
  }
  return FFormat == TCaptureFormat::Candump ? CandumpLine(line, frame) : AscLine(line, frame);
}

// The byte window that binary readers take their records from: the reader's
// own buffer, widened on demand.
struct TCaptureReader::TBytes final : TCaptureBytes {
  // Need may grow and move the buffer, so a Data() pointer taken before a Need is stale after it.
  explicit TBytes(TCaptureReader& reader) : R(reader) {}
  bool Need(std::size_t count) override { return R.NeedBytes(count); }
  const uint8_t* Data() const override { return reinterpret_cast<const uint8_t*>(R.Buffer.data() + R.Pos); }
  std::size_t Available() const override { return R.End - R.Pos; }
  void Skip(std::size_t count) override {
    // A skip is clamped to the buffered bytes, so Pos never passes End and FConsumed never counts
    // bytes that were not read.
    count = std::min(count, R.End - R.Pos);
    R.Pos += count;
    R.FConsumed += count;
  }
  uint64_t Offset() const override { return R.FConsumed; }
  TCaptureReader& R;
};

// Reads, growing the buffer, until count bytes are buffered; false at the end of input or after an
// error, with whatever arrived kept.
bool TCaptureReader::NeedBytes(std::size_t count) {
  while (End - Pos < count) {
    if (Eof || !FError.empty() || !ReadMore(true)) return false;
  }
  return true;
}

// pcap, pcapng and BLF are known by their first four bytes.
bool TCaptureReader::DetectBinary() {
  // The result is not checked: with fewer than four bytes, the Looks* checks are given the actual
  // size.
  NeedBytes(4);
  const auto* p = reinterpret_cast<const uint8_t*>(Buffer.data() + Pos);
  const std::size_t size = End - Pos;
  if (LooksLikePcapng(p, size)) {
    FFormat = TCaptureFormat::Pcapng;
    Binary = MakePcapParser(TPcapKind::Pcapng);
  } else if (LooksLikePcap(p, size)) {
    FFormat = TCaptureFormat::Pcap;
    Binary = MakePcapParser(TPcapKind::Pcap);
  } else if (LooksLikeBlf(p, size)) {
    FFormat = TCaptureFormat::Blf;
    Binary = MakeBlfParser();
  } else {
    return false;
  }
  // TBytes exists only for binary formats; for text this returns false and lines are used from
  // then on.
  Bytes = std::make_unique<TBytes>(*this);
  return true;
}

bool TCaptureReader::BinaryNext(TCaptureFrame& frame) {
  while (FError.empty()) {
    const TCaptureItem item = Binary->Next(*Bytes, frame);
    switch (item) {
      case TCaptureItem::End: return false;
      // Stop means the parser gave up; the error names the file, the format it was read as and the
      // parser's stated problem.
      case TCaptureItem::Stop:
        if (FError.empty())
          FError = "\"" + Name + "\" (read as " + CaptureFormatName(FFormat) + "): " + Binary->Problem() + ".";
        return false;
      // Blank items are skipped without counting as lines.
      case TCaptureItem::Blank: continue;
      default: break;
    }
    ++FCounts.Lines;
    switch (LineOf(item)) {
      case TLine::Frame:
        if (!FirstMicros) FirstMicros = frame.Micros;
        // Frames take the same relative timing as text frames.
        frame.RelativeMicros = frame.Micros - *FirstMicros;
        frame.Frame.TimeStamp = static_cast<uint32_t>(static_cast<uint64_t>(frame.RelativeMicros / 1000));
        ++FCounts.Frames;
        return true;
      case TLine::Event: ++FCounts.Events; break;
      case TLine::ErrorFrame: ++FCounts.ErrorFrames; break;
      case TLine::Fd: ++FCounts.FdFrames; break;
      case TLine::Bad: ++FCounts.BadLines; break;
      case TLine::Blank: break;
    }
  }
  return false;
}

TCaptureReader::TLine TCaptureReader::LineOf(TCaptureItem item) {
  switch (item) {
    case TCaptureItem::Frame: return TLine::Frame;
    case TCaptureItem::Event: return TLine::Event;
    case TCaptureItem::ErrorFrame: return TLine::ErrorFrame;
    case TCaptureItem::Fd: return TLine::Fd;
    case TCaptureItem::Blank: return TLine::Blank;
    // Any other item, such as End or Stop, which BinaryNext handles before calling this, maps to
    // Bad.
    default: return TLine::Bad;
  }
}

// A TRC file shows itself by its ';' header (";$FILEVERSION=2.1") or, in
// version 1.0 which may have none, by its "1)" frame lines.
bool TCaptureReader::DetectTrc(std::string_view line, TCaptureFrame& frame, TLine& result) {
  std::size_t b = 0;
  while (b < line.size() && IsBlank(line[b])) ++b;
  const std::string_view text = line.substr(b);
  if (text.empty()) return false;
  // In TRC, ';' lines are headers and comments; the parser sees each one, and its item is ignored,
  // so that it can keep what the header says even before the format is settled.
  if (text[0] == ';') {
    if (!Trc) Trc = std::make_unique<TTrcParser>();
    Trc->Line(text, frame);
    if (TTrcParser::IsTrcHeader(text)) {
      FFormat = TCaptureFormat::Trc;
    } else if (++UndetectedLines >= kDetectLines) {
      FError = "\"" + Name + "\" is not a candump log or Vector ASC file.";
    }
    result = TLine::Event;
    return true;
  }
  const std::size_t word = text.find_first_of(" \t");
  // The first word must end in ')' and be at least two characters long, like "1)".
  if (word == std::string_view::npos || word < 2 || text[word - 1] != ')') return false;
  if (!Trc) Trc = std::make_unique<TTrcParser>();
  const TCaptureItem item = Trc->Line(text, frame);
  // Only a line that the TRC parser accepts settles the format.
  if (item == TCaptureItem::Bad) return false;
  FFormat = TCaptureFormat::Trc;
  result = LineOf(item);
  return true;
}

// (1436509052.249713) can0 123#DEADBEEF [R|T]
TCaptureReader::TLine TCaptureReader::CandumpLine(std::string_view line, TCaptureFrame& frame) {
  TWords words(line);
  std::string_view stamp, iface, body, flag, extra;
  if (!words.Next(stamp) || !words.Next(iface) || !words.Next(body)) return TLine::Bad;
  // At most one flag, which must be a single character, and nothing after it.
  if (words.Next(flag) && (flag.size() != 1 || words.Next(extra))) return TLine::Bad;
  if (stamp.size() < 3 || stamp.front() != '(' || stamp.back() != ')') return TLine::Bad;
  int64_t micros = 0;
  if (!ParseSeconds(stamp.substr(1, stamp.size() - 2), micros)) return TLine::Bad;

  const std::size_t hash = body.find('#');
  // There must be at least one identifier digit before '#'.
  if (hash == std::string_view::npos || hash == 0) return TLine::Bad;
  uint32_t id = 0;
  if (!ParseHex(body.substr(0, hash), id, 8)) return TLine::Bad;
  // Up to three digits means an 11-bit identifier: "123#" is standard, "00000123#" is extended.
  const bool standard = hash <= 3;
  std::string_view rest = body.substr(hash + 1);
  // FD frames are counted but not decoded.
  if (!rest.empty() && rest[0] == '#') return TLine::Fd;  // ID##<flags><data>
  // The error flag counts only in an 8-digit (extended) identifier, and it is checked before the
  // range, since it lies above kExtendedMax.
  if (!standard && (id & kErrorFlag) != 0) return TLine::ErrorFrame;
  if (standard ? id > kStandardMax : id > kExtendedMax) return TLine::Bad;

  TCanFrame& f = frame.Frame;
  // The frame is cleared first so that no data or flags carry over from the previous frame.
  f = TCanFrame();
  f.Id = id;
  f.Standard = standard;
  // "R" gives DLC 0, "R3" gives DLC 3, and "R8_C" gives DLC 12.
  if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) {
    f.Remote = true;
    if (rest.size() == 1) {
      f.Dlc = 0;
    } else if (rest.size() == 2 && rest[1] >= '0' && rest[1] <= '8') {
      f.Dlc = rest[1] - '0';
    } else if (rest.size() == 4 && rest[1] == '8' && rest[2] == '_' && HexValue(rest[3]) >= 9) {
      f.Dlc = HexValue(rest[3]);  // "R8_C": a raw DLC above 8
    } else {
      return TLine::Bad;
    }
  } else {
    // Data, then "_<hex digit>" for a DLC above 8 on an 8-byte frame.
    std::size_t underscore = rest.find('_');
    std::string_view data = rest.substr(0, underscore);
    // Data is whole bytes, two hex digits each, and at most 8 bytes.
    if (data.size() % 2 != 0) return TLine::Bad;
    if (data.size() > 16) return TLine::Bad;
    for (std::size_t i = 0; i < data.size(); i += 2) {
      const int hi = HexValue(data[i]);
      const int lo = HexValue(data[i + 1]);
      if (hi < 0 || lo < 0) return TLine::Bad;
      f.Data[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
    }
    // "DEADBEEF" gives DLC 4.
    f.Dlc = static_cast<int32_t>(data.size() / 2);
    if (underscore != std::string_view::npos) {
      const std::string_view raw = rest.substr(underscore + 1);
      // A raw DLC is accepted only after exactly 8 bytes and only as 9 to F: "1122334455667788_F"
      // gives DLC 15.
      if (data.size() != 16 || raw.size() != 1 || HexValue(raw[0]) < 9) return TLine::Bad;
      f.Dlc = HexValue(raw[0]);
    }
  }
  frame.Micros = micros;
  return TLine::Frame;
}

// Event for a header line this understands, Bad otherwise; "date" and "Begin Triggerblock" record
// their dates, and "base" records the number base and the time mode.
TCaptureReader::TLine TCaptureReader::AscHeaderLine(std::string_view line) {
  TWords words(line);
  std::string_view first, word;
  words.Next(first);
  if (first == "date") {
    if (auto date = ParseAscDate(words.Rest())) {
      AscDateMicros = date;
      return TLine::Event;
    }
    // A date in another language: skipped, but no proof of an ASC file.
    return FFormat == TCaptureFormat::Asc ? TLine::Event : TLine::Bad;
  }
  if (first == "base") {
    // "base hex  timestamps absolute"
    if (!words.Next(word) || (word != "hex" && word != "dec")) return TLine::Bad;
    AscDecimal = word == "dec";
    std::string_view key, kind;
    if (words.Next(key)) {
      // "timestamps" is optional, but if it is present it must be followed by "absolute" or
      // "relative".
      if (key != "timestamps" || !words.Next(kind) || (kind != "absolute" && kind != "relative")) return TLine::Bad;
      AscRelative = kind == "relative";
    }
    return TLine::Event;
  }
  if (first == "Begin") {
    // "Begin Triggerblock Fri Jul 10 06:17:32.249 am 2015"
    if (words.Next(word) && (word == "Triggerblock" || word == "TriggerBlock")) {
      if (auto date = ParseAscDate(words.Rest())) AscTriggerMicros = date;
      // Relative times start again from zero at each trigger block.
      AscLastMicros = 0;
    }
    return TLine::Event;
  }
  if (first == "internal" || first == "no") {
    // "internal events logged", "no internal events logged"
    std::string_view rest = words.Rest();
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    return (first == "no" ? rest == "internal events logged" : rest == "events logged") ? TLine::Event : TLine::Bad;
  }
  // "End" and "//" comment lines count only once the file is known to be ASC, so they never settle
  // the format on their own.
  if (FFormat == TCaptureFormat::Asc && (first == "End" || StartsWith(first, "//"))) return TLine::Event;
  return TLine::Bad;
}

//   0.000713 1  123             Rx   d 4 DE AD BE EF [Length = ... BitCount = ... ID = ...]
TCaptureReader::TLine TCaptureReader::AscLine(std::string_view line, TCaptureFrame& frame) {
  TWords words(line);
  std::string_view first;
  words.Next(first);
  int64_t micros = 0;
  // A time before the trigger block's start is written negative.
  const bool negative = first.size() > 1 && first[0] == '-';
  // A first word that is not a time makes this a header line; "-" on its own is not taken as a
  // minus sign and so also goes to the header.
  if (!ParseSeconds(negative ? first.substr(1) : first, micros)) return AscHeaderLine(line);
  if (negative) micros = -micros;
  // Under "timestamps relative", each time adds to the one before: 0.010 then 0.005 give 10000 µs
  // and 15000 µs.
  if (AscRelative) {
    micros += AscLastMicros;
  }
  // The running time is updated on event lines too, since those also carry a time.
  AscLastMicros = micros;

  std::string_view channel, idText, dir, kind, dlcText;
  if (!words.Next(channel)) return TLine::Event;
  // CAN FD lines are counted, not decoded.
  if (channel == "CANFD") {
    return line.find("ErrorFrame") != std::string_view::npos ? TLine::ErrorFrame : TLine::Fd;
  }
  uint32_t channelNumber = 0;
  // The channel must be a decimal number up to 65535; any other word after the time makes this an
  // event line.
  if (!ParseDecimal(channel, channelNumber, 0xFFFF)) return TLine::Event;  // "CAN 1 Status:", "Start of measurement", "J1939TP", ...
  if (!words.Next(idText)) return TLine::Event;
  if (idText == "ErrorFrame") return TLine::ErrorFrame;
  // A frame's identifier is followed by its direction; anything else after a
  // channel is an event (statistics, status lines, transport summaries).
  if (!words.Next(dir)) return TLine::Event;
  // Old files leave the direction out: the frame kind follows the identifier.
  const bool noDirection = dir == "d" || dir == "r";
  if (dir != "Rx" && dir != "Tx" && dir != "TxRq" && !noDirection) return TLine::Event;
  bool extended = false;
  // A trailing 'x' marks an extended identifier, as in "18FEF100x".
  if (idText.size() > 1 && (idText.back() == 'x' || idText.back() == 'X')) {
    extended = true;
    idText.remove_suffix(1);
  }
  uint32_t id = 0;
  // Under "base dec" the identifier is decimal; otherwise it is hex with up to 8 digits.
  if (AscDecimal ? !ParseDecimal(idText, id, kExtendedMax) : !ParseHex(idText, id, 8)) return TLine::Bad;
  if (extended ? id > kExtendedMax : id > kStandardMax) return TLine::Bad;
  if (noDirection) {
    kind = dir;
  } else if (!words.Next(kind)) {
    return TLine::Bad;
  }
  if (kind == "ErrorFrame") return TLine::ErrorFrame;
  if (kind != "d" && kind != "r" && kind != "D" && kind != "R") return TLine::Bad;
  const bool remote = kind == "r" || kind == "R";

  TCanFrame& f = frame.Frame;
  f = TCanFrame();
  f.Id = id;
  f.Standard = !extended;
  f.Remote = remote;
  // The DLC: one hex digit (decimal under "base dec"); a remote request may
  // leave it out (older tools).
  if (!words.Next(dlcText)) {
    if (!remote) return TLine::Bad;
    frame.Micros = micros;
    return TLine::Frame;
  }
  uint32_t dlc = 0;
  // For a remote request, a word that is not a DLC is taken to be a trailing field, and the DLC
  // stays 0.
  if (AscDecimal ? !ParseDecimal(dlcText, dlc, 15) : !ParseHex(dlcText, dlc, 1)) {
    if (remote) {  // "r" followed directly by the trailing fields
      frame.Micros = micros;
      return TLine::Frame;
    }
    return TLine::Bad;
  }
  f.Dlc = static_cast<int32_t>(dlc);
  if (!remote) {
    // At most 8 data bytes are read: DLC 12 reads 8 bytes, and a further byte after them marks the
    // line as an FD frame instead.
    const uint32_t count = std::min<uint32_t>(dlc, 8);
    for (uint32_t i = 0; i < count; ++i) {
      std::string_view byte;
      uint32_t value = 0;
      if (!words.Next(byte) || (AscDecimal ? !ParseDecimal(byte, value, 255) : !ParseHex(byte, value, 2)))
        return TLine::Bad;
      f.Data[i] = static_cast<uint8_t>(value);
    }
    // A DLC above 8 with more bytes after the eighth is a CAN FD frame.
    std::string_view more;
    uint32_t value = 0;
    if (dlc > 8 && words.Next(more) && (AscDecimal ? ParseDecimal(more, value, 255) : ParseHex(more, value, 2)))
      return TLine::Fd;
  }
  frame.Micros = micros;
  return TLine::Frame;
}
