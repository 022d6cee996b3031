// A host's arbitrary bytes to kestrune-bridge: the line reader keeps no line
// beyond its bound and loses none, and every line parses to a command whose
// rate index, when it names one, is a standard rate.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "slcan/Slcan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSlcanLineReader reader;
  size_t seen = 0;
  // Fed in two pieces, so that a line cut between reads is covered too.
  const size_t half = size / 2;
  auto onLine = [&](std::string_view line) {
    ++seen;
    if (line.size() > TSlcanLineReader::kMaxLineChars) std::abort();
    const TSlcanCommand command = ParseSlcanCommand(line);
    if (command.Kind == TSlcanCommandKind::SetRate && SlcanStandardRate(command.Arg) == 0) std::abort();
  };
  size_t lines = reader.Feed(data, half, onLine);
  lines += reader.Feed(data + half, size - half, onLine);
  size_t crs = 0;
  for (size_t i = 0; i < size; ++i) crs += data[i] == '\r';
  if (lines != seen || lines != crs) std::abort();
  return 0;
}
