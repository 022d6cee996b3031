// Port discovery through the device setup registry. The test registers
// devices of the ports class of its own (friendly name, hardware key with
// "PortName") and lists the ports as the window does. That writes to the
// system's device registry, so it runs only under Wine, inside the test's
// own prefix. (Test code may call SetupAPI directly to play the system.)

#include <windows.h>
// After windows.h:
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/ComPortList.h"
#include "platform/PortEnum.h"

namespace {

using Names = std::vector<std::string>;

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Root devices of the ports class, removed again at the end.
class TFakePorts {
 public:
  TFakePorts() : Set(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr)) {}
  ~TFakePorts() {
    for (SP_DEVINFO_DATA& device : Devices) SetupDiRemoveDevice(Set, &device);
    SetupDiDestroyDeviceInfoList(Set);
  }
  TFakePorts(const TFakePorts&) = delete;
  TFakePorts& operator=(const TFakePorts&) = delete;

  bool Add(std::optional<std::string> friendlyName, std::optional<std::string> portName) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiCreateDeviceInfoA(Set, "KESTRUNETESTPORT", &GUID_DEVCLASS_PORTS, nullptr, nullptr,
                                  DICD_GENERATE_ID, &device) ||
        !SetupDiRegisterDeviceInfo(Set, &device, 0, nullptr, nullptr, nullptr)) {
      return false;
    }
    Devices.push_back(device);
    if (friendlyName &&
        !SetupDiSetDeviceRegistryPropertyA(Set, &device, SPDRP_FRIENDLYNAME,
                                           reinterpret_cast<const BYTE*>(friendlyName->c_str()),
                                           static_cast<DWORD>(friendlyName->size() + 1))) {
      return false;
    }
    if (!portName) return true;
    const HKEY key = SetupDiCreateDevRegKeyA(Set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) return false;
    const LSTATUS status = RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName->c_str()),
                                          static_cast<DWORD>(portName->size() + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
  }

 private:
  HDEVINFO Set;
  std::vector<SP_DEVINFO_DATA> Devices;
};

class PortEnumSetupApi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnderWine()) GTEST_SKIP() << "registers devices in the system's registry: runs under Wine only";
    // Devices the prefix had before, so that the test sees only its own.
    Before = Enumerate();
  }
  static std::vector<Platform::TPortInfo> Enumerate() { return Platform::CreatePortSource()->Enumerate(); }
  // What UpdateList logged about the test's devices, in enumeration order.
  Names UpdateList(TComPortListManager& manager) {
    Names logs;
    struct TSink {
      Names* Out;
      void Log(const std::string& text) { Out->push_back(text); }
    } sink{&logs};
    manager.OnLog = TMethod<const std::string&>::Of<&TSink::Log>(&sink);
    manager.UpdateList();
    manager.OnLog = {};
    return logs;
  }
  std::vector<Platform::TPortInfo> Before;
};

TEST_F(PortEnumSetupApi, ListsTheComPortsPresentByNumber) {
  TFakePorts fake;
  ASSERT_TRUE(fake.Add("Test Port (COM10)", "COM10"));
  ASSERT_TRUE(fake.Add("Test Port (COM2)", "COM2"));
  ASSERT_TRUE(fake.Add("Printer Port (LPT1)", "LPT1"));
  ASSERT_TRUE(fake.Add("Test Port (COM1)", "COM1"));
  // More than the 16-byte buffer: fails to read. (A value of exactly 16 bytes
  // without a zero is taken whole, as the port-list unit test shows; Wine's
  // registry always adds a zero, so it cannot be stored here.)
  ASSERT_TRUE(fake.Add("Test Port, too long", "COM12345678901234"));
  ASSERT_TRUE(fake.Add("Test Port without key", std::nullopt));

  TComPortListManager manager;
  const Names logs = UpdateList(manager);
  Names ours;
  for (const std::string& name : manager.Ports.Strings()) {
    const bool before = std::any_of(Before.begin(), Before.end(), [&](const Platform::TPortInfo& p) {
      return p.PortName == name;
    });
    if (!before) ours.push_back(name);
  }
  EXPECT_EQ(ours, (Names{"COM1", "COM2", "COM10"}));

  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.front(), "TComPortListManager.UpdateList");
  auto logged = [&](const std::string& line) { return std::count(logs.begin(), logs.end(), line); };
  EXPECT_EQ(logged("Friendly name: Printer Port (LPT1)"), 1);
  EXPECT_EQ(logged("PortName: LPT1"), 1);
  EXPECT_EQ(logged("Friendly name: Test Port, too long"), 1);
  EXPECT_EQ(logged("PortName: COM12345678901234"), 0);
  EXPECT_EQ(logged("Friendly name: Test Port without key"), 1);
  // Each port's name follows its friendly name.
  const auto com10 = std::find(logs.begin(), logs.end(), "Friendly name: Test Port (COM10)");
  ASSERT_NE(com10, logs.end());
  ASSERT_NE(com10 + 1, logs.end());
  EXPECT_EQ(*(com10 + 1), "PortName: COM10");
}

TEST_F(PortEnumSetupApi, ADeviceWithoutFriendlyNameIsSkippedWithTheError) {
  TFakePorts fake;
  ASSERT_TRUE(fake.Add(std::nullopt, "COM33"));
  std::vector<Platform::TPortInfo> now = Enumerate();
  ASSERT_EQ(now.size(), Before.size() + 1);
  const auto nameless = std::find_if(now.begin(), now.end(), [](const Platform::TPortInfo& p) { return !p.FriendlyName; });
  ASSERT_NE(nameless, now.end());
  EXPECT_EQ(nameless->Error, static_cast<uint32_t>(ERROR_INVALID_DATA));  // the property is missing
  EXPECT_FALSE(nameless->PortName);

  TComPortListManager manager;
  const Names logs = UpdateList(manager);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "Error of getting friendly name. Error = 13"), 1);
  EXPECT_EQ(std::count(manager.Ports.Strings().begin(), manager.Ports.Strings().end(), "COM33"), 0);
}

TEST_F(PortEnumSetupApi, RemovedDevicesAreGone) {
  {
    TFakePorts fake;
    ASSERT_TRUE(fake.Add("Test Port (COM44)", "COM44"));
    ASSERT_EQ(Enumerate().size(), Before.size() + 1);
  }
  EXPECT_EQ(Enumerate().size(), Before.size());
}

}  // namespace
