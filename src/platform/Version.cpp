/*
 * Turns the upper half of a fixed file version into major.minor text.
 */
#include "platform/Version.h"

namespace Platform {

std::string VersionText(uint32_t fileVersionMS) {
  // Neither half is zero-padded: 0x0003000A becomes "3.10", not "3.010".
  return std::to_string(fileVersionMS >> 16) + "." + std::to_string(fileVersionMS & 0xFFFF);
}

}  // namespace Platform
