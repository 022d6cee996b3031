// The connection session's worker against a scripted adapter on a real
// pseudo-terminal: whoever asks never waits for the adapter; the states come
// in their order with the same log lines as before; CLOSE during the
// handshake ends cleanly; a lost line is tried again as the retry policy says,
// a mute adapter included, and the capture goes on after the return.

#include "connection/SessionWorker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/CanSettings.h"
#include "connection/KestruneManager.h"
#include "platform/SerialPort.h"
#include "protocol/KestrunePacket.h"
#include "store/Logger.h"
#include "support/ChildProcess.h"
#include "support/ScriptedAdapter.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kind = TSessionEvent::TKind;
using S = TSessionState;
using TestSupport::DataFrameBytes;
using TestSupport::MakeFrame;
using TestSupport::TScriptedAdapter;
using ::testing::ElementsAre;

constexpr uint32_t kInitId = TKestrunePacketInit::kId;
constexpr uint32_t kSetRateId = TKestrunePacketSetRate::kId;
constexpr int kWaitMs = 5000;
// A call that returns within this never waited for the adapter (a handshake
// takes 500 ms or more against a mute one).
constexpr long long kNoWaitMs = 100;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SessionWorkerTest : public ::testing::Test {
 protected:
  SessionWorkerTest() {
    Settings.Rate = 250000;
    Manager.SetLogger(&Log);
    Manager.SetSettings(&Settings);
    Session.OnNews = [this] {
      const std::lock_guard<std::mutex> guard(Lock);
      ++News;
      Woken.notify_all();
    };
  }

  // Takes the events until one of `kind` (and, for State, of `state`) has
  // come; false on time-out. Every event taken is kept in Seen.
  bool WaitFor(Kind kind, S state = S::Closed, int timeoutMs = kWaitMs) {
    const auto start = Clock::now();
    for (;;) {
      for (TSessionEvent& e : Session.TakeEvents()) Seen.push_back(std::move(e));
      for (; Checked < Seen.size(); ++Checked)
        if (Seen[Checked].Kind == kind && (kind != Kind::State || Seen[Checked].State == state)) {
          ++Checked;
          return true;
        }
      const long long left = timeoutMs - MsSince(start);
      if (left <= 0) return false;
      std::unique_lock<std::mutex> lock(Lock);
      Woken.wait_for(lock, std::chrono::milliseconds(std::min<long long>(left, 20)));
    }
  }
  std::vector<S> States() const {
    std::vector<S> states;
    for (const TSessionEvent& e : Seen)
      if (e.Kind == Kind::State) states.push_back(e.State);
    return states;
  }
  // Open and Start as the window does them, each call timed.
  void OpenAndStart(const std::string& port) {
    auto start = Clock::now();
    Session.Open(port);
    EXPECT_LT(MsSince(start), kNoWaitMs);
    ASSERT_TRUE(WaitFor(Kind::PortOpened));
    start = Clock::now();
    Session.Start();
    EXPECT_LT(MsSince(start), kNoWaitMs);
  }
  std::vector<std::string> LogLines() {
    while (!Log.IsEmpty()) Lines.push_back(Log.Pop());
    return Lines;
  }

  TScriptedAdapter Adapter;
  TLogger Log;
  std::vector<std::string> Lines;
  TCanSettings Settings;
  TKestruneManager Manager;
  std::mutex Lock;
  std::condition_variable Woken;
  int News = 0;
  std::vector<TSessionEvent> Seen;
  size_t Checked = 0;
  TSessionWorker Session{Manager};  // last: ends first
};

TEST_F(SessionWorkerTest, AnsweringAdapterOpensWithTheManagersHandshakeAndCloses) {
  Adapter.Ack(kInitId, 20);
  Adapter.Ack(kSetRateId, 20);
  OpenAndStart(Adapter.PortPath());
  ASSERT_TRUE(WaitFor(Kind::State, S::Open));
  EXPECT_TRUE(Manager.IsOpen());
  EXPECT_EQ(Session.State(), S::Open);
  EXPECT_THAT(Adapter.Commands(), ElementsAre(kInitId, kSetRateId));
  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "** Start");

  Adapter.Send(DataFrameBytes(MakeFrame(0x123, {1, 2}, true)));
  const auto sent = Clock::now();
  while (Manager.TraceList().Count() < 1 && MsSince(sent) < kWaitMs) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Manager.TraceList().Count(), 1);

  // A rate change while open: its outcome comes as an event.
  Adapter.Ack(kSetRateId, 20);
  Session.RequestRate(500000);
  ASSERT_TRUE(WaitFor(Kind::RateResult));
  EXPECT_EQ(Seen[Checked - 1].Rate, 500000);
  EXPECT_TRUE(Seen[Checked - 1].Acknowledged);

  Session.Close();
  ASSERT_TRUE(WaitFor(Kind::State, S::Closed));
  EXPECT_FALSE(Manager.IsOpen());
  EXPECT_THAT(States(), ElementsAre(S::Opening, S::Open, S::Closing, S::Closed));
  EXPECT_EQ(LogLines().back(), "** TKestruneThreadRead finish");
}

TEST_F(SessionWorkerTest, FailuresSayWhyAndEndClosed) {
  // A port that does not exist: the manager's message.
  Session.Open("/dev/kestrune-no-such-port");
  ASSERT_TRUE(WaitFor(Kind::Error));
  EXPECT_EQ(Seen[Checked - 1].Text.rfind("Opening port is failed!\rPort: /dev/kestrune-no-such-port, ErrorCode: ", 0), 0u)
      << Seen[Checked - 1].Text;
  ASSERT_TRUE(WaitFor(Kind::State, S::Closed));

  // A mute adapter: the handshake runs on the worker, the asker goes on.
  Seen.clear();
  Checked = 0;
  OpenAndStart(Adapter.PortPath());
  ASSERT_TRUE(WaitFor(Kind::Error));
  EXPECT_EQ(Seen[Checked - 1].Text, "Adapter initialization failed");
  ASSERT_TRUE(WaitFor(Kind::State, S::Closed));
  EXPECT_THAT(States(), ElementsAre(S::Opening, S::Closed));
  EXPECT_FALSE(Manager.IsOpen());
  EXPECT_GT(News, 0);
}

TEST_F(SessionWorkerTest, CloseDuringTheHandshakeEndsClosedAndFreesThePort) {
  Adapter.Ack(kInitId, 300);  // an adapter slow to answer
  Adapter.Ack(kSetRateId, 20);
  OpenAndStart(Adapter.PortPath());
  const auto start = Clock::now();
  Session.Close();
  EXPECT_LT(MsSince(start), kNoWaitMs);
  ASSERT_TRUE(WaitFor(Kind::State, S::Closed));
  EXPECT_THAT(States(), ElementsAre(S::Opening, S::Open, S::Closing, S::Closed));
  EXPECT_FALSE(Manager.IsOpen());
  // A Start that comes after the Close changes nothing.
  Session.Start();
  Session.RequestRate(125000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Session.State(), S::Closed);
  Platform::TSerialPort other;
  uint32_t error = 0;
  EXPECT_TRUE(other.Open(Adapter.PortPath(), error)) << error;
  other.Close();
}

TEST_F(SessionWorkerTest, LostLineIsTriedAgainMuteAdapterIncludedAndTheCaptureGoesOn) {
  TestSupport::TScratchDir dir;
  const std::string link = dir.Path() + "/ttySession";
  std::filesystem::create_symlink(Adapter.PortPath(), link);
  Adapter.Ack(kInitId, 20);
  Adapter.Ack(kSetRateId, 20);
  OpenAndStart(link);
  ASSERT_TRUE(WaitFor(Kind::State, S::Open));
  Adapter.Send(DataFrameBytes(MakeFrame(0x100, {1}, true)));
  const auto sent = Clock::now();
  while (Manager.TraceList().Count() < 1 && MsSince(sent) < kWaitMs) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  Adapter.HangUp();
  ASSERT_TRUE(WaitFor(Kind::Lost));
  ASSERT_TRUE(WaitFor(Kind::State, S::Lost));
  // Gone: the first try comes at once and finds no port.
  std::filesystem::remove(link);
  ASSERT_TRUE(WaitFor(Kind::TryFailed));
  EXPECT_EQ(Seen[Checked - 1].Outcome, TRetryOutcome::PortMissing);

  // Back but mute: that try runs the handshake on the worker.
  TScriptedAdapter mute;
  std::filesystem::create_symlink(mute.PortPath(), link);
  Session.PortsChanged();
  ASSERT_TRUE(WaitFor(Kind::TryFailed));
  EXPECT_EQ(Seen[Checked - 1].Outcome, TRetryOutcome::NoAnswer);
  // Still waiting for the port; a timed try may already be under way.
  EXPECT_THAT(Session.State(), ::testing::AnyOf(S::Lost, S::Reconnecting));
  const int tries = Session.Tries();
  EXPECT_GE(tries, 2);

  // Answering now: the next try (a device event brings it at once) connects.
  mute.Ack(kInitId, 20);
  mute.Ack(kSetRateId, 20);
  Session.PortsChanged();
  ASSERT_TRUE(WaitFor(Kind::Reconnected));
  ASSERT_TRUE(WaitFor(Kind::State, S::Open));
  mute.Send(DataFrameBytes(MakeFrame(0x101, {2}, true)));
  const auto again = Clock::now();
  while (Manager.TraceList().Count() < 2 && MsSince(again) < kWaitMs) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Manager.TraceList().Count(), 2) << "one trace, continued";

  Session.Close();
  ASSERT_TRUE(WaitFor(Kind::State, S::Closed));
  const std::vector<S> states = States();
  ASSERT_GE(states.size(), 6u);
  EXPECT_EQ(states[2], S::Lost);
  EXPECT_EQ(states[3], S::Reconnecting);
  EXPECT_EQ(states.back(), S::Closed);
}

TEST_F(SessionWorkerTest, ReconnectOffWaitsWithoutTriesUntilSwitchedOn) {
  Adapter.Ack(kInitId, 20);
  Adapter.Ack(kSetRateId, 20);
  Session.SetReconnect(false);
  OpenAndStart(Adapter.PortPath());
  ASSERT_TRUE(WaitFor(Kind::State, S::Open));
  Adapter.HangUp();
  ASSERT_TRUE(WaitFor(Kind::State, S::Lost));
  EXPECT_FALSE(WaitFor(Kind::State, S::Reconnecting, 300));
  EXPECT_EQ(Session.Tries(), 0);
  Session.SetReconnect(true);
  ASSERT_TRUE(WaitFor(Kind::TryFailed));
  EXPECT_EQ(Session.Tries(), 1);
  Session.Close();
  ASSERT_TRUE(WaitFor(Kind::State, S::Closed));
}

}  // namespace
