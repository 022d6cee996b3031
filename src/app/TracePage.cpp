/*
 * Builds the Trace page as a group box holding the trace view, with a button panel of options and
 * actions beneath it. SetTrace attaches the model and adds a hidden find bar above the view.
 * RestoreTimeChoice fills the Trace time menu from the settings and keeps the settings so that
 * later choices are written back. It uses the model set by SetTrace, so SetTrace has to run first.
 */
#include "TracePage.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>
#include <string>

#include "FindBar.h"
#include "PageParts.h"
#include "TraceModel.h"
#include "TraceView.h"
#include "config/IniData.h"

namespace {

constexpr char kViewSection[] = "View";
constexpr char kTraceTimeKey[] = "TraceTime";  // Tick (or none), Seconds, WallClock

}  // namespace

TTracePage::TTracePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet2"));
  auto* traceLayout = PageLayout(this);
  GroupBox3 = Named(new QGroupBox, "GroupBox3");
  auto* traceBoxLayout = new QVBoxLayout(GroupBox3);
  traceBoxLayout->setContentsMargins(2, 2, 2, 2);
  mTrace = Named(new TTraceView, "mTrace");
  mTrace->setFont(MemoFont());
  mTrace->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  traceBoxLayout->addWidget(mTrace);
  // ButtonPanel fills Panel5Buttons with the panel's button layout.
  Panel5 = ButtonPanel("Panel5", Panel5Buttons);
  cbTraceAutoscroll = Named(new QCheckBox(QStringLiteral("Autoscroll")), "cbTraceAutoscroll");
  cbTraceDecode = Named(new QCheckBox(QStringLiteral("Decode")), "cbTraceDecode");
  cbTraceDecode->setToolTip(QStringLiteral("Show each line's message and signals (File > Load DBC...)"));
  btSaveTrace = Named(new QPushButton(QStringLiteral("Save trace...")), "btSaveTrace");
  btRecord = Named(new QPushButton(QStringLiteral("Record...")), "btRecord");
  btRecord->setCheckable(true);
  btRecord->setEnabled(false);
  btRecord->setToolTip(QStringLiteral("Write every frame from now on to a file as it arrives (Ctrl+R)"));
  btClearTrace = Named(new QPushButton(QStringLiteral("Clear trace")), "btClearTrace");
  Panel5Buttons->addWidget(cbTraceAutoscroll);
  Panel5Buttons->addWidget(cbTraceDecode);
  Panel5Buttons->addStretch(1);
  Panel5Buttons->addWidget(btRecord);
  Panel5Buttons->addWidget(btSaveTrace);
  Panel5Buttons->addWidget(btClearTrace);
  // The trace box stretches and the button panel keeps its natural height.
  traceLayout->addWidget(GroupBox3, 1);
  traceLayout->addWidget(Panel5);

  // The menu starts empty; RestoreTimeChoice adds its actions.
  TraceTime1 = Named(new QMenu(QStringLiteral("&Trace time"), this), "TraceTime1");
}

void TTracePage::SetTrace(TKestruneTraceList& list, TTraceModel& model) {
  FModel = &model;
  mTrace->setModel(&model);
  FindBar = new TFindBar(list, model, *mTrace, GroupBox3);
  FindBar->hide();
  // Index 0 puts the find bar above the view; the cast depends on the constructor having given
  // GroupBox3 a QVBoxLayout.
  static_cast<QVBoxLayout*>(GroupBox3->layout())->insertWidget(0, FindBar);
}

void TTracePage::RestoreTimeChoice(TIniData& settings) {
  FSettings = &settings;
  struct TChoice {
    const char* Text;
    const char* Key;
    TTraceTime Mode;
  };
  // Each choice holds its menu text, the value kept in settings, which also ends the action's
  // object name, and the mode it selects.
  static constexpr TChoice kChoices[] = {
      {"&Tick (ms)", "Tick", TTraceTime::Tick},
      {"&Seconds since start", "Seconds", TTraceTime::Seconds},
      {"&Wall clock", "WallClock", TTraceTime::WallClock},
  };
  // A missing key counts as Tick.
  const std::string chosen = settings.Value(kViewSection, kTraceTimeKey).value_or("Tick");
  // The group is exclusive by default, so only one time mode stays checked.
  auto* group = new QActionGroup(TraceTime1);
  for (const TChoice& choice : kChoices) {
    QAction* action = TraceTime1->addAction(QString::fromLatin1(choice.Text));
    // The object name joins the prefix with the key, for example "TraceTimeSeconds".
    action->setObjectName(QStringLiteral("TraceTime") + QLatin1String(choice.Key));
    action->setCheckable(true);
    group->addAction(action);
    const bool on = chosen == choice.Key;
    action->setChecked(on);
    // setChecked does not emit triggered, so the saved mode is applied to the model directly.
    if (on) FModel->SetTimeMode(choice.Mode);
    // The choice is captured by value, because the loop variable does not outlive the loop.
    connect(action, &QAction::triggered, this, [this, choice] {
      FModel->SetTimeMode(choice.Mode);
      // The default stays out of the file.
      if (FSettings)
        FSettings->SetValue(kViewSection, kTraceTimeKey,
                            choice.Mode == TTraceTime::Tick ? std::nullopt : std::optional<std::string>(choice.Key));
    });
  }
  // A saved value that matches no key, for example "Minutes", checks the first action (Tick)
  // without changing the model's mode or rewriting the settings.
  if (!group->checkedAction()) group->actions().constFirst()->setChecked(true);
}
