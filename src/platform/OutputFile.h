#pragma once
// A file written front to back while it grows, for a recording that must
// survive the program: what Write hands over is in the system's hands at
// once (a crash of the program loses none of it), and Sync puts it on the
// disk (a power cut loses none of what was synced). Unlike TReplacementFile
// (FileReplace.h) the file carries its final name from the start, so other
// programs can read it while it is written.
//
//   Platform::TOutputFile out;
//   std::string reason;
//   if (!out.Create(path, reason) || !out.Write(data, size, reason) || !out.Sync(reason) || !out.Close(reason))
//     report(reason);
//
// Create makes a new file or empties an existing one (the caller asked the
// user first); it refuses a folder. Paths are in the platform's file-name
// encoding: bytes on POSIX, UTF-8 on Windows. `reason` receives the
// operating system's text for a failure.
//
// Thread safety: one object is used by one thread at a time; separate objects
// are independent of each other.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

class TOutputFile {
 public:
  TOutputFile() = default;
  ~TOutputFile();  // closes the file, without reporting
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  bool Create(const std::string& path, std::string& reason);
  // Appends all `size` bytes or fails.
  bool Write(const char* data, std::size_t size, std::string& reason);
  // Flushes what was written to the disk. A device that cannot be synced (a
  // terminal, a pipe) counts as synced.
  bool Sync(std::string& reason);
  // Closes the file; false when the system reports a failure at closing.
  bool Close(std::string& reason);

  bool IsOpen() const { return Handle != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;  // also Win32's INVALID_HANDLE_VALUE
  std::intptr_t Handle = kNoHandle;  // file descriptor on POSIX, HANDLE on Windows
};

}  // namespace Platform
