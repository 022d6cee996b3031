#pragma once
// The program's version as the About box shows it: major.minor, such as 0.90.
//
// On Windows it comes from the file's version resource (its fixed file
// version); every executable of this project carries one, made by the build
// from the project version. Elsewhere executables carry no version resource,
// and the build's own version stands in for any file.
//
//   Platform::FileVersionText(Platform::ExecutablePath())   // "0.90"
//
// Thread safety: the functions keep no state; any thread may call them.

#include <cstdint>
#include <string>

namespace Platform {

// major.minor of a file (path in UTF-8), or "???" when the file has no version
// resource or it cannot be read (Windows). Elsewhere the build's version,
// whatever the path.
std::string FileVersionText(const std::string& path);

// The text for the upper 32 bits of a fixed file version (dwFileVersionMS):
// its upper and lower 16 bits in decimal, joined by a full stop. 0x0000005A
// gives "0.90", 0x00010002 "1.2".
std::string VersionText(uint32_t fileVersionMS);

}  // namespace Platform
