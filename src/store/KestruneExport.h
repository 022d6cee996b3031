#pragma once
// Captures in the formats that other CAN tools read: the candump log of
// can-utils and Vector ASC, besides our own trace lines; and through the
// writers of capture/ PEAK TRC 2.1, pcapng and pcap (SocketCAN) and Vector
// BLF, the binary ones byte strings in the same `out` (see
// TTraceWriter::IsBinary).
//
//   candump: (1436509052.249713) can0 123#DEADBEEF      (seconds since the epoch)
//            (1436509052.259713) can0 12345678#R8       (remote request, DLC 8)
//   ASC:     date Fri Jul 10 06:17:32.249 am 2015       (local time of the first frame)
//            base hex  timestamps absolute
//            no internal events logged
//            Begin Triggerblock Fri Jul 10 06:17:32.249 am 2015
//               0.000713 1  123             Rx   d 4 DE AD BE EF
//               0.010713 1  12345678x       Rx   r 8
//            End TriggerBlock
//   trace:   ts: 500  id: 123  l: 2  data: 0A FF
//
// Both foreign formats write what a classic CAN frame can be and what every
// reader of them accepts: an identifier of 11 (standard) or 29 (extended)
// bits, and a DLC of at most 8 with at most 8 data bytes (candump's raw DLC
// notation on request, SetRawDlc). The trace format keeps everything as
// received. SaveTrace dates an ASC file with its earliest entry.
//
// Thread safety: a TTraceWriter belongs to one thread at a time. SaveTrace
// reads the list with ItemAt while the reader thread may go on appending; the
// caller must not Clear the list until SaveTrace has returned.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/KestruneGeneral.h"
#include "store/KestruneTimeAnchor.h"
#include "store/KestruneTrace.h"

enum class TTraceFormat { Trace, Candump, Asc, Trc, Pcapng, Pcap, Blf };

// "trace", "candump", "asc", "trc", "pcapng", "pcap", "blf" (exact, lower
// case) as given to the capture tools.
bool ParseTraceFormat(std::string_view text, TTraceFormat& format);
const char* TraceFormatName(TTraceFormat format);
// The usual file extension, with its dot: ".txt", ".log", ".asc", ".trc",
// ".pcapng", ".pcap", ".blf".
const char* TraceFormatExtension(TTraceFormat format);
// The format a file name's extension names (any case); false for none.
bool TraceFormatOfPath(std::string_view path, TTraceFormat& format);
// pcapng, pcap and BLF: bytes for a file, never for a terminal.
bool IsBinaryTraceFormat(TTraceFormat format);

// An interface name that a candump line can carry: 1 to 15 visible ASCII
// characters (no blank or control character), like a Linux interface name.
bool IsValidInterfaceName(std::string_view name);

// Turns frames into lines, one call per frame, in order of arrival. Every call
// appends to `out` and never clears it; nothing is allocated once `out` has
// room for the text. A typical sink:
//
//   TTraceWriter writer(TTraceFormat::Candump, manager.TimeAnchor(), "can0");
//   std::string text;
//   writer.Begin(text);
//   for each frame: { writer.Frame(text, frame); if (text.size() >= 65536) { out.write(text); text.clear(); } }
//   writer.End(text); out.write(text);
class TTraceWriter {
 public:
  // `interfaceName` goes into candump lines; an invalid one (see
  // IsValidInterfaceName, which callers check first) is written as "can0".
  TTraceWriter(TTraceFormat format, const TTimeAnchor& anchor, std::string_view interfaceName = "can0");
  ~TTraceWriter();
  TTraceWriter(const TTraceWriter&) = delete;
  TTraceWriter& operator=(const TTraceWriter&) = delete;

  // The file header. ASC dates its header with the first frame, so its
  // header comes with the first Frame call (or End, when there is none).
  void Begin(std::string& out);
  void Frame(std::string& out, const TKestruneTraceItem& item);
  void Frame(std::string& out, const TCanFrame& frame);
  // A frame whose wall-clock time is known to the microsecond (one read from
  // a capture file), instead of being counted from the anchor and its tick.
  // The trace format still writes the frame's tick.
  void FrameAt(std::string& out, const TCanFrame& frame, int64_t wallMicros);
  void End(std::string& out);

  TTraceFormat Format() const { return FFormat; }
  bool IsBinary() const { return IsBinaryTraceFormat(FFormat); }
  // BLF's file header with the final sizes and counts, once End has been
  // called: a writer that can go back writes it over the file's first bytes.
  // Empty for the other formats, whose headers need no second look.
  std::string FinalHeader() const;

  // candump: write a classic frame's DLC of 9 to 15 as can-utils does
  // ("123#1122334455667788_C", "123#R8_C"), instead of as DLC 8. can-utils
  // reads it; python-can 4.1 stops at such a line, so only a conversion of
  // a file that already had them asks for it.
  void SetRawDlc(bool keep) { RawDlc = keep; }
  // ASC: the instant the header dates and every offset counts from; by
  // default the first frame's. A capture that steps back in time passes its
  // earliest frame's here, before the first frame, so that every offset
  // keeps its value and order without going negative (python-can skips
  // lines with a negative time). Without it, an earlier frame is written
  // with a negative offset, which can-utils' asc2log and our reader take.
  void SetAscStart(int64_t wallMicros);

  // The longest line Frame writes in the text formats, line break included.
  // (A BLF Frame call may append a whole container of up to 128 KiB.)
  static constexpr std::size_t kMaxLineLength = 128;

 private:
  struct TLine {
    uint32_t Id;
    uint32_t Tick;
    int32_t Dlc;
    bool Remote;
    bool Standard;
    const uint8_t* Data;
  };
  void WriteCandump(std::string& out, const TLine& line, int64_t wallMicros);
  void WriteAsc(std::string& out, const TLine& line, int64_t wallMicros);
  void WriteAscHeader(std::string& out, int64_t startMicros);
  void Write(std::string& out, const TLine& line, int64_t wallMicros);

  TTraceFormat FFormat;
  TTraceClock Clock;
  int64_t AnchorMicros;  // dates an ASC file without frames
  int64_t AscStartMicros = 0;  // the instant the ASC header's date names
  bool AscHeaderWritten = false;
  bool AscStartGiven = false;
  bool RawDlc = false;
  char Interface[16] = {};
  std::size_t InterfaceLength = 0;
  std::string Scratch;  // one trace line, reused
  std::unique_ptr<class TTrcWriter> Trc;
  std::unique_ptr<class TPcapWriter> Pcap;
  std::unique_ptr<class TBlfWriter> Blf;
};

struct TSaveResult {
  bool Ok = false;
  bool Cancelled = false;  // the progress callback said stop; Error stays empty
  std::string Error;       // one sentence for an error box, naming the file
  int32_t Frames = 0;      // entries written when Ok
};

// Called on the saving thread with the entries written so far and the number
// being saved: at the start (0), every 16384 entries, and once all are written
// but before the file takes the user's name (total). Returning false cancels.
using TSaveProgress = std::function<bool(int64_t done, int64_t total)>;

// Writes the entries the list holds when the save begins to `path`, replacing
// any file there only when the whole capture is written: a failed or cancelled
// save leaves the file under `path` as it was (or absent) and no temporary
// file behind. The path is in the platform's file-name encoding (bytes on
// POSIX, UTF-8 on Windows). Memory use does not depend on the capture's size.
TSaveResult SaveTrace(const TKestruneTraceList& list, TTraceFormat format, const std::string& path,
                      const TTimeAnchor& anchor, std::string_view interfaceName = "can0",
                      const TSaveProgress& progress = nullptr);
