// PEAK TRC text of any kind, version 1.0 to 2.1 (see fuzz/CaptureFuzzCheck.h).
#include "CaptureFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CaptureFuzz::Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
