/*
 * Runs the serial port list manager against a fake source that returns whatever device list the
 * test sets. UpdateList enumerates that source, writes a log line per device through OnLog when it
 * is set, keeps only names that IsPortName accepts, sorts them with CompareStrings and drops any
 * name that compares equal to an earlier one. The fixture's Update swaps the device vector and
 * then refreshes, so each call sees only the new devices. The file also checks CompareStrings,
 * IsPortName and PortNameFromValue on their own, plus one run against the real system enumeration.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/ComPortList.h"
#include "platform/PortEnum.h"

namespace {

using Platform::TPortInfo;
using Names = std::vector<std::string>;

// Both names start out set; tests reset the optional fields to stand for a device whose name could
// not be read.
TPortInfo Device(const std::string& portName, const std::string& friendly = "USB Serial") {
  TPortInfo info;
  info.FriendlyName = friendly;
  info.PortName = portName;
  return info;
}

// Reports whatever the test puts into its list, in that order.
class TFakeSource : public Platform::TPortSource {
 public:
  explicit TFakeSource(const std::vector<TPortInfo>& devices) : Devices(devices) {}
  std::vector<TPortInfo> Enumerate() override { return Devices; }

 private:
  // Held by reference, so each Enumerate sees the fixture's current vector, including changes made
  // after construction.
  const std::vector<TPortInfo>& Devices;
};

class ComPortListTest : public ::testing::Test {
 protected:
  std::vector<TPortInfo> Devices;
  // Must stay declared after Devices: members initialize in declaration order, and the fake source
  // binds a reference to Devices here.
  TComPortListManager Manager{std::make_unique<TFakeSource>(Devices)};
  Names Logs;

  void Record(const std::string& text) { Logs.push_back(text); }
  // Until this is called OnLog stays empty, and SaysNothingWithoutOnLog relies on that.
  void Listen() { Manager.OnLog = TMethod<const std::string&>::Of<&ComPortListTest::Record>(this); }
  Names Update(std::vector<TPortInfo> devices) {
    Devices = std::move(devices);
    Manager.UpdateList();
    return Manager.Ports.Strings();
  }
};

TEST_F(ComPortListTest, SortsComPortsByNumberAndKeepsTheFirstOfEachNumber) {
  EXPECT_EQ(Update({Device("COM10"), Device("COM2"), Device("COM1")}), (Names{"COM1", "COM2", "COM10"}));
  EXPECT_EQ(Update({Device("COM3", "first"), Device("COM3", "second")}), (Names{"COM3"}));
  // COM3 and COM03 compare equal, so whichever comes first is kept, as the next line shows the
  // other way round.
  EXPECT_EQ(Update({Device("COM3"), Device("COM03")}), (Names{"COM3"}));
  EXPECT_EQ(Update({Device("COM03"), Device("COM3")}), (Names{"COM03"}));
  // COM$A is expected between COM9 and COM20, which fits its rest being read as hex $A; the second
  // COM1 is dropped.
  EXPECT_EQ(Update({Device("COM9"), Device("COM1"), Device("COM100"), Device("COM5"), Device("COM1"),
                    Device("COM20"), Device("COM$A")}),
            (Names{"COM1", "COM5", "COM9", "COM$A", "COM20", "COM100"}));
  // A rest that is no number never equals anything, not even itself.
  EXPECT_EQ(Update({Device("COMX"), Device("COMY"), Device("COMX")}), (Names{"COMX", "COMY", "COMX"}));
}

TEST_F(ComPortListTest, AnEmptyResultEmptiesTheList) {
  Update({Device("COM1"), Device("COM2")});
  EXPECT_EQ(Update({}), Names{});
}

TEST_F(ComPortListTest, LogsEveryDeviceAndListsOnlyPorts) {
  Listen();
  TPortInfo noFriendlyName = Device("COM4");
  noFriendlyName.FriendlyName.reset();
  // The largest 32-bit value checks that the error code is logged unsigned, as 4294967295.
  noFriendlyName.Error = 4294967295u;
  TPortInfo noPortName = Device("", "Odd device");
  noPortName.PortName.reset();

  // Traced: LPT1 logs both names but is no port; COM4 logs only its error line and is not listed;
  // the odd device logs only its friendly name; COM2 logs both and is the only port kept.
  const Names ports = Update({Device("LPT1", "Printer Port (LPT1)"), noFriendlyName, noPortName, Device("COM2")});
  EXPECT_EQ(ports, Names{"COM2"});
  EXPECT_EQ(Logs, (Names{"TComPortListManager.UpdateList", "Friendly name: Printer Port (LPT1)", "PortName: LPT1",
                         "Error of getting friendly name. Error = 4294967295", "Friendly name: Odd device",
                         "Friendly name: USB Serial", "PortName: COM2"}));
}

TEST_F(ComPortListTest, SaysNothingWithoutOnLog) {
  Update({Device("LPT1"), Device("COM1")});
  EXPECT_EQ(Manager.Ports.Strings(), Names{"COM1"});
  EXPECT_TRUE(Logs.empty());
}

// The result is -1, 0 or 1; because COMX against COMY gives -1 both ways, a rest that is not a
// number never compares equal or greater.
TEST(ComPortList, CompareStrings) {
  const struct {
    const char* s1;
    const char* s2;
    int result;
  } cases[] = {
      {"COM5", "COM12", -1}, {"COM12", "COM5", 1}, {"COM7", "COM07", 0},
      {"COMX", "COMY", -1},  {"COMY", "COMX", -1}, {"COM", "COM1", -1},  // -1000 against 1
      {"COM1", "COM", -1},   // 1 against 1000
#ifndef _WIN32
      {"/dev/ttyUSB2", "/dev/ttyUSB10", -1}, {"/dev/ttyUSB10", "/dev/ttyUSB2", 1},
      {"/dev/ttyACM0", "/dev/ttyS0", -1},    {"/dev/ttyS0", "/dev/ttyS0", 0},
      {"/dev/ttyS01", "/dev/ttyS1", -1},     {"/dev/ttyS", "/dev/ttyS0", -1},
      {"/dev/ttyUSB99999999999999999999", "/dev/ttyUSB100000000000000000000", -1},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TComPortList::CompareStrings(c.s1, c.s2), c.result) << c.s1 << " vs " << c.s2;
  }
}

#ifndef _WIN32
// Paths sort naturally within the same stem, and the repeated /dev/ttyUSB2 is dropped.
TEST_F(ComPortListTest, DevicePathsInNaturalOrder) {
  EXPECT_EQ(Update({Device("/dev/ttyUSB10"), Device("/dev/ttyS0"), Device("/dev/ttyUSB2"), Device("/dev/ttyACM0"),
                    Device("/dev/ttyUSB2"), Device("/dev/ttyACM1")}),
            (Names{"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
}

// A device with a stable name is listed under that name, and Details maps it back to the
// description and the underlying path.
TEST_F(ComPortListTest, StableNamesStandForTheirDevicesWithWhatTheyAre) {
  TPortInfo adapter = Device("/dev/ttyUSB1", "QinHeng Electronics CH340 serial converter");
  adapter.StableName = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
  EXPECT_EQ(Update({Device("/dev/ttyS0", "8250"), adapter}),
            (Names{"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", "/dev/ttyS0"}));
  const auto details = Manager.Details("/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");
  EXPECT_EQ(details.Description, "QinHeng Electronics CH340 serial converter");
  EXPECT_EQ(details.PortName, "/dev/ttyUSB1");
  EXPECT_EQ(Manager.Details("/dev/ttyS0").Description, "8250");
  // Only listed names are keys for Details, so the raw path gives an empty description.
  EXPECT_EQ(Manager.Details("/dev/ttyUSB1").Description, "") << "listed by its stable name only";
}
#endif

TEST(ComPortList, IsPortName) {
  const struct {
    const char* name;
    bool windows;
    bool others;
  } cases[] = {
      {"COM3", true, false},          {"com3", false, false}, {"", false, false},
      {"/dev/ttyUSB0", false, true},  {"ttyACM0", false, true}, {"LPT1", false, false},
      {"COM", true, false},           {" COM3", false, false},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(IsPortName(c.name), c.windows) << c.name;
#else
    EXPECT_EQ(IsPortName(c.name), c.others) << c.name;
#endif
  }
}

// The value is read as at most 16 bytes and cut at the first zero byte; 17 bytes give nullopt, and
// an empty value gives an empty name.
TEST(PortNameFromValue, ReadsASixteenByteBuffer) {
  using namespace std::string_literals;
  EXPECT_EQ(Platform::PortNameFromValue("COM3\0"s), "COM3");
  EXPECT_EQ(Platform::PortNameFromValue("COM3\0junk"s), "COM3");
  EXPECT_EQ(Platform::PortNameFromValue("COM3"), "COM3");
  EXPECT_EQ(Platform::PortNameFromValue("COM1234567890123"), "COM1234567890123");  // 16 bytes, no zero: whole
  EXPECT_EQ(Platform::PortNameFromValue("COM12345678901234"), std::nullopt);      // 17 bytes: the read fails
  EXPECT_EQ(Platform::PortNameFromValue(""), "");
}

// Real ports can't be predicted, so only invariants are checked: each entry is a port name, order
// strictly rises, and the log starts with its header.
TEST(ComPortList, TheSystemsEnumerationGivesASortedListOfPorts) {
  TComPortListManager manager;
  Names logs;
  struct TSink {
    Names* Out;
    void Log(const std::string& text) { Out->push_back(text); }
  } sink{&logs};
  manager.OnLog = TMethod<const std::string&>::Of<&TSink::Log>(&sink);
  manager.UpdateList();
  const Names& ports = manager.Ports.Strings();
  for (size_t i = 0; i < ports.size(); ++i) {
    EXPECT_TRUE(IsPortName(ports[i])) << ports[i];
    if (i > 0) {
      EXPECT_EQ(TComPortList::CompareStrings(ports[i - 1], ports[i]), -1);
    }
  }
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.front(), "TComPortListManager.UpdateList");
  // One header line plus a friendly-name and a port-name line per listed port; unlisted devices
  // can only add more lines.
  EXPECT_GE(logs.size(), 1 + 2 * ports.size());
}

}  // namespace
