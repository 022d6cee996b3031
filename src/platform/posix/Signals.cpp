#include "platform/Signals.h"

#include <signal.h>
#ifdef __linux__
#include <sys/signalfd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <ctime>

namespace Platform {

namespace {
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

TStopRequest::TStopRequest() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
#ifdef __linux__
  // Readable while one of the blocked signals is pending; reading it is left
  // to Wait (sigtimedwait), so both ways of waiting see the same request.
  FHandle = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
#endif
}

TStopRequest::~TStopRequest() {
#ifdef __linux__
  if (FHandle >= 0) close(static_cast<int>(FHandle));
#endif
}

bool TStopRequest::Wait(int timeoutMs) {
  if (FSignal != 0) return true;
  const sigset_t set = StopSet();
  if (timeoutMs < 0) timeoutMs = 0;
  timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
  // A signal to the process may be taken by any thread that does not block it;
  // all of ours do, so it stays pending until sigtimedwait collects it here.
  for (;;) {
    const int sig = sigtimedwait(&set, nullptr, &timeout);
    if (sig > 0) {
      FSignal = sig;
      return true;
    }
    // EINTR comes from an unrelated signal (e.g. a debugger): the remaining time
    // is not reported, so one more full wait is the worst case.
    if (errno != EINTR) return false;
  }
}

void IgnoreBrokenPipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace Platform
