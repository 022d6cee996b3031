// What the window keeps from the layers beside their lines: the CANopen
// node table, the J1939 address-claim table, and the names the Table page's
// Message column gives rows no DBC names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layers/CanOpenNodes.h"
#include "layers/J1939Addresses.h"
#include "layers/LayerNames.h"

namespace {

// A layer message as the layers emit it; `data` must outlive it.
TLayerMessage CanOpen(uint32_t id, const std::vector<uint8_t>& data, int64_t micros) {
  TLayerMessage m;
  m.Layer = TLayerKind::CanOpen;
  m.Id = id;
  m.Standard = true;
  m.Micros = micros;
  m.PayloadData = data.data();
  m.Stored = static_cast<uint32_t>(data.size());
  return m;
}

TLayerMessage Claim(uint8_t sa, const std::vector<uint8_t>& name, int64_t micros) {
  TLayerMessage m;
  m.Layer = TLayerKind::J1939;
  m.Standard = false;
  m.Id = 0x18EEFF00u | sa;
  m.Pgn = 60928;
  m.Source = sa;
  m.Micros = micros;
  m.PayloadData = name.data();
  m.Stored = static_cast<uint32_t>(name.size());
  return m;
}

TEST(LayerState, CanOpenNodeTable) {
  struct TStep {
    uint32_t Id;
    std::vector<uint8_t> Data;
    int Row;  // -1: no change
    bool Inserted;
  };
  const std::vector<TStep> steps = {
      {0x705, {0x00}, 0, true},                          // node 5 boots
      {0x703, {0x7F}, 0, true},                          // node 3 pre-operational: before 5
      {0x000, {0x01, 0x05}, -1, false},                  // NMT start node 5: asked, not yet reported
      {0x705, {0x05}, 1, false},                         // node 5 operational
      {0x783, {}, -1, false},                            // remote: a guarding request (out of range here anyway)
      {0x705, {}, -1, false},                            // a guarding request carries nothing
      {0x703, {0x84}, 0, false},                         // guarding answer, toggle set: stopped
      {0x085, {0x10, 0x81, 0x11, 0, 0, 0, 0, 0}, 1, false},  // EMCY from node 5
      {0x0A0, {0x00, 0x50, 0x01}, 2, true},              // EMCY from node 32, not heard before
      {0x080, {0x01}, -1, false},                        // SYNC
      {0x185, {1, 2, 3}, -1, false},                     // TPDO1
      {0x085, {0x10}, -1, false},                        // EMCY too short
  };
  TCanOpenNodes nodes;
  int64_t t = 0;
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Id);
    bool inserted = true;
    EXPECT_EQ(nodes.Add(CanOpen(s.Id, s.Data, t += 1000), inserted), s.Row);
    EXPECT_EQ(inserted, s.Inserted);
  }
  const auto& n = nodes.Nodes();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].Node, 3);
  EXPECT_EQ(n[0].State, 0x04);
  EXPECT_EQ(n[0].HeartbeatMicros, 7000);
  EXPECT_FALSE(n[0].HasEmcy);
  EXPECT_EQ(n[1].Node, 5);
  EXPECT_EQ(n[1].State, 0x05);
  EXPECT_EQ(n[1].HeartbeatMicros, 4000);
  EXPECT_TRUE(n[1].HasEmcy);
  EXPECT_EQ(n[1].EmcyCode, 0x8110);
  EXPECT_EQ(n[1].ErrorRegister, 0x11);
  EXPECT_EQ(n[1].EmcyMicros, 8000);
  EXPECT_EQ(n[2].Node, 32);
  EXPECT_FALSE(n[2].HasState);
  EXPECT_EQ(n[2].EmcyCode, 0x5000);
  nodes.Clear();
  EXPECT_TRUE(nodes.Nodes().empty());
}

TEST(LayerState, J1939AddressClaimTable) {
  // NAMEs as sent, byte 0 first: identity 0x00017 (21 bits) of manufacturer
  // 0x123, function 0 for A; others differ in their identity number.
  const std::vector<uint8_t> a = {0x17, 0x00, 0x60, 0x24, 0x00, 0x00, 0x00, 0x80};
  const std::vector<uint8_t> b = {0x18, 0x00, 0x60, 0x24, 0x00, 0x03, 0x00, 0x10};
  const std::vector<uint8_t> c = {0x19, 0x00, 0x60, 0x24, 0x00, 0x03, 0x00, 0x90};
  const std::vector<uint8_t> d = {0x1A, 0x00, 0x60, 0x24, 0x00, 0x11, 0x00, 0x00};
  const std::vector<uint8_t> e = {0x1B, 0x00, 0x60, 0x24, 0x00, 0x11, 0x00, 0x00};
  struct TStep {
    uint8_t Sa;
    const std::vector<uint8_t>* Name;
    std::vector<std::pair<uint8_t, uint8_t>> Lines;  // address, first NAME byte
  };
  const std::vector<TStep> steps = {
      {0x00, &a, {{0x00, 0x17}}},
      {0x03, &b, {{0x00, 0x17}, {0x03, 0x18}}},
      {0x03, &c, {{0x00, 0x17}, {0x03, 0x19}}},                      // C wins 03
      {0x80, &c, {{0x00, 0x17}, {0x80, 0x19}}},                      // C moves on: 03 is free
      {0xFE, &d, {{0x00, 0x17}, {0x80, 0x19}, {0xFE, 0x1A}}},        // D cannot claim
      {0xFE, &e, {{0x00, 0x17}, {0x80, 0x19}, {0xFE, 0x1A}, {0xFE, 0x1B}}},  // nor can E
      {0x05, &d, {{0x00, 0x17}, {0x05, 0x1A}, {0x80, 0x19}, {0xFE, 0x1B}}},  // D found one after all
  };
  TJ1939Addresses claims;
  int64_t t = 0;
  for (const TStep& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.Sa));
    EXPECT_TRUE(claims.Add(Claim(s.Sa, *s.Name, t += 1000)));
    std::vector<std::pair<uint8_t, uint8_t>> lines;
    for (const TJ1939Claim& c : claims.Claims()) lines.emplace_back(c.Address, static_cast<uint8_t>(c.RawName & 0xFF));
    EXPECT_EQ(lines, s.Lines);
  }
  const TJ1939Claim& first = claims.Claims()[0];
  EXPECT_EQ(first.Name.IdentityNumber, 0x17u);
  EXPECT_EQ(first.Name.ManufacturerCode, 0x123);
  EXPECT_TRUE(first.Name.ArbitraryAddressCapable);
  EXPECT_EQ(first.Micros, 1000);
  EXPECT_TRUE(claims.Claims()[3].CannotClaim);
  EXPECT_FALSE(claims.Claims()[1].CannotClaim);

  // Not claims: other PGNs, short ones, broken transfers.
  const std::vector<uint8_t> shortName = {1, 2, 3};
  EXPECT_FALSE(claims.Add(Claim(0x10, shortName, 0)));
  TLayerMessage other = Claim(0x10, a, 0);
  other.Pgn = 61444;
  EXPECT_FALSE(claims.Add(other));
  TLayerMessage canopen = CanOpen(0x705, a, 0);
  EXPECT_FALSE(claims.Add(canopen));
  EXPECT_EQ(claims.Claims().size(), 4u);
}

TEST(LayerState, RowNames) {
  struct TCase {
    uint32_t Id;
    bool Standard;
    bool J1939;
    bool CanOpen;
    const char* Text;  // nullptr: none
  } cases[] = {
      {0x0CF00400, false, true, false, "EEC1 (SA 00 Engine #1)"},
      {0x0C000003, false, true, false, "TSC1 (SA 03 Transmission #1 \xE2\x86\x92 00)"},
      {0x18EAFFF9, false, true, false, "RQST (SA F9 Off Board Diagnostic-Service Tool #1)"},
      {0x18FF20C5, false, true, false, "PropB (SA C5)"},
      {0x18DA10F1, false, true, false, "PGN 55808 (SA F1 \xE2\x86\x92 10)"},  // no name
      {0x8CF00400, false, true, false, "EEC1 (SA 00 Engine #1)"},  // bits above 29 as received
      {0x0CF00400, false, false, true, nullptr},                    // J1939 off
      {0x705, true, false, true, "Heartbeat node 5"},
      {0x183, true, false, true, "TPDO1 node 3"},
      {0x583, true, false, true, "SDO answer node 3"},
      {0x603, true, false, true, "SDO request node 3"},
      {0x085, true, false, true, "EMCY node 5"},
      {0x000, true, false, true, "NMT"},
      {0x080, true, false, true, "SYNC"},
      {0x100, true, false, true, "TIME"},
      {0x123, true, false, true, nullptr},  // no CANopen service
      {0x705, true, true, false, nullptr},  // CANopen off
  };
  std::string out = "stale";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    EXPECT_EQ(LayerRowName(out, c.Id, c.Standard, c.J1939, c.CanOpen), c.Text != nullptr);
    EXPECT_EQ(out, c.Text != nullptr ? c.Text : "");
  }
}

}  // namespace
