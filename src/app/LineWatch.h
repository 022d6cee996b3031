#pragma once
// The window's side of the line to the adapter: shows in the status bar
// whether frames come ("Receiving"), the bus is quiet ("No traffic for N s")
// or the adapter is gone ("Line lost: PORT at HH:MM:SS"), logs each loss and
// reconnection, and, with Reconnect on, waits for the lost port to come back
// and connects again, so that the same table and trace go on filling.
//
//   TLineWatch watch(connection, *statusBar, window);
//   after a successful OPEN:      watch.Started();
//   on the window's 100 ms timer: watch.Poll();
//   a port monitor's change:      watch.PortsChanged();   // tries at once while waiting
//   CLOSE:                        watch.Stopped();        // also stops waiting
//
// While waiting, a try comes at once after the loss, at each port monitor's
// change (a udev add event, a Windows device arrival) and about once a second
// besides, since a link such as /dev/serial/by-id/... raises no event of its
// own. A try whose port cannot be opened returns at once; one whose port
// opens runs the handshake on the UI thread like OPEN does (a second at
// most). A failed try leaves the connection closed, ready for the next; after
// tries whose handshake went unanswered the timed tries come less often
// (kMaxRetryMs).
//
// Thread safety: UI thread only. It reads the connection's line state, which
// the workers keep in atomics, and never waits for a worker beyond what
// TKestruneManager::Reconnect does.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QTimer;
class TKestruneManager;
class TStatusBar;

class TLineWatch : public QObject {
  Q_OBJECT

 public:
  // How often a lost port is tried when no device event says it is back.
  static constexpr int kRetryMs = 1000;
  // A try whose port opened but whose adapter did not answer held the window
  // for the handshake: the timed tries after it come at twice the interval
  // each time, up to this, so that an adapter that stays mute cannot keep the
  // window busy half of the time. A device event still brings a try at once.
  static constexpr int kMaxRetryMs = 8000;

  TLineWatch(TKestruneManager& connection, TStatusBar& statusBar, QObject* parent = nullptr);

  // Reconnect on a loss (on by default). Switched on while lost, the waiting
  // starts at once; switched off, it ends and the line stays lost until CLOSE.
  void SetReconnect(bool on);
  bool Reconnect() const { return FReconnect; }

  // A connection runs now (after a successful Start): watched from here on.
  void Started();
  // CLOSE: no longer watched; waiting ends; the status field goes.
  void Stopped();
  // The window's timer: the status field, and the loss when it comes.
  void Poll();
  // A serial port came or went: while waiting, try now.
  void PortsChanged();

  // From Started to Stopped, whether or not the port is open now: the window
  // counts as connected (CLOSE, the port box disabled).
  bool Active() const { return FActive; }
  // The line was found lost and no reconnection has succeeded since.
  bool Lost() const { return FLost; }
  // Lost, and trying to connect again.
  bool Waiting() const;
  // Reconnections since Started, and tries (each call of the connection's
  // Reconnect), for the tests and the measuring tools.
  int Reconnections() const { return FReconnections; }
  int Tries() const { return FTries; }

  // Called with each line for the log page (a loss, a reconnection).
  std::function<void(const QString& line)> OnLog;
  // The line was found lost; the connection runs again after a reconnection.
  std::function<void()> OnLost;
  std::function<void()> OnReconnected;

 private:
  void TryReconnect();
  void ShowLine(const QString& text, const QString& toolTip = QString());
  void Log(const QString& line);

  TKestruneManager& Connection;
  TStatusBar& StatusBar;
  QTimer* RetryTimer = nullptr;
  bool FReconnect = true;
  bool FActive = false;
  bool FLost = false;
  bool FTrying = false;  // a try runs (its handshake may process no events, but be safe)
  int FReconnections = 0;
  int FTries = 0;
  QString FLostText;
};
