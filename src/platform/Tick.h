#pragma once
// Tick time: milliseconds since an arbitrary start, monotonic, as an unsigned
// 32-bit count that wraps. Take differences as uint32_t subtraction (mod 2^32).

#include <cstdint>

namespace Platform {
uint32_t GetTickCount();
void SleepMs(uint32_t ms);
}  // namespace Platform
