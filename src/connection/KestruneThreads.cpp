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
      Parser->PutBytes(buffer, static_cast<size_t>(n));
    } else if (n < 0) {
      // A hung-up line reports itself again at once; retrying without a pause
      // would keep a core busy until the user closes the port.
      StopRequested.Wait(kFailedReadPauseMs);
    }
  }
  Logger->Add("** TKestruneThreadRead finish");
}

void TKestruneThreadTask::Execute() {
  // This task sends no command, so it has no reply to parse from a clean
  // start; resetting here would only cut the data frame the reader is in the
  // middle of, and traffic is usually flowing by now.
  AttachParser(false);
  while (!StopRequested.IsSet()) {
    Work.WaitFor(UINT32_MAX);
    std::optional<int32_t> rate;
    {
      std::lock_guard<std::mutex> guard(JobLock);
      rate.swap(RequestedRate);
    }
    if (!rate || StopRequested.IsSet()) continue;
    const bool acknowledged = SendRate(*rate);
    std::lock_guard<std::mutex> guard(JobLock);
    RateResult = TRateResult{*rate, acknowledged};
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
  if (awaited >= 0 && static_cast<uint32_t>(awaited) == frame.Id) AckEvent->Set();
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
