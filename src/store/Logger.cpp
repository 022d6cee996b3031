#include "store/Logger.h"

#include <utility>

void TLogger::Add(std::string line) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Lines.push_back(std::move(line));
  }
  // Outside the lock, as promised; the line is in the queue by now.
  if (Watcher != nullptr) Watcher->Notify();
}

std::string TLogger::Pop() {
  std::lock_guard<std::mutex> guard(Lock);
  if (Lines.empty()) return std::string();
  std::string line = std::move(Lines.front());
  Lines.pop_front();
  return line;
}

bool TLogger::IsEmpty() {
  std::lock_guard<std::mutex> guard(Lock);
  return Lines.empty();
}
