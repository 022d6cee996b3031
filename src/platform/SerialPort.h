#pragma once
// TSerialPort: one serial port, opened for this process alone and set to the
// adapter's line settings: raw 8 data bits, no parity, 115200 baud, the stop
// bits as the port has them, receiver on, modem status lines ignored, no
// hardware or software flow control, DTR and RTS dropped.
//
// Error codes are the platform's own (errno on POSIX, GetLastError on Windows).
// Port names: on POSIX a device path; a name without '/' means /dev/<name>.
// On Windows a name such as COM3, opened as \\.\COM3 with no other handle
// allowed (a port held elsewhere fails with ERROR_ACCESS_DENIED, 5; a missing
// one with ERROR_FILE_NOT_FOUND, 2).
//
// Thread safety: Open, Configure and Close belong to the owner and run while no
// other thread uses the port. While it is open, one thread may Read and another
// Write at the same time. On Windows the port does synchronous I/O, which the
// system carries out one call at a time per handle: a Write waits for the Read
// in progress, which is why each read there gives up after kReadTimeoutMs.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

class TStopSignal;

class TSerialPort {
 public:
  static constexpr uint32_t kBaudRate = 115200;
  static constexpr int kWriteTimeoutMs = 100;
  // Windows: the longest one read call waits for a byte (the port's read
  // time-out); Read repeats such calls until its own time-out.
  static constexpr int kReadTimeoutMs = 2;

  TSerialPort() = default;
  ~TSerialPort();  // closes
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // Opens the port exclusively. A port that does not exist fails with the
  // not-found code (ENOENT); one that another program or another TSerialPort
  // holds fails with the busy code (EBUSY). On POSIX the hold is an advisory
  // file lock, which binds root too and ends with the holding process however
  // that ends; a port that another program keeps in the terminal's exclusive
  // mode is busy as well.
  bool Open(const std::string& name, uint32_t& error);
  // Applies the line settings. On failure (a file that is not a terminal, for
  // instance: ENOTTY) the port stays open; the caller closes it.
  bool Configure(uint32_t& error);
  void Close();
  bool IsOpen() const { return Handle != -1; }

  // Waits until bytes arrive, `stop` is set, or timeoutMs pass (negative: no
  // limit), then takes what is waiting, at most `capacity` bytes. Returns the
  // number of bytes, 0 when none came (time-out or stop), -1 when the line
  // failed or hung up. A line that is gone (an unplugged adapter) fails again at
  // once on every call, so a caller pauses before it reads again: on POSIX the
  // hang-up (end of file, POLLHUP) or a read error such as EIO; on Windows the
  // errors that a removed USB serial device's ReadFile gives (access denied,
  // device not connected, bad command, a general failure, and so on, as the
  // driver chooses) or a port that no longer answers ClearCommError, which
  // catches drivers that go on returning no bytes instead. Only a failure is
  // -1: a line that is merely quiet never is. On Windows each call takes one
  // byte, and `stop` is looked at between read calls.
  long Read(uint8_t* buffer, size_t capacity, int timeoutMs, const TStopSignal* stop = nullptr);
  // Writes the bytes, giving up after kWriteTimeoutMs. Returns how many went
  // out: fewer when the time ran out or the line failed partway, -1 when it
  // failed before the first byte.
  long Write(const uint8_t* bytes, size_t count);

 private:
  intptr_t Handle = -1;     // POSIX: file descriptor; Windows: HANDLE (-1 is INVALID_HANDLE_VALUE)
  [[maybe_unused]] bool LineGone = false;  // Windows: the last Read found the line gone (the reading thread's own)
};

// What an error code of Open or Configure means, for the people who read it:
// the system's own description of the code and, where there is a usual cause
// and cure, a hint (empty when there is none). Any thread may call it.
//
// POSIX: ENOENT (no such port: is the adapter plugged in?), EACCES (the user
// is not in the group that owns the port), EBUSY (another program holds it),
// EISDIR and ENOTTY (a path that is no serial port). Windows: the system's
// text, with a hint for a missing port and one held by another program.
struct TPortErrorText {
  std::string System;
  std::string Hint;
};
TPortErrorText DescribePortError(uint32_t code);

}  // namespace Platform
