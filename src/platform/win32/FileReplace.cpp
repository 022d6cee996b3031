/*
 * Writes a file under a random temporary name beside its final path and puts it in place only on
 * commit. Create opens the temporary file, Write appends to it, and Commit flushes it, closes it
 * and renames it over the final path. Discard closes the handle and deletes any temporary file
 * still left; the destructor and the start of Create both run it.
 */
#include "platform/FileReplace.h"

#include <windows.h>

#include <random>

#include "platform/win32/WideText.h"

namespace Platform {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

TReplacementFile::~TReplacementFile() { Discard(); }

bool TReplacementFile::Create(const std::string& finalPath, std::string& reason) {
  Discard();
  FinalPath = finalPath;
  // A random suffix with CREATE_NEW: two saves to the same name never share a
  // temporary file, and an existing file of that name is never opened.
  std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = finalPath + ".tmp-";
    // Eight hex digits come from the low nibbles of one 32-bit random value, lowest nibble first.
    for (uint32_t bits = random(), i = 0; i < 8; ++i, bits >>= 4) name.push_back(kDigits[bits & 15]);
    const HANDLE file = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      Handle = reinterpret_cast<std::intptr_t>(file);
      TempPath = std::move(name);
      return true;
    }
    const DWORD error = GetLastError();
    // Only a name clash earns another try. Any other error fails at once.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      reason = SystemErrorText(error);
      return false;
    }
  }
  reason = SystemErrorText(ERROR_FILE_EXISTS);
  return false;
}

bool TReplacementFile::Write(const char* data, std::size_t size, std::string& reason) {
  if (!IsOpen()) {
    reason = SystemErrorText(ERROR_INVALID_HANDLE);
    return false;
  }
  while (size > 0) {
    // WriteFile takes a DWORD count, so large buffers go in chunks of at most 1 GiB. After a short
    // write, the loop resumes from where the write stopped.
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

bool TReplacementFile::Commit(std::string& reason) {
  if (!IsOpen()) {
    reason = SystemErrorText(ERROR_INVALID_HANDLE);
    return false;
  }
  // Data first, name second: after a crash the final name holds either the
  // old file or the whole new one.
  if (!FlushFileBuffers(AsHandle(Handle))) {
    reason = SystemErrorText(GetLastError());
    Discard();
    return false;
  }
  CloseHandle(AsHandle(Handle));
  Handle = kNoHandle;
  if (!MoveFileExW(Wide(TempPath).c_str(), Wide(FinalPath).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = SystemErrorText(GetLastError());
    // The handle is already closed here, so the temporary file is deleted directly rather than
    // through Discard.
    DeleteFileW(Wide(TempPath).c_str());
    TempPath.clear();
    return false;
  }
  TempPath.clear();
  return true;
}

void TReplacementFile::Discard() {
  if (IsOpen()) {
    CloseHandle(AsHandle(Handle));
    Handle = kNoHandle;
  }
  if (!TempPath.empty()) {
    DeleteFileW(Wide(TempPath).c_str());
    TempPath.clear();
  }
}

}  // namespace Platform
