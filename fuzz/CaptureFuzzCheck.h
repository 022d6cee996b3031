#pragma once
// What every capture reader must do with any input: go through it without
// crashing or hanging, count every record once, yield only frames our record
// can hold, and either take every byte or say where and why it stopped.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "capture/CaptureReader.h"

namespace CaptureFuzz {

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "capture fuzz: %s\n", what);
  std::abort();
}

inline void Check(std::string_view bytes) {
  TCaptureReader reader;
  reader.OpenText(bytes, "fuzz");
  TCaptureFrame frame;
  uint64_t frames = 0;
  while (reader.Next(frame)) {
    ++frames;
    const TCanFrame& f = frame.Frame;
    if (f.Standard ? f.Id > 0x7FF : f.Id > 0x1FFFFFFF) Fail("identifier out of range");
    if (f.Dlc < 0 || f.Dlc > 15) Fail("DLC out of range");
  }
  const TCaptureCounts& c = reader.Counts();
  if (c.Frames != frames) Fail("frames miscounted");
  if (c.Frames + c.Events + c.ErrorFrames + c.FdFrames + c.BadLines > c.Lines) Fail("records counted twice");
  if (reader.BytesConsumed() > bytes.size()) Fail("consumed more than given");
  if (reader.Error().empty() && reader.BytesConsumed() != bytes.size()) Fail("stopped early without an error");
  if (!reader.Error().empty() && reader.Error().find("fuzz") == std::string::npos) Fail("error without the name");
  if (reader.Next(frame)) Fail("a frame after the end");
}

}  // namespace CaptureFuzz
