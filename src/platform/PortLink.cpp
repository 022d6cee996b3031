/*
 * Makes a symbolic link to a pseudo-terminal and removes it later, but only while it still names
 * the recorded target.
 */
#include "platform/PortLink.h"

#include <filesystem>
#include <system_error>

namespace Platform {

bool TPortLink::Create(const std::string& link, const std::string& target, bool replace, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = replace ? fs::symlink_status(link, ec) : fs::file_status();
  if (replace && fs::exists(status)) {
    if (!fs::is_symlink(status)) {
      error = "cannot create link " + link + ": a file that is no symbolic link is in the way";
      return false;
    }
    // Made beside it and renamed over it, so the name never goes missing.
    const std::string fresh = link + ".new";
    // Clears a leftover .new from an earlier attempt, which would make create_symlink fail.
    fs::remove(fresh, ec);
    fs::create_symlink(target, fresh, ec);
    if (!ec) fs::rename(fresh, link, ec);
  } else {
    // create_symlink never replaces an existing file.
    fs::create_symlink(target, link, ec);
  }
  if (ec) {
    error = "cannot create link " + link + ": " + ec.message();
    return false;
  }
  // These are recorded only on success, so Remove never touches a name this object did not create.
  Link = link;
  Target = target;
  return true;
}

void TPortLink::Remove() {
  if (Link.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_symlink(Link, ec) && std::filesystem::read_symlink(Link, ec) == Target && !ec)
    std::filesystem::remove(Link, ec);
  // Link is cleared either way, so the destructor's call after an explicit Remove does nothing.
  Link.clear();
}

}  // namespace Platform
