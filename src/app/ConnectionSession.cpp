#include "ConnectionSession.h"

#include <QDateTime>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>

#include <atomic>

#include "StatusBar.h"
#include "config/CanRateList.h"
#include "config/CanSettings.h"
#include "connection/KestruneManager.h"
#include "platform/Tick.h"

namespace {
// A lost line must be seen at a glance, also from across the room.
const QString kLostStyle = QStringLiteral("QLabel { color: white; background: #b00020; padding: 0 4px; }");
const QString kWaitingTip = QStringLiteral("Waiting for the port to come back");

// A rate as the rate box words it ("500 Kbit/sec"), any rate.
QString RateCaption(int32_t rate) {
  return QString::fromStdString(TCanRateItem(static_cast<uint32_t>(rate)).Caption());
}

QString Now() { return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")); }
}  // namespace

TConnectionSession::TConnectionSession(TKestruneManager& manager, TCanSettings& settings, TStatusBar& statusBar,
                                       QPushButton& detectButton, QObject* parent)
    : QObject(parent),
      Settings(settings),
      StatusBar(statusBar),
      DetectButton(detectButton),
      Worker(std::make_unique<TSessionWorker>(manager)) {
  // One queued call at a time carries the worker's news here; the worker
  // never waits for it.
  auto posted = std::make_shared<std::atomic<bool>>(false);
  Worker->OnNews = [this, posted] {
    if (posted->exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this, posted] {
          posted->store(false);
          TakeNews();
        },
        Qt::QueuedConnection);
  };
}

TConnectionSession::~TConnectionSession() { Shutdown(); }

void TConnectionSession::Open(const QString& port) {
  if (FState != TSessionState::Closed || FShutDown) return;
  FPort = port;
  // Told at once, so that the window shows it; the worker's own events follow.
  FState = TSessionState::Opening;
  FCloseAsked = false;
  Worker->Open(port.toStdString());
}

void TConnectionSession::Start() {
  if (FState == TSessionState::Opening) Worker->Start();
}

void TConnectionSession::Close() {
  if (FShutDown) return;
  // Said before the connection's own stop lines, as it always was.
  if (FDetecting) {
    SetDetecting(false);
    emit LogLine(QStringLiteral("Bit rate detection ended"));
  }
  if (FState == TSessionState::Closed) return;
  FState = TSessionState::Closing;
  FCloseAsked = true;
  Worker->Close();
}

void TConnectionSession::Shutdown() {
  if (FShutDown) return;
  FShutDown = true;
  Worker.reset();  // closes a running connection, then the worker ends
  FState = TSessionState::Closed;
}

void TConnectionSession::ChangeRate(int32_t rate) {
  // While connected the adapter is told at once, so that the rate on screen
  // is the rate it runs at.
  if (!Running() || rate == FRateInUse) return;
  Worker->RequestRate(rate);
  FRestoringRate = false;
  StatusBar.Note(QStringLiteral("Setting the bit rate to %1...").arg(RateCaption(rate)));
}

void TConnectionSession::DetectClick() {
  if (FDetecting) {
    Worker->CancelDetection();
    StatusBar.Note(QStringLiteral("Cancelling the bit rate detection..."));
    return;
  }
  if (!Running()) return;
  // Shown at once; the worker says so should the detection not start after all.
  FProgressText.clear();
  SetDetecting(true);
  StatusBar.Note(QStringLiteral("Detecting bit rate..."));
  Worker->StartDetection();
}

void TConnectionSession::SetReconnect(bool on) {
  FReconnect = on;
  if (!FShutDown) Worker->SetReconnect(on);
  if (Lost()) ShowLine(FLostText, on ? kWaitingTip : QString());
}

void TConnectionSession::PortsChanged() {
  if (Waiting()) Worker->PortsChanged();
}

void TConnectionSession::Poll() {
  if (FState != TSessionState::Open) return;
  const TLineStatus line = Worker->Line();
  switch (line.State) {
    case TLineState::Closed:
    case TLineState::Lost:  // told by its event
      return;
    case TLineState::Receiving:
      ShowLine(QStringLiteral("Receiving"));
      return;
    case TLineState::Silent:
      ShowLine(QStringLiteral("No traffic for %1 s").arg((Platform::GetTickCount() - line.Tick) / 1000));
      return;
  }
}

void TConnectionSession::TakeNews() {
  if (!Worker) return;
  for (const TSessionEvent& event : Worker->TakeEvents()) Handle(event);
}

void TConnectionSession::Handle(const TSessionEvent& event) {
  using K = TSessionEvent::TKind;
  switch (event.Kind) {
    case K::State: {
      const TSessionState before = FState;
      FState = event.State;
      if (FState == TSessionState::Open && before == TSessionState::Opening) {
        FReconnections = 0;
        FTries = 0;
        FRestoringRate = false;
        SetRateInUse(Settings.Rate);
        ShowLine(QString());
      }
      if (FState == TSessionState::Closed) ShowLine(QString());
      emit StateChanged(FState);
      if (FState == TSessionState::Open) Poll();
      return;
    }
    case K::PortOpened:
      emit PortOpened();
      return;
    case K::Error:
      if (!FCloseAsked) emit Error(QString::fromStdString(event.Text));
      return;
    case K::Lost: {
      // The loss was decided at its tick, a moment before this news came.
      const uint32_t now = Platform::GetTickCount();
      const QDateTime lostAt = QDateTime::currentDateTime().addMSecs(-static_cast<qint64>(now - event.Tick));
      FLostText = QStringLiteral("Line lost: %1 at %2").arg(FPort, lostAt.toString(QStringLiteral("HH:mm:ss")));
      FState = TSessionState::Lost;  // its state event follows at once
      ShowLine(FLostText, FReconnect ? kWaitingTip : QString());
      emit LogLine(FLostText);
      emit LineLost();
      return;
    }
    case K::TryFailed:
      ++FTries;
      return;
    case K::Reconnected:
      ++FTries;
      ++FReconnections;
      FState = TSessionState::Open;
      emit LogLine(QStringLiteral("Reconnected: %1 at %2").arg(FPort, Now()));
      ShowLine(QStringLiteral("Receiving"));
      // The handshake ran at the rate selected now, which the user may have
      // changed while the adapter was away.
      FRestoringRate = false;
      SetRateInUse(Settings.Rate);
      emit Reconnected();
      return;
    case K::RateResult:
      RateResult(event.Rate, event.Acknowledged);
      return;
    case K::DetectStarted:
      if (!event.Acknowledged && FDetecting) SetDetecting(false);
      return;
    case K::DetectProgress: {
      if (!FDetecting || event.Progress.Try == 0) return;
      const QString text = QStringLiteral("Detecting bit rate: %1 (%2 of %3)")
                               .arg(event.Progress.Rate)
                               .arg(event.Progress.Try)
                               .arg(event.Progress.Total);
      // A note is shown anew only when it changes, so it never flickers.
      if (text != FProgressText) {
        FProgressText = text;
        StatusBar.Note(text);
      }
      return;
    }
    case K::DetectResult:
      if (FDetecting) DetectResult(event.Detect);
      return;
    case K::DetectEnded:
      if (!FDetecting) return;
      SetDetecting(false);
      emit LogLine(QStringLiteral("Bit rate detection ended"));
      return;
  }
}

void TConnectionSession::RateResult(int32_t rate, bool acknowledged) {
  const QString caption = RateCaption(rate);
  if (acknowledged) {
    SetRateInUse(rate);
    if (!FRestoringRate) StatusBar.Note(QStringLiteral("Bit rate set to %1").arg(caption));
    FRestoringRate = false;
    return;
  }
  if (FRestoringRate || rate == FRateInUse) {
    FRestoringRate = false;
    emit LogLine(QStringLiteral("The adapter did not acknowledge the bit rate %1").arg(caption));
    return;
  }
  // The box goes back to the rate in use, and the adapter is told that rate
  // again in case the unanswered command took effect after all.
  const QString text = QStringLiteral("The adapter did not acknowledge the bit rate %1; it stays at %2")
                           .arg(caption, RateCaption(FRateInUse));
  emit LogLine(text);
  StatusBar.Note(text);
  Settings.Rate = FRateInUse;
  emit RateRestored(FRateInUse);
  FRestoringRate = Running();
  if (FRestoringRate) Worker->RequestRate(FRateInUse);
}

void TConnectionSession::DetectResult(const TDetectResult& result) {
  SetDetecting(false);
  if (result.Rate) {
    const QString line = QStringLiteral("Detected bit rate: %1").arg(*result.Rate);
    StatusBar.Note(line);
    emit LogLine(line);
    Settings.Rate = *result.Rate;
    FRestoringRate = false;
    SetRateInUse(*result.Rate);
    emit RateDetected(*result.Rate);
    return;
  }
  QString text;
  if (result.LineLost)
    text = QStringLiteral("Bit rate detection ended: the line was lost");
  else if (result.Cancelled)
    text = QStringLiteral("Bit rate detection cancelled");
  else
    text = QStringLiteral("No traffic at any bit rate");
  if (!result.LineLost && !result.Restored)
    text += QStringLiteral("; the adapter did not acknowledge the bit rate %1 set back").arg(result.PriorRate);
  StatusBar.Note(text);
  emit LogLine(text);
}

void TConnectionSession::SetDetecting(bool detecting) {
  FDetecting = detecting;
  DetectButton.setText(detecting ? QStringLiteral("Cancel") : QStringLiteral("Detect"));
  DetectButton.setToolTip(detecting ? QStringLiteral("Stop the detection and go back to the rate selected before (Ctrl+D)")
                                    : QStringLiteral("Find the bus's bit rate on the open port (Ctrl+D)"));
  emit DetectingChanged(detecting);
}

void TConnectionSession::ShowLine(const QString& text, const QString& toolTip) {
  StatusBar.SetField(TStatusBar::kLine, text, toolTip);
  QLabel* label = StatusBar.Field(TStatusBar::kLine);
  const QString style = Lost() ? kLostStyle : QString();
  if (label->styleSheet() != style) label->setStyleSheet(style);
}

void TConnectionSession::SetRateInUse(int32_t rate) {
  FRateInUse = rate;
  emit RateInUseChanged(rate);
}
