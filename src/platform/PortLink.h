#pragma once
// A stable name for a pseudo-terminal: a symbolic link that the simulator's
// and the bridge's users open instead of /dev/pts/N, which changes from run
// to run. Removed when the object goes, but only while it still names our
// target: a link that someone replaced in the meantime is left alone.
//
// Thread safety: one object, one thread.

#include <string>

namespace Platform {

class TPortLink {
 public:
  TPortLink() = default;
  TPortLink(const TPortLink&) = delete;
  TPortLink& operator=(const TPortLink&) = delete;
  ~TPortLink() { Remove(); }

  // Makes `link` name `target`. A symbolic link already there is replaced
  // when `replace` (one left behind by an earlier run), else creating fails;
  // any other file is never touched. On failure `error` says why.
  bool Create(const std::string& link, const std::string& target, bool replace, std::string& error);
  void Remove();

 private:
  std::string Link;
  std::string Target;
};

}  // namespace Platform
