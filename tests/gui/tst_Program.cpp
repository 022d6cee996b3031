// The program itself as a child process: a stop request from outside (SIGTERM
// from a logout or kill, SIGINT from Ctrl+C) closes the window the way its
// close button does, so the settings are saved and the program ends cleanly.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "GuiSupport.h"

using namespace GuiTest;

class TProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void StopSignalClosesAndSaves_data();
  void StopSignalClosesAndSaves();
};

void TProgramTest::StopSignalClosesAndSaves_data() {
  QTest::addColumn<QString>("signal");
  QTest::newRow("SIGTERM") << "TERM";
  QTest::newRow("SIGINT") << "INT";
}

void TProgramTest::StopSignalClosesAndSaves() {
  QFETCH(QString, signal);
  TConfigHome home;
  // A rate written in hexadecimal comes back in decimal: proof of a save.
  home.Write("[General]\r\nPort=/dev/ttyUSB9\r\n[CanSettings]\r\nRate=0x1E848\r\n");

  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.Path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(env);
  program.setProgram(BinDir() + QStringLiteral("/KestruneCanMonitor"));
  program.start();
  QVERIFY(program.waitForStarted(10000));
  // The window is up once it has read its settings; a signal that comes
  // earlier waits, blocked, until the window watches for it.
  QTest::qWait(500);
  QCOMPARE(program.state(), QProcess::Running);

  QCOMPARE(QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-") + signal, QString::number(program.processId())}),
           0);
  QVERIFY(program.waitForFinished(30000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
  const QByteArray file = home.Read();
  QVERIFY2(file.contains("Rate=125000\r\n"), file.constData());
  QVERIFY2(file.contains("Port=/dev/ttyUSB9\r\n"), file.constData());
}

QTEST_MAIN(TProgramTest)
#include "tst_Program.moc"
