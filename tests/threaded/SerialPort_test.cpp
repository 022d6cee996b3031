// The serial layer over real pseudo-terminals: exclusive opening and its error
// codes, raw line settings, reads and writes from two threads, waking a
// blocked read, time-outs and a hung-up line.

#include "platform/SerialPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/PseudoTerminal.h"
#include "platform/StopSignal.h"
#include "support/TempFile.h"

namespace {

using Clock = std::chrono::steady_clock;
using Platform::TPseudoTerminal;
using Platform::TSerialPort;
using Platform::TStopSignal;

constexpr uint32_t kENOENT = 2;
constexpr uint32_t kEBUSY = 16;
constexpr uint32_t kENOTTY = 25;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reads from the adapter end until `count` bytes came or the time ran out.
std::vector<uint8_t> ReadAdapter(TPseudoTerminal& pty, size_t count, int timeoutMs = 2000) {
  std::vector<uint8_t> got;
  const auto start = Clock::now();
  uint8_t buf[256];
  while (got.size() < count && MsSince(start) < timeoutMs) {
    const long n = pty.Read(buf, sizeof buf, 20);
    if (n < 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

std::vector<uint8_t> ReadPort(TSerialPort& port, size_t count, int timeoutMs = 2000) {
  std::vector<uint8_t> got;
  const auto start = Clock::now();
  uint8_t buf[256];
  while (got.size() < count && MsSince(start) < timeoutMs) {
    const long n = port.Read(buf, sizeof buf, 20);
    if (n < 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Pty.IsOpen()); }

  void OpenConfigured(TSerialPort& port) {
    uint32_t error = 0;
    ASSERT_TRUE(port.Open(Pty.PortPath(), error)) << error;
    ASSERT_TRUE(port.Configure(error)) << error;
  }

  TPseudoTerminal Pty;
};

TEST_F(SerialPortTest, OpenFailuresReportThePlatformCode) {
  uint32_t error = 0;
  TSerialPort port;
  EXPECT_FALSE(port.Open("/dev/kestrune-no-such-port", error));
  EXPECT_EQ(error, kENOENT);
  EXPECT_FALSE(port.IsOpen());

  // A bare name is looked for under /dev.
  error = 0;
  EXPECT_FALSE(port.Open("kestrune-no-such-port", error));
  EXPECT_EQ(error, kENOENT);
  ASSERT_TRUE(port.Open("null", error)) << error;  // /dev/null: a device, but no terminal
  EXPECT_FALSE(port.Configure(error));
  EXPECT_EQ(error, kENOTTY);
}

TEST_F(SerialPortTest, SecondOpenIsBusyUntilTheFirstCloses) {
  TSerialPort first;
  OpenConfigured(first);

  for (int attempt = 0; attempt < 2; ++attempt) {  // a refused open leaves no lock behind
    TSerialPort second;
    uint32_t error = 0;
    EXPECT_FALSE(second.Open(Pty.PortPath(), error));
    EXPECT_EQ(error, kEBUSY);
    EXPECT_FALSE(second.IsOpen());
  }

  first.Close();
  TSerialPort third;
  OpenConfigured(third);
}

// The terminal's exclusive mode outlives whoever set it while anything keeps
// the terminal alive (here the pseudo-terminal's far side), so we never set
// it: a killed monitor would lock the port for good. A mode another program
// set is still respected, root or not.
TEST_F(SerialPortTest, ExclusiveModeIsNotOursToSetButAnotherProgramsIsRespected) {
  const int other = ::open(Pty.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  {
    TSerialPort port;
    OpenConfigured(port);
    int exclusive = -1;
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "an open port set the terminal's exclusive mode";
  }
  ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
  TSerialPort port;
  uint32_t error = 0;
  EXPECT_FALSE(port.Open(Pty.PortPath(), error));
  EXPECT_EQ(error, kEBUSY);
  ASSERT_EQ(::ioctl(other, TIOCNXCL), 0);
  ::close(other);
  OpenConfigured(port);
}

TEST_F(SerialPortTest, ErrorTextsGiveTheSystemsDescriptionAndAHintWhereOneHelps) {
  const struct {
    uint32_t code;
    std::string system;
    std::string hintStart;
  } cases[] = {
      {kENOENT, "No such file or directory", "No such port: is the adapter plugged in?"},
      {13, "Permission denied", "Your user may not use this port: add it to the 'dialout' group"},
      {kEBUSY, "Device or resource busy", "Another program holds the port"},
      {21, "Is a directory", "That path is a directory, not a serial port."},
      {kENOTTY, "Inappropriate ioctl for device", "That file is not a serial port."},
      {5, "Input/output error", ""},  // no usual cause worth a hint
  };
  for (const auto& c : cases) {
    const Platform::TPortErrorText text = Platform::DescribePortError(c.code);
    EXPECT_EQ(text.System, c.system) << c.code;
    EXPECT_EQ(text.Hint.rfind(c.hintStart, 0), 0u) << c.code << ": " << text.Hint;
    if (c.hintStart.empty()) {
      EXPECT_EQ(text.Hint, "");
    }
  }
}

TEST_F(SerialPortTest, FileThatIsNoTerminalOpensButRefusesSettingsAndIsFreeAfterClose) {
  const TestSupport::TTempFile file("kestrune-serial");
  uint32_t error = 0;
  {
    TSerialPort port;
    ASSERT_TRUE(port.Open(file.Name(), error)) << error;
    EXPECT_FALSE(port.Configure(error));
    EXPECT_EQ(error, kENOTTY);
    TSerialPort other;  // still held
    EXPECT_FALSE(other.Open(file.Name(), error));
    EXPECT_EQ(error, kEBUSY);
    port.Close();
    EXPECT_TRUE(other.Open(file.Name(), error)) << error;
  }
}

TEST_F(SerialPortTest, RawLineCarriesEveryByteUnchangedBothWays) {
  TSerialPort port;
  OpenConfigured(port);
  // Bytes a cooked line would translate, swallow or act on: CR, LF, XON, XOFF,
  // interrupt, end of file, erase, NUL and the high bytes.
  std::vector<uint8_t> bytes = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0x7F, 0x00, 0x1A, 0x1C, 0xFF, 0x80, 0xA5};
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));

  ASSERT_EQ(port.Write(bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  EXPECT_EQ(ReadAdapter(Pty, bytes.size()), bytes);

  ASSERT_TRUE(Pty.Write(bytes.data(), bytes.size()));
  EXPECT_EQ(ReadPort(port, bytes.size()), bytes);
  // Nothing is echoed back to the adapter.
  uint8_t extra[16];
  EXPECT_EQ(Pty.Read(extra, sizeof extra, 50), 0);
}

TEST_F(SerialPortTest, BytesSentBeforeTheOpenAreNotReadAsNew) {
  const std::vector<uint8_t> stale(500, 0x42);
  ASSERT_TRUE(Pty.Write(stale.data(), stale.size()));
  TSerialPort port;
  OpenConfigured(port);
  uint8_t buffer[64];
  EXPECT_EQ(port.Read(buffer, sizeof buffer, 100), 0);
  const std::vector<uint8_t> fresh = {1, 2, 3};
  ASSERT_TRUE(Pty.Write(fresh.data(), fresh.size()));
  EXPECT_EQ(ReadPort(port, fresh.size()), fresh);
}

TEST_F(SerialPortTest, WriteGoesOutWhileAnotherThreadWaitsInRead) {
  TSerialPort port;
  OpenConfigured(port);
  TStopSignal stop;
  std::vector<uint8_t> received;
  std::thread reader([&] {
    uint8_t buf[64];
    while (!stop.IsSet()) {
      const long n = port.Read(buf, sizeof buf, -1, &stop);  // no time limit: only bytes or stop wake it
      if (n > 0) received.insert(received.end(), buf, buf + n);
    }
  });

  const std::vector<uint8_t> command(21, 0x5A);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader is inside its wait
  EXPECT_EQ(port.Write(command.data(), command.size()), 21);
  EXPECT_EQ(ReadAdapter(Pty, 21), command);

  const std::vector<uint8_t> answer = {1, 2, 3, 4, 5};
  ASSERT_TRUE(Pty.Write(answer.data(), answer.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const auto start = Clock::now();
  stop.Set();
  reader.join();
  EXPECT_LT(MsSince(start), 500) << "the stop request wakes a read that waits without limit";
  EXPECT_EQ(received, answer);
}

TEST_F(SerialPortTest, IdleReadEndsWithItsTimeOutAndHungUpLineFailsAtOnce) {
  TSerialPort port;
  OpenConfigured(port);
  uint8_t buf[8];
  auto start = Clock::now();
  EXPECT_EQ(port.Read(buf, sizeof buf, 100), 0);
  EXPECT_GE(MsSince(start), 90);

  Pty.Close();
  for (int i = 0; i < 3; ++i) {
    start = Clock::now();
    EXPECT_EQ(port.Read(buf, sizeof buf, 1000), -1);
    EXPECT_LT(MsSince(start), 500);
  }
}

TEST_F(SerialPortTest, WriteGivesUpAfterItsTimeOutAndSaysHowMuchWentOut) {
  TSerialPort port;
  OpenConfigured(port);
  // Nobody reads the adapter end, so the line's buffers fill up.
  const std::vector<uint8_t> big(1 << 20, 0x42);
  const auto start = Clock::now();
  const long written = port.Write(big.data(), big.size());
  const long long elapsed = MsSince(start);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<long>(big.size()));
  EXPECT_GE(elapsed, 90);
  EXPECT_LT(elapsed, 2000);

  // With the buffers still full, nothing more goes out.
  EXPECT_EQ(port.Write(big.data(), 21), 0);
}

TEST(StopSignalTest, WaitEndsOnTimeOutOrAtOnceWhenSetFromAnotherThread) {
  TStopSignal stop;
  auto start = Clock::now();
  EXPECT_FALSE(stop.Wait(50));
  EXPECT_GE(MsSince(start), 45);

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop.Set();
  });
  start = Clock::now();
  EXPECT_TRUE(stop.Wait(-1));
  setter.join();
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_TRUE(stop.IsSet());
  EXPECT_TRUE(stop.Wait(0));  // stays set
}

}  // namespace
