#pragma once
// A CAN frame record for store tests, built in one line.

#include <cstdint>
#include <initializer_list>

#include "protocol/KestruneGeneral.h"

namespace TestSupport {

inline TCanFrame Frame(uint32_t id, bool remote, bool standard, uint32_t ts = 0, int32_t dlc = 0,
                       std::initializer_list<uint8_t> data = {}) {
  TCanFrame f;
  f.Id = id;
  f.Remote = remote;
  f.Standard = standard;
  f.TimeStamp = ts;
  f.Dlc = dlc;
  int i = 0;
  for (uint8_t b : data) f.Data[i++] = b;
  return f;
}

}  // namespace TestSupport
