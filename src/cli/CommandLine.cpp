#include "cli/CommandLine.h"

#include "platform/Paths.h"
#include "platform/Version.h"

bool IsHelpOption(std::string_view arg) { return arg == "-h" || arg == "--help"; }

std::string VersionText(std::string_view program) {
  std::string text(program);
  // The same source as the About box: the executable's own version resource
  // on Windows, the build's version elsewhere.
  text += " (KestruneCanMonitor) " + Platform::FileVersionText(Platform::ExecutablePath()) + "\n";
  text +=
      "Copyright (C) 2026 the KestruneCanMonitor developers\n"
      "License MIT: <https://opensource.org/licenses/MIT>\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  return text;
}

std::string UsageErrorText(std::string_view program, std::string_view problem) {
  std::string text(program);
  text += ": ";
  text += problem;
  text += "\nTry '";
  text += program;
  text += " --help' for more information.\n";
  return text;
}
