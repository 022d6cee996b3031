/*
 * Reads a named file or the process's standard input through one handle, and records a file's size
 * when it is on disk. Open and OpenStandardInput both close any earlier handle first. Only handles
 * from Open are owned and closed again; standard input is left open. Read returns the bytes read,
 * 0 at the end, or -1 with a reason.
 */
#include "platform/InputFile.h"

#include <windows.h>

#include <limits>

#include "platform/win32/WideText.h"

namespace Platform {

TInputFile::~TInputFile() { Close(); }

// Does nothing here; the argument is ignored.
void SetInputInterrupt(std::intptr_t) {}

bool TInputFile::Open(const std::string& path, std::string& reason, TKind kind) {
  Close();
  // Sharing read, write and delete lets other programs keep writing to the file, or even remove
  // it, while it is being read.
  const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = SystemErrorText(GetLastError());
    return false;
  }
  if (kind == TKind::RegularFile && GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    reason = "not a regular file (a pipe or a device)";
    return false;
  }
  FSize.reset();
  if (GetFileType(h) == FILE_TYPE_DISK) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size)) FSize = static_cast<uint64_t>(size.QuadPart);
  }
  Handle = reinterpret_cast<std::intptr_t>(h);
  Owned = true;
  return true;
}

void TInputFile::OpenStandardInput() {
  Close();
  const HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  Handle = (h == nullptr || h == INVALID_HANDLE_VALUE) ? kNoHandle : reinterpret_cast<std::intptr_t>(h);
  Owned = false;
  FSize.reset();
}

long TInputFile::Read(char* buffer, std::size_t size, std::string& reason) {
  FInterrupted = false;
  if (Handle == kNoHandle) return 0;  // no standard input at all reads as empty
  // ReadFile takes a DWORD count, so each request is capped at half its range. A short read
  // returns what came.
  const DWORD want = size > std::numeric_limits<DWORD>::max() / 2 ? std::numeric_limits<DWORD>::max() / 2
                                                                   : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(Handle), buffer, want, &got, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;  // the writer closed its end
    reason = SystemErrorText(error);
    return -1;
  }
  return static_cast<long>(got);
}

void TInputFile::Close() {
  if (Handle != kNoHandle && Owned) CloseHandle(reinterpret_cast<HANDLE>(Handle));
  Handle = kNoHandle;
  Owned = false;
  FSize.reset();
}

}  // namespace Platform
