/*
 * Reads and writes pcap and pcapng captures of SocketCAN frames. TPcapParser and TPcapngParser
 * each turn the bytes handed in as TCaptureBytes into one item per call of Next. Each call checks
 * that a whole header or block is present, decodes it, then skips past it, so a record that is cut
 * short or claims an absurd length stops the reading with a message naming its byte offset. Both
 * pass the packet bytes through LinkFrame, which strips a cooked header when there is one, and
 * then SocketCanFrame, which decodes the 16-byte record. TPcapWriter writes matching files: Begin
 * once, then Frame for each record.
 */
#include "capture/PcapFormat.h"

#include <algorithm>
#include <vector>

#include "capture/CaptureReader.h"

using namespace CaptureCodec;

namespace {

// Flag bits at the top of the 32-bit identifier word of a SocketCAN record; the identifier lies
// below them.
constexpr uint32_t kEff = 0x80000000;
constexpr uint32_t kRtr = 0x40000000;
constexpr uint32_t kErr = 0x20000000;
constexpr uint32_t kLinkSocketCan = 227;
constexpr uint32_t kLinkSll = 113;
constexpr uint32_t kLinkSll2 = 276;
constexpr uint16_t kProtoCan = 0x000C;
constexpr uint16_t kProtoCanFd = 0x000D;
constexpr uint16_t kProtoCanXl = 0x000E;
// Larger records are no CAN capture's: taken as corruption rather than
// waited for.
constexpr uint32_t kMaxPacket = 256 * 1024;
// The upper bound on a pcapng block's length; a larger claim stops the reading as corruption
// instead of being buffered.
constexpr uint32_t kMaxBlock = 16 * 1024 * 1024;

// The section header type reads the same in either byte order (bytes 0A 0D 0D 0A), so it can be
// recognized before the order is known.
constexpr uint32_t kShb = 0x0A0D0D0A;
constexpr uint32_t kIdb = 1;
constexpr uint32_t kObsoletePacket = 2;
constexpr uint32_t kSpb = 3;
constexpr uint32_t kEpb = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;

std::string At(uint64_t offset) { return " at byte offset " + std::to_string(offset); }

// One SocketCAN record (after any cooked header).
TCaptureItem SocketCanFrame(const uint8_t* p, std::size_t length, bool bigEndian, TCaptureFrame& frame) {
  // Below 8 bytes there is not even an identifier and a length.
  if (length < 8) return TCaptureItem::Bad;
  // The top bit of the length byte marks a CAN XL record, which is counted with the CAN FD frames.
  if ((p[4] & 0x80) != 0) return TCaptureItem::Fd;  // CAN XL
  const uint8_t len = p[4];
  // A 72-byte record, the FD flag 0x04 or a length above 8 each mean CAN FD.
  if (length == 72 || (p[5] & 0x04) != 0 || len > 8) return TCaptureItem::Fd;
  const uint32_t raw = bigEndian ? Be32(p) : Le32(p);
  if ((raw & kErr) != 0) return TCaptureItem::ErrorFrame;
  TCanFrame& f = frame.Frame;
  // Cleared first so that the data and flags of the previous frame cannot carry over into this
  // one.
  f = TCanFrame();
  f.Standard = (raw & kEff) == 0;
  f.Id = raw & (f.Standard ? 0x7FFu : 0x1FFFFFFFu);
  f.Remote = (raw & kRtr) != 0;
  f.Dlc = len;
  // An 8-byte frame whose byte 7 holds 9..15 keeps that raw DLC; for example DLC 12 with 8 data
  // bytes, like candump's _C suffix.
  if (len == 8 && p[7] > 8 && p[7] <= 15) f.Dlc = p[7];
  // Remote requests take no data; otherwise at most len bytes are copied, and fewer when the
  // record holds less than 8 + len bytes.
  if (!f.Remote) std::memcpy(f.Data, p + 8, std::min<std::size_t>(len, length - 8));
  return TCaptureItem::Frame;
}

TCaptureItem LinkFrame(uint32_t link, const uint8_t* p, std::size_t length, TCaptureFrame& frame) {
  switch (link) {
    // Under link type 227 the identifier is in network byte order; inside a cooked header it is
    // read as little-endian.
    case kLinkSocketCan: return SocketCanFrame(p, length, true, frame);
    case kLinkSll:
    case kLinkSll2: {
      // LINUX_SLL has a 16-byte header with the protocol at offset 14; LINUX_SLL2 has a 20-byte
      // header with the protocol first. Protocols other than CAN count as events, not as bad data.
      const std::size_t header = link == kLinkSll ? 16 : 20;
      if (length < header) return TCaptureItem::Bad;
      const uint16_t protocol = link == kLinkSll ? Be16(p + 14) : Be16(p);
      if (protocol == kProtoCanFd || protocol == kProtoCanXl) return TCaptureItem::Fd;
      if (protocol != kProtoCan) return TCaptureItem::Event;
      return SocketCanFrame(p + header, length - header, false, frame);
    }
    default: return TCaptureItem::Event;
  }
}

bool KnownLink(uint32_t link) { return link == kLinkSocketCan || link == kLinkSll || link == kLinkSll2; }

// Time stamps in units of 1/unitsPerSecond, as microseconds.
int64_t ToMicros(uint64_t stamp, uint64_t unitsPerSecond, int64_t offsetSeconds) {
  // Whole seconds and the remainder are scaled separately in 128 bits. For example, stamp
  // 1500000000123456789 at 10^9 units per second gives 1500000000 s and 123456 µs, which is
  // 1500000000123456 µs.
  const unsigned __int128 micros =
      static_cast<unsigned __int128>(stamp / unitsPerSecond) * 1000000u +
      static_cast<unsigned __int128>(stamp % unitsPerSecond) * 1000000u / unitsPerSecond;
  // Both the stamp and its sum with the interface's offset are held within ±INT64_MAX/2.
  const __int128 total = static_cast<__int128>(std::min<unsigned __int128>(micros, INT64_MAX / 2)) +
                         static_cast<__int128>(offsetSeconds) * 1000000;
  return static_cast<int64_t>(std::clamp<__int128>(total, -(INT64_MAX / 2), INT64_MAX / 2));
}

class TPcapParser final : public TBinaryCaptureParser {
 public:
  const std::string& Problem() const override { return FProblem; }
  std::optional<int64_t> EpochOffsetMicros() const override { return 0; }

  TCaptureItem Next(TCaptureBytes& in, TCaptureFrame& frame) override {
    // The first call reads only the 24-byte file header and yields an event; every later call
    // reads one packet.
    if (!HeaderRead) {
      if (!in.Need(24)) return Stop("the file header is cut short" + At(in.Offset()));
      const uint8_t* p = in.Data();
      const uint32_t magic = Le32(p);
      if (magic == 0xA1B2C3D4 || magic == 0xA1B23C4D) {
        Big = false;
      } else if (Be32(p) == 0xA1B2C3D4 || Be32(p) == 0xA1B23C4D) {
        Big = true;
      } else {
        return Stop("no pcap file header" + At(in.Offset()));
      }
      // The magic, read in the file's own order, sets the unit of the fraction field: nanoseconds
      // for A1B23C4D, otherwise microseconds.
      Nanos = U32(p) == 0xA1B23C4D;
      Link = U32(p + 20) & 0xFFFF;
      if (!KnownLink(Link))
        return Stop("link type " + std::to_string(Link) + " carries no SocketCAN frames" + At(in.Offset() + 20));
      in.Skip(24);
      HeaderRead = true;
      return TCaptureItem::Event;
    }
    if (!in.Need(16)) {
      // Running out exactly at a packet boundary is the normal end; a partial header is an error.
      if (in.Available() == 0) return TCaptureItem::End;
      return Stop("a packet header is cut short" + At(in.Offset()));
    }
    const uint8_t* p = in.Data();
    const uint32_t caplen = U32(p + 8);
    // The length is checked before waiting for that many bytes, so a garbage length cannot make
    // the reader buffer gigabytes.
    if (caplen > kMaxPacket) return Stop("a packet claims " + std::to_string(caplen) + " bytes" + At(in.Offset()));
    if (!in.Need(16 + std::size_t{caplen})) return Stop("a packet is cut short" + At(in.Offset()));
    p = in.Data();
    const uint32_t fraction = U32(p + 4);
    // For example, seconds 1436509052 with a nanosecond fraction of 249713000 give
    // 1436509052249713 µs.
    frame.Micros = static_cast<int64_t>(U32(p)) * 1000000 + (Nanos ? fraction / 1000 : fraction);
    const TCaptureItem item = LinkFrame(Link, p + 16, caplen, frame);
    // The record is skipped whatever LinkFrame made of it, so a bad or non-CAN packet costs only
    // itself.
    in.Skip(16 + std::size_t{caplen});
    return item;
  }

 private:
  uint32_t U32(const uint8_t* p) const { return Big ? Be32(p) : Le32(p); }
  TCaptureItem Stop(std::string text) {
    FProblem = std::move(text);
    return TCaptureItem::Stop;
  }

  bool HeaderRead = false;
  bool Big = false;
  bool Nanos = false;
  uint32_t Link = 0;
  std::string FProblem;
};

class TPcapngParser final : public TBinaryCaptureParser {
 public:
  const std::string& Problem() const override { return FProblem; }
  std::optional<int64_t> EpochOffsetMicros() const override { return 0; }

  TCaptureItem Next(TCaptureBytes& in, TCaptureFrame& frame) override {
    // A clean end needs a section header first, so an empty input is an error, not an empty
    // capture.
    if (!in.Need(12)) {
      if (in.Available() == 0 && SectionSeen) return TCaptureItem::End;
      return Stop("a block header is cut short" + At(in.Offset()));
    }
    const uint8_t* p = in.Data();
    const uint64_t offset = in.Offset();
    // A new section header resets the byte order and the interfaces, because interface numbers
    // hold only within their own section.
    if (Le32(p) == kShb) {
      const uint32_t order = Le32(p + 8);
      if (order == kByteOrderMagic) {
        Big = false;
      } else if (Be32(p + 8) == kByteOrderMagic) {
        Big = true;
      } else {
        return Stop("a section header has no byte-order mark" + At(offset));
      }
      SectionSeen = true;
      Interfaces.clear();
    } else if (!SectionSeen) {
      return Stop("no section header block" + At(offset));
    }
    const uint32_t type = U32(p);
    const uint32_t length = U32(p + 4);
    // A block is at least 12 bytes (type, length, closing length) and a multiple of 4. A section
    // header also needs its byte-order mark, version and section length, which makes 28 bytes.
    if (length < 12 || length % 4 != 0 || length > kMaxBlock || (type == kShb && length < 28))
      return Stop("a block claims a length of " + std::to_string(length) + " bytes" + At(offset));
    if (!in.Need(length)) return Stop("a block is cut short" + At(offset));
    p = in.Data();
    // The closing copy of the length must match the opening one; this checks both the framing and
    // the byte order.
    if (U32(p + length - 4) != length) return Stop("a block's closing length differs from its opening one" + At(offset));
    const TCaptureItem item = Block(type, p, length, frame);
    in.Skip(length);
    // The problem texts that Block writes carry no offset, so the block's start is added here.
    if (item == TCaptureItem::Stop) FProblem += At(offset);
    return item;
  }

 private:
  struct TInterface {
    uint32_t Link = 0;
    uint32_t SnapLength = 0;
    uint64_t UnitsPerSecond = 1000000;
    int64_t OffsetSeconds = 0;
  };

  TCaptureItem Block(uint32_t type, const uint8_t* p, uint32_t length, TCaptureFrame& frame) {
    switch (type) {
      case kShb: return TCaptureItem::Event;
      case kIdb: {
        if (length < 20) return Stop("an interface description is too short");
        TInterface face;
        // The link type is at 8 (16 bits, followed by 2 reserved bytes), the snapshot length at
        // 12, and the options start at 16.
        face.Link = U16(p + 8);
        face.SnapLength = U32(p + 12);
        // Options: code, length, value padded to 4 bytes; code 0 ends them.
        for (uint32_t at = 16; at + 4 <= length - 4;) {
          const uint16_t code = U16(p + at);
          const uint16_t size = U16(p + at + 2);
          if (code == 0) break;
          if (at + 4 + size > length - 4) break;
          const uint8_t* value = p + at + 4;
          // With the top bit set, the exponent is a power of 2, otherwise a power of 10: 6 gives
          // 1000000 units per second and 0x8A gives 1024. An exponent whose power does not fit in
          // 64 bits keeps the default.
          if (code == 9 && size >= 1) {  // if_tsresol
            const uint8_t r = value[0];
            const unsigned exponent = r & 0x7Fu;
            if ((r & 0x80) != 0) {
              if (exponent <= 63) face.UnitsPerSecond = uint64_t{1} << exponent;
            } else if (exponent <= 19) {
              uint64_t units = 1;
              for (unsigned i = 0; i < exponent; ++i) units *= 10;
              face.UnitsPerSecond = units;
            }
          } else if (code == 14 && size >= 8) {  // if_tsoffset, seconds
            face.OffsetSeconds = static_cast<int64_t>(Big ? Be64(value) : Le64(value));
            // Held within ±2^40 seconds, about 35000 years.
            face.OffsetSeconds = std::clamp<int64_t>(face.OffsetSeconds, -(int64_t{1} << 40), int64_t{1} << 40);
          }
          // Values are padded to 4 bytes, so an option of size 5 moves the cursor by 12.
          at += 4 + ((size + 3u) & ~3u);
        }
        Interfaces.push_back(face);
        return TCaptureItem::Event;
      }
      case kEpb:
      case kObsoletePacket: {
        if (length < 32) return Stop("a packet block is too short");
        // The obsolete packet block holds a 16-bit interface number where the enhanced block holds
        // 32 bits.
        const uint32_t id = type == kEpb ? U32(p + 8) : U16(p + 8);
        // A packet that names an interface not yet described is a bad item; it does not end the
        // reading.
        if (id >= Interfaces.size()) return TCaptureItem::Bad;
        const TInterface& face = Interfaces[id];
        const uint32_t caplen = U32(p + 20);
        // The data starts at 28 and must fit before the 4-byte closing length.
        if (caplen > length - 32) return Stop("a packet is longer than its block");
        const uint64_t stamp = (static_cast<uint64_t>(U32(p + 12)) << 32) | U32(p + 16);
        frame.Micros = LastMicros = ToMicros(stamp, face.UnitsPerSecond, face.OffsetSeconds);
        return LinkFrame(face.Link, p + 28, caplen, frame);
      }
      case kSpb: {
        // No time stamp: the frame takes the one before it.
        if (length < 16 || Interfaces.empty()) return TCaptureItem::Bad;
        // Only the original length is given, at 8. The captured bytes are bounded by the block
        // (12-byte header, 4-byte closing length) and by the snapshot length of interface 0, the
        // interface all simple packets use.
        uint32_t caplen = std::min(U32(p + 8), length - 16);
        if (Interfaces[0].SnapLength != 0) caplen = std::min(caplen, Interfaces[0].SnapLength);
        frame.Micros = LastMicros;
        return LinkFrame(Interfaces[0].Link, p + 12, caplen, frame);
      }
      default: return TCaptureItem::Event;
    }
  }

  uint16_t U16(const uint8_t* p) const { return Big ? Be16(p) : Le16(p); }
  uint32_t U32(const uint8_t* p) const { return Big ? Be32(p) : Le32(p); }
  TCaptureItem Stop(std::string text) {
    FProblem = std::move(text);
    return TCaptureItem::Stop;
  }

  bool SectionSeen = false;
  bool Big = false;
  std::vector<TInterface> Interfaces;
  int64_t LastMicros = 0;
  std::string FProblem;
};

void PutSocketCan(std::string& out, const TFrameOut& frame) {
  // The identifier is masked to its width before the flags are added, so stray high bits cannot
  // pass for EFF, RTR or ERR.
  uint32_t id = frame.Id & (frame.Standard ? 0x7FFu : 0x1FFFFFFFu);
  if (!frame.Standard) id |= kEff;
  if (frame.Remote) id |= kRtr;
  PutBe32(out, id);
  // A DLC of 9..15 is written as length 8 with the raw DLC in byte 7; Dlc 12 gives 08 00 00 0C.
  const int dlc = std::clamp<int32_t>(frame.Dlc, 0, 15);
  const int len = std::min(dlc, 8);
  char rest[12] = {};
  rest[0] = static_cast<char>(len);
  if (dlc > 8) rest[3] = static_cast<char>(dlc);
  if (!frame.Remote && frame.Data != nullptr) std::memcpy(rest + 4, frame.Data, static_cast<std::size_t>(len));
  out.append(rest, sizeof rest);
}

}  // namespace

bool LooksLikePcap(const uint8_t* p, std::size_t size) {
  if (size < 4) return false;
  const uint32_t le = Le32(p), be = Be32(p);
  return le == 0xA1B2C3D4 || le == 0xA1B23C4D || be == 0xA1B2C3D4 || be == 0xA1B23C4D;
}

bool LooksLikePcapng(const uint8_t* p, std::size_t size) { return size >= 4 && Le32(p) == kShb; }

std::unique_ptr<TBinaryCaptureParser> MakePcapParser(TPcapKind kind) {
  if (kind == TPcapKind::Pcap) return std::make_unique<TPcapParser>();
  return std::make_unique<TPcapngParser>();
}

TPcapWriter::TPcapWriter(TPcapKind kind, std::string_view interfaceName) : Kind(kind), Interface(interfaceName) {}

void TPcapWriter::Begin(std::string& out) {
  if (Kind == TPcapKind::Pcap) {
    // Little-endian pcap 2.4 with the microsecond magic, zone and accuracy 0, and snapshot length
    // 65535.
    PutLe32(out, 0xA1B2C3D4);
    PutLe16(out, 2);
    PutLe16(out, 4);
    PutLe32(out, 0);  // time zone
    PutLe32(out, 0);  // accuracy
    PutLe32(out, 0xFFFF);
    PutLe32(out, kLinkSocketCan);
    return;
  }
  // Section header: byte-order mark, version 1.0, length unknown (-1).
  PutLe32(out, kShb);
  PutLe32(out, 28);
  PutLe32(out, kByteOrderMagic);
  PutLe16(out, 1);
  PutLe16(out, 0);
  PutLe64(out, ~uint64_t{0});
  PutLe32(out, 28);
  // One interface: SocketCAN, its name, microseconds (if_tsresol 6).
  const std::string name = Interface.substr(0, 64);
  const uint32_t namePadded = (static_cast<uint32_t>(name.size()) + 3u) & ~3u;
  // The size is 20 fixed bytes, plus the name option if any, 8 for if_tsresol and 4 for the end of
  // options; "can0" gives 20 + 8 + 8 + 4 = 40.
  const uint32_t length = 20 + (name.empty() ? 0 : 4 + namePadded) + 8 + 4;
  PutLe32(out, kIdb);
  PutLe32(out, length);
  PutLe16(out, static_cast<uint16_t>(kLinkSocketCan));
  PutLe16(out, 0);
  PutLe32(out, 0);  // no snapshot limit
  if (!name.empty()) {
    PutLe16(out, 2);  // if_name
    PutLe16(out, static_cast<uint16_t>(name.size()));
    out.append(name);
    out.append(namePadded - name.size(), '\0');
  }
  PutLe16(out, 9);  // if_tsresol
  PutLe16(out, 1);
  out.append("\x06\0\0\0", 4);
  PutLe32(out, 0);  // end of options
  PutLe32(out, length);
}

void TPcapWriter::Frame(std::string& out, const TFrameOut& frame) {
  // Times before the Unix epoch are written as 0.
  const uint64_t micros = static_cast<uint64_t>(std::max<int64_t>(frame.WallMicros, 0));
  if (Kind == TPcapKind::Pcap) {
    PutLe32(out, static_cast<uint32_t>(micros / 1000000));
    PutLe32(out, static_cast<uint32_t>(micros % 1000000));
    PutLe32(out, 16);
    PutLe32(out, 16);
    PutSocketCan(out, frame);
    return;
  }
  PutLe32(out, kEpb);
  // The 48 bytes are 28 of header, the 16-byte record and 4 of closing length. The interface is 0,
  // the only one Begin describes, and the stamp is in microseconds, high word first.
  PutLe32(out, 48);
  PutLe32(out, 0);
  PutLe32(out, static_cast<uint32_t>(micros >> 32));
  PutLe32(out, static_cast<uint32_t>(micros));
  PutLe32(out, 16);
  PutLe32(out, 16);
  PutSocketCan(out, frame);
  PutLe32(out, 48);
}
