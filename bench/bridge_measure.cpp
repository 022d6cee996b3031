// Measures kestrune-bridge as a whole process, with the simulated adapter on
// one pseudo-terminal and a host (a shell that opens the channel with O, then
// cat) on the bridge's:
//
//   1. line rate: `kestrune-sim --flood --paced` (the 115200-baud line kept
//      full) through the bridge to the host, against `cat` reading the same
//      kind of stream from a second simulator at the same time: the bridge's
//      CPU time per byte of adapter stream against cat's;
//   2. wake-ups per second of the bridge on a silent bus (kestrune-sim
//      --idle), with the host's channel open, and with no host at all.
//
//   bridge_measure
//
// Prints its figures and whether each goal is met; exits 1 when one is missed.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildMeasure.h"
#include "config/CanSettings.h"
#include "platform/SerialPort.h"
#include "platform/Tick.h"
#include "protocol/KestruneGeneral.h"
#include "protocol/KestrunePacket.h"
#include "protocol/KestruneWire.h"

namespace {

using namespace BenchSupport;

const std::string kBin = KESTRUNE_BIN_DIR;
constexpr double kGoalCpuAgainstCat = 1.5;
constexpr double kGoalIdleWakeupsPerSecond = 5;
constexpr int kLineRateSeconds = 5;
constexpr int kIdleSeconds = 3;

// The bridge's pseudo-terminal from its "Bridge: PATH" line.
std::string BridgePath(const std::string& line) {
  const std::string prefix = "Bridge: ";
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

// A host that opens the bridge's channel and reads everything it sends.
std::unique_ptr<TChildProcess> StartHost(TScratchDir& dir, const std::string& name, const std::string& path) {
  return std::make_unique<TChildProcess>(
      std::vector<std::string>{"/bin/sh", "-c", "exec 3<>\"$0\" && stty raw -echo <&3 && printf 'O\\r' >&3 && exec cat <&3",
                               path},
      dir.Path() + "/" + name);
}

// The adapter-stream bytes of the frames in slcan text (frame lines ended by
// CR; replies skipped), and how many frames there were.
void StreamBytes(const std::string& text, double& bytes, double& frames) {
  std::vector<uint8_t> wire;
  size_t start = 0;
  for (size_t end; (end = text.find('\r', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.empty() || (line[0] != 't' && line[0] != 'T')) continue;
    const size_t width = line[0] == 't' ? 3 : 8;
    if (line.size() < width + 2) continue;
    TCanFrame frame;
    frame.Standard = line[0] == 't';
    frame.Id = static_cast<uint32_t>(std::stoul(line.substr(1, width), nullptr, 16));
    frame.Dlc = line[1 + width] - '0';
    for (int b = 0; b < frame.Dlc && b < 8 && 2 + width + 2 * b + 2 <= line.size(); ++b)
      frame.Data[b] = static_cast<uint8_t>(std::stoul(line.substr(2 + width + 2 * b, 2), nullptr, 16));
    wire.clear();
    Wire::AppendFrame(wire, frame, false);
    bytes += static_cast<double>(wire.size());
    ++frames;
  }
}

bool MeasureLineRate(TScratchDir& dir) {
  std::printf(
      "line rate: kestrune-sim --flood --paced through kestrune-bridge to a host reading its slcan lines,\n"
      "beside cat reading a second simulator's raw line, at the same time, %d s\n",
      kLineRateSeconds);
  const std::vector<std::string> paced = {kBin + "/kestrune-sim", "--flood", "4000000000", "--paced"};
  TStartedChild bridgeSim = StartChild(dir, "rate-bridge-sim", paced);
  TStartedChild catSim = StartChild(dir, "rate-cat-sim", paced);
  if (bridgeSim.Line.empty() || catSim.Line.empty()) return false;
  TStartedChild bridge = StartChild(dir, "rate-bridge", {kBin + "/kestrune-bridge", bridgeSim.Line});
  const std::string path = BridgePath(bridge.Line);
  if (path.empty()) return false;
  std::unique_ptr<TChildProcess> host = StartHost(dir, "rate-host", path);
  if (!Handshake(catSim.Line)) return false;
  TChildProcess cat({"/bin/sh", "-c", "exec <\"$0\" && stty raw -echo && exec cat", catSim.Line},
                    dir.Path() + "/rate-cat");
  Platform::SleepMs(1500);
  if (host->Stdout().size() < 100 || cat.Stdout().empty()) {
    std::fprintf(stderr, "no traffic: host %s, cat %s, bridge %s\n", host->Stderr().c_str(), cat.Stderr().c_str(),
                 bridge.Process->Stderr().c_str());
    return false;
  }

  TChildStats bridgeBegin, bridgeEnd, catBegin, catEnd;
  const uint32_t t0 = Platform::GetTickCount();
  bool read = ReadChildStats(*bridge.Process, bridgeBegin) && ReadChildStats(cat, catBegin);
  const size_t hostBegin = host->Stdout().size();
  const size_t catBytesBegin = cat.Stdout().size();
  Platform::SleepMs(kLineRateSeconds * 1000);
  read = read && ReadChildStats(*bridge.Process, bridgeEnd) && ReadChildStats(cat, catEnd);
  const double seconds = static_cast<double>(Platform::GetTickCount() - t0) / 1000.0;
  const std::string hostText = host->Stdout().substr(hostBegin);
  const double catBytes = static_cast<double>(cat.Stdout().size() - catBytesBegin);
  StopChild(*host);
  StopChild(cat);
  StopChild(*bridge.Process);
  if (!read) {
    std::fprintf(stderr, "cannot read the processes' figures\n");
    return false;
  }
  // Each line starts where a frame line may be cut: the first is skipped.
  double bridgeBytes = 0;
  double frames = 0;
  const size_t first = hostText.find('\r');
  StreamBytes(first == std::string::npos ? std::string() : hostText.substr(first + 1), bridgeBytes, frames);
  const double bridgeCpu = bridgeEnd.CpuSeconds - bridgeBegin.CpuSeconds;
  const double catCpu = catEnd.CpuSeconds - catBegin.CpuSeconds;
  // Each simulator paces its own line, so the comparison is per byte of stream.
  const double ratio = catCpu > 0 && bridgeBytes > 0 ? (bridgeCpu / bridgeBytes) / (catCpu / catBytes) : 0;
  std::printf("  kestrune-bridge          %.0f frames/s (%.0f bytes/s of adapter stream), CPU %.2f ms/s "
              "(%.2f us per frame), %.0f wake-ups/s\n",
              frames / seconds, bridgeBytes / seconds, bridgeCpu * 1000.0 / seconds,
              frames > 0 ? bridgeCpu * 1e6 / frames : 0.0,
              static_cast<double>(bridgeEnd.Switches - bridgeBegin.Switches) / seconds);
  std::printf("  cat                      %.0f bytes/s, CPU %.2f ms/s, %.0f wake-ups/s\n", catBytes / seconds,
              catCpu * 1000.0 / seconds, static_cast<double>(catEnd.Switches - catBegin.Switches) / seconds);
  std::printf("  CPU against cat          %.2f times per byte of stream (goal <= %.1f)\n", ratio, kGoalCpuAgainstCat);
  const bool met = ratio > 0 && ratio <= kGoalCpuAgainstCat;
  std::printf("  -> %s\n", met ? "goal met" : "GOAL MISSED");
  StopChild(*bridgeSim.Process);
  StopChild(*catSim.Process);
  return met;
}

bool MeasureIdle(TScratchDir& dir, bool withHost) {
  std::printf("kestrune-bridge on a silent bus (kestrune-sim --idle), %s, %d s\n",
              withHost ? "the host's channel open" : "no host", kIdleSeconds);
  TStartedChild sim = StartChild(dir, withHost ? "idle-sim-host" : "idle-sim", {kBin + "/kestrune-sim", "--idle"});
  if (sim.Line.empty()) return false;
  TStartedChild bridge = StartChild(dir, withHost ? "idle-bridge-host" : "idle-bridge", {kBin + "/kestrune-bridge", sim.Line});
  const std::string path = BridgePath(bridge.Line);
  if (path.empty()) return false;
  std::unique_ptr<TChildProcess> host;
  if (withHost) host = StartHost(dir, "idle-host", path);
  Platform::SleepMs(1000);  // the channel open, the handshake over
  if (withHost && host->Stdout().empty()) {
    std::fprintf(stderr, "the host's O got no answer: %s\n", bridge.Process->Stderr().c_str());
    return false;
  }
  TChildStats begin, end;
  const uint32_t t0 = Platform::GetTickCount();
  const bool read = ReadChildStats(*bridge.Process, begin);
  Platform::SleepMs(kIdleSeconds * 1000);
  const bool readAgain = ReadChildStats(*bridge.Process, end);
  const double seconds = static_cast<double>(Platform::GetTickCount() - t0) / 1000.0;
  if (host) StopChild(*host);
  StopChild(*bridge.Process);
  StopChild(*sim.Process);
  if (!read || !readAgain) {
    std::fprintf(stderr, "kestrune-bridge did not run\n");
    return false;
  }
  const double perSecond = static_cast<double>(end.Switches - begin.Switches) / seconds;
  std::printf("  wake-ups per second      %.1f (goal <= %.0f; every thread of the process)\n", perSecond,
              kGoalIdleWakeupsPerSecond);
  std::printf("  CPU share                %.3f %% of a core\n", (end.CpuSeconds - begin.CpuSeconds) / seconds * 100.0);
  const bool met = perSecond <= kGoalIdleWakeupsPerSecond;
  std::printf("  -> %s\n", met ? "goal met" : "GOAL MISSED");
  return met;
}

}  // namespace

int main() {
  TScratchDir dir;
  bool met = MeasureLineRate(dir);
  met = MeasureIdle(dir, true) && met;
  met = MeasureIdle(dir, false) && met;
  return met ? 0 : 1;
}
