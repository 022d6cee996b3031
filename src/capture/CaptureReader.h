#pragma once
// Reads CAN captures that other tools (and ours) write: candump logs and
// Vector ASC files, told apart by their content, never by the file's name.
// PEAK TRC (capture/TrcFormat.h), pcap and pcapng (capture/PcapFormat.h) and
// Vector BLF (capture/BlfFormat.h) are read through the same calls; a binary
// format that cannot be read further (cut short, corrupt) ends the reading
// with an error naming the byte offset, keeping the frames before it.
//
//   candump: (1436509052.249713) can0 123#DEADBEEF        3 or 8 hex digits, either case
//            (1436509052.259713) can0 12345678#R8  R      remote request (ID#R, ID#R<dlc>), a direction flag
//            (1436509052.269713) can0 123#1122334455667788_C   raw DLC 9..F of a classic frame (also R8_C)
//   ASC:     date Fri Jul 10 06:17:32.249 am 2015
//            base hex  timestamps absolute                (or dec, relative)
//            Begin Triggerblock Fri Jul 10 06:17:32.249 am 2015
//               0.000713 1  123             Rx   d 4 DE AD BE EF
//               0.010713 1  12345678x       Tx   r 8
//               0.020000 1  7E8  Rx  d 8 03 41 0C 1A F8 55 55 55  Length = 230000 BitCount = 118 ID = 2024
//              -0.001000 1  123             Rx   d 1 11    (before the block's start)
//            End TriggerBlock
//
// Reading is streaming: a file of any size is read in pieces of a fixed size,
// line by line, and each call of Next yields the next frame. Lines that are no
// frame are skipped: header lines and ASC events (statistics, chip status,
// J1939 transport summaries, comments) count as events; error frames and
// CAN FD frames (which our frame record cannot hold) are counted on their
// own; lines that cannot be understood count as bad lines. None of them stops
// the reading. Only a file that cannot be opened or read, whose first lines
// are no capture at all, that has no frame in its first MiB or a line longer
// than 64 KiB, ends it with an error. A UTF-8 byte-order mark before the
// first line is skipped.
//
//   TCaptureReader reader;
//   if (!reader.Open(path)) show(reader.Error());
//   TCaptureFrame f;
//   while (reader.Next(f)) { use(f.Frame, f.RelativeMicros); progress(reader.BytesConsumed(), reader.TotalBytes()); }
//   if (!reader.Error().empty()) show(reader.Error());
//   reader.Counts().BadLines, .FdFrames, .ErrorFrames ...
//
// Stopping early is just not calling Next again.
//
// Times. Micros is the frame's time as the file gives it: for candump the
// seconds since the Unix epoch, for ASC the time since the trigger block's
// start (relative timestamps added up). RelativeMicros counts from the
// capture's first frame, and Frame.TimeStamp carries it in milliseconds (the
// tick the trace shows). EpochOffsetMicros, when known, turns Micros into
// microseconds since the Unix epoch: 0 for candump, the ASC header's local
// date converted for ASC.
//
// Thread safety: a reader belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureCodec.h"
#include "platform/InputFile.h"
#include "protocol/KestruneGeneral.h"

enum class TCaptureFormat { Unknown, Candump, Asc, Trc, Pcap, Pcapng, Blf };

const char* CaptureFormatName(TCaptureFormat format);

struct TCaptureFrame {
  TCanFrame Frame;             // Dlc as the file gives it (an ASC DLC of 9..F keeps its 8 data bytes)
  int64_t Micros = 0;          // the file's own clock
  int64_t RelativeMicros = 0;  // since the capture's first frame
};

struct TCaptureCounts {
  uint64_t Lines = 0;        // every line read, blank ones included (binary formats: every record)
  uint64_t Frames = 0;       // frames yielded
  uint64_t Events = 0;       // header lines, ASC events, comments
  uint64_t ErrorFrames = 0;  // skipped
  uint64_t FdFrames = 0;     // skipped: CAN FD frames
  uint64_t BadLines = 0;     // skipped: not understood
};

class TCaptureReader {
 public:
  TCaptureReader();
  ~TCaptureReader();
  TCaptureReader(const TCaptureReader&) = delete;
  TCaptureReader& operator=(const TCaptureReader&) = delete;

  // Starts reading a file; false, with Error(), when it cannot be opened
  // (or, for TKind::RegularFile, is a pipe or a device).
  bool Open(const std::string& path, Platform::TInputFile::TKind kind = Platform::TInputFile::TKind::Any);
  // Reading ended because the input's interrupt handle fired (a stop request).
  bool Interrupted() const { return Input.Interrupted(); }
  // Starts reading standard input; `name` stands for it in messages.
  void OpenStandardInput(const std::string& name = "standard input");
  // Starts reading text held in memory (copied).
  void OpenText(std::string_view text, const std::string& name);

  // The next frame; false at the end of the capture or on an error.
  bool Next(TCaptureFrame& frame);
  // The same, but gives up for now (Later) once about `maxBytes` of lines
  // that are no frame have gone by, so that a caller with a time budget
  // (the window's loader) gets control back whatever the file holds.
  enum class TNext { Frame, Later, End };
  TNext NextWithin(TCaptureFrame& frame, uint64_t maxBytes);
  // True when the next call of Next must read from the source first, which
  // may wait (a pipe): the moment for a consumer to pass on what it has.
  bool WouldRead() const;

  // Empty unless reading failed: one sentence naming the file.
  const std::string& Error() const { return FError; }
  TCaptureFormat Format() const { return FFormat; }
  const TCaptureCounts& Counts() const { return FCounts; }
  // Bytes of the source taken so far, and the source's size when it has one.
  uint64_t BytesConsumed() const { return FConsumed; }
  std::optional<uint64_t> TotalBytes() const { return FTotal; }
  std::optional<int64_t> EpochOffsetMicros() const;

  static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
  // No tool writes lines this long: a longer one (a binary file, /dev/zero,
  // a file with no line end) ends the reading with an error naming its
  // offset, instead of being searched for its end for ever.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;
  // A source with no frame (nor error or CAN FD frame) in this many bytes is
  // no capture.
  static constexpr uint64_t kMaxBytesBeforeFrame = uint64_t{1} << 20;

 private:
  enum class TLine { Frame, Event, ErrorFrame, Fd, Bad, Blank };

  void Reset(const std::string& name);
  bool Refill();
  // Moves the unread bytes to the front, makes room when `grow` and the
  // buffer is full, and reads what the input has; false at its end.
  bool ReadMore(bool grow);
  bool TakeLine(std::string_view& line);
  TLine Line(std::string_view line, TCaptureFrame& frame);
  TLine CandumpLine(std::string_view line, TCaptureFrame& frame);
  TLine AscLine(std::string_view line, TCaptureFrame& frame);
  TLine AscHeaderLine(std::string_view line);
  // The other formats (files of their own).
  struct TBytes;
  bool DetectBinary();
  bool NeedBytes(std::size_t count);
  bool BinaryNext(TCaptureFrame& frame);
  bool DetectTrc(std::string_view line, TCaptureFrame& frame, TLine& result);
  static TLine LineOf(TCaptureItem item);
  std::unique_ptr<TBytes> Bytes;
  std::unique_ptr<TBinaryCaptureParser> Binary;
  std::unique_ptr<class TTrcParser> Trc;

  Platform::TInputFile Input;
  bool FromMemory = false;
  std::string Name;
  std::vector<char> Buffer;
  std::size_t Pos = 0;
  std::size_t End = 0;
  bool Eof = false;
  std::string FError;
  TCaptureFormat FFormat = TCaptureFormat::Unknown;
  TCaptureCounts FCounts;
  uint64_t FConsumed = 0;
  std::optional<uint64_t> FTotal;
  uint64_t UndetectedLines = 0;
  std::optional<int64_t> FirstMicros;

  // ASC state
  bool AscDecimal = false;
  bool AscRelative = false;
  int64_t AscLastMicros = 0;
  std::optional<int64_t> AscDateMicros;     // from the "date" line
  std::optional<int64_t> AscTriggerMicros;  // from "Begin Triggerblock", which wins
};
