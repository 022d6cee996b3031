// The layers run once per frame on the reader thread: once each
// conversation has its buffers, feeding frames, finishing messages and
// writing their lines must never touch the heap. This binary replaces the
// global allocation functions with counting ones.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "layers/LayerOptions.h"
#include "support/DiagnosticTraffic.h"

namespace {
std::atomic<bool> Counting{false};
std::atomic<long> Allocations{0};

void* CountedAlloc(std::size_t size, std::size_t align = 0) {
  if (Counting.load(std::memory_order_relaxed)) Allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                              : std::malloc(size);
  return p;
}

[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  if (void* p = CountedAlloc(size, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }

namespace {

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
