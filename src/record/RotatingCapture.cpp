/*
 * Encodes frames through a trace writer into a memory buffer and moves the buffer into the current
 * file, cutting to a new numbered file at a size or age limit. Open starts the first file. Frame
 * checks the limits before encoding, so a cut falls between frames. EndFile ends the writer and
 * closes the file; StartFile creates the next, deletes the oldest beyond MaxFiles and begins a new
 * writer.
 */
#include "record/RotatingCapture.h"

#include <cstdio>

#include "platform/Paths.h"

namespace {
constexpr std::size_t kFlushAt = 1 << 20;
}

bool ParseByteSize(std::string_view text, uint64_t& bytes) {
  if (text.empty()) return false;
  uint64_t factor = 1;
  switch (text.back()) {
    // Only k takes both cases; a lowercase m or g stays in the text and fails the digit check.
    case 'k': case 'K': factor = 1'000; break;
    case 'M': factor = 1'000'000; break;
    case 'G': factor = 1'000'000'000; break;
    default: break;
  }
  if (factor != 1) text.remove_suffix(1);
  if (text.empty() || text.size() > 12) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0) return false;
  // "500k": value 500, factor 1000, 500000 bytes.
  bytes = value * factor;
  return true;
}

std::string NumberedPath(const std::string& path, uint32_t number) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  // A dot counts only after the last separator and not as the first character after it:
  // "dir.x/file" gives "dir.x/file-0001", "logs/.cfg" gives "logs/.cfg-0001".
  const std::size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : path.size();
  char digits[16];
  std::snprintf(digits, sizeof digits, "-%04u", number);
  return path.substr(0, cut) + digits + path.substr(cut);
}

TRotatingCapture::TRotatingCapture(TTraceFormat format, TRotation rotation, std::string interfaceName,
                                   TTimeAnchor anchor)
    : Format(format), Rotation(rotation), Interface(std::move(interfaceName)), Anchor(anchor) {}

TRotatingCapture::~TRotatingCapture() = default;

bool TRotatingCapture::Open(const std::string& path, std::string& error) {
  Path = path;
  Number = 0;
  return StartFile(error);
}

bool TRotatingCapture::StartFile(std::string& error) {
  // Without rotation Number stays 0 and the path is used unchanged.
  const std::string name = Rotation.Active() ? NumberedPath(Path, ++Number) : Path;
  std::string reason;
  if (!File.Create(name, reason)) {
    error = "Cannot create \"" + name + "\": " + reason + ".";
    return false;
  }
  FFiles.push_back(name);
  if (Rotation.MaxFiles != 0) {
    // Deletes the oldest names from disk and list; the new file stays, since MaxFiles is at least
    // 1 here.
    while (FFiles.size() > Rotation.MaxFiles) {
      Platform::RemoveFile(FFiles.front());
      FFiles.erase(FFiles.begin());
    }
  }
  // A fresh writer per file puts its own header in the buffer, so each part reads alone.
  Writer = std::make_unique<TTraceWriter>(Format, Anchor, Interface);
  FileBytes = 0;
  FileHasFrames = false;
  Writer->Begin(Buffer);
  return true;
}

bool TRotatingCapture::Write(std::string& error) {
  if (Buffer.empty()) return true;
  std::string reason;
  if (!File.Write(Buffer.data(), Buffer.size(), reason)) {
    error = "Cannot write \"" + FFiles.back() + "\": " + reason + ".";
    return false;
  }
  FileBytes += Buffer.size();
  Buffer.clear();
  return true;
}

bool TRotatingCapture::EndFile(std::string& error) {
  Writer->End(Buffer);
  if (!Write(error)) return false;
  std::string reason;
  if (!File.Close(reason)) {
    error = "Cannot write \"" + FFiles.back() + "\": " + reason + ".";
    return false;
  }
  return true;
}

bool TRotatingCapture::Frame(const TCanFrame& frame, int64_t wallMicros, std::string& error) {
  if (!Writer) return false;
  // No cut before a file's first frame, so every file gets at least one frame even when one frame
  // passes the size limit.
  if (FileHasFrames && Rotation.Active()) {
    // Buffered bytes count too, as FileBytes holds only what reached the file.
    const bool full = Rotation.MaxBytes != 0 && FileBytes + Buffer.size() >= Rotation.MaxBytes;
    const bool old = Rotation.MaxMicros != 0 && wallMicros - FileStartMicros >= Rotation.MaxMicros;
    if ((full || old) && (!EndFile(error) || !StartFile(error))) return false;
  }
  if (!FileHasFrames) {
    FileHasFrames = true;
    FileStartMicros = wallMicros;
  }
  Writer->FrameAt(Buffer, frame, wallMicros);
  // The file is written only once the buffer holds kFlushAt bytes.
  return Buffer.size() < kFlushAt || Write(error);
}

bool TRotatingCapture::Flush(std::string& error) { return !Writer || Write(error); }

bool TRotatingCapture::Sync(std::string& error) {
  if (!Writer) return true;
  if (!Write(error)) return false;
  std::string reason;
  if (File.Sync(reason)) return true;
  error = "Cannot write \"" + FFiles.back() + "\": " + reason + ".";
  return false;
}

bool TRotatingCapture::Close(std::string& error) {
  if (!Writer) return true;
  const bool ok = EndFile(error);
  Writer.reset();
  return ok;
}
