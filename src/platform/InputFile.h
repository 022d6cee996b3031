#pragma once
// A file read front to back in pieces, or the process's standard input: what
// the capture and DBC readers take their bytes from. Opening a path refuses
// a folder; a FIFO or a character device at the path is read like a file
// (without a size), unless only regular files are asked for (the window,
// whose thread must never wait for a writer).
//
// Opening never waits (a FIFO without a writer opens at once on POSIX);
// reading a pipe, a FIFO, a device or standard input waits for data, and for
// the interrupt handle set with SetInputInterrupt: when that fires, Read
// fails with Interrupted() set, so a command-line tool ends on SIGINT or
// SIGTERM whatever it is reading.
//
//   Platform::TInputFile in;
//   std::string reason;
//   if (!in.Open(path, reason)) report(reason);
//   for (long n; (n = in.Read(buffer, sizeof buffer, reason)) > 0;) use(buffer, n);
//   // n == 0: the end; n < 0: a read error, `reason` says which
//
// Paths are in the platform's file-name encoding: bytes on POSIX, UTF-8 on
// Windows. `reason` receives the operating system's text for a failure.
//
// Thread safety: one object is used by one thread at a time; separate objects
// are independent of each other.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

class TInputFile {
 public:
  TInputFile() = default;
  ~TInputFile();  // closes the file (never standard input)
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  enum class TKind { Any, RegularFile };
  bool Open(const std::string& path, std::string& reason, TKind kind = TKind::Any);
  // Standard input, which Close leaves open. On Windows it is read in binary
  // mode, so line ends arrive as written.
  void OpenStandardInput();
  // Up to `size` bytes: the number read, 0 at the end, -1 on an error. Waits
  // for a pipe or a terminal to deliver; a read interrupted by a signal is
  // retried.
  long Read(char* buffer, std::size_t size, std::string& reason);
  // The size of a regular file when it was opened; nothing for a pipe, a
  // device or standard input.
  std::optional<uint64_t> Size() const { return FSize; }
  void Close();

  bool IsOpen() const { return Handle != kNoHandle; }
  // The last Read failed because the interrupt handle fired.
  bool Interrupted() const { return FInterrupted; }

 private:
  bool FInterrupted = false;
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t Handle = kNoHandle;  // file descriptor on POSIX, HANDLE on Windows
  bool Owned = false;
  std::optional<uint64_t> FSize;
};

// What a wait for input also watches, for the whole process: on Linux a
// descriptor that becomes readable when the process is asked to stop
// (TStopRequest::Handle()); -1 for none (the default). Set once, before any
// input is read. Windows reads without it.
void SetInputInterrupt(std::intptr_t handle);

// The whole content of a file, at most maxBytes (a regular file larger than
// that is refused from its size); false with `reason` when it cannot be
// opened or read, or is larger.
bool ReadFileContent(const std::string& path, std::size_t maxBytes, std::string& content, std::string& reason,
                     TInputFile::TKind kind = TInputFile::TKind::Any);

}  // namespace Platform
