#pragma once
// The plotted signals' samples as CSV: a header, then one row per instant
// in time order.
//
//   time_s,0C1 word 0 LE,200 byte 0,"Speed, front [km/h]"
//   0.000,32768,,
//   0.010,32790,17,12.5
//
// The first column is the time in seconds to the millisecond; then one
// column per signal, named "name [unit]" (just the name without a unit),
// holding the signal's value at that instant or nothing. Samples of
// different signals at the same millisecond share a row; a second sample of
// one signal at the same millisecond starts another row, so every sample in
// the range is written exactly once. Values are written in the shortest form
// that reads back as the same double. Fields are quoted as RFC 4180 asks
// (only where they hold a comma, a quote or a line break); lines end in
// "\n".
//
// Thread safety: reads the channels' series; the caller keeps them unchanged
// except for appends (which fall outside the range taken at the start).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TPlotChannel;

struct TPlotCsvResult {
  bool Ok = false;
  bool Cancelled = false;  // the progress callback said stop; Error stays empty
  std::string Error;       // one sentence for an error box, naming the file
  int64_t Rows = 0;        // data rows written when Ok
};

// Called with the samples written so far and the number being written: at
// the start (0), every 65536 rows, and at the end (total). Returning false
// cancels.
using TPlotCsvProgress = std::function<bool(int64_t done, int64_t total)>;

// Writes the samples with t0 <= time <= t1 (seconds) of `channels`, in that
// column order, to `path` (the platform's file-name encoding). The file
// appears under `path` only once it is complete; a failed or cancelled write
// leaves whatever was there. Memory use does not depend on the sample count.
TPlotCsvResult WritePlotCsv(const std::vector<const TPlotChannel*>& channels, double t0, double t1,
                            const std::string& path, const TPlotCsvProgress& progress = nullptr);

// The field as CSV writes it: quoted, with quotes doubled, when it holds a
// comma, a quote, a CR or a LF; as it is otherwise.
std::string CsvField(const std::string& text);
