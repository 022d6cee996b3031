/*
 * Turns the window's arguments into the files to open; at the first usage error it returns with
 * Problem set and Files holding only the names accepted before it.
 */
#include "WindowArguments.h"

bool IsDbcFileName(std::string_view name) {
  if (name.size() < 4) return false;
  std::string extension(name.substr(name.size() - 4));
  // ASCII-only lowercasing, so "TRACE.DBC" matches while any other byte passes unchanged.
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == ".dbc";
}

TWindowArguments ParseWindowArguments(const std::vector<std::string>& args) {
  TWindowArguments result;
  bool optionsEnded = false;
  int captures = 0;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      result.Problem = "unknown option '" + arg + "'";
      return result;
    }
    // DBC names never count as captures, because && skips the increment; "a.log b.dbc c.log" fails
    // at c.log.
    if (!IsDbcFileName(arg) && ++captures > 1) {
      result.Problem = "only one capture file can be opened, got '" + arg + "' too";
      return result;
    }
    result.Files.push_back(arg);
  }
  return result;
}
