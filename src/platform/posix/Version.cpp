#include "platform/Version.h"

namespace Platform {

std::string FileVersionText(const std::string& /*path*/) {
  // No version resources here: the build's project version stands in.
#if defined(KESTRUNE_VERSION_MAJOR) && defined(KESTRUNE_VERSION_MINOR)
  return VersionText((uint32_t{KESTRUNE_VERSION_MAJOR} << 16) | uint32_t{KESTRUNE_VERSION_MINOR});
#else
  return "???";
#endif
}

}  // namespace Platform
