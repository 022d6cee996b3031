/*
 * Lays out adapter command frames. A command's Build sets the id, data and flags, and the base
 * Build packs them into the 16-byte body. Compose then wraps that body between AA AA and 55 55,
 * with the checksum at byte 18.
 */
#include "protocol/KestrunePacket.h"

#include <cstring>

uint8_t WireChecksum(const uint8_t* body16) {
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i) sum = static_cast<uint8_t>(sum + body16[i]);
  return sum;
}

void TKestrunePacketCustom::Build() {
  // Body layout: the identifier little-endian in bytes 0..3, data in 4..11, Dlc in 12, the service
  // marker in 13, extended in 14 and remote in 15.
  for (int i = 0; i < 4; ++i) Body[i] = static_cast<uint8_t>(FId >> (8 * i));
  std::memcpy(Body + 4, Data, 8);
  Body[12] = Dlc;
  Body[13] = Service ? 0xFF : 0x00;
  Body[14] = Extended ? 0x01 : 0x00;
  Body[15] = Remote ? 0x01 : 0x00;
}

void TKestrunePacketCustom::Compose() {
  Build();
  FFrame[0] = 0xAA;
  FFrame[1] = 0xAA;
  std::memcpy(FFrame + 2, Body, 16);
  FFrame[18] = WireChecksum(Body);
  FFrame[19] = 0x55;
  FFrame[20] = 0x55;
}

TKestrunePacketInit::TKestrunePacketInit() { Compose(); }

void TKestrunePacketInit::Build() {
  FId = kId;
  Dlc = 8;
  std::memset(Data, 0, sizeof Data);
  Data[3] = 0x80;
  Remote = false;
  Service = true;
  Extended = true;
  TKestrunePacketCustom::Build();
}

TKestrunePacketSetRate::TKestrunePacketSetRate(const TCanSettings& settings) : Settings(settings) { Compose(); }

void TKestrunePacketSetRate::Build() {
  FId = kId;
  Dlc = 4;
  const uint32_t rate = static_cast<uint32_t>(Settings.Rate.load());
  // The rate goes little-endian into data bytes 0..3, and Dlc 4 covers just those bytes.
  for (int i = 0; i < 4; ++i) Data[i] = static_cast<uint8_t>(rate >> (8 * i));
  Remote = false;
  Service = true;
  Extended = true;
  TKestrunePacketCustom::Build();
}
