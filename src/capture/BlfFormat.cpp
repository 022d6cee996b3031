/*
 * Reads and writes Vector BLF capture files. The reader takes one record per call from a byte
 * window: first the file header, then top-level objects. Containers are unpacked into a buffer
 * (`Inner`), and the objects inside, which may straddle containers, are parsed from there, so a
 * frame never depends on where the container boundaries fall. The writer builds 48-byte
 * CAN_MESSAGE objects into `Pending` and cuts it into containers of `kContainerBytes`, compressed
 * with zlib where the build has it. The header's sizes and counts are known only at the end, which
 * is what FinalHeader is for.
 */
#include "capture/BlfFormat.h"

#include <algorithm>
#include <vector>

#ifndef KESTRUNE_HAVE_ZLIB
#define KESTRUNE_HAVE_ZLIB 0
#endif
#if KESTRUNE_HAVE_ZLIB
#include <zlib.h>
#endif

#include "capture/CaptureReader.h"

using namespace CaptureCodec;

namespace {

constexpr uint32_t kCanMessage = 1;
constexpr uint32_t kCanError = 2;
constexpr uint32_t kLogContainer = 10;
constexpr uint32_t kCanErrorExt = 73;
constexpr uint32_t kCanMessage2 = 86;
constexpr uint32_t kCanFdMessage = 100;
constexpr uint32_t kCanFdMessage64 = 101;
constexpr uint32_t kCanFdError64 = 104;
constexpr uint32_t kExtended = 0x80000000;
// No object, and no container's content, comes near this: larger ones are
// taken as corruption rather than allocated.
constexpr uint32_t kMaxObject = 16 * 1024 * 1024;

bool IsSignature(const uint8_t* p, const char* text) { return std::memcmp(p, text, 4) == 0; }

std::string At(uint64_t offset) { return " at byte offset " + std::to_string(offset); }

class TBlfParser final : public TBinaryCaptureParser {
 public:
  const std::string& Problem() const override { return FProblem; }
  std::optional<int64_t> EpochOffsetMicros() const override { return StartMicros; }

  // Buffered container data is drained first; only when it yields Blank (an incomplete object) is
  // the next top-level object read. Each container counts as one Event record; its frames come out
  // on the calls that follow.
  TCaptureItem Next(TCaptureBytes& in, TCaptureFrame& frame) override {
    if (!HeaderRead) return FileHeader(in);
    for (;;) {
      const TCaptureItem inner = InnerObject(frame, in.Offset());
      if (inner != TCaptureItem::Blank) return inner;
      if (!in.Need(16)) {
        // A clean end needs both no more file bytes and nothing but zero bytes left in the buffer.
        // An object left half-read at the end of the last container is reported as truncation.
        if (in.Available() == 0) {
          // What is left of the containers must be padding.
          const bool rest = std::any_of(Inner.begin() + static_cast<std::ptrdiff_t>(InnerPos), Inner.end(),
                                        [](uint8_t b) { return b != 0; });
          if (rest) return Stop("an object is cut short at the end of the file" + At(in.Offset()));
          return TCaptureItem::End;
        }
        return Stop("an object header is cut short" + At(in.Offset()));
      }
      const uint8_t* p = in.Data();
      const uint64_t offset = in.Offset();
      if (!IsSignature(p, "LOBJ")) return Stop("no object signature" + At(offset));
      const uint32_t size = Le32(p + 8);
      const uint32_t type = Le32(p + 12);
      if (size < 16 || size > kMaxObject)
        return Stop("an object claims a size of " + std::to_string(size) + " bytes" + At(offset));
      if (!in.Need(size)) return Stop("an object is cut short" + At(offset));
      // Need may move the window, so the pointer taken before it is stale.
      p = in.Data();
      // Drops the already parsed bytes before appending, so `Inner` holds only unread data and
      // does not grow with the file.
      CompactInner();
      if (type == kLogContainer) {
        if (size < 32) return Stop("a container is too short" + At(offset));
        const uint16_t method = Le16(p + 16);
        const uint32_t declared = Le32(p + 24);
        if (method == 0) {
          Inner.insert(Inner.end(), p + 32, p + size);
        } else if (method == 2) {
#if KESTRUNE_HAVE_ZLIB
          // `declared` is trusted only up to kMaxObject. If the data unpacks to less than that,
          // the final resize trims the buffer; if it would unpack to more, uncompress fails and
          // the appended space is removed again.
          if (declared > kMaxObject) return Stop("a container claims " + std::to_string(declared) + " bytes" + At(offset));
          const std::size_t before = Inner.size();
          Inner.resize(before + declared);
          uLongf length = declared;
          const int rc = uncompress(Inner.data() + before, &length, p + 32, size - 32);
          if (rc != Z_OK) {
            Inner.resize(before);
            return Stop("a compressed container cannot be unpacked" + At(offset));
          }
          Inner.resize(before + length);
#else
          (void)declared;
          return Stop("compressed containers cannot be read by this build (no zlib)" + At(offset));
#endif
        } else {
          return Stop("a container uses the unknown compression method " + std::to_string(method) + At(offset));
        }
      } else {
        // An object outside any container is read like one inside.
        Inner.insert(Inner.end(), p, p + size);
      }
      in.Skip(size);
      // Padding to the next object, when the file has it.
      const std::size_t padding = size % 4;
      // Need may fail at the end of the file. Skipping only what is there accepts a last object
      // whose padding is missing.
      if (padding != 0) {
        in.Need(padding);
        in.Skip(std::min(padding, in.Available()));
      }
      if (type == kLogContainer) return TCaptureItem::Event;
    }
  }

 private:
  TCaptureItem FileHeader(TCaptureBytes& in) {
    // Accepted header sizes run from 72, the bytes up to the end of the two time stamps, to 64
    // KiB. Anything else is taken as a file that is not BLF.
    if (!in.Need(8) || !IsSignature(in.Data(), "LOGG")) return Stop("no BLF file header" + At(in.Offset()));
    const uint32_t size = Le32(in.Data() + 4);
    if (size < 72 || size > 65536) return Stop("the file header claims " + std::to_string(size) + " bytes" + At(4));
    if (!in.Need(size)) return Stop("the file header is cut short" + At(in.Offset()));
    // SYSTEMTIME fields are u16 in this order: year, month, weekday (at t+4, not needed), day,
    // hour, minute, second, millisecond.
    const uint8_t* t = in.Data() + 40;  // start time
    TCivilTime c;
    c.Year = Le16(t);
    c.Month = Le16(t + 2);
    c.Day = Le16(t + 6);
    c.Hour = Le16(t + 8);
    c.Minute = Le16(t + 10);
    c.Second = Le16(t + 12);
    c.Micros = int64_t{Le16(t + 14)} * 1000;
    // A start time out of range leaves StartMicros empty, so EpochOffsetMicros reports no known
    // epoch offset and the file is still read.
    if (c.Year >= 1970 && c.Year <= 9999 && c.Month >= 1 && c.Month <= 12 && c.Day >= 1 && c.Day <= 31 &&
        c.Hour < 24 && c.Minute < 60 && c.Second < 60 && c.Micros < 1000000)
      StartMicros = LocalToEpochMicros(c);
    in.Skip(size);
    HeaderRead = true;
    return TCaptureItem::Event;
  }

  void CompactInner() {
    if (InnerPos == 0) return;
    Inner.erase(Inner.begin(), Inner.begin() + static_cast<std::ptrdiff_t>(InnerPos));
    InnerPos = 0;
  }

  // The next object of the containers read so far; Blank when it needs more.
  TCaptureItem InnerObject(TCaptureFrame& frame, uint64_t fileOffset) {
    for (;;) {
      const std::size_t available = Inner.size() - InnerPos;
      if (available < 16) return TCaptureItem::Blank;
      const uint8_t* p = Inner.data() + InnerPos;
      // Between objects inside a container, up to 7 padding bytes are skipped by searching for the
      // next "LOBJ". With at least 16 bytes available, every signature probe stays inside the
      // buffer.
      if (!IsSignature(p, "LOBJ")) {
        // Padding before the next object.
        std::size_t skip = 1;
        while (skip < 8 && !IsSignature(p + skip, "LOBJ")) ++skip;
        // A signature found too close to the end of the buffered data waits for the next container
        // (Blank) instead of skipping ahead now.
        if (skip == 8 || available < skip + 16) {
          if (skip == 8) return Stop("no object signature in a container's data before byte offset " +
                                     std::to_string(fileOffset));
          return TCaptureItem::Blank;
        }
        InnerPos += skip;
        continue;
      }
      const uint16_t headerSize = Le16(p + 4);
      const uint16_t headerVersion = Le16(p + 6);
      const uint32_t size = Le32(p + 8);
      const uint32_t type = Le32(p + 12);
      if (size < 16 || size > kMaxObject || headerSize > size)
        return Stop("an object claims a size of " + std::to_string(size) + " bytes before byte offset " +
                    std::to_string(fileOffset));
      if (available < size) return TCaptureItem::Blank;
      // Advancing before any of the checks below means an object ending as Event, Bad or Fd is
      // consumed all the same.
      InnerPos += size;
      if (headerVersion != 1 && headerVersion != 2) return TCaptureItem::Event;
      if (headerSize < (headerVersion == 1 ? 32 : 40)) return TCaptureItem::Event;
      const uint32_t flags = Le32(p + 16);
      const uint64_t stamp = Le64(p + 24);
      // Flags 1 means 10 µs units, anything else nanoseconds. Capping the 10 µs count at 2^58
      // keeps the multiplication by 10 (about 2.9e18) below the int64 limit.
      const int64_t micros = flags == 1 ? static_cast<int64_t>(std::min<uint64_t>(stamp, uint64_t{1} << 58)) * 10
                                        : static_cast<int64_t>(stamp / 1000);
      const uint8_t* body = p + headerSize;
      const uint32_t length = size - headerSize;
      TCanFrame& f = frame.Frame;
      switch (type) {
        case kCanMessage:
        // Body layout: channel u16, flags u8 at 2, DLC at 3, identifier at 4, 8 data bytes at 8.
        // The DLC is kept up to 15, but at most 8 bytes are copied; for example, DLC 12 gives Dlc
        // 12 with 8 data bytes.
        case kCanMessage2: {
          if (length < 16) return TCaptureItem::Bad;
          const uint32_t id = Le32(body + 4);
          f = TCanFrame();
          f.Standard = (id & kExtended) == 0;
          f.Id = id & (f.Standard ? 0x7FFu : 0x1FFFFFFFu);
          f.Remote = (body[2] & 0x80) != 0;
          f.Dlc = std::min<int32_t>(body[3], 15);
          if (!f.Remote) std::memcpy(f.Data, body + 8, std::min<int32_t>(f.Dlc, 8));
          frame.Micros = micros;
          return TCaptureItem::Frame;
        }
        case kCanFdMessage: {
          if (length < 20) return TCaptureItem::Bad;
          // The EDL bit at byte 13 marks a real CAN FD frame (Fd, skipped). Without it the frame
          // is classic and is read.
          if ((body[13] & 0x01) != 0) return TCaptureItem::Fd;
          const uint32_t id = Le32(body + 4);
          f = TCanFrame();
          f.Standard = (id & kExtended) == 0;
          f.Id = id & (f.Standard ? 0x7FFu : 0x1FFFFFFFu);
          f.Remote = (body[2] & 0x80) != 0;
          f.Dlc = std::min<int32_t>(body[3], 15);
          // The copy is limited by the DLC, 8 bytes, the object's own valid-byte count (byte 14),
          // and what the object really holds past offset 20, so a short or inconsistent object
          // never reads beyond itself.
          const uint32_t bytes = std::min<uint32_t>({static_cast<uint32_t>(f.Dlc), 8u, body[14], length - 20});
          if (!f.Remote) std::memcpy(f.Data, body + 20, bytes);
          frame.Micros = micros;
          return TCaptureItem::Frame;
        }
        case kCanFdMessage64: {
          if (length < 40) return TCaptureItem::Bad;
          const uint32_t fdFlags = Le32(body + 12);
          if ((fdFlags & 0x1000) != 0) return TCaptureItem::Fd;
          const uint32_t id = Le32(body + 4);
          f = TCanFrame();
          f.Standard = (id & kExtended) == 0;
          f.Id = id & (f.Standard ? 0x7FFu : 0x1FFFFFFFu);
          f.Remote = (fdFlags & 0x10) != 0;
          // CAN_FD_MESSAGE_64 keeps the DLC at byte 1 and the valid-byte count at byte 2, with its
          // data starting at body offset 40.
          f.Dlc = std::min<int32_t>(body[1], 15);
          const uint32_t bytes = std::min<uint32_t>({static_cast<uint32_t>(f.Dlc), 8u, body[2], length - 40});
          if (!f.Remote) std::memcpy(f.Data, body + 40, bytes);
          frame.Micros = micros;
          return TCaptureItem::Frame;
        }
        case kCanError:
        case kCanErrorExt:
        case kCanFdError64: return TCaptureItem::ErrorFrame;
        default: return TCaptureItem::Event;
      }
    }
  }

  TCaptureItem Stop(std::string text) {
    FProblem = std::move(text);
    return TCaptureItem::Stop;
  }

  bool HeaderRead = false;
  std::optional<int64_t> StartMicros;
  std::vector<uint8_t> Inner;  // containers' content not yet taken
  std::size_t InnerPos = 0;
  std::string FProblem;
};

// Writes the eight u16 fields of a SYSTEMTIME in local time, with milliseconds truncated from
// microseconds.
void PutSystemTime(std::string& out, int64_t epochMicros) {
  const TCivilTime t = LocalTimeOfMicros(epochMicros);
  for (const int v : {t.Year, t.Month, t.WeekDay, t.Day, t.Hour, t.Minute, t.Second, static_cast<int>(t.Micros / 1000)})
    PutLe16(out, static_cast<uint16_t>(v));
}

}  // namespace

bool LooksLikeBlf(const uint8_t* data, std::size_t size) { return size >= 4 && IsSignature(data, "LOGG"); }

std::unique_ptr<TBinaryCaptureParser> MakeBlfParser() { return std::make_unique<TBlfParser>(); }

bool BlfCompressionAvailable() { return KESTRUNE_HAVE_ZLIB != 0; }

// Pending can overshoot kContainerBytes by less than one 48-byte object before Flush runs, so the
// extra room avoids a reallocation.
TBlfWriter::TBlfWriter() { Pending.reserve(kContainerBytes + 256); }

std::string TBlfWriter::HeaderBytes() const {
  std::string h;
  h.reserve(kHeaderSize);
  h.append("LOGG", 4);
  PutLe32(h, kHeaderSize);
  // Application 0 (none of Vector's), version 0.0.0; the logging library
  // version that readers expect of a current file: 2.6.8.1.
  h.append("\0\0\0\0\x02\x06\x08\x01", 8);
  PutLe64(h, FileBytes);
  PutLe64(h, UncompressedBytes);
  // Objects counts frames only. Containers are not included.
  PutLe32(h, static_cast<uint32_t>(Objects));
  PutLe32(h, 0);
  PutSystemTime(h, StartMicros);
  // With no frame yet, LastMicros equals StartMicros, so the stop time is never before the start.
  PutSystemTime(h, std::max(LastMicros, StartMicros));
  h.append(kHeaderSize - h.size(), '\0');
  return h;
}

std::string TBlfWriter::FinalHeader() const { return HeaderBytes(); }

void TBlfWriter::Header(std::string& out, int64_t startMicros) {
  // The header's start time has milliseconds: object times count from that
  // instant, so start plus offset is each frame's time to the microsecond.
  StartMicros = LastMicros = FloorDiv(startMicros, 1000) * 1000;
  out.append(HeaderBytes());
  FileBytes = kHeaderSize;
  HeaderWritten = true;
}

void TBlfWriter::Frame(std::string& out, const TFrameOut& frame) {
  // The first frame's own time dates the file.
  if (!HeaderWritten) Header(out, frame.WallMicros);
  LastMicros = std::max(LastMicros, frame.WallMicros);
  // A frame earlier than the start, for example from a clock stepped back, is written at offset 0.
  const uint64_t nanos = static_cast<uint64_t>(std::max<int64_t>(frame.WallMicros - StartMicros, 0)) * 1000;
  // Object header: header size 32, header version 1, object size 48, type 1 (CAN_MESSAGE), then
  // flags at 16 and the time stamp at 24. The body follows at 32 in the reader's CAN_MESSAGE
  // layout.
  char object[48] = {'L', 'O', 'B', 'J', 32, 0, 1, 0, 48, 0, 0, 0, 1, 0, 0, 0,
                     2,   0,   0,   0,   0,  0, 0, 0};  // flags 2: nanoseconds
  for (int i = 0; i < 8; ++i) object[24 + i] = static_cast<char>(nanos >> (8 * i));
  object[32] = 1;  // channel 1
  object[34] = static_cast<char>(frame.Remote ? 0x80 : 0);
  const int dlc = std::clamp<int32_t>(frame.Dlc, 0, 15);
  object[35] = static_cast<char>(dlc);
  uint32_t id = frame.Id & (frame.Standard ? 0x7FFu : 0x1FFFFFFFu);
  if (!frame.Standard) id |= kExtended;
  for (int i = 0; i < 4; ++i) object[36 + i] = static_cast<char>(id >> (8 * i));
  if (!frame.Remote && frame.Data != nullptr) std::memcpy(object + 40, frame.Data, std::min(dlc, 8));
  Pending.append(object, sizeof object);
  ++Objects;
  // Example: 2731 objects make 131088 bytes. The first 131072 go into a container, and the last 16
  // bytes of that object stay in Pending to begin the next container.
  if (Pending.size() >= kContainerBytes) Flush(out, kContainerBytes);
}

void TBlfWriter::End(std::string& out, int64_t emptyMicros) {
  if (!HeaderWritten) Header(out, emptyMicros);
  while (!Pending.empty()) Flush(out, std::min(Pending.size(), kContainerBytes));
}

// One container with the first `bytes` of the pending objects (an object may
// continue in the next).
void TBlfWriter::Flush(std::string& out, std::size_t bytes) {
  const char* data = Pending.data();
  std::size_t stored = bytes;
  uint16_t method = 0;
#if KESTRUNE_HAVE_ZLIB
  uLongf length = compressBound(static_cast<uLong>(bytes));
  if (Compressed.size() < length) Compressed.resize(length);
  // If compression fails, the same container is written with method 0 and the raw bytes.
  if (compress2(reinterpret_cast<Bytef*>(Compressed.data()), &length, reinterpret_cast<const Bytef*>(data), bytes,
                Z_BEST_SPEED) == Z_OK) {
    data = Compressed.data();
    stored = length;
    method = 2;
  }
#endif
  // Container header: "LOBJ", header size 16, version 1, size, type 10, method u16 at 16, 6
  // reserved bytes, uncompressed size u32 at 24, 4 reserved bytes. The data starts at 32, where
  // the reader looks for it.
  const std::size_t start = out.size();
  const uint32_t size = static_cast<uint32_t>(32 + stored);
  out.append("LOBJ", 4);
  PutLe16(out, 16);
  PutLe16(out, 1);
  PutLe32(out, size);
  PutLe32(out, kLogContainer);
  PutLe16(out, method);
  out.append(6, '\0');
  PutLe32(out, static_cast<uint32_t>(bytes));
  out.append(4, '\0');
  out.append(data, stored);
  // Padding of (size % 4) bytes, matching what the reader skips after each top-level object.
  out.append(size % 4, '\0');
  FileBytes += out.size() - start;
  // Counts each container as if it were stored uncompressed, header included. This starts from the
  // header size set in the member's initializer.
  UncompressedBytes += 32 + bytes;
  Pending.erase(0, bytes);
}
