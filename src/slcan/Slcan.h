#pragma once
// The slcan (LAWICEL) serial-line text that kestrune-bridge speaks to a host:
// received frames written as text lines, and the host's commands read back.
// Every line ends with CR (0x0D); the bridge answers a command with CR for
// success or BELL (0x07) for failure.
//
// Frames (FormatSlcanFrame), identifiers in upper-case hex, DLC one digit,
// with time stamps switched on (Z1) the millisecond stamp, 0000..EA5F,
// wrapping at 60000 ms:
//
//   standard data     id 0x123, 2 bytes 11 22     t123211 22      -> "t12321122\r"
//   extended data     id 0x12345678, 1 byte AA    T12345678 1 AA  -> "T123456781AA\r"
//   standard remote   id 0x7FF, DLC 8             r7FF8           -> "r7FF8\r"
//   extended remote   id 0x0000ABCD, DLC 0        R0000ABCD0      -> "R0000ABCD0\r"
//   with Z1, 61234 ms standard data, no bytes     t0000 + 04D2    -> "t000004D2\r"
//
// An identifier wider than its frame kind allows is cut to 11 or 29 bits, a
// DLC above 8 written as 8 (the adapter's wire carries both as received).
//
// Commands (ParseSlcanCommand), one line each without its CR:
//
//   "O" open, "L" open listen-only, "C" close, "S0".."S8" a standard rate,
//   "sxxxx" bit-timing registers, "V" and "v" version, "N" serial number,
//   "F" status flags, "Z0"/"Z1" time stamps, "X", "X0", "X1" auto poll,
//   "Mxxxxxxxx"/"mxxxxxxxx" acceptance code and mask (8 hex digits);
//   "t", "T", "r", "R" lines are requests to transmit, whatever follows.
//   Anything else, the empty line included, is Invalid.
//
// Thread safety: free functions without state; a TSlcanLineReader belongs to
// one thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

class TKestruneTraceItem;

// The longest frame line: 'T', 8 id digits, DLC, 16 data digits, 4 stamp digits, CR.
constexpr size_t kSlcanMaxFrameChars = 31;
constexpr char kSlcanOk = '\r';
constexpr char kSlcanError = '\a';
// The slcan time stamp's period.
constexpr uint32_t kSlcanStampPeriodMs = 60000;

// Writes the frame's line, CR included, at `out` (room for kSlcanMaxFrameChars);
// returns its length.
size_t FormatSlcanFrame(const TKestruneTraceItem& item, bool timeStamp, char* out);

enum class TSlcanCommandKind {
  Invalid,
  Open,
  ListenOnly,
  Close,
  SetRate,    // Arg: 0..8, the index into SlcanStandardRate
  BitTiming,  // s: custom bit-timing registers
  Version,    // V
  DetailedVersion,  // v
  SerialNumber,
  Status,
  TimeStamps,  // Arg: 0 off, 1 on
  AutoPoll,
  Acceptance,  // M or m
  Transmit,    // t, T, r, R
};

struct TSlcanCommand {
  TSlcanCommandKind Kind = TSlcanCommandKind::Invalid;
  int Arg = 0;
};

TSlcanCommand ParseSlcanCommand(std::string_view line);

// The bit rate of S0..S8: 10k, 20k, 50k, 100k, 125k, 250k, 500k, 800k, 1M;
// 0 outside 0..8.
uint32_t SlcanStandardRate(int index);

// Cuts the host's byte stream into command lines at CR. LF is skipped (some
// hosts end lines with CR LF). A line longer than kMaxLineChars is not kept:
// it comes out as one empty (so Invalid) line when its CR arrives, so a host that writes
// garbage without end costs a bounded buffer.
class TSlcanLineReader {
 public:
  static constexpr size_t kMaxLineChars = 32;

  // Calls onLine(std::string_view line) for each complete line in `bytes`,
  // in order; returns the number of lines.
  template <class OnLine>
  size_t Feed(const uint8_t* bytes, size_t count, OnLine&& onLine) {
    size_t lines = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = static_cast<char>(bytes[i]);
      if (c == '\n') continue;
      if (c == '\r') {
        ++lines;
        onLine(Overlong ? std::string_view() : std::string_view(Line, Length));
        Length = 0;
        Overlong = false;
        continue;
      }
      if (Length < kMaxLineChars) {
        Line[Length++] = c;
      } else {
        Overlong = true;
      }
    }
    return lines;
  }

 private:
  char Line[kMaxLineChars] = {};
  size_t Length = 0;
  bool Overlong = false;
};
