// The log queue as the main window drains it: while IsEmpty is false, Pop.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/Logger.h"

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

TEST(Logger, LinesStillQueuedAreDiscardedWithTheQueue) {
  // Under AddressSanitizer this also proves they are freed.
  auto log = std::make_unique<TLogger>();
  log->Add("** Stop");
  log->Add("** TKestruneThreadRead finish");
  log->Add(std::string(4096, 'y'));
  log.reset();
}

}  // namespace
