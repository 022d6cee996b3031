// Command packets byte for byte, and the receive parser fed as the adapter
// feeds it: escapes, garbage, damaged frames, resets and unassigned hooks.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/CanSettings.h"
#include "platform/Tick.h"
#include "protocol/KestrunePacket.h"
#include "protocol/KestrunePacketParser.h"
#include "protocol/KestruneWire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// "AA AA 01" -> {0xAA, 0xAA, 0x01}
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Escaped(const Bytes& raw) {
  Bytes out;
  Wire::AppendEscaped(out, raw.data(), raw.size());
  return out;
}

// Every byte escaped, header and trailer included: A5 before each byte.
Bytes EscapeAll(const Bytes& raw) {
  Bytes out;
  for (uint8_t b : raw) {
    out.push_back(Wire::kEscape);
    out.push_back(b);
  }
  return out;
}

// A wire frame around any 16-byte body, flag bytes as given.
Bytes RawFrame(const Bytes& body) {
  EXPECT_EQ(body.size(), 16u);
  uint8_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  return Cat({{0xAA, 0xAA}, body, {sum, 0x55, 0x55}});
}

Bytes Composed(uint32_t id, std::initializer_list<uint8_t> data, bool service = false) {
  TCanFrame f;
  f.Id = id;
  f.Dlc = static_cast<int32_t>(data.size());
  std::copy(data.begin(), data.end(), f.Data);
  f.Standard = id <= 0x7FF;
  uint8_t raw[Wire::kFrameSize];
  Wire::Compose(f, service, raw);
  return Bytes(raw, raw + Wire::kFrameSize);
}

bool IsValidWindow(const uint8_t* w) {
  uint8_t sum = 0;
  for (int i = 2; i <= 17; ++i) sum = static_cast<uint8_t>(sum + w[i]);
  return w[0] == 0xAA && w[1] == 0xAA && w[19] == 0x55 && w[20] == 0x55 && w[18] == sum;
}

// A valid frame built so that, if the ring were not emptied after it, its
// bytes 2..20 followed by 55 55 would form a second valid window (service
// marker `phantomMarker`). Lets a test see whether the ring was reset.
Bytes TrapFrame(uint8_t marker, uint8_t phantomMarker) {
  Bytes body(16, 0x00);
  body[0] = body[1] = 0xAA;
  body[13] = marker;
  body[15] = phantomMarker;  // lands in the phantom's marker position
  // The phantom validates when body bytes 2..15 sum to 0x56 (mod 128).
  body[2] = static_cast<uint8_t>(0x56 - marker - phantomMarker);
  Bytes raw = RawFrame(body);
  Bytes phantom = Cat({Bytes(raw.begin() + 2, raw.end()), {0x55, 0x55}});
  EXPECT_TRUE(IsValidWindow(raw.data()));
  EXPECT_TRUE(IsValidWindow(phantom.data())) << "the trap has no teeth";
  return raw;
}

// Records what the parser delivers and after how many fed bytes.
class Recorder {
 public:
  struct Delivery {
    TCanFrame Frame;
    bool Service;
    size_t AtByte;
  };

  explicit Recorder(TKestrunePacketParser& parser, bool hookService = true, bool hookData = true)
      : Parser(parser) {
    if (hookService) Parser.SetOnServiceFrame(TCanFrameEvent::Of<&Recorder::OnService>(this));
    if (hookData) Parser.SetOnDataFrame(TCanFrameEvent::Of<&Recorder::OnData>(this));
  }
  ~Recorder() {
    Parser.SetOnServiceFrame({});
    Parser.SetOnDataFrame({});
  }

  void Feed(const Bytes& bytes) {
    for (uint8_t b : bytes) {
      ++Fed;
      Parser.PutByte(b);
    }
  }

  std::vector<Delivery> Got;
  size_t Fed = 0;

 private:
  void OnService(const TCanFrame& f) { Got.push_back({f, true, Fed}); }
  void OnData(const TCanFrame& f) { Got.push_back({f, false, Fed}); }

  TKestrunePacketParser& Parser;
};

// The record must carry the fields of the raw 21-byte frame as the layout says.
void ExpectCarries(const Recorder::Delivery& d, const Bytes& raw) {
  ASSERT_EQ(raw.size(), 21u);
  const uint32_t id = raw[2] | raw[3] << 8 | raw[4] << 16 | static_cast<uint32_t>(raw[5]) << 24;
  EXPECT_EQ(d.Frame.Id, id);
  EXPECT_EQ(0, std::memcmp(d.Frame.Data, raw.data() + 6, 8));
  EXPECT_EQ(d.Frame.Dlc, raw[14]);
  EXPECT_EQ(d.Service, raw[15] == 0xFF);
  EXPECT_EQ(d.Frame.Standard, raw[16] == 0x00);
  EXPECT_EQ(d.Frame.Remote, raw[17] == 0x01);
}

// ---------------------------------------------------------------------------
// Command packets

TEST(Packets, ComposeTheirFramesByteForByte) {
  struct Case {
    std::optional<int32_t> rate;  // none: the init command
    const char* frame;
  };
  const Case cases[] = {
      {std::nullopt, "AA AA FF FE FF 01 00 00 00 80 00 00 00 00 08 FF 01 00 85 55 55"},
      {5000, "AA AA D0 FE FF 01 88 13 00 00 00 00 00 00 04 FF 01 00 6D 55 55"},
      {10000, "AA AA D0 FE FF 01 10 27 00 00 00 00 00 00 04 FF 01 00 09 55 55"},
      {20000, "AA AA D0 FE FF 01 20 4E 00 00 00 00 00 00 04 FF 01 00 40 55 55"},
      {40000, "AA AA D0 FE FF 01 40 9C 00 00 00 00 00 00 04 FF 01 00 AE 55 55"},
      {50000, "AA AA D0 FE FF 01 50 C3 00 00 00 00 00 00 04 FF 01 00 E5 55 55"},
      {80000, "AA AA D0 FE FF 01 80 38 01 00 00 00 00 00 04 FF 01 00 8B 55 55"},
      {100000, "AA AA D0 FE FF 01 A0 86 01 00 00 00 00 00 04 FF 01 00 F9 55 55"},
      {125000, "AA AA D0 FE FF 01 48 E8 01 00 00 00 00 00 04 FF 01 00 03 55 55"},
      {200000, "AA AA D0 FE FF 01 40 0D 03 00 00 00 00 00 04 FF 01 00 22 55 55"},
      {250000, "AA AA D0 FE FF 01 90 D0 03 00 00 00 00 00 04 FF 01 00 35 55 55"},
      {400000, "AA AA D0 FE FF 01 80 1A 06 00 00 00 00 00 04 FF 01 00 72 55 55"},
      {500000, "AA AA D0 FE FF 01 20 A1 07 00 00 00 00 00 04 FF 01 00 9A 55 55"},
      {666000, "AA AA D0 FE FF 01 90 29 0A 00 00 00 00 00 04 FF 01 00 95 55 55"},
      {800000, "AA AA D0 FE FF 01 00 35 0C 00 00 00 00 00 04 FF 01 00 13 55 55"},
      {1000000, "AA AA D0 FE FF 01 40 42 0F 00 00 00 00 00 04 FF 01 00 63 55 55"},
      // No rate selected.
      {0, "AA AA D0 FE FF 01 00 00 00 00 00 00 00 00 04 FF 01 00 D2 55 55"},
      // 0xA5 goes out as it is: the program never escapes what it sends.
      {165, "AA AA D0 FE FF 01 A5 00 00 00 00 00 00 00 04 FF 01 00 77 55 55"},
      // A negative value is sent as its two's-complement bytes.
      {-1, "AA AA D0 FE FF 01 FF FF FF FF 00 00 00 00 04 FF 01 00 CE 55 55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate ? "rate " + std::to_string(*c.rate) : std::string("init"));
    TCanSettings settings;
    settings.Rate = c.rate.value_or(0);
    std::unique_ptr<TKestrunePacketCustom> packet;
    if (c.rate) {
      packet = std::make_unique<TKestrunePacketSetRate>(settings);
    } else {
      packet = std::make_unique<TKestrunePacketInit>();
    }
    ASSERT_EQ(packet->FrameSize(), 21);
    const Bytes frame(packet->Frame(), packet->Frame() + packet->FrameSize());
    EXPECT_EQ(frame, Hex(c.frame));
    EXPECT_EQ(packet->Id(), c.rate ? 0x01FFFED0u : 0x01FFFEFFu);

    // The adapter echoes the command as its acknowledgement; received (and
    // escaped, as the adapter sends it) it is a service frame with the
    // command's identifier.
    TKestrunePacketParser parser;
    Recorder rec(parser);
    rec.Feed(Escaped(frame));
    ASSERT_EQ(rec.Got.size(), 1u);
    EXPECT_TRUE(rec.Got[0].Service);
    EXPECT_EQ(rec.Got[0].Frame.Id, packet->Id());
  }
}

TEST(Packets, SetRateKeepsTheRateItWasBuiltWith) {
  TCanSettings settings;
  settings.Rate = 250000;
  TKestrunePacketSetRate packet(settings);
  settings.Rate = 1000000;
  EXPECT_EQ(Bytes(packet.Frame(), packet.Frame() + packet.FrameSize()),
            Hex("AA AA D0 FE FF 01 90 D0 03 00 00 00 00 00 04 FF 01 00 35 55 55"));
}

TEST(Packets, ChecksumIsThePlainBodySumModulo256) {
  uint8_t body[16] = {};
  EXPECT_EQ(WireChecksum(body), 0x00);
  body[0] = 0x80;
  body[15] = 0x80;  // sum 0x100
  EXPECT_EQ(WireChecksum(body), 0x00);
  std::memset(body, 0xFF, sizeof body);  // sum 4080
  EXPECT_EQ(WireChecksum(body), 0xF0);
}

// ---------------------------------------------------------------------------
// Ring buffer with the escape step

TEST(PacketBuffer, FillsAtTheTwentyFirstStoredByteAndKeepsArrivalOrder) {
  TKestrunePacketBuffer buf;
  for (int i = 1; i <= 20; ++i) EXPECT_FALSE(buf.Put(static_cast<uint8_t>(i))) << i;
  EXPECT_FALSE(buf.IsFilled());
  EXPECT_TRUE(buf.Put(21));
  // An escape byte never reports a testable window, even when full.
  EXPECT_FALSE(buf.Put(0xA5));
  EXPECT_TRUE(buf.IsFilled());
  for (int i = 22; i <= 30; ++i) EXPECT_TRUE(buf.Put(static_cast<uint8_t>(i)));
  uint8_t w[21];
  buf.GetWindow(w);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(w[i], 10 + i) << i;  // the last 21: 10..30
}

TEST(PacketBuffer, EscapePairsTriplesAndReset) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes stored;  // what the window ends with
  };
  const Case cases[] = {
      {"pair stores one A5", {0xA5, 0xA5}, {0xA5}},
      {"triple stores one A5, next byte literal", {0xA5, 0xA5, 0xA5, 0x01}, {0xA5, 0x01}},
      {"four store two", {0xA5, 0xA5, 0xA5, 0xA5}, {0xA5, 0xA5}},
      {"escaped AA is AA", {0xA5, 0xAA}, {0xAA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKestrunePacketBuffer buf;
    const Bytes fill(21, 0x00);
    for (uint8_t b : fill) buf.Put(b);
    for (uint8_t b : c.in) buf.Put(b);
    uint8_t w[21];
    buf.GetWindow(w);
    EXPECT_EQ(Bytes(w + 21 - c.stored.size(), w + 21), c.stored);
    EXPECT_EQ(w[20 - c.stored.size()], 0x00) << "one byte too many stored";
  }

  // A pending escape does not survive a reset: the A5 after it starts a new
  // escape, so only 20 bytes are stored below.
  TKestrunePacketBuffer buf;
  buf.Put(0xA5);
  buf.Reset();
  buf.Put(0xA5);
  for (int i = 1; i <= 20; ++i) buf.Put(static_cast<uint8_t>(i));
  EXPECT_FALSE(buf.IsFilled());
}

// ---------------------------------------------------------------------------
// Parser

TEST(Parser, DeliversAValidFrameAtItsLastByte) {
  TKestrunePacketParser parser;
  Recorder rec(parser);
  const Bytes frame = Composed(0x123, {1, 2, 3});
  rec.Feed(Bytes(frame.begin(), frame.end() - 1));
  EXPECT_TRUE(rec.Got.empty());
  const uint32_t before = Platform::GetTickCount();
  rec.Feed({frame.back()});
  const uint32_t after = Platform::GetTickCount();
  ASSERT_EQ(rec.Got.size(), 1u);
  ExpectCarries(rec.Got[0], frame);
  EXPECT_EQ(rec.Got[0].Frame.Dlc, 3);
  EXPECT_TRUE(rec.Got[0].Frame.Standard);
  EXPECT_LE(rec.Got[0].Frame.TimeStamp - before, after - before);
}

struct Expected {
  size_t atByte;
  Bytes raw;
};
struct StreamCase {
  const char* name;
  Bytes stream;
  std::vector<Expected> expected;
};

std::vector<StreamCase> StreamCases() {
  const Bytes f1 = Composed(0x1ABCDEF, {0xA5, 0xAA, 0x55, 0xA5, 0xA5, 0x00, 0x01, 0x02});
  const Bytes f2 = Composed(0x7FF, {0x11, 0x22});
  const Bytes svc = Composed(0x01FFFED0, {0x90, 0xD0, 0x03, 0x00}, true);
  const Bytes e1 = Escaped(f1);

  Bytes badSum = f2;
  badSum[18] ^= 0x01;

  // A frame with A5 in its data sent without the escape: the A5 is dropped
  // and takes the byte after it literally, so the frame is one byte short.
  const Bytes withA5 = Composed(0x100, {0xA5, 0x10, 0x20});
  Bytes triple = withA5;  // the same A5 as a triple: one A5 stored, 0x10 literal
  triple.insert(triple.begin() + 6, {0xA5, 0xA5});

  const Bytes garbage = {0x00, 0xAA, 0xAA, 0x55, 0x55, 0xA5, 0x17, 0xAA, 0xFF, 0x55, 0xAA, 0x01};

  // AA AA and fifteen zeros, then a frame whose identifier starts 55 55: the
  // zeros and that frame's first four bytes make a valid window first.
  const Bytes early = Cat({{0xAA, 0xAA}, Bytes(15, 0x00)});
  const Bytes f5555 = Composed(0x5555, {});
  const Bytes earlyWindow = Cat({early, Bytes(f5555.begin(), f5555.begin() + 4)});

  const Bytes trap = TrapFrame(0x00, 0x00);

  return {
      {"plain", f2, {{21, f2}}},
      {"escaped data bytes", e1, {{e1.size(), f1}}},
      {"every byte escaped, header and trailer too", EscapeAll(f2), {{42, f2}}},
      {"escape triple", triple, {{triple.size(), withA5}}},
      {"service frame", svc, {{21, svc}}},
      {"garbage before a frame", Cat({garbage, e1}), {{garbage.size() + e1.size(), f1}}},
      {"bad checksum, then a good frame", Cat({badSum, f2}), {{42, f2}}},
      {"unescaped A5 loses its frame only", Cat({withA5, f2}), {{42, f2}}},
      {"two frames back to back", Cat({e1, svc}), {{e1.size(), f1}, {e1.size() + 21, svc}}},
      {"no test within 20 bytes after a frame", Cat({trap, {0x55, 0x55}, f2}), {{21, trap}, {44, f2}}},
      {"first valid window wins", Cat({early, f5555, f2}), {{21, earlyWindow}, {59, f2}}},
  };
}

TEST(Parser, FindsFramesInTheByteStream) {
  for (StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.name);
    TKestrunePacketParser parser;
    Recorder rec(parser);
    rec.Feed(c.stream);
    ASSERT_EQ(rec.Got.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rec.Got[i].AtByte, c.expected[i].atByte);
      ExpectCarries(rec.Got[i], c.expected[i].raw);
    }
  }
}

TEST(Parser, PutBytesMatchesPutByteWhateverTheBlockSize) {
  for (StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.name);
    TKestrunePacketParser single;
    Recorder one(single);
    one.Feed(c.stream);
    for (size_t block : {size_t{1}, size_t{5}, size_t{64}, c.stream.size()}) {
      SCOPED_TRACE(block);
      TKestrunePacketParser parser;
      Recorder rec(parser);
      for (size_t i = 0; i < c.stream.size(); i += block) {
        parser.PutBytes(c.stream.data() + i, std::min(block, c.stream.size() - i));
      }
      ASSERT_EQ(rec.Got.size(), one.Got.size());
      for (size_t i = 0; i < rec.Got.size(); ++i) {
        uint8_t a[21], b[21];
        Wire::Compose(rec.Got[i].Frame, rec.Got[i].Service, a);
        Wire::Compose(one.Got[i].Frame, one.Got[i].Service, b);
        EXPECT_EQ(0, std::memcmp(a, b, 21));
      }
    }
  }
}

TEST(Parser, ReadsTheFlagBytesAsTheReceiveRulesSay) {
  struct Case {
    const char* name;
    const char* body;
    bool service, standard, remote;
    int32_t dlc;
    uint32_t id;
  };
  const Case cases[] = {
      {"kind 02 is extended", "01 02 03 04 11 12 13 14 15 16 17 18 08 00 02 00", false, false, false, 8, 0x04030201},
      {"kind 00 is standard", "01 02 00 00 11 12 13 14 15 16 17 18 08 00 00 00", false, true, false, 8, 0x0201},
      {"remote 02 is no remote", "01 02 00 00 11 12 13 14 15 16 17 18 00 00 00 02", false, true, false, 0, 0x0201},
      {"remote 01 is remote", "01 02 00 00 11 12 13 14 15 16 17 18 00 00 00 01", false, true, true, 0, 0x0201},
      {"marker FE is data", "D0 FE FF 01 11 12 13 14 15 16 17 18 04 FE 01 00", false, false, false, 4, 0x01FFFED0},
      {"marker FF is service", "D0 FE FF 01 11 12 13 14 15 16 17 18 04 FF 01 00", true, false, false, 4, 0x01FFFED0},
      {"Id FFFFFFFF unmasked", "FF FF FF FF 11 12 13 14 15 16 17 18 08 00 00 00", false, true, false, 8, 0xFFFFFFFF},
      {"DLC 0F passes", "23 01 00 00 11 12 13 14 15 16 17 18 0F 00 00 00", false, true, false, 15, 0x123},
      {"DLC FF passes", "23 01 00 00 11 12 13 14 15 16 17 18 FF 00 00 00", false, true, false, 255, 0x123},
  };
  const uint8_t data[8] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  TKestrunePacketParser parser;
  Recorder rec(parser);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.Got.clear();
    rec.Feed(Escaped(RawFrame(Hex(c.body))));
    ASSERT_EQ(rec.Got.size(), 1u);
    const Recorder::Delivery& d = rec.Got[0];
    EXPECT_EQ(d.Service, c.service);
    EXPECT_EQ(d.Frame.Standard, c.standard);
    EXPECT_EQ(d.Frame.Remote, c.remote);
    EXPECT_EQ(d.Frame.Dlc, c.dlc);
    EXPECT_EQ(d.Frame.Id, c.id);
    EXPECT_EQ(0, std::memcmp(d.Frame.Data, data, 8));
  }
}

TEST(Parser, AnyChangedBodyByteWithTheOldChecksumIsRejected) {
  const Bytes init = Hex("AA AA FF FE FF 01 00 00 00 80 00 00 00 00 08 FF 01 00 85 55 55");
  for (int i = 2; i <= 17; ++i) {
    Bytes damaged = init;
    damaged[i] = static_cast<uint8_t>(damaged[i] + 1);
    TKestrunePacketParser parser;
    Recorder rec(parser);
    rec.Feed(Escaped(damaged));
    EXPECT_TRUE(rec.Got.empty()) << "body byte " << i - 2;
  }
}

TEST(Parser, FrameForAnUnassignedHookIsDroppedAndTheRingStillReset) {
  // The trap's phantom would reach the hook that is assigned, if the ring kept
  // the dropped frame.
  for (bool serviceHooked : {false, true}) {
    SCOPED_TRACE(serviceHooked ? "data hook unassigned" : "service hook unassigned");
    const Bytes trap = serviceHooked ? TrapFrame(0x00, 0xFF) : TrapFrame(0xFF, 0x00);
    const Bytes next = Composed(0x42, {7}, serviceHooked);
    TKestrunePacketParser parser;
    Recorder rec(parser, serviceHooked, !serviceHooked);
    rec.Feed(Cat({Escaped(trap), {0x55, 0x55}}));
    EXPECT_TRUE(rec.Got.empty());
    rec.Feed(next);
    ASSERT_EQ(rec.Got.size(), 1u);
    EXPECT_EQ(rec.Got[0].AtByte, rec.Fed);
    ExpectCarries(rec.Got[0], next);
  }
  // No hooks at all: the frame is dropped and the ring reset all the same,
  // so hooks assigned after it get the next frame and no phantom.
  TKestrunePacketParser bare;
  for (uint8_t b : Escaped(TrapFrame(0xFF, 0x00))) bare.PutByte(b);
  Recorder rec(bare);
  const Bytes next = Composed(0x42, {7});
  rec.Feed(Cat({{0x55, 0x55}, next}));
  ASSERT_EQ(rec.Got.size(), 1u);
  EXPECT_EQ(rec.Got[0].AtByte, rec.Fed);
  ExpectCarries(rec.Got[0], next);
}

TEST(Parser, ResetAfterALoneEscapeLosesOnlyThePartialFrame) {
  TKestrunePacketParser parser;
  Recorder rec(parser);
  const Bytes f = Composed(0x321, {9, 8, 7});
  rec.Feed(Bytes(f.begin(), f.begin() + 10));
  rec.Feed({0xA5});
  parser.ResetBuffer();
  rec.Feed(f);
  ASSERT_EQ(rec.Got.size(), 1u);
  EXPECT_EQ(rec.Got[0].AtByte, rec.Fed);
  ExpectCarries(rec.Got[0], f);
}

// Link health: every received byte ends up as a frame byte, as noise, or
// still pending; an escape byte counts with the byte it escapes.
TEST(Parser, LinkCountersSplitEveryReceivedByte) {
  const Bytes f = Composed(0x123, {1, 2, 3});
  const Bytes fA5 = Escaped(Composed(0x1A5, {0xA5, 0xA5, 0x7F}));  // id, data (and so the checksum) escaped
  ASSERT_GT(fA5.size(), 21u);
  const Bytes svc = Escaped(Composed(0x01FFFEFF, {}, true));
  const Bytes damaged = [&] {
    Bytes d = f;
    d[18] = static_cast<uint8_t>(d[18] + 1);
    return d;
  }();
  const Bytes reset;  // a ResetBuffer between two parts
  struct Case {
    const char* name;
    std::vector<Bytes> parts;
    uint64_t dataFrames, serviceFrames, frameBytes, noise, pending;
  };
  const Case cases[] = {
      {"one clean frame", {f}, 1, 0, 21, 0, 0},
      {"escapes inside a frame are frame bytes", {fA5}, 1, 0, fA5.size(), 0, 0},
      {"every byte escaped", {EscapeAll(f)}, 1, 0, 42, 0, 0},
      {"a service frame", {svc}, 0, 1, svc.size(), 0, 0},
      {"garbage before a frame", {{0x01, 0x02, 0x55, 0x00, 0xFF, 0x10, 0x20}, f}, 1, 0, 21, 7, 0},
      {"an escape in the garbage is garbage", {{0x01, 0xA5, 0x02, 0x03}, f}, 1, 0, 21, 4, 0},
      {"an escape before the header belongs to the frame", {{0x01, 0xA5}, f}, 1, 0, 22, 1, 0},
      {"A5 A5 A5 AA: a stored A5, then the escaped header", {{0xA5, 0xA5, 0xA5}, f}, 1, 0, 22, 2, 0},
      {"a damaged frame is noise once the next one is in", {damaged, f}, 1, 0, 21, 21, 0},
      {"the start of the next frame is pending", {f, Bytes(f.begin(), f.begin() + 10)}, 1, 0, 21, 0, 10},
      {"a pending escape is pending", {f, {0x00, 0xA5}}, 1, 0, 21, 0, 2},
      {"a partial frame cut by a reset is noise", {Bytes(f.begin(), f.begin() + 10), reset, f}, 1, 0, 21, 10, 0},
      {"a lone escape cut by a reset is noise", {{0xA5}, reset}, 0, 0, 0, 1, 0},
      {"garbage only: all but the window's 21 bytes", {Bytes(30, 0x11)}, 0, 0, 0, 9, 21},
      {"two frames and garbage between", {f, {0x00, 0x00, 0x00}, svc, f}, 2, 1, 42 + svc.size(), 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKestrunePacketParser parser;
    Recorder rec(parser);
    uint64_t fed = 0;
    for (const Bytes& part : c.parts) {
      if (&part != &c.parts.front() && part.empty()) parser.ResetBuffer();
      parser.PutBytes(part.data(), part.size());
      fed += part.size();
    }
    const TKestruneLinkStats s = parser.LinkStats();
    EXPECT_EQ(s.Bytes, fed);
    EXPECT_EQ(s.DataFrames, c.dataFrames);
    EXPECT_EQ(s.ServiceFrames, c.serviceFrames);
    EXPECT_EQ(s.FrameBytes, c.frameBytes);
    EXPECT_EQ(s.NoiseBytes, c.noise);
    EXPECT_EQ(s.PendingBytes, c.pending);
    EXPECT_EQ(rec.Got.size(), c.dataFrames + c.serviceFrames);
  }
}

TEST(Parser, ResetLinkStatsStartsTheCountersAndTheWindowAfresh) {
  TKestrunePacketParser parser;
  Recorder rec(parser);
  const Bytes f = Composed(0x321, {9, 8, 7});
  rec.Feed(Cat({{0x01, 0x02}, f, Bytes(f.begin(), f.begin() + 12), {0xA5}}));
  parser.ResetLinkStats();
  const TKestruneLinkStats zero = parser.LinkStats();
  EXPECT_EQ(zero.Bytes + zero.DataFrames + zero.FrameBytes + zero.NoiseBytes + zero.PendingBytes, 0u);
  // The 12 bytes and the escape before the reset are gone: this frame is whole.
  rec.Feed(f);
  const TKestruneLinkStats s = parser.LinkStats();
  EXPECT_EQ(s.Bytes, 21u);
  EXPECT_EQ(s.DataFrames, 1u);
  EXPECT_EQ(s.FrameBytes, 21u);
  EXPECT_EQ(s.NoiseBytes, 0u);
  ASSERT_EQ(rec.Got.size(), 2u);
  ExpectCarries(rec.Got[1], f);
}

TEST(Parser, ClearOnServiceFrameIfLeavesSomeoneElsesHook) {
  TKestrunePacketParser parser;
  int a = 0, b = 0;
  const TCanFrameEvent hookA([](void* o, const TCanFrame&) { ++*static_cast<int*>(o); }, &a);
  const TCanFrameEvent hookB([](void* o, const TCanFrame&) { ++*static_cast<int*>(o); }, &b);
  parser.SetOnServiceFrame(hookB);
  EXPECT_FALSE(parser.ClearOnServiceFrameIf(hookA));
  EXPECT_TRUE(parser.OnServiceFrame() == hookB);
  EXPECT_TRUE(parser.ClearOnServiceFrameIf(hookB));
  EXPECT_FALSE(parser.OnServiceFrame().Assigned());
  const Bytes svc = Composed(0x01FFFEFF, {}, true);
  for (uint8_t x : svc) parser.PutByte(x);
  EXPECT_EQ(a + b, 0);
}

}  // namespace
