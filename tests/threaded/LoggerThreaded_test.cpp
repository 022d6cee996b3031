// Several producer threads and one consumer at the same time, as the reader,
// the task threads and the UI thread use the log queue.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/Wakeup.h"
#include "store/Logger.h"

namespace {

// "<thread> <seq> " followed by padding that repeats the thread's letter, so a
// line mixed with another thread's shows up.
std::string Line(int thread, int seq) {
  std::string s = std::to_string(thread) + " " + std::to_string(seq) + " ";
  s.append(static_cast<size_t>(20 + seq % 200), static_cast<char>('a' + thread));
  return s;
}

TEST(LoggerThreaded, ProducersAndAConsumerLoseMixAndReorderNothing) {
  constexpr int kProducers = 4;
  constexpr int kLines = 20000;
  TLogger log;
  std::atomic<int> running{kProducers};

  std::vector<std::thread> producers;
  for (int t = 0; t < kProducers; ++t) {
    producers.emplace_back([&log, &running, t] {
      for (int i = 0; i < kLines; ++i) log.Add(Line(t, i));
      running.fetch_sub(1);
    });
  }

  std::vector<int> next(kProducers, 0);  // the sequence number expected next per thread
  int bad = 0;
  auto take = [&] {
    while (!log.IsEmpty()) {
      const std::string s = log.Pop();
      int t = -1, seq = -1;
      if (std::sscanf(s.c_str(), "%d %d", &t, &seq) != 2 || t < 0 || t >= kProducers) {
        ++bad;
        continue;
      }
      // Per thread, lines arrive in order, each once: exactly the next one.
      if (seq != next[t] || s != Line(t, seq)) ++bad;
      next[t] = seq + 1;
    }
  };
  while (running.load() > 0) take();
  take();
  for (std::thread& p : producers) p.join();
  take();

  EXPECT_EQ(bad, 0);
  for (int t = 0; t < kProducers; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
  EXPECT_TRUE(log.IsEmpty());
}

// A consumer that sleeps until lines come, as kestrune-dump does: every line
// reaches it, and it is not woken once per line.
TEST(LoggerThreaded, WatcherWakesASleepingConsumerForEveryLine) {
  constexpr int kProducers = 2;
  constexpr int kLines = 20000;
  Platform::TWakeup news;
  TLogger log;
  log.SetWatcher(&news);
  std::vector<std::thread> producers;
  for (int t = 0; t < kProducers; ++t) {
    producers.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.Add(Line(t, i));
    });
  }
  int taken = 0;
  int wakeUps = 0;
  while (taken < kProducers * kLines) {
    // A lost notification shows as this (generous) time-out.
    ASSERT_EQ(news.Wait(30000), Platform::TWakeup::TResult::Notified) << taken << " lines taken";
    ++wakeUps;
    while (!log.IsEmpty()) {
      log.Pop();
      ++taken;
    }
  }
  for (std::thread& p : producers) p.join();
  EXPECT_EQ(taken, kProducers * kLines);
  EXPECT_LT(wakeUps, taken);
}

}  // namespace
