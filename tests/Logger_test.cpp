// The log queue as the main window drains it: while IsEmpty is false, Pop.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "store/Logger.h"

// Blocks from operator new not yet given back, so a test can see that what a
// logger held is freed with it. new[] and delete[] come here by default.
static std::atomic<long> LiveBlocks{0};

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  LiveBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  LiveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

TEST(Logger, PopOnAnEmptyQueueGivesTheEmptyText) {
  TLogger log;
  EXPECT_TRUE(log.IsEmpty());
  EXPECT_EQ(log.Pop(), "");
  EXPECT_TRUE(log.IsEmpty());
}

TEST(Logger, OnlyIsEmptyTellsAQueuedEmptyLineFromAnEmptyQueue) {
  TLogger log;
  log.Add("");
  EXPECT_FALSE(log.IsEmpty());
  EXPECT_EQ(log.Pop(), "");
  EXPECT_TRUE(log.IsEmpty());
}

TEST(Logger, LinesComeOutInTheOrderTheyWereAdded) {
  TLogger log;
  const std::string longLine(100000, 'x');
  log.Add("A");
  log.Add("B");
  log.Add(longLine);
  log.Add("C");
  std::string drained;
  while (!log.IsEmpty()) drained += log.Pop() + "|";
  EXPECT_EQ(drained, "A|B|" + longLine + "|C|");
  EXPECT_EQ(log.Pop(), "");
}

TEST(Logger, LinesStillQueuedAreFreedWithTheQueue) {
  const long before = LiveBlocks.load();
  auto log = std::make_unique<TLogger>();
  log->Add("** Stop");
  log->Add("** TKestruneThreadRead finish");
  log->Add(std::string(4096, 'y'));
  const long holding = LiveBlocks.load();
  log.reset();
  const long after = LiveBlocks.load();
  EXPECT_GT(holding, before);
  EXPECT_EQ(after, before) << "blocks left behind by the discarded queue";
}

}  // namespace
