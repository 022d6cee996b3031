#include "platform/Paths.h"

#include "platform/FileReplace.h"

namespace Platform {

bool ReplaceFile(const std::string& path, std::string_view content) {
  TReplacementFile file;
  std::string reason;  // the caller reports its own text
  return file.Create(path, reason) && file.Write(content.data(), content.size(), reason) && file.Commit(reason);
}

}  // namespace Platform
