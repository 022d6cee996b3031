#pragma once
// The adapter's side of the wire: composing a received-direction wire frame
// from a record and escaping it as the adapter sends it. The monitor never
// sends such frames; the simulated adapter, the tests and the fuzzers do.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/KestruneGeneral.h"

namespace Wire {

constexpr int kFrameSize = 21;
constexpr uint8_t kEscape = 0xA5;

// The 21 bytes of a frame carrying `frame` (its Dlc taken modulo 256); the
// service marker byte is 0xFF when `service`, else 0x00.
void Compose(const TCanFrame& frame, bool service, uint8_t (&out)[kFrameSize]);

// Appends `bytes` to `out` with every 0xA5 doubled, as the adapter sends them.
void AppendEscaped(std::vector<uint8_t>& out, const uint8_t* bytes, size_t count);

// Compose + AppendEscaped.
void AppendFrame(std::vector<uint8_t>& out, const TCanFrame& frame, bool service);

}  // namespace Wire
