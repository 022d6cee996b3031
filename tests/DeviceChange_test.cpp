// Which device-change broadcasts make the window look at its port list again.

#include <gtest/gtest.h>

#include "platform/DeviceChange.h"

namespace {

TEST(DeviceChange, OnlyAPortArrivingOrLeavingCounts) {
  // Event codes and device types as dbt.h defines them.
  const struct {
    uintptr_t event;
    uint32_t deviceType;
    bool accepted;
    const char* what;
  } cases[] = {
      {0x8000, 3, true, "port arrived"},
      {0x8004, 3, true, "port removed"},
      {0x8000, 2, false, "volume arrived (a USB stick)"},
      {0x8004, 5, false, "device interface removed"},
      {0x8000, 0, false, "OEM device arrived"},
      {0x8004, 1, false, "devnode removed"},
      {0x8001, 3, false, "port: removal asked for"},
      {0x8002, 3, false, "port: removal refused"},
      {0x8003, 3, false, "port: removal pending"},
      {0x8005, 3, false, "port: type-specific event"},
      {0x8006, 3, false, "port: custom event"},
      {0x0007, 0, false, "device tree changed (no header)"},
      {0x0018, 0, false, "configuration changed (no header)"},
      {0x0000, 3, false, "event 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Platform::IsPortArrivalOrRemoval(c.event, c.deviceType), c.accepted) << c.what;
  }
}

}  // namespace
