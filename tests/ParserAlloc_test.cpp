// The reader thread feeds every received byte to the parser, so feeding must
// never touch the heap. This binary replaces the global allocation functions
// with counting ones and feeds a long, messy stream with both hooks assigned.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/KestruneStats.h"
#include "protocol/KestrunePacketParser.h"
#include "protocol/KestruneWire.h"
#include "support/CountingAllocator.h"

namespace {

using TestSupport::Allocations;
using TestSupport::Counting;

struct Sink {
  long Service = 0;
  long Data = 0;
  uint32_t IdSum = 0;
  void OnService(const TCanFrame& f) {
    ++Service;
    IdSum += f.Id;
  }
  void OnData(const TCanFrame& f) {
    ++Data;
    IdSum += f.Id + static_cast<uint32_t>(f.Dlc);
  }
};

TEST(ParserAlloc, CountingSeesAnAllocation) {
  // Without this the test below would prove nothing.
  Counting = true;
  void* p = ::operator new(16);
  Counting = false;
  ::operator delete(p);
  EXPECT_EQ(Allocations.exchange(0), 1);
}

TEST(ParserAlloc, FeedingAllocatesNothing) {
  std::vector<uint8_t> stream;
  const uint8_t garbage[] = {0xAA, 0xAA, 0x00, 0x55, 0xA5, 0x13, 0x55, 0x55, 0xA5};
  long frames = 0;
  for (uint32_t i = 0; i < 2000; ++i) {
    TCanFrame f;
    f.Id = 0x100 + i;
    f.Dlc = static_cast<int32_t>(i % 9);
    const uint8_t data[8] = {0xA5, 0xAA, 0x55, static_cast<uint8_t>(i), 0xA5, 0xA5, 1, 2};
    std::copy(data, data + 8, f.Data);
    f.Standard = i % 2 == 0;
    Wire::AppendFrame(stream, f, i % 5 == 0);
    ++frames;
    if (i % 7 == 0) stream.insert(stream.end(), garbage, garbage + sizeof garbage);
  }

  TKestrunePacketParser parser;
  Sink sink;
  parser.SetOnServiceFrame(TCanFrameEvent::Of<&Sink::OnService>(&sink));
  parser.SetOnDataFrame(TCanFrameEvent::Of<&Sink::OnData>(&sink));

  Allocations = 0;
  Counting = true;
  const size_t half = stream.size() / 2;
  for (size_t i = 0; i < half; ++i) parser.PutByte(stream[i]);
  for (size_t i = half; i < stream.size(); i += 64) {
    parser.PutBytes(stream.data() + i, std::min<size_t>(64, stream.size() - i));
  }
  parser.ResetBuffer();
  Counting = false;

  EXPECT_EQ(Allocations.load(), 0);
  // The garbage may cost a frame now and then; nearly all must arrive.
  EXPECT_GT(sink.Service + sink.Data, frames * 9 / 10);
  EXPECT_GT(sink.Service, 0);
  EXPECT_GT(sink.Data, 0);
}

// The statistics sit on the same path: once a row exists, a frame of it
// allocates nothing; a new row allocates only when it opens a chunk of rows.
TEST(ParserAlloc, StatisticsAllocateOnlyPerChunkOfNewRows) {
  TKestruneStats stats;
  stats.Reset(500000, 0);
  auto frame = [](uint32_t id, uint32_t k) {
    TCanFrame f;
    f.Id = id;
    f.Dlc = 8;
    f.Standard = id < 0x800;
    f.TimeStamp = k;
    for (int i = 0; i < 8; ++i) f.Data[i] = static_cast<uint8_t>(k >> i);
    return f;
  };
  for (uint32_t id = 0; id < 300; ++id) stats.AddFrame(frame(id, 0));  // two chunks of rows

  Allocations = 0;
  Counting = true;
  for (uint32_t k = 1; k < 20000; ++k) stats.AddFrame(frame(k % 300, k));
  stats.Notch(20000, 100);
  stats.ClearNotches();
  stats.RequestClear();
  for (uint32_t id = 0; id < 300; ++id) stats.AddFrame(frame(id, 30000));  // the rows reused after a clear
  const long steady = Allocations.exchange(0);
  for (uint32_t id = 300; id < 600; ++id) stats.AddFrame(frame(id, 40000));  // 300 new rows: one new chunk
  Counting = false;

  EXPECT_EQ(steady, 0);
  EXPECT_EQ(Allocations.load(), 1);
  EXPECT_EQ(stats.RowCount(), 600);
}

}  // namespace
