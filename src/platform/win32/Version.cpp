#include "platform/Version.h"

#include <windows.h>

#include <vector>

namespace Platform {

namespace {

// Paths are UTF-8 here, as everywhere in the platform layer, so they go to the
// wide-character functions: the ANSI ones would misread a folder name outside
// the system's code page and find no version at all.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

}  // namespace

std::string FileVersionText(const std::string& path) {
  const std::wstring file = Wide(path);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) return "???";
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(file.c_str(), handle, size, info.data())) return "???";
  void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", &fixed, &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return "???";
  }
  return VersionText(static_cast<const VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS);
}

}  // namespace Platform
