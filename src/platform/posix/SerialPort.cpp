#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/StopSignal.h"

namespace Platform {

namespace {

uint32_t Code(int e) { return static_cast<uint32_t>(e); }

// What a write that failed reports: the bytes that went out before the
// failure, or -1 when none did.
long Failed(size_t done) { return done > 0 ? static_cast<long>(done) : -1; }

}  // namespace

TSerialPort::~TSerialPort() { Close(); }

bool TSerialPort::Open(const std::string& name, uint32_t& error) {
  Close();
  const std::string path = name.find('/') == std::string::npos ? "/dev/" + name : name;
  // Non-blocking: the open must not wait for a carrier, and reads and writes
  // bound their own waits with poll.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = Code(errno);
    return false;
  }
  // Exclusive use rests on the advisory file lock alone: it binds root as
  // well, and the kernel drops it with its holder however that ends (a kill,
  // a crash). The terminal's exclusive mode (TIOCEXCL) is not set: it belongs
  // to the terminal, not to us, and outlives a killed holder for as long as
  // anything keeps the terminal alive (the far side of a pseudo-terminal, a
  // program that opened the port too), refusing every later open.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
    ::close(fd);
    error = Code(EBUSY);
    return false;
  }
#ifdef TIOCGEXCL
  // Another program may hold the port in exclusive mode without the file lock.
  // The kernel refuses ordinary users then; root passes unhindered, so look.
  // We cannot tell a live holder from one that is gone, so the port is left
  // to it rather than taken away from a program that still runs.
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    ::close(fd);
    error = Code(EBUSY);
    return false;
  }
#endif
  Handle = fd;
  return true;
}

bool TSerialPort::Configure(uint32_t& error) {
  const int fd = static_cast<int>(Handle);
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    error = Code(errno);
    return false;
  }
  ::cfmakeraw(&t);
  // Bytes with a framing or parity error are delivered, not dropped or marked:
  // the receive parser's checksum decides what they are worth.
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;  // CSTOPB stays as the port has it
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    error = Code(errno);
    return false;
  }
  // Pseudo-terminals have no modem lines and answer EINVAL or ENOTTY.
  const int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != EINVAL && errno != ENOTTY) {
    error = Code(errno);
    return false;
  }
  // Bytes that arrived while nobody had the port open were meant for no one:
  // read now, they would be stamped with this connection's ticks and show old
  // traffic as new.
  ::tcflush(fd, TCIFLUSH);
  return true;
}

void TSerialPort::Close() {
  if (Handle == -1) return;
  ::close(static_cast<int>(Handle));  // drops the file lock
  Handle = -1;
}

long TSerialPort::Read(uint8_t* buffer, size_t capacity, int timeoutMs, const TStopSignal* stop) {
  if (Handle == -1) return -1;
  const int fd = static_cast<int>(Handle);
  const int stopFd = stop != nullptr ? static_cast<int>(stop->WaitHandle()) : -1;
  if (stop != nullptr && stopFd < 0 && (timeoutMs < 0 || timeoutMs > TStopSignal::kFallbackSliceMs))
    timeoutMs = TStopSignal::kFallbackSliceMs;  // no descriptor to wake on: look at the flag often
  if (stop != nullptr && stop->IsSet()) return 0;

  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  const nfds_t count = stopFd >= 0 ? 2 : 1;
  const int ready = ::poll(fds, count, timeoutMs);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  if (count == 2 && fds[1].revents != 0) return 0;
  if (fds[0].revents & POLLNVAL) return -1;

  const ssize_t n = ::read(fd, buffer, capacity);
  if (n > 0) return static_cast<long>(n);
  // A line that reports a hang-up or an error but yields nothing would wake
  // every poll at once: count that as a failure, never as an idle read.
  const bool broken = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
  if (n < 0 && !broken && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;  // end of file (hang-up) or an error
}

long TSerialPort::Write(const uint8_t* bytes, size_t count) {
  if (Handle == -1) return -1;
  const int fd = static_cast<int>(Handle);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A line that fails halfway (unplugged during the write) still took
    // the bytes before the failure: they are reported, not hidden.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Failed(done);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) < 0 && errno != EINTR) return Failed(done);
    if (p.revents & (POLLERR | POLLNVAL)) return Failed(done);
  }
  return static_cast<long>(done);
}

TPortErrorText DescribePortError(uint32_t code) {
  TPortErrorText text;
  text.System = std::system_category().message(static_cast<int>(code));
  switch (static_cast<int>(code)) {
    case ENOENT:
      text.Hint = "No such port: is the adapter plugged in?";
      break;
    case EACCES:
      text.Hint =
          "Your user may not use this port: add it to the 'dialout' group "
          "(sudo usermod -aG dialout $USER), then log out and in again.";
      break;
    case EBUSY:
      text.Hint = "Another program holds the port: close it there first.";
      break;
    case EISDIR:
      text.Hint = "That path is a directory, not a serial port.";
      break;
    case ENOTTY:
      text.Hint = "That file is not a serial port.";
      break;
    default:
      break;
  }
  return text;
}

}  // namespace Platform
