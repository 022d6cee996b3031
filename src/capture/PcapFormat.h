#pragma once
// Wireshark's capture files, pcap and pcapng, holding CAN frames the way
// Linux's SocketCAN hands them out (link type 227, LINUX_SOCKETCAN), or
// inside Linux "cooked" captures (link types 113 and 276, LINUX_SLL and
// LINUX_SLL2, protocol 0x000C), which is what capturing on "any" gives.
//
// A SocketCAN frame is 16 bytes:
//
//   offset  size  field
//   0       4     identifier with flags: 0x80000000 extended (EFF), 0x40000000
//                 remote request (RTR), 0x20000000 error frame (ERR); network
//                 byte order under link type 227, the capturing machine's
//                 (little-endian in practice) inside a cooked capture
//   4       1     length 0..8 (up to 64 for CAN FD)
//   5       1     flags (0x04: a CAN FD frame)
//   6       1     reserved
//   7       1     the DLC 9..15 of an 8-byte classic frame, else 0
//   8       8     data (64 bytes for CAN FD: a 72-byte record)
//
// Examples (the test table):
//   00 00 01 23  04 00 00 00  DE AD BE EF 00 00 00 00   123#DEADBEEF
//   92 34 56 78  00 00 00 00  ...                       12345678#R (EFF|RTR)
//   00 00 07 FF  08 00 00 0C  11 22 33 44 55 66 77 88   7FF#1122334455667788_C
//   20 00 00 04  08 ...                                 an error frame: counted, skipped
//
// pcap: a 24-byte header (magic A1B2C3D4 for microseconds, A1B23C4D for
// nanoseconds, in either byte order) then a 16-byte header per packet.
// pcapng: blocks (section header, interface description with if_tsresol and
// if_tsoffset, enhanced, simple and obsolete packet blocks; others skipped),
// several sections and interfaces, either byte order.
//
// The writers write what every reader takes: pcapng with one interface at
// microsecond resolution, or pcap with microseconds, little-endian, link type
// 227, one 16-byte record per frame.
//
// Thread safety: each object belongs to one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "capture/CaptureCodec.h"

enum class TPcapKind { Pcap, Pcapng };

// The first bytes of a pcap or pcapng file, when these are.
bool LooksLikePcap(const uint8_t* data, std::size_t size);
bool LooksLikePcapng(const uint8_t* data, std::size_t size);

std::unique_ptr<TBinaryCaptureParser> MakePcapParser(TPcapKind kind);

class TPcapWriter {
 public:
  explicit TPcapWriter(TPcapKind kind, std::string_view interfaceName = "can0");
  void Begin(std::string& out);
  void Frame(std::string& out, const TFrameOut& frame);

 private:
  TPcapKind Kind;
  std::string Interface;
};
