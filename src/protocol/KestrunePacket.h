#pragma once
// Adapter command packets: init and set-rate, each a service frame composed
// once, when the packet is constructed, and written to the port as 21 bytes.

#include <cstdint>

#include "config/CanSettings.h"

class TKestrunePacketCustom {
 public:
  static constexpr int kFrameSize = 21;
  virtual ~TKestrunePacketCustom() = default;

  int FrameSize() const { return kFrameSize; }
  uint32_t Id() const { return FId; }
  const uint8_t* Frame() const { return FFrame; }

 protected:
  TKestrunePacketCustom() = default;
  // Lays out Body from the fields; a command's Build fills the fields first and
  // ends by calling this.
  virtual void Build();
  // Runs the Build of the packet's own class and frames Body into Frame. Each
  // command's constructor calls it last, so no packet is ever framed from the
  // base Build alone.
  void Compose();

  uint32_t FId = 0;
  uint8_t Body[16] = {};
  uint8_t Data[8] = {};
  uint8_t Dlc = 0;
  bool Remote = false;
  bool Service = false;
  bool Extended = false;
  uint8_t FFrame[kFrameSize] = {};
};

class TKestrunePacketInit final : public TKestrunePacketCustom {
 public:
  static constexpr uint32_t kId = 0x01FFFEFF;
  TKestrunePacketInit();

 protected:
  void Build() override;
};

class TKestrunePacketSetRate final : public TKestrunePacketCustom {
 public:
  static constexpr uint32_t kId = 0x01FFFED0;
  // Reads Settings.Rate once, now; later changes of the rate do not touch the packet.
  explicit TKestrunePacketSetRate(const TCanSettings& settings);

 protected:
  void Build() override;

 private:
  const TCanSettings& Settings;
};

// Checksum of a wire frame: the low 8 bits of the sum of the 16 body bytes.
uint8_t WireChecksum(const uint8_t* body16);
