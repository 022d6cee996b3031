// DBC messages marked as J1939 match by their PGN, whatever the source (and,
// for PDU1, destination) address; unmarked messages keep exact matching.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "decode/DbcDecoder.h"
#include "decode/DecodedWriter.h"
#include "layers/LayerOptions.h"

namespace {

TCanFrame Extended(uint32_t id, uint8_t first) {
  TCanFrame f;
  f.Id = id;
  f.Standard = false;
  f.Dlc = 8;
  f.Data[0] = first;
  return f;
}

// EEC1 (PGN F004) marked by its own VFrameFormat, a PDU1 group (EF00) by the
// default, and an ordinary extended message that must not move.
const char* kDbc =
    "VERSION \"\"\n"
    "BO_ 2364540158 EEC1: 8 Engine\n"                 // 0x8CF004FE: 0CF004FE with the extended flag
    " SG_ Torque : 0|8@1+ (1,-125) [0|0] \"%\" Vector__XXX\n"
    "BO_ 2565799936 PropA: 8 Tool\n"                  // 0x98EF0000: 18EF0000, PDU1
    " SG_ Cmd : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
    "BO_ 2566844672 Plain: 8 Other\n"                 // 0x98FEF100: 18FEF100
    " SG_ Speed : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
    "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n"
    "BA_DEF_DEF_ \"VFrameFormat\" \"ExtendedCAN\";\n"
    "BA_ \"VFrameFormat\" BO_ 2364540158 3;\n"
    "BA_ \"VFrameFormat\" BO_ 2565799936 3;\n";

TEST(DbcJ1939, MarkedMessagesMatchByPgn) {
  TDbcDecoder decoder;
  ASSERT_TRUE(decoder.Add(TDbcFile::Parse(kDbc, "j1939.dbc"), "j1939.dbc").Ok);
  struct TCase {
    uint32_t Id;
    const char* Message;  // nullptr: none
  } cases[] = {
      {0x0CF004FE, "EEC1"},  // as written
      {0x0CF00400, "EEC1"},  // from Engine #1
      {0x18F00403, "EEC1"},  // from another address, at another priority
      {0x0CF00500, nullptr},  // another PGN
      {0x18EF0000, "PropA"},
      {0x18EF17F9, "PropA"},  // PDU1: any destination, any source
      {0x18FEF100, "Plain"},
      {0x18FEF103, nullptr},  // unmarked: exact identifiers only
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    const TDbcMessage* m = decoder.Find(c.Id, false);
    if (c.Message == nullptr) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->Name, c.Message);
    }
  }
  // The decoded lines say who sent it.
  TDecodedWriter writer(TDecodedFormat::Json, &decoder);
  std::string out;
  writer.Frame(out, Extended(0x18F00403, 0x7D), 1000000);
  EXPECT_NE(out.find("\"message\":\"EEC1\",\"sa\":3,\"signals\":{\"Torque\":0}"), std::string::npos) << out;
  out.clear();
  writer.Frame(out, Extended(0x18FEF100, 7), 1000000);
  EXPECT_EQ(out.find("\"sa\""), std::string::npos) << out;
  TDecodedWriter text(TDecodedFormat::Text, &decoder);
  out.clear();
  text.Frame(out, Extended(0x0CF00400, 0x7D), 1000000);
  EXPECT_NE(out.find("EEC1  SA=00  Torque=0 %"), std::string::npos) << out;
}

TEST(DbcJ1939, ANetworkOfProtocolTypeJ1939MarksItsExtendedMessages) {
  const std::string dbc = std::string("VERSION \"\"\n") +
                          "BO_ 2566844672 Plain: 8 Other\n"
                          " SG_ Speed : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
                          "BA_DEF_ \"ProtocolType\" STRING ;\n"
                          "BA_DEF_DEF_ \"ProtocolType\" \"\";\n"
                          "BA_ \"ProtocolType\" \"J1939\";\n";
  TDbcDecoder decoder;
  ASSERT_TRUE(decoder.Add(TDbcFile::Parse(dbc, "net.dbc"), "net.dbc").Ok);
  const TDbcMessage* m = decoder.Find(0x18FEF117, false);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Name, "Plain");
}

// Two marked messages of one PGN from different senders are two messages:
// each matches its own identifier exactly, without a warning, and other
// senders fall back to the first by PGN.
TEST(DbcJ1939, MarkedMessagesOfOnePgnKeepTheirOwnIdentifiers) {
  const std::string dbc = std::string("VERSION \"\"\n") +
                          "BO_ 2364539904 EEC1_Engine: 8 Engine\n"    // 0x8CF00400
                          "BO_ 2364539905 EEC1_Retarder: 8 Retarder\n"  // 0x8CF00401
                          "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n"
                          "BA_DEF_DEF_ \"VFrameFormat\" \"J1939PG\";\n";
  TDbcDecoder decoder;
  const TDbcLoadReport& report = decoder.Add(TDbcFile::Parse(dbc, "two.dbc"), "two.dbc");
  ASSERT_TRUE(report.Ok);
  EXPECT_TRUE(report.Warnings.empty()) << report.Warnings.front().Text;
  for (const auto& [id, name] : {std::pair<uint32_t, const char*>{0x0CF00400, "EEC1_Engine"},
                                 {0x0CF00401, "EEC1_Retarder"},
                                 {0x18F00417, "EEC1_Engine"}}) {
    const TDbcMessage* m = decoder.Find(id, false);
    ASSERT_NE(m, nullptr) << std::hex << id;
    EXPECT_EQ(m->Name, name) << std::hex << id;
  }
}

// A signal read from a long payload is the same signal read from the first
// eight bytes, moved on by whole 8-byte steps: the far path agrees with the
// shift-and-mask one for every layout, in both byte orders.
TEST(DbcJ1939, SignalsPastByteEightReadAsTheyDoWithinIt) {
  std::mt19937 random(1939);
  std::vector<uint8_t> head(8);
  for (int round = 0; round < 2000; ++round) {
    TDbcSignal near;
    near.Motorola = (round & 1) != 0;
    near.Length = 1 + random() % 64;
    // A start bit that keeps the signal within the first eight bytes.
    do {
      near.StartBit = random() % 64;
      near.Prepare();
    } while (near.BytesNeeded() > 8);
    for (uint8_t& b : head) b = static_cast<uint8_t>(random());
    uint64_t want = 0;
    ASSERT_TRUE(near.Extract(TFrameBits(head.data(), 8), want));
    for (const uint32_t steps : {1u, 7u, 221u}) {  // 221 * 8 + 8 = 1776: near the longest message
      TDbcSignal far = near;
      far.StartBit += 64 * steps;
      far.Prepare();
      std::vector<uint8_t> payload(8 * steps + 8 + random() % 3);
      for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
      std::copy(head.begin(), head.end(), payload.begin() + 8 * steps);
      uint64_t got = 0;
      ASSERT_TRUE(far.Extract(TFrameBits(payload.data(), static_cast<int>(payload.size())), got));
      ASSERT_EQ(got, want) << "start " << near.StartBit << " length " << near.Length
                           << (near.Motorola ? " Motorola" : " Intel") << " moved by " << steps * 8 << " bytes";
      EXPECT_FALSE(far.Extract(TFrameBits(payload.data(), static_cast<int>(8 * steps + near.BytesNeeded() - 1)), got))
          << "the payload must reach the signal's last byte";
    }
  }
}

TCanFrame J1939Frame(uint32_t id, std::span<const uint8_t> data) {
  TCanFrame f;
  f.Id = id;
  f.Standard = false;
  f.Dlc = static_cast<int32_t>(data.size());
  std::copy(data.begin(), data.end(), f.Data);
  return f;
}

// Sends `payload` of PGN FF10 by BAM (to all) or RTS/CTS (to `da`) from `sa`.
void Transfer(TLayerLineWriter& writer, std::string& out, std::span<const uint8_t> payload, uint8_t sa, uint8_t da,
              int64_t& micros, int64_t& index) {
  const bool bam = da == 255;
  const auto size = static_cast<uint8_t>(payload.size());
  const auto packets = static_cast<uint8_t>((payload.size() + 6) / 7);
  const auto feed = [&](uint32_t id, std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> data(bytes);
    micros += 10000;
    writer.Before(out, micros);
    writer.Feed(out, J1939Frame(id, data), micros, index++);
  };
  const auto cm = [](uint8_t to, uint8_t from) { return 0x1CEC0000u | (uint32_t{to} << 8) | from; };
  const auto dt = [](uint8_t to, uint8_t from) { return 0x1CEB0000u | (uint32_t{to} << 8) | from; };
  if (bam) {
    feed(cm(255, sa), {0x20, size, 0, packets, 0xFF, 0x10, 0xFF, 0x00});
  } else {
    feed(cm(da, sa), {0x10, size, 0, packets, 0xFF, 0x10, 0xFF, 0x00});
    feed(cm(sa, da), {0x11, packets, 1, 0xFF, 0xFF, 0x10, 0xFF, 0x00});
  }
  for (uint8_t n = 1; n <= packets; ++n) {
    std::array<uint8_t, 8> data{};
    data.fill(0xFF);
    data[0] = n;
    for (std::size_t i = 0; i < 7 && (n - 1u) * 7 + i < payload.size(); ++i) data[1 + i] = payload[(n - 1u) * 7 + i];
    micros += 10000;
    writer.Feed(out, J1939Frame(bam ? dt(255, sa) : dt(da, sa), data), micros, index++);
  }
  if (!bam) feed(cm(sa, da), {0x13, size, 0, packets, 0xFF, 0x10, 0xFF, 0x00});
}

// A proprietary B group of 20 bytes, J1939-marked: signals past byte 8 and
// across it, in both byte orders, from a BAM and an RTS/CTS transfer by two
// senders. The tools print the reassembled line with its signals.
TEST(DbcJ1939, ReassembledTransportMessagesDecodeLikeFrames) {
  const std::string dbc =
      "VERSION \"\"\n"
      "BO_ 2566852862 LongProp: 20 Engine\n"  // 0x98FF10FE: 18FF10FE, PGN FF10
      " SG_ Head : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
      " SG_ Across : 63|12@0+ (1,0) [0|0] \"\" Vector__XXX\n"  // bits 7..0 of byte 7, 7..4 of byte 8
      " SG_ Far : 80|16@1+ (0.5,0) [0|0] \"rpm\" Vector__XXX\n"  // bytes 10, 11
      " SG_ Tail : 152|8@1- (1,0) [0|0] \"\" Vector__XXX\n"      // byte 19
      " SG_ Gone : 160|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"      // past the 20 bytes: never there
      "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\";\n"
      "BA_DEF_DEF_ \"VFrameFormat\" \"J1939PG\";\n"
      "VAL_ 2566852862 Tail -1 \"Minus one\" ;\n";
  TDbcDecoder decoder;
  ASSERT_TRUE(decoder.Add(TDbcFile::Parse(dbc, "long.dbc"), "long.dbc").Ok);
  std::vector<uint8_t> payload(20);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 17);
  payload[7] = 0xAB;
  payload[8] = 0xCD;
  payload[10] = 0x20;
  payload[11] = 0x4E;  // 0x4E20 = 20000 * 0.5
  payload[19] = 0xFF;

  TLayerOptions options;
  std::string error;
  ASSERT_TRUE(ParseLayerList("j1939", options.Set, error));
  TLayerLineWriter json(options, TLayerFormat::Json, &decoder);
  TLayerLineWriter text(options, TLayerFormat::Text, &decoder);
  std::string jsonOut, textOut;
  int64_t micros = 0, index = 0;
  for (auto* w : {&json, &text}) {
    std::string& out = w == &json ? jsonOut : textOut;
    micros = 0;
    Transfer(*w, out, payload, 0x00, 255, micros, index);   // BAM from Engine #1
    Transfer(*w, out, payload, 0x03, 0x17, micros, index);  // RTS/CTS from Transmission #1 to the cluster
    w->Finish(out);
  }
  const std::string signals =
      "\"message\":\"LongProp\",\"signals\":{\"Head\":0,\"Across\":2748,\"Far\":10000,\"Tail\":-1},"
      "\"labels\":{\"Tail\":\"Minus one\"}}";
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = jsonOut.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u) << jsonOut;
  const std::size_t bam = jsonOut.find("\"transport\":\"BAM\"");
  const std::size_t rts = jsonOut.find("\"transport\":\"RTS/CTS\"");
  ASSERT_NE(bam, std::string::npos) << jsonOut;
  ASSERT_NE(rts, std::string::npos) << jsonOut;
  EXPECT_NE(jsonOut.find("\"sa\":0,\"da\":255", 0), std::string::npos) << jsonOut;
  EXPECT_NE(jsonOut.find("\"sa\":3,\"da\":23"), std::string::npos) << jsonOut;
  EXPECT_NE(jsonOut.find(signals, bam), std::string::npos) << jsonOut;
  EXPECT_NE(jsonOut.find(signals, rts), std::string::npos) << jsonOut;
    EXPECT_NE(textOut.find("  LongProp  Head=0  Across=2748  Far=10000 rpm  Tail=Minus one\n"), std::string::npos)
      << textOut;

  // Without a DBC the lines are as before: no DBC keys.
  TLayerLineWriter plain(options, TLayerFormat::Json);
  std::string plainOut;
  micros = 0;
  Transfer(plain, plainOut, payload, 0x00, 255, micros, index);
  EXPECT_EQ(plainOut.find("\"message\""), std::string::npos) << plainOut;
  EXPECT_NE(plainOut.find("\"transport\":\"BAM\""), std::string::npos) << plainOut;
}

}  // namespace
