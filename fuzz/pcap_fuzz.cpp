// pcap and pcapng files of any content (see fuzz/CaptureFuzzCheck.h). The
// first byte picks the kind, so that mutations stay inside one reader.
#include <string>

#include "CaptureFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kMagic[] = {"\x0A\x0D\x0D\x0A", "\xD4\xC3\xB2\xA1", "\xA1\xB2\xC3\xD4", "\x4D\x3C\xB2\xA1"};
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (bytes.size() >= 4) bytes.replace(0, 4, kMagic[data[0] % 4], 4);
  CaptureFuzz::Check(bytes);
  return 0;
}
