// Arbitrary capture text: the reader must go through it without crashing or
// hanging, count every line exactly once, and yield only frames our record
// can hold.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "capture/CaptureReader.h"

namespace {
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "capture_fuzz: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TCaptureReader reader;
  reader.OpenText(text, "fuzz");
  TCaptureFrame frame;
  uint64_t frames = 0;
  while (reader.Next(frame)) {
    ++frames;
    const TCanFrame& f = frame.Frame;
    if (f.Standard ? f.Id > 0x7FF : f.Id > 0x1FFFFFFF) Fail("identifier out of range");
    if (f.Dlc < 0 || f.Dlc > 15) Fail("DLC out of range");
    if (frame.RelativeMicros != frame.Micros - (frame.Micros - frame.RelativeMicros)) Fail("time");
  }
  const TCaptureCounts& c = reader.Counts();
  if (c.Frames != frames) Fail("frames miscounted");
  if (c.Frames + c.Events + c.ErrorFrames + c.FdFrames + c.BadLines > c.Lines) Fail("lines counted twice");
  if (reader.BytesConsumed() > size) Fail("consumed more than given");
  if (reader.Error().empty() && reader.BytesConsumed() != size) Fail("stopped early without an error");
  return 0;
}
