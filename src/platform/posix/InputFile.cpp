#include "platform/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {

TInputFile::~TInputFile() { Close(); }

bool TInputFile::Open(const std::string& path, std::string& reason) {
  Close();
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
  FSize.reset();
  if (S_ISREG(st.st_mode)) FSize = static_cast<uint64_t>(st.st_size);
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
  if (Handle == kNoHandle) {
    reason = std::strerror(EBADF);
    return -1;
  }
  for (;;) {
    const ssize_t n = read(static_cast<int>(Handle), buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    reason = std::strerror(errno);
    return -1;
  }
}

void TInputFile::Close() {
  if (Handle != kNoHandle && Owned) close(static_cast<int>(Handle));
  Handle = kNoHandle;
  Owned = false;
  FSize.reset();
}

}  // namespace Platform
