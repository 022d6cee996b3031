// DBC messages marked as J1939 match by their PGN, whatever the source (and,
// for PDU1, destination) address; unmarked messages keep exact matching.

#include <gtest/gtest.h>

#include <string>

#include "decode/DbcDecoder.h"
#include "decode/DecodedWriter.h"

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

}  // namespace
