#include "connection/KestruneThreads.h"

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "config/CanSettings.h"
#include "platform/Tick.h"
#include "protocol/KestrunePacket.h"
#include "protocol/KestrunePacketParser.h"
#include "store/Logger.h"

namespace {
constexpr uint32_t kInitAckMs = 500;
constexpr uint32_t kSetRateAckMs = 200;
}  // namespace

void TKestruneThreadCustom::StopAndWait(uint32_t ms) {
  StopRequested.Set();
  WakeForStop();
  WaitFor(ms);
}

void TKestruneThreadRead::Execute() {
  Logger->Add("** TKestruneThreadRead start");
  RaiseCurrentThreadPriority();
  uint8_t buffer[kReadChunk];
  while (!StopRequested.IsSet()) {
    // Sleeps until bytes arrive or the stop request comes.
    const long n = PortHandle.Read(buffer, sizeof buffer, -1, &StopRequested);
    if (n > 0) {
      Line->BytesArrived(Platform::GetTickCount());
      Parser->PutBytes(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      Line->ReadIdle();
    } else if (Line->ReadFailed(Platform::GetTickCount())) {
      // The adapter is gone, and this port with it: a re-plugged adapter is a
      // new device, reached only by opening the port again. Until the owner
      // stops this thread it sleeps, so waiting for the return costs nothing.
      Logger->Add("** Line lost");
      if (Watcher != nullptr) Watcher->Notify();
      StopRequested.Wait(-1);
    } else {
      // A hung-up line reports itself again at once; retrying without a pause
      // would keep a core busy.
      StopRequested.Wait(kFailedReadPauseMs);
    }
  }
  Logger->Add("** TKestruneThreadRead finish");
}

void TKestruneThreadTask::Execute() {
  // This task sends no command before it is asked to, so it has no reply to
  // parse from a clean start; resetting here would only cut the data frame
  // the reader is in the middle of, and traffic is usually flowing by now.
  AttachParser(false);
  while (!StopRequested.IsSet()) {
    std::optional<TDetectJob> detect;
    std::optional<int32_t> rate;
    {
      std::lock_guard<std::mutex> guard(JobLock);
      // Detection first: a rate asked for meanwhile is the newer wish.
      detect.swap(DetectRequested);
      if (!detect) rate.swap(RequestedRate);
    }
    if (detect) {
      RunDetection(*detect);
    } else if (rate) {
      const bool acknowledged = SendRate(*rate);
      {
        std::lock_guard<std::mutex> guard(JobLock);
        RateResult = TRateResult{*rate, acknowledged};
      }
      Notify();
    } else {
      // A request stores its job before it sets Work, so none is missed.
      Work.WaitFor(UINT32_MAX);
    }
  }
  DetachParser();
}

void TKestruneThreadTask::RequestRate(int32_t rate) {
  {
    std::lock_guard<std::mutex> guard(JobLock);
    RequestedRate = rate;
  }
  Work.Set();
}

bool TKestruneThreadTask::RequestDetection(std::vector<int32_t> rates, int32_t priorRate, uint32_t dwellMs) {
  if (Tap == nullptr) return false;
  {
    std::lock_guard<std::mutex> guard(JobLock);
    if (DetectRequested || Progress.Running) return false;
    DetectCancel.store(false);
    Progress = TDetectProgress{true, 0, 0, static_cast<int>(rates.size())};
    DetectResult.reset();
    DetectRequested = TDetectJob{std::move(rates), priorRate, dwellMs};
  }
  Work.Set();
  return true;
}

void TKestruneThreadTask::CancelDetection() {
  DetectCancel.store(true);
  if (Tap != nullptr) Tap->Wake.Set();
}

TDetectProgress TKestruneThreadTask::DetectionProgress() const {
  std::lock_guard<std::mutex> guard(JobLock);
  return Progress;
}

bool TKestruneThreadTask::TakeDetectionResult(TDetectResult& result) {
  std::lock_guard<std::mutex> guard(JobLock);
  if (!DetectResult) return false;
  result = *DetectResult;
  DetectResult.reset();
  return true;
}

void TKestruneThreadTask::RunDetection(const TDetectJob& job) {
  TDetectResult result;
  result.PriorRate = job.PriorRate;
  Tap->Listening.store(true);
  for (size_t i = 0; i < job.Rates.size() && !DetectionInterrupted(); ++i) {
    const int32_t rate = job.Rates[i];
    {
      std::lock_guard<std::mutex> guard(JobLock);
      Progress.Rate = rate;
      Progress.Try = static_cast<int>(i) + 1;
    }
    // Frames still on their way from the rate before come ahead of the
    // acknowledgement; without one, the count from now on has to do.
    const bool acknowledged = SendRate(rate);
    const uint64_t mark = acknowledged ? AckFrameMark.load() : Tap->Count.load();
    if (DetectionInterrupted()) break;
    result.Tries = static_cast<int>(i) + 1;
    const bool heard = HearsFrames(mark, job.DwellMs);
    std::string line = "** Bit rate ";
    AppendDecimal(line, rate);
    line += heard ? ": traffic" : ": no traffic";
    Logger->Add(std::move(line));
    if (heard) {
      result.Rate = rate;
      break;
    }
  }
  Tap->Listening.store(false);
  result.LineLost = !result.Rate && LineLost();
  if (!result.Rate && !StopRequested.IsSet() && !result.LineLost) {
    result.Cancelled = DetectCancel.load();
    // A wrong rate is never left behind. The line may drop a command or its
    // answer now and then, so the old rate gets a few tries.
    for (int attempt = 0; attempt < 3 && !result.Restored && !StopRequested.IsSet(); ++attempt)
      result.Restored = SendRate(job.PriorRate);
  }
  if (StopRequested.IsSet()) return;  // the connection ends: nobody takes a result
  {
    std::lock_guard<std::mutex> guard(JobLock);
    Progress.Running = false;
    DetectResult = result;
  }
  Notify();
}

bool TKestruneThreadTask::HearsFrames(uint64_t mark, uint32_t dwellMs) {
  const uint32_t start = Platform::GetTickCount();
  for (;;) {
    if (Tap->Count.load() > mark) return true;
    if (DetectionInterrupted()) return false;
    const uint32_t elapsed = Platform::GetTickCount() - start;
    if (elapsed >= dwellMs) return false;
    Tap->Wake.WaitFor(dwellMs - elapsed);
  }
}

bool TKestruneThreadTask::TakeRateResult(int32_t& rate, bool& acknowledged) {
  std::lock_guard<std::mutex> guard(JobLock);
  if (!RateResult) return false;
  rate = RateResult->Rate;
  acknowledged = RateResult->Acknowledged;
  RateResult.reset();
  return true;
}

bool TKestruneThreadTask::SendRate(int32_t rate) {
  TCanSettings settings;
  settings.Rate = rate;
  {
    const TKestrunePacketSetRate packet(settings);
    SendPacket(packet);
  }
  return WaitAck(kSetRateAckMs);
}

void TKestruneThreadTask::AttachParser(bool discardPartialFrame) {
  AckEvent = std::make_unique<Platform::TEvent>();
  if (discardPartialFrame) Parser->ResetBuffer();
  Parser->SetOnServiceFrame(Hook());
}

void TKestruneThreadTask::DetachParser() {
  // Once the hook is given back the reader is neither inside OnServiceFrame
  // nor will it call it again, so the event can go.
  Parser->ClearOnServiceFrameIf(Hook());
  AckEvent.reset();
}

void TKestruneThreadTask::OnServiceFrame(const TCanFrame& frame) {
  std::string line = "++ gotServiceFrame id 0x";
  line += HexPadded(frame.Id, 8);
  Logger->Add(std::move(line));
  // A negative awaited identifier matches no frame.
  const int32_t awaited = AwaitedId.load();
  if (awaited >= 0 && static_cast<uint32_t>(awaited) == frame.Id) {
    if (Tap != nullptr) AckFrameMark.store(Tap->Count.load());
    AckEvent->Set();
  }
}

void TKestruneThreadTask::SendPacket(const TKestrunePacketCustom& packet) {
  AckEvent->Reset();
  // Stored before the first byte goes out, so an acknowledgement is never
  // compared with the identifier of an earlier command.
  AwaitedId.store(static_cast<int32_t>(packet.Id()));
  const long written = PortHandle.Write(packet.Frame(), static_cast<size_t>(packet.FrameSize()));
  if (written < 0) return;  // the acknowledgement wait that follows decides
  std::string line = ">> [";
  line.reserve(4 + 3 * static_cast<size_t>(written) + 1);
  for (long i = 0; i < written; ++i) {
    AppendHexByte(line, packet.Frame()[i]);
    line += ' ';
  }
  line += ']';
  Logger->Add(std::move(line));
}

bool TKestruneThreadTask::WaitAck(uint32_t ms) {
  const uint32_t t1 = Platform::GetTickCount();
  const uint32_t result = AckEvent->WaitFor(ms);
  if (result == Platform::kWaitObject0) return true;
  const uint32_t t2 = Platform::GetTickCount();
  std::string line = "Wait event frame got failed! Res = ";
  AppendDecimal(line, result);
  line += ", t = ";
  AppendDecimal(line, static_cast<uint32_t>(t2 - t1));
  Logger->Add(std::move(line));
  line = "t1 = ";
  AppendDecimal(line, t1);
  line += ", t2 = ";
  AppendDecimal(line, t2);
  Logger->Add(std::move(line));
  return false;
}

bool TKestruneThreadTask::SendSetRate() { return SendRate(Settings->Rate); }

void TKestruneThreadTaskInit::Execute() {
  AttachParser();
  InitResult.store(InitAdapter());
  DetachParser();
}

bool TKestruneThreadTaskInit::InitAdapter() {
  {
    const TKestrunePacketInit packet;
    SendPacket(packet);
  }
  if (!WaitAck(kInitAckMs)) return false;
  SendSetRate();  // its outcome is only logged
  return true;
}
