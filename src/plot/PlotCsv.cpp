/*
 * Writes the channels' samples in a time range as CSV by merging their series like sorted lists.
 * Each row takes the earliest pending time and one sample from every series that has a sample at
 * that time. Output collects in a buffer that is flushed to a replacement file about every
 * mebibyte. The progress callback is asked at the start, every 65536 rows, and once more before
 * the file is committed.
 */
#include "plot/PlotCsv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/FileReplace.h"
#include "plot/PlotChannel.h"

namespace {

// "12.345", "-0.250": milliseconds as seconds, exactly.
void AppendSeconds(std::string& out, int64_t ms) {
  if (ms < 0) out.push_back('-');
  // The magnitude is negated in unsigned arithmetic, so even the most negative value does not
  // overflow; -250 gives "-", then "0", then the fraction 250.
  const uint64_t magnitude = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
  out.append(std::to_string(magnitude / 1000));
  const auto fraction = static_cast<unsigned>(magnitude % 1000);
  // The fraction always takes three digits, so 5 ms gives ".005".
  const char digits[] = {'.', static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                         static_cast<char>('0' + fraction % 10)};
  out.append(digits, sizeof digits);
}

void AppendValue(std::string& out, double value) {
  char text[32];
  // to_chars with no format writes the shortest text that reads back as the same double.
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

}  // namespace

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

TPlotCsvResult WritePlotCsv(const std::vector<const TPlotChannel*>& channels, double t0, double t1,
                            const std::string& path, const TPlotCsvProgress& progress) {
  TPlotCsvResult result;
  const std::string where = "\"" + path + "\"";

  // The range is fixed now: samples appended while writing come after it.
  struct TCursor {
    const TPlotSeries* Series;
    int64_t Next;
    int64_t End;
  };
  std::vector<TCursor> cursors;
  int64_t total = 0;
  for (const TPlotChannel* channel : channels) {
    const TPlotSeries& series = channel->Series();
    // A NaN bound gives an empty range. Otherwise the range is the samples with t0 <= time <= t1,
    // and the max keeps the end from falling before the start when t1 < t0.
    const int64_t from = std::isnan(t0) ? series.Count() : series.LowerBound(t0 * 1000.0);
    const int64_t to = std::isnan(t1) ? from : std::max(from, series.UpperBound(t1 * 1000.0, from));
    cursors.push_back({&series, from, to});
    total += to - from;
  }
  int64_t done = 0;
  // Without a callback nothing cancels; `done` and `total` count samples, not rows.
  auto cancelled = [&]() { return progress && !progress(done, total); };
  if (cancelled()) {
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
  auto flush = [&]() {
    if (file.Write(buffer.data(), buffer.size(), reason)) {
      buffer.clear();
      return true;
    }
    result.Error = "Cannot write " + where + ": " + reason + ".";
    return false;
  };

  buffer.append("time_s");
  for (const TPlotChannel* channel : channels) {
    const std::string unit = channel->Unit();
    buffer.push_back(',');
    buffer.append(CsvField(unit.empty() ? channel->Name() : channel->Name() + " [" + unit + "]"));
  }
  buffer.push_back('\n');

  constexpr int64_t kProgressRows = 65536;
  int64_t rows = 0;
  // Two samples of one series at the same millisecond: the first row takes one, the next minimum
  // is the same time again, and the second sample gets its own row.
  for (;;) {
    int64_t now = std::numeric_limits<int64_t>::max();
    for (const TCursor& c : cursors)
      if (c.Next < c.End) now = std::min(now, c.Series->TimeMs(c.Next));
    if (now == std::numeric_limits<int64_t>::max()) break;
    AppendSeconds(buffer, now);
    for (TCursor& c : cursors) {
      buffer.push_back(',');
      if (c.Next < c.End && c.Series->TimeMs(c.Next) == now) {
        AppendValue(buffer, c.Series->Value(c.Next));
        ++c.Next;
        ++done;
      }
    }
    buffer.push_back('\n');
    ++rows;
    // Returning before Commit leaves `path` as it was.
    if (buffer.size() >= kFlushAt && !flush()) return result;
    if (rows % kProgressRows == 0 && cancelled()) {
      result.Cancelled = true;
      return result;
    }
  }
  if (!flush()) return result;
  // This last check sees done == total, so a cancel at the very end still keeps the old file.
  if (cancelled()) {
    result.Cancelled = true;
    return result;
  }
  if (!file.Commit(reason)) {
    result.Error = "Cannot write " + where + ": " + reason + ".";
    return result;
  }
  result.Ok = true;
  result.Rows = rows;
  return result;
}
