// The DBC reader and decoder: bit layouts against a reference that walks the
// bits one at a time, multiplexing, value descriptions, the quirks of real
// files, and the reader's warnings and errors.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "decode/DbcDecoder.h"
#include "decode/DbcFile.h"
#include "support/TempFile.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// Parses the text under the name "test.dbc". A refusal is recorded with EXPECT rather than ASSERT,
// so the test goes on, the reader's error is printed, and the returned pointer is then null.
std::unique_ptr<TDbcFile> ParseOk(const std::string& text) {
  TDbcLoad load = TDbcFile::Parse(text, "test.dbc");
  EXPECT_TRUE(load.File) << load.Error;
  return std::move(load.File);
}

// Decodes `data` (its size is the frame's length) with the file's first message.
std::vector<TDecodedSignal> DecodeFirst(const TDbcFile& file, const std::vector<uint8_t>& data) {
  // Decode is given room for every signal and returns how many entries it filled. Shrinking to
  // that count makes size() the number of signals decoded, which is what most tests below check.
  std::vector<TDecodedSignal> out(file.MaxSignals() + 1);
  // The frame's length is the vector's size, not the message's declared size, so shorter vectors
  // act as frames that carry fewer bytes.
  const TFrameBits bits(data.data(), static_cast<int>(data.size()));
  out.resize(file.Messages.at(0).Decode(bits, out.data(), out.size()));
  return out;
}

// Keeps only the texts, so a whole list of warnings can be compared in one EXPECT_EQ or its first
// entry printed.
std::vector<std::string> WarningTexts(const TDbcFile& file) {
  std::vector<std::string> texts;
  for (const auto& w : file.Warnings) texts.push_back(w.Text);
  return texts;
}

// The bit layout as the sawtooth numbering describes it, one bit at a time.
uint64_t ReferenceRaw(const std::vector<uint8_t>& data, uint32_t start, uint32_t length, bool motorola) {
  // Intel order: signal bit i is data bit start+i, least significant first, where data bit n is
  // bit n%8 of byte n/8. For example, start 8 and length 16 read byte 1 as the low byte and byte 2
  // as the high byte.
  uint64_t raw = 0;
  if (!motorola) {
    for (uint32_t i = 0; i < length; ++i) {
      const uint32_t bit = start + i;
      raw |= uint64_t{(data[bit / 8] >> (bit % 8)) & 1u} << i;
    }
    return raw;
  }
  // Motorola order: the start bit is the most significant bit, and the walk goes down through the
  // byte. From 12 it reads 12, 11, 10, 9, 8, then jumps to 23 at the byte's end.
  uint32_t bit = start;  // most significant first
  for (uint32_t i = 0; i < length; ++i) {
    raw = (raw << 1) | ((data[bit / 8] >> (bit % 8)) & 1u);
    bit = bit % 8 == 0 ? bit + 15 : bit - 1;  // after bit 0 of a byte: bit 7 of the next
  }
  return raw;
}

TEST(DbcDecode, MotorolaWorkedExampleFromTheHeader) {
  const auto file = ParseOk(
      "BO_ 100 M: 8 N\n"
      " SG_ S : 12|12@0+ (1,0) [0|4095] \"\" N\n");
  // With start 12 and length 12, the bits are byte 1 bits 4..0 (0x1A gives 11010), then byte 2
  // bits 7..1 (0xB6 gives 1011011). Together that is 110101011011 = 0xD5B = 3419, and it reaches
  // byte 2, so three bytes are needed.
  const auto decoded = DecodeFirst(*file, {0x00, 0x1A, 0xB6, 0x00, 0x00, 0x00, 0x00, 0x00});
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].Raw, 3419);
  EXPECT_EQ(decoded[0].Value, 3419.0);
  EXPECT_EQ(file->Messages[0].Signals[0].BytesNeeded(), 3u);
}

TEST(DbcDecode, EveryLayoutMatchesTheBitByBitReference) {
  // Random start bits, lengths, orders and signs over random data.
  std::mt19937_64 random(12345);
  int checked = 0;
  // A fixed seed makes every run draw the same 4000 layouts, so a failure printed with its DBC
  // text can be reproduced.
  for (int round = 0; round < 4000; ++round) {
    const bool motorola = random() % 2 == 0;
    const bool isSigned = random() % 2 == 0;
    const uint32_t length = 1 + static_cast<uint32_t>(random() % 64);
    const uint32_t start = static_cast<uint32_t>(random() % 64);
    // Keep the signal inside 8 bytes.
    if (motorola) {
      // Maps the Motorola start bit to its place counted from byte 0's bit 7. Start 12 gives 8 + 3
      // = 11; with length 12 the last bit sits at place 22, which is inside the 64 places of 8
      // bytes.
      const uint32_t first = (start / 8) * 8 + (7 - start % 8);
      if (first + length > 64) continue;
    } else if (start + length > 64) {
      continue;
    }
    // Factor 0.5 and offset -3 are exact in binary, so the scaled value can be compared with exact
    // double equality below.
    const std::string text = "BO_ 1 M: 8 N\n SG_ S : " + std::to_string(start) + "|" + std::to_string(length) + "@" +
                             (motorola ? "0" : "1") + (isSigned ? "-" : "+") + " (0.5,-3) [0|0] \"u\" N\n";
    const auto file = ParseOk(text);
    std::vector<uint8_t> data(8);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    const auto decoded = DecodeFirst(*file, data);
    ASSERT_EQ(decoded.size(), 1u) << text;
    const uint64_t raw = ReferenceRaw(data, start, length, motorola);
    int64_t expected = static_cast<int64_t>(raw);
    // Sign extension: when the top bit of the field is set, every bit above the length is filled
    // with ones. A 4-bit raw value of 0b1010 becomes -6. Length 64 is left out because shifting by
    // 64 is undefined, and the cast already gives the two's-complement value.
    if (isSigned && length < 64 && (raw >> (length - 1)) != 0) expected = static_cast<int64_t>(raw | (~uint64_t{0} << length));
    ASSERT_EQ(decoded[0].Raw, expected) << text;
    // Unsigned signals scale the unsigned raw value, so a 64-bit field with its top bit set gives
    // a large positive number, not a negative one.
    const double rawValue = isSigned ? static_cast<double>(expected) : static_cast<double>(raw);
    ASSERT_EQ(decoded[0].Value, rawValue * 0.5 - 3) << text;
    ++checked;
  }
  // Rounds whose layout would leave 8 bytes are skipped. This check makes sure the skipping did
  // not throw away nearly every layout.
  EXPECT_GT(checked, 1000);
}

TEST(DbcDecode, FloatDoubleAndSixtyFourBitValues) {
  // F is a float read in Intel order from bytes 0..3. FM's start 39 is byte 4's bit 7, so it spans
  // bytes 4..7 with the most significant byte first. D starts at bit 64, so it needs bytes 8..15.
  // SIG_VALTYPE_ 1 marks a 32-bit float and 2 a 64-bit double.
  const auto file = ParseOk(
      "BO_ 1 M: 16 N\n"
      " SG_ F : 0|32@1- (2,1) [0|0] \"\" N\n"
      " SG_ FM : 39|32@0- (1,0) [0|0] \"\" N\n"
      " SG_ D : 64|64@1- (1,0) [0|0] \"\" N\n"
      "BO_ 2 W: 8 N\n"
      " SG_ U64 : 0|64@1+ (1,0) [0|0] \"\" N\n"
      " SG_ S64 : 0|64@1- (1,0) [0|0] \"\" N\n"
      "SIG_VALTYPE_ 1 F : 1;\n"
      "SIG_VALTYPE_ 1 FM : 1;\n"
      "SIG_VALTYPE_ 1 D : 2;\n");
  std::vector<uint8_t> data(8);
  const uint32_t f = std::bit_cast<uint32_t>(1.5f);
  std::memcpy(data.data(), &f, 4);  // little-endian host: Intel order
  const uint32_t fm = std::bit_cast<uint32_t>(-2.25f);
  // Byte 4 gets the float's top byte and byte 7 its lowest, matching the Motorola walk from bit
  // 39.
  for (int i = 0; i < 4; ++i) data[4 + i] = static_cast<uint8_t>(fm >> (24 - 8 * i));  // Motorola: big-endian
  const auto decoded = DecodeFirst(*file, data);
  ASSERT_EQ(decoded.size(), 2u) << "the double lies beyond 8 bytes";
  // The factor and offset apply to the float value as to an integer: 1.5 × 2 + 1 = 4.
  EXPECT_EQ(decoded[0].Value, 1.5 * 2 + 1);
  EXPECT_EQ(decoded[1].Value, -2.25);

  const TDbcMessage& wide = file->Messages[1];
  std::vector<uint8_t> ones(8, 0xFF);
  TDecodedSignal out[2];
  // Message W's two signals cover the same 64 bits. With all bits set, the unsigned one is 2^64 -
  // 1 and the signed one reads -1 from the same bits.
  ASSERT_EQ(wide.Decode(TFrameBits(ones.data(), 8), out, 2), 2u);
  EXPECT_EQ(static_cast<uint64_t>(out[0].Raw), ~uint64_t{0});
  EXPECT_EQ(out[0].Value, 18446744073709551615.0);
  EXPECT_EQ(out[1].Raw, -1);
  std::string text;
  // Printing goes from the integer raw value. The double 18446744073709551615.0 is really 2^64, so
  // printing it would end in ...616.
  AppendSignalValue(text, out[0]);
  EXPECT_EQ(text, "18446744073709551615");  // exact, not a rounded double
}

TEST(DbcDecode, SignalsBeyondTheReceivedDataAreLeftOut) {
  const auto file = ParseOk(
      "BO_ 1 M: 8 N\n"
      " SG_ A : 0|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ B : 8|16@1+ (1,0) [0|0] \"\" N\n"
      " SG_ C : 23|16@0+ (1,0) [0|0] \"\" N\n");  // bytes 2 and 3
  EXPECT_EQ(DecodeFirst(*file, {1, 2, 3}).size(), 2u);           // A, B
  EXPECT_EQ(DecodeFirst(*file, {1, 2}).size(), 1u);              // A only: B needs byte 2
  EXPECT_EQ(DecodeFirst(*file, {1, 2, 3, 4}).size(), 3u);
  EXPECT_EQ(DecodeFirst(*file, {}).size(), 0u);

  TDbcDecoder decoder;
  decoder.Add(TDbcFile::Parse("BO_ 1 M: 8 N\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" N\n", "a.dbc"), "a.dbc");
  TCanFrame remote;
  remote.Id = 1;
  remote.Standard = true;
  remote.Remote = true;
  remote.Dlc = 8;
  TDecodedSignal out[4];
  const TDbcMessage* message = nullptr;
  // A remote frame still finds its message through the optional out-pointer, but no signal is
  // decoded from it.
  EXPECT_EQ(decoder.Decode(remote, out, 4, &message), 0u) << "a remote request carries no data";
  EXPECT_NE(message, nullptr);
  TCanFrame longDlc = remote;
  longDlc.Remote = false;
  longDlc.Dlc = 15;  // the adapter's DLC as received: 8 bytes are carried
  // With the data bytes present, A, the message's only signal, is decoded.
  EXPECT_EQ(decoder.Decode(longDlc, out, 4), 1u);
}

TEST(DbcDecode, SimpleAndExtendedMultiplexing) {
  // Sel in byte 0 is the plain multiplexer. Sub is selected by Sel = 3 and is itself a
  // multiplexer. The SG_MUL_VAL_ lines give C and D their own selecting signal and ranges: Sub in
  // 10..12 or 20..20 for C, and 13..19 for D. This overrides the m0 written on their SG_ lines.
  const auto file = ParseOk(
      "BO_ 100 Mux: 8 N\n"
      " SG_ Sel M : 0|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ Always : 56|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ A m1 : 8|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ B m2 : 8|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ Sub m3M : 16|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ C m0 : 24|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ D m0 : 32|8@1+ (1,0) [0|0] \"\" N\n"
      "SG_MUL_VAL_ 100 Sub Sel 3-3;\n"
      "SG_MUL_VAL_ 100 C Sub 10-12, 20-20;\n"
      "SG_MUL_VAL_ 100 D Sub 13-19;\n");
  EXPECT_TRUE(file->Warnings.empty()) << WarningTexts(*file).front();
  const auto names = [&](std::vector<uint8_t> data) {
    std::string joined;
    for (const auto& d : DecodeFirst(*file, data)) joined += d.Signal->Name + " ";
    return joined;
  };
  // The names come out in definition order, and Always appears whatever Sel holds.
  EXPECT_EQ(names({1, 0, 0, 0, 0, 0, 0, 0}), "Sel Always A ");
  EXPECT_EQ(names({2, 0, 0, 0, 0, 0, 0, 0}), "Sel Always B ");
  EXPECT_EQ(names({3, 0, 11, 0, 0, 0, 0, 0}), "Sel Always Sub C ");
  EXPECT_EQ(names({3, 0, 20, 0, 0, 0, 0, 0}), "Sel Always Sub C ");
  EXPECT_EQ(names({3, 0, 15, 0, 0, 0, 0, 0}), "Sel Always Sub D ");
  // Sub = 21 lies in none of the ranges, so neither C nor D is decoded.
  EXPECT_EQ(names({3, 0, 21, 0, 0, 0, 0, 0}), "Sel Always Sub ");
  // Sub's own value would select C, but Sub itself is not selected.
  EXPECT_EQ(names({4, 0, 11, 0, 0, 0, 0, 0}), "Sel Always ");

  // The same through the plot accessor.
  const TDbcMessage& m = file->Messages[0];
  // Sel = 3 and Sub = 11 select C, not D. Byte 4 holds 77 in D's place, so a value of 0 shows that
  // C was read from its own byte 3.
  const std::vector<uint8_t> data{3, 0, 11, 0, 77, 0, 0, 0};
  double value = 0;
  EXPECT_FALSE(m.SignalValue(static_cast<std::size_t>(m.SignalIndex("D")), TFrameBits(data.data(), 8), value));
  ASSERT_TRUE(m.SignalValue(static_cast<std::size_t>(m.SignalIndex("C")), TFrameBits(data.data(), 8), value));
  EXPECT_EQ(value, 0);
}

TEST(DbcDecode, MultiplexerCyclesAreRefused) {
  // A is selected by B and B by A, both with value 1. The second SG_MUL_VAL_ closes the loop and
  // is the one warned about.
  const auto file = ParseOk(
      "BO_ 100 Mux: 8 N\n"
      " SG_ A m1M : 0|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ B m1M : 8|8@1+ (1,0) [0|0] \"\" N\n"
      "SG_MUL_VAL_ 100 A B 1-1;\n"
      "SG_MUL_VAL_ 100 B A 1-1;\n");
  ASSERT_FALSE(file->Warnings.empty());
  EXPECT_NE(WarningTexts(*file).back().find("line 5: SG_MUL_VAL_: B would select itself"), std::string::npos)
      << WarningTexts(*file).back();
  // Only the line that closes the cycle is refused: A stays selected by B.
  // B is multiplexed but, without that line, has no multiplexer: it is never
  // decoded, so neither is A, and decoding ends.
  const TDbcMessage& m = file->Messages[0];
  EXPECT_EQ(m.Signals[static_cast<std::size_t>(m.SignalIndex("A"))].Multiplexer, m.SignalIndex("B"));
  // Both bytes hold 1, but B never gets a multiplexer that could select it, so the loop back to A
  // never starts and nothing is decoded.
  EXPECT_TRUE(DecodeFirst(*file, {1, 1, 0, 0, 0, 0, 0, 0}).empty());
}

TEST(DbcDecode, ValueDescriptionsKeyedByRawValue) {
  const auto file = ParseOk(
      "BO_ 1 M: 8 N\n"
      " SG_ Gear : 0|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ Temp : 8|8@1- (0.5,10) [0|0] \"degC\" N\n"
      "VAL_ 1 Gear 1 \"First\" 2 \"Second\" 0 \"Neutral\" ;\n"
      "VAL_ 1 Temp -1 \"Sensor \\\"broken\\\"\" 127 \"Not available\"\n");  // no final ";"
  // Gear's raw value 2 picks "Second". Temp is signed, so 0xFF is raw -1: it picks the label, and
  // its value is -1 × 0.5 + 10 = 9.5.
  const auto decoded = DecodeFirst(*file, {2, 0xFF});
  ASSERT_EQ(decoded.size(), 2u);
  ASSERT_NE(decoded[0].Label, nullptr);
  EXPECT_EQ(*decoded[0].Label, "Second");
  ASSERT_NE(decoded[1].Label, nullptr);
  EXPECT_EQ(*decoded[1].Label, "Sensor \"broken\"");
  EXPECT_EQ(decoded[1].Value, 9.5);
  // Gear's raw value 5 has no description, so its label pointer stays null.
  EXPECT_EQ(DecodeFirst(*file, {5, 3})[0].Label, nullptr);
}

TEST(DbcRead, TheQuirksOfRealFiles) {
  // A byte-order mark, CR LF, no NS_, Windows-1252 text, a multi-line
  // comment with escaped quotes and ";", names that start with a digit, a
  // message longer than 8 bytes, a VAL_ without ";", a value table.
  const std::string text =
      "\xEF\xBB\xBFVERSION \"1.0\"\r\n"
      "BU_: 1Node Other\r\n"
      "VAL_TABLE_ OnOff 1 \"On\" 0 \"Off\";\r\n"
      "BO_ 2147484672 12Extended: 12 1Node\r\n"
      " SG_ 3Temp : 0|8@1+ (1,-40) [-40|215] \"\xB0" "C\" Other\r\n"
      " SG_ Far : 64|16@1+ (1,0) [0|0] \"\" Other\r\n"
      "\r\n"
      "CM_ BO_ 2147484672 \"First line; with a semicolon\r\n"
      "second line with \\\"quotes\\\";\r\n"
      "third\";\r\n"
      "CM_ SG_ 2147484672 3Temp \"M\xFCller's sensor\";\r\n"
      "VAL_ 2147484672 3Temp 255 \"Invalid\"\r\n"
      "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\r\n"
      "BA_DEF_DEF_ \"GenMsgCycleTime\" 100;\r\n"
      "BA_ \"GenMsgCycleTime\" BO_ 2147484672 20;\r\n"
      "BO_ 5 Defaulted: 8 Other\r\n";
  // Every line here is expected to be understood, so the whole list of quirks must load without
  // one warning.
  const auto file = ParseOk(text);
  EXPECT_TRUE(file->Warnings.empty()) << WarningTexts(*file).front();
  EXPECT_EQ(file->Version, "1.0");
  EXPECT_EQ(file->Nodes, (std::vector<std::string>{"1Node", "Other"}));
  ASSERT_EQ(file->Messages.size(), 2u);
  const TDbcMessage& m = file->Messages[0];
  EXPECT_TRUE(m.Extended);
  EXPECT_EQ(m.Id, 1024u);
  EXPECT_EQ(m.Name, "12Extended");
  EXPECT_EQ(m.Size, 12u);
  // The comment keeps its inner CR LF line breaks, turns \" into ", and keeps the ';' that fall
  // inside the quotes.
  EXPECT_EQ(m.Comment, "First line; with a semicolon\r\nsecond line with \"quotes\";\r\nthird");
  EXPECT_EQ(m.CycleTimeMs, std::optional<int32_t>(20));
  // Message Defaulted has no BA_ of its own, so it takes the value from BA_DEF_DEF_.
  EXPECT_EQ(file->Messages[1].CycleTimeMs, std::optional<int32_t>(100)) << "the default";
  ASSERT_EQ(m.Signals.size(), 2u);
  // The single bytes of Windows-1252 text come back as their two-byte UTF-8 forms, in the unit and
  // in the comment alike.
  EXPECT_EQ(m.Signals[0].Unit, "\xC2\xB0" "C") << "Windows-1252 read as such";
  EXPECT_EQ(m.Signals[0].Comment, "M\xC3\xBCller's sensor");
  ASSERT_EQ(m.Signals[0].Values.size(), 1u);
  ASSERT_EQ(file->ValueTables.size(), 1u);
  EXPECT_EQ(file->ValueTables[0].second.size(), 2u);
  // Only the bytes a classic frame carries are decoded.
  const auto decoded = DecodeFirst(*file, {0xFF, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(*decoded[0].Label, "Invalid");
}

TEST(DbcRead, UnderstoodLinesLoadAndTheRestAreWarnedAboutByLine) {
  const std::string text =
      "VERSION \"\"\n"
      "NS_ :\n"
      "\tCM_\n"
      "\tBA_DEF_\n"
      "\n"
      "BS_:\n"
      " SG_ Orphan : 0|8@1+ (1,0) [0|0] \"\" N\n"            // 7: before any message
      "BO_ 1 Good: 8 N\n"
      " SG_ Ok : 0|8@1+ (1,0) [0|0] \"\" N\n"
      " SG_ Broken : 0|8@2+ (1,0) [0|0] \"\" N\n"            // 10: no such byte order
      " SG_ TooLong : 0|65@1+ (1,0) [0|0] \"\" N\n"          // 11
      " SG_ Ok : 8|8@1+ (1,0) [0|0] \"\" N\n"                // 12: twice
      "this line is no DBC at all\n"                         // 13
      "BO_ 1 Again: 8 N\n"                                   // 14: identifier twice
      " SG_ Lost : 0|8@1+ (1,0) [0|0] \"\" N\n"              // belongs to the skipped message
      "SIG_VALTYPE_ 1 Ok : 1;\n"                             // 16: float needs 32 bits
      "EV_ Env: 0 [0|1] \"\" 0 1 DUMMY_NODE_VECTOR0 Vector__XXX;\n"  // skipped without a word
      "CM_ SG_ 1 Missing \"x\";\n"                           // 18
      "CM_ BO_ 1 \"never closed\n"                           // 19
      "BO_ 2 Later: 1 N\n"
      " SG_ L : 0|8@1+ (1,0) [0|0] \"\" N\n";
  const auto file = ParseOk(text);
  ASSERT_EQ(file->Messages.size(), 2u);
  EXPECT_EQ(file->Messages[0].Signals.size(), 1u);
  EXPECT_EQ(file->Messages[1].Signals.size(), 1u) << "the file goes on after the unclosed string";
  std::vector<uint32_t> lines;
  for (const auto& w : file->Warnings) lines.push_back(w.Line);
  EXPECT_EQ(lines, (std::vector<uint32_t>{7, 10, 11, 12, 13, 14, 16, 18, 19}));
  // rfind with position 0 only matches at the start, so this checks that every text begins with
  // "line N: " for its own line number.
  for (const auto& w : file->Warnings) EXPECT_EQ(w.Text.rfind("line " + std::to_string(w.Line) + ": ", 0), 0u) << w.Text;
}

// What cannot be on a bus is said once, naming the line; what a frame of the
// message cannot carry stays undecoded, but is said too.
TEST(DbcRead, ImpossibleValuesAndSignalsPastTheirFrameAreWarnedAboutOnce) {
  // 250 characters, longer than the 200 that warning texts keep of a name before "...".
  const std::string longName(250, 'N');
  const std::string text =
      "BU_: A B\n"
      "  C D\n"
      "  E\n"
      "BO_ 4294967295 AllOnes: 8 A\n"                                              // 4: 0x7FFFFFFF, extended
      "BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n"               // Vector's own: no word
      " SG_ Loose : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
      "BO_ 100 Big: 1786 A\n"                                                       // 7
      "BO_ 200 Eight: 8 A\n"
      " SG_ NEW_SIGNAL_4 : 56|5@0+ (1,0) [0|31] \"\" Vector__XXX\n"                // 9: runs past byte 7
      " SG_ Inside : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
      "BO_ 300 Four: 4 A\n"
      " SG_ Beyond : 32|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"                       // 12
      "BO_ 2147483648 ExtendedZero: 8 A\n"
      "BO_ 400 " + longName + ": 8 A\n"
      " SG_ " + longName + " : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
      " SG_ " + longName + " : 8|8@1+ (1,0) [0|0] \"\" Vector__XXX\n";             // 16: twice
  const auto file = ParseOk(text);
  // A BU_ list continued on indented lines is read as one list.
  EXPECT_EQ(file->Nodes, (std::vector<std::string>{"A", "B", "C", "D", "E"})) << "one list over three lines";
  const std::vector<std::string> expected = {
      "line 4: message AllOnes: identifier 2147483647 above 536870911 (0x1FFFFFFF); kept, but no frame can match it",
      "line 7: message Big: length 1786 above 1785 bytes, the longest J1939 transport message",
      "line 9: signal NEW_SIGNAL_4 of message Eight: runs past the message's 8 bytes (needs 9); never decoded",
      "line 12: signal Beyond of message Four: runs past the message's 4 bytes (needs 5); decoded only from frames "
      "that carry them",
      "line 16: signal " + longName.substr(0, 200) + "... defined twice in message " + longName.substr(0, 200) +
          "...; this one skipped",
  };
  // Compares the whole list, so any extra warning fails too, for example one about ExtendedZero,
  // the empty Vector message or its Loose signal.
  EXPECT_EQ(WarningTexts(*file), expected);
  const TDbcMessage* eight = file->FindMessage(200, false);
  ASSERT_NE(eight, nullptr);
  ASSERT_EQ(eight->Signals.size(), 2u) << "kept, so other statements still find it";
  std::vector<TDecodedSignal> out(4);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 0xFF};
  // Of 8 bytes, NEW_SIGNAL_4 needs 9, so only Inside is decoded, even though both signals are kept
  // in the message.
  ASSERT_EQ(eight->Decode(TFrameBits(data, 8), out.data(), out.size()), 1u);
  EXPECT_EQ(out[0].Signal->Name, "Inside");
  // 199 'x' followed by a two-byte character: cutting at 200 bytes would split that character, so
  // the name is cut at 199.
  EXPECT_EQ(DbcWarningName(std::string(199, 'x') + "\xC3\xBC" + "tail"), std::string(199, 'x') + "...")
      << "cut before a character, never inside one";
}

// Vector's tools cut names to 32 characters and keep the whole ones in
// attributes: the whole names replace the cut ones everywhere.
TEST(DbcRead, LongNamesFromVectorsAttributes) {
  const auto file = ParseOk(
      "BU_: ECU_ShortName Other\n"
      "BO_ 513 ID201VCFRONT_loggingAndVitals10H: 8 ECU_ShortName\n"
      " SG_ VCFRONT_someSignalWithAVeryLongN : 0|8@1+ (1,0) [0|0] \"\" Other,ECU_ShortName\n"
      " SG_ Short : 8|8@1+ (1,0) [0|0] \"\" Other\n"
      "BO_TX_BU_ 513 : ECU_ShortName;\n"
      "CM_ SG_ 513 VCFRONT_someSignalWithAVeryLongN \"found by its cut name\";\n"
      "BA_DEF_ BO_ \"SystemMessageLongSymbol\" STRING ;\n"
      "BA_DEF_ SG_ \"SystemSignalLongSymbol\" STRING ;\n"
      "BA_DEF_ BU_ \"SystemNodeLongSymbol\" STRING ;\n"
      "BA_ \"SystemNodeLongSymbol\" BU_ ECU_ShortName \"ECU_ShortName_ButLongerThanThirtyTwoChars\";\n"
      "BA_ \"SystemMessageLongSymbol\" BO_ 513 \"ID201VCFRONT_loggingAndVitals10Hz\";\n"
      "BA_ \"SystemSignalLongSymbol\" SG_ 513 VCFRONT_someSignalWithAVeryLongN "
      "\"VCFRONT_someSignalWithAVeryLongName\";\n"
      "BA_ \"SystemSignalLongSymbol\" SG_ 513 Short \"\";\n");
  EXPECT_TRUE(file->Warnings.empty()) << WarningTexts(*file).front();
  const std::string node = "ECU_ShortName_ButLongerThanThirtyTwoChars";
  EXPECT_EQ(file->Nodes, (std::vector<std::string>{node, "Other"}));
  ASSERT_EQ(file->Messages.size(), 1u);
  const TDbcMessage& m = file->Messages[0];
  EXPECT_EQ(m.Name, "ID201VCFRONT_loggingAndVitals10Hz");
  EXPECT_EQ(m.Sender, node);
  // The long node name also replaces the cut one in the sender, the BO_TX_BU_ transmitters and the
  // signal's receivers.
  EXPECT_EQ(m.Transmitters, std::vector<std::string>{node});
  ASSERT_EQ(m.Signals.size(), 2u);
  EXPECT_EQ(m.Signals[0].Name, "VCFRONT_someSignalWithAVeryLongName");
  EXPECT_EQ(m.Signals[0].Comment, "found by its cut name");
  EXPECT_EQ(m.Signals[0].Receivers, (std::vector<std::string>{"Other", node}));
  EXPECT_EQ(m.Signals[1].Name, "Short") << "an empty long name changes nothing";
  // Looking a signal up by its whole name finds it, so the cut name is replaced, not kept beside
  // it.
  EXPECT_EQ(m.SignalIndex("VCFRONT_someSignalWithAVeryLongName"), 0);
}

TEST(DbcRead, FilesThatAreNoDbcOrCannotBeReadAreErrorsNamingTheFile) {
  EXPECT_NE(TDbcFile::Parse("hello\nworld\n", "notes.txt").Error.find("\"notes.txt\" is not a DBC file"),
            std::string::npos);
  // The explicit length keeps the embedded NUL bytes, which the const char* constructor would stop
  // at.
  EXPECT_NE(TDbcFile::Parse(std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "p.png").Error.find("\"p.png\" is not a DBC"),
            std::string::npos);
  // Empty text yields no file.
  EXPECT_FALSE(TDbcFile::Parse("", "empty.dbc").File);

  // A missing file fails with an error that starts with the fixed prefix and the path in quotes,
  // followed by a reason.
  const TDbcLoad missing = TDbcFile::Load("/nonexistent/car.dbc");
  EXPECT_FALSE(missing.File);
  EXPECT_EQ(missing.Error.rfind("Cannot read \"/nonexistent/car.dbc\": ", 0), 0u) << missing.Error;
  const TDbcLoad folder = TDbcFile::Load(std::filesystem::temp_directory_path().string());
  EXPECT_FALSE(folder.File);
  EXPECT_NE(folder.Error.find("Cannot read"), std::string::npos);

#if !defined(_WIN32)
  // The window reads only regular files: a FIFO would keep it waiting.
  TestSupport::TTempFile fifo("kestrune-dbc-fifo");
  std::filesystem::remove(fifo.Name());
  ASSERT_EQ(::mkfifo(fifo.Name().c_str(), 0600), 0);
  const TDbcLoad fromFifo = TDbcFile::Load(fifo.Name(), /*regularFileOnly=*/true);
  EXPECT_FALSE(fromFifo.File);
  EXPECT_EQ(fromFifo.Error, "Cannot read \"" + fifo.Name() + "\": not a regular file (a pipe, a device or a socket).");
#endif
  // Refused from its size, before a byte of it is read.
  TestSupport::TTempFile huge("kestrune-huge-dbc");
  // resize_file makes the file one byte longer than the limit without writing data, and the error
  // depends on the size alone.
  std::filesystem::resize_file(std::filesystem::path(huge.Name()), TDbcFile::kMaxFileBytes + 1);
  const TDbcLoad tooLarge = TDbcFile::Load(huge.Name());
  EXPECT_FALSE(tooLarge.File);
  EXPECT_EQ(tooLarge.Error, "Cannot read \"" + huge.Name() + "\": larger than 256 MiB.");

  TestSupport::TTempFile dbc("kestrune-dbc");
  // The temporary ofstream is flushed and closed at the end of this statement, before Load reads
  // the file.
  std::ofstream(dbc.Name()) << "BO_ 1 M: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" N\n";
  const TDbcLoad ok = TDbcFile::Load(dbc.Name());
  ASSERT_TRUE(ok.File) << ok.Error;
  // The loaded file is named by the path it was read from.
  EXPECT_EQ(ok.File->Name, dbc.Name());
}

TEST(DbcDecoder, SeveralFilesLookupByKindAndTheFirstFileWins) {
  TDbcDecoder decoder;
  // 291 is 0x123 as a standard identifier. 2147483939 sets bit 31 on 0x123, making it an extended
  // identifier with the same number.
  decoder.Add(TDbcFile::Parse("BO_ 291 Std: 8 N\n SG_ A : 0|8@1+ (1,0) [0|0] \"km/h\" N\n"
                              "BO_ 2147483939 Ext: 8 N\n SG_ B : 0|8@1+ (2,0) [0|0] \"\" N\n"
                              "VAL_ 2147483939 B 4 \"Four\";\n",
                              "one.dbc"),
              "one.dbc");
  // Shadowed reuses standard 0x123, which one.dbc already defines. 2566844672 is bit 31 plus
  // 0x18FEF100, an extended identifier.
  const TDbcLoadReport& second = decoder.Add(
      TDbcFile::Parse("BO_ 291 Shadowed: 8 N\nBO_ 2566844672 J1939: 8 N\n SG_ C : 0|8@1+ (1,0) [0|0] \"\" N\n", "two.dbc"),
      "two.dbc");
  ASSERT_TRUE(second.Ok);
  ASSERT_EQ(second.Warnings.size(), 1u);
  EXPECT_NE(second.Warnings[0].Text.find("Shadowed: identifier already defined by message Std"), std::string::npos);
  // A file that is not DBC is still added to the reports, which makes three.
  EXPECT_FALSE(decoder.Add(TDbcFile::Parse("nothing", "three.txt"), "three.txt").Ok);
  EXPECT_EQ(decoder.Reports().size(), 3u);

  ASSERT_NE(decoder.Find(0x123, true), nullptr);
  EXPECT_EQ(decoder.Find(0x123, true)->Name, "Std");
  EXPECT_EQ(decoder.Find(0x123, false)->Name, "Ext");
  EXPECT_EQ(decoder.Find(0x18FEF100, false)->Name, "J1939");
  EXPECT_EQ(decoder.Find(0x18FEF100, true), nullptr);
  EXPECT_EQ(decoder.Find(0x124, true), nullptr);
  // Standard lookups mask the identifier to 11 bits: 0xF123 becomes 0x123.
  EXPECT_EQ(decoder.Find(0xF123, true)->Name, "Std") << "bits above 11 are not part of a standard identifier";
  // Every message added has at most one signal.
  EXPECT_EQ(decoder.MaxSignals(), 1u);

  TCanFrame frame;
  frame.Id = 0x123;
  frame.Standard = false;
  frame.Dlc = 1;
  frame.Data[0] = 4;
  // Starts with text in the string, to show that Summary replaces it instead of appending.
  std::string summary = "stale";
  ASSERT_TRUE(decoder.Summary(frame, summary));
  // B's raw value 4 has a description, so the label stands where the number would.
  EXPECT_EQ(summary, "Ext B=Four");
  frame.Standard = true;
  ASSERT_TRUE(decoder.Summary(frame, summary));
  // A's value is printed with its unit.
  EXPECT_EQ(summary, "Std A=4 km/h");
  frame.Id = 0x7FF;
  EXPECT_FALSE(decoder.Summary(frame, summary));
  // A failed lookup leaves the summary empty, not holding the previous text.
  EXPECT_EQ(summary, "");

  // The plot accessor on trace entries.
  const TDbcSignalRef ref = decoder.FindSignal("Ext", "B");
  ASSERT_TRUE(ref.Valid());
  TCanFrame ext;
  ext.Id = 0x123;
  ext.Dlc = 1;
  ext.Data[0] = 21;
  double value = 0;
  ASSERT_TRUE(ref.Value(TKestruneTraceItem(ext), value));
  // The scale of 2 applies: raw 21 gives 42.
  EXPECT_EQ(value, 42);
  ext.Standard = true;
  // The identifier is right, but the kind is wrong, so no value is found.
  EXPECT_FALSE(ref.Value(TKestruneTraceItem(ext), value));
  ext.Standard = false;
  ext.Dlc = 0;
  // With no data bytes, B's byte is missing, so Value returns false.
  EXPECT_FALSE(ref.Value(TKestruneTraceItem(ext), value));
  EXPECT_FALSE(decoder.FindSignal("Ext", "Nope").Valid());
}

TEST(DbcDecoder, TheSimulatorsDbcLoadsCleanly) {
  TDbcDecoder decoder;
  // KESTRUNE_SOURCE_DIR is pasted as a string literal, so this path points into the source tree.
  const TDbcLoadReport& report = decoder.Load(KESTRUNE_SOURCE_DIR "/examples/kestrune-sim.dbc");
  ASSERT_TRUE(report.Ok) << report.Error;
  EXPECT_TRUE(report.Warnings.empty()) << report.Warnings.front().Text;
  const TDbcMessage* engine = decoder.Find(0x0C1, true);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->CycleTimeMs, std::optional<int32_t>(10));
  // OBD response: mode 0x41 selects the PID, PID 0x0C selects the engine speed.
  TCanFrame frame;
  frame.Id = 0x7E8;
  frame.Standard = true;
  frame.Dlc = 8;
  const uint8_t obd[8] = {0x03, 0x41, 0x0C, 0x1A, 0xF8, 0x55, 0x55, 0x55};
  std::memcpy(frame.Data, obd, 8);
  std::string summary;
  // Byte 1 = 0x41 and byte 2 = 0x0C appear in the summary as labels. The engine speed is read from
  // bytes 3..4 (0x1AF8 = 6904) and shown scaled with its unit.
  ASSERT_TRUE(decoder.Summary(frame, summary));
  EXPECT_EQ(summary,
            "ObdResponse ResponseLength=3 ResponseMode=CurrentData ResponsePid=EngineRpm ObdEngineRpm=1726 rpm");
}

}  // namespace
