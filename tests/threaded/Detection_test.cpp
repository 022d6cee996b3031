// Bit-rate detection through the connection manager, against the simulated
// adapter (kestrune-sim --bus-rate) as a process: the rate found, the
// progress the window shows, cancelling, a silent bus, and that a wrong rate
// is never left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/CanSettings.h"
#include "connection/KestruneManager.h"
#include "connection/RateDetection.h"
#include "protocol/KestrunePacket.h"
#include "store/Logger.h"
#include "support/ChildProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using TestSupport::TChildProcess;
using TestSupport::TScratchDir;

const std::string kBin = KESTRUNE_BIN_DIR;
constexpr int kStartMs = 20000;
constexpr int kDetectMs = 60000;  // fifteen tries, on a loaded machine
const std::string kSetRateAck = "++ gotServiceFrame id 0x01FFFED0";

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The set-rate command's log line for a rate.
std::string SetRateLine(int32_t rate) {
  TCanSettings settings;
  settings.Rate = rate;
  const TKestrunePacketSetRate packet(settings);
  std::string line = ">> [";
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < packet.FrameSize(); ++i) {
    line += kHex[packet.Frame()[i] >> 4];
    line += kHex[packet.Frame()[i] & 15];
    line += ' ';
  }
  return line + "]";
}

class DetectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Manager.Stop();
    Manager.ClosePort();
    if (Sim) {
      Sim->Signal(SIGTERM);
      EXPECT_EQ(Sim->Wait(kStartMs), std::optional<int>(0)) << Sim->Stderr();
    }
  }

  // A simulator with these options and a running connection to it, the
  // adapter at 250000 bit/s.
  void Connect(std::vector<std::string> simArgs) {
    simArgs.insert(simArgs.begin(), kBin + "/kestrune-sim");
    Sim = std::make_unique<TChildProcess>(simArgs, Dir.Path() + "/sim");
    const std::string port = Sim->WaitForLine(kStartMs);
    ASSERT_FALSE(port.empty()) << Sim->Stderr();
    Settings.Rate = 250000;
    Manager.SetLogger(&Log);
    Manager.SetSettings(&Settings);
    ASSERT_TRUE(Manager.OpenPort(port)) << Manager.LastError();
    ASSERT_TRUE(Manager.Start());
  }

  // Polls as the window's timer does, collecting the rates shown, until the
  // result is there.
  TDetectResult WaitForResult(std::vector<int32_t>* ratesShown = nullptr) {
    TDetectResult result;
    const auto start = Clock::now();
    for (bool done = false; !done;) {
      done = Manager.TakeDetectionResult(result);
      // Once it is over, the progress still names the last try.
      const TDetectProgress progress = Manager.DetectionProgress();
      if (done) {
        EXPECT_FALSE(progress.Running);
      }
      if (ratesShown != nullptr && progress.Rate != 0 && (ratesShown->empty() || ratesShown->back() != progress.Rate))
        ratesShown->push_back(progress.Rate);
      if (!done && MsSince(start) > kDetectMs) {
        ADD_FAILURE() << "no result";
        break;
      }
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result;
  }

  std::vector<std::string> LogLines() {
    while (!Log.IsEmpty()) Lines.push_back(Log.Pop());
    return Lines;
  }

  TScratchDir Dir;
  std::unique_ptr<TChildProcess> Sim;
  TLogger Log;
  std::vector<std::string> Lines;
  TCanSettings Settings;
  TKestruneManager Manager;
};

TEST_F(DetectionTest, FindsTheBusRateTryingTheCommonRatesFirst) {
  Connect({"--bus-rate", "125000"});
  EXPECT_FALSE(Manager.DetectionProgress().Running);
  ASSERT_TRUE(Manager.StartDetection());
  const TDetectProgress started = Manager.DetectionProgress();
  EXPECT_TRUE(started.Running);
  EXPECT_EQ(started.Total, 15);
  EXPECT_FALSE(Manager.StartDetection()) << "one detection at a time";

  std::vector<int32_t> shown;
  const TDetectResult result = WaitForResult(&shown);
  EXPECT_EQ(result.Rate, std::optional<int32_t>(125000));
  EXPECT_EQ(result.Tries, 3);
  EXPECT_FALSE(result.Cancelled);
  EXPECT_EQ(result.PriorRate, 250000);
  EXPECT_EQ(shown, (std::vector<int32_t>{500000, 250000, 125000})) << "a window polling every few ms sees each try";
  EXPECT_EQ(Manager.DetectionProgress().Try, 3);
  EXPECT_FALSE(Manager.DetectionProgress().Running);
  TDetectResult again;
  EXPECT_FALSE(Manager.TakeDetectionResult(again)) << "each result is taken once";
  EXPECT_EQ(Manager.Stats().Summary(0).Rate, 125000) << "the bus load counts against the rate found";

  // The adapter stays at the rate found, and the traffic goes on.
  const int32_t heard = Manager.TraceList().Count();
  EXPECT_GT(heard, 0);
  const auto start = Clock::now();
  while (Manager.TraceList().Count() < heard + 50 && MsSince(start) < kStartMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(Manager.TraceList().Count(), heard + 50);
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "** Bit rate 500000: no traffic"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "** Bit rate 250000: no traffic"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "** Bit rate 125000: traffic"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), SetRateLine(250000)), 2) << "the handshake's and the second try's";
}

// Cancelled, or nothing heard at any rate: the adapter goes back to the rate
// it had, and a rate asked for meanwhile follows the detection.
TEST_F(DetectionTest, CancelledOrUnsuccessfulDetectionSetsThePriorRateBack) {
  Connect({"--bus-rate", "33333"});  // a rate no one tries
  ASSERT_TRUE(Manager.StartDetection());
  const auto start = Clock::now();
  while (Manager.DetectionProgress().Try < 3 && MsSince(start) < kDetectMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto cancelled = Clock::now();
  Manager.CancelDetection();
  TDetectResult result = WaitForResult();
  EXPECT_LT(MsSince(cancelled), 2000) << "a cancel ends the detection within moments";
  EXPECT_TRUE(result.Cancelled);
  EXPECT_FALSE(result.Rate);
  EXPECT_TRUE(result.Restored);
  EXPECT_EQ(result.PriorRate, 250000);
  std::vector<std::string> lines = LogLines();
  auto lastSetRate = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return l.rfind(">> [", 0) == 0; });
  ASSERT_NE(lastSetRate, lines.rend());
  EXPECT_EQ(*lastSetRate, SetRateLine(250000));
  EXPECT_EQ(Manager.TraceList().Count(), 0) << "the wrong rates heard nothing";

  // Nothing at any rate (short listening, to keep the test quick); a rate
  // asked for meanwhile is set after the detection, never in its middle.
  Settings.Rate = 1000000;  // the rate the owner had selected since
  ASSERT_TRUE(Manager.StartDetection(20));
  ASSERT_TRUE(Manager.RequestRate(800000));
  result = WaitForResult();
  EXPECT_FALSE(result.Rate);
  EXPECT_FALSE(result.Cancelled);
  EXPECT_EQ(result.Tries, 15);
  EXPECT_TRUE(result.Restored);
  EXPECT_EQ(result.PriorRate, 1000000);
  int32_t rate = 0;
  bool acknowledged = false;
  const auto asked = Clock::now();
  while (!Manager.TakeRateResult(rate, acknowledged) && MsSince(asked) < kStartMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(rate, 800000);
  EXPECT_TRUE(acknowledged);
  lines = LogLines();
  std::vector<std::string> setRates;
  for (const std::string& l : lines)
    if (l.rfind(">> [AA AA D0", 0) == 0) setRates.push_back(l);
  ASSERT_GE(setRates.size(), 2u);
  EXPECT_EQ(setRates[setRates.size() - 2], SetRateLine(1000000)) << "the prior rate back first";
  EXPECT_EQ(setRates.back(), SetRateLine(800000));
}

// Stop (or a lost line's Reconnect) ends a detection without a result.
TEST_F(DetectionTest, StopEndsADetectionWithoutAResult) {
  Connect({"--idle"});
  ASSERT_TRUE(Manager.StartDetection());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto stopping = Clock::now();
  Manager.Stop();
  EXPECT_LT(MsSince(stopping), 1000);
  EXPECT_FALSE(Manager.DetectionProgress().Running);
  TDetectResult result;
  EXPECT_FALSE(Manager.TakeDetectionResult(result));
  EXPECT_FALSE(Manager.StartDetection()) << "no connection runs";
}

}  // namespace
