// KestruneCanMonitor: the window program.
//
// Command line: -h/--help and --version are answered before Qt starts, so they
// work without a display. Qt then takes its own options (-platform, -style,
// ...) out of the arguments; an option left after that is a usage error.
// Arguments that are no options are kept for the window (files to open).

#include <QApplication>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "AppIcon.h"
#include "Main.h"
#include "StopWatcher.h"
#include "cli/CommandLine.h"
#include "platform/Signals.h"

namespace {

constexpr const char* kProgram = "KestruneCanMonitor";
constexpr const char* kUsage =
    "Usage: KestruneCanMonitor [OPTION]...\n"
    "Opens the CAN-bus monitor's window: pick the adapter's serial port and the\n"
    "bus's bit rate there, press OPEN, and watch the Table and Trace pages.\n"
    "\n"
    "  -h, --help  show this text and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Qt's own options, such as -platform NAME or -style NAME, are taken too.\n";

enum class TEarly { Run, Help, Version };

// The options that need no window, looked for before Qt sees the arguments.
TEarly EarlyOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (IsHelpOption(arg)) return TEarly::Help;
    if (arg == kVersionOption) return TEarly::Version;
  }
  return TEarly::Run;
}

struct TArguments {
  std::vector<std::string> Files;  // for the window to open, in order
  std::string Problem;             // a usage error; empty when there is none
};

// What Qt left of the arguments: "--" ends the options, "-" alone is a name.
TArguments ParseArguments(int argc, char** argv) {
  TArguments result;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      result.Problem = "unknown option '" + std::string(arg) + "'";
      return result;
    }
    result.Files.emplace_back(arg);
  }
  return result;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before Qt starts threads of its own, which inherit the blocked signals.
  Platform::TStopRequest stopRequest;
  switch (EarlyOption(argc, argv)) {
    case TEarly::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case TEarly::Version:
      std::fputs(VersionText(kProgram).c_str(), stdout);
      return 0;
    case TEarly::Run:
      break;
  }

  QApplication app(argc, argv);
  const TArguments arguments = ParseArguments(argc, argv);
  if (!arguments.Problem.empty()) {
    std::fputs(UsageErrorText(kProgram, arguments.Problem).c_str(), stderr);
    return kUsageErrorStatus;
  }
  QApplication::setApplicationName(QStringLiteral("KestruneCanMonitor"));
  QGuiApplication::setDesktopFileName(QStringLiteral("kestrune-can-monitor"));
  QApplication::setWindowIcon(AppIcon());

  TfmMain fmMain;
  fmMain.show();
#ifdef Q_OS_WIN
  // At a logoff or shutdown Windows ends the process once it has answered
  // WM_ENDSESSION, so main() never reaches the window's destructor: the
  // shutdown (the settings saved, the port closed) runs when Qt announces
  // the end instead.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &fmMain, &TfmMain::Shutdown);
#endif
  // Declared after the window, so it is gone before the window's shutdown runs.
  TStopWatcher stopWatcher(stopRequest, fmMain);
  return app.exec();
}
