#pragma once
// A capture written to a file, or cut into numbered files that are each
// readable alone (each has its own header): "drive.blf" becomes
// "drive-0001.blf", "drive-0002.blf", ... A cut comes before the first frame
// at which the file has reached the size limit (BLF grows in steps of a
// container) or spans the time limit, so no frame is lost or written twice
// at a cut; with a file limit only the newest files are kept.
//
//   TRotatingCapture out(TTraceFormat::Blf, {100'000'000, 0, 10}, "can0");
//   if (!out.Open("drive.blf", error)) report(error);
//   for each frame: if (!out.Frame(frame, wallMicros, error)) report(error);
//   out.Close(error);
//
// Sizes as a user writes them: "4096", "500k", "100M", "2G" (powers of 1000).
//
// Thread safety: one object belongs to one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/OutputFile.h"
#include "store/KestruneExport.h"

bool ParseByteSize(std::string_view text, uint64_t& bytes);
// "drive.blf", 3 -> "drive-0003.blf"
std::string NumberedPath(const std::string& path, uint32_t number);

struct TRotation {
  uint64_t MaxBytes = 0;   // 0: no size limit
  int64_t MaxMicros = 0;   // 0: no time limit
  uint32_t MaxFiles = 0;   // 0: keep every file
  bool Active() const { return MaxBytes != 0 || MaxMicros != 0; }
};

class TRotatingCapture {
 public:
  // `anchor` dates a file that gets no frame (an empty ASC file names a day).
  TRotatingCapture(TTraceFormat format, TRotation rotation, std::string interfaceName, TTimeAnchor anchor = {});
  ~TRotatingCapture();

  // Creates the first file (named as given unless the output rotates).
  bool Open(const std::string& path, std::string& error);
  // One frame at its wall-clock time (µs since the epoch).
  bool Frame(const TCanFrame& frame, int64_t wallMicros, std::string& error);
  // Hands what is buffered to the system.
  bool Flush(std::string& error);
  // Flushes, and puts what was handed over on the disk.
  bool Sync(std::string& error);
  bool Close(std::string& error);

  // The file being written and the bytes handed to the system for it.
  const std::string& CurrentFile() const { return FFiles.back(); }
  uint64_t CurrentBytes() const { return FileBytes; }
  // Files begun so far, the current one included (older ones may be gone).
  uint32_t FilesBegun() const { return Rotation.Active() ? Number : 1; }

  // The files on disk, oldest first.
  const std::vector<std::string>& Files() const { return FFiles; }

 private:
  bool StartFile(std::string& error);
  bool EndFile(std::string& error);
  bool Write(std::string& error);

  TTraceFormat Format;
  TRotation Rotation;
  std::string Interface;
  TTimeAnchor Anchor;
  std::string Path;
  uint32_t Number = 0;
  std::unique_ptr<TTraceWriter> Writer;
  Platform::TOutputFile File;
  std::string Buffer;
  uint64_t FileBytes = 0;
  int64_t FileStartMicros = 0;
  bool FileHasFrames = false;
  std::vector<std::string> FFiles;
};
