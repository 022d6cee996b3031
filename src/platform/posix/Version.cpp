#include "platform/Version.h"

namespace Platform {

std::string FileVersionText(const std::string& /*path*/) {
  // No version resources here: the build's project version stands in.
  return VersionText((uint32_t{KESTRUNE_VERSION_MAJOR} << 16) | uint32_t{KESTRUNE_VERSION_MINOR});
}

}  // namespace Platform
