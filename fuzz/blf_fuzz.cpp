// Vector BLF files of any content (see fuzz/CaptureFuzzCheck.h), always
// with the file signature, so that mutations stay inside the BLF reader.
#include <string>

#include "CaptureFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() >= 4) bytes.replace(0, 4, "LOGG", 4);
  CaptureFuzz::Check(bytes);
  return 0;
}
