#include "platform/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Platform {

namespace {

// Waits for `events` on fd for at most timeoutMs (negative: no limit).
// Returns the revents, 0 on time-out, -1 on a poll failure.
int WaitFd(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeoutMs);
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

TPseudoTerminal::TPseudoTerminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return;
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    ::close(master);
    return;
  }
  // Keep one port-side descriptor of our own for the pair's whole life. Until
  // some descriptor of the port side has been open, Linux reports the adapter
  // end as hung up, and every time the last one closes it does so again; with
  // ours held, the monitor can open and close the port as often as it likes
  // while the adapter end stays usable. It is also where raw mode is set, so
  // that nothing is echoed back before the monitor has configured the line.
  const int port = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (port < 0) {
    ::close(master);
    return;
  }
  termios t{};
  if (::tcgetattr(port, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(port, TCSANOW, &t);
  }
  // Non-blocking, so that Read and Write can bound their waits with poll.
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  Fd = master;
  PortFd = port;
  FPortPath = name;
}

TPseudoTerminal::~TPseudoTerminal() { Close(); }

bool TPseudoTerminal::IsOpen() const { return Fd >= 0; }

bool TPseudoTerminal::Write(const uint8_t* bytes, size_t count) {
  if (Fd < 0) return false;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(Fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The port side's input queue is full: wait until the monitor reads.
    const int ev = WaitFd(Fd, POLLOUT, -1);
    if (ev < 0 || (ev & (POLLERR | POLLNVAL))) return false;
  }
  return true;
}

long TPseudoTerminal::WriteSome(const uint8_t* bytes, size_t count, int timeoutMs) {
  if (Fd < 0) return -1;
  if (count == 0) return 0;
  for (bool waited = false;;) {
    const ssize_t n = ::write(Fd, bytes, count);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (waited) return 0;
    const int ev = WaitFd(Fd, POLLOUT, timeoutMs);
    if (ev < 0 || (ev & (POLLERR | POLLNVAL))) return -1;
    if (ev == 0) return 0;
    waited = true;
  }
}

long TPseudoTerminal::Read(uint8_t* bytes, size_t capacity, int timeoutMs) {
  if (Fd < 0) return -1;
  if (capacity == 0) return 0;
  const int ev = WaitFd(Fd, POLLIN, timeoutMs);
  if (ev < 0 || (ev & POLLNVAL)) return -1;
  if (ev == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(Fd, bytes, capacity);
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;  // EIO: the port side is gone
  }
}

void TPseudoTerminal::DiscardUnread() {
  // The port side's input queue, through the descriptor held for the pair.
  if (PortFd >= 0) ::tcflush(PortFd, TCIFLUSH);
}

void TPseudoTerminal::Close() {
  // The adapter end first: the port side sees the hang-up of an unplugged
  // adapter even while the monitor still holds it open.
  if (Fd >= 0) ::close(Fd);
  if (PortFd >= 0) ::close(PortFd);
  Fd = -1;
  PortFd = -1;
}

}  // namespace Platform
