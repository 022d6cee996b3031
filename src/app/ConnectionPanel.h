#pragma once
// The window's top-left panel (Panel1): the port box with its refresh button
// and OPEN/CLOSE, and the CAN settings: the rate box and Detect. It shows the
// connection session's state and restores the port and the rate of last time
// ([General] Port and [CanSettings] Rate); the window remembers them once a
// connection runs at them, and binds the buttons to its handlers.
//
// Thread safety: UI thread only, like every widget.

#include <QWidget>

#include <cstdint>

class QGroupBox;
class QLabel;
class QPushButton;
class QToolButton;
class TCanRateList;
class TComPortListManager;
class TConnectionSession;
class TIniData;
class TPortComboBox;
class TRateComboBox;

class TConnectionPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TConnectionPanel(QWidget* parent = nullptr);

  // The rate box offers the list's rates and selects the one of last time
  // (none when the stored rate is not in the list).
  void RestoreRate(const TIniData& settings, const TCanRateList& rates);
  // The port of last time as the port box's text, else the first port found.
  void RestorePort(const TIniData& settings);
  // The ports found, without a selection and with an empty text.
  void ShowPorts(const TComPortListManager& ports);
  // The rate the adapter runs at, selected without a change being sent.
  void ShowRate(const TCanRateList& rates, int32_t rate);
  // The session's state: OPEN or CLOSE and what may be pressed. A save in
  // progress holds the trace, which OPEN would clear.
  void ShowSession(const TConnectionSession& session, bool saving);

  QGroupBox* GroupBox1 = nullptr;
  TPortComboBox* cbComPort = nullptr;
  QToolButton* btUpdatePortList = nullptr;
  QPushButton* btPort = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Label2 = nullptr;
  TRateComboBox* cbCanRate = nullptr;  // guarded against wheel and arrow keys while connected
  QPushButton* btDetect = nullptr;     // finds the bus's bit rate; "Cancel" while it runs
};
