// The protocol layers on hand-made traffic: what tshark does not check
// (mixed addressing, malformed frames, timeouts, frame indices, the message
// list) and the decoded UDS and OBD-II fields.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "layers/IsoTp.h"
#include "layers/J1939.h"
#include "layers/LayerMessage.h"
#include "layers/LayerStack.h"
#include "layers/LayerWriter.h"
#include "layers/Obd2.h"
#include "layers/Uds.h"

namespace {

// Owns copies of one emitted message's payload and frame indices, so assertions can read them
// after Emit returns without depending on how long the sink's spans stay valid.
struct TCollected {
  TLayerMessage Message;
  std::vector<uint8_t> Payload;
  std::vector<int64_t> Frames;
};

// Records every message in the order the layer emits it, so tests can index by order; for example,
// Items.back() is the last message.
class TCollector final : public TLayerSink {
 public:
  std::vector<TCollected> Items;
  // Copies the message struct and both spans into owned vectors.
  void Emit(const TLayerMessage& m, std::span<const uint8_t> payload, std::span<const int64_t> frames) override {
    Items.push_back({m, {payload.begin(), payload.end()}, {frames.begin(), frames.end()}});
  }
};

// Dlc is taken from the full vector size, but at most 8 bytes are copied into Data. An empty
// vector gives Dlc 0. Standard defaults to 11-bit, and the J1939 and 29-bit tests pass false.
TCanFrame Frame(uint32_t id, std::vector<uint8_t> data, bool standard = true) {
  TCanFrame f;
  f.Id = id;
  f.Standard = standard;
  f.Dlc = static_cast<int32_t>(data.size());
  for (std::size_t i = 0; i < data.size() && i < 8; ++i) f.Data[i] = data[i];
  return f;
}

// Truncates each int to a byte, so tables can write 0x55 or 0xAA without casts.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Feeds frames 1 ms apart, starting at 1 s, numbered from 0.
struct TFeeder {
  TIsoTpLayer Layer;
  TCollector Out;
  // Time advances before each feed, so the first frame is stamped 1,001,000 µs, which is the
  // FirstMicros that MultiFrameTransfer expects.
  int64_t Micros = 1000000;
  // Counts every frame fed, including frames the layer ignores, so reported frame lists are
  // indices into all traffic.
  int64_t Index = 0;
  // A default config recognises the 7E0/7E8 pair, which is the traffic most tests use;
  // MixedAddressing turns DefaultPairs off to show that.
  explicit TFeeder(TIsoTpConfig config = {}) : Layer(std::move(config)) {}
  void operator()(const TCanFrame& f, int64_t gapMicros = 1000) {
    Micros += gapMicros;
    Layer.Feed(f, Micros, Index++, Out);
  }
};

// Hex digits are case-insensitive, and an 8-digit identifier marks the pair Extended even when its
// value fits 11 bits, as "00000123:456" shows. A pair is rejected when Rx is missing, Tx equals
// Rx, normal addressing is given an address, the address exceeds one byte, the mode word is
// unknown, an identifier is above 29 bits, or the text is not hex.
TEST(IsoTpPair, ParsesWhatTheOptionTakes) {
  struct TCase {
    const char* Text;
    bool Ok;
    uint32_t Tx, Rx;
    bool Extended;
    TIsoTpAddressing Addressing;
    int Address;
  } cases[] = {
      {"7E0:7E8", true, 0x7E0, 0x7E8, false, TIsoTpAddressing::Normal, -1},
      {"6f1:612:ext", true, 0x6F1, 0x612, false, TIsoTpAddressing::Extended, -1},
      {"6F1:612:ext:12", true, 0x6F1, 0x612, false, TIsoTpAddressing::Extended, 0x12},
      {"700:708:mixed:4A", true, 0x700, 0x708, false, TIsoTpAddressing::Mixed, 0x4A},
      {"18DA10F1:18DAF110", true, 0x18DA10F1, 0x18DAF110, true, TIsoTpAddressing::Normal, -1},
      {"00000123:456", true, 0x123, 0x456, true, TIsoTpAddressing::Normal, -1},
      {"7E0", false, 0, 0, false, TIsoTpAddressing::Normal, -1},
      {"7E0:7E0", false, 0, 0, false, TIsoTpAddressing::Normal, -1},
      {"7E0:7E8:normal:12", false, 0, 0, false, TIsoTpAddressing::Normal, -1},
      {"7E0:7E8:ext:123", false, 0, 0, false, TIsoTpAddressing::Normal, -1},
      {"7E0:7E8:tp", false, 0, 0, false, TIsoTpAddressing::Normal, -1},
      {"20000000:7E8", false, 0, 0, false, TIsoTpAddressing::Normal, -1},
      {"xyz:7E8", false, 0, 0, false, TIsoTpAddressing::Normal, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TIsoTpPair pair;
    std::string error;
    ASSERT_EQ(ParseIsoTpPair(c.Text, pair, error), c.Ok) << error;
    // A rejection must also explain itself in error.
    if (!c.Ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(pair.Tx, c.Tx);
    EXPECT_EQ(pair.Rx, c.Rx);
    EXPECT_EQ(pair.Extended, c.Extended);
    EXPECT_EQ(pair.Addressing, c.Addressing);
    EXPECT_EQ(pair.Address, c.Address);
    // Formatting and parsing again must give an equal pair, so FormatIsoTpPair has to keep the
    // Extended flag and the address it was given.
    TIsoTpPair again;
    ASSERT_TRUE(ParseIsoTpPair(FormatIsoTpPair(pair), again, error));
    EXPECT_EQ(again, pair);
  }
}

TEST(IsoTp, MultiFrameTransferKeepsItsFramesAndFlowControl) {
  TFeeder feed;
  // First frame: PCI 0x10 with length 0x014, which is 20 bytes; it carries the first 6 (62 F1 90
  // 57 44 42).
  feed(Frame(0x7E8, Bytes({0x10, 0x14, 0x62, 0xF1, 0x90, 0x57, 0x44, 0x42})));
  feed(Frame(0x123, Bytes({1, 2, 3})));  // other traffic between
  // Flow control from the peer: block size 2, STmin 0x14.
  feed(Frame(0x7E0, Bytes({0x30, 0x02, 0x14, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA})));
  feed(Frame(0x7E8, Bytes({0x21, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37})));
  // Flow status 1 is a wait, counted in Waits.
  feed(Frame(0x7E0, Bytes({0x31, 0, 0})));  // wait
  feed(Frame(0x7E8, Bytes({0x22, 0x41, 0x31, 0x32, 0x33, 0x34, 0x35, 0x55})));
  // The second consecutive frame brings the total to 6 + 7 + 7 = 20, so the transfer ends on 0x55.
  ASSERT_EQ(feed.Out.Items.size(), 1u);
  const TCollected& c = feed.Out.Items[0];
  EXPECT_EQ(c.Message.Error, TLayerError::None);
  EXPECT_EQ(c.Message.Length, 20u);
  EXPECT_EQ(c.Payload.size(), 20u);
  EXPECT_EQ(c.Payload.back(), 0x55);
  // Frame 1, the 0x123 frame, is not part of the conversation. The flow-control frames 2 and 4 are
  // counted, so FrameCount is 5.
  EXPECT_EQ(c.Frames, (std::vector<int64_t>{0, 2, 3, 4, 5}));
  EXPECT_EQ(c.Message.FrameCount, 5u);
  EXPECT_TRUE(c.Message.FlowControl);
  EXPECT_EQ(c.Message.BlockSize, 2);
  EXPECT_EQ(c.Message.StMin, 0x14);
  EXPECT_EQ(c.Message.Waits, 1);
  // First and last are the first-frame and final consecutive-frame stamps (1,001,000 and 1,006,000
  // µs), and Micros is the completion time.
  EXPECT_EQ(c.Message.FirstMicros, 1001000);
  EXPECT_EQ(c.Message.LastMicros, 1006000);
  EXPECT_EQ(c.Message.Micros, 1006000);
  // Id is the sender of the data and PeerId the side that sent flow control.
  EXPECT_EQ(c.Message.Id, 0x7E8u);
  EXPECT_EQ(c.Message.PeerId, 0x7E0u);
}

TEST(IsoTp, MixedAddressingAndUserPairs) {
  TIsoTpConfig config;
  config.DefaultPairs = false;
  TIsoTpPair pair;
  std::string error;
  ASSERT_TRUE(ParseIsoTpPair("700:708:mixed:4A", pair, error));
  config.Pairs.push_back(pair);
  TFeeder feed(config);
  // With DefaultPairs off, this 7E0 single frame belongs to no pair and yields nothing.
  feed(Frame(0x7E0, Bytes({0x02, 0x10, 0x03})));          // defaults are off
  // The user pair fixes extension 0x4A, so a frame starting with 0x4B is not this conversation.
  feed(Frame(0x700, Bytes({0x4B, 0x02, 0x10, 0x03})));    // another address extension
  // Mixed addressing spends the first byte on the extension, so this first frame announces length
  // 0x0A = 10 and carries only 5 bytes.
  feed(Frame(0x700, Bytes({0x4A, 0x10, 0x0A, 0x2E, 0xF1, 0x98, 0x01, 0x02})));
  // Flow control also leads with 0x4A; its STmin is 5.
  feed(Frame(0x708, Bytes({0x4A, 0x30, 0x00, 0x05})));
  // A consecutive frame here carries 6 bytes. Only the 5 still missing are taken, so the trailing
  // 0xCC padding is dropped.
  feed(Frame(0x700, Bytes({0x4A, 0x21, 0x03, 0x04, 0x05, 0x06, 0x07, 0xCC})));
  ASSERT_EQ(feed.Out.Items.size(), 1u);
  const TCollected& c = feed.Out.Items[0];
  EXPECT_EQ(c.Payload, Bytes({0x2E, 0xF1, 0x98, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(c.Message.Addressing, TIsoTpAddressing::Mixed);
  EXPECT_EQ(c.Message.Address, 0x4A);
  EXPECT_EQ(c.Message.StMin, 5);
  EXPECT_EQ(c.Frames.size(), 3u);
}

// Each case ends with the same valid single frame (02 50 01). Its complete message proves the
// layer recovered after the broken traffic. For example, "first frame announcing what fits a
// single frame" declares 5 bytes, which a single frame could carry, so it is reported as a Length
// error.
TEST(IsoTp, BrokenTrafficBecomesMessagesAndDecodingGoesOn) {
  struct TCase {
    const char* Name;
    std::vector<TCanFrame> Frames;
    std::vector<TLayerError> Errors;  // in order, the last message after them complete
  };
  const TCanFrame tail = Frame(0x7E8, Bytes({0x02, 0x50, 0x01}));
  std::vector<TCase> cases = {
      {"single frame length 0", {Frame(0x7E8, Bytes({0x00, 1, 2})), tail}, {TLayerError::Length}},
      {"single frame longer than its frame", {Frame(0x7E8, Bytes({0x05, 1, 2})), tail}, {TLayerError::Length}},
      {"first frame shorter than 8 bytes", {Frame(0x7E8, Bytes({0x10, 0x14, 1, 2})), tail}, {TLayerError::Length}},
      {"first frame announcing what fits a single frame",
       {Frame(0x7E8, Bytes({0x10, 0x05, 1, 2, 3, 4, 5, 6})), tail}, {TLayerError::Length}},
      {"escape first frame cut short", {Frame(0x7E8, Bytes({0x10, 0x00, 0, 0})), tail}, {TLayerError::Length}},
      {"consecutive frame out of order",
       {Frame(0x7E8, Bytes({0x10, 0x10, 1, 2, 3, 4, 5, 6})), Frame(0x7E8, Bytes({0x22, 7, 8, 9, 10, 11, 12, 13})),
        Frame(0x7E8, Bytes({0x23, 7, 8, 9, 10, 11, 12, 13})), tail},
       {TLayerError::Sequence}},
      {"transfer cut short by a single frame",
       {Frame(0x7E8, Bytes({0x10, 0x10, 1, 2, 3, 4, 5, 6})), tail}, {TLayerError::Unexpected}},
      {"consecutive frame alone, and the rest of its transfer",
       {Frame(0x7E8, Bytes({0x21, 1, 2, 3, 4, 5, 6, 7})), Frame(0x7E8, Bytes({0x22, 1, 2, 3, 4, 5, 6, 7})), tail},
       {TLayerError::Unexpected}},
      {"overflow",
       {Frame(0x7E8, Bytes({0x10, 0x10, 1, 2, 3, 4, 5, 6})), Frame(0x7E0, Bytes({0x32, 0, 0})), tail},
       {TLayerError::Overflow}},
      {"padding, PCI types above 3 and empty frames ignored",
       {Frame(0x7E8, Bytes({})), Frame(0x7E8, Bytes({0x40, 1})), tail}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFeeder feed;
    for (const TCanFrame& f : c.Frames) feed(f);
    // One message per expected error, plus the tail's own message.
    ASSERT_EQ(feed.Out.Items.size(), c.Errors.size() + 1);
    for (std::size_t i = 0; i < c.Errors.size(); ++i) EXPECT_EQ(feed.Out.Items[i].Message.Error, c.Errors[i]);
    EXPECT_EQ(feed.Out.Items.back().Message.Error, TLayerError::None);
    EXPECT_EQ(feed.Out.Items.back().Payload, Bytes({0x50, 0x01}));
  }
}

// TimeoutMs 500 means a transfer expires 500 ms after its latest frame, not after its first frame.
TEST(IsoTp, TimeoutEndsATransferAtItsDeadline) {
  TIsoTpConfig config;
  config.TimeoutMs = 500;
  TFeeder feed(config);
  feed(Frame(0x7E8, Bytes({0x10, 0x10, 1, 2, 3, 4, 5, 6})));
  // Arrives 400 ms after the first frame, which moves the deadline to this frame's stamp + 500,000
  // µs.
  feed(Frame(0x7E8, Bytes({0x21, 7, 8, 9, 10, 11, 12, 13})), 400000);  // within the timeout
  // Expiry is strictly after the deadline, so a check at exactly the deadline keeps the transfer
  // open.
  feed.Layer.Expire(feed.Micros + 500000, feed.Out);                    // not yet: exactly at the deadline
  EXPECT_TRUE(feed.Out.Items.empty());
  feed.Layer.Expire(feed.Micros + 500001, feed.Out);
  ASSERT_EQ(feed.Out.Items.size(), 1u);
  EXPECT_EQ(feed.Out.Items[0].Message.Error, TLayerError::Timeout);
  // The message is stamped at the deadline, not at the time Expire was called.
  EXPECT_EQ(feed.Out.Items[0].Message.Micros, feed.Micros + 500000);
  // The 6 bytes of the first frame plus 7 from the one consecutive frame.
  EXPECT_EQ(feed.Out.Items[0].Payload.size(), 13u);
  // A late consecutive frame is then one without a transfer.
  feed(Frame(0x7E8, Bytes({0x22, 14, 15, 16})), 600000);
  // The late consecutive frame is reported as its own message, with an Unexpected error.
  ASSERT_EQ(feed.Out.Items.size(), 2u);
  EXPECT_EQ(feed.Out.Items[1].Message.Error, TLayerError::Unexpected);
  // Finish reports what is still open.
  feed(Frame(0x7E0, Bytes({0x10, 0x10, 1, 2, 3, 4, 5, 6})));
  // Finish flushes the still-open first frame from 0x7E0 as a Timeout, showing that 0x7E0 also
  // sends transfers in this pair.
  feed.Layer.Finish(feed.Out);
  ASSERT_EQ(feed.Out.Items.size(), 3u);
  EXPECT_EQ(feed.Out.Items[2].Message.Error, TLayerError::Timeout);
  EXPECT_EQ(feed.Out.Items[2].Message.Id, 0x7E0u);
}

// The source address k sits in the identifier's low byte, so k must stay below 256, which requires
// kMaxChannels + 16 ≤ 256. Each first frame announces 9 bytes and carries 6, and each consecutive
// frame supplies the last 3.
TEST(IsoTp, ManyConversationsAtOnceStayBounded) {
  TFeeder feed;
  // More 29-bit pairs than there are conversation slots, all interleaved.
  const int pairs = TIsoTpLayer::kMaxChannels + 16;
  for (int k = 0; k < pairs; ++k)
    feed(Frame(0x18DAF100u | static_cast<uint32_t>(k), Bytes({0x10, 0x09, 0x62, 1, 2, 3, 4, 5}), false));
  for (int k = 0; k < pairs; ++k)
    feed(Frame(0x18DAF100u | static_cast<uint32_t>(k), Bytes({0x21, 6, 7, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}), false));
  int complete = 0;
  int broken = 0;
  for (const TCollected& c : feed.Out.Items) (c.Message.Error == TLayerError::None ? complete : broken)++;
  // The 16 oldest lost their slot (a timeout), and their consecutive frames came alone.
  EXPECT_EQ(complete, TIsoTpLayer::kMaxChannels);
  // For each of the 16 evicted conversations, one Timeout message is emitted when its slot is
  // taken and one Unexpected message when its consecutive frame arrives, which makes 32.
  EXPECT_EQ(broken, 2 * 16);
}

// The highest enabled layer that claims a payload names it. A 0x41 reply is OBD-II; a negative
// reply is OBD-II for service 01 and UDS for service 0x22; 0x0B is claimed by neither and falls
// back to ISO-TP. Without isotp in the list, a payload the enabled upper layers reject is not
// shown at all.
TEST(LayerStack, NamesPayloadsByTheHighestLayer) {
  struct TCase {
    const char* Layers;
    std::vector<int> Payload;
    bool Shown;
    TLayerKind Kind;
  } cases[] = {
      {"all", {0x41, 0x0C, 0x1A, 0xF8}, true, TLayerKind::Obd2},
      {"all", {0x7F, 0x01, 0x12}, true, TLayerKind::Obd2},
      {"all", {0x7F, 0x22, 0x31}, true, TLayerKind::Uds},
      {"all", {0x62, 0xF1, 0x90, 0x41}, true, TLayerKind::Uds},
      {"all", {0x0B, 0x01}, true, TLayerKind::IsoTp},
      {"uds", {0x41, 0x0C, 0x1A, 0xF8}, false, TLayerKind::IsoTp},
      {"uds,isotp", {0x41, 0x0C, 0x1A, 0xF8}, true, TLayerKind::IsoTp},
      {"obd2", {0x50, 0x03}, false, TLayerKind::IsoTp},
      {"isotp", {0x50, 0x03}, true, TLayerKind::IsoTp},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Layers);
    TLayerSet set;
    std::string error;
    ASSERT_TRUE(ParseLayerList(c.Layers, set, error)) << error;
    TLayerStack stack(set, {});
    TCollector out;
    // The first byte is the single-frame PCI, which is the payload length, so payloads in this
    // table must stay within 7 bytes.
    std::vector<uint8_t> data{static_cast<uint8_t>(c.Payload.size())};
    for (int b : c.Payload) data.push_back(static_cast<uint8_t>(b));
    stack.Feed(Frame(0x7E8, data), 1000, 0, out);
    // Kind is checked only for shown cases, because the table's Kind is ignored when Shown is
    // false.
    ASSERT_EQ(out.Items.size(), c.Shown ? 1u : 0u);
    if (c.Shown) {
      EXPECT_EQ(out.Items[0].Message.Layer, c.Kind);
    }
  }
  TLayerSet set;
  std::string error;
  // A name that is not a layer, or an empty list, fails the whole parse.
  EXPECT_FALSE(ParseLayerList("uds,can", set, error));
  EXPECT_FALSE(ParseLayerList("", set, error));
}

// The examples of the J1939 header.
TEST(J1939, IdentifiersSplitByThePduRule) {
  // For example, 0x18EA0017 has priority 6 in bits 26–28. Its PDU format 0xEA is below 240, so the
  // next byte 0x00 is the destination and the PGN is 0xEA00 = 59904. For 0x0CF00400, the format
  // 0xF0 is at least 240, so 0x04 joins the PGN (0xF004 = 61444) and the destination is 255. For
  // 0x1DEF1234, the data-page bit adds 0x10000, giving 0x1EF00.
  struct TCase {
    uint32_t Id;
    uint32_t Pgn;
    uint8_t Priority, Source, Destination;
    const char* Name;
  } cases[] = {
      {0x0CF00400, 61444, 3, 0x00, 255, "EEC1"},
      {0x18EA0017, 59904, 6, 0x17, 0x00, "RQST"},
      {0x18FECA03, 65226, 6, 0x03, 255, "DM1"},
      {0x18EEFF00, 60928, 6, 0x00, 255, "AC"},
      {0x1DEF1234, 0x1EF00, 7, 0x34, 0x12, "PropA2"},
      {0x18FF4321, 0xFF43, 6, 0x21, 255, "PropB"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TJ1939Id parts = SplitJ1939Id(c.Id);
    EXPECT_EQ(parts.Pgn, c.Pgn);
    EXPECT_EQ(parts.Priority, c.Priority);
    EXPECT_EQ(parts.Source, c.Source);
    EXPECT_EQ(parts.Destination, c.Destination);
    EXPECT_STREQ(J1939PgnName(c.Pgn), c.Name);
  }
  EXPECT_STREQ(J1939AddressName(0), "Engine #1");
  EXPECT_STREQ(J1939AddressName(249), "Off Board Diagnostic-Service Tool #1");
  // An address with no listed name gives nullptr rather than an empty string.
  EXPECT_EQ(J1939AddressName(200), nullptr);
}

// ISO-TP's 29-bit diagnostics are J1939-shaped identifiers: with both layers
// on, a transfer is one ISO-TP message, not J1939 lines too; a DM1 that is
// cut short by a new BAM from the same source is reported.
TEST(J1939, SharesTheBusWithIsoTp) {
  TLayerSet set;
  std::string error;
  ASSERT_TRUE(ParseLayerList("all", set, error));
  TLayerStack stack(set, {});
  TCollector out;
  int64_t t = 0;
  int64_t index = 0;
  // Frames are 29-bit, 1 ms apart, indexed from 0 in feed order.
  auto feed = [&](uint32_t id, std::vector<uint8_t> data) { stack.Feed(Frame(id, data, false), t += 1000, index++, out); };
  // A UDS transfer on a J1939-shaped identifier (0x18DA, F1 to 10): 8 bytes starting with 0x22.
  feed(0x18DA10F1, Bytes({0x10, 0x08, 0x22, 1, 2, 3, 4, 5}));
  feed(0x18DAF110, Bytes({0x30, 0, 0}));
  feed(0x18DA10F1, Bytes({0x21, 6, 7}));
  // A broadcast announce (control byte 32): 14 bytes in 2 packets, for PGN bytes CA FE 00, which
  // is 0xFECA = 65226.
  feed(0x1CECFF03, Bytes({32, 14, 0, 2, 0xFF, 0xCA, 0xFE, 0x00}));
  feed(0x1CEBFF03, Bytes({1, 0x44, 0xFF, 0x64, 0x00, 0x01, 0x03, 0x6E}));
  // The second announce, for 9 bytes, arrives before packet 2 of the first, so the first transfer
  // is reported broken.
  feed(0x1CECFF03, Bytes({32, 9, 0, 2, 0xFF, 0xCA, 0xFE, 0x00}));  // a new BAM before the last packet
  // The second transfer's packets are indices 6 and 7, and its announce is index 5.
  feed(0x1CEBFF03, Bytes({1, 0x00, 0xFF, 0x64, 0x00, 0x01, 0x03, 0x00}));
  feed(0x1CEBFF03, Bytes({2, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_EQ(out.Items.size(), 3u);
  EXPECT_EQ(out.Items[0].Message.Layer, TLayerKind::Uds);
  EXPECT_EQ(out.Items[1].Message.Error, TLayerError::Unexpected);
  EXPECT_EQ(out.Items[2].Message.Layer, TLayerKind::J1939);
  EXPECT_EQ(out.Items[2].Message.Pgn, 65226u);
  // Two packets carry 14 bytes, but only the announced 9 are kept, so the padding after 00 00 is
  // cut.
  EXPECT_EQ(out.Items[2].Payload, Bytes({0x00, 0xFF, 0x64, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(out.Items[2].Frames, (std::vector<int64_t>{5, 6, 7}));
  TJ1939Dtc dtcs[4];
  // After the two lamp bytes come SPN low byte 0x64 = 100, then 0x00, then 0x01, whose low 5 bits
  // give FMI 1, and 0x03, whose low 7 bits give 3 occurrences. The three bytes left over are fewer
  // than a second DTC needs.
  ASSERT_EQ(DecodeJ1939Dtcs(out.Items[2].Payload, dtcs, 4), 1);
  EXPECT_EQ(dtcs[0].Spn, 100u);
  EXPECT_EQ(dtcs[0].Fmi, 1);
  EXPECT_EQ(dtcs[0].Occurrences, 3);
}

TEST(LayerMessageList, KeepsMessagesPayloadsAndFramesInPlace) {
  TLayerMessageList list;
  std::vector<uint8_t> payload(4000);
  std::vector<int64_t> frames(600);
  // Payload lengths run from 1 to 4000 (1 + i % 4000), and frame counts are that length modulo
  // 600.
  const int count = 9000;  // more than one chunk of messages and several arenas
  std::vector<const TLayerMessage*> seen;
  for (int i = 0; i < count; ++i) {
    TLayerMessage m;
    m.Id = static_cast<uint32_t>(i);
    payload[0] = static_cast<uint8_t>(i);
    frames[0] = i;
    const std::size_t n = static_cast<std::size_t>(1 + i % 4000);
    // The same buffers are overwritten on every pass, so the sampled values only survive if Emit
    // copied the bytes.
    list.Emit(m, std::span(payload).first(n), std::span(frames).first(n % 600));
    // Pointers kept now must stay valid and equal after thousands more Emits, so storage is never
    // relocated.
    if (i % 1000 == 0) seen.push_back(list.ItemAt(i));
  }
  ASSERT_EQ(list.Count(), count);
  for (std::size_t k = 0; k < seen.size(); ++k) {
    const int i = static_cast<int>(k) * 1000;
    EXPECT_EQ(list.ItemAt(i), seen[k]);  // never moved
    EXPECT_EQ(seen[k]->Id, static_cast<uint32_t>(i));
    ASSERT_EQ(seen[k]->Payload().size(), static_cast<std::size_t>(1 + i % 4000));
    EXPECT_EQ(seen[k]->Payload()[0], static_cast<uint8_t>(i));
    ASSERT_EQ(seen[k]->Frames().size(), static_cast<std::size_t>((1 + i % 4000) % 600));
    // For example, i = 599 gives a length of 600 and therefore no frames; the sampled multiples of
    // 1000 happen to give one frame each.
    if (!seen[k]->Frames().empty()) {
      EXPECT_EQ(seen[k]->Frames()[0], i);
    }
  }
  // Out-of-range indices on both ends give nullptr.
  EXPECT_EQ(list.ItemAt(count), nullptr);
  EXPECT_EQ(list.ItemAt(-1), nullptr);
  // After Clear the list can be filled again from index 0.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  list.Emit(TLayerMessage{}, {}, {});
  EXPECT_EQ(list.Count(), 1);
}

std::string Summary(std::vector<int> bytes, TLayerKind kind) {
  std::vector<uint8_t> p;
  for (int b : bytes) p.push_back(static_cast<uint8_t>(b));
  // Only Layer and Length are set, so summaries here must not depend on identifiers, times or
  // frames.
  TLayerMessage m;
  m.Layer = kind;
  m.Length = static_cast<uint32_t>(p.size());
  std::string out;
  AppendLayerSummary(out, m, p);
  return out;
}

// The examples of the UDS and OBD-II headers, and the corners of both.
TEST(Diagnostics, SummariesSayWhatThePayloadMeans) {
  // Worked values: rpm = (0x1A·256 + 0xF8) / 4 = 1726; coolant = 0x7B − 40 = 83; load =
  // 0x80·100/255 = 50.196; trim = (0x90 − 128)·100/128 = 12.5; MAF = 0x0190 / 100 = 4; timing =
  // 0x90 / 2 − 64 = 8; voltage = 0x30D4 / 1000 = 12.5; fuel rate = 0x0064 / 20 = 5; O2 = 0x5A /
  // 200 = 0.45. In a DTC, the top two bits of the first byte pick the letter (0x01 gives P, 0xC1
  // gives U, 0x81 gives B).
  const TLayerKind U = TLayerKind::Uds;
  const TLayerKind O = TLayerKind::Obd2;
  struct TCase {
    std::vector<int> Payload;
    TLayerKind Kind;
    const char* Text;
  } cases[] = {
      {{0x10, 0x03}, U, "DiagnosticSessionControl extendedDiagnosticSession"},
      {{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}, U, "DiagnosticSessionControl response extendedDiagnosticSession"},
      {{0x3E, 0x80}, U, "TesterPresent zeroSubFunction (no positive response)"},
      {{0x22, 0xF1, 0x90, 0xF1, 0x8C}, U, "ReadDataByIdentifier  F190  F18C"},
      {{0x62, 0xF1, 0x90, 0x57, 0x44, 0x42}, U, "ReadDataByIdentifier response  F190 = \"WDB\""},
      {{0x62, 0xF1, 0x86, 0x03, 0x01, 0x00, 0x01, 0x02}, U, "ReadDataByIdentifier response  F186 = 03  0100"},
      {{0x2E, 0xF1, 0x98, 0x01, 0x02}, U, "WriteDataByIdentifier  F198 = 01 02"},
      {{0x7F, 0x22, 0x31}, U, "ReadDataByIdentifier negative response  requestOutOfRange (31)"},
      {{0x7F, 0x22, 0x99}, U, "ReadDataByIdentifier negative response  NRC (99)"},
      {{0x27, 0x01}, U, "SecurityAccess requestSeed level 1"},
      {{0x27, 0x04, 0x33, 0x44}, U, "SecurityAccess sendKey level 2"},
      {{0x19, 0x02, 0xFF}, U, "ReadDTCInformation reportDTCByStatusMask"},
      {{0x59, 0x02, 0xFF, 0x01, 0x23, 0x45, 0x2F, 0xC1, 0x23, 0x00, 0x09}, U,
       "ReadDTCInformation response reportDTCByStatusMask  012345 status 2F  C12300 status 09"},
      {{0x19, 0x04, 0x01, 0x23, 0x45, 0xFF}, U, "ReadDTCInformation reportDTCSnapshotRecordByDTCNumber  012345"},
      {{0x31, 0x01, 0xFF, 0x00}, U, "RoutineControl startRoutine  routine FF00"},
      {{0x36, 0x01, 0xAA}, U, "TransferData  block 1"},
      {{0x76, 0x01}, U, "TransferData response  block 1"},
      {{0xBA, 0x01}, U, "Service BA"},
      {{0x11}, U, "ECUReset"},
      {{0x01, 0x0C, 0x0D}, O, "Show current data  Engine speed  Vehicle speed"},
      {{0x41, 0x0C, 0x1A, 0xF8, 0x0D, 0x3C}, O, "Show current data response  Engine speed = 1726 rpm  Vehicle speed = 60 km/h"},
      {{0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13}, O,
       "Show current data response  PIDs supported [01 - 20] = 01 03 04 05 06 07 0C 0D 0E 0F 10 11 13 15 1C 1F 20"},
      {{0x41, 0x05, 0x7B, 0x04, 0x80, 0x06, 0x90}, O,
       "Show current data response  Engine coolant temperature = 83 \xC2\xB0" "C  Calculated engine load = 50.196 %  "
       "Short term fuel trim - Bank 1 = 12.5 %"},
      {{0x41, 0x10, 0x01, 0x90, 0x0E, 0x90, 0x42, 0x30, 0xD4, 0x5E, 0x00, 0x64}, O,
       "Show current data response  MAF air flow rate = 4 g/s  Timing advance = 8 \xC2\xB0  Control module voltage = 12.5 V  "
       "Engine fuel rate = 5 L/h"},
      {{0x41, 0x14, 0x5A, 0x80}, O,
       "Show current data response  Oxygen sensor 1 voltage = 0.45 V  Oxygen sensor 1 short term fuel trim = 0 %"},
      {{0x41, 0x0C, 0x1A}, O, "Show current data response"},  // cut short: no value made up
      {{0x42, 0x0C, 0x00, 0x1A, 0xF8}, O, "Show freeze frame data response  Engine speed = 1726 rpm"},
      {{0x43, 0x02, 0x01, 0x43, 0xC1, 0x23}, O, "Show stored DTCs response  P0143  U0123"},
      {{0x47, 0x01, 0x01, 0x43}, O, "Show pending DTCs response  P0143"},
      {{0x4A, 0x81, 0x00, 0x00, 0x00}, O, "Permanent DTCs response  B0100"},
      {{0x49, 0x02, 0x01, 0x57, 0x44, 0x42, 0x00}, O, "Request vehicle information response  VIN = \"WDB\""},
      {{0x7F, 0x01, 0x12}, O, "Show current data negative response  subFunctionNotSupported (12)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Summary(c.Payload, c.Kind), c.Text);
  }
}

TEST(Diagnostics, JsonKeys) {
  TLayerMessage m;
  m.Layer = TLayerKind::Uds;
  // Microseconds are written as seconds with six decimals, so 1500000 becomes "t":1.500000.
  m.Micros = 1500000;
  m.Id = 0x7E8;
  m.HasPeer = true;
  m.PeerId = 0x7E0;
  m.FrameCount = 1;
  // In JSON, sid is the rejected service 0x22 = 34 rather than 0x7F, and nrc is 0x31 = 49.
  // Identifiers are decimal: 0x7E8 = 2024 and 0x7E0 = 2016.
  const std::vector<uint8_t> negative = Bytes({0x7F, 0x22, 0x31});
  m.Length = 3;
  std::string out;
  AppendLayerLine(out, TLayerFormat::Json, m, negative);
  EXPECT_EQ(out,
            "{\"t\":1.500000,\"layer\":\"uds\",\"id\":2024,\"extended\":false,\"to\":2016,\"frames\":1,\"length\":3,"
            "\"data\":\"7F2231\",\"sid\":34,\"service\":\"ReadDataByIdentifier\",\"response\":true,\"negative\":true,"
            "\"nrc\":49,\"nrc_name\":\"requestOutOfRange\"}\n");
  // As OBD-II, 41 0D 3C becomes mode 1 with PID 13 valued at 60 km/h.
  m.Layer = TLayerKind::Obd2;
  const std::vector<uint8_t> speed = Bytes({0x41, 0x0D, 0x3C});
  out.clear();
  AppendLayerLine(out, TLayerFormat::Json, m, speed);
  EXPECT_NE(out.find("\"mode\":1,\"service\":\"Show current data\",\"response\":true,\"negative\":false,"
                     "\"pids\":[{\"pid\":13,\"name\":\"Vehicle speed\",\"value\":60,\"unit\":\"km/h\"}]"),
            std::string::npos)
      << out;
  // Only the error key is checked here, so the Length of 20 does not need to match the 3-byte
  // payload.
  m.Layer = TLayerKind::IsoTp;
  m.Error = TLayerError::Timeout;
  m.Length = 20;
  out.clear();
  AppendLayerLine(out, TLayerFormat::Json, m, speed);
  EXPECT_NE(out.find("\"error\":\"timeout\""), std::string::npos) << out;
}

}  // namespace
