#include "connection/KestruneManager.h"

#include <utility>

#include "connection/KestruneThreads.h"
#include "platform/SerialPort.h"
#include "platform/Tick.h"

namespace {
constexpr uint32_t kInitTaskWaitMs = 1000;
constexpr uint32_t kStopAfterFailedInitMs = 5;
constexpr uint32_t kStopWaitMs = 500;

// After the message proper: what the system calls the code and, where there
// is one, what usually helps, each on a line of its own.
void AppendErrorHelp(std::string& message, uint32_t code) {
  const Platform::TPortErrorText text = Platform::DescribePortError(code);
  if (!text.System.empty()) message += "\r" + text.System;
  if (!text.Hint.empty()) message += "\r" + text.Hint;
}
}  // namespace

TKestruneManager::TKestruneManager()
    : PortHandle(std::make_unique<Platform::TSerialPort>()),
      FLine(std::make_unique<TLineMonitor>()),
      FTap(std::make_unique<TFrameTap>()),
      FTraceList(std::make_unique<TKestruneTraceList>()),
      FTable(std::make_unique<TKestruneTable>()),
      FParser(std::make_unique<TKestrunePacketParser>()),
      FStats(std::make_unique<TKestruneStats>()) {
  FParser->SetOnDataFrame(TCanFrameEvent::Of<&TKestruneManager::OnFrame>(this));
}

TKestruneManager::~TKestruneManager() {
  // The owner stops the workers first. Should it not have, they must end
  // before the parser and the stores they use are freed: releasing a worker
  // that was never asked to stop would wait for ever.
  ReleaseWorkers();
  FParser.reset();
  FTraceList.reset();
  FTable.reset();
  FStats.reset();
}

bool TKestruneManager::OpenPort(const std::string& name) {
  FLostSince.reset();
  if (!OpenPortHandle(name)) return false;
  FPortName = name;
  return true;
}

bool TKestruneManager::OpenPortHandle(const std::string& name) {
  uint32_t code = 0;
  if (!PortHandle->Open(name, code)) {
    FLastError = "Opening port is failed!\rPort: " + name + ", ErrorCode: ";
    AppendDecimal(FLastError, code);
    AppendErrorHelp(FLastError, code);
    return false;
  }
  if (!PortHandle->Configure(code)) {
    PortHandle->Close();
    FLastError = "Setting of port parameters is failed!\rErrorCode: ";
    AppendDecimal(FLastError, code);
    AppendErrorHelp(FLastError, code);
    return false;
  }
  FIsOpen = true;
  return true;
}

void TKestruneManager::ClosePort() {
  FLostSince.reset();
  if (!FIsOpen) return;
  PortHandle->Close();
  FIsOpen = false;
}

bool TKestruneManager::Start() { return StartWorkers(true); }

bool TKestruneManager::StartWorkers(bool newAnchor) {
  Logger->Add("** Start");
  ReleaseWorkers();

  if (newAnchor) {
    FTimeAnchor = TakeTimeAnchor();
    // A new capture: no reader runs now, and the one started below counts
    // everything from its first byte. A reconnection goes on with the same
    // capture, so its counters and statistics go on too.
    FParser->ResetLinkStats();
    FStats->Reset(Settings != nullptr ? Settings->Rate.load() : 0, FTimeAnchor.Tick);
  }
  FLine->Reset(Platform::GetTickCount());
  // The reader runs before the init command goes out, so that its
  // acknowledgement can be read.
  ReaderThread.reset(new TKestruneThreadRead(*PortHandle));
  ReaderThread->Logger = Logger;
  ReaderThread->Parser = FParser.get();
  ReaderThread->Line = FLine.get();
  ReaderThread->Watcher = FWatcher;
  ReaderThread->Resume();

  Platform::TThreadPtr<TKestruneThreadTaskInit> init(new TKestruneThreadTaskInit(*PortHandle));
  init->Logger = Logger;
  init->Parser = FParser.get();
  init->Settings = Settings;
  init->Resume();
  init->WaitFor(kInitTaskWaitMs);
  const bool ok = init->InitResult.load();
  init.reset();  // waits for the task's end if the time ran out

  if (!ok) {
    ReaderThread->StopAndWait(kStopAfterFailedInitMs);
    return false;
  }

  TaskThread.reset(new TKestruneThreadTask(*PortHandle));
  TaskThread->Logger = Logger;
  TaskThread->Parser = FParser.get();
  TaskThread->Tap = FTap.get();
  TaskThread->Watcher = FWatcher;
  TaskThread->Line = FLine.get();
  TaskThread->Resume();
  return true;
}

TLineStatus TKestruneManager::LineState() const {
  if (FLostSince) return {TLineState::Lost, *FLostSince};
  if (!TaskThread) return {};
  return FLine->Status(Platform::GetTickCount());
}

bool TKestruneManager::Reconnect() { return TryReconnect() == TRetryOutcome::Connected; }

TRetryOutcome TKestruneManager::TryReconnect() {
  if (FPortName.empty()) return TRetryOutcome::PortMissing;
  if (!FLostSince) {
    const TLineStatus line = LineState();
    FLostSince = line.State == TLineState::Lost ? line.Tick : Platform::GetTickCount();
  }
  // Frees the dead port first: while it is held, the system may give the
  // re-plugged adapter another name.
  ReleaseWorkers();
  if (FIsOpen) {
    PortHandle->Close();
    FIsOpen = false;
  }
  if (!OpenPortHandle(FPortName)) return TRetryOutcome::PortMissing;
  if (!StartWorkers(false)) {
    ReleaseWorkers();
    PortHandle->Close();
    FIsOpen = false;
    return TRetryOutcome::NoAnswer;
  }
  FLostSince.reset();
  return TRetryOutcome::Connected;
}

bool TKestruneManager::StartDetection(uint32_t dwellMs) {
  if (!TaskThread) return false;
  return TaskThread->RequestDetection(DetectionRates(), Settings->Rate.load(), dwellMs);
}

void TKestruneManager::CancelDetection() {
  if (TaskThread) TaskThread->CancelDetection();
}

TDetectProgress TKestruneManager::DetectionProgress() const {
  if (!TaskThread) return {};
  return TaskThread->DetectionProgress();
}

bool TKestruneManager::TakeDetectionResult(TDetectResult& result) {
  if (!TaskThread || !TaskThread->TakeDetectionResult(result)) return false;
  // The capture's bus load counts against the rate the bus really runs at.
  if (result.Rate) FStats->SetRate(*result.Rate);
  return true;
}

bool TKestruneManager::RequestRate(int32_t rate) {
  if (!TaskThread) return false;
  TaskThread->RequestRate(rate);
  return true;
}

bool TKestruneManager::TakeRateResult(int32_t& rate, bool& acknowledged) {
  if (!TaskThread || !TaskThread->TakeRateResult(rate, acknowledged)) return false;
  if (acknowledged) FStats->SetRate(rate);
  return true;
}

void TKestruneManager::Stop() {
  Logger->Add("** Stop");
  FLostSince.reset();
  ReleaseWorkers();
  // After the reader's end, so that the capture's duration covers its last frame.
  FStats->Finish(Platform::GetTickCount());
}

void TKestruneManager::ReleaseWorkers() {
  if (TaskThread) {
    TaskThread->StopAndWait(kStopWaitMs);
    auto task = std::move(TaskThread);
  }
  if (ReaderThread) {
    ReaderThread->StopAndWait(kStopWaitMs);
    auto reader = std::move(ReaderThread);
  }
}

void TKestruneManager::OnFrame(const TCanFrame& frame) {
  const TCanFrame copy = frame;
  FTraceList->AddFrame(copy);
  FTable->AddFrame(copy);
  if (StatisticsEnabled) FStats->AddFrame(copy);
  FTap->Count.fetch_add(1, std::memory_order_relaxed);
  if (FTap->Listening.load(std::memory_order_relaxed)) FTap->Wake.Set();
  if (FWatcher != nullptr) FWatcher->Notify();
}

void TKestruneManager::LoadFrame(const TCanFrame& frame, uint16_t subMillis) {
  FTraceList->AddFrame(frame, subMillis);
  FTable->AddFrame(frame);
  if (StatisticsEnabled) FStats->AddFrame(frame);
}

void TKestruneManager::BeginLoad() {
  FParser->ResetLinkStats();
  FStats->Reset(0, 0);
}

void TKestruneManager::EndLoad(uint32_t lastTick) { FStats->Finish(lastTick); }
