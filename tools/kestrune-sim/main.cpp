// kestrune-sim: a simulated CAN adapter on a pseudo-terminal. It prints the
// port to open as its first line, answers the monitor's init and set-rate
// commands and then reports CAN traffic the way the adapter does: escaped wire
// frames, no faster than a 115200-baud line carries them.
//
// It can also be unplugged and plugged in again (--hangup-after,
// --replug-after), hear its bus at one bit rate only (--bus-rate), play a
// recorded capture instead of its own traffic (--replay), and play scripted
// conversations of diagnostic and automation protocols (--scenario).
//
// Its parts: SimOptions (the command line), SimBus (what the bus's nodes send
// and when; the scenarios in SimScenario*.cpp) and SimAdapter (the adapter on
// its pseudo-terminal and the serial line).

#include <cstdio>
#include <memory>
#include <string>

#include "SimAdapter.h"
#include "SimOptions.h"
#include "cli/CommandLine.h"
#include "platform/PortLink.h"
#include "platform/PseudoTerminal.h"
#include "platform/Signals.h"

int main(int argc, char** argv) {
  Platform::TStopRequest stop;

  Sim::TOptions options;
  std::string error;
  const TParse outcome = Sim::ParseArguments(argc, argv, options, error);
  if (const auto status = CommandLineExit(outcome, "kestrune-sim", Sim::kUsage, error)) return *status;

  auto pty = std::make_unique<Platform::TPseudoTerminal>();
  if (!pty->IsOpen()) {
    std::fputs("kestrune-sim: cannot create a pseudo-terminal\n", stderr);
    return 1;
  }
  const std::string port = pty->PortPath();
  Sim::TSimulator sim(std::move(pty), options, stop);
  if (!options.Replay.empty() && !sim.OpenReplay(error)) {
    std::fprintf(stderr, "kestrune-sim: %s\n", error.c_str());
    return 1;
  }
  Platform::TPortLink link;
  if (!options.Link.empty() && !link.Create(options.Link, port, false, error)) {
    std::fprintf(stderr, "kestrune-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", port.c_str());
  std::fflush(stdout);

  // An unplugged adapter's device node disappears with it, and a re-plugged
  // one's appears under the same stable name.
  sim.Run([&link] { link.Remove(); },
          [&link, &options](const std::string& newPort) {
            std::string linkError;
            if (!link.Create(options.Link, newPort, false, linkError))
              std::fprintf(stderr, "kestrune-sim: %s\n", linkError.c_str());
            std::printf("%s\n", newPort.c_str());
            std::fflush(stdout);
          });
  if (sim.Dropped() > 0)
    std::fprintf(stderr, "kestrune-sim: %llu bus frames dropped while the port was not read\n",
                 static_cast<unsigned long long>(sim.Dropped()));
  return 0;
}
