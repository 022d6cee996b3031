/*
 * Writes a file through a POSIX descriptor kept in Handle: Create opens the path for writing,
 * creating or truncating it; Write retries until every byte is taken; Sync pushes the data to
 * storage; Close releases the descriptor and reports a failure. The destructor closes without
 * reporting, so a caller who needs that outcome calls Close first.
 */
#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Platform {
namespace {

std::string ErrnoText(int error) { return std::generic_category().message(error); }

}  // namespace

TOutputFile::~TOutputFile() {
  if (IsOpen()) ::close(static_cast<int>(Handle));
}

bool TOutputFile::Create(const std::string& path, std::string& reason) {
  std::string ignored;
  // Any file held before is dropped first; its close error is discarded.
  Close(ignored);
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = ErrnoText(errno);
    return false;
  }
  Handle = fd;
  return true;
}

bool TOutputFile::Write(const char* data, std::size_t size, std::string& reason) {
  if (!IsOpen()) {
    reason = ErrnoText(EBADF);
    return false;
  }
  // write may take fewer bytes than asked: for 10 bytes, if 4 go out, the next pass sends the
  // remaining 6.
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(Handle), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = ErrnoText(errno);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool TOutputFile::Sync(std::string& reason) {
  if (!IsOpen()) {
    reason = ErrnoText(EBADF);
    return false;
  }
  if (::fdatasync(static_cast<int>(Handle)) == 0) return true;
  // Pipes, terminals and character devices have nothing to put on a disk.
  if (errno == EINVAL || errno == EROFS) return true;
  reason = ErrnoText(errno);
  return false;
}

bool TOutputFile::Close(std::string& reason) {
  if (!IsOpen()) return true;
  const int fd = static_cast<int>(Handle);
  // Cleared before close, so even a failing close leaves the object closed and a second Close
  // returns true.
  Handle = kNoHandle;
  // A close interrupted by a signal has still released the descriptor.
  if (::close(fd) != 0 && errno != EINTR) {
    reason = ErrnoText(errno);
    return false;
  }
  return true;
}

}  // namespace Platform
