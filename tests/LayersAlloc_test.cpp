// The layers run once per frame on the reader thread: once each
// conversation has its buffers, feeding frames, finishing messages and
// writing their lines must never touch the heap. This binary replaces the
// global allocation functions with counting ones.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "layers/LayerOptions.h"
#include "support/CountingAllocator.h"
#include "support/DiagnosticTraffic.h"

namespace {

using TestSupport::Allocations;
using TestSupport::Counting;

TEST(LayersAlloc, CountingSeesAnAllocation) {
  Counting = true;
  void* p = ::operator new(16);
  Counting = false;
  ::operator delete(p);
  EXPECT_GE(Allocations.load(), 1);
  Allocations = 0;
}

TEST(LayersAlloc, SteadyStateFeedingAndWritingAllocateNothing) {
  TestSupport::TDiagnosticBus bus;
  bus.Round();
  for (TLayerFormat format : {TLayerFormat::Text, TLayerFormat::Json}) {
    TLayerOptions options;
    options.Enabled = true;
    std::string error;
    ASSERT_TRUE(ParseLayerList("all", options.Set, error));
    TLayerLineWriter writer(options, format);
    std::string out;
    out.reserve(1 << 20);
    int64_t index = 0;
    // The first round gives every conversation its buffers.
    for (const auto& f : bus.Frames) writer.Feed(out, f.Frame, f.Micros, index++);
    out.clear();
    const uint64_t before = writer.Messages();
    Allocations = 0;
    Counting = true;
    for (int round = 0; round < 3; ++round) {
      for (const auto& f : bus.Frames) {
        writer.Before(out, f.Micros + round * 100000000LL);
        writer.Feed(out, f.Frame, f.Micros + round * 100000000LL, index++);
      }
    }
    Counting = false;
    EXPECT_EQ(Allocations.load(), 0);
    EXPECT_EQ(writer.Messages() - before, 3 * 17u);  // a round is 17 messages
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
  }
}

}  // namespace
