#include "platform/SerialPort.h"

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstring>

#include "platform/StopSignal.h"
#include "platform/win32/WideText.h"

namespace Platform {

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The DCB's 32-bit word of switches (fBinary ... fDummy2) lies between
// BaudRate and wReserved; it is cleared as a whole, reserved bits included.
constexpr size_t kSwitchesOffset = offsetof(DCB, BaudRate) + sizeof(DWORD);
static_assert(offsetof(DCB, wReserved) == kSwitchesOffset + sizeof(DWORD), "DCB switches are one 32-bit word");

using Clock = std::chrono::steady_clock;

// Every serial driver reports the port's status; a port whose device is gone
// fails to.
bool LineAlive(HANDLE port) {
  DWORD errors = 0;
  COMSTAT status{};
  return ClearCommError(port, &errors, &status) != 0;
}

}  // namespace

TSerialPort::~TSerialPort() { Close(); }

bool TSerialPort::Open(const std::string& name, uint32_t& error) {
  Close();
  const std::string path = "\\\\.\\" + name;
  // Share mode 0: nobody else may hold the port while we do. No flags: the
  // handle does synchronous I/O, bounded by the time-outs Configure sets.
  const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  Handle = reinterpret_cast<intptr_t>(port);
  return true;
}

bool TSerialPort::Configure(uint32_t& error) {
  const HANDLE port = AsHandle(Handle);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Stop bits, the XON/XOFF limits and characters stay as the port has them.
  (void)GetCommState(port, &dcb);
  dcb.BaudRate = kBaudRate;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  // All switches off: no parity check, no CTS/DSR or XON/XOFF flow control,
  // DTR and RTS disabled, no DSR sensitivity, no error-character replacement,
  // no null stripping, no abort on error.
  std::memset(reinterpret_cast<unsigned char*>(&dcb) + kSwitchesOffset, 0, sizeof(DWORD));
  if (!SetCommState(port, &dcb)) {
    error = GetLastError();
    return false;
  }
  COMMTIMEOUTS timeouts{};
  (void)GetCommTimeouts(port, &timeouts);
  timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
  timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
  (void)SetCommTimeouts(port, &timeouts);
  // Bytes that arrived while nobody had the port open were meant for no one:
  // read now, they would be stamped with this connection's ticks and show old
  // traffic as new, and the adapter's answers to the commands would wait
  // behind them.
  (void)PurgeComm(port, PURGE_RXCLEAR);
  return true;
}

void TSerialPort::Close() {
  if (Handle == -1) return;
  CloseHandle(AsHandle(Handle));
  Handle = -1;
  LineGone = false;
}

long TSerialPort::Read(uint8_t* buffer, size_t capacity, int timeoutMs, const TStopSignal* stop) {
  if (Handle == -1) return -1;
  if (capacity == 0) return 0;
  const HANDLE port = AsHandle(Handle);
  // A line found gone is not read again while it stays gone: on some systems
  // (Wine on a hung-up terminal) such a read keeps a core busy until its
  // time-out instead of failing.
  if (LineGone) {
    if (!LineAlive(port)) return -1;
    LineGone = false;
  }
  const auto start = Clock::now();
  const auto readTimeout = std::chrono::milliseconds(kReadTimeoutMs);
  for (;;) {
    if (stop != nullptr && stop->IsSet()) return 0;
    const auto before = Clock::now();
    DWORD got = 0;
    if (!ReadFile(port, buffer, 1, &got, nullptr)) {
      LineGone = true;
      return -1;
    }
    if (got == 1) return 1;
    // Nothing came. An unplugged adapter's port may still answer reads with
    // nothing instead of failing; its status says whether it is there.
    if (!LineAlive(port)) {
      LineGone = true;
      return -1;
    }
    const auto now = Clock::now();
    if (timeoutMs >= 0 && now - start >= std::chrono::milliseconds(timeoutMs)) return 0;
    // A read that comes back empty before the read time-out (a driver that
    // answers at once, or time-outs the port kept from another program) would
    // turn this loop into a busy one: wait out the rest of the time-out.
    if (now - before < readTimeout) {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(readTimeout - (now - before)).count();
      const int restMs = static_cast<int>(rest > 0 ? rest : 1);
      if (stop != nullptr) {
        stop->Wait(restMs);
      } else {
        Sleep(static_cast<DWORD>(restMs));
      }
    }
  }
}

long TSerialPort::Write(const uint8_t* bytes, size_t count) {
  if (Handle == -1) return -1;
  DWORD written = 0;
  // One call for the whole frame. A write cut short by the write time-out
  // still succeeds, with fewer bytes written; one that fails partway still
  // reports the bytes that went out before the failure.
  if (!WriteFile(AsHandle(Handle), bytes, static_cast<DWORD>(count), &written, nullptr) && written == 0) return -1;
  return static_cast<long>(written);
}

TPortErrorText DescribePortError(uint32_t code) {
  TPortErrorText text;
  text.System = SystemErrorText(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      text.Hint = "No such port: is the adapter plugged in?";
      break;
    case ERROR_ACCESS_DENIED:  // what a port held by another handle answers
      text.Hint = "Another program holds the port: close it there first.";
      break;
    default:
      break;
  }
  return text;
}

}  // namespace Platform
