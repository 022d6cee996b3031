#pragma once
// A file that appears under its name only when it is complete: written under a
// temporary name in the same folder, flushed to the disk, then renamed over the
// final name in one step. A failed or abandoned write removes the temporary
// file and leaves whatever was under the final name untouched. On POSIX a
// replaced file's permissions (and, where allowed, its owner) carry over, a
// symbolic link at the final name is followed so the link stays, and a final
// name that holds something other than a regular file is refused at Create.
// Unlike Platform::ReplaceFile (Paths.h), the content is streamed: it never
// has to be in memory as a whole.
//
//   Platform::TReplacementFile file;
//   std::string reason;
//   if (!file.Create(path, reason) || !file.Write(data, size, reason) || !file.Commit(reason))
//     report(reason);  // the file under `path` is the old one, or none
//
// Paths are in the platform's file-name encoding: bytes on POSIX, UTF-8 on
// Windows. `reason` receives the operating system's text for the failure.
//
// Thread safety: one object is used by one thread at a time; separate objects
// are independent of each other.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

class TReplacementFile {
 public:
  TReplacementFile() = default;
  ~TReplacementFile();  // discards an uncommitted file
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  // Creates a new, empty temporary file beside finalPath. Nothing is created
  // under finalPath itself.
  bool Create(const std::string& finalPath, std::string& reason);
  // Appends all `size` bytes or fails.
  bool Write(const char* data, std::size_t size, std::string& reason);
  // Flushes the data to the disk, closes the file and moves it over
  // finalPath. On failure the temporary file is removed.
  bool Commit(std::string& reason);
  // Closes and removes the temporary file; does nothing when none is open.
  void Discard();

  bool IsOpen() const { return Handle != kNoHandle; }
  const std::string& TemporaryPath() const { return TempPath; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;  // also Win32's INVALID_HANDLE_VALUE
  std::string FinalPath;
  std::string TempPath;
  std::intptr_t Handle = kNoHandle;  // file descriptor on POSIX, HANDLE on Windows
  uint64_t Written = 0;    // bytes written so far
  uint64_t WrittenBack = 0;  // bytes whose writing back to the disk has begun
};

}  // namespace Platform
