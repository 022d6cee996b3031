// The Win32 serial port and the connection manager on it, against the
// simulated adapter: kestrune-sim runs natively and its pseudo-terminal is
// mapped into the Wine prefix as a COM port (scripts/test-windows.sh starts
// them). The ports come in environment variables; tests that need one are
// skipped without it.
//
//   KESTRUNE_SIM_COM          acknowledges both commands, then bus traffic
//   KESTRUNE_SIM_COM_SILENT   acknowledges nothing, sends nothing
//   KESTRUNE_SIM_COM_IDLE     acknowledges both commands, sends no traffic
//
// (Test code may use Win32 directly to play another program.)

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/CanSettings.h"
#include "connection/KestruneManager.h"
#include "platform/Paths.h"
#include "platform/ProcessStats.h"
#include "platform/SerialPort.h"
#include "platform/StopSignal.h"
#include "protocol/KestrunePacket.h"
#include "store/KestruneTrace.h"
#include "store/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;

const std::string kInitLine = ">> [AA AA FF FE FF 01 00 00 00 80 00 00 00 00 08 FF 01 00 85 55 55 ]";
const std::string kSetRate250kLine = ">> [AA AA D0 FE FF 01 90 D0 03 00 00 00 00 00 04 FF 01 00 35 55 55 ]";
const std::string kInitAck = "++ gotServiceFrame id 0x01FFFEFF";
const std::string kSetRateAck = "++ gotServiceFrame id 0x01FFFED0";
const std::string kReaderStart = "** TKestruneThreadRead start";
const std::string kReaderFinish = "** TKestruneThreadRead finish";

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string SimPort(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

double CpuSeconds() {
  Platform::TProcessStats stats;
  EXPECT_TRUE(Platform::ReadProcessStats(stats));
  return stats.CpuSeconds();
}

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    Settings.Rate = 250000;
    Manager.SetLogger(&Log);
    Manager.SetSettings(&Settings);
  }
  void TearDown() override {
    Manager.Stop();
    Manager.ClosePort();
  }
  std::vector<std::string> Lines() {
    while (!Log.IsEmpty()) All.push_back(Log.Pop());
    return All;
  }
  // The log without the reader's start line, which may come before or after
  // the init command's line; it must come before any frame is received.
  std::vector<std::string> HandshakeLines() {
    std::vector<std::string> out;
    bool readerStarted = false;
    for (const std::string& line : Lines()) {
      if (line == kReaderStart) {
        readerStarted = true;
        continue;
      }
      if (line.starts_with("++ ")) {
        EXPECT_TRUE(readerStarted) << "frame received before the reader started";
      }
      out.push_back(line);
    }
    EXPECT_TRUE(readerStarted);
    return out;
  }

  TLogger Log;
  std::vector<std::string> All;
  TCanSettings Settings;
  TKestruneManager Manager;
};

TEST_F(ConnectionTest, APortThatIsNotThereFailsWithTheNotFoundCode) {
  EXPECT_FALSE(Manager.OpenPort("COM239"));
  EXPECT_FALSE(Manager.IsOpen());
  // Then the system's own text for the code and the hint.
  EXPECT_TRUE(std::regex_match(Manager.LastError(),
                               std::regex("Opening port is failed!\rPort: COM239, ErrorCode: 2\r[^\r]+\r"
                                          "No such port: is the adapter plugged in\\?")))
      << Manager.LastError();
  EXPECT_TRUE(Log.IsEmpty());
  Manager.ClosePort();  // nothing to close
  Manager.ClosePort();
  EXPECT_FALSE(Manager.IsOpen());
}

TEST_F(ConnectionTest, AFileThatIsNoPortIsRefusedAndLeftFree) {
  std::random_device random;
  const std::filesystem::path file =
      std::filesystem::path(Platform::ExecutablePath()).parent_path() / ("no-port-" + std::to_string(random()));
  std::ofstream(file) << "x";
  // The manager opens \\.\ followed by the name: a device path to the file.
  EXPECT_FALSE(Manager.OpenPort(file.string()));
  EXPECT_FALSE(Manager.IsOpen());
  std::smatch match;
  EXPECT_TRUE(std::regex_match(Manager.LastError(), match,
                               std::regex("Setting of port parameters is failed!\rErrorCode: ([1-9][0-9]*)(\r[^\r]+){1,2}")))
      << Manager.LastError();
  // Closed again at once: nobody else is locked out.
  const HANDLE again = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  std::filesystem::remove(file);
}

TEST_F(ConnectionTest, HandshakeThenFramesAndTheSameAgainAfterAReopen) {
  const std::string port = SimPort("KESTRUNE_SIM_COM");
  if (port.empty()) {
    GTEST_SKIP() << "KESTRUNE_SIM_COM names no simulated adapter";
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(Manager.OpenPort(port)) << Manager.LastError();
    const auto start = Clock::now();
    EXPECT_TRUE(Manager.Start());
    EXPECT_LT(MsSince(start), 450) << "no acknowledgement wait ran into its time-out";
    // The simulated bus sends a few hundred frames a second.
    const int32_t before = Manager.TraceList().Count();
    while (Manager.TraceList().Count() < before + 100 && MsSince(start) < 10000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(Manager.TraceList().Count(), before + 100);
    Manager.Stop();
    Manager.ClosePort();
    EXPECT_THAT(HandshakeLines(),
                ElementsAre("** Start", kInitLine, kInitAck, kSetRate250kLine, kSetRateAck, "** Stop", kReaderFinish));
    All.clear();
  }
}

TEST_F(ConnectionTest, TrafficFromWhileThePortWasClosedIsDropped) {
  const std::string port = SimPort("KESTRUNE_SIM_COM");
  if (port.empty()) {
    GTEST_SKIP() << "KESTRUNE_SIM_COM names no simulated adapter";
  }
  // After a first connection the simulated bus goes on while nobody has the
  // port open: its frames pile up in the line, some 1200 in three seconds.
  ASSERT_TRUE(Manager.OpenPort(port)) << Manager.LastError();
  ASSERT_TRUE(Manager.Start());
  Manager.Stop();
  Manager.ClosePort();
  std::this_thread::sleep_for(std::chrono::seconds(3));

  ASSERT_TRUE(Manager.OpenPort(port)) << Manager.LastError();
  const int32_t before = Manager.TraceList().Count();
  ASSERT_TRUE(Manager.Start());
  const int32_t during = Manager.TraceList().Count() - before;
  Manager.Stop();
  Manager.ClosePort();
  // A start takes at most 0.7 s, some 300 frames of the bus; the pile would
  // all come first, ahead of the acknowledgements.
  EXPECT_LT(during, 400);
}

TEST_F(ConnectionTest, AnAdapterThatNeverAnswersFailsAfterTheInitWait) {
  const std::string port = SimPort("KESTRUNE_SIM_COM_SILENT");
  if (port.empty()) {
    GTEST_SKIP() << "KESTRUNE_SIM_COM_SILENT names no simulated adapter";
  }
  ASSERT_TRUE(Manager.OpenPort(port)) << Manager.LastError();
  const auto start = Clock::now();
  EXPECT_FALSE(Manager.Start());
  const long long took = MsSince(start);
  EXPECT_GE(took, 480);
  EXPECT_LT(took, 2000) << "the 500 ms wait, not the manager's 1000 ms";
  Manager.Stop();
  Manager.ClosePort();
  const std::vector<std::string> lines = HandshakeLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "** Start");
  EXPECT_EQ(lines[1], kInitLine);
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(Wait event frame got failed! Res = 258, t = \d+)"))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(t1 = \d+, t2 = \d+)"))) << lines[3];
  // The reader had been asked to stop already; its finish line may come either side of "** Stop".
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 4, lines.end()),
              ::testing::UnorderedElementsAre("** Stop", kReaderFinish));
}

TEST(StopSignalTest, WaitEndsOnTimeOutOrWhenSetFromAnotherThreadAndTheEventStaysSet) {
  Platform::TStopSignal stop;
  const HANDLE event = reinterpret_cast<HANDLE>(stop.WaitHandle());
  ASSERT_NE(stop.WaitHandle(), -1);
  auto start = Clock::now();
  EXPECT_FALSE(stop.Wait(50));
  EXPECT_GE(MsSince(start), 45);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop.Set();
  });
  start = Clock::now();
  EXPECT_TRUE(stop.Wait(-1));
  EXPECT_LT(MsSince(start), 2000);
  setter.join();
  // Every later wait, on the signal or on its handle, ends at once.
  EXPECT_TRUE(stop.IsSet());
  EXPECT_TRUE(stop.Wait(10000));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

class SerialPortTest : public ::testing::Test {
 protected:
  void OpenIdle() {
    const std::string port = SimPort("KESTRUNE_SIM_COM_IDLE");
    if (port.empty()) {
      GTEST_SKIP() << "KESTRUNE_SIM_COM_IDLE names no simulated adapter";
    }
    uint32_t error = 0;
    ASSERT_TRUE(Port.Open(port, error)) << error;
    ASSERT_TRUE(Port.Configure(error)) << error;
  }
  Platform::TSerialPort Port;
};

TEST_F(SerialPortTest, AReadOnAQuietLineEndsAtItsTimeOutOrTheStopAndCostsLittle) {
  OpenIdle();
  if (IsSkipped()) return;
  uint8_t buffer[16];
  auto start = Clock::now();
  EXPECT_EQ(Port.Read(buffer, sizeof buffer, 100), 0);
  EXPECT_GE(MsSince(start), 95);
  EXPECT_LT(MsSince(start), 2000);

  // Without a time-out only the stop request ends it. Meanwhile the quiet line
  // costs one short read per 2 ms, not a busy core.
  Platform::TStopSignal stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    stop.Set();
  });
  const double cpuBefore = CpuSeconds();
  start = Clock::now();
  EXPECT_EQ(Port.Read(buffer, sizeof buffer, -1, &stop), 0);
  const long long took = MsSince(start);
  const double cpu = CpuSeconds() - cpuBefore;
  stopper.join();
  EXPECT_GE(took, 990);
  EXPECT_LT(took, 3000);
  EXPECT_LT(cpu, 0.5) << "seconds of CPU for a second of waiting";
  // Set before the call: it returns at once.
  start = Clock::now();
  EXPECT_EQ(Port.Read(buffer, sizeof buffer, -1, &stop), 0);
  EXPECT_LT(MsSince(start), 500);
}

TEST_F(SerialPortTest, AWriteGoesOutWhileAnotherThreadReads) {
  OpenIdle();
  if (IsSkipped()) return;
  // The reader waits without limit; the command written meanwhile must reach
  // the adapter, whose acknowledgement then ends the read.
  Platform::TStopSignal stop;
  std::vector<uint8_t> received;
  std::thread reader([&] {
    uint8_t buffer[64];
    const auto start = Clock::now();
    while (received.size() < 21 && MsSince(start) < 5000) {
      const long n = Port.Read(buffer, sizeof buffer, 100, &stop);
      if (n < 0) break;
      received.insert(received.end(), buffer, buffer + n);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const TKestrunePacketInit init;
  const auto start = Clock::now();
  EXPECT_EQ(Port.Write(init.Frame(), static_cast<size_t>(init.FrameSize())), init.FrameSize());
  EXPECT_LT(MsSince(start), 100) << "the write waited for more than one read";
  reader.join();
  ASSERT_GE(received.size(), 21u);
  // The acknowledgement: a service frame with the init command's identifier.
  EXPECT_EQ(received[0], 0xAA);
  EXPECT_EQ(received[1], 0xAA);
  EXPECT_EQ(received[2] | received[3] << 8 | received[4] << 16 | received[5] << 24, static_cast<int>(init.Id()));
}

TEST_F(SerialPortTest, APortHeldElsewhereIsRefusedWithAccessDenied) {
  OpenIdle();
  if (IsSkipped()) return;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine does not keep a serial port to the handle that opened it with share mode 0";
  }
  Platform::TSerialPort second;
  uint32_t error = 0;
  EXPECT_FALSE(second.Open(SimPort("KESTRUNE_SIM_COM_IDLE"), error));
  EXPECT_EQ(error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
}

}  // namespace
