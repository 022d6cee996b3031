#pragma once
// Where things live and whole-file access for the settings file. Paths are
// plain byte strings as the system takes them (UTF-8 on Linux).
//
// Thread safety: the functions keep no state of their own; two threads must
// not replace the same file at once.

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The full path of the running executable; empty when the system does not say.
std::string ExecutablePath();

// The directory of the running executable, with its trailing separator; empty
// when the system does not say.
std::string ExecutableDir();

// The user's configuration folder, without a trailing separator:
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the home
// folder from the user database when HOME is unset or empty). Empty when
// neither is known, and always empty on Windows, where settings stay beside
// the executable.
std::string UserConfigDir();

// Creates the folder and any missing parents, those it creates readable by the
// user only. True when the folder exists afterwards.
bool MakeDirs(const std::string& dir);

bool FileExists(const std::string& path);

// Removes a file; true when none is at the path afterwards.
bool RemoveFile(const std::string& path);

// Creates an empty file when nothing exists at the path; never truncates an
// existing file. True when a file exists at the path afterwards.
bool CreateEmptyFile(const std::string& path);

// The whole content of a regular file; nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces the file's content so that a crash, a full disk or a power cut at
// any point leaves either the old or the new content, never a mix (through
// TReplacementFile, FileReplace.h: a new file in the same folder, flushed to
// the disk, renamed over the old one; permissions and a symbolic link at the
// path stay). On failure the old file is untouched and false is returned.
bool ReplaceFile(const std::string& path, std::string_view content);

}  // namespace Platform
