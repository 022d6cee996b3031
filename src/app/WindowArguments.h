#pragma once
// The window program's arguments once Qt has taken its own options out: the
// files to open, or a usage error. DBC files (.dbc, any case) are loaded for
// decoding; of the other files, the captures, at most one may be given.
// Nothing else is read from the arguments: the settings come from the
// settings file alone.
//
// Thread safety: a plain function of its arguments.

#include <string>
#include <string_view>
#include <vector>

struct TWindowArguments {
  std::vector<std::string> Files;  // for the window to open, in order
  std::string Problem;             // a usage error; empty when there is none
};

// `args` without the program's name. "--" ends the options; "-" alone is a name.
TWindowArguments ParseWindowArguments(const std::vector<std::string>& args);

bool IsDbcFileName(std::string_view name);
