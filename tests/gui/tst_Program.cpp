// The program as it is run and installed: a stop request from outside
// (SIGTERM from a logout or kill, SIGINT from Ctrl+C) closes the window the way
// its close button does, so the settings are saved and the program ends
// cleanly; cmake --install puts the program, its desktop entry and its icon
// where desktops look for them.

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include "GuiSupport.h"

using namespace GuiTest;

class TProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void StopSignalClosesAndSaves_data();
  void StopSignalClosesAndSaves();
  void InstallPutsTheDesktopFilesInPlace();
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

void TProgramTest::InstallPutsTheDesktopFilesInPlace() {
  QTemporaryDir prefix;
  QProcess install;
  install.start(QStringLiteral(KESTRUNE_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(KESTRUNE_BUILD_DIR), QStringLiteral("--prefix"), prefix.path()});
  QVERIFY(install.waitForFinished(60000));
  QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

  const QString root = prefix.path();
  QVERIFY(QFileInfo(root + QStringLiteral("/bin/KestruneCanMonitor")).isExecutable());
  QFile entry(root + QStringLiteral("/share/applications/kestrune-can-monitor.desktop"));
  QVERIFY(entry.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
  QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
  for (const char* line : {"Type=Application", "Name=KestruneCanMonitor", "Exec=KestruneCanMonitor",
                           "Icon=kestrune-can-monitor", "Terminal=false"})
    QVERIFY2(lines.contains(QLatin1String(line)), line);

  // The icon the entry names, as well-formed SVG.
  QFile icon(root + QStringLiteral("/share/icons/hicolor/scalable/apps/kestrune-can-monitor.svg"));
  QVERIFY(icon.open(QIODevice::ReadOnly));
  QXmlStreamReader svg(&icon);
  QVERIFY(svg.readNextStartElement());
  QCOMPARE(svg.name().toString(), QStringLiteral("svg"));
  while (!svg.atEnd()) svg.readNext();
  QVERIFY2(!svg.hasError(), qPrintable(svg.errorString()));
}

QTEST_MAIN(TProgramTest)
#include "tst_Program.moc"
