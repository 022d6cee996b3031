/*
 * Cuts a registry value down to its port name.
 */
#include "platform/PortEnum.h"

namespace Platform {

std::optional<std::string> PortNameFromValue(std::string_view value) {
  constexpr size_t kBufferSize = 16;
  if (value.size() > kBufferSize) return std::nullopt;
  // With no zero byte, find gives npos, so substr keeps the whole value.
  const size_t zero = value.find('\0');
  return std::string(value.substr(0, zero));
}

}  // namespace Platform
