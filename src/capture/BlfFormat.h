#pragma once
// Vector's binary logging format (BLF), as its public descriptions lay it out
// (Vector publishes no format document). All numbers are little-endian.
//
//   file header   "LOGG", header size (144), application and library
//                 versions, file size, uncompressed size, object count, start
//                 and stop time (Windows SYSTEMTIME: year, month, weekday,
//                 day, hour, minute, second, millisecond; local time)
//   object        "LOBJ", header size, header version, object size, object
//                 type, then by header version
//                   1: flags, client index, object version, time stamp (u64)
//                   2: flags, time-stamp status, reserved, object version,
//                      time stamp (u64), original time stamp (u64)
//                 flags 1: time stamp in 10 µs, 2: in nanoseconds; followed
//                 by (object size % 4) bytes of padding
//   container     object type 10 at the top level: compression method (0
//                 none, 2 zlib), reserved, uncompressed size, reserved, then
//                 the data: objects, which may continue in the next container
//
// Objects read (the test table):
//   1  CAN_MESSAGE       channel u16, flags u8 (0x01 sent, 0x80 remote), DLC u8,
//                        identifier u32 (0x80000000: extended), 8 data bytes
//   86 CAN_MESSAGE2      the same, followed by frame length and bit count
//   100 CAN_FD_MESSAGE   channel, flags, DLC, identifier, frame length, bit
//                        count, FD flags (0x01 EDL), valid bytes, data: a CAN FD
//                        frame is counted and skipped; one without EDL is a
//                        classic frame and is read
//   101 CAN_FD_MESSAGE_64  likewise (flags u32 at 12: 0x1000 EDL, 0x10 remote)
//   2, 73, 104  CAN_ERROR, CAN_ERROR_EXT, CAN_FD_ERROR_64: counted, skipped
//   any other object: an event
//
// The writer writes CAN_MESSAGE objects (header version 1, nanoseconds) in
// zlib-compressed containers of 128 KiB of objects each (uncompressed where
// the build has no zlib). The file header's sizes and counts are known only
// at the end: FinalHeader gives it again with them, for a caller that can
// write over the start of its file; readers that ignore them (python-can)
// take the file as streamed.
//
// Thread safety: each object belongs to one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "capture/CaptureCodec.h"

bool LooksLikeBlf(const uint8_t* data, std::size_t size);
std::unique_ptr<TBinaryCaptureParser> MakeBlfParser();
// False in a build without zlib: compressed containers can be neither read
// nor written (the writer stores its containers uncompressed).
bool BlfCompressionAvailable();

class TBlfWriter {
 public:
  static constexpr std::size_t kHeaderSize = 144;
  static constexpr std::size_t kContainerBytes = 128 * 1024;

  TBlfWriter();
  // The header comes with the first frame, whose time it names; End writes
  // the last container (and the header, dated `emptyMicros`, when no frame came).
  void Frame(std::string& out, const TFrameOut& frame);
  void End(std::string& out, int64_t emptyMicros);
  // The 144-byte file header with the sizes and counts of everything
  // written so far.
  std::string FinalHeader() const;

 private:
  void Header(std::string& out, int64_t startMicros);
  void Flush(std::string& out, std::size_t bytes);
  std::string HeaderBytes() const;

  bool HeaderWritten = false;
  int64_t StartMicros = 0;
  int64_t LastMicros = 0;
  uint64_t Objects = 0;
  uint64_t FileBytes = 0;
  uint64_t UncompressedBytes = kHeaderSize;
  std::string Pending;     // objects not yet in a container
  std::string Compressed;  // scratch
};
