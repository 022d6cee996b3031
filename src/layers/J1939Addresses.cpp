/*
 * Keeps the address-claim table sorted by address, then NAME. Add accepts only error-free Address
 * Claimed messages with at least eight payload bytes and builds a claim from them. It then removes
 * the lines that claim supersedes and inserts the claim at its sorted place.
 */
#include "layers/J1939Addresses.h"

#include <algorithm>

namespace {

constexpr uint32_t kAddressClaimed = 60928;
constexpr uint8_t kNullAddress = 254;

}  // namespace

TJ1939Addresses::TJ1939Addresses() { FClaims.reserve(256); }

void TJ1939Addresses::Clear() { FClaims.clear(); }

bool TJ1939Addresses::Add(const TLayerMessage& m) {
  if (m.Layer != TLayerKind::J1939 || m.Pgn != kAddressClaimed || m.Error != TLayerError::None) return false;
  const std::span<const uint8_t> p = m.Payload();
  if (p.size() < 8) return false;
  TJ1939Claim claim;
  claim.Address = m.Source;
  claim.CannotClaim = m.Source == kNullAddress;
  // Byte 7 is shifted in first, so byte 0 ends up lowest: bytes 01 00 00 00 00 00 00 00 give
  // RawName 1.
  for (int i = 7; i >= 0; --i) claim.RawName = (claim.RawName << 8) | p[static_cast<std::size_t>(i)];
  claim.Name = DecodeJ1939Name(p.first<8>());
  claim.Micros = m.Micros;
  // One address per NAME, one NAME per address (but for those that cannot claim).
  std::erase_if(FClaims, [&](const TJ1939Claim& c) {
    // A claim from 254 removes only its own NAME's earlier line, so several cannot-claim lines can
    // share that address.
    return c.RawName == claim.RawName || (!claim.CannotClaim && c.Address == claim.Address);
  });
  const auto at = std::lower_bound(FClaims.begin(), FClaims.end(), claim, [](const TJ1939Claim& a, const TJ1939Claim& b) {
    return a.Address != b.Address ? a.Address < b.Address : a.RawName < b.RawName;
  });
  FClaims.insert(at, claim);
  return true;
}
