// Records a live capture the way the window's Record... does, for the
// recording checks (check_record.py): connects to the port as the window
// does, records every frame from then on to FILE (.log: candump, .asc: ASC),
// and prints the trace's size every 20 ms, so a check that kills this
// program knows what had arrived when:
//
//   from N        the trace's size when the recording started
//   count N       the trace's size now
//   final N       after SECONDS: the connection stopped, the recording ended
//
//   record_fixture PORT FILE SECONDS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "config/CanSettings.h"
#include "connection/KestruneManager.h"
#include "record/TraceRecorder.h"
#include "store/Logger.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: record_fixture PORT FILE SECONDS\n", stderr);
    return 2;
  }
  const std::string path = argv[2];
  const bool asc = path.size() > 4 && path.compare(path.size() - 4, 4, ".asc") == 0;
  TLogger logger;
  TCanSettings settings;
  settings.Rate = 500000;
  TKestruneManager manager;
  manager.SetLogger(&logger);
  manager.SetSettings(&settings);
  if (!manager.OpenPort(argv[1])) {
    std::fprintf(stderr, "%s\n", manager.LastError().c_str());
    return 1;
  }
  if (!manager.Start()) {
    std::fputs("Adapter initialization failed\n", stderr);
    return 3;
  }
  TKestruneTraceList& trace = manager.TraceList();
  TTraceRecorder recorder;
  const int32_t from = trace.Count();
  if (!recorder.Start(trace, asc ? TTraceFormat::Asc : TTraceFormat::Candump, path, manager.TimeAnchor(), "can0",
                      from)) {
    std::fprintf(stderr, "%s\n", recorder.Error().c_str());
    return 1;
  }
  std::printf("from %d\n", from);
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[3]) * 1000);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::printf("count %d\n", trace.Count());
    std::fflush(stdout);
    while (!logger.IsEmpty()) logger.Pop();
  }
  manager.Stop();
  manager.ClosePort();
  if (!recorder.Stop()) {
    std::fprintf(stderr, "%s\n", recorder.Error().c_str());
    return 1;
  }
  std::printf("final %d\n", trace.Count());
  return 0;
}
