#pragma once
// PEAK-System's TRC trace files, versions 1.0 to 2.1, as PEAK's format
// document describes them. Lines that start with ';' are comments; the
// header's comments carry the version, the start time (days since
// 1899-12-30, local time) and, from 2.0 on, the column layout. Time offsets
// are milliseconds since that start. Examples (the test table):
//
//   1.0   "     1)      1841  0001  8  00 00 00 00 00 00 00 00"
//         "     2)      1842  12345678  0  RTR"                    (remote request)
//   1.1   "     1)      1841.0  Rx         0001  8  00 11 22 33 44 55 66 77"
//         "     2)      1842.5  Warng  FFFFFFFF  4  00 00 00 08  BUSHEAVY"   (status: an event)
//   1.2   "     1)      1841.0 1  Rx         0001  8  00 11 22 33 44 55 66 77"
//   1.3   "     1)      1841.0 1  Rx         0001 -  8    00 11 22 33 44 55 66 77"
//   2.0   "     1      1059.900 DT     0300 Rx 8    00 00 00 00 04 00 00 00"   ($COLUMNS=N,O,T,I,d,l,D)
//   2.1   "     1      1059.900 DT 1      0300 Rx -  8    00 00 00 00 04 00 00 00"  (N,O,T,B,I,d,R,L,D)
//         "     2      1060.000 RR 1  18EFC034 Rx -  4"        (remote request)
//         "     3      1061.000 ER 1  ..."                     (error frame: counted, skipped)
//         "     4      1062.000 FD 1      0300 Rx -  9    ..." (CAN FD: counted, skipped; also FB, FE, BI)
//         "     5      1063.000 ST 1  ..."                     (status, error counters, events: EC, EV, ST)
//
// An identifier of more than 4 hex digits (or above 7FF) is an extended one.
// The writer writes version 2.1 with CR LF line ends, as PEAK's tools do.
//
// Thread safety: each object belongs to one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/CaptureCodec.h"

class TTrcParser {
 public:
  TTrcParser();
  // One line (without its line break).
  TCaptureItem Line(std::string_view line, TCaptureFrame& frame);
  // True for a header line that only a TRC file has (";$FILEVERSION=...").
  static bool IsTrcHeader(std::string_view line);
  // Version as 10 * major + minor (10 for 1.0, 21 for 2.1).
  int Version() const { return FVersion; }
  std::optional<int64_t> EpochOffsetMicros() const { return StartMicros; }

 private:
  TCaptureItem Comment(std::string_view line);
  TCaptureItem Version1(std::string_view line, TCaptureFrame& frame);
  TCaptureItem Version2(std::string_view line, TCaptureFrame& frame);

  int FVersion = 10;
  std::string Columns;  // one letter per column
  std::optional<int64_t> StartMicros;
};

class TTrcWriter {
 public:
  explicit TTrcWriter(std::string_view interfaceName = "can0");
  // The header waits for the first frame, whose time it names; End writes it
  // (dated `emptyMicros`) when no frame came.
  void Frame(std::string& out, const TFrameOut& frame);
  void End(std::string& out, int64_t emptyMicros);

 private:
  void Header(std::string& out, int64_t startMicros);

  std::string Interface;
  bool HeaderWritten = false;
  int64_t StartMicros = 0;
  uint64_t Number = 0;
};
