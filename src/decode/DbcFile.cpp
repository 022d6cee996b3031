/*
 * Reads DBC text into a TDbcFile and decodes signal values from frame bytes with what it read.
 * Parse rejects binary data, converts text that is not valid UTF-8 from Windows-1252 and runs
 * TDbcReader, which splits the text into statements (a line, or more when a quoted string spans
 * lines), hands each to a handler chosen by its keyword, and in Finish settles multiplexing, long
 * names and cycle times once every statement is in. Handlers find messages by the file's
 * identifier through MessageIndex, and an SG_ belongs to the BO_ just before it. For decoding,
 * TFrameBits packs the first eight bytes once, TDbcSignal::Prepare precomputes each signal's mask,
 * shift and byte count, and TDbcMessage checks multiplexers recursively.
 */
#include "decode/DbcFile.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "platform/InputFile.h"

// ---------------------------------------------------------------------------
// Decoding

TFrameBits::TFrameBits(const uint8_t* data, int length) : FData(data), FLength(std::max(length, 0)) {
  // Only the first eight bytes are packed: FLittle has byte i at bits 8i and FBig has byte 0 in
  // its top byte, so a signal within them is one shift and mask in either byte order. A negative
  // length counts as zero.
  const int head = std::min(FLength, 8);
  for (int i = 0; i < head; ++i) {
    FLittle |= uint64_t{data[i]} << (8 * i);
    FBig |= uint64_t{data[i]} << (8 * (7 - i));
  }
}

void TDbcSignal::Prepare() {
  // A shift by 64 is undefined in C++, so a 64-bit signal gets the all-ones mask directly.
  FMask = Length >= 64 ? ~uint64_t{0} : (uint64_t{1} << Length) - 1;
  uint32_t lastBit = 0;  // in the numbering the shift counts in
  if (Motorola) {
    // Sawtooth bit 8n+k sits at position 8n+(7-k) when the bytes are read as
    // one big-endian number from its most significant bit (position 0).
    const uint32_t first = (StartBit / 8) * 8 + (7 - StartBit % 8);
    lastBit = first + Length - 1;
    // A signal that ends at bit 64 or later gets FShift 0, as no shift of the 64-bit word reaches
    // it.
    FShift = lastBit < 64 ? 63 - lastBit : 0;
  } else {
    // Example: Intel StartBit 8, Length 16 gives lastBit 23, FShift 8 and 3 bytes needed.
    lastBit = StartBit + Length - 1;
    FShift = StartBit < 64 ? StartBit : 0;
  }
  // The bytes a frame must carry for this signal: byte 0 through the byte holding lastBit.
  FBytesNeeded = lastBit / 8 + 1;
}

// Reads the bytes themselves rather than the packed words, so any position works; it touches data
// from byte StartBit / 8 up to the byte holding the signal's last bit, so data must be that long.
bool TDbcSignal::ExtractFar(const uint8_t* data, uint64_t& raw) const {
  raw = 0;
  uint32_t got = 0;
  if (Motorola) {
    // From the most significant bit down through each byte, then on at bit
    // 7 of the next byte.
    uint32_t byte = StartBit / 8;
    // Example: StartBit 7, Length 12 takes all 8 bits of byte 0, then the top 4 bits of byte 1:
    // raw = byte0 << 4 | byte1 >> 4.
    uint32_t top = StartBit % 8;
    while (got < Length) {
      const uint32_t take = std::min(top + 1, Length - got);
      const uint32_t value = (data[byte] >> (top + 1 - take)) & ((1u << take) - 1);
      raw = take >= 64 ? value : (raw << take) | value;
      got += take;
      ++byte;
      top = 7;
    }
    return true;
  }
  // From the least significant bit up.
  uint32_t bit = StartBit;
  // Example: StartBit 4, Length 12 takes bits 4..7 of byte 0 as the low 4 bits, then all of byte 1
  // shifted up by 4.
  while (got < Length) {
    const uint32_t offset = bit % 8;
    const uint32_t take = std::min(8 - offset, Length - got);
    raw |= uint64_t{(data[bit / 8] >> offset) & ((1u << take) - 1)} << got;
    got += take;
    bit += take;
  }
  return true;
}

int64_t TDbcSignal::RawInteger(uint64_t raw) const {
  // Sign-extends from bit Length-1. Example: Length 4 and raw 0b1010 have the top bit set, so bits
  // 4..63 are filled and the result is -6; a 64-bit raw is already its two's-complement pattern.
  if (Signed && Length < 64 && (raw >> (Length - 1)) != 0) raw |= ~uint64_t{0} << Length;
  return static_cast<int64_t>(raw);
}

double TDbcSignal::Physical(uint64_t raw) const {
  double value;
  switch (ValueType) {
    case TDbcValueType::Float:
      // A float signal's low 32 raw bits are reinterpreted as an IEEE single and a double's 64 as
      // a double; factor and offset then apply to them as to integers.
      value = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(raw)));
      break;
    case TDbcValueType::Double:
      value = std::bit_cast<double>(raw);
      break;
    case TDbcValueType::Integer:
    default:
      value = Signed ? static_cast<double>(RawInteger(raw)) : static_cast<double>(raw);
      break;
  }
  return value * Factor + Offset;
}

const std::string* TDbcSignal::Label(int64_t raw) const {
  // Values is sorted with one entry per value, as ValuePairs leaves it, which the binary search
  // needs; float and double signals never get a label.
  if (Values.empty() || ValueType != TDbcValueType::Integer) return nullptr;
  const auto it = std::lower_bound(Values.begin(), Values.end(), raw,
                                   [](const TDbcValueDescription& d, int64_t v) { return d.Value < v; });
  return it != Values.end() && it->Value == raw ? &it->Text : nullptr;
}

bool TDbcMessage::Selected(std::size_t index, const TFrameBits& bits, int depth) const {
  const TDbcSignal& signal = Signals[index];
  // A signal with no multiplexer is always selected.
  if (signal.Multiplexer < 0) return true;
  // The reader refuses multiplexer cycles; the depth bound is a second guard.
  if (depth > 64) return false;
  const auto parent = static_cast<std::size_t>(signal.Multiplexer);
  uint64_t raw = 0;
  // The parent must itself be carried and selected, so selection runs down a chain of multiplexers
  // and a parent that fails selects nothing below it.
  if (!Signals[parent].Extract(bits, raw) || !Selected(parent, bits, depth + 1)) return false;
  // Ranges come from an mN indicator, one range N..N, or from SG_MUL_VAL_, any number of ranges.
  for (const TDbcMuxRange& range : signal.MuxValues) {
    if (raw >= range.Low && raw <= range.High) return true;
  }
  return false;
}

std::size_t TDbcMessage::Decode(const TFrameBits& bits, TDecodedSignal* out, std::size_t capacity) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < Signals.size(); ++i) {
    const TDbcSignal& signal = Signals[i];
    uint64_t raw = 0;
    // Signals the frame is too short for are skipped before any multiplexer is checked.
    if (!signal.Extract(bits, raw)) continue;
    if (Multiplexed && !Selected(i, bits, 0)) continue;
    // Counting goes on past capacity, so the result can exceed it, while only the first capacity
    // entries are written.
    if (n < capacity) {
      TDecodedSignal& d = out[n];
      d.Signal = &signal;
      d.Raw = signal.RawInteger(raw);
      d.Value = signal.Physical(raw);
      d.Label = signal.Label(d.Raw);
    }
    ++n;
  }
  return n;
}

bool TDbcMessage::DecodeSignal(std::size_t index, const TFrameBits& bits, TDecodedSignal& out) const {
  // The same steps as Decode for a single signal; an index out of range returns false.
  if (index >= Signals.size()) return false;
  const TDbcSignal& signal = Signals[index];
  uint64_t raw = 0;
  if (!signal.Extract(bits, raw)) return false;
  if (Multiplexed && !Selected(index, bits, 0)) return false;
  out.Signal = &signal;
  out.Raw = signal.RawInteger(raw);
  out.Value = signal.Physical(raw);
  out.Label = signal.Label(out.Raw);
  return true;
}

// Skips the raw integer and the label, the least work for reading one value from many frames.
bool TDbcMessage::SignalValue(std::size_t index, const TFrameBits& bits, double& value) const {
  if (index >= Signals.size()) return false;
  uint64_t raw = 0;
  if (!Signals[index].Extract(bits, raw)) return false;
  if (Multiplexed && !Selected(index, bits, 0)) return false;
  value = Signals[index].Physical(raw);
  return true;
}

// Linear and by exact name; the first match wins.
int32_t TDbcMessage::SignalIndex(std::string_view name) const {
  for (std::size_t i = 0; i < Signals.size(); ++i) {
    if (Signals[i].Name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

// Linear, matching the identifier without the extended flag together with the kind.
const TDbcMessage* TDbcFile::FindMessage(uint32_t id, bool extended) const {
  for (const TDbcMessage& m : Messages) {
    if (m.Id == id && m.Extended == extended) return &m;
  }
  return nullptr;
}

std::size_t TDbcFile::MaxSignals() const {
  std::size_t n = 0;
  for (const TDbcMessage& m : Messages) n = std::max(n, m.Signals.size());
  return n;
}

// Shortens a name to at most 200 bytes plus "...", backing off so the cut never splits a UTF-8
// sequence: when byte 200 is a continuation byte the cut moves left to its lead byte and drops the
// whole sequence.
std::string DbcWarningName(std::string_view name) {
  constexpr std::size_t kMaxShown = 200;
  if (name.size() <= kMaxShown) return std::string(name);
  std::size_t cut = kMaxShown;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "...";
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Bit 31 of a BO_ identifier marks an extended, 29-bit message; the other bits are the identifier.
constexpr uint32_t kExtendedFlag = 0x80000000u;
// The longest message a bus carries: a J1939 transport message (a CAN FD
// frame holds at most 64).
constexpr uint32_t kMaxSignalBytes = 1785;
constexpr uint32_t kMaxIdentifier = 0x1FFFFFFF;
// Vector's pseudo-message for signals that belong to no message: its
// identifier is out of range on purpose.
constexpr std::string_view kIndependentSignals = "VECTOR__INDEPENDENT_SIG_MSG";
// The attributes in which Vector's tools keep names longer than 32 characters.
constexpr const char* kMessageLongName = "SystemMessageLongSymbol";
constexpr const char* kSignalLongName = "SystemSignalLongSymbol";
constexpr const char* kNodeLongName = "SystemNodeLongSymbol";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Decodes one UTF-8 sequence at `p`; its length, or 0 when it is not valid.
std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  // Lead bytes C2..DF, E0..EF and F0..F4 start 2, 3 and 4 bytes; 80..C1 and F5..FF are never
  // leads, which rules out overlong two-byte forms and leads of code points past 10FFFF.
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  std::size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (static_cast<std::size_t>(end - p) < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Three-byte forms below 0x800 are overlong and D800..DFFF are surrogates; four-byte forms must
  // lie in 0x10000..0x10FFFF.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

// One invalid sequence makes the whole text count as not UTF-8, and Parse then reads it as
// Windows-1252.
bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// Writes at most three bytes, so only code points below 0x10000 come out right; FromWindows1252
// passes no larger ones.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Windows-1252 to UTF-8. The five codes it leaves unassigned keep their
// Latin-1 meaning (C1 controls), as Windows itself maps them.
std::string FromWindows1252(std::string_view text) {
  static constexpr uint16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  // Each byte from 0x80 up becomes two or three bytes; size / 8 is headroom for text with a few of
  // them.
  out.reserve(text.size() + text.size() / 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else if (c < 0xA0) {
      AppendUtf8(out, k80[c - 0x80]);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

// A cursor over one statement. Names are runs of characters other than blanks
// and the DBC punctuation; strings are in double quotes with \" and \\.
class TCursor {
 public:
  explicit TCursor(std::string_view text) : Text(text) {}

  void SkipBlanks() {
    while (Pos < Text.size() && IsBlank(Text[Pos])) ++Pos;
  }
  bool AtEnd() {
    SkipBlanks();
    return Pos >= Text.size();
  }
  // True at the end or at a ";" that only blanks follow.
  bool AtStatementEnd() {
    // A ";" followed only by blanks counts as the end, but the cursor stays before it; a ";" with
    // more text after it does not.
    SkipBlanks();
    if (Pos >= Text.size()) return true;
    if (Text[Pos] != ';') return false;
    const std::size_t keep = Pos;
    ++Pos;
    const bool end = AtEnd();
    Pos = keep;
    return end;
  }
  bool Peek(char c) {
    SkipBlanks();
    return Pos < Text.size() && Text[Pos] == c;
  }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++Pos;
    return true;
  }
  // Digits, ".", "+" and "-" are name characters, so "1+", "-5" and "3-5" each read as one name.
  static bool IsNameChar(char c) {
    return !IsBlank(c) && c != ':' && c != ';' && c != ',' && c != '|' && c != '@' && c != '(' && c != ')' &&
           c != '[' && c != ']' && c != '"';
  }
  bool Name(std::string_view& name) {
    SkipBlanks();
    const std::size_t start = Pos;
    while (Pos < Text.size() && IsNameChar(Text[Pos])) ++Pos;
    name = Text.substr(start, Pos - start);
    return !name.empty();
  }
  bool Name(std::string& name) {
    std::string_view view;
    if (!Name(view)) return false;
    name.assign(view);
    return true;
  }
  bool Unsigned(uint64_t& value) {
    SkipBlanks();
    const char* begin = Text.data() + Pos;
    const char* end = Text.data() + Text.size();
    // from_chars takes no leading "+", so it is skipped here. The number must not run straight
    // into a name character, so "12abc" fails, while a "-" right after it is accepted and left for
    // the next read.
    if (begin < end && *begin == '+') ++begin;
    const auto [p, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || (p < end && IsNameChar(*p) && *p != '-')) return false;
    Pos = static_cast<std::size_t>(p - Text.data());
    return true;
  }
  bool Unsigned32(uint32_t& value) {
    uint64_t v = 0;
    if (!Unsigned(v) || v > std::numeric_limits<uint32_t>::max()) return false;
    value = static_cast<uint32_t>(v);
    return true;
  }
  // A decimal integer, negative or up to 2^64-1 (kept as its 64-bit pattern).
  bool Integer(int64_t& value) {
    SkipBlanks();
    if (Pos < Text.size() && Text[Pos] == '-') {
      const char* begin = Text.data() + Pos;
      const auto [p, ec] = std::from_chars(begin, Text.data() + Text.size(), value);
      if (ec != std::errc() || (p < Text.data() + Text.size() && IsNameChar(*p))) return false;
      Pos = static_cast<std::size_t>(p - Text.data());
      return true;
    }
    uint64_t u = 0;
    if (!Unsigned(u)) return false;
    value = static_cast<int64_t>(u);
    return true;
  }
  // Also gives the number's text, as written.
  bool Number(double& value, std::string_view& text) {
    SkipBlanks();
    const std::size_t start = Pos;
    if (!Number(value)) return false;
    text = Text.substr(start, Pos - start);
    return true;
  }
  bool Number(double& value) {
    SkipBlanks();
    const char* begin = Text.data() + Pos;
    const char* end = Text.data() + Text.size();
    if (begin < end && *begin == '+') ++begin;
    // from_chars also accepts inf and nan, which the finiteness check refuses.
    const auto [p, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(value)) return false;
    Pos = static_cast<std::size_t>(p - Text.data());
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    out.clear();
    while (Pos < Text.size()) {
      const char c = Text[Pos++];
      if (c == '"') return true;
      if (c == '\\' && Pos < Text.size() && (Text[Pos] == '"' || Text[Pos] == '\\')) {
        out.push_back(Text[Pos++]);
        continue;
      }
      out.push_back(c);
    }
    return false;
  }
  // Everything up to the statement's final ";" (or the end), trimmed.
  std::string_view Rest() {
    SkipBlanks();
    std::string_view rest = Text.substr(Pos);
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    if (!rest.empty() && rest.back() == ';') rest.remove_suffix(1);
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    Pos = Text.size();
    return rest;
  }

 private:
  std::string_view Text;
  std::size_t Pos = 0;
};

// A value that starts and ends with a quote is read as a string with its escapes undone; anything
// else, a number for instance, comes back as written.
std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string out;
    TCursor c(value);
    if (c.String(out)) return out;
  }
  return std::string(value);
}

// Reads the text statement by statement into File; its members hold the state that spans
// statements: the message SG_ lines join, the NS_ and BU_ lists running over several lines, and
// the multiplexing and long names that Finish settles at the end.
class TDbcReader {
 public:
  TDbcReader(std::string_view text, TDbcFile& file) : Text(text), File(file) {}

  // False when nothing in the text is DBC.
  bool Run() {
    std::size_t pos = 0;
    uint32_t line = 1;
    while (pos < Text.size()) {
      const uint32_t firstLine = line;
      // StatementEnd moves line past the breaks inside strings, so the first line is kept for the
      // statement's warnings.
      const std::size_t end = StatementEnd(pos, line);
      Statement(Text.substr(pos, end - pos), firstLine);
      pos = end;
      // end is at a newline or the end of the text; stepping over the newline counts that line.
      if (pos < Text.size()) {  // past the line break
        ++pos;
        ++line;
      }
    }
    Finish();
    // Known counts statements recognised by keyword, even those that fail to parse after it, so a
    // file of broken BO_ lines still loads, with warnings.
    return Known > 0;
  }

 private:
  // The end of the statement that starts at `pos`: the end of its line, or
  // of a later line when a string opened on it runs on. Counts the line
  // breaks it passes. A string that never closes ends at its own line; since
  // a backslash escapes the next character everywhere, a scan from any later
  // line sees the same quotes, of which none are left: no later line opens a
  // string, and each byte is looked at a bounded number of times.
  std::size_t StatementEnd(std::size_t pos, uint32_t& line) {
    // Example: CM_ SG_ 100 S "a<newline>b"; ends at the newline after its ";" with breaks 1, so
    // the next statement starts one line further. A backslash just before a newline does not
    // escape it.
    bool inString = false;
    std::size_t lineEnd = std::string_view::npos;
    std::size_t i = pos;
    uint32_t breaks = 0;
    for (; i < Text.size(); ++i) {
      const char c = Text[i];
      if (c == '\n') {
        if (lineEnd == std::string_view::npos) lineEnd = i;
        if (!inString) break;
        ++breaks;
      } else if (c == '\\' && i + 1 < Text.size() && Text[i + 1] != '\n') {
        ++i;  // in and out of strings alike, so every scan agrees on where strings are
      } else if (c == '"') {
        inString = !inString;
      }
    }
    if (inString) {
      // Unclosed: the statement is its first line only (and is reported there).
      return lineEnd == std::string_view::npos ? Text.size() : lineEnd;
    }
    line += breaks;
    return i;
  }

  void Warn(uint32_t line, const std::string& text) {
    // A pathological file could produce millions; the first ones tell the story.
    constexpr std::size_t kMaxWarnings = 1000;
    if (File.Warnings.size() < kMaxWarnings) {
      File.Warnings.push_back({line, "line " + std::to_string(line) + ": " + text});
    } else if (File.Warnings.size() == kMaxWarnings) {
      File.Warnings.push_back({line, "line " + std::to_string(line) + ": further warnings left out"});
    }
  }

  // Most handlers other than SG_ reset CurrentMessage, so signals attach only to a BO_ followed
  // directly by its SG_ lines.
  void Statement(std::string_view text, uint32_t line) {
    TCursor c(text);
    // A blank line ends an NS_ list and a BU_ list.
    if (c.AtEnd()) {
      InNs = InBu = false;
      return;
    }
    std::string_view keyword;
    if (!c.Name(keyword)) {
      // A statement starting with ":" is ignored while in an NS_ list.
      if (c.Peek(':') && InNs) return;
      Warn(line, "not understood, skipped");
      return;
    }
    // "BU_:" and "BS_:" glue the colon to the keyword.
    if (InNs) {
      // NS_ lists the statement kinds the file may use, one per line.
      if (c.AtEnd() && keyword != "BS_" && keyword != "BU_") return;
      // Any other line, such as "BS_:" or a keyword with text after it, ends the NS_ list and is
      // read as a statement.
      InNs = false;
    }
    if (InBu) {
      // A BU_ list that goes on over further lines: one list.
      if (!IsKeyword(keyword) && keyword != "VERSION") {
        // A word that does not look like a keyword continues the node list; VERSION has no
        // trailing underscore, so it is named here to end the list too.
        File.Nodes.emplace_back(keyword);
        std::string_view name;
        while (c.Name(name)) File.Nodes.emplace_back(name);
        if (!c.AtStatementEnd()) Warn(line, "BU_ list not understood after " + DbcWarningName(File.Nodes.back()));
        return;
      }
      // A keyword ends the list and is then read as usual.
      InBu = false;
    }
    if (keyword == "VERSION") return Version(c, line);
    if (keyword == "NS_") {
      ++Known;
      InNs = true;
      return;
    }
    if (keyword == "BS_") {
      ++Known;
      return;
    }
    if (keyword == "BU_") return Nodes(c, line);
    if (keyword == "BO_") return Message(c, line);
    if (keyword == "SG_") return Signal(c, line);
    if (keyword == "CM_") return Comment(c, line);
    if (keyword == "VAL_TABLE_") return ValueTable(c, line);
    if (keyword == "VAL_") return Values(c, line);
    if (keyword == "BA_DEF_") return AttributeDefinition(c, line);
    if (keyword == "BA_DEF_DEF_") return AttributeDefault(c, line);
    if (keyword == "BA_") return Attribute(c, line);
    if (keyword == "SIG_VALTYPE_") return ValueType(c, line);
    if (keyword == "SG_MUL_VAL_") return MuxValues(c, line);
    if (keyword == "BO_TX_BU_") return Transmitters(c, line);
    if (IsKeyword(keyword)) {
      // Counting unknown keywords keeps a file made of them recognised as DBC, and the reset stops
      // later SG_ lines joining a message across them.
      ++Known;  // a statement we do not need: EV_, SIG_GROUP_, BA_DEF_REL_, ...
      CurrentMessage = -1;
      return;
    }
    // Text not shaped like a keyword, such as a lowercase word, gets a warning and does not count
    // as DBC.
    Warn(line, "not understood, skipped");
  }

  // Upper-case letters, digits and underscores, ending in an underscore or
  // being a known bare word: the shape of every DBC keyword.
  static bool IsKeyword(std::string_view word) {
    // Examples: BA_DEF_REL_ passes, "Bo_" fails on its lowercase letter, and VERSION fails here
    // and is matched by name in Statement.
    if (word.empty() || !(word[0] >= 'A' && word[0] <= 'Z')) return false;
    for (const char ch : word) {
      if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
    }
    return word.back() == '_' || word == "FILTER" || word == "ENVVAR_DATA_" || word == "SGTYPE_";
  }

  void Version(TCursor& c, uint32_t line) {
    ++Known;
    if (!c.String(File.Version)) Warn(line, "VERSION without its quoted text, skipped");
  }

  void Nodes(TCursor& c, uint32_t line) {
    ++Known;
    CurrentMessage = -1;
    // The colon is required; names may follow on this line or on the next ones while InBu holds.
    if (!c.Take(':')) {
      Warn(line, "BU_ without its colon, skipped");
      return;
    }
    std::string_view name;
    while (c.Name(name)) File.Nodes.emplace_back(name);
    InBu = true;
  }

  void Message(TCursor& c, uint32_t line) {
    ++Known;
    CurrentMessage = -1;
    // SkippingMessage stays true when this BO_ fails or is a duplicate, so its SG_ lines are
    // dropped without a warning each.
    SkippingMessage = true;
    uint32_t id = 0;
    TDbcMessage m;
    if (!c.Unsigned32(id) || !c.Name(m.Name) || !c.Take(':') || !c.Unsigned32(m.Size)) {
      Warn(line, "BO_ not understood, message and its signals skipped");
      return;
    }
    // The sender is optional.
    c.Name(m.Sender);
    m.Extended = (id & kExtendedFlag) != 0;
    m.Id = id & ~kExtendedFlag;
    m.Line = line;
    // Out-of-range identifiers are kept so later statements can refer to them; the decoder's index
    // leaves them out.
    if (!m.Extended && m.Id > 0x7FF) {
      Warn(line, "message " + DbcWarningName(m.Name) + ": standard identifier " + std::to_string(m.Id) +
                     " above 2047; kept, but no frame can match it");
    } else if (m.Id > kMaxIdentifier && m.Name != kIndependentSignals) {
      Warn(line, "message " + DbcWarningName(m.Name) + ": identifier " + std::to_string(m.Id) +
                     " above 536870911 (0x1FFFFFFF); kept, but no frame can match it");
    }
    if (m.Size > kMaxSignalBytes) {
      Warn(line, "message " + DbcWarningName(m.Name) + ": length " + std::to_string(m.Size) +
                     " above 1785 bytes, the longest J1939 transport message");
    }
    const uint64_t key = Key(id);
    // A second BO_ with the same identifier, flag included, loses to the first; its signals fall
    // under SkippingMessage.
    if (MessageIndex.count(key) != 0) {
      Warn(line, "message " + DbcWarningName(m.Name) + ": identifier " + std::to_string(id) +
                     " defined twice; this one and its signals skipped");
      return;
    }
    MessageIndex.emplace(key, File.Messages.size());
    File.Messages.push_back(std::move(m));
    // Following SG_ statements join this message until a statement resets CurrentMessage.
    CurrentMessage = static_cast<int64_t>(File.Messages.size() - 1);
    SkippingMessage = false;
  }

  void Signal(TCursor& c, uint32_t line) {
    ++Known;
    if (CurrentMessage < 0) {
      if (!SkippingMessage) Warn(line, "SG_ outside a message, skipped");
      return;
    }
    TDbcMessage& m = File.Messages[static_cast<std::size_t>(CurrentMessage)];
    TDbcSignal s;
    if (!c.Name(s.Name)) return Warn(line, "SG_ without a name, skipped");
    std::string_view mux;
    std::optional<uint64_t> muxValue;
    // A name before the ":" is a multiplexer indicator.
    if (!c.Peek(':')) {
      if (!c.Name(mux) || !ParseMuxIndicator(mux, s.IsMultiplexer, muxValue))
        return Warn(line, "signal " + DbcWarningName(s.Name) + ": multiplexer indicator not understood, skipped");
    }
    uint64_t order = 0;
    double factor = 0, offset = 0, minimum = 0, maximum = 0;
    std::string_view factorText, offsetText;
    char sign = 0;
    // The signal's text is ": start|length@order sign (factor,offset) [min|max] \"unit\"" then
    // receivers; any part missing skips the whole signal.
    if (!c.Take(':') || !c.Unsigned32(s.StartBit) || !c.Take('|') || !c.Unsigned32(s.Length) || !c.Take('@') ||
        !SignAndOrder(c, order, sign) || !c.Take('(') || !c.Number(factor, factorText) || !c.Take(',') ||
        !c.Number(offset, offsetText) ||
        !c.Take(')') || !c.Take('[') || !c.Number(minimum) || !c.Take('|') || !c.Number(maximum) || !c.Take(']') ||
        !c.String(s.Unit)) {
      return Warn(line, "signal " + DbcWarningName(s.Name) + " not understood, skipped");
    }
    std::string_view receiver;
    // Receivers are names; the commas between them are optional.
    while (c.Name(receiver)) {
      s.Receivers.emplace_back(receiver);
      c.Take(',');
    }
    // A length of 0 or above 64 cannot be held in the 64-bit raw value.
    if (s.Length < 1 || s.Length > 64)
      return Warn(line, "signal " + DbcWarningName(s.Name) + ": length " + std::to_string(s.Length) +
                            " outside 1..64, skipped");
    // Order 0 is Motorola, big-endian; 1 is Intel, little-endian.
    s.Motorola = order == 0;
    s.Signed = sign == '-';
    s.Factor = factor;
    s.Offset = offset;
    // Example: factor 0.125 and offset -40 give 3 decimals; factor 1e-3 gives -1, which turns off
    // AppendSignalValue's exact decimal path.
    const int decimals = std::max(Decimals(factorText), Decimals(offsetText));
    s.Decimals = static_cast<int8_t>(Decimals(factorText) < 0 || Decimals(offsetText) < 0 ? -1 : decimals);
    s.Minimum = minimum;
    s.Maximum = maximum;
    // Prepare needs StartBit, Length and Motorola set, and the range check after it uses
    // BytesNeeded. Example: Motorola StartBit 14279 is bit 7 of byte 1784, first 14272, so Length
    // 9 reaches past 14280 bits and is skipped.
    s.Prepare();
    // Past the longest message there is.
    if (s.StartBit >= kMaxSignalBytes * 8 || s.BytesNeeded() > kMaxSignalBytes ||
        (s.Motorola && (s.StartBit / 8) * 8 + (7 - s.StartBit % 8) + s.Length > kMaxSignalBytes * 8))
      return Warn(line, "signal " + DbcWarningName(s.Name) + ": bits beyond 1785 bytes, skipped");
    // Duplicate names within a message keep the first signal.
    if (m.SignalIndex(s.Name) >= 0)
      return Warn(line, "signal " + DbcWarningName(s.Name) + " defined twice in message " + DbcWarningName(m.Name) +
                            "; this one skipped");
    // Kept as written, so the file's other statements still find it, but
    // said once: a frame of the message's length never carries it.
    if (s.BytesNeeded() > m.Size && m.Name != kIndependentSignals) {
      Warn(line, "signal " + DbcWarningName(s.Name) + " of message " + DbcWarningName(m.Name) +
                     ": runs past the message's " + std::to_string(m.Size) + " bytes (needs " +
                     std::to_string(s.BytesNeeded()) + "); " +
                     (s.BytesNeeded() > 8 ? "never decoded" : "decoded only from frames that carry them"));
    }
    // The multiplexer of an mN signal is found in Finish, as the M signal may come later in the
    // message; the pair records the index this signal is about to get.
    if (muxValue) {
      s.MuxValues.push_back({*muxValue, *muxValue});
      PlainMux.push_back({static_cast<std::size_t>(CurrentMessage), m.Signals.size()});
    }
    m.Signals.push_back(std::move(s));
  }

  // Digits after the decimal point of a number as written; -1 with an
  // exponent or more than 9 of them.
  static int Decimals(std::string_view number) {
    // Examples: "0.05" gives 2, "10" gives 0 and "1E-2" gives -1.
    if (number.find_first_of("eE") != std::string_view::npos) return -1;
    const std::size_t dot = number.find('.');
    if (dot == std::string_view::npos) return 0;
    const auto digits = static_cast<int>(number.size() - dot - 1);
    return digits > 9 ? -1 : digits;
  }

  // "M", "m3", "m3M".
  static bool ParseMuxIndicator(std::string_view text, bool& multiplexer, std::optional<uint64_t>& value) {
    // "m3M" is a signal selected by value 3 that itself selects others; "m" alone and "mM" fail.
    if (text == "M") {
      multiplexer = true;
      return true;
    }
    if (text.size() < 2 || text[0] != 'm') return false;
    text.remove_prefix(1);
    if (text.back() == 'M') {
      multiplexer = true;
      text.remove_suffix(1);
    }
    uint64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return false;
    value = v;
    return true;
  }

  // "1+", "0-", also written "1 +".
  static bool SignAndOrder(TCursor& c, uint64_t& order, char& sign) {
    std::string_view word;
    // The order digit must be 0 or 1, so "2+" fails; a digit with no sign after it, on its own or
    // in the next word, fails too.
    if (!c.Name(word) || word.empty() || (word[0] != '0' && word[0] != '1')) return false;
    order = static_cast<uint64_t>(word[0] - '0');
    word.remove_prefix(1);
    if (word.empty()) {
      if (!c.Name(word)) return false;
    }
    if (word != "+" && word != "-") return false;
    sign = word[0];
    return true;
  }

  // Looks up by the identifier as the file writes it, extended flag included.
  TDbcMessage* MessageById(uint32_t id) {
    const auto it = MessageIndex.find(Key(id));
    return it == MessageIndex.end() ? nullptr : &File.Messages[it->second];
  }

  TDbcSignal* SignalOf(TDbcMessage* m, std::string_view name) {
    if (m == nullptr) return nullptr;
    const int32_t i = m->SignalIndex(name);
    return i < 0 ? nullptr : &m->Signals[static_cast<std::size_t>(i)];
  }

  static uint64_t Key(uint32_t fileId) {
    // The file's identifier with its extended flag; a standard one is taken
    // whole, so 0x123 and 0x80000123 stay apart.
    return fileId;
  }

  void Comment(TCursor& c, uint32_t line) {
    ++Known;
    CurrentMessage = -1;
    std::string text;
    // A CM_ with just a string is the network's comment; a later one replaces it.
    if (c.Peek('"')) {
      if (!c.String(text)) return Warn(line, "CM_ string not closed, skipped");
      File.Comment = text;
      return;
    }
    std::string_view kind;
    if (!c.Name(kind)) return Warn(line, "CM_ not understood, skipped");
    if (kind == "BU_") {
      std::string node;
      if (!c.Name(node) || !c.String(text)) return Warn(line, "CM_ BU_ not understood, skipped");
      File.NodeComments.emplace_back(node, text);
    } else if (kind == "BO_") {
      uint32_t id = 0;
      if (!c.Unsigned32(id) || !c.String(text)) return Warn(line, "CM_ BO_ not understood, skipped");
      TDbcMessage* m = MessageById(id);
      if (m == nullptr) return Warn(line, "CM_ BO_ for unknown message " + std::to_string(id) + ", skipped");
      m->Comment = text;
    } else if (kind == "SG_") {
      uint32_t id = 0;
      std::string_view name;
      if (!c.Unsigned32(id) || !c.Name(name) || !c.String(text)) return Warn(line, "CM_ SG_ not understood, skipped");
      TDbcSignal* s = SignalOf(MessageById(id), name);
      if (s == nullptr)
        return Warn(line, "CM_ SG_ for unknown signal " + DbcWarningName(name) + " of message " + std::to_string(id) +
                              ", skipped");
      s->Comment = text;
    } else if (kind == "EV_") {
      // Environment variables are not kept.
    } else {
      Warn(line, "CM_ " + DbcWarningName(kind) + " not understood, skipped");
    }
  }

  // Pairs of a value and its quoted text, up to the final ";" (which some
  // files leave out).
  static bool ValuePairs(TCursor& c, std::vector<TDbcValueDescription>& values) {
    // AtStatementEnd lets the list end at a ";" or at the end of the text.
    while (!c.AtStatementEnd()) {
      TDbcValueDescription d;
      if (!c.Integer(d.Value) || !c.String(d.Text)) return false;
      values.push_back(std::move(d));
    }
    // One text per value, the last one written winning.
    std::stable_sort(values.begin(), values.end(),
                     [](const TDbcValueDescription& a, const TDbcValueDescription& b) { return a.Value < b.Value; });
    // Example: 0 "Off" 1 "On" 0 "Idle" sorts stably to 0 Off, 0 Idle, 1 On and keeps 0 Idle and 1
    // On.
    std::vector<TDbcValueDescription> unique;
    unique.reserve(values.size());
    for (auto& d : values) {
      if (!unique.empty() && unique.back().Value == d.Value) {
        unique.back() = std::move(d);
      } else {
        unique.push_back(std::move(d));
      }
    }
    values = std::move(unique);
    return true;
  }

  void ValueTable(TCursor& c, uint32_t line) {
    ++Known;
    CurrentMessage = -1;
    std::string name;
    std::vector<TDbcValueDescription> values;
    if (!c.Name(name) || !ValuePairs(c, values)) return Warn(line, "VAL_TABLE_ not understood, skipped");
    // Value tables are kept by name only; no signal is linked to them here.
    File.ValueTables.emplace_back(std::move(name), std::move(values));
  }

  void Values(TCursor& c, uint32_t line) {
    ++Known;
    CurrentMessage = -1;
    std::string_view first;
    if (!c.Name(first)) return Warn(line, "VAL_ not understood, skipped");
    uint32_t id = 0;
    // A first word that is not wholly a number names an environment variable, and such a VAL_ is
    // dropped without a warning.
    const auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), id);
    if (ec != std::errc() || p != first.data() + first.size()) return;  // an environment variable's: not kept
    std::string_view name;
    std::vector<TDbcValueDescription> values;
    if (!c.Name(name) || !ValuePairs(c, values)) return Warn(line, "VAL_ not understood, skipped");
    TDbcSignal* s = SignalOf(MessageById(id), name);
    if (s == nullptr)
      return Warn(line, "VAL_ for unknown signal " + DbcWarningName(name) + " of message " + std::to_string(id) +
                            ", skipped");
    // A later VAL_ for the same signal replaces the earlier descriptions.
    s->Values = std::move(values);
  }

  void AttributeDefinition(TCursor& c, uint32_t line) {
    ++Known;
    CurrentMessage = -1;
    TDbcAttributeDefinition d;
    // The object type is optional; without one the definition is the network's.
    if (!c.Peek('"')) {
      std::string_view kind;
      if (!c.Name(kind) || (kind != "BU_" && kind != "BO_" && kind != "SG_" && kind != "EV_"))
        return Warn(line, "BA_DEF_ not understood, skipped");
      d.ObjectType = std::string(kind);
    }
    if (!c.String(d.Name)) return Warn(line, "BA_DEF_ not understood, skipped");
    // The type text is kept raw, such as an ENUM list of quoted entries, for EnumValue and other
    // readers.
    d.Type = std::string(c.Rest());
    // A redefinition replaces the object type and type but keeps a default already set.
    for (auto& existing : File.AttributeDefinitions) {
      if (existing.Name == d.Name) {
        existing.ObjectType = d.ObjectType;
        existing.Type = d.Type;
        return;
      }
    }
    File.AttributeDefinitions.push_back(std::move(d));
  }

  void AttributeDefault(TCursor& c, uint32_t line) {
    ++Known;
    CurrentMessage = -1;
    std::string name;
    if (!c.String(name)) return Warn(line, "BA_DEF_DEF_ not understood, skipped");
    const std::string value = Unquote(c.Rest());
    for (auto& d : File.AttributeDefinitions) {
      if (d.Name == name) {
        d.Default = value;
        return;
      }
    }
    // A default before its definition creates a placeholder entry, which a later BA_DEF_ of that
    // name fills in while keeping the default.
    File.AttributeDefinitions.push_back({"", name, "", value});
  }

  void Attribute(TCursor& c, uint32_t line) {
    ++Known;
    CurrentMessage = -1;
    TDbcAttribute a;
    if (!c.String(a.Name)) return Warn(line, "BA_ not understood, skipped");
    std::string_view kind;
    // A quoted value, a negative number or no readable word after the name makes a network
    // attribute; the check for "-" is needed because "-" is a name character.
    if (c.Peek('"') || c.Peek('-') || !c.Name(kind)) {
      a.Value = Unquote(c.Rest());
      File.Attributes.push_back(std::move(a));
      return;
    }
    // BO_ and SG_ attributes need their message, and an SG_ one its signal, defined before them.
    if (kind == "BO_" || kind == "SG_") {
      uint32_t id = 0;
      if (!c.Unsigned32(id)) return Warn(line, "BA_ not understood, skipped");
      TDbcMessage* m = MessageById(id);
      if (m == nullptr) return Warn(line, "BA_ for unknown message " + std::to_string(id) + ", skipped");
      if (kind == "SG_") {
        std::string_view name;
        if (!c.Name(name)) return Warn(line, "BA_ not understood, skipped");
        TDbcSignal* s = SignalOf(m, name);
        if (s == nullptr) return Warn(line, "BA_ for unknown signal " + DbcWarningName(name) + ", skipped");
        a.Value = Unquote(c.Rest());
        s->Attributes.push_back(std::move(a));
        return;
      }
      a.Value = Unquote(c.Rest());
      m->Attributes.push_back(std::move(a));
      return;
    }
    // Node long names are only collected here; LongNames applies them at the end.
    if (kind == "BU_" && a.Name == kNodeLongName) {
      std::string_view node;
      if (!c.Name(node)) return Warn(line, "BA_ not understood, skipped");
      NodeLongNames.emplace_back(std::string(node), Unquote(c.Rest()));
      return;
    }
    if (kind == "BU_" || kind == "EV_") return;  // node and environment attributes are not kept
    // A bare number or word: the network's attribute.
    a.Value = std::string(kind);
    // Example: BA_ "BusSpeed" 500000; keeps 500000 as the network's value, while any further text
    // after the word fails.
    if (!c.AtStatementEnd()) return Warn(line, "BA_ not understood, skipped");
    File.Attributes.push_back(std::move(a));
  }

  void ValueType(TCursor& c, uint32_t line) {
    ++Known;
    CurrentMessage = -1;
    uint32_t id = 0;
    std::string_view name;
    uint64_t type = 0;
    if (!c.Unsigned32(id) || !c.Name(name)) return Warn(line, "SIG_VALTYPE_ not understood, skipped");
    // The colon is optional.
    c.Take(':');
    if (!c.Unsigned(type) || type > 2) return Warn(line, "SIG_VALTYPE_ not understood, skipped");
    TDbcSignal* s = SignalOf(MessageById(id), name);
    if (s == nullptr) return Warn(line, "SIG_VALTYPE_ for unknown signal " + DbcWarningName(name) + ", skipped");
    // A float needs exactly 32 bits and a double 64; otherwise the type stays Integer with a
    // warning.
    if (type == 1 && s->Length != 32)
      return Warn(line, "signal " + DbcWarningName(s->Name) + ": float needs 32 bits, has " +
                            std::to_string(s->Length) + "; read as an integer");
    if (type == 2 && s->Length != 64)
      return Warn(line, "signal " + DbcWarningName(s->Name) + ": double needs 64 bits, has " +
                            std::to_string(s->Length) + "; read as an integer");
    s->ValueType = type == 1 ? TDbcValueType::Float : type == 2 ? TDbcValueType::Double : TDbcValueType::Integer;
  }

  void MuxValues(TCursor& c, uint32_t line) {
    ++Known;
    CurrentMessage = -1;
    uint32_t id = 0;
    std::string_view name, muxName;
    // The entry is stored and applied in Finish, once every signal of the file is known.
    if (!c.Unsigned32(id) || !c.Name(name) || !c.Name(muxName)) return Warn(line, "SG_MUL_VAL_ not understood, skipped");
    std::vector<TDbcMuxRange> ranges;
    while (!c.AtStatementEnd()) {
      // "3-5": the name reader stops at neither digits nor '-', so split here.
      std::string_view range;
      if (!c.Name(range)) return Warn(line, "SG_MUL_VAL_ not understood, skipped");
      // Examples: "3-5" gives 3..5, while "4" without a dash or "5-3" fails.
      const std::size_t dash = range.find('-');
      TDbcMuxRange r;
      const auto parse = [](std::string_view t, uint64_t& v) {
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        return ec == std::errc() && p == t.data() + t.size();
      };
      if (dash == std::string_view::npos || !parse(range.substr(0, dash), r.Low) ||
          !parse(range.substr(dash + 1), r.High) || r.Low > r.High)
        return Warn(line, "SG_MUL_VAL_ range not understood, skipped");
      ranges.push_back(r);
      c.Take(',');
    }
    ExtendedMux.push_back({id, std::string(name), std::string(muxName), std::move(ranges), line});
  }

  void Transmitters(TCursor& c, uint32_t line) {
    ++Known;
    CurrentMessage = -1;
    uint32_t id = 0;
    if (!c.Unsigned32(id) || !c.Take(':')) return Warn(line, "BO_TX_BU_ not understood, skipped");
    TDbcMessage* m = MessageById(id);
    if (m == nullptr) return Warn(line, "BO_TX_BU_ for unknown message " + std::to_string(id) + ", skipped");
    std::string_view name;
    while (c.Name(name)) {
      // Names are appended to any earlier ones; commas between them are optional.
      m->Transmitters.emplace_back(name);
      c.Take(',');
    }
  }

  // Multiplexing and the cycle times, once every statement is in.
  void Finish() {
    // mN signals: selected by value N of the message's multiplexer, the M
    // signal that is not itself multiplexed.
    for (const auto& [mi, si] : PlainMux) {
      // The message's top multiplexer is the first signal marked M whose own MuxValues are empty,
      // so not an mNM one; every mN signal of the message hangs off it.
      TDbcMessage& m = File.Messages[mi];
      int32_t top = -1;
      for (std::size_t i = 0; i < m.Signals.size(); ++i) {
        const TDbcSignal& s = m.Signals[i];
        if (s.IsMultiplexer && s.MuxValues.empty()) {
          top = static_cast<int32_t>(i);
          break;
        }
      }
      TDbcSignal& s = m.Signals[si];
      if (top < 0 || static_cast<std::size_t>(top) == si) {
        Warn(m.Line, "signal " + DbcWarningName(s.Name) + " of message " + DbcWarningName(m.Name) +
                         ": multiplexed, but the message has no multiplexer; never decoded");
        s.Multiplexer = static_cast<int32_t>(si);  // its own multiplexer: a cycle, never selected
      } else {
        s.Multiplexer = top;
      }
      m.Multiplexed = true;
    }
    // SG_MUL_VAL_ names the multiplexer and the values explicitly.
    for (auto& e : ExtendedMux) {
      // Applied after the mN pass, so SG_MUL_VAL_ replaces the multiplexer and values an mN
      // indicator set; entries apply in file order, each seeing the ones before.
      TDbcMessage* m = MessageById(e.Id);
      const int32_t si = m ? m->SignalIndex(e.Signal) : -1;
      const int32_t mux = m ? m->SignalIndex(e.Mux) : -1;
      if (si < 0 || mux < 0) {
        Warn(e.Line, "SG_MUL_VAL_ for unknown signal or multiplexer, skipped");
        continue;
      }
      if (!m->Signals[static_cast<std::size_t>(mux)].IsMultiplexer) {
        Warn(e.Line, "SG_MUL_VAL_: " + DbcWarningName(e.Mux) + " is no multiplexer, skipped");
        continue;
      }
      // Refuses a multiplexer that is the signal itself or is selected through it, a loop Selected
      // could end only by its depth bound.
      if (LeadsTo(*m, mux, si)) {
        Warn(e.Line, "SG_MUL_VAL_: " + DbcWarningName(e.Signal) + " would select itself through " +
                         DbcWarningName(e.Mux) + ", skipped");
        continue;
      }
      TDbcSignal& s = m->Signals[static_cast<std::size_t>(si)];
      s.Multiplexer = mux;
      s.MuxValues = std::move(e.Ranges);
      m->Multiplexed = true;
    }

    // Runs after the multiplexing, since SG_MUL_VAL_ entries name signals by their short names.
    LongNames();

    // GenMsgCycleTime: the message's own value, else the definition's default.
    std::optional<int32_t> defaultCycle;
    for (const auto& d : File.AttributeDefinitions) {
      // The last GenMsgCycleTime definition's default wins.
      if (d.Name == "GenMsgCycleTime") defaultCycle = CycleTime(d.Default);
    }
    for (TDbcMessage& m : File.Messages) {
      std::optional<int32_t> cycle = defaultCycle;
      for (const auto& a : m.Attributes) {
        if (a.Name == "GenMsgCycleTime") cycle = CycleTime(a.Value);
      }
      // Only a positive cycle is kept: "100.7" gives 100, while "0" leaves CycleTimeMs unset.
      if (cycle && *cycle > 0) m.CycleTimeMs = cycle;
    }
  }

  // Vector's tools cut names to 32 characters and keep the whole name in an
  // attribute; every other tool shows the whole one, so we do too. Done
  // last, as the file's statements refer to the short names.
  void LongNames() {
    // The first attribute of that name with a non-empty value gives the long name.
    const auto longName = [](const std::vector<TDbcAttribute>& attributes, const char* which) -> const std::string* {
      for (const TDbcAttribute& a : attributes)
        if (a.Name == which && !a.Value.empty()) return &a.Value;
      return nullptr;
    };
    for (TDbcMessage& m : File.Messages) {
      if (const std::string* name = longName(m.Attributes, kMessageLongName)) m.Name = *name;
      for (TDbcSignal& s : m.Signals)
        if (const std::string* name = longName(s.Attributes, kSignalLongName)) s.Name = *name;
    }
    // Every place a node name appears is renamed, so senders, transmitters, receivers and comments
    // keep matching the node list.
    for (const auto& names : NodeLongNames) {
      if (names.second.empty()) continue;
      const auto rename = [&names](std::string& node) {
        if (node == names.first) node = names.second;
      };
      for (std::string& node : File.Nodes) rename(node);
      for (auto& comment : File.NodeComments) rename(comment.first);
      for (TDbcMessage& m : File.Messages) {
        rename(m.Sender);
        for (std::string& node : m.Transmitters) rename(node);
        for (TDbcSignal& s : m.Signals)
          for (std::string& node : s.Receivers) rename(node);
      }
    }
  }

  // True when `from` is `target` or selected, through multiplexers, by it.
  static bool LeadsTo(const TDbcMessage& m, int32_t from, int32_t target) {
    // Example: with B multiplexed by A and A by none, LeadsTo(B, A) steps B to A and is true, and
    // LeadsTo(A, B) reaches -1 and is false. A self-multiplexed signal stops the walk with false;
    // running out of steps, which takes a loop, returns true.
    for (std::size_t steps = 0; from >= 0 && steps <= m.Signals.size(); ++steps) {
      if (from == target) return true;
      const int32_t next = m.Signals[static_cast<std::size_t>(from)].Multiplexer;
      if (next == from) return false;
      from = next;
    }
    return from >= 0;
  }

  // Parsed as a double and truncated toward zero; values outside 0..1e9 give no cycle time.
  static std::optional<int32_t> CycleTime(std::string_view text) {
    double v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || !std::isfinite(v) || v < 0 || v > 1e9) return std::nullopt;
    return static_cast<int32_t>(v);
  }

  struct TExtendedMux {
    uint32_t Id;
    std::string Signal;
    std::string Mux;
    std::vector<TDbcMuxRange> Ranges;
    uint32_t Line;
  };

  std::string_view Text;
  TDbcFile& File;
  // Maps the file's identifier, flag included, to an index into File.Messages; indexes stay valid
  // as Messages grows, where pointers would not.
  std::unordered_map<uint64_t, std::size_t> MessageIndex;
  // -1 while no BO_ is open for SG_ lines.
  int64_t CurrentMessage = -1;
  bool SkippingMessage = false;
  bool InNs = false;
  bool InBu = false;  // just after BU_: lines of names still belong to it
  // Statements recognised by keyword; Run reports the text as DBC only when it is above zero.
  std::size_t Known = 0;
  std::vector<std::pair<std::size_t, std::size_t>> PlainMux;  // (message, signal) written mN
  std::vector<TExtendedMux> ExtendedMux;
  std::vector<std::pair<std::string, std::string>> NodeLongNames;  // (short, long)
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

TDbcLoad TDbcFile::Parse(std::string_view text, const std::string& name) {
  TDbcLoad load;
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
  // A NUL byte anywhere marks the text as binary data.
  if (text.find('\0') != std::string_view::npos) {
    load.Error = Quoted(name) + " is not a DBC file: it holds binary data.";
    return load;
  }
  std::string converted;
  // text then views converted, which lives until the reader below has finished with it.
  if (!IsValidUtf8(text)) {
    converted = FromWindows1252(text);
    text = converted;
  }
  auto file = std::make_unique<TDbcFile>();
  file->Name = name;
  TDbcReader reader(text, *file);
  // The file is handed over only when at least one statement was recognised.
  if (!reader.Run()) {
    load.Error = Quoted(name) + " is not a DBC file: no DBC statement in it.";
    return load;
  }
  load.File = std::move(file);
  return load;
}

TDbcLoad TDbcFile::Load(const std::string& path, bool regularFileOnly) {
  std::string content;
  std::string reason;
  const auto kind = regularFileOnly ? Platform::TInputFile::TKind::RegularFile : Platform::TInputFile::TKind::Any;
  // regularFileOnly selects the platform's RegularFile kind; the read is capped at kMaxFileBytes
  // and a failure names the path and the platform's reason.
  if (!Platform::ReadFileContent(path, kMaxFileBytes, content, reason, kind)) {
    TDbcLoad load;
    load.Error = "Cannot read " + Quoted(path) + ": " + reason + ".";
    return load;
  }
  // Parse names the file by its path, which its errors then quote.
  return Parse(content, path);
}
