// The window with the parts of the system that exist on Windows only: the
// device-change watcher's event behind the real port monitor, announced the
// way the system announces a port (WM_DEVICECHANGE to every top-level
// window), and a stop request from the console (Ctrl+C, Ctrl+Break, close)
// seen through its event. (Test code may use Win32 directly to play the system.)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h:
#include <dbt.h>

#include <QComboBox>
#include <QMessageBox>
#include <QTest>

#include <cwchar>

#include "GuiSupport.h"
#include "StopWatcher.h"
#include "platform/Signals.h"

using namespace GuiTest;

namespace {

// The header of a port's arrival or removal, ending in the port's name.
struct TPortHeader {
  explicit TPortHeader(DWORD deviceType) {
    Port.dbcp_size = sizeof(TPortHeader);
    Port.dbcp_devicetype = deviceType;
    std::wcscpy(Port.dbcp_name, L"COM7");
  }
  DEV_BROADCAST_PORT_W Port{};
  wchar_t NameRoom[8] = {};  // what dbcp_name runs on into
};

// To every top-level window of the test's prefix, as the system does.
void Broadcast(WPARAM event, const TPortHeader& header) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&header.Port),
                      SMTO_ABORTIFHUNG, 5000, &result);
}

}  // namespace

class TWindowsSystemTest : public QObject {
  Q_OBJECT

 private slots:
  void PortArrivalRefreshesThePortList();
  void ConsoleStopClosesTheWindowAndSaves();
};

void TWindowsSystemTest::PortArrivalRefreshesThePortList() {
  TConfigHome home;
  std::unique_ptr<Platform::TPortMonitor> monitor = Platform::CreatePortMonitor();
  QVERIFY(monitor);
  TWindow w({"COM1"}, std::move(monitor));
  w->cbComPort->setEditText(QStringLiteral("COM12"));

  // Another kind of device: the list stays as it was.
  *w.Ports = {"COM1", "COM7"};
  Broadcast(DBT_DEVICEARRIVAL, TPortHeader(DBT_DEVTYP_VOLUME));
  QTest::qWait(300);
  QCOMPARE(w->cbComPort->count(), 1);

  // A port arrives: the list is read again, the typed text stays.
  Broadcast(DBT_DEVICEARRIVAL, TPortHeader(DBT_DEVTYP_PORT));
  QTRY_COMPARE_WITH_TIMEOUT(w->cbComPort->count(), 2, 10000);
  QCOMPARE(w->cbComPort->itemText(1), QStringLiteral("COM7"));
  QCOMPARE(w->cbComPort->currentText(), QStringLiteral("COM12"));

  // And leaves.
  *w.Ports = {"COM1"};
  Broadcast(DBT_DEVICEREMOVECOMPLETE, TPortHeader(DBT_DEVTYP_PORT));
  QTRY_COMPARE_WITH_TIMEOUT(w->cbComPort->count(), 1, 10000);
  QCOMPARE(w->cbComPort->currentText(), QStringLiteral("COM12"));
}

void TWindowsSystemTest::ConsoleStopClosesTheWindowAndSaves() {
  TConfigHome home;
  // A rate written in hexadecimal comes back in decimal: proof of a save.
  home.Write("[General]\r\nPort=COM9\r\n[CanSettings]\r\nRate=0x1E848\r\n");
  Platform::TStopRequest request;
  TWindow w;
  TStopWatcher watcher(request, *w);
  // A modal box is open: it goes first, nothing waits for a click.
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("KestruneCanMonitor"), QStringLiteral("open"),
                              QMessageBox::Ok, w.Window.get());
  box->open();
  QVERIFY(QTest::qWaitForWindowExposed(box));

  // What the console's control handler does on Ctrl+C, Ctrl+Break or close.
  // (Wine lets a test program without a terminal raise no console event.)
  QVERIFY(SetEvent(reinterpret_cast<HANDLE>(request.Handle())));
  QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 10000);
  QVERIFY(!box->isVisible());
  QVERIFY(request.Requested());

  w.Destroy();
  const QByteArray file = home.Read();
  QVERIFY2(file.contains("Rate=125000\r\n"), file.constData());
  QVERIFY2(file.contains("Port=COM9\r\n"), file.constData());
}

QTEST_MAIN(TWindowsSystemTest)
#include "tst_WindowsSystem.moc"
