/*
 * Creates or truncates a file and writes to it through an owned handle. Write loops until every
 * byte is written. Sync flushes only disk files. Close reports a failed close but still forgets
 * the handle, while the destructor closes without reporting.
 */
#include "platform/OutputFile.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace Platform {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

TOutputFile::~TOutputFile() {
  if (IsOpen()) CloseHandle(AsHandle(Handle));
}

bool TOutputFile::Create(const std::string& path, std::string& reason) {
  std::string ignored;
  // Any earlier handle is closed first, and its close error is dropped.
  Close(ignored);
  // Others may read the file while it grows, but not write to it.
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = SystemErrorText(GetLastError());
    return false;
  }
  Handle = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool TOutputFile::Write(const char* data, std::size_t size, std::string& reason) {
  if (!IsOpen()) {
    reason = SystemErrorText(ERROR_INVALID_HANDLE);
    return false;
  }
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(AsHandle(Handle), data, chunk, &written, nullptr)) {
      reason = SystemErrorText(GetLastError());
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool TOutputFile::Sync(std::string& reason) {
  if (!IsOpen()) {
    reason = SystemErrorText(ERROR_INVALID_HANDLE);
    return false;
  }
  // Pipes and consoles have nothing on disk to flush, so syncing them succeeds at once.
  if (GetFileType(AsHandle(Handle)) != FILE_TYPE_DISK) return true;
  if (FlushFileBuffers(AsHandle(Handle))) return true;
  reason = SystemErrorText(GetLastError());
  return false;
}

bool TOutputFile::Close(std::string& reason) {
  if (!IsOpen()) return true;
  const HANDLE file = AsHandle(Handle);
  // The handle is cleared before CloseHandle, so a failed close still leaves the object closed
  // instead of holding a handle that may be invalid.
  Handle = kNoHandle;
  if (!CloseHandle(file)) {
    reason = SystemErrorText(GetLastError());
    return false;
  }
  return true;
}

}  // namespace Platform
