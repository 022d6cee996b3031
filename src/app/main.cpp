// KestruneCanMonitor: the window program.
//
// Command line: -h/--help and --version are answered before Qt starts, so they
// work without a display. Qt then takes its own options (-platform, -style,
// ...) out of the arguments; an option left after that is a usage error.
// Arguments that are no options are files for the window: DBC files (.dbc) to
// decode with and at most one capture to open. Nothing else is read from the
// arguments: the settings come from the settings file alone.

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "AppIcon.h"
#include "Main.h"
#include "StopWatcher.h"
#include "WindowArguments.h"
#include "cli/CommandLine.h"
#include "platform/Signals.h"

namespace {

constexpr const char* kProgram = "KestruneCanMonitor";
constexpr const char* kUsage =
    "Usage: KestruneCanMonitor [OPTION]... [FILE]...\n"
    "Opens the CAN-bus monitor's window: pick the adapter's serial port and the\n"
    "bus's bit rate there, press OPEN, and watch the Table and Trace pages.\n"
    "\n"
    "Files given are opened in the window: each DBC file (.dbc) is loaded for\n"
    "decoding, and the one other file, a candump log or Vector ASC capture, is\n"
    "shown as if it had just been captured.\n"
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
  // What Qt left of the arguments, as it read them (on Windows from the
  // wide command line, so any file name comes through).
  std::vector<std::string> given;
  for (const QString& arg : QCoreApplication::arguments().mid(1)) given.push_back(arg.toUtf8().toStdString());
  const TWindowArguments arguments = ParseWindowArguments(given);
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
  if (!arguments.Files.empty()) {
    QStringList files;
    for (const std::string& file : arguments.Files) files << QString::fromStdString(file);
    // Once the window is up: opening a large capture shows its progress there.
    QTimer::singleShot(0, &fmMain, [&fmMain, files] { fmMain.OpenFiles(files); });
  }
  // Declared after the window, so it is gone before the window's shutdown runs.
  TStopWatcher stopWatcher(stopRequest, fmMain);
  return app.exec();
}
