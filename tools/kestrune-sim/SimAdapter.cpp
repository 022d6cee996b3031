// The simulated adapter: the monitor's commands, the serial line and what the
// adapter hears of the bus.

#include "SimAdapter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "protocol/KestrunePacket.h"
#include "protocol/KestruneWire.h"

namespace Sim {

namespace {

// 115200 baud, 8N1: ten bit times per byte.
constexpr double kLineBytesPerSecond = 115200.0 / 10.0;
// What the adapter holds for a host that is not reading; beyond it, bus
// traffic is dropped as a real adapter drops it.
constexpr size_t kAdapterBufferBytes = 4096;
// Bus frames waiting for the serial line; more means the bus is busier than
// the line, and the newest are dropped.
constexpr size_t kMaxPendingFrames = 256;
// Longest sleep between looks at the stop request.
constexpr int kMaxWaitMs = 50;
// While bytes wait for the port to take them, also look for commands this often.
constexpr int kWriteWaitMs = 10;
// Between the end of the handshake and the first traffic frame: room for the
// monitor to finish connecting (and the window to hook its table) first.
constexpr int64_t kTrafficStartDelayUs = 100'000;
// Flood output is produced in batches of about this many bytes.
constexpr size_t kFloodBatchBytes = 64 * 1024;

}  // namespace

bool TCommandFinder::Put(uint8_t b, TCanFrame& frame, bool& service) {
  if (Stored == Wire::kFrameSize) {
    std::memmove(Window, Window + 1, Wire::kFrameSize - 1);
    --Stored;
  }
  Window[Stored++] = b;
  if (Stored < Wire::kFrameSize) return false;
  const uint8_t* body = Window + 2;
  if (Window[0] != 0xAA || Window[1] != 0xAA || Window[19] != 0x55 || Window[20] != 0x55 ||
      Window[18] != WireChecksum(body))
    return false;
  frame = TCanFrame();
  for (int i = 0; i < 4; ++i) frame.Id |= uint32_t{body[i]} << (8 * i);
  std::memcpy(frame.Data, body + 4, 8);
  frame.Dlc = body[12];
  service = body[13] == 0xFF;
  frame.Standard = body[14] == 0;
  frame.Remote = body[15] == 1;
  Stored = 0;
  return true;
}

TSimulator::TSimulator(std::unique_ptr<Platform::TPseudoTerminal> pty, const TOptions& options,
                       Platform::TStopRequest& stop)
    : Pty(std::move(pty)), Options(options), Stop(stop), Start(Clock::now()), Bus(MakeBus(options)) {
  if (Options.HangupAfterSeconds) HangupAtUs = static_cast<int64_t>(*Options.HangupAfterSeconds * 1e6);
}

TSimulator::~TSimulator() = default;

bool TSimulator::OpenReplay(std::string& error) {
  if (!Replay.Open(Options.Replay)) {
    error = Replay.Error();
    return false;
  }
  ReadReplay();
  error = Replay.Error();
  return error.empty();
}

void TSimulator::Run(const std::function<void()>& onHangup, const std::function<void(const std::string&)>& onReplug) {
  uint8_t in[4096];
  while (!Stop.Requested()) {
    const int64_t now = NowUs();
    if (!HungUp && HangupAtUs && now >= *HangupAtUs) {
      Pty->Close();
      HungUp = true;
      HangupAtUs.reset();
      if (Options.ReplugAfterSeconds) ReplugAtUs = now + static_cast<int64_t>(*Options.ReplugAfterSeconds * 1e6);
      onHangup();
    }
    if (HungUp) {
      if (ReplugAtUs && now >= *ReplugAtUs) {
        ReplugAtUs.reset();
        if (Replug()) onReplug(Pty->PortPath());
        continue;
      }
      // Unplugged: nothing to do but wait for the plug or the stop.
      const int64_t untilReplugMs = ReplugAtUs ? (*ReplugAtUs - now + 999) / 1000 : 1000;
      Stop.Wait(static_cast<int>(std::clamp<int64_t>(untilReplugMs, 1, 1000)));
      continue;
    }
    ScheduleTraffic(now);
    ScheduleReplay(now);
    PutOnLine(now);
    RefillFlood();

    long got = 0;
    const int waitMs = WaitMs(now);
    if (OutPending() > 0) {
      const long put = Pty->WriteSome(Out.data() + OutPos, OutPending(), std::min(waitMs, kWriteWaitMs));
      if (put < 0) {
        LineGone();
        continue;
      }
      Consume(static_cast<size_t>(put));
      got = Pty->Read(in, sizeof in, 0);
    } else {
      got = Pty->Read(in, sizeof in, waitMs);
    }
    if (got < 0) {
      LineGone();
      continue;
    }
    for (long i = 0; i < got; ++i) {
      TCanFrame frame;
      bool service = false;
      if (Commands.Put(in[i], frame, service) && service) OnCommand(frame);
    }
  }
}

int64_t TSimulator::NowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - Start).count();
}

// A re-plugged adapter: a new device (pseudo-terminal) that knows nothing of
// the monitor until it is initialized again. The bus ran on meanwhile.
bool TSimulator::Replug() {
  auto pty = std::make_unique<Platform::TPseudoTerminal>();
  if (!pty->IsOpen()) {
    std::fputs("kestrune-sim: cannot create a pseudo-terminal for the re-plugged adapter\n", stderr);
    return false;
  }
  Pty = std::move(pty);
  Commands = TCommandFinder();
  Out.clear();
  OutPos = 0;
  LineFreeUs = 0;
  Acks.clear();
  Pending.clear();
  InitAcknowledged = false;
  HeardFromUs.reset();
  AdapterRate.reset();
  HungUp = false;
  return true;
}

// The monitor's commands are service frames; anything else it might send is ignored.
void TSimulator::OnCommand(const TCanFrame& command) {
  const int64_t now = NowUs();
  const bool isInit = command.Id == TKestrunePacketInit::kId;
  const bool isSetRate = command.Id == TKestrunePacketSetRate::kId;
  if (Options.PrintCommands) PrintCommand(command, isInit, isSetRate);
  bool answer = false;
  if (isInit) answer = Options.Ack != TAck::None;
  if (isSetRate) answer = Options.Ack == TAck::Both;
  const int64_t answeredAt = now + int64_t{Options.AckDelayMs} * 1000;
  if (answer) {
    TCanFrame ack = command;
    ack.Remote = false;
    Acks.push_back({answeredAt, ack});
  }
  if (isInit && answer) InitAcknowledged = true;
  if (isSetRate) {
    uint32_t rate = 0;
    for (int i = 0; i < 4; ++i) rate |= uint32_t{command.Data[i]} << (8 * i);
    // The controller starts anew at the new rate: what it heard at the old
    // one and had not passed on yet is gone, and never comes after the
    // acknowledgement as if heard at the new rate.
    if (Options.BusRate && AdapterRate != rate) Pending.clear();
    AdapterRate = rate;
  }
  if (isSetRate && InitAcknowledged && !HeardFromUs) HeardFromUs = (answer ? answeredAt : now) + kTrafficStartDelayUs;
  if (isSetRate && InitAcknowledged && !TrafficStartUs) {
    // The bus starts with the first adapter that listens, and runs on.
    TrafficStartUs = HeardFromUs;
    Bus->Start(*TrafficStartUs);
  }
}

void TSimulator::PrintCommand(const TCanFrame& command, bool isInit, bool isSetRate) {
  if (isInit) {
    std::puts("init");
  } else if (isSetRate) {
    uint32_t rate = 0;
    for (int i = 0; i < 4; ++i) rate |= uint32_t{command.Data[i]} << (8 * i);
    std::printf("set-rate %u\n", static_cast<unsigned>(rate));
  } else {
    std::printf("command %08X\n", static_cast<unsigned>(command.Id));
  }
  std::fflush(stdout);
}

bool TSimulator::BusTraffic() const { return TrafficStartUs && !Options.Idle && !Options.Flood && Options.Replay.empty(); }

void TSimulator::ScheduleTraffic(int64_t now) {
  if (!BusTraffic() || now < *TrafficStartUs) return;
  Bus->Send(now, Heard(now), [this](const TCanFrame& frame) {
    if (Pending.size() >= kMaxPendingFrames) {
      ++FDropped;
      return false;
    }
    Pending.push_back(frame);
    return true;
  });
}

// The serial line: a frame goes out when the previous one has been carried,
// at ten bit times per byte, escape bytes and noise included. Answers first.
void TSimulator::PutOnLine(int64_t now) {
  for (;;) {
    if (LineFreeUs > now) return;
    size_t before = Out.size();
    auto due = std::find_if(Acks.begin(), Acks.end(), [now](const TAckDue& a) { return a.DueUs <= now; });
    if (due != Acks.end()) {
      Wire::AppendFrame(Out, due->Frame, true);
      Acks.erase(due);
    } else if (!Pending.empty()) {
      const TCanFrame frame = Pending.front();
      Pending.pop_front();
      if (OutPending() >= kAdapterBufferBytes) {
        ++FDropped;  // nobody is reading the port
        continue;
      }
      AppendNoiseBefore();
      Wire::AppendFrame(Out, frame, false);
      AppendNoise();
    } else {
      return;
    }
    const double us = static_cast<double>(Out.size() - before) * 1e6 / kLineBytesPerSecond;
    LineFreeUs = std::max(LineFreeUs, now) + static_cast<int64_t>(std::ceil(us));
  }
}

// The capture's frames at their recorded times from the bus's start on,
// scaled by --speed. Frames that come due while the adapter does not hear
// the bus are passed over; when the line falls behind, they wait (none is
// dropped for it).
void TSimulator::ScheduleReplay(int64_t now) {
  if (Options.Replay.empty() || !TrafficStartUs) return;
  const bool heard = Heard(now);
  while (NextReplay && ReplayDueUs() <= now) {
    if (heard) {
      if (Pending.size() >= kMaxPendingFrames) return;
      Pending.push_back(NextReplay->Frame);
    }
    ReadReplay();
  }
}

int64_t TSimulator::ReplayDueUs() const {
  return *TrafficStartUs + PassOffsetUs + static_cast<int64_t>(static_cast<double>(NextReplay->RelativeMicros) / Options.Speed);
}

// The next frame into NextReplay; with --loop the capture starts again at
// its end, one average gap after its last frame.
void TSimulator::ReadReplay() {
  NextReplay.reset();
  TCaptureFrame frame;
  if (!Replay.Next(frame)) {
    if (!Replay.Error().empty() || !Options.Loop || PassFrames == 0) {
      if (!Replay.Error().empty() && TrafficStartUs) std::fprintf(stderr, "kestrune-sim: %s\n", Replay.Error().c_str());
      return;
    }
    const int64_t gapUs = PassFrames > 1 ? PassLastMicros / static_cast<int64_t>(PassFrames - 1) : 100'000;
    PassOffsetUs += static_cast<int64_t>(static_cast<double>(PassLastMicros + gapUs) / Options.Speed);
    PassFrames = 0;
    PassLastMicros = 0;
    if (!Replay.Open(Options.Replay) || !Replay.Next(frame)) {
      if (!Replay.Error().empty()) std::fprintf(stderr, "kestrune-sim: %s\n", Replay.Error().c_str());
      return;
    }
  }
  ++PassFrames;
  PassLastMicros = frame.RelativeMicros;
  NextReplay = frame;
}

void TSimulator::RefillFlood() {
  if (!Options.Flood || !Heard(NowUs())) return;
  if (Options.Paced) {
    // Onto the paced line like bus traffic, a frame or two ahead of it.
    while (FloodSent < *Options.Flood && Pending.size() < 2) Pending.push_back(MakeFloodFrame(FloodSent++));
    return;
  }
  if (OutPending() >= kFloodBatchBytes / 4) return;
  while (FloodSent < *Options.Flood && OutPending() < kFloodBatchBytes) {
    AppendNoiseBefore();
    Wire::AppendFrame(Out, MakeFloodFrame(FloodSent++), false);
    AppendNoise();
  }
}

void TSimulator::AppendNoise() {
  if (!Options.Garbage) return;
  if (NextRandom() % 4 != 0) return;
  const int count = 1 + static_cast<int>(NextRandom() % 6);
  for (int i = 0; i < count; ++i) {
    uint8_t b = static_cast<uint8_t>(NextRandom());
    if (b == 0xAA) b = 0xAB;
    Out.push_back(b);
  }
}

// --noise: a known number of bytes that are noise to any receiver. Before
// the frame, so that a frame's end is also the end of its noise.
void TSimulator::AppendNoiseBefore() {
  for (int i = 0; i < Options.Noise; ++i) {
    uint8_t b = static_cast<uint8_t>(NextRandom());
    if (b == 0xAA || b == Wire::kEscape) b = 0x5A;
    Out.push_back(b);
  }
}

std::unique_ptr<TSimBus> TSimulator::MakeBus(const TOptions& options) {
  if (!options.Scenario.empty()) return MakeScenarioBus(options.Scenario);
  return MakePeriodicBus(options.Messages);
}

uint32_t TSimulator::NextRandom() {
  // xorshift32: noise only needs to look irregular, and repeat run to run.
  Random ^= Random << 13;
  Random ^= Random >> 17;
  Random ^= Random << 5;
  return Random;
}

// How long the next wait may last: until the next frame, answer, line slot
// or hang-up, and never longer than kMaxWaitMs.
int TSimulator::WaitMs(int64_t now) const {
  int64_t next = now + int64_t{kMaxWaitMs} * 1000;
  for (const TAckDue& a : Acks) next = std::min(next, std::max(a.DueUs, LineFreeUs));
  if (!Pending.empty()) next = std::min(next, LineFreeUs);
  // A bus the adapter does not hear is looked at only now and then (kMaxWaitMs).
  if (BusTraffic() && Listening()) {
    next = std::min(next, std::max(Bus->NextDueUs(), *HeardFromUs));
  }
  if (NextReplay && TrafficStartUs && Listening() && Pending.size() < kMaxPendingFrames)
    next = std::min(next, std::max(ReplayDueUs(), *HeardFromUs));
  // Once the flood runs, the wait is for the port to take bytes, not for a time.
  if (Options.Flood && Listening() && now < *HeardFromUs) next = std::min(next, *HeardFromUs);
  if (HangupAtUs) next = std::min(next, *HangupAtUs);
  if (next <= now) return 0;
  return static_cast<int>((next - now + 999) / 1000);
}

void TSimulator::Consume(size_t count) {
  OutPos += count;
  if (OutPos == Out.size()) {
    Out.clear();
    OutPos = 0;
  } else if (OutPos >= 64 * 1024) {
    Out.erase(Out.begin(), Out.begin() + static_cast<std::ptrdiff_t>(OutPos));
    OutPos = 0;
  }
}

// The adapter end failed under us: nothing more can be said on this line.
void TSimulator::LineGone() {
  if (!HungUp) std::fputs("kestrune-sim: the line is gone\n", stderr);
  HungUp = true;
}

}  // namespace Sim
