#pragma once
// A request from outside to stop the process: SIGINT or SIGTERM on POSIX
// (Ctrl+C, kill). The command-line tools wait on it between their own work,
// with a time-out, instead of polling a flag that a signal handler sets.
//
//   Platform::TStopRequest stop;         // first thing in main
//   while (!stop.Wait(20)) DrainQueues();
//
// Construct exactly one, on the main thread, before any other thread starts.
// On POSIX it blocks SIGINT and SIGTERM for that thread and every thread
// created after it (threads inherit the mask), so a signal stays pending until
// Wait takes it: no handler runs, no worker's system call is interrupted, and
// nothing is shared between threads. The block stays in force for the rest of
// the process, so a second signal arriving while the tool shuts down cannot
// kill it halfway. A Windows version can sit beside it with a console control
// handler that sets an event which Wait waits on. (A worker thread's stop flag
// is TStopSignal, in StopSignal.h; this one is for the process as a whole.)
//
// Thread safety: Wait and Requested belong to the thread that constructed the
// object.

#include <cstdint>

namespace Platform {

class TStopRequest {
 public:
  TStopRequest();
  ~TStopRequest();
  TStopRequest(const TStopRequest&) = delete;
  TStopRequest& operator=(const TStopRequest&) = delete;

  // Waits up to timeoutMs (0: just looks). True once a stop has been requested,
  // and on every call after that.
  bool Wait(int timeoutMs);
  bool Requested() { return Wait(0); }
  // The number of the signal that asked for the stop; 0 while none has.
  int Signal() const { return FSignal; }
  // For an event loop that watches handles instead of calling Wait (the
  // window's QSocketNotifier): on Linux a descriptor that is readable while a
  // stop request is pending, on Windows the event; -1 when there is none. When
  // it fires, Requested() takes the request.
  intptr_t Handle() const { return FHandle; }

 private:
  int FSignal = 0;
  intptr_t FHandle = -1;
};

// For a program that writes to standard output: a write to a pipe whose
// reader has gone (`kestrune-dump PORT | head`) then fails with EPIPE, which
// the program handles like any failed write, instead of SIGPIPE killing the
// process before it can stop its threads and free the port. Process-wide; the
// setting passes to programs it starts. Nothing to do on Windows, which has no
// such signal: the write fails there anyway.
void IgnoreBrokenPipe();

}  // namespace Platform
