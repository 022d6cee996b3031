#include "platform/InputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Platform {

namespace {
std::atomic<std::intptr_t> InterruptHandle{-1};
}  // namespace

void SetInputInterrupt(std::intptr_t handle) { InterruptHandle.store(handle, std::memory_order_release); }

TInputFile::~TInputFile() { Close(); }

bool TInputFile::Open(const std::string& path, std::string& reason, TKind kind) {
  Close();
  // Non-blocking, so that a FIFO without a writer opens at once instead of
  // waiting in open() where no stop request can reach it; Read then waits
  // in poll, beside the interrupt handle.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
    close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
    close(fd);
    return false;
  }
  if (kind == TKind::RegularFile && !S_ISREG(st.st_mode)) {
    reason = "not a regular file (a pipe, a device or a socket)";
    close(fd);
    return false;
  }
  FSize.reset();
  if (S_ISREG(st.st_mode)) {
    FSize = static_cast<uint64_t>(st.st_size);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  Handle = fd;
  Owned = true;
  return true;
}

void TInputFile::OpenStandardInput() {
  Close();
  Handle = STDIN_FILENO;
  Owned = false;
  FSize.reset();
}

long TInputFile::Read(char* buffer, std::size_t size, std::string& reason) {
  FInterrupted = false;
  if (Handle == kNoHandle) {
    reason = std::strerror(EBADF);
    return -1;
  }
  const int fd = static_cast<int>(Handle);
  const int interrupt = static_cast<int>(InterruptHandle.load(std::memory_order_acquire));
  for (;;) {
    // Anything but a regular file may keep us waiting: wait in poll, where
    // the interrupt handle can end the wait. This also waits for a FIFO's
    // first writer, where a read would report the end at once. (Standard
    // input stays blocking, as other processes share it; poll says when a
    // read will not wait.)
    if (!FSize) {
      pollfd p[2] = {{fd, POLLIN, 0}, {interrupt, POLLIN, 0}};
      if (poll(p, interrupt >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        reason = std::strerror(errno);
        return -1;
      }
      if (interrupt >= 0 && (p[1].revents & POLLIN) != 0) {
        reason = "interrupted";
        FInterrupted = true;
        return -1;
      }
      if (p[0].revents == 0) continue;
    }
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    reason = std::strerror(errno);
    return -1;
  }
}

void TInputFile::Close() {
  if (Handle != kNoHandle && Owned) close(static_cast<int>(Handle));
  Handle = kNoHandle;
  Owned = false;
  FInterrupted = false;
  FSize.reset();
}

}  // namespace Platform
