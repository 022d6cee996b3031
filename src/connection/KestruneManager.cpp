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
  if (!FIsOpen) return;
  PortHandle->Close();
  FIsOpen = false;
}

bool TKestruneManager::Start() {
  Logger->Add("** Start");
  ReleaseWorkers();

  FTimeAnchor = TakeTimeAnchor();
  // A new capture: no reader runs now, and the one started below counts
  // everything from its first byte.
  FParser->ResetLinkStats();
  FStats->Reset(Settings != nullptr ? Settings->Rate.load() : 0, FTimeAnchor.Tick);
  // The reader runs before the init command goes out, so that its
  // acknowledgement can be read.
  ReaderThread.reset(new TKestruneThreadRead(*PortHandle));
  ReaderThread->Logger = Logger;
  ReaderThread->Parser = FParser.get();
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
  TaskThread->Resume();
  return true;
}

bool TKestruneManager::RequestRate(int32_t rate) {
  if (!TaskThread) return false;
  TaskThread->RequestRate(rate);
  return true;
}

bool TKestruneManager::TakeRateResult(int32_t& rate, bool& acknowledged) {
  return TaskThread && TaskThread->TakeRateResult(rate, acknowledged);
}

void TKestruneManager::Stop() {
  Logger->Add("** Stop");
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
  if (FWatcher != nullptr) FWatcher->Notify();
}

void TKestruneManager::LoadFrame(const TCanFrame& frame, uint16_t subMillis) {
  FTraceList->AddFrame(frame, subMillis);
  FTable->AddFrame(frame);
}
