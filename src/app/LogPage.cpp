/*
 * Builds the Log page: a read-only, unwrapped memo, with a Clear log button in a side panel. It
 * moves the logger's queued lines into the memo and reads and writes whether the page is shown,
 * kept as [View] Log.
 */
#include "LogPage.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <string>

#include "LogView.h"
#include "PageParts.h"
#include "config/IniData.h"
#include "store/Logger.h"

namespace {

constexpr char kViewSection[] = "View";
constexpr char kLogKey[] = "Log";

}  // namespace

TLogPage::TLogPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet3"));
  auto* logLayout = PageLayout(this);
  mLog = Named(new TLogView, "mLog");
  mLog->setReadOnly(true);
  mLog->setFont(MemoFont());
  mLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  QVBoxLayout* buttons = nullptr;
  Panel4 = ButtonPanel("Panel4", buttons);
  btClearLog = Named(new QPushButton(QStringLiteral("Clear log")), "btClearLog");
  buttons->addStretch(1);
  buttons->addWidget(btClearLog);
  logLayout->addWidget(mLog, 1);
  logLayout->addWidget(Panel4);
}

void TLogPage::Drain(TLogger& logger) {
  // Returns before touching the memo, so an empty queue adds no empty line.
  if (logger.IsEmpty()) return;
  QStringList lines;
  while (!logger.IsEmpty()) lines << QString::fromStdString(logger.Pop());
  mLog->appendPlainText(lines.join(QLatin1Char('\n')));
}

// A missing key reads as "0", so the page starts hidden; any value but "1" counts as not shown.
bool TLogPage::ShownBefore(const TIniData& settings) { return settings.Value(kViewSection, kLogKey).value_or("0") == "1"; }

void TLogPage::RememberShown(TIniData& settings, bool shown) { settings.SetValue(kViewSection, kLogKey, shown ? "1" : "0"); }
