#include "store/KestruneExport.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "capture/BlfFormat.h"
#include "capture/CaptureCodec.h"
#include "capture/PcapFormat.h"
#include "capture/TrcFormat.h"
#include "platform/FileReplace.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Classic CAN identifiers. The adapter reports all 32 bits as received; the
// readers of both formats take a standard identifier as exactly 3 digits and
// an extended one as 8 (and can-utils stops converting a file at any other
// width), so the bits beyond 11 and 29 are dropped here as candump drops them.
constexpr uint32_t kStandardMask = 0x7FF;
constexpr uint32_t kExtendedMask = 0x1FFFFFFF;

// Writes `value` in decimal, at least `width` characters, padded with `pad`.
char* PutDecimal(char* p, uint64_t value, int width, char pad) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) *p++ = pad;
  while (n > 0) *p++ = digits[--n];
  return p;
}

char* PutText(char* p, const char* text, std::size_t length) {
  std::memcpy(p, text, length);
  return p + length;
}

template <std::size_t N>
char* PutLiteral(char* p, const char (&text)[N]) {
  return PutText(p, text, N - 1);
}

char* PutHexByte(char* p, uint8_t value) {
  *p++ = kHex[value >> 4];
  *p++ = kHex[value & 15];
  return p;
}

char* PutId(char* p, uint32_t id, bool standard) {
  const uint32_t value = id & (standard ? kStandardMask : kExtendedMask);
  for (int shift = standard ? 8 : 28; shift >= 0; shift -= 4) *p++ = kHex[(value >> shift) & 15];
  return p;
}

// The DLC both formats can carry. No notation for a DLC above 8 is accepted
// by the classic readers (python-can 4.1 fails on candump's "_C" raw-DLC
// suffix, and takes an ASC DLC above 8 as a CAN FD length), so such a frame is
// written as the 8-byte frame it is on a classic bus: DLC 8, its 8 data bytes.
int ClassicDlc(int32_t dlc) { return std::clamp<int32_t>(dlc, 0, 8); }

// Vector's date notation, in local time with milliseconds and a 12-hour clock:
// "Fri Jul 10 06:17:32.249 am 2015".
void AppendAscDate(std::string& out, int64_t micros) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CaptureCodec::TCivilTime t = CaptureCodec::LocalTimeOfMicros(micros);
  const int64_t millis = t.Micros / 1000;
  const int hour12 = t.Hour % 12 == 0 ? 12 : t.Hour % 12;
  char text[64];
  char* p = text;
  p = PutText(p, kDays[t.WeekDay % 7], 3);
  *p++ = ' ';
  p = PutText(p, kMonths[(t.Month + 11) % 12], 3);
  *p++ = ' ';
  p = PutDecimal(p, static_cast<uint64_t>(t.Day), 2, '0');
  *p++ = ' ';
  p = PutDecimal(p, static_cast<uint64_t>(hour12), 2, '0');
  *p++ = ':';
  p = PutDecimal(p, static_cast<uint64_t>(t.Minute), 2, '0');
  *p++ = ':';
  p = PutDecimal(p, static_cast<uint64_t>(t.Second), 2, '0');
  *p++ = '.';
  p = PutDecimal(p, static_cast<uint64_t>(millis), 3, '0');
  p = t.Hour < 12 ? PutLiteral(p, " am ") : PutLiteral(p, " pm ");
  p = PutDecimal(p, static_cast<uint64_t>(t.Year), 4, '0');
  out.append(text, static_cast<std::size_t>(p - text));
}

}  // namespace

bool ParseTraceFormat(std::string_view text, TTraceFormat& format) {
  for (TTraceFormat f : {TTraceFormat::Trace, TTraceFormat::Candump, TTraceFormat::Asc, TTraceFormat::Trc,
                         TTraceFormat::Pcapng, TTraceFormat::Pcap, TTraceFormat::Blf}) {
    if (text == TraceFormatName(f)) {
      format = f;
      return true;
    }
  }
  return false;
}

const char* TraceFormatName(TTraceFormat format) {
  switch (format) {
    case TTraceFormat::Candump: return "candump";
    case TTraceFormat::Asc: return "asc";
    case TTraceFormat::Trc: return "trc";
    case TTraceFormat::Pcapng: return "pcapng";
    case TTraceFormat::Pcap: return "pcap";
    case TTraceFormat::Blf: return "blf";
    case TTraceFormat::Trace: break;
  }
  return "trace";
}

const char* TraceFormatExtension(TTraceFormat format) {
  switch (format) {
    case TTraceFormat::Candump: return ".log";
    case TTraceFormat::Asc: return ".asc";
    case TTraceFormat::Trc: return ".trc";
    case TTraceFormat::Pcapng: return ".pcapng";
    case TTraceFormat::Pcap: return ".pcap";
    case TTraceFormat::Blf: return ".blf";
    case TTraceFormat::Trace: break;
  }
  return ".txt";
}

bool TraceFormatOfPath(std::string_view path, TTraceFormat& format) {
  const std::size_t dot = path.find_last_of("./\\");
  if (dot == std::string_view::npos || path[dot] != '.') return false;
  std::string extension(path.substr(dot));
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (TTraceFormat f : {TTraceFormat::Candump, TTraceFormat::Asc, TTraceFormat::Trc, TTraceFormat::Pcapng,
                         TTraceFormat::Pcap, TTraceFormat::Blf, TTraceFormat::Trace}) {
    if (extension == TraceFormatExtension(f)) {
      format = f;
      return true;
    }
  }
  return false;
}

bool IsBinaryTraceFormat(TTraceFormat format) {
  return format == TTraceFormat::Pcapng || format == TTraceFormat::Pcap || format == TTraceFormat::Blf;
}

bool IsValidInterfaceName(std::string_view name) {
  // A candump line is split at blanks, and can-utils keeps the name in a small
  // fixed buffer, so it must be one short word.
  if (name.empty() || name.size() > 15) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

TTraceWriter::TTraceWriter(TTraceFormat format, const TTimeAnchor& anchor, std::string_view interfaceName)
    : FFormat(format), Clock(anchor), AnchorMicros(anchor.WallMicros) {
  const std::string_view name = IsValidInterfaceName(interfaceName) ? interfaceName : std::string_view("can0");
  std::memcpy(Interface, name.data(), name.size());
  InterfaceLength = name.size();
  switch (format) {
    case TTraceFormat::Trc: Trc = std::make_unique<TTrcWriter>(name); break;
    case TTraceFormat::Pcapng: Pcap = std::make_unique<TPcapWriter>(TPcapKind::Pcapng, name); break;
    case TTraceFormat::Pcap: Pcap = std::make_unique<TPcapWriter>(TPcapKind::Pcap, name); break;
    case TTraceFormat::Blf: Blf = std::make_unique<TBlfWriter>(); break;
    default: break;
  }
}

TTraceWriter::~TTraceWriter() = default;

void TTraceWriter::Begin(std::string& out) {
  // candump and trace files have no header; ASC's, TRC's and BLF's wait for
  // the first frame, whose time they name.
  if (Pcap) Pcap->Begin(out);
}

std::string TTraceWriter::FinalHeader() const { return Blf ? Blf->FinalHeader() : std::string(); }

void TTraceWriter::Write(std::string& out, const TLine& line, int64_t wallMicros) {
  switch (FFormat) {
    case TTraceFormat::Candump: WriteCandump(out, line, wallMicros); return;
    case TTraceFormat::Asc: WriteAsc(out, line, wallMicros); return;
    default: break;
  }
  TFrameOut frame;
  frame.Id = line.Id;
  frame.Standard = line.Standard;
  frame.Remote = line.Remote;
  frame.Dlc = line.Dlc;
  frame.Data = line.Data;
  frame.WallMicros = wallMicros;
  if (Trc) Trc->Frame(out, frame);
  if (Pcap) Pcap->Frame(out, frame);
  if (Blf) Blf->Frame(out, frame);
}

void TTraceWriter::End(std::string& out) {
  if (Trc) Trc->End(out, AnchorMicros);
  if (Blf) Blf->End(out, AnchorMicros);
  if (FFormat != TTraceFormat::Asc) return;
  if (!AscHeaderWritten) WriteAscHeader(out, AnchorMicros);
  out.append("End TriggerBlock\n");
}

void TTraceWriter::Frame(std::string& out, const TKestruneTraceItem& item) {
  if (FFormat == TTraceFormat::Trace) {
    item.FormatLine(Scratch);
    out.append(Scratch);
    out.push_back('\n');
    return;
  }
  const TLine line{item.Id(), item.TimeStamp(), item.Dlc(), item.Remote(), item.Standard(), item.DataBytes()};
  // An entry read from a capture file keeps the file's microseconds.
  const int64_t micros = Clock.WallMicros(line.Tick) + item.SubMillis();
  Write(out, line, micros);
}

void TTraceWriter::SetAscStart(int64_t wallMicros) {
  if (AscHeaderWritten) return;
  AscStartMicros = wallMicros;
  AscStartGiven = true;
}

void TTraceWriter::Frame(std::string& out, const TCanFrame& frame) {
  if (FFormat == TTraceFormat::Trace) {
    Frame(out, TKestruneTraceItem(frame));
    return;
  }
  const TLine line{frame.Id, frame.TimeStamp, frame.Dlc, frame.Remote, frame.Standard, frame.Data};
  Write(out, line, Clock.WallMicros(line.Tick));
}

void TTraceWriter::FrameAt(std::string& out, const TCanFrame& frame, int64_t wallMicros) {
  if (FFormat == TTraceFormat::Trace) {
    Frame(out, TKestruneTraceItem(frame));
    return;
  }
  const TLine line{frame.Id, frame.TimeStamp, frame.Dlc, frame.Remote, frame.Standard, frame.Data};
  Write(out, line, wallMicros);
}

void TTraceWriter::WriteCandump(std::string& out, const TLine& line, int64_t wallMicros) {
  const int64_t micros = std::max<int64_t>(wallMicros, 0);
  char text[kMaxLineLength];
  char* p = text;
  *p++ = '(';
  // candump writes at least 10 digits of seconds.
  p = PutDecimal(p, static_cast<uint64_t>(micros / 1000000), 10, '0');
  *p++ = '.';
  p = PutDecimal(p, static_cast<uint64_t>(micros % 1000000), 6, '0');
  *p++ = ')';
  *p++ = ' ';
  p = PutText(p, Interface, InterfaceLength);
  *p++ = ' ';
  p = PutId(p, line.Id, line.Standard);
  *p++ = '#';
  const int dlc = ClassicDlc(line.Dlc);
  if (line.Remote) {
    // "R" alone is a remote request with DLC 0; both readers take one digit after it.
    *p++ = 'R';
    if (dlc > 0) *p++ = static_cast<char>('0' + dlc);
  } else {
    for (int i = 0; i < dlc; ++i) p = PutHexByte(p, line.Data[i]);
  }
  if (RawDlc && line.Dlc > 8 && line.Dlc <= 15) {
    *p++ = '_';
    *p++ = kHex[line.Dlc];
  }
  *p++ = '\n';
  out.append(text, static_cast<std::size_t>(p - text));
}

void TTraceWriter::WriteAscHeader(std::string& out, int64_t firstMicros) {
  // The header's date carries milliseconds; each frame's offset is counted
  // from that instant, so date plus offset is the frame's time to the
  // microsecond (the first frame's offset is below a millisecond).
  AscStartMicros = CaptureCodec::FloorDiv(firstMicros, 1000) * 1000;
  out.append("date ");
  AppendAscDate(out, AscStartMicros);
  out.append("\nbase hex  timestamps absolute\nno internal events logged\nBegin Triggerblock ");
  AppendAscDate(out, AscStartMicros);
  out.push_back('\n');
  AscHeaderWritten = true;
}

void TTraceWriter::WriteAsc(std::string& out, const TLine& line, int64_t micros) {
  if (!AscHeaderWritten) WriteAscHeader(out, AscStartGiven ? AscStartMicros : micros);
  // A capture read from a file may step back in time before the start: its
  // offset is then negative, never cut to 0.
  const int64_t signedOffset = micros - AscStartMicros;
  const uint64_t offset = signedOffset < 0 ? uint64_t{0} - static_cast<uint64_t>(signedOffset)
                                           : static_cast<uint64_t>(signedOffset);
  char text[kMaxLineLength];
  char* p = text;
  if (signedOffset < 0) {
    char seconds[24];
    char* end = PutDecimal(seconds, offset / 1000000, 1, ' ');
    for (std::ptrdiff_t i = end - seconds + 1; i < 4; ++i) *p++ = ' ';
    *p++ = '-';
    p = PutText(p, seconds, static_cast<std::size_t>(end - seconds));
  } else {
    p = PutDecimal(p, offset / 1000000, 4, ' ');
  }
  *p++ = '.';
  p = PutDecimal(p, offset % 1000000, 6, '0');
  p = PutLiteral(p, " 1  ");
  char* id = p;
  p = PutId(p, line.Id, line.Standard);
  if (!line.Standard) *p++ = 'x';
  while (p - id < 15) *p++ = ' ';
  p = PutLiteral(p, " Rx   ");
  const int dlc = ClassicDlc(line.Dlc);
  *p++ = line.Remote ? 'r' : 'd';
  *p++ = ' ';
  *p++ = kHex[dlc];
  if (!line.Remote) {
    for (int i = 0; i < dlc; ++i) {
      *p++ = ' ';
      p = PutHexByte(p, line.Data[i]);
    }
  }
  *p++ = '\n';
  out.append(text, static_cast<std::size_t>(p - text));
}

TSaveResult SaveTrace(const TKestruneTraceList& list, TTraceFormat format, const std::string& path,
                      const TTimeAnchor& anchor, std::string_view interfaceName, const TSaveProgress& progress) {
  TSaveResult result;
  const std::string where = "\"" + path + "\"";
  if (format == TTraceFormat::Candump && !IsValidInterfaceName(interfaceName)) {
    result.Error = "Cannot save the trace: the interface name must be 1 to 15 visible characters without blanks.";
    return result;
  }

  // Entries appended while saving belong to a later save: the count is fixed
  // now, so the progress total and the file agree.
  const int32_t total = list.Count();
  constexpr int32_t kProgressStep = 16384;
  auto cancelled = [&](int32_t done) { return progress && !progress(done, total); };
  if (cancelled(0)) {
    result.Cancelled = true;
    return result;
  }

  Platform::TReplacementFile file;
  std::string reason;
  if (!file.Create(path, reason)) {
    result.Error = "Cannot create " + where + ": " + reason + ".";
    return result;
  }

  constexpr std::size_t kFlushAt = std::size_t{1} << 20;
  std::string buffer;
  buffer.reserve(kFlushAt + 4096);
  TTraceWriter writer(format, anchor, interfaceName);
  auto flush = [&]() {
    if (file.Write(buffer.data(), buffer.size(), reason)) {
      buffer.clear();
      return true;
    }
    result.Error = "Cannot write " + where + ": " + reason + ".";
    return false;
  };

  if (format == TTraceFormat::Asc) {
    // An opened capture may step back in time: the earliest entry dates the file.
    std::optional<int64_t> earliest;
    TTraceClock clock(anchor);  // counts the ticks as the writer's own clock will
    for (int32_t i = 0; i < total; ++i) {
      const TKestruneTraceItem* item = list.ItemAt(i);
      if (item == nullptr) break;
      const int64_t micros = clock.WallMicros(item->TimeStamp()) + item->SubMillis();
      if (!earliest || micros < *earliest) earliest = micros;
    }
    if (earliest) writer.SetAscStart(*earliest);
  }
  writer.Begin(buffer);
  for (int32_t i = 0; i < total; ++i) {
    const TKestruneTraceItem* item = list.ItemAt(i);
    if (item == nullptr) {
      // Only a Clear during the save takes entries away.
      result.Error = "Cannot save " + where + ": the trace was cleared while it was being saved.";
      return result;
    }
    writer.Frame(buffer, *item);
    if (buffer.size() >= kFlushAt && !flush()) return result;
    if ((i + 1) % kProgressStep == 0 && i + 1 < total && cancelled(i + 1)) {
      result.Cancelled = true;
      return result;
    }
  }
  writer.End(buffer);
  if (!flush()) return result;
  if (cancelled(total)) {
    result.Cancelled = true;
    return result;
  }
  if (!file.Commit(reason)) {
    result.Error = "Cannot save " + where + ": " + reason + ".";
    return result;
  }
  result.Ok = true;
  result.Frames = total;
  return result;
}
