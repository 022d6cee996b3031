// The main window, mostly without an adapter: its controls and layout,
// start-up from the settings file, the checks before a port is opened, the
// settings written at exit (also when that fails), the port list and
// hot-plug, the rate box, and the About box.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "About.h"
#include "BoxTitle.h"
#include "LogView.h"
#include "FilterBar.h"
#include "PlotPage.h"
#include "GuiSupport.h"
#include "config/CanSettings.h"
#include "config/IniData.h"
#include "connection/KestruneManager.h"
#include "protocol/KestrunePacket.h"
#include "support/ScriptedAdapter.h"

using namespace GuiTest;

class TMainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void ControlsAndLayout();
  void DataColumnTakesTheWidth();
  void StartUpFromSettings_data();
  void StartUpFromSettings();
  void OpenRefusesBadNames_data();
  void OpenRefusesBadNames();
  void OpenFailureShowsTheConnectionsText();
  void SettingsSavedAtExit();
  void SaveFailureIsShownAndShutdownGoesOn();
  void RefreshButtonEmptiesTheText();
  void HotPlugRefreshesAndKeepsTheText();
  void RateBoxCannotBeTypedInto();
  void AboutBox();
  void LogPageFromTheViewMenu();
  void LongPortNamesAreElidedInTheMiddle();
  void CopyingTooManyTraceLinesPointsToSave();
  void LogLinesShowTheirTime();
  void LongTextsAreShownWhole();
  void PlaceColumnsAndFoldersSurviveARestart();
  void AltKeysReachTheFilterAndTheFileMenu();
};

void TMainWindowTest::ControlsAndLayout() {
  TConfigHome home;
  TWindow w;
  TfmMain& f = *w;
  QCOMPARE(f.windowTitle(), QStringLiteral("KestruneCanMonitor"));
  QCOMPARE(f.size(), QSize(928, 480));
  // Centred, yet never with its top left corner off the screen (the
  // offscreen platform's screen, 800 by 600, is narrower than the window).
  const QRect area = f.screen()->availableGeometry();
  QVERIFY2(f.x() >= area.left() && f.y() >= area.top(), qPrintable(QStringLiteral("at %1,%2").arg(f.x()).arg(f.y())));

  // Every designed control can be found by its name.
  for (const char* name : {"Panel1", "GroupBox1", "cbComPort", "btUpdatePortList", "btPort", "GroupBox2", "Label2",
                           "cbCanRate", "Panel2", "pcData", "TabSheet1", "Panel6", "btClearTable", "pTable",
                           "TabSheet2", "Panel5", "cbTraceAutoscroll", "btSaveTrace", "btClearTrace", "GroupBox3",
                           "mTrace", "TabSheet3", "Panel4", "btClearLog", "mLog", "MainMenu1", "tmUpdate"})
    QVERIFY2(f.findChild<QObject*>(QLatin1String(name)), name);

  QCOMPARE(f.Panel1->width(), 193);
  QCOMPARE(f.GroupBox1->height(), 80);
  QCOMPARE(f.GroupBox2->height(), 80);
  for (QWidget* panel : {f.Panel4, f.Panel5, f.Panel6}) QCOMPARE(panel->width(), 112);
  QCOMPARE(f.GroupBox1->title(), QStringLiteral("COM Port"));
  QCOMPARE(f.GroupBox2->title(), QStringLiteral("CAN-Settings"));
  QCOMPARE(f.Label2->text(), QStringLiteral("Rate"));
  QCOMPARE(f.btPort->text(), QStringLiteral("OPEN"));
  QVERIFY(f.cbComPort->isEditable());
  QVERIFY(!f.cbCanRate->isEditable());
  QCOMPARE(f.cbCanRate->count(), 15);
  QCOMPARE(f.cbCanRate->itemText(0), QStringLiteral("5 Kbit/sec"));
  QCOMPARE(f.cbCanRate->itemText(14), QStringLiteral("1 Mbit/sec"));

  QCOMPARE(f.pcData->count(), 5);
  QCOMPARE(f.pcData->currentIndex(), 0);
  QCOMPARE(f.pcData->tabText(0), QStringLiteral("Table"));
  QCOMPARE(f.pcData->tabText(1), QStringLiteral("Trace"));
  QCOMPARE(f.pcData->tabText(2), QStringLiteral("Plot"));
  QCOMPARE(f.pcData->tabText(3), QStringLiteral("Protocols"));
  QCOMPARE(f.pcData->tabText(4), QStringLiteral("Log"));
  QVERIFY(f.pcData->isTabVisible(0) && f.pcData->isTabVisible(1) && f.pcData->isTabVisible(2));
  QVERIFY(f.pcData->isTabVisible(3));  // the diagnostic layers are on at first
  QVERIFY(!f.pcData->isTabVisible(4));
  QCOMPARE(f.btClearTable->text(), QStringLiteral("Clear table"));
  QCOMPARE(f.btClearTrace->text(), QStringLiteral("Clear trace"));
  QCOMPARE(f.btSaveTrace->text(), QStringLiteral("Save trace..."));
  // On the Trace page's panel, right above Clear trace.
  QCOMPARE(f.btSaveTrace->parentWidget(), f.Panel5);
  QCOMPARE(f.Panel5Buttons->indexOf(f.btSaveTrace) + 1, f.Panel5Buttons->indexOf(f.btClearTrace));
  QCOMPARE(f.btClearLog->text(), QStringLiteral("Clear log"));
  QCOMPARE(f.cbTraceAutoscroll->text(), QStringLiteral("Autoscroll"));
  QVERIFY(f.cbTraceAutoscroll->isChecked());
  QVERIFY(f.Autoscroll());
  QVERIFY(f.mLog->isReadOnly());
  // The memos line their columns up: every character their lines use is
  // drawn at the same advance (whatever fontconfig calls the font).
  for (QWidget* memo : {static_cast<QWidget*>(f.mTrace), static_cast<QWidget*>(f.mLog)}) {
    const QFontMetrics metrics(memo->font());
    const int advance = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char c = ' '; c <= '~'; ++c)
      QVERIFY2(metrics.horizontalAdvance(QLatin1Char(c)) == advance,
               qPrintable(QStringLiteral("'%1' in %2").arg(QLatin1Char(c)).arg(QFontInfo(memo->font()).family())));
  }

  QCOMPARE(f.About1->text(), QStringLiteral("About"));
  QVERIFY(f.menuBar()->actions().contains(f.About1));
  QCOMPARE(f.tmUpdate->interval(), 100);
  QVERIFY(!f.tmUpdate->isActive());

  // The table view fills the Table page's panel, with its five columns.
  QCOMPARE(f.TableView->parentWidget(), f.pTable);
  QVERIFY(!f.TableView->rootIsDecorated());
  int shown = 0;
  for (int c = 0; c < f.TableView->model()->columnCount(); ++c) shown += !f.TableView->header()->isSectionHidden(c);
  QCOMPARE(shown, 5);
  const QStringList captions{"ID", "DLC", "Data", "Count", "Period"};
  for (int c = 0; c < 5; ++c) QCOMPARE(f.TableView->model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
  QVERIFY(f.TableView->columnWidth(0) >= 60);
  QCOMPARE(f.TableView->columnWidth(1), 36);
  QVERIFY(f.TableView->columnWidth(3) >= 50);
  QCOMPARE(f.TableView->columnWidth(4), 50);
}

void TMainWindowTest::DataColumnTakesTheWidth() {
  TConfigHome home;
  TWindow w;
  TListViewFrameTable* view = w->TableView;
  auto widths = [view] {
    QList<int> all;
    for (int c = 0; c < 5; ++c) all << view->columnWidth(c);
    return all;
  };
  const QList<int> before = widths();
  QCOMPARE(before[0] + before[1] + before[2] + before[3] + before[4], view->viewport()->width());

  w->resize(1200, 480);
  QTRY_VERIFY(widths()[2] > before[2]);
  const QList<int> after = widths();
  QCOMPARE(after[2] - before[2], 1200 - 928);
  for (int c : {0, 1, 3, 4}) QCOMPARE(after[c], before[c]);
}

void TMainWindowTest::StartUpFromSettings_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QStringList>("ports");
  QTest::addColumn<QString>("portText");
  QTest::addColumn<int>("rateIndex");
  QTest::addColumn<int>("rate");

  QTest::newRow("no file: first port, default rate")
      << QByteArray() << QStringList{OsPort("/dev/ttyUSB0", "COM1"), OsPort("/dev/ttyUSB1", "COM2")}
      << OsPort("/dev/ttyUSB0", "COM1") << 9 << 250000;
  QTest::newRow("no file, no ports") << QByteArray() << QStringList{} << "" << 9 << 250000;
  QTest::newRow("stored port not present is shown anyway")
      << QByteArray("[General]\r\nPort=/dev/ttyACM7\r\n[CanSettings]\r\nRate=125000\r\n")
      << QStringList{OsPort("/dev/ttyUSB0", "COM1")} << "/dev/ttyACM7" << 7 << 125000;
  QTest::newRow("rate not in the list: nothing selected, rate kept")
      << QByteArray("[General]\r\nPort=/dev/ttyUSB0\r\n[CanSettings]\r\nRate=12345\r\n") << QStringList{}
      << "/dev/ttyUSB0" << -1 << 12345;
  QTest::newRow("hexadecimal rate") << QByteArray("[CanSettings]\r\nRate=$F4240\r\n") << QStringList{} << "" << 14
                                    << 1000000;
}

void TMainWindowTest::StartUpFromSettings() {
  QFETCH(QByteArray, file);
  QFETCH(QStringList, ports);
  QFETCH(QString, portText);
  QFETCH(int, rateIndex);
  QFETCH(int, rate);

  TConfigHome home;
  if (!file.isEmpty()) home.Write(file);
  std::vector<std::string> names;
  for (const QString& p : ports) names.push_back(p.toStdString());
  TWindow w(names);
  QCOMPARE(w->cbComPort->count(), ports.size());
  QCOMPARE(w->cbComPort->currentText(), portText);
  QCOMPARE(w->cbCanRate->currentIndex(), rateIndex);
  QCOMPARE(w->Settings().Rate, rate);
  QVERIFY(QFile::exists(home.SettingsFile()));

  // The stored rate is what the adapter would be sent until the user picks one.
  w.Destroy();
  QVERIFY(home.Read().contains(QByteArray("Rate=") + QByteArray::number(rate)));
  // Sections of the window's own choices appear only once a choice is made.
  QVERIFY2(!home.Read().contains("[TableColumns]") && !home.Read().contains("[Connection]"), home.Read().constData());
}

void TMainWindowTest::OpenRefusesBadNames_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("error");
  QTest::newRow("empty") << "" << "Port is not selected";
  QTest::newRow("blanks and control characters") << " \t \r" << "Port is not selected";
  QTest::newRow("lower-case com3") << "com3" << "Incorrect name of COM port";
#ifdef Q_OS_WIN
  QTest::newRow("a device path") << "/dev/ttyUSB0" << "Incorrect name of COM port";
#else
  QTest::newRow("a Windows name") << "  COM3  " << "Incorrect name of COM port";
#endif
}

void TMainWindowTest::OpenRefusesBadNames() {
  QFETCH(QString, text);
  QFETCH(QString, error);
  TConfigHome home;
  TWindow w;
  w->cbComPort->setEditText(text);
  ClickPort(w);
  QCOMPARE(w.Messages.size(), size_t{1});
  QCOMPARE(w.Messages[0].Title, QStringLiteral("KestruneCanMonitor - Error!"));
  QCOMPARE(w.Messages[0].Text, error);
  QTRY_VERIFY_WITH_TIMEOUT(!w->Session->Connected(), 5000);
  QCOMPARE(w->btPort->text(), QStringLiteral("OPEN"));
  QVERIFY(w->cbComPort->isEnabled());

  // A refused name is not remembered.
  w.Destroy();
  QVERIFY2(home.Read().contains("Port=\r\n"), home.Read().constData());
}

void TMainWindowTest::OpenFailureShowsTheConnectionsText() {
  TConfigHome home;
  TWindow w;
  const QString missing = OsPort("/dev/kestrune-no-such-port", "COM97");
  w->cbComPort->setEditText(missing);
  ClickPort(w);
  QCOMPARE(w.Messages.size(), size_t{1});
  const QString text = w.Messages[0].Text;
  QCOMPARE(text, QString::fromStdString(w->Connection().LastError()).replace(QLatin1Char('\r'), QLatin1Char('\n')));
  QVERIFY2(text.startsWith(QStringLiteral("Opening port is failed!\nPort: ") + missing + QStringLiteral(", ErrorCode: ")),
           qPrintable(text));
  QVERIFY(!text.contains(QLatin1Char('\r')));
  QCOMPARE(w->btPort->text(), QStringLiteral("OPEN"));
  QVERIFY(!w->tmUpdate->isActive());
}

void TMainWindowTest::SettingsSavedAtExit() {
  TConfigHome home;
  // Keys and sections of others survive; only Port and Rate change.
  home.Write("; kept\r\n[Other]\r\nKey=Value\r\n[General]\r\nPort=/dev/ttyS0\r\n[CanSettings]\r\nRate=0x1E848\r\n");
  {
    TWindow w;
    QCOMPARE(w->Settings().Rate, 125000);
    // Picking a rate and typing a name without opening remembers nothing.
    w->cbCanRate->setCurrentIndex(11);
    w->cbComPort->setEditText(QStringLiteral("/dev/ttyUSB3"));
  }
  const QByteArray text = home.Read();
  QVERIFY2(text.contains("Port=/dev/ttyS0\r\n"), text.constData());
  QVERIFY2(text.contains("Rate=125000"), text.constData());
  QVERIFY(text.contains("; kept\r\n[Other]\r\nKey=Value\r\n"));
}

void TMainWindowTest::SaveFailureIsShownAndShutdownGoesOn() {
  TConfigHome home;
  // A folder where the file should be: nothing can be written there.
  QVERIFY(QDir().mkpath(home.SettingsFile()));
#ifdef Q_OS_WIN
  TSimulator sim;
  KESTRUNE_REQUIRE_SIMULATOR(sim);
  const std::string port = sim.Port().toStdString();
#else
  TestSupport::TScriptedAdapter adapter;
  adapter.Ack(TKestrunePacketInit::kId, 5);
  adapter.Ack(TKestrunePacketSetRate::kId, 5);
  const std::string port = adapter.PortPath();
#endif
  std::vector<TMessage> messages;
  {
    TWindow w;
    QCOMPARE(w->Settings().Rate, 250000);
    w->cbComPort->setEditText(QString::fromStdString(port));
    w->btPort->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->Session->Running(), 5000);
    w.Destroy();
    messages = w.Messages;
  }
  QCOMPARE(messages.size(), size_t{1});
  QCOMPARE(messages[0].Title, QStringLiteral("KestruneCanMonitor"));
  QCOMPARE(messages[0].Text, QStringLiteral("Unable to write to ") + home.SettingsFile() + QLatin1Char('.'));
  // The shutdown went on: threads stopped, port closed.
  TKestruneManager other;
  QVERIFY2(other.OpenPort(port), other.LastError().c_str());
  other.ClosePort();
}

void TMainWindowTest::RefreshButtonEmptiesTheText() {
  TConfigHome home;
  const QString usb0 = OsPort("/dev/ttyUSB0", "COM1");
  const QString usb2 = OsPort("/dev/ttyUSB2", "COM2");
  const QString usb10 = OsPort("/dev/ttyUSB10", "COM10");
  TWindow w({usb0.toStdString()});
  w->cbComPort->setEditText(QStringLiteral("/dev/ttyACM0"));
  *w.Ports = {usb10.toStdString(), usb2.toStdString()};
  QTest::mouseClick(w->btUpdatePortList, Qt::LeftButton);
  QCOMPARE(w->cbComPort->currentText(), QString());
  QCOMPARE(w->cbComPort->count(), 2);
  QCOMPARE(w->cbComPort->itemText(0), usb2);
  QCOMPARE(w->cbComPort->itemText(1), usb10);
}

void TMainWindowTest::HotPlugRefreshesAndKeepsTheText() {
  TConfigHome home;
  auto monitor = std::make_unique<TFakePortMonitor>(true);
  TFakePortMonitor* fake = monitor.get();
  QVERIFY(fake->Handle() >= 0);
  const QString usb0 = OsPort("/dev/ttyUSB0", "COM3");
  const QString acm0 = OsPort("/dev/ttyACM0", "COM1");
  TWindow w({usb0.toStdString()}, std::move(monitor));
  w->cbComPort->setEditText(QStringLiteral("/dev/my-adapter"));

  *w.Ports = {usb0.toStdString(), acm0.toStdString()};
  fake->Fire();
  QTRY_COMPARE_WITH_TIMEOUT(w->cbComPort->count(), 2, 10000);
  QCOMPARE(w->cbComPort->itemText(0), acm0);
  QCOMPARE(w->cbComPort->currentText(), QStringLiteral("/dev/my-adapter"));
  QCOMPARE(fake->Taken, 1);

  // A removal, while the box holds a picked entry.
  w->cbComPort->setCurrentIndex(0);
  *w.Ports = {usb0.toStdString()};
  fake->Fire();
  QTRY_COMPARE_WITH_TIMEOUT(w->cbComPort->count(), 1, 10000);
  QCOMPARE(w->cbComPort->itemText(0), usb0);
  QCOMPARE(w->cbComPort->currentText(), acm0);
}

void TMainWindowTest::RateBoxCannotBeTypedInto() {
  TConfigHome home;
  TWindow w;
  QCOMPARE(w->cbCanRate->currentIndex(), 9);
  w->cbCanRate->setFocus();
  QTest::keyClicks(w->cbCanRate, QStringLiteral("1M8"));
  QCOMPARE(w->cbCanRate->currentIndex(), 9);

  // Picking from the list sets the rate that the next OPEN sends; no
  // selection gives 0; the keyboard still picks from the list.
  w->cbCanRate->setCurrentIndex(14);
  QCOMPARE(w->CanSettings().Rate.load(), 1000000);
  w->cbCanRate->setCurrentIndex(-1);
  QCOMPARE(w->CanSettings().Rate.load(), 0);
  w->cbCanRate->setCurrentIndex(3);
  QTest::keyClick(w->cbCanRate, Qt::Key_Down);
  QCOMPARE(w->cbCanRate->currentIndex(), 4);
  QCOMPARE(w->CanSettings().Rate.load(), 50000);
}

void TMainWindowTest::AboutBox() {
  TConfigHome home;
  TWindow w;
  int shown = 0;
  std::vector<QUrl> opened;
  w->AboutBoxHook = [&](TfmAbout& box) {
    ++shown;
    box.OpenUrl = [&](const QUrl& url) { opened.push_back(url); };
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.windowTitle(), QStringLiteral("About"));
    QCOMPARE(box.lbTitle->text(), QStringLiteral("KestruneCanMonitor"));
    QCOMPARE(box.lbVersion->text(), QStringLiteral("Version: 0.90"));
    QVERIFY(box.Label1->text().startsWith(QStringLiteral("Author: ")));
    QCOMPARE(box.lbLicence->text(), QStringLiteral("Licence: MIT"));
    QCOMPARE(box.lbQtVersion->text(), QStringLiteral("Qt: ") + QLatin1String(qVersion()));
    // Nothing made up: without a contact or a web page from the build,
    // neither line shows, and no text anywhere names a placeholder address.
    QVERIFY(!box.Label2->isVisible());
    QVERIFY(!box.lbSiteLink->isVisible());
    for (QLabel* label : box.findChildren<QLabel*>()) {
      QVERIFY2(!label->text().contains(QStringLiteral(".invalid")), qPrintable(label->text()));
      if (label->isVisible()) QVERIFY(label->geometry().right() < box.Panel2->width() || label == box.lbTitle);
    }
    QCOMPARE(box.lbLicence->y(), 56);
    QVERIFY(box.width() >= 256);
    QCOMPARE(box.height(), 258);
    // The link, when a build has one, opens it and leaves the box open.
    box.lbSiteLinkClick();
    QCOMPARE(opened.size(), size_t{0});
    QVERIFY(box.isVisible());

    QTest::mouseClick(box.btOK, Qt::LeftButton);
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
  };
  w->About1->trigger();
  QCOMPARE(shown, 1);
  QCOMPARE(GetFileVersionText(), QStringLiteral("0.90"));
}

void TMainWindowTest::LogPageFromTheViewMenu() {
  TConfigHome home;
  {
    TWindow w;
    QVERIFY(!w->pcData->isTabVisible(w->pcData->indexOf(w->TabSheet3)));
    QVERIFY(w->Log1->isCheckable() && !w->Log1->isChecked());
    QVERIFY(w->menuBar()->actions().indexOf(w->View1->menuAction()) < w->menuBar()->actions().indexOf(w->About1));
    w->Log1->trigger();
    QVERIFY(w->pcData->isTabVisible(w->pcData->indexOf(w->TabSheet3)));
    // Chosen, it comes to the front.
    QCOMPARE(w->pcData->currentWidget(), w->TabSheet3);
  }
  // Remembered in a section of its own; the designed keys stay as they are.
  QVERIFY2(home.Read().contains("[View]\r\nLog=1\r\n"), home.Read().constData());
  {
    TWindow w;
    QVERIFY(w->Log1->isChecked());
    QVERIFY(w->pcData->isTabVisible(w->pcData->indexOf(w->TabSheet3)));
    w->pcData->setCurrentWidget(w->TabSheet3);
    w->Log1->trigger();  // hiding the page that shows goes back to the first
    QVERIFY(!w->pcData->isTabVisible(w->pcData->indexOf(w->TabSheet3)));
    QCOMPARE(w->pcData->currentIndex(), 0);
  }
  QVERIFY(home.Read().contains("Log=0"));
}

void TMainWindowTest::LongPortNamesAreElidedInTheMiddle() {
#ifdef Q_OS_WIN
  QSKIP("stable device names are Linux's /dev/serial/by-id links; Windows lists COM names");
#endif
  TConfigHome home;
  const std::string longName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  TWindow w({longName + "=/dev/ttyUSB0", "/dev/ttyS0"});
  QCOMPARE(w->cbComPort->count(), 2);
  QCOMPARE(w->cbComPort->itemText(0), QString::fromStdString(longName));
  QCOMPARE(w->cbComPort->itemData(0, TPortComboBox::kDescriptionRole).toString(),
           QStringLiteral("USB serial /dev/ttyUSB0 (/dev/ttyUSB0)"));
  w->cbComPort->setCurrentIndex(0);
  w->btPort->setFocus();
  // Start and end of the name show, the middle gives way; the tooltip and
  // the text itself are whole.
  const QString shown = w->cbComPort->ShownText();
  QVERIFY2(shown.startsWith(QStringLiteral("/dev/")) && shown.endsWith(QStringLiteral("port0")), qPrintable(shown));
  QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
  QCOMPARE(w->cbComPort->currentText(), QString::fromStdString(longName));
  QVERIFY(w->cbComPort->toolTip().startsWith(QString::fromStdString(longName)));
  // And that is what is painted: the picture differs from the plain text's.
  QTest::qWait(50);
  QLineEdit* edit = w->cbComPort->lineEdit();
  const QImage elided = OnScreen(edit);
  edit->setFocus();
  QTest::qWait(50);
  QVERIFY(OnScreen(edit) != elided);
  // A short name is drawn as it is.
  w->cbComPort->setCurrentIndex(1);
  w->btPort->setFocus();
  QCOMPARE(w->cbComPort->ShownText(), QStringLiteral("/dev/ttyS0"));
}

void TMainWindowTest::CopyingTooManyTraceLinesPointsToSave() {
  TConfigHome home;
  TWindow w;
  TCanFrame frame;
  frame.Id = 0x123;
  frame.Standard = true;
  frame.Dlc = 8;
  for (int i = 0; i <= TTraceView::kCopyLimit; ++i) w->Connection().TraceList().AddFrame(frame);
  w->pcData->setCurrentIndex(1);
  w->UpdateTrace();
  w->mTrace->setFocus();
  QTest::keySequence(w->mTrace, QKeySequence::SelectAll);
  QTest::keySequence(w->mTrace, QKeySequence::Copy);
  QCOMPARE(w.Messages.size(), size_t{1});
  QVERIFY2(w.Messages[0].Text.contains(QStringLiteral("Save trace...")), qPrintable(w.Messages[0].Text));
  QVERIFY(w.Messages[0].Text.contains(QString::number(TTraceView::kCopyLimit + 1)));
}

void TMainWindowTest::LogLinesShowTheirTime() {
  TConfigHome home;
  TWindow w;
  auto* log = qobject_cast<TLogView*>(w->mLog);
  QVERIFY(log);
  QTime now(9, 41, 7, 250);
  log->Clock = [&now] { return now; };
  w->Log1->trigger();
  QTest::qWait(50);
  // The time stands in a column of its own, left of the text.
  const QRect column(log->contentsRect().left(), log->contentsRect().top(), log->TimeColumnWidth(),
                     log->fontMetrics().height());
  QVERIFY(log->viewport()->geometry().left() >= column.right());
  const QImage empty = OnScreen(log);
  log->appendPlainText(QStringLiteral("** Start"));
  now = now.addMSecs(1500);
  log->appendPlainText(QStringLiteral("<< [AA C0 23 01]\n>> [AA 55]"));
  QTest::qWait(50);
  QCOMPARE(log->LineTime(0), QTime(9, 41, 7, 250));
  QCOMPARE(log->LineTime(1), QTime(9, 41, 8, 750));
  QCOMPARE(log->LineTime(2), QTime(9, 41, 8, 750));
  // The lines themselves are as they were logged.
  QCOMPARE(log->toPlainText(), QStringLiteral("** Start\n<< [AA C0 23 01]\n>> [AA 55]"));
  const QImage shown = OnScreen(log);
  QVERIFY(Part(empty, column) != Part(shown, column));
  const QRect second = column.translated(0, column.height());
  QVERIFY(Part(shown, column) != Part(shown, second));
  // Clear log empties the column with the text.
  QTest::mouseClick(w->btClearLog, Qt::LeftButton);
  QCOMPARE(log->LineTime(0), QTime());
  QTest::qWait(50);
  QVERIFY(Part(empty, column) == Part(OnScreen(log), column));
}

void TMainWindowTest::LongTextsAreShownWhole() {
  TConfigHome home;
  TWindow w;
  TStatusBar& bar = *w->StatusBar;
  bar.SetField(TStatusBar::kTraffic, QStringLiteral("403 frames/s, bus load 17.4 %"));
  bar.SetField(TStatusBar::kLink, QStringLiteral("Link: 1234567 bytes, 0 noise, 12 service"));
  bar.SetField(TStatusBar::kTrace, QStringLiteral("Trace: 23055 entries, 1.2 MiB"));
  const QString note = QStringLiteral("Paused: the views stand still, frames are still received");
  bar.Note(note);
  QCOMPARE(bar.NoteText(), note);
  // Where the fields leave too little room the note ends in "…" and its
  // tooltip says it all; where there is room, it is all there.
  w->resize(w->minimumSizeHint().width(), 480);
  QTRY_VERIFY(bar.NoteLabel()->text() != note);
  QCOMPARE(bar.NoteLabel()->toolTip(), note);
  w->resize(1600, 480);
  QTRY_COMPARE(bar.NoteLabel()->text(), note);
  QCOMPARE(bar.NoteLabel()->toolTip(), QString());

  // The error box is as wide as its title needs.
  w->MessageBoxHook = nullptr;
  QString title;
  int width = 0;
  int needed = 0;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box);
    title = box->windowTitle();
    width = box->width();
    needed = TitleWidth(*box);
    box->accept();
  });
  w->ShowError(QStringLiteral("Port is not selected"));
  QCOMPARE(title, QStringLiteral("KestruneCanMonitor - Error!"));
  QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
}

// The window's place and size, the table's column widths, and where each
// kind of file dialog starts, as the user left them last time; a place on a
// screen that has gone comes back onto one that exists.
void TMainWindowTest::PlaceColumnsAndFoldersSurviveARestart() {
  TConfigHome home;
  QTemporaryDir root;
  const QString folders[] = {root.filePath(QStringLiteral("dbc")), root.filePath(QStringLiteral("logs")),
                             root.filePath(QStringLiteral("saves")), root.filePath(QStringLiteral("plots"))};
  for (const QString& folder : folders) QVERIFY(QDir().mkpath(folder));
  const QString dbc = folders[0] + QStringLiteral("/car.dbc");
  const QString capture = folders[1] + QStringLiteral("/drive.log");
  for (const auto& [path, text] : {std::pair<QString, QByteArray>{dbc, "VERSION \"\"\nBU_: N\nBO_ 291 Speed: 2 N\n"},
                                   {capture, "(1436509052.249713) can0 100#01\n"}}) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  // Each dialog records the folder it was offered and answers with a file.
  QStringList offered;
  auto answer = [&](TWindow& w) {
    w->OpenFilesDialogHook = [&](const QString& folder, const QString&) {
      offered << folder;
      return QStringList{dbc};
    };
    w->OpenFileDialogHook = [&](const QString& folder, const QString&) {
      offered << folder;
      return capture;
    };
    w->SaveFileDialogHook = [&](const QString& folder, const QString&, QString&) {
      offered << folder;
      return folders[2] + QStringLiteral("/again.log");
    };
    w->PlotPage->SaveFileDialogHook = [&](const QString& folder, const QString&) {
      offered << folder;
      return folders[3] + QStringLiteral("/plot.png");
    };
  };
  auto useEveryDialog = [&](TWindow& w) {
    offered.clear();
    w->LoadDbc1->trigger();
    w->OpenCapture1->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !w->LoadingCapture(); }, 30000));
    w->SaveTrace1->trigger();
    w->PlotPage->btPlotExportPng->click();
    QVERIFY2(w.Messages.empty(), qPrintable(w.ErrorTexts().join('\n')));
  };
  const QRect place(30, 40, 700, 450);
  {
    TWindow w;
    answer(w);
    w->setGeometry(place);
    w->TableView->header()->resizeSection(TFrameTableModel::kColCount, 97);
    useEveryDialog(w);
    const QString start = QDir::homePath();
    QCOMPARE(offered, (QStringList{start, start, folders[1], start}));
    QCOMPARE(w->geometry(), place);
  }
  const QByteArray file = home.Read();
  QVERIFY2(file.contains("[Window]\r\n") && file.contains("Width=700\r\n") && file.contains("[Folders]\r\n"),
           file.constData());
  {
    TWindow w;
    answer(w);
    QCOMPARE(w->geometry(), place);
    QCOMPARE(w->TableView->header()->sectionSize(TFrameTableModel::kColCount), 97);
    useEveryDialog(w);
    QCOMPARE(offered, (QStringList{folders[0], folders[1], folders[2], folders[3]}));
  }

  // Maximized: it comes back maximized, and its normal place is kept for
  // when it is restored.
  {
    TWindow w;
    w->showMaximized();
    QTRY_VERIFY(w->isMaximized());
  }
  QVERIFY2(home.Read().contains("Maximized=1\r\n") && home.Read().contains("Width=700\r\n"), home.Read().constData());
  {
    TWindow w;
    QVERIFY(w->windowState() & Qt::WindowMaximized);
    QCOMPARE(w->normalGeometry(), place);
    w->showNormal();
    QTRY_COMPARE(w->geometry(), place);
  }
  QVERIFY2(!home.Read().contains("Maximized"), home.Read().constData());

  // Left on a screen that is gone, larger than this one: back on this one, whole.
  home.Write("[Window]\r\nLeft=5000\r\nTop=-3000\r\nWidth=3000\r\nHeight=2000\r\n");
  {
    TWindow w;
    const QRect area = w->screen()->availableGeometry();
    // (The window system may still move it by its frame.)
    const QString at = QStringLiteral("%1,%2 %3x%4").arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height());
    QVERIFY2(area.contains(w->frameGeometry().topLeft()), qPrintable(at));
    QVERIFY2(w->width() <= area.width() && w->height() <= area.height(), qPrintable(at));
  }
  // A folder that has gone: its dialog starts at home.
  QVERIFY(QDir(folders[3]).removeRecursively());
  {
    TWindow w;
    answer(w);
    offered.clear();
    w->PlotPage->SaveFileDialogHook = [&](const QString& folder, const QString&) {
      offered << folder;
      return QString();
    };
    w->PlotPage->btPlotExportPng->click();
    QCOMPARE(offered, QStringList{QDir::homePath()});
  }
}

// Alt+L goes to the filter box; Alt+F is the File menu's alone.
void TMainWindowTest::AltKeysReachTheFilterAndTheFileMenu() {
  TConfigHome home;
  TWindow w;
  w->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(w.Window.get()));
  w->TableView->setFocus();
  QTest::keyClick(w->TableView, Qt::Key_F, Qt::AltModifier);
  QTRY_VERIFY(w->File1->isVisible());
  QVERIFY(!w->FilterBar->edFilter->hasFocus());
  QTest::keyClick(w->File1, Qt::Key_Escape);
  QTest::keyClick(w->File1, Qt::Key_Escape);
  QTRY_VERIFY(!w->File1->isVisible());
  w->TableView->setFocus();
  QTest::keyClick(w->TableView, Qt::Key_L, Qt::AltModifier);
  QTRY_VERIFY(w->FilterBar->edFilter->hasFocus());
}

QTEST_MAIN(TMainWindowTest)
#include "tst_MainWindow.moc"
