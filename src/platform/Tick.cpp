#include "platform/Tick.h"

#include <chrono>
#include <thread>

namespace Platform {

uint32_t GetTickCount() {
  using namespace std::chrono;
  // steady_clock is monotonic on every platform we build for; truncating to
  // 32 bits gives the same wrap-around as the Windows tick counter.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace Platform
