#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Thread.h"

namespace Platform {

// Linux schedules threads by their own nice value, so one step up is the
// thread's nice value lowered by one. An unprivileged process may only do that
// within RLIMIT_NICE; otherwise the thread keeps normal priority.
void TThread::RaiseCurrentThreadPriority() {
  const id_t tid = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, tid);
  if (nice == -1 && errno != 0) return;
  ::setpriority(PRIO_PROCESS, tid, nice - 1);
}

}  // namespace Platform
