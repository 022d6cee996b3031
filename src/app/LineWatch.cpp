/*
 * Turns the connection's line state, read on each Poll, into the status bar's line field. On a
 * loss it logs the loss and, with reconnect on, retries through RetryTimer, port events and
 * SetReconnect until a Reconnect succeeds. FActive, FLost and FReconnect decide what runs: Poll
 * acts only while active and not lost, and TryReconnect only while Waiting holds. Nothing runs
 * before Started, and Stopped ends both watching and waiting.
 */
#include "LineWatch.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <algorithm>

#include "StatusBar.h"
#include "connection/KestruneManager.h"
#include "platform/Tick.h"

namespace {
// A try that took longer than this ran the handshake: opening a port that is
// not there fails at once.
constexpr qint64 kHandshakeRanMs = 250;
// A lost line must be seen at a glance, also from across the room.
const QString kLostStyle = QStringLiteral("QLabel { color: white; background: #b00020; padding: 0 4px; }");
}  // namespace

TLineWatch::TLineWatch(TKestruneManager& connection, TStatusBar& statusBar, QObject* parent)
    : QObject(parent), Connection(connection), StatusBar(statusBar) {
  RetryTimer = new QTimer(this);
  RetryTimer->setInterval(kRetryMs);
  connect(RetryTimer, &QTimer::timeout, this, &TLineWatch::TryReconnect);
}

void TLineWatch::SetReconnect(bool on) {
  FReconnect = on;
  // Outside an active loss only the flag changes; it takes effect at the next loss.
  if (!FActive || !FLost) return;
  ShowLine(FLostText, on ? QStringLiteral("Waiting for the port to come back") : QString());
  if (on) {
    RetryTimer->start();
    // FReconnect is already set, so Waiting holds and the first try runs now rather than a timer
    // interval later.
    TryReconnect();
  } else {
    RetryTimer->stop();
  }
}

bool TLineWatch::Waiting() const { return FActive && FLost && FReconnect; }

void TLineWatch::Started() {
  FActive = true;
  FLost = false;
  FReconnections = 0;
  FTries = 0;
  RetryTimer->stop();
  RetryTimer->setInterval(kRetryMs);
  Poll();
}

void TLineWatch::Stopped() {
  FActive = false;
  FLost = false;
  RetryTimer->stop();
  ShowLine(QString());
}

void TLineWatch::Poll() {
  if (!FActive || FLost) return;
  const TLineStatus line = Connection.LineState();
  const uint32_t now = Platform::GetTickCount();
  switch (line.State) {
    case TLineState::Closed:
      ShowLine(QString());
      return;
    case TLineState::Receiving:
      ShowLine(QStringLiteral("Receiving"));
      return;
    case TLineState::Silent:
      // Milliseconds since line.Tick, cut to whole seconds: 4,500 ms shows as "No traffic for 4
      // s".
      ShowLine(QStringLiteral("No traffic for %1 s").arg((now - line.Tick) / 1000));
      return;
    case TLineState::Lost:
      break;
  }
  // The loss was decided at line.Tick, a moment before this tick saw it.
  const QDateTime lostAt = QDateTime::currentDateTime().addMSecs(-static_cast<qint64>(now - line.Tick));
  const QString port = QString::fromStdString(Connection.PortName());
  // Set before ShowLine, which picks the red style from FLost; it also makes later Polls return at
  // once until a reconnection clears it.
  FLost = true;
  FLostText = QStringLiteral("Line lost: %1 at %2").arg(port, lostAt.toString(QStringLiteral("HH:mm:ss")));
  ShowLine(FLostText, FReconnect ? QStringLiteral("Waiting for the port to come back") : QString());
  Log(FLostText);
  if (OnLost) OnLost();
  if (FReconnect) {
    RetryTimer->start();
    TryReconnect();
  }
}

void TLineWatch::PortsChanged() {
  if (Waiting()) TryReconnect();
}

void TLineWatch::TryReconnect() {
  // FTrying keeps a timer tick or port event that comes during Reconnect from starting a second
  // try inside the first.
  if (!Waiting() || FTrying) return;
  FTrying = true;
  ++FTries;
  QElapsedTimer took;
  took.start();
  const bool back = Connection.Reconnect();
  FTrying = false;
  if (!back) {
    // A slow failure means the handshake ran, so the interval doubles (1000, 2000, 4000, 8000 ms)
    // and stays at kMaxRetryMs; a quick failure, a port that is not there, goes back to kRetryMs.
    const int interval = took.elapsed() >= kHandshakeRanMs ? std::min(RetryTimer->interval() * 2, kMaxRetryMs) : kRetryMs;
    // Restarting only on a change keeps the running timer's phase while the interval stays the
    // same.
    if (interval != RetryTimer->interval()) RetryTimer->start(interval);
    return;
  }
  RetryTimer->stop();
  RetryTimer->setInterval(kRetryMs);
  // Cleared before ShowLine so the red style goes, and so that Poll reports the line again from
  // the next tick.
  FLost = false;
  ++FReconnections;
  Log(QStringLiteral("Reconnected: %1 at %2")
          .arg(QString::fromStdString(Connection.PortName()),
               QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"))));
  ShowLine(QStringLiteral("Receiving"));
  if (OnReconnected) OnReconnected();
}

void TLineWatch::ShowLine(const QString& text, const QString& toolTip) {
  StatusBar.SetField(TStatusBar::kLine, text, toolTip);
  QLabel* label = StatusBar.Field(TStatusBar::kLine);
  const QString style = FLost ? kLostStyle : QString();
  if (label->styleSheet() != style) label->setStyleSheet(style);
}

void TLineWatch::Log(const QString& line) {
  if (OnLog) OnLog(line);
}
