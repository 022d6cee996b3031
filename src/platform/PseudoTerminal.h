#pragma once
// A pseudo-terminal pair for the simulated adapter and the tests: the
// "adapter" end is held here, the other end is a port path (/dev/pts/N) that
// the monitor opens like a real serial port. POSIX only.
//
// Thread safety: one reader and one writer thread may use the adapter end at
// once. Close (and the destructor) must not run while another thread is inside
// Read or Write.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

class TPseudoTerminal {
 public:
  TPseudoTerminal();   // opens a new pair, raw mode; check IsOpen()
  ~TPseudoTerminal();  // closes the adapter end (the port then sees a hang-up)
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  bool IsOpen() const;
  const std::string& PortPath() const { return FPortPath; }

  // Writes all bytes (blocking); false when the line is gone.
  bool Write(const uint8_t* bytes, size_t count);
  // Waits up to timeoutMs until the port side takes bytes, then writes as many
  // as it takes without waiting again; returns how many (0 on time-out), -1
  // when the line is gone. For a writer that must not block while nobody reads
  // the port.
  long WriteSome(const uint8_t* bytes, size_t count, int timeoutMs);
  // Waits up to timeoutMs for bytes; returns how many were read (0 on time-out),
  // -1 when the line is gone.
  long Read(uint8_t* bytes, size_t capacity, int timeoutMs);
  // Closes the adapter end now (simulates unplugging the adapter).
  void Close();

  // For a wait on several sources (TWakeup::Wait's `also`): becomes readable
  // when the port side has written bytes for Read. -1 while closed.
  intptr_t ReadHandle() const { return Fd; }
  // Drops what was written for the port side and not yet read there: stale
  // bytes that a program opening the port later must not take for new ones.
  void DiscardUnread();

 private:
  int Fd = -1;      // the adapter end
  int PortFd = -1;  // a port-side descriptor held for the pair's life
  std::string FPortPath;
};

}  // namespace Platform
