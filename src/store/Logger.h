#pragma once
// TLogger: the queue of diagnostic lines between the worker threads and the UI.
//
// Thread safety: any number of producer threads may Add at once; one consumer
// thread takes lines out with IsEmpty/Pop. Each call holds the lock for exactly
// one list operation and never runs a callback under it, so a producer (the
// reader thread above all) waits at most for one append or removal. Lines come
// out in the order their Add took the lock, so each thread's lines keep their
// order and lines of different threads never mix. The watcher's Notify, if
// one is set, runs after the lock is released and never blocks.

#include <deque>
#include <mutex>
#include <string>

#include "platform/Wakeup.h"

class TLogger {
 public:
  TLogger() = default;
  virtual ~TLogger() = default;
  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  void Add(std::string line);
  // The oldest line, removed; the empty text when the queue is empty. Only
  // IsEmpty tells a queued empty line from an empty queue.
  std::string Pop();
  bool IsEmpty();

  // Borrowed, optional: notified after each Add, for a consumer that sleeps
  // until there is something to take. Set while no producer runs.
  void SetWatcher(Platform::TWakeup* watcher) { Watcher = watcher; }

 private:
  Platform::TWakeup* Watcher = nullptr;
  std::mutex Lock;
  std::deque<std::string> Lines;
};
