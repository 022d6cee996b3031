#include "platform/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

namespace Platform {
namespace {

constexpr uint64_t kWriteBackStep = uint64_t{8} << 20;

std::string ErrnoText(int error) { return std::generic_category().message(error); }

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes the rename itself survive a power loss; a folder that cannot be
// opened or synced (some file systems refuse) does not undo a finished save.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The file a path finally names: saving over a symbolic link replaces the
// file it leads to and keeps the link. Empty when the link leads nowhere.
std::string ResolveLinks(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string resolved(real);
  std::free(real);
  return resolved;
}

}  // namespace

TReplacementFile::~TReplacementFile() { Discard(); }

bool TReplacementFile::Create(const std::string& finalPath, std::string& reason) {
  Discard();
  FinalPath = ResolveLinks(finalPath);
  if (FinalPath.empty()) {
    reason = ErrnoText(ENOENT);
    return false;
  }
  // Refused now rather than after writing the whole file, when the rename
  // would fail (a folder) or replace something that is no file at all.
  struct stat old {};
  const bool exists = ::stat(FinalPath.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    reason = S_ISDIR(old.st_mode) ? ErrnoText(EISDIR) : std::string("Not a regular file");
    return false;
  }
  // A random suffix with O_EXCL: two saves to the same name never share a
  // temporary file, and an existing file of that name is never opened. A new
  // file gets 0666 less the umask, as any newly saved file; one that replaces
  // a file is created private and takes over that file's permissions and, where
  // allowed, its owner, so it is never more widely readable than the old one.
  std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = FinalPath + ".tmp-";
    for (uint32_t bits = random(), i = 0; i < 8; ++i, bits >>= 4) name.push_back(kDigits[bits & 15]);
    int fd;
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      Handle = fd;
      Written = 0;
      WrittenBack = 0;
      TempPath = std::move(name);
      if (exists) {
        // Only root may give a file away; anyone else keeps the new file.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd, old.st_uid, old.st_gid);
        if (::fchmod(fd, old.st_mode & 07777) != 0) {
          reason = ErrnoText(errno);
          Discard();
          return false;
        }
      }
      return true;
    }
    if (errno != EEXIST) {
      reason = ErrnoText(errno);
      return false;
    }
  }
  reason = ErrnoText(EEXIST);
  return false;
}

bool TReplacementFile::Write(const char* data, std::size_t size, std::string& reason) {
  if (!IsOpen()) {
    reason = ErrnoText(EBADF);
    return false;
  }
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(Handle), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = ErrnoText(errno);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    Written += static_cast<uint64_t>(n);
  }
#ifdef __linux__
  // The disk gets the data as it comes, not all of it at Commit: the fsync
  // of a whole large capture at once keeps the system busy long enough to
  // stall the window's thread (and any other program) for a while.
  if (Written - WrittenBack >= kWriteBackStep) {
    const int fd = static_cast<int>(Handle);
    // This step goes to the disk now; the writer waits for the step before
    // it, so that no more than two steps are ever waiting for the disk.
    (void)::sync_file_range(fd, static_cast<off_t>(WrittenBack), static_cast<off_t>(Written - WrittenBack),
                            SYNC_FILE_RANGE_WRITE);
    if (WrittenBack > 0)
      (void)::sync_file_range(fd, 0, static_cast<off_t>(WrittenBack),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    WrittenBack = Written;
  }
#endif
  return true;
}

bool TReplacementFile::Commit(std::string& reason) {
  if (!IsOpen()) {
    reason = ErrnoText(EBADF);
    return false;
  }
  // Data first, name second: after a crash the final name holds either the
  // old file or the whole new one, never a file whose blocks never arrived.
  const int fd = static_cast<int>(Handle);
  if (::fsync(fd) != 0) {
    reason = ErrnoText(errno);
    Discard();
    return false;
  }
  Handle = kNoHandle;
  if (::close(fd) != 0 && errno != EINTR) {
    reason = ErrnoText(errno);
    ::unlink(TempPath.c_str());
    TempPath.clear();
    return false;
  }
  if (::rename(TempPath.c_str(), FinalPath.c_str()) != 0) {
    reason = ErrnoText(errno);
    ::unlink(TempPath.c_str());
    TempPath.clear();
    return false;
  }
  TempPath.clear();
  SyncFolder(FolderOf(FinalPath));
  return true;
}

void TReplacementFile::Discard() {
  if (IsOpen()) {
    ::close(static_cast<int>(Handle));
    Handle = kNoHandle;
  }
  if (!TempPath.empty()) {
    ::unlink(TempPath.c_str());
    TempPath.clear();
  }
}

}  // namespace Platform
