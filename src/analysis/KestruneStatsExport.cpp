/*
 * Renders the statistics of one capture as a single JSON string and can write that string to a
 * file. StatsToJson takes one Summary at nowTick and one sorted copy of the rows from Rows(). It
 * then appends, in a fixed order, the capture totals, the parser's link counters and one object
 * per row, using the small Append helpers. SaveStatsFile renders the whole document first and then
 * hands it to a replacement file in three steps (create, write, commit), stopping at the first
 * step that fails.
 */
#include "analysis/KestruneStatsExport.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "platform/FileReplace.h"

namespace {

void AppendUnsigned(std::string& out, uint64_t value) {
  // 24 characters hold the 20 digits of the largest uint64_t, so to_chars cannot run out of room
  // and result.ptr always marks the end of the digits.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

// The shortest text that reads back as the same double; JSON has no NaN or
// infinity, so those (which the statistics never produce) become null.
void AppendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // 32 characters are more than the 24 that the shortest round-trip text of any finite double
  // needs.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void AppendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

void AppendRow(std::string& out, const TKestruneRowStats& row) {
  out += "{\"id\": ";
  AppendUnsigned(out, row.Id);
  out += ", \"extended\": ";
  AppendBool(out, !row.Standard);
  out += ", \"remote\": ";
  AppendBool(out, row.Remote);
  out += ", \"count\": ";
  AppendUnsigned(out, row.Count);
  out += ", \"frames_per_s\": ";
  AppendNumber(out, row.FramesPerSecond());
  out += ", \"period_ms\": {\"min\": ";
  // A row without a period writes 0 for min and max, the same value that mean and stddev return
  // for such a row.
  AppendUnsigned(out, row.Periods() > 0 ? row.PeriodMinMs : 0);
  out += ", \"mean\": ";
  AppendNumber(out, row.PeriodMeanMs());
  out += ", \"max\": ";
  AppendUnsigned(out, row.Periods() > 0 ? row.PeriodMaxMs : 0);
  out += ", \"stddev\": ";
  AppendNumber(out, row.PeriodStdDevMs());
  out += "}, \"dlc\": ";
  AppendUnsigned(out, static_cast<uint64_t>(row.Dlc));
  out += ", \"data\": \"";
  // A remote row writes an empty "data" string whatever its Dlc. Any other row writes its first
  // Dlc bytes, so Dlc 3 gives six hex digits.
  for (int i = 0; i < row.Dlc && !row.Remote; ++i) AppendHexByte(out, row.Data[i]);
  out += "\"}";
}

}  // namespace

std::string StatsToJson(const TKestruneStats& stats, const TKestruneLinkStats& link, uint32_t nowTick) {
  const TKestruneStatsSummary summary = stats.Summary(nowTick);
  const std::vector<TKestruneRowStats> rows = stats.Rows();
  std::string out;
  // This is only an estimate to avoid regrowth, e.g. 100 rows reserve 20512 characters. A longer
  // document simply grows the string.
  out.reserve(512 + rows.size() * 200);
  out += "{\"rate\": ";
  AppendDecimal(out, summary.Rate);
  out += ", \"duration_s\": ";
  // Milliseconds become seconds, so 3021 ms is written as 3.021.
  AppendNumber(out, static_cast<double>(summary.DurationMs()) / 1000.0);
  out += ", \"bus_load_percent\": ";
  double load = 0;
  // When BusLoadPercent returns false (rate not positive or duration zero), the document holds
  // null instead of a number.
  if (summary.BusLoadPercent(load))
    AppendNumber(out, load);
  else
    out += "null";
  out += ",\n \"bus_bits\": ";
  AppendUnsigned(out, summary.BusBits);
  out += ", \"frames\": ";
  AppendUnsigned(out, summary.Frames);
  out += ", \"untracked_frames\": ";
  AppendUnsigned(out, summary.UntrackedFrames);
  out += ",\n \"link\": {\"bytes\": ";
  AppendUnsigned(out, link.Bytes);
  out += ", \"frames\": ";
  AppendUnsigned(out, link.DataFrames);
  out += ", \"service_frames\": ";
  AppendUnsigned(out, link.ServiceFrames);
  out += ", \"noise_bytes\": ";
  AppendUnsigned(out, link.NoiseBytes);
  out += ", \"frame_bytes\": ";
  AppendUnsigned(out, link.FrameBytes);
  out += ", \"pending_bytes\": ";
  AppendUnsigned(out, link.PendingBytes);
  out += "},\n \"ids\": [";
  for (size_t i = 0; i < rows.size(); ++i) {
    // The first entry is preceded only by a line break and indentation, each later one also by a
    // comma. With no rows the list is written as "[]".
    out += i == 0 ? "\n  " : ",\n  ";
    AppendRow(out, rows[i]);
  }
  out += "]}\n";
  return out;
}

bool SaveStatsFile(const std::string& path, const TKestruneStats& stats, const TKestruneLinkStats& link,
                   uint32_t nowTick, std::string& error) {
  const std::string json = StatsToJson(stats, link, nowTick);
  Platform::TReplacementFile file;
  std::string reason;
  // The conditions short-circuit: Write runs only after Create succeeds, and Commit only after
  // Write succeeds. reason then holds the text of the step that failed.
  if (!file.Create(path, reason) || !file.Write(json.data(), json.size(), reason) || !file.Commit(reason)) {
    error = "cannot write the statistics file " + path + ": " + reason;
    return false;
  }
  return true;
}
