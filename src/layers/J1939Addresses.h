#pragma once
// Who claimed which J1939 address: the address-claim table the window
// keeps, from the layer's Address Claimed messages (PGN 60928, the NAME in
// eight bytes). One line per address; a later claim of an address replaces
// its line (the contention's winner speaks last), and a NAME that claims a
// new address leaves its old one. A claim from the null address 254 is a
// "cannot claim": one line per NAME.
//
//   message (SA  NAME)                  lines after it
//   00  NAME A                          00 A
//   03  NAME B                          00 A, 03 B
//   03  NAME C (wins the contention)    00 A, 03 C
//   80  NAME C (B took 03 back)         00 A, 80 C
//   FE  NAME D                          00 A, 80 C, FE D (cannot claim)
//
// Thread safety: one thread at a time (the window's).

#include <cstdint>
#include <vector>

#include "layers/J1939.h"
#include "layers/LayerMessage.h"

struct TJ1939Claim {
  uint8_t Address = 0;
  bool CannotClaim = false;  // from address 254
  uint64_t RawName = 0;      // the NAME as one number (byte 0 lowest)
  TJ1939Name Name;
  int64_t Micros = 0;        // when the claim came
};

class TJ1939Addresses {
 public:
  TJ1939Addresses();

  // Takes a layer message; true when the lines changed (an address claim).
  // Other messages cost a few comparisons.
  bool Add(const TLayerMessage& message);
  // By address, then NAME.
  const std::vector<TJ1939Claim>& Claims() const { return FClaims; }
  void Clear();

 private:
  std::vector<TJ1939Claim> FClaims;
};
