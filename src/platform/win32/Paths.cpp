/*
 * Path and file helpers built on the wide-character file functions. ExecutablePath grows its
 * buffer until the module name fits, and ExecutableDir cuts that path after the last separator.
 * MakeDirs creates each parent in turn, then judges success by the final directory's attributes.
 * RemoveFile counts an absent file as removed, and CreateEmptyFile counts an existing one as
 * created.
 */
#include "platform/Paths.h"

#include <windows.h>

#include <vector>

#include "platform/win32/WideText.h"

// Paths are UTF-8 here and go to the wide-character functions, so that any
// folder name works whatever the system's code page.

namespace Platform {

namespace {

// The colon counts as a separator too, so a path like "C:prog.exe" splits after "C:".
bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the name was cut short, so the buffer doubles and
    // the call is retried.
    if (n < buffer.size()) return Utf8(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

std::string UserConfigDir() { return {}; }

bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  // The loop starts at 1 so that the leading separator of an absolute path is not taken as a
  // prefix to create. For "a\b\c" it creates "a", then "a\b", then the whole path after the loop.
  for (size_t i = 1; i < dir.size(); ++i) {
    // A failure here may be harmless (a drive, or a part that exists); the
    // final check decides.
    if (dir[i] == '\\' || dir[i] == '/') (void)CreateDirectoryW(Wide(dir.substr(0, i)).c_str(), nullptr);
  }
  (void)CreateDirectoryW(Wide(dir).c_str(), nullptr);
  const DWORD attributes = GetFileAttributesW(Wide(dir).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool RemoveFile(const std::string& path) {
  return DeleteFileW(Wide(path).c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool CreateEmptyFile(const std::string& path) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  return FileExists(path);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  // Pipes and devices are refused: ok starts false and the result is nullopt.
  bool ok = GetFileType(file) == FILE_TYPE_DISK;
  char buffer[8192];
  while (ok) {
    DWORD n = 0;
    ok = ReadFile(file, buffer, sizeof buffer, &n, nullptr) != 0;
    if (!ok || n == 0) break;
    content.append(buffer, n);
  }
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return content;
}

}  // namespace Platform
