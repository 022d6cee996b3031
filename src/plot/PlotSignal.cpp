/*
 * Turns a matched trace entry into a plotted value: each extractor first checks that the frame's
 * carried length reaches every byte it reads, then assembles one byte or a 16-bit word and widens
 * it to a double, signed or unsigned. The Name members build the labels shown in the header.
 */
#include "plot/PlotSignal.h"

#include <algorithm>

namespace {

// The data bytes a frame really carries: its length, never more than the 8
// stored.
int CarriedBytes(const TKestruneTraceItem& item) { return std::clamp(item.Dlc(), 0, 8); }

}  // namespace

std::string TPlotMatcher::IdText() const {
  std::string text;
  AppendHexId(text, Id, Standard);
  return text;
}

bool TPlotByteExtractor::Value(const TKestruneTraceItem& item, double& out) const {
  if (Offset < 0 || Offset >= CarriedBytes(item)) return false;
  const uint8_t byte = item.Data(Offset);
  // Going through int8_t makes 0xFF read as -1 when signed and as 255 otherwise.
  out = Signed ? static_cast<double>(static_cast<int8_t>(byte)) : static_cast<double>(byte);
  return true;
}

std::string TPlotByteExtractor::Name() const {
  return "byte " + std::to_string(Offset) + (Signed ? " signed" : "");
}

bool TPlotWordExtractor::Value(const TKestruneTraceItem& item, double& out) const {
  // The second byte must be carried too: with Dlc 7 the highest offset accepted is 5, since bytes
  // 5 and 6 are the last pair.
  if (Offset < 0 || Offset + 1 >= CarriedBytes(item)) return false;
  const uint8_t first = item.Data(Offset);
  const uint8_t second = item.Data(Offset + 1);
  const uint16_t word = Order == TByteOrder::LittleEndian ? static_cast<uint16_t>(first | second << 8)
                                                          : static_cast<uint16_t>(first << 8 | second);
  out = Signed ? static_cast<double>(static_cast<int16_t>(word)) : static_cast<double>(word);
  return true;
}

std::string TPlotWordExtractor::Name() const {
  return "word " + std::to_string(Offset) + (Order == TByteOrder::LittleEndian ? " LE" : " BE") +
         (Signed ? " signed" : "");
}
