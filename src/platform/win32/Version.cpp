#include "platform/Version.h"

#include <windows.h>

#include <vector>

#include "platform/win32/WideText.h"

namespace Platform {

std::string FileVersionText(const std::string& path) {
  const std::wstring file = Wide(path);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) return "???";
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(file.c_str(), handle, size, info.data())) return "???";
  void* fixed = nullptr;
  UINT length = 0;
  // Querying the root "\" yields the fixed-size VS_FIXEDFILEINFO block.
  if (!VerQueryValueW(info.data(), L"\\", &fixed, &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return "???";
  }
  return VersionText(static_cast<const VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS);
}

}  // namespace Platform
