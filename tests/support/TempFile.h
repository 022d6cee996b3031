#pragma once
// A small file of its own in the temporary folder, removed again at the end.
// The name is random, so test programs of several build trees running at once
// never share one.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace TestSupport {

class TTempFile {
 public:
  explicit TTempFile(const std::string& prefix) {
    std::random_device random;
    Path = std::filesystem::temp_directory_path() /
           (prefix + "-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::ofstream(Path).put('x');
  }
  ~TTempFile() {
    std::error_code ignored;
    std::filesystem::remove(Path, ignored);
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  std::string Name() const { return Path.string(); }

 private:
  std::filesystem::path Path;
};

}  // namespace TestSupport
