/*
 * Reads a whole file into a string under a byte limit. When the file's size is known, the size
 * check refuses it before any read.
 */
#include "platform/InputFile.h"

namespace Platform {

bool ReadFileContent(const std::string& path, std::size_t maxBytes, std::string& content, std::string& reason,
                     TInputFile::TKind kind) {
  TInputFile file;
  if (!file.Open(path, reason, kind)) return false;
  content.clear();
  const auto tooLarge = [&] {
    // The limit is given in whole MiB, rounded down, so a limit of 1572864 bytes reads as "larger
    // than 1 MiB".
    reason = "larger than " + std::to_string(maxBytes / (1024 * 1024)) + " MiB";
    return false;
  };
  // Known from its size: no need to read it first.
  if (const auto size = file.Size(); size && *size > maxBytes) return tooLarge();
  if (const auto size = file.Size(); size && *size <= maxBytes) content.reserve(static_cast<std::size_t>(*size));
  char buffer[65536];
  for (;;) {
    const long n = file.Read(buffer, sizeof buffer, reason);
    if (n < 0) return false;
    if (n == 0) return true;
    // The check comes before the append, so content never exceeds maxBytes, even for a stream with
    // no size.
    if (content.size() + static_cast<std::size_t>(n) > maxBytes) return tooLarge();
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace Platform
