// The connection manager and its worker threads against a scripted adapter on
// a real pseudo-terminal: the handshake and its log, adapters that answer
// late, wrongly or not at all, open failures, the running connection, the
// line's state, a line that hangs up and the reconnection after it, and the
// task thread's acknowledgement machinery on its own.

#include "connection/KestruneManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "connection/KestruneThreads.h"
#include "platform/PseudoTerminal.h"
#include "platform/SerialPort.h"
#include "protocol/KestrunePacket.h"
#include "protocol/KestrunePacketParser.h"
#include "platform/Tick.h"
#include "platform/Wakeup.h"
#include "support/ChildProcess.h"
#include "support/ScriptedAdapter.h"
#include "support/TempFile.h"

namespace {

using Clock = std::chrono::steady_clock;
using TestSupport::DataFrameBytes;
using TestSupport::MakeFrame;
using TestSupport::ServiceFrameBytes;
using TestSupport::TScriptedAdapter;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

constexpr uint32_t kInitId = TKestrunePacketInit::kId;
constexpr uint32_t kSetRateId = TKestrunePacketSetRate::kId;
const std::string kInitLine = ">> [AA AA FF FE FF 01 00 00 00 80 00 00 00 00 08 FF 01 00 85 55 55 ]";
const std::string kSetRate250kLine = ">> [AA AA D0 FE FF 01 90 D0 03 00 00 00 00 00 04 FF 01 00 35 55 55 ]";
const std::string kInitAck = "++ gotServiceFrame id 0x01FFFEFF";
const std::string kSetRateAck = "++ gotServiceFrame id 0x01FFFED0";
const std::string kReaderStart = "** TKestruneThreadRead start";
const std::string kReaderFinish = "** TKestruneThreadRead finish";
// Adapter replies come this late so that the command's ">>" line, logged just
// after the write, always precedes the "++" line of its acknowledgement.
constexpr int kReplyDelayMs = 20;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Collects the log queue's lines as they come.
class TLogReader {
 public:
  explicit TLogReader(TLogger& log) : Log(log) {}
  const std::vector<std::string>& Lines() {
    while (!Log.IsEmpty()) All.push_back(Log.Pop());
    return All;
  }
  bool WaitFor(const std::string& line, int timeoutMs = 3000) {
    const auto start = Clock::now();
    for (;;) {
      for (const auto& l : Lines())
        if (l == line) return true;
      if (MsSince(start) > timeoutMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  TLogger& Log;
  std::vector<std::string> All;
};

// Checks a wait-failure pair and returns the waited time it reports.
long CheckWaitFailure(const std::string& failed, const std::string& times) {
  std::smatch m1, m2;
  EXPECT_TRUE(std::regex_match(failed, m1, std::regex(R"(Wait event frame got failed! Res = 258, t = (\d+))"))) << failed;
  EXPECT_TRUE(std::regex_match(times, m2, std::regex(R"(t1 = (\d+), t2 = (\d+))"))) << times;
  if (m1.size() != 2 || m2.size() != 3) return -1;
  const uint32_t t1 = static_cast<uint32_t>(std::stoul(m2[1]));
  const uint32_t t2 = static_cast<uint32_t>(std::stoul(m2[2]));
  EXPECT_EQ(static_cast<uint32_t>(t2 - t1), std::stoul(m1[1]));
  return std::stol(m1[1]);
}

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    Settings.Rate = 250000;
    Manager.SetLogger(&Log);
    Manager.SetSettings(&Settings);
  }
  void SetUp() override { ASSERT_TRUE(Adapter.IsOpen()); }
  void TearDown() override {
    Manager.Stop();
    Manager.ClosePort();
  }

  void OpenAndStart(bool expectStarted) {
    ASSERT_TRUE(Manager.OpenPort(Adapter.PortPath())) << Manager.LastError();
    EXPECT_EQ(Manager.Start(), expectStarted);
  }
  // The lines after "** Start" without the reader's start line, which may come
  // before or after the init command's line; it is checked to come before the
  // first frame is received.
  std::vector<std::string> HandshakeLines() {
    std::vector<std::string> lines = Reader.Lines();
    std::vector<std::string> out;
    bool readerStarted = false;
    for (const auto& l : lines) {
      if (l == kReaderStart) {
        readerStarted = true;
        continue;
      }
      if (l.rfind("++ ", 0) == 0) {
        EXPECT_TRUE(readerStarted) << "frame received before the reader started";
      }
      out.push_back(l);
    }
    EXPECT_TRUE(readerStarted);
    return out;
  }

  TScriptedAdapter Adapter;
  TLogger Log;
  TLogReader Reader{Log};
  TCanSettings Settings;
  Platform::TWakeup News;  // the manager's watcher where a test sets it
  TKestruneManager Manager;
};

TEST_F(ManagerTest, AcknowledgedHandshakeLogsEachCommandAndItsAcknowledgement) {
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.Ack(kSetRateId, kReplyDelayMs);
  const auto start = Clock::now();
  OpenAndStart(true);
  EXPECT_LT(MsSince(start), 450) << "no wait ran into its time-out";
  Manager.Stop();
  Manager.ClosePort();
  EXPECT_FALSE(Manager.IsOpen());

  EXPECT_THAT(HandshakeLines(), ElementsAre("** Start", kInitLine, kInitAck, kSetRate250kLine, kSetRateAck, "** Stop",
                                            kReaderFinish));
  const TKestrunePacketInit initPacket;
  const std::vector<uint8_t> init(initPacket.Frame(), initPacket.Frame() + 21);
  const TKestrunePacketSetRate setRate(Settings);
  const std::vector<uint8_t> rate(setRate.Frame(), setRate.Frame() + 21);
  EXPECT_THAT(Adapter.CommandBytes(), ElementsAre(init, rate));
  EXPECT_EQ(Adapter.BytesReceived(), 42u) << "nothing but the two commands goes out";
}

TEST_F(ManagerTest, SilentAdapterFailsAfterTheInitWaitWithoutSetRateCommand) {
  const auto start = Clock::now();
  OpenAndStart(false);
  const long long elapsed = MsSince(start);
  EXPECT_GE(elapsed, 450);
  EXPECT_LT(elapsed, 990) << "Start ends with the 500 ms acknowledgement wait, not the 1000 ms task wait";

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_THAT(Adapter.Commands(), ElementsAre(kInitId));
  // The reader was asked to stop but is released by Stop only.
  ASSERT_TRUE(Reader.WaitFor(kReaderFinish));
  Manager.Stop();
  const auto lines = HandshakeLines();
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "** Start");
  EXPECT_EQ(lines[1], kInitLine);
  const long waited = CheckWaitFailure(lines[2], lines[3]);
  EXPECT_GE(waited, 495);
  EXPECT_LT(waited, 900);
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 4, lines.end()), ElementsAre(kReaderFinish, "** Stop"));
}

TEST_F(ManagerTest, AdapterThatAcknowledgesOnlyInitStillStarts) {
  Adapter.Ack(kInitId, kReplyDelayMs);
  const auto start = Clock::now();
  OpenAndStart(true);
  EXPECT_GE(MsSince(start), 190);
  const auto lines = HandshakeLines();
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              ElementsAre("** Start", kInitLine, kInitAck, kSetRate250kLine));
  const long waited = CheckWaitFailure(lines[4], lines[5]);
  EXPECT_GE(waited, 195);
  EXPECT_LT(waited, 450) << "the set-rate wait is 200 ms, not 500";
}

TEST_F(ManagerTest, InitAcknowledgementAfterItsWaitChangesNothing) {
  Adapter.Ack(kInitId, 700);
  OpenAndStart(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the late acknowledgement has come and gone
  Manager.Stop();
  EXPECT_THAT(Adapter.Commands(), ElementsAre(kInitId));
  EXPECT_THAT(Reader.Lines(), ::testing::Not(::testing::Contains(kInitAck))) << "no task listens any more";
}

TEST_F(ManagerTest, LateSetRateAcknowledgementIsLoggedByTheRunningTaskThread) {
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.Ack(kSetRateId, 450);
  OpenAndStart(true);
  ASSERT_TRUE(Reader.WaitFor(kSetRateAck));
  const auto lines = HandshakeLines();
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  CheckWaitFailure(lines[4], lines[5]);
  EXPECT_EQ(lines[6], kSetRateAck);
}

TEST_F(ManagerTest, RateChangeWhileConnectedSendsOneCommandAndReportsItsAcknowledgement) {
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.Ack(kSetRateId, kReplyDelayMs);
  OpenAndStart(true);
  int32_t rate = 0;
  bool acknowledged = false;
  EXPECT_FALSE(Manager.TakeRateResult(rate, acknowledged));

  // The request returns at once; the task thread does the talking. The
  // adapter answers only when the test has seen the request return: a
  // request that waited for the answer would come back with the failed
  // wait's result ready.
  Adapter.OnCommand(kSetRateId, {});
  ASSERT_TRUE(Manager.RequestRate(500000));
  EXPECT_FALSE(Manager.TakeRateResult(rate, acknowledged)) << "the request waited for the adapter";
  const auto start = Clock::now();
  while (Adapter.Commands().size() < 3 && MsSince(start) < 3000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Adapter.Send(ServiceFrameBytes(kSetRateId));
  while (!Manager.TakeRateResult(rate, acknowledged) && MsSince(start) < 3000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(rate, 500000);
  EXPECT_TRUE(acknowledged);
  EXPECT_FALSE(Manager.TakeRateResult(rate, acknowledged)) << "each result is reported once";
  EXPECT_THAT(Adapter.Commands(), ElementsAre(kInitId, kSetRateId, kSetRateId));
  ASSERT_TRUE(Reader.WaitFor(kSetRateAck));
  const auto lines = Reader.Lines();
  const std::string setRate500k = ">> [AA AA D0 FE FF 01 20 A1 07 00 00 00 00 00 04 FF 01 00 9A 55 55 ]";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), setRate500k), 1) << ::testing::PrintToString(lines);

  // An adapter that stops answering: the command's wait fails and says so.
  Adapter.OnCommand(kSetRateId, {});
  ASSERT_TRUE(Manager.RequestRate(125000));
  while (!Manager.TakeRateResult(rate, acknowledged) && MsSince(start) < 6000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(rate, 125000);
  EXPECT_FALSE(acknowledged);
  EXPECT_EQ(Reader.Lines().back().rfind("t1 = ", 0), 0u);

  // Stop ends a task thread that waits for work at once.
  const auto stopping = Clock::now();
  Manager.Stop();
  EXPECT_LT(MsSince(stopping), 400);
  EXPECT_FALSE(Manager.RequestRate(250000)) << "no connection runs";
}

TEST_F(ManagerTest, ServiceFramesOfOtherIdentifiersAreLoggedAndAcknowledgeNothing) {
  std::vector<uint8_t> initReply = ServiceFrameBytes(0x123);
  const auto ack = ServiceFrameBytes(kInitId);
  initReply.insert(initReply.end(), ack.begin(), ack.end());
  Adapter.OnCommand(kInitId, initReply, kReplyDelayMs);
  Adapter.OnCommand(kSetRateId, ServiceFrameBytes(0xFFFFFFFF), kReplyDelayMs);
  OpenAndStart(true);
  const auto lines = HandshakeLines();
  ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              ElementsAre("** Start", kInitLine, "++ gotServiceFrame id 0x00000123", kInitAck, kSetRate250kLine,
                          "++ gotServiceFrame id 0xFFFFFFFF"));
  CheckWaitFailure(lines[6], lines[7]);
  EXPECT_EQ(Manager.TraceList().Count(), 0) << "service frames never reach the stores";
}

TEST_F(ManagerTest, DataFrameWithTheAwaitedIdentifierIsNoAcknowledgement) {
  Adapter.OnCommand(kInitId, DataFrameBytes(MakeFrame(kInitId, {1, 2})), kReplyDelayMs);
  OpenAndStart(false);
  Manager.Stop();
  ASSERT_EQ(Manager.TraceList().Count(), 1);
  EXPECT_EQ(Manager.TraceList().ItemAt(0)->Id(), kInitId);
  // The table gathers nothing while nobody listens to it (during the handshake).
  Manager.Table().ApplyPending();
  EXPECT_EQ(Manager.Table().Count(), 0);
  EXPECT_THAT(Reader.Lines(), ::testing::Not(::testing::Contains(::testing::StartsWith("++ "))));
}

struct TRowCounter {
  void OnNewItem(TKestruneTableItem*, int32_t) { ++Rows; }
  int Rows = 0;
};

TEST_F(ManagerTest, RunningConnectionCarriesEveryDataFrameInOrderToBothStores) {
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.Ack(kSetRateId, kReplyDelayMs);
  OpenAndStart(true);
  TRowCounter counter;
  Manager.Table().SetOnNewItem(TNewItemEvent::Of<&TRowCounter::OnNewItem>(&counter));

  // A burst larger than one read, with escaped bytes, and a service frame in
  // the middle that the task thread logs.
  std::vector<uint8_t> burst;
  constexpr int kFrames = 300;
  for (int i = 0; i < kFrames; ++i) {
    const TCanFrame f = MakeFrame(static_cast<uint32_t>(0x100 + i % 3), {0xA5, static_cast<uint8_t>(i), 0xAA, 0x55}, true);
    Wire::AppendFrame(burst, f, false);
    if (i == kFrames / 2) Wire::AppendFrame(burst, MakeFrame(0x7E5), true);
  }
  Adapter.Send(burst);
  const auto start = Clock::now();
  while (Manager.TraceList().Count() < kFrames && MsSince(start) < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Manager.Table().ApplyPending();

  ASSERT_EQ(Manager.TraceList().Count(), kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const TKestruneTraceItem* item = Manager.TraceList().ItemAt(i);
    ASSERT_EQ(item->Id(), static_cast<uint32_t>(0x100 + i % 3)) << i;
    ASSERT_EQ(item->Data(0), 0xA5);
    ASSERT_EQ(item->Data(1), static_cast<uint8_t>(i));
  }
  EXPECT_EQ(counter.Rows, 3);
  ASSERT_EQ(Manager.Table().Count(), 3);
  int total = 0;
  for (int r = 0; r < 3; ++r) total += Manager.Table().ItemAt(r)->Count();
  EXPECT_EQ(total, kFrames);
  EXPECT_TRUE(Reader.WaitFor("++ gotServiceFrame id 0x000007E5"));
  Manager.Table().SetOnNewItem(TNewItemEvent());
}

// Traffic already flows when the long-lived task thread takes over the
// service-frame hook; taking it over must not cut the frame the reader is in.
TEST_F(ManagerTest, TaskThreadTakingOverLosesNoFrameOfRunningTraffic) {
  constexpr int kFrames = 20000;
  std::vector<uint8_t> reply = ServiceFrameBytes(kSetRateId);
  for (int i = 0; i < kFrames; ++i) {
    const uint8_t seq[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0};
    Wire::AppendFrame(reply, MakeFrame(0x321, {seq[0], seq[1], seq[2], seq[3]}, true), false);
  }
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.OnCommand(kSetRateId, reply, kReplyDelayMs);
  OpenAndStart(true);
  const auto start = Clock::now();
  while (Manager.TraceList().Count() < kFrames && MsSince(start) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Manager.TraceList().Count(), kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const TKestruneTraceItem* item = Manager.TraceList().ItemAt(i);
    ASSERT_EQ(item->Data(0) | item->Data(1) << 8, i & 0xFFFF) << "frame " << i;
  }
}

// Each Start begins a capture: link counters and statistics from zero, at the
// rate then set; Stop ends it. Switched off, the statistics stay empty while
// the link counters go on.
TEST_F(ManagerTest, EachStartBeginsACaptureOfStatisticsAndLinkCounters) {
  const std::vector<uint8_t> ack = ServiceFrameBytes(kSetRateId);
  const std::vector<uint8_t> initAck = ServiceFrameBytes(kInitId);
  std::vector<uint8_t> traffic = {0x01, 0x02, 0x03};  // noise before the first frame
  for (int i = 0; i < 10; ++i) {
    const TCanFrame f = MakeFrame(static_cast<uint32_t>(0x100 + i % 2), {0xA5, static_cast<uint8_t>(i)}, true);
    Wire::AppendFrame(traffic, f, false);
  }
  const std::vector<uint8_t> tail = {0xAA, 0xAA, 0x00};  // the start of a frame that never ends
  traffic.insert(traffic.end(), tail.begin(), tail.end());
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.Ack(kSetRateId, kReplyDelayMs);

  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "statistics on" : "statistics off");
    Settings.Rate = enabled ? 500000 : 125000;
    Manager.SetStatisticsEnabled(enabled);
    if (!Manager.IsOpen()) {
      ASSERT_TRUE(Manager.OpenPort(Adapter.PortPath())) << Manager.LastError();
    }
    const uint32_t before = Platform::GetTickCount();
    ASSERT_TRUE(Manager.Start());
    const uint64_t handshake = initAck.size() + ack.size();
    TKestruneLinkStats link = Manager.LinkStats();
    EXPECT_EQ(link.ServiceFrames, 2u);
    EXPECT_EQ(link.Bytes, handshake) << "the previous capture's bytes still count";
    Adapter.Send(traffic);
    const auto start = Clock::now();
    while ((link = Manager.LinkStats()).Bytes < handshake + traffic.size() && MsSince(start) < 5000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Manager.Stop();
    const uint32_t after = Platform::GetTickCount();

    EXPECT_EQ(link.Bytes, handshake + traffic.size());
    EXPECT_EQ(link.DataFrames, 10u);
    EXPECT_EQ(link.NoiseBytes, 3u);
    EXPECT_EQ(link.PendingBytes, tail.size());
    EXPECT_EQ(link.FrameBytes, link.Bytes - 3 - tail.size());

    const TKestruneStatsSummary s = Manager.Stats().Summary(after + 1000);
    EXPECT_FALSE(s.Running);
    EXPECT_EQ(s.Rate, Settings.Rate.load());
    EXPECT_LE(static_cast<uint32_t>(s.StartTick - before), static_cast<uint32_t>(after - before));
    EXPECT_LE(s.DurationMs(), static_cast<uint32_t>(after - before));
    if (enabled) {
      EXPECT_EQ(s.Frames, 10u);
      EXPECT_EQ(s.BusBits, 10u * (47 + 16));
      ASSERT_EQ(s.Rows, 2);
      TKestruneRowStats row;
      ASSERT_TRUE(Manager.Stats().Find(RowKey(0x101, false, true), row));
      EXPECT_EQ(row.Count, 5u);
      EXPECT_EQ(row.Data[1], 9);
    } else {
      EXPECT_EQ(s.Frames, 0u);
      EXPECT_EQ(s.Rows, 0);
    }
  }
}

// Waits until the manager reports the line lost; the time that took, or
// nothing when it did not within timeoutMs.
std::optional<long long> WaitLost(TKestruneManager& manager, int timeoutMs) {
  const auto start = Clock::now();
  while (manager.LineState().State != TLineState::Lost) {
    if (MsSince(start) > timeoutMs) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return MsSince(start);
}

TEST_F(ManagerTest, HungUpLineIsLostAtOnceAndKeepsTheReaderWaitingQuietlyUntilStop) {
  Manager.SetWatcher(&News);
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.Ack(kSetRateId, kReplyDelayMs);
  EXPECT_EQ(Manager.LineState(), TLineStatus{}) << "closed before the start";
  OpenAndStart(true);
  EXPECT_EQ(Manager.LineState().State, TLineState::Receiving);
  while (News.Wait(0) == Platform::TWakeup::TResult::Notified) {
  }
  Adapter.HangUp();
  ASSERT_TRUE(Adapter.WaitHungUp(3000));
  const uint32_t hungUp = Platform::GetTickCount();

  // Decided quickly, and the watcher hears of it.
  const std::optional<long long> after = WaitLost(Manager, 5000);
  ASSERT_TRUE(after) << "never reported lost";
  EXPECT_LT(*after, 1000) << "ms from the hang-up to the loss";
  EXPECT_EQ(News.Wait(0), Platform::TWakeup::TResult::Notified);
  const TLineStatus lost = Manager.LineState();
  EXPECT_LT(lost.Tick - hungUp, 1000u);
  ASSERT_TRUE(Reader.WaitFor("** Line lost"));

  // A reader that retried a failing read without pause would burn a whole
  // core; one that waits uses next to nothing, even under a sanitizer. (The
  // figure itself is measured by bench/connection_measure.)
  const std::clock_t cpuStart = std::clock();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  EXPECT_LT(cpuSeconds, 0.3) << "CPU seconds in one second of a hung-up line";
  EXPECT_EQ(Manager.LineState(), lost) << "lost stays lost";

  EXPECT_THAT(Reader.Lines(), ::testing::Not(::testing::Contains(kReaderFinish))) << "the reader goes on until stopped";
  const auto start = Clock::now();
  Manager.Stop();
  EXPECT_LT(MsSince(start), 500);
  const auto lines = Reader.Lines();
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()), ElementsAre("** Stop", kReaderFinish));
  EXPECT_EQ(Manager.LineState(), TLineStatus{}) << "the owner ended the connection";
}

// A bus that goes quiet (the ignition off) is silent, never lost, however long.
TEST_F(ManagerTest, SilentLineIsSilentAndNeverLost) {
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.Ack(kSetRateId, kReplyDelayMs);
  OpenAndStart(true);
  Adapter.Send(DataFrameBytes(MakeFrame(0x123, {1, 2, 3}, true)));
  while (Manager.TraceList().Count() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const TLineStatus receiving = Manager.LineState();
  EXPECT_EQ(receiving.State, TLineState::Receiving);

  std::this_thread::sleep_for(std::chrono::milliseconds(TLineMonitor::kSilentAfterMs + 1000));
  const TLineStatus silent = Manager.LineState();
  EXPECT_EQ(silent.State, TLineState::Silent);
  EXPECT_EQ(silent.Tick, receiving.Tick) << "the last byte's tick";
  EXPECT_THAT(Reader.Lines(), ::testing::Not(::testing::Contains("** Line lost")));

  Adapter.Send(DataFrameBytes(MakeFrame(0x124, {}, true)));
  while (Manager.TraceList().Count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Manager.LineState().State, TLineState::Receiving);
}

// An adapter unplugged and plugged in again behind the same stable name (a
// link, as /dev/serial/by-id/... is): Reconnect fails cleanly while it is
// away and goes on with the same capture once it is back.
TEST_F(ManagerTest, ReconnectAfterALostLineGoesOnWithTheSameCapture) {
  TestSupport::TScratchDir dir;
  const std::string link = dir.Path() + "/ttyStable";
  std::filesystem::create_symlink(Adapter.PortPath(), link);
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.Ack(kSetRateId, kReplyDelayMs);
  ASSERT_TRUE(Manager.OpenPort(link)) << Manager.LastError();
  ASSERT_TRUE(Manager.Start());
  EXPECT_EQ(Manager.PortName(), link);
  const TTimeAnchor anchor = Manager.TimeAnchor();
  Adapter.Send(DataFrameBytes(MakeFrame(0x100, {1}, true)));
  Adapter.Send(DataFrameBytes(MakeFrame(0x101, {2}, true)));
  // A hang-up drops what the port had not read yet: the frames are read first.
  const auto sent = Clock::now();
  while (Manager.TraceList().Count() < 2 && MsSince(sent) < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Manager.TraceList().Count(), 2);
  Adapter.HangUp();
  ASSERT_TRUE(WaitLost(Manager, 5000));
  const TLineStatus lost = Manager.LineState();

  // Away: each try fails, says why, and leaves the manager closed and lost.
  std::filesystem::remove(link);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(Manager.Reconnect());
    EXPECT_FALSE(Manager.IsOpen());
    EXPECT_EQ(Manager.LineState(), lost);
    EXPECT_EQ(Manager.LastError().rfind("Opening port is failed!\rPort: " + link + ", ErrorCode: 2\r", 0), 0u)
        << Manager.LastError();
  }
  const size_t linesWhileAway = Reader.Lines().size();
  EXPECT_FALSE(Manager.Reconnect());
  EXPECT_EQ(Reader.Lines().size(), linesWhileAway) << "a try that cannot open the port logs nothing";

  // Back, as a new device behind the same name.
  TScriptedAdapter replugged;
  replugged.Ack(kInitId, kReplyDelayMs);
  replugged.Ack(kSetRateId, kReplyDelayMs);
  std::filesystem::create_symlink(replugged.PortPath(), link);
  ASSERT_TRUE(Manager.Reconnect());
  EXPECT_TRUE(Manager.IsOpen());
  EXPECT_EQ(Manager.LineState().State, TLineState::Receiving);
  EXPECT_THAT(replugged.Commands(), ElementsAre(kInitId, kSetRateId)) << "the whole handshake again";
  replugged.Send(DataFrameBytes(MakeFrame(0x102, {3}, true)));
  const auto start = Clock::now();
  while (Manager.TraceList().Count() < 3 && MsSince(start) < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Manager.TraceList().Count(), 3) << "one trace, continued";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Manager.TraceList().ItemAt(i)->Id(), 0x100u + static_cast<uint32_t>(i));
  EXPECT_EQ(Manager.TimeAnchor().Tick, anchor.Tick);
  EXPECT_EQ(Manager.TimeAnchor().WallMicros, anchor.WallMicros);
  // The statistics and the link counters go on as one capture too.
  const TKestruneStatsSummary summary = Manager.Stats().Summary(Platform::GetTickCount());
  EXPECT_EQ(summary.Frames, 3u);
  EXPECT_EQ(summary.StartTick, anchor.Tick);
  EXPECT_EQ(summary.Rows, 3);
  EXPECT_EQ(Manager.LinkStats().DataFrames, 3u);
  EXPECT_EQ(Manager.LinkStats().ServiceFrames, 4u) << "both handshakes' acknowledgements";
  Manager.Stop();
  Manager.ClosePort();
}

// The port is back but the adapter does not answer yet: that try fails too,
// and frees the port for the next one.
TEST_F(ManagerTest, ReconnectWhoseHandshakeFailsLeavesThePortFree) {
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.Ack(kSetRateId, kReplyDelayMs);
  OpenAndStart(true);
  ASSERT_TRUE(Manager.Reconnect()) << "a reconnection needs no loss first";
  EXPECT_EQ(Manager.LineState().State, TLineState::Receiving);

  Adapter.OnCommand(kInitId, {});
  EXPECT_FALSE(Manager.Reconnect());
  EXPECT_FALSE(Manager.IsOpen());
  EXPECT_EQ(Manager.LineState().State, TLineState::Lost);
  Platform::TSerialPort other;
  uint32_t error = 0;
  ASSERT_TRUE(other.Open(Adapter.PortPath(), error)) << "the failed try still holds the port: " << error;
  other.Close();

  Adapter.Ack(kInitId, kReplyDelayMs);
  EXPECT_TRUE(Manager.Reconnect());
  EXPECT_EQ(Manager.LineState().State, TLineState::Receiving);
  // The owner's ClosePort ends the story: closed, not lost.
  Manager.Stop();
  Manager.ClosePort();
  EXPECT_EQ(Manager.LineState(), TLineStatus{});
}

TEST_F(ManagerTest, StopEndsIdleWorkersWithinMoments) {
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.Ack(kSetRateId, kReplyDelayMs);
  OpenAndStart(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Stop gives each worker half a second before it gives up on it; workers
  // that end when woken take a tiny part of that, even under a sanitizer.
  const auto start = Clock::now();
  Manager.Stop();
  EXPECT_LT(MsSince(start), 450);
  EXPECT_EQ(Reader.Lines().back(), kReaderFinish) << "the reader ended, not given up on";
}

TEST_F(ManagerTest, StartAgainWithoutStopReleasesTheEarlierWorkersFirst) {
  Adapter.Ack(kInitId, kReplyDelayMs);
  Adapter.Ack(kSetRateId, kReplyDelayMs);
  OpenAndStart(true);
  EXPECT_TRUE(Manager.Start());
  Manager.Stop();
  EXPECT_THAT(HandshakeLines(),
              ElementsAre("** Start", kInitLine, kInitAck, kSetRate250kLine, kSetRateAck, "** Start", kReaderFinish,
                          kInitLine, kInitAck, kSetRate250kLine, kSetRateAck, "** Stop", kReaderFinish));
}

TEST_F(ManagerTest, StopWithoutWorkersOnlyLogsAndClosePortTwiceDoesNothing) {
  Manager.Stop();
  EXPECT_THAT(Reader.Lines(), ElementsAre("** Stop"));
  Manager.ClosePort();
  ASSERT_TRUE(Manager.OpenPort(Adapter.PortPath()));
  Manager.ClosePort();
  Manager.ClosePort();
  EXPECT_FALSE(Manager.IsOpen());
  // The port is free again.
  ASSERT_TRUE(Manager.OpenPort(Adapter.PortPath())) << Manager.LastError();
  EXPECT_TRUE(Manager.LastError().empty());
  Manager.ClosePort();
  EXPECT_THAT(Reader.Lines(), ElementsAre("** Stop"));
}

TEST_F(ManagerTest, OpenFailuresLeaveAMessageAndTheManagerClosed) {
  const TestSupport::TTempFile file("kestrune-manager");
  TKestruneManager holder;
  ASSERT_TRUE(holder.OpenPort(Adapter.PortPath())) << holder.LastError();

  // After the message itself: the system's text for the code, then a hint.
  const std::string kMissing = "\rNo such file or directory\rNo such port: is the adapter plugged in?";
  const std::string kBusy = "\rDevice or resource busy\rAnother program holds the port: close it there first.";
  const std::string kNoTerminal = "\rInappropriate ioctl for device\rThat file is not a serial port.";
  struct TCase {
    std::string Name;
    std::string Message;
  };
  const TCase cases[] = {
      {"/dev/kestrune-no-such-port", "Opening port is failed!\rPort: /dev/kestrune-no-such-port, ErrorCode: 2" +
                                         kMissing},
      {"kestrune-no-such-port", "Opening port is failed!\rPort: kestrune-no-such-port, ErrorCode: 2" + kMissing},
      {Adapter.PortPath(), "Opening port is failed!\rPort: " + Adapter.PortPath() + ", ErrorCode: 16" + kBusy},
      {file.Name(), "Setting of port parameters is failed!\rErrorCode: 25" + kNoTerminal},
      // Refused settings closed the file again: the next attempt gets as far again.
      {file.Name(), "Setting of port parameters is failed!\rErrorCode: 25" + kNoTerminal},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(Manager.OpenPort(c.Name));
    EXPECT_EQ(Manager.LastError(), c.Message);
    EXPECT_FALSE(Manager.IsOpen());
  }
  EXPECT_TRUE(Reader.Lines().empty()) << "opening logs nothing";

  holder.ClosePort();
  ASSERT_TRUE(Manager.OpenPort(Adapter.PortPath()));
  EXPECT_EQ(Manager.LastError(), cases[4].Message) << "a success leaves the last message";
}

// Detection counts a frame for a rate only when it comes after that rate's
// acknowledgement: a frame ahead of it was heard at the rate before.
TEST_F(ManagerTest, DetectionCountsOnlyFramesAfterTheRatesAcknowledgement) {
  const TCanFrame inFlight = MakeFrame(0x7AB, {0xEE}, true);
  struct TCase {
    const char* Name;
    bool FrameBeforeAck;
    std::optional<int32_t> Found;
  };
  const TCase cases[] = {{"frame ahead of the acknowledgement", true, std::nullopt},
                         {"frame after the acknowledgement", false, DetectionRates().front()}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> reply = ServiceFrameBytes(kSetRateId);
    const std::vector<uint8_t> frame = DataFrameBytes(inFlight);
    reply.insert(c.FrameBeforeAck ? reply.begin() : reply.end(), frame.begin(), frame.end());
    Adapter.Ack(kInitId, kReplyDelayMs);
    Adapter.Ack(kSetRateId, kReplyDelayMs);
    OpenAndStart(true);
    Adapter.OnCommand(kSetRateId, reply, kReplyDelayMs);
    ASSERT_TRUE(Manager.StartDetection(30));
    TDetectResult result;
    const auto start = Clock::now();
    while (!Manager.TakeDetectionResult(result) && MsSince(start) < 20000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(result.Rate, c.Found);
    EXPECT_EQ(result.Tries, c.Found ? 1 : 15);
    EXPECT_FALSE(result.Cancelled);
    EXPECT_EQ(result.Restored, !c.Found) << "the old rate back only when none was found";
    EXPECT_EQ(result.PriorRate, 250000);
    EXPECT_GT(Manager.TraceList().Count(), 0) << "the frames heard stay in the trace";
    Manager.Stop();
    Manager.ClosePort();
  }
}

// The acknowledgement machinery driven from the test thread, which plays the
// task's own thread, with a real reader thread delivering the frames.
class TaskThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Adapter.IsOpen());
    uint32_t error = 0;
    ASSERT_TRUE(Port.Open(Adapter.PortPath(), error)) << error;
    ASSERT_TRUE(Port.Configure(error)) << error;
    ReaderThread.reset(new TKestruneThreadRead(Port));
    ReaderThread->Logger = &Log;
    ReaderThread->Parser = &Parser;
    ReaderThread->Line = &Line;
    ReaderThread->Resume();
    Task.reset(new TKestruneThreadTask(Port));  // never resumed
    Task->Logger = &Log;
    Task->Parser = &Parser;
    Task->AttachParser();
  }
  void TearDown() override {
    Task->DetachParser();
    Task.reset();
    ReaderThread->StopAndWait(500);
    ReaderThread.reset();
  }

  TScriptedAdapter Adapter;
  TLogger Log;
  TLogReader Reader{Log};
  TKestrunePacketParser Parser;
  TLineMonitor Line;
  Platform::TSerialPort Port;
  Platform::TThreadPtr<TKestruneThreadRead> ReaderThread;
  Platform::TThreadPtr<TKestruneThreadTask> Task;
};

TEST_F(TaskThreadTest, AcknowledgementBeforeTheWaitCountsButNeverForALaterCommand) {
  Adapter.Ack(kInitId);
  Task->SendPacket(TKestrunePacketInit());
  ASSERT_TRUE(Reader.WaitFor(kInitAck));
  EXPECT_TRUE(Task->WaitAck(0)) << "the acknowledgement already there counts without waiting";

  // The same identifier again signals again (nothing clears the awaited one)...
  Adapter.Send(ServiceFrameBytes(kInitId));
  Adapter.Send(ServiceFrameBytes(kInitId));
  EXPECT_TRUE(Task->WaitAck(2000));
  // ...but a signal left over is dropped when the next command goes out.
  TCanSettings settings;
  Task->SendPacket(TKestrunePacketSetRate(settings));
  EXPECT_FALSE(Task->WaitAck(100));
}

TEST_F(TaskThreadTest, DetachedTaskNoLongerHearsServiceFrames) {
  Task->DetachParser();
  EXPECT_FALSE(Parser.OnServiceFrame().Assigned());
  Adapter.Send(ServiceFrameBytes(kInitId));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Reader.Lines().size() == 1u) << "only the reader's start line";
  Task->AttachParser();
}

// A port whose adapter end nobody reads, so its output stays full.
TEST(TaskWriteTest, WriteThatGetsNothingOutLogsEmptyBracketsAndFailedWriteLogsNothing) {
  Platform::TPseudoTerminal pty;
  ASSERT_TRUE(pty.IsOpen());
  Platform::TSerialPort port;
  uint32_t error = 0;
  ASSERT_TRUE(port.Open(pty.PortPath(), error));
  ASSERT_TRUE(port.Configure(error));
  const std::vector<uint8_t> fill(1 << 20, 0);
  ASSERT_LT(port.Write(fill.data(), fill.size()), static_cast<long>(fill.size()));

  TLogger log;
  TKestrunePacketParser parser;
  Platform::TThreadPtr<TKestruneThreadTask> task(new TKestruneThreadTask(port));
  task->Logger = &log;
  task->Parser = &parser;
  task->AttachParser();
  task->SendPacket(TKestrunePacketInit());
  EXPECT_EQ(log.Pop(), ">> []");

  pty.Close();  // the line is gone: the write fails
  task->SendPacket(TKestrunePacketInit());
  EXPECT_TRUE(log.IsEmpty());
  EXPECT_FALSE(task->WaitAck(20));
  EXPECT_EQ(log.Pop().rfind("Wait event frame got failed! Res = 258, t = ", 0), 0u);
  EXPECT_EQ(log.Pop().rfind("t1 = ", 0), 0u);
  task->DetachParser();
}

// A line that fails partway through a command (unplugged during the
// handshake): the bytes that went out before the failure are logged. A file
// with a size limit plays the line: it takes 10 bytes, then refuses (EFBIG).
TEST(TaskWriteTest, WriteThatFailsPartwayLogsTheBytesThatWentOut) {
  const TestSupport::TTempFile file("kestrune-partial");
  Platform::TSerialPort port;
  uint32_t error = 0;
  ASSERT_TRUE(port.Open(file.Name(), error)) << error;  // the line settings do not matter to a write

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
  rlimit limit = saved;
  limit.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

  TLogger log;
  TKestrunePacketParser parser;
  Platform::TThreadPtr<TKestruneThreadTask> task(new TKestruneThreadTask(port));
  task->Logger = &log;
  task->Parser = &parser;
  task->AttachParser();
  task->SendPacket(TKestrunePacketInit());
  task->DetachParser();

  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedHandler);
  EXPECT_EQ(log.Pop(), ">> [AA AA FF FE FF 01 00 00 00 80 ]");
  EXPECT_TRUE(log.IsEmpty());
}

}  // namespace
