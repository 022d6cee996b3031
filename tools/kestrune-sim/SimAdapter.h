#pragma once
// The simulated adapter on its pseudo-terminal: answers the monitor's init and
// set-rate commands and then reports what it hears of the bus the way the
// adapter does: escaped wire frames, no faster than a 115200-baud line
// carries them. It can be unplugged and plugged in again, hear its bus at one
// bit rate only, and play a recorded capture or a flood instead of the bus.
//
// One thread does everything: it waits on the pseudo-terminal with time-outs
// no longer than the next thing it has to do, so an idle simulator sleeps.
//
// Thread safety: one object, one thread (the one that runs Run).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SimBus.h"
#include "SimOptions.h"
#include "capture/CaptureReader.h"
#include "platform/PseudoTerminal.h"
#include "platform/Signals.h"
#include "protocol/KestruneGeneral.h"
#include "protocol/KestruneWire.h"

namespace Sim {

// Finds the monitor's commands in the bytes it writes: the same sliding 21-byte
// window test as the monitor's receive parser, but without its escape step,
// since the monitor sends its frames unescaped (a set-rate command for 165
// bit/s carries a bare 0xA5).
class TCommandFinder {
 public:
  // True when the byte completed a valid wire frame, then in `frame`.
  bool Put(uint8_t b, TCanFrame& frame, bool& service);

 private:
  uint8_t Window[Wire::kFrameSize] = {};
  int Stored = 0;
};

class TSimulator {
 public:
  TSimulator(std::unique_ptr<Platform::TPseudoTerminal> pty, const TOptions& options, Platform::TStopRequest& stop);
  ~TSimulator();
  TSimulator(const TSimulator&) = delete;
  TSimulator& operator=(const TSimulator&) = delete;

  // With --replay: opens the capture and reads its first frame; false, with
  // the reader's message, when it cannot be read or is no capture.
  bool OpenReplay(std::string& error);

  // Runs until the stop request. `onHangup` runs when the adapter end is
  // closed; `onReplug(port)` when a new one is there (--replug-after).
  void Run(const std::function<void()>& onHangup, const std::function<void(const std::string&)>& onReplug);

  // Bus frames the adapter heard but could not pass on.
  uint64_t Dropped() const { return FDropped; }

 private:
  using Clock = std::chrono::steady_clock;

  struct TAckDue {
    int64_t DueUs;
    TCanFrame Frame;
  };

  int64_t NowUs() const;
  bool Replug();
  // The adapter hears the bus from HeardFromUs on (after its handshake), and
  // only at the bus's rate when one is given.
  bool AtBusRate() const { return !Options.BusRate || AdapterRate == Options.BusRate; }
  bool Listening() const { return HeardFromUs && AtBusRate(); }
  bool Heard(int64_t now) const { return Listening() && now >= *HeardFromUs; }
  void OnCommand(const TCanFrame& command);
  static void PrintCommand(const TCanFrame& command, bool isInit, bool isSetRate);
  bool BusTraffic() const;
  void ScheduleTraffic(int64_t now);
  void PutOnLine(int64_t now);
  void ScheduleReplay(int64_t now);
  int64_t ReplayDueUs() const;
  void ReadReplay();
  void RefillFlood();
  void AppendNoise();
  void AppendNoiseBefore();
  static std::unique_ptr<TSimBus> MakeBus(const TOptions& options);
  uint32_t NextRandom();
  int WaitMs(int64_t now) const;
  size_t OutPending() const { return Out.size() - OutPos; }
  void Consume(size_t count);
  void LineGone();

  std::unique_ptr<Platform::TPseudoTerminal> Pty;
  const TOptions& Options;
  Platform::TStopRequest& Stop;
  const Clock::time_point Start;
  TCommandFinder Commands;

  std::vector<uint8_t> Out;  // bytes the port has not taken yet, from OutPos on
  size_t OutPos = 0;
  int64_t LineFreeUs = 0;
  std::vector<TAckDue> Acks;
  std::deque<TCanFrame> Pending;
  std::unique_ptr<TSimBus> Bus;
  bool InitAcknowledged = false;
  std::optional<int64_t> TrafficStartUs;  // the bus's start, with the first adapter that listened
  std::optional<int64_t> HeardFromUs;     // this adapter's: from its handshake on
  std::optional<uint32_t> AdapterRate;    // the last set-rate command's rate
  std::optional<int64_t> HangupAtUs;
  std::optional<int64_t> ReplugAtUs;
  bool HungUp = false;
  TCaptureReader Replay;
  std::optional<TCaptureFrame> NextReplay;
  int64_t PassOffsetUs = 0;    // the current pass's start after the bus's, at --speed
  uint64_t PassFrames = 0;     // frames read in the current pass
  int64_t PassLastMicros = 0;  // the last of them, since the capture's first frame
  uint64_t FloodSent = 0;
  uint64_t FDropped = 0;
  uint32_t Random = 0x2545F491;
};

}  // namespace Sim
