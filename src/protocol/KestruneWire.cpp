/*
 * Builds one 21-byte wire frame from a CAN record and escapes it for the byte stream. Compose lays
 * out two 0xAA bytes, a 16-byte body, a checksum and two 0x55 bytes; AppendEscaped doubles escape
 * bytes; AppendFrame chains the two.
 */
#include "protocol/KestruneWire.h"

#include <cstring>

#include "protocol/KestrunePacket.h"

namespace Wire {

void Compose(const TCanFrame& frame, bool service, uint8_t (&out)[kFrameSize]) {
  uint8_t* body = out + 2;
  // The Id goes out little-endian: 0x123 gives 23 01 00 00.
  for (int i = 0; i < 4; ++i) body[i] = static_cast<uint8_t>(frame.Id >> (8 * i));
  std::memcpy(body + 4, frame.Data, 8);
  body[12] = static_cast<uint8_t>(frame.Dlc);
  body[13] = service ? 0xFF : 0x00;
  body[14] = frame.Standard ? 0x00 : 0x01;
  body[15] = frame.Remote ? 0x01 : 0x00;
  out[0] = out[1] = 0xAA;
  // Computed last, once every body byte is in place.
  out[18] = WireChecksum(body);
  out[19] = out[20] = 0x55;
}

void AppendEscaped(std::vector<uint8_t>& out, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == kEscape) out.push_back(kEscape);
    out.push_back(bytes[i]);
  }
}

void AppendFrame(std::vector<uint8_t>& out, const TCanFrame& frame, bool service) {
  uint8_t raw[kFrameSize];
  Compose(frame, service, raw);
  AppendEscaped(out, raw, kFrameSize);
}

}  // namespace Wire
