// The simulated bus against the DBC files that describe it: every message the
// bus sends is in the file with its identifier and length, and comes at the
// file's cycle time (GenMsgCycleTime); every message of the file is sent.
// The bus model runs here on a clock of its own, without the adapter. The
// J1939 scenario's file marks its messages J1939: they match by parameter
// group, so the cluster's CCVS counts as a stream of the file's CCVS.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SimBus.h"
#include "decode/DbcFile.h"

namespace {

struct TSent {
  int64_t AtUs;
  TCanFrame Frame;
};

// Every frame the bus sends in its first `seconds`, with the clock stepped
// straight to each due time.
std::vector<TSent> Record(Sim::TSimBus& bus, double seconds) {
  std::vector<TSent> sent;
  const int64_t endUs = static_cast<int64_t>(seconds * 1e6);
  bus.Start(0);
  for (int64_t now = 0; now < endUs; now = std::max(now + 1, bus.NextDueUs())) {
    bus.Send(now, true, [&](const TCanFrame& frame) {
      sent.push_back({now, frame});
      return true;
    });
  }
  return sent;
}

// The J1939 parameter group of a 29-bit identifier: PDU1 formats (PF < 240)
// carry a destination in PS, which is not part of the group.
uint32_t Pgn(uint32_t id) {
  const uint32_t pf = (id >> 16) & 0xFF;
  const uint32_t pgn = (id >> 8) & 0x3FFFF;
  return pf < 240 ? pgn & 0x3FF00 : pgn;
}

// An ENUM attribute's value is written as the index of its name.
std::string EnumName(const TDbcFile& file, const std::string& attribute, const std::string& value) {
  for (const TDbcAttributeDefinition& d : file.AttributeDefinitions) {
    if (d.Name != attribute || d.Type.rfind("ENUM", 0) != 0) continue;
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return value;
    size_t index = std::stoul(value), from = 0;
    for (;;) {
      const size_t open = d.Type.find('"', from);
      if (open == std::string::npos) return value;
      const size_t close = d.Type.find('"', open + 1);
      if (close == std::string::npos) return value;
      if (index-- == 0) return d.Type.substr(open + 1, close - open - 1);
      from = close + 1;
    }
  }
  return value;
}

// Marked J1939 by VFrameFormat J1939PG (its own or the default) or by the
// network's ProtocolType.
bool MarkedJ1939(const TDbcFile& file, const TDbcMessage& message) {
  std::string format;
  for (const TDbcAttributeDefinition& d : file.AttributeDefinitions)
    if (d.Name == "VFrameFormat") format = d.Default;
  for (const TDbcAttribute& a : message.Attributes)
    if (a.Name == "VFrameFormat") format = EnumName(file, a.Name, a.Value);
  if (format == "J1939PG") return true;
  for (const TDbcAttribute& a : file.Attributes)
    if (a.Name == "ProtocolType" && a.Value == "J1939") return true;
  return false;
}

// The file's message for a frame: by identifier, or for a message marked
// J1939 by parameter group, whatever the source address.
const TDbcMessage* Describing(const TDbcFile& file, const TCanFrame& frame) {
  if (const TDbcMessage* m = file.FindMessage(frame.Id, !frame.Standard); m != nullptr) return m;
  if (frame.Standard) return nullptr;
  for (const TDbcMessage& m : file.Messages)
    if (m.Extended && MarkedJ1939(file, m) && Pgn(m.Id) == Pgn(frame.Id)) return &m;
  return nullptr;
}

struct TBusCase {
  const char* Name;
  std::unique_ptr<Sim::TSimBus> (*Make)();
  const char* Dbc;
  double Seconds;
  // Identifiers the file leaves out on purpose (transport and network
  // management frames of a scenario), by J1939 parameter group.
  std::vector<uint32_t> UndescribedPgns;
};

std::vector<TBusCase> Cases() {
  std::vector<TBusCase> cases;
  cases.push_back({"default", [] { return Sim::MakePeriodicBus({}); }, "examples/kestrune-sim.dbc", 12.0, {}});
  // Two rounds. Not described: TP.CM, TP.DT, Request, Address Claimed, Acknowledgement.
  cases.push_back({"j1939", [] { return Sim::MakeScenarioBus("j1939"); }, "examples/kestrune-sim-j1939.dbc", 20.0,
                   {0xEC00, 0xEB00, 0xEA00, 0xEE00, 0xE800}});
  return cases;
}

class SimBusTest : public ::testing::TestWithParam<size_t> {};

TEST_P(SimBusTest, EveryMessageMatchesTheDbc) {
  const TBusCase c = std::move(Cases()[GetParam()]);
  TDbcLoad load = TDbcFile::Load(std::string(KESTRUNE_SOURCE_DIR) + "/" + c.Dbc);
  ASSERT_TRUE(load.File) << load.Error;
  const TDbcFile& dbc = *load.File;
  for (const TDbcWarning& w : dbc.Warnings) ADD_FAILURE() << c.Dbc << ": " << w.Text;
  std::unique_ptr<Sim::TSimBus> bus = c.Make();
  ASSERT_TRUE(bus);
  const std::vector<TSent> sent = Record(*bus, c.Seconds);
  ASSERT_FALSE(sent.empty());

  // Times per sending identifier (a J1939 group from two sources is two streams).
  std::map<std::pair<uint32_t, bool>, std::vector<int64_t>> times;
  std::map<const TDbcMessage*, int> seen;
  for (const TSent& s : sent) {
    const TCanFrame& f = s.Frame;
    const TDbcMessage* m = Describing(dbc, f);
    if (m == nullptr) {
      const bool expected = !f.Standard && std::find(c.UndescribedPgns.begin(), c.UndescribedPgns.end(),
                                                     Pgn(f.Id)) != c.UndescribedPgns.end();
      EXPECT_TRUE(expected) << std::hex << "identifier 0x" << f.Id << " is not in " << c.Dbc;
      continue;
    }
    ++seen[m];
    EXPECT_EQ(static_cast<uint32_t>(f.Dlc), m->Size) << m->Name << std::hex << " (0x" << f.Id << ")";
    times[{f.Id, f.Standard}].push_back(s.AtUs);
  }
  for (const TDbcMessage& m : dbc.Messages) EXPECT_GT(seen[&m], 0) << m.Name << " is never sent";

  for (const auto& [key, at] : times) {
    const TDbcMessage* m = Describing(dbc, TCanFrame{key.first, 0, {}, false, key.second, 0});
    ASSERT_NE(m, nullptr);
    if (!m->CycleTimeMs) {
      ADD_FAILURE() << m->Name << " has no cycle time in " << c.Dbc;
      continue;
    }
    ASSERT_GE(at.size(), 3u) << m->Name;
    // Every interval, not only the average: a message that bunches up and
    // then pauses is not cyclic. A millisecond of slack for scripted buses,
    // whose rounds are built on a millisecond grid.
    for (size_t i = 1; i < at.size(); ++i)
      EXPECT_NEAR(static_cast<double>(at[i] - at[i - 1]) / 1000.0, *m->CycleTimeMs, 1.0)
          << m->Name << std::hex << " (0x" << key.first << std::dec << "), interval " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Buses, SimBusTest, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Cases()[info.param].Name);
                         });

}  // namespace
