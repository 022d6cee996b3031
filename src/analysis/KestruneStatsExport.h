#pragma once
// The statistics file: the statistics of one capture as a JSON object.
//
//   {"rate": 500000, "duration_s": 3.021, "bus_load_percent": 12.5,
//    "bus_bits": 188812, "frames": 1510, "untracked_frames": 0,
//    "link": {"bytes": 32590, "frames": 1510, "service_frames": 2,
//             "noise_bytes": 600, "frame_bytes": 31990, "pending_bytes": 0},
//    "ids": [
//     {"id": 291, "extended": false, "remote": false, "count": 151, "frames_per_s": 50,
//      "period_ms": {"min": 15, "mean": 20, "max": 25, "stddev": 5}, "dlc": 8, "data": "0011223344556677"},
//     ...]}
//
// - "rate": the CAN bit rate (bit/s) the capture was started with.
// - "duration_s": from the capture's start to its end, in seconds (ms steps).
// - "bus_load_percent": bus bits (CanFrameBits, no stuff bits) over duration
//   and rate, in percent; null when the rate is not positive or the duration
//   is zero.
// - "link": the parser's counters (TKestruneLinkStats): bytes = frame_bytes +
//   noise_bytes + pending_bytes; frames are data frames.
// - "ids": one entry per row (identifier and frame kind), in the frame
//   table's order; "id" is the identifier as a number, "data" the latest data
//   bytes (dlc of them) in hexadecimal. A row with fewer than two frames, or
//   all of them in one millisecond, has "frames_per_s" 0; without two frames
//   every period figure is 0. "stddev" is the population standard deviation.
// - "untracked_frames": frames of rows beyond TKestruneStats::kMaxRows, which
//   count in "frames" and the bus load but have no entry in "ids".
//
// Thread safety: the functions keep no state; the statistics may be read while
// the reader thread still writes them (each row is then one consistent state).

#include <cstdint>
#include <string>

#include "analysis/KestruneStats.h"
#include "protocol/KestrunePacketParser.h"

// The document, with a final line break. nowTick ends the duration of a
// capture that is still running.
std::string StatsToJson(const TKestruneStats& stats, const TKestruneLinkStats& link, uint32_t nowTick);

// Writes the document to `path`: complete or not at all (a temporary file in
// the same folder, renamed over `path`; a failure leaves what was there).
// On failure `error` names the file and the system's reason.
bool SaveStatsFile(const std::string& path, const TKestruneStats& stats, const TKestruneLinkStats& link,
                   uint32_t nowTick, std::string& error);
