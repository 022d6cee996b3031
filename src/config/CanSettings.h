#pragma once
#include <atomic>
#include <cstdint>

// The CAN settings shared by the window, the connection manager and the
// initialization task. The window writes Rate on the UI thread while the
// initialization task may read it on its own thread, hence atomic.
struct TCanSettings {
  std::atomic<int32_t> Rate{0};  // CAN bit rate in bit/s
};
