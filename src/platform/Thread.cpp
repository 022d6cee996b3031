#include "platform/Thread.h"

#include <chrono>

namespace Platform {

TThread::~TThread() { Join(); }

void TThread::Resume() {
  if (Worker.joinable()) return;
  Worker = std::thread(&TThread::Run, this);
}

bool TThread::WaitFor(uint32_t ms) {
  if (!Worker.joinable()) return false;
  std::unique_lock<std::mutex> guard(Lock);
  return EndedChanged.wait_for(guard, std::chrono::milliseconds(ms), [this] { return Ended; });
}

void TThread::Release(TThread* thread) {
  if (thread == nullptr) return;
  thread->Join();
  delete thread;
}

void TThread::Join() {
  if (!Worker.joinable()) return;
  // A thread cannot wait for its own end; letting it go is all that is left.
  if (Worker.get_id() == std::this_thread::get_id()) {
    Worker.detach();
    return;
  }
  Worker.join();
}

void TThread::Run() {
  Execute();
  {
    std::lock_guard<std::mutex> guard(Lock);
    Ended = true;
  }
  EndedChanged.notify_all();
}

}  // namespace Platform
