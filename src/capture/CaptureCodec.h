#pragma once
// What the capture formats share: the kinds of record a reader meets, the
// byte window a binary reader takes its records from, the frame a writer
// puts down, and the helpers every format needs (words and numbers of text
// lines, byte order, local calendar time, the 1899-12-30 day count).
//
// Thread safety: nothing here keeps state between calls, except the objects,
// which belong to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

struct TCaptureFrame;

// What one line, block or object of a capture turned out to be.
enum class TCaptureItem {
  Frame,       // a classic CAN frame, in the caller's TCaptureFrame
  Event,       // header, comment, status or any other record that is no frame
  ErrorFrame,  // skipped, counted
  Fd,          // skipped, counted: a CAN FD (or CAN XL) frame
  Bad,         // skipped, counted: a line that cannot be understood
  Blank,       // nothing
  End,         // binary readers: the end of the capture
  Stop,        // binary readers: reading cannot go on (truncated, corrupt)
};

// The bytes a binary reader looks at: a window onto the source that Need
// widens. Data() stays valid until the next Need or Skip.
class TCaptureBytes {
 public:
  // True when at least `count` bytes are in the window; false when the source
  // ended (or failed) first, with whatever there is still in the window.
  virtual bool Need(std::size_t count) = 0;
  virtual const uint8_t* Data() const = 0;
  virtual std::size_t Available() const = 0;
  virtual void Skip(std::size_t count) = 0;
  // The source's byte offset of Data()[0].
  virtual uint64_t Offset() const = 0;

 protected:
  ~TCaptureBytes() = default;
};

// A binary reader: one record per call.
class TBinaryCaptureParser {
 public:
  virtual ~TBinaryCaptureParser() = default;
  // Frame, Event, ErrorFrame, Fd (each one record taken), End or Stop
  // (Problem() says why, with the byte offset).
  virtual TCaptureItem Next(TCaptureBytes& in, TCaptureFrame& frame) = 0;
  virtual const std::string& Problem() const = 0;
  // Turns a frame's Micros into microseconds since the epoch, when known.
  virtual std::optional<int64_t> EpochOffsetMicros() const = 0;
};

// A frame as the writers put it down.
struct TFrameOut {
  uint32_t Id = 0;
  bool Standard = false;
  bool Remote = false;
  int32_t Dlc = 0;
  const uint8_t* Data = nullptr;  // 8 bytes
  int64_t WallMicros = 0;         // since the epoch
};

namespace CaptureCodec {

// The blanks between the words of a text capture's line (not the newline,
// which ends the line).
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Splits a line into blank-separated words.
class TWords {
 public:
  explicit TWords(std::string_view text) : Text(text) {}
  bool Next(std::string_view& word) {
    while (Pos < Text.size() && IsBlank(Text[Pos])) ++Pos;
    if (Pos >= Text.size()) return false;
    const std::size_t start = Pos;
    while (Pos < Text.size() && !IsBlank(Text[Pos])) ++Pos;
    word = Text.substr(start, Pos - start);
    return true;
  }
  std::string_view Rest() {
    while (Pos < Text.size() && IsBlank(Text[Pos])) ++Pos;
    return Text.substr(Pos);
  }

 private:
  std::string_view Text;
  std::size_t Pos = 0;
};

// 1 to maxDigits hex digits, nothing else.
inline bool ParseHex(std::string_view text, uint32_t& value, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return false;
  uint32_t v = 0;
  for (const char c : text) {
    const int d = HexValue(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  value = v;
  return true;
}

// 1 to 10 decimal digits, nothing else, at most `max`.
inline bool ParseDecimal(std::string_view text, uint32_t& value, uint32_t max) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t Be64(const uint8_t* p) { return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4); }

inline void PutLe16(std::string& out, uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.append(b, 2);
}
inline void PutLe32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.append(b, 4);
}
inline void PutLe64(std::string& out, uint64_t v) {
  PutLe32(out, static_cast<uint32_t>(v));
  PutLe32(out, static_cast<uint32_t>(v >> 32));
}
inline void PutBe32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

// A decimal number with an optional fraction ("1436509052.249713", "12") as
// a whole number of 10^-fractionDigits units; fraction digits beyond those
// are dropped. At most wholeDigits digits before the point; a point with no
// digit after it only where emptyFraction.
inline bool ParseFixedPoint(std::string_view text, std::size_t wholeDigits, int fractionDigits, bool emptyFraction,
                            int64_t& value) {
  std::size_t i = 0;
  int64_t whole = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (i >= wholeDigits) return false;
    whole = whole * 10 + (text[i] - '0');
  }
  if (i == 0) return false;
  int64_t fraction = 0;
  int digits = 0;
  if (i < text.size()) {
    if (text[i] != '.') return false;
    ++i;
    const std::size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (digits < fractionDigits) {
        fraction = fraction * 10 + (text[i] - '0');
        ++digits;
      }
    }
    if (i != text.size() || (i == first && !emptyFraction)) return false;
  }
  int64_t scale = 1;
  for (int k = 0; k < fractionDigits; ++k) scale *= 10;
  for (; digits < fractionDigits; ++digits) fraction *= 10;
  value = whole * scale + fraction;
  return true;
}

// A calendar time without a zone, microseconds included.
struct TCivilTime {
  int Year = 1970, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
  int64_t Micros = 0;  // 0..999999
  int WeekDay = 4;     // 0 = Sunday
};

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
// Microseconds since the epoch of a local calendar time (the user's zone).
int64_t LocalToEpochMicros(const TCivilTime& local);
// The local calendar time of microseconds since the epoch (UTC where the
// platform cannot tell).
TCivilTime LocalTimeOfMicros(int64_t epochMicros);

// The day count that PEAK's and Microsoft's tools use for dates: days since
// 1899-12-30 as a fraction, in local time. Both directions keep 100 µs.
double LocalDaysSince1899(int64_t epochMicros);
std::optional<int64_t> EpochMicrosOfLocalDays(double days);

inline int64_t FloorDiv(int64_t value, int64_t divisor) {
  const int64_t q = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? q - 1 : q;
}

}  // namespace CaptureCodec
