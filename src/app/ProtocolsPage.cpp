/*
 * Lays out the Protocols page: a TTraceView over a TProtocolsModel, with a header label and find
 * bar, on the left of a splitter, and a tab widget of side panels on the right. Frames go from the
 * trace list into the TLayerStack, which appends layer messages to FMessages; ShowNew then passes
 * each new message to every panel's feed and announces it to the model. FNext, FPanelsFed and
 * FLastMicros are cursors that Clear resets together; SetSettings and SetTraceList restart
 * decoding from the list's start. Update feeds at most kStep frames and restarts the zero-interval
 * CatchUp timer while frames remain, so a long trace is decoded over several event-loop passes.
 */
#include "ProtocolsPage.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "FindBar.h"
#include "ProtocolsModel.h"
#include "TraceView.h"
#include "layers/LayerStack.h"
#include "store/KestruneTrace.h"

// FMessages exists before the model is built on it below.
TProtocolsPage::TProtocolsPage(QWidget* parent)
    : QWidget(parent), FMessages(std::make_unique<TLayerMessageList>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  Splitter = new QSplitter(Qt::Horizontal, this);
  Splitter->setObjectName(QStringLiteral("spProtocols"));
  Splitter->setChildrenCollapsible(false);

  auto* listSide = new QWidget(Splitter);
  auto* listLayout = new QVBoxLayout(listSide);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(0);
  // The Trace page's view: it paints only the lines in view and keeps
  // nothing per line, so millions of lines cost what a screenful does.
  lvProtocols = new TTraceView(listSide);
  lvProtocols->setObjectName(QStringLiteral("lvProtocols"));
  lvProtocols->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The model keeps a reference to *FMessages, so it must not outlive them.
  FModel = new TProtocolsModel(*FMessages, this);
  lvProtocols->setModel(FModel);
  lbHeader = new QLabel(listSide);
  lbHeader->setObjectName(QStringLiteral("lbProtocolsHeader"));
  lbHeader->setTextFormat(Qt::PlainText);
  lbHeader->setText(FModel->HeaderText());
  // Over the lines' text, which starts a few pixels in; cut off where the
  // page ends, as the lines are, rather than making the window wider.
  lbHeader->setContentsMargins(4, 2, 0, 2);
  lbHeader->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // Lets eventFilter catch Return and Enter in the view.
  lvProtocols->installEventFilter(this);
  connect(lvProtocols, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { ChooseRow(index.row()); });

  // The find bar searches the same text that is painted, through RowText.
  FindBar = new TFindBar(*lvProtocols, [this](int row) { return FModel->RowText(row); }, listSide);
  FindBar->setObjectName(QStringLiteral("ProtocolsFindBar"));
  FindBar->hide();
  listLayout->addWidget(FindBar);
  listLayout->addWidget(lbHeader);
  listLayout->addWidget(lvProtocols, 1);

  tbPanels = new QTabWidget(Splitter);
  tbPanels->setObjectName(QStringLiteral("tbProtocolPanels"));
  tbPanels->hide();
  Splitter->addWidget(listSide);
  Splitter->addWidget(tbPanels);
  Splitter->setStretchFactor(0, 3);
  Splitter->setStretchFactor(1, 1);
  layout->addWidget(Splitter);

  CatchUp = new QTimer(this);
  // Interval 0: fires on the next pass of the event loop, after pending events.
  CatchUp->setInterval(0);
  connect(CatchUp, &QTimer::timeout, this, &TProtocolsPage::Update);
  // FSettings equals itself here, so no LayersChanged is emitted; the stack is built only if a
  // default layer is on.
  SetSettings(FSettings);
}

// The model is a child of the page, and the QWidget base destructor that would delete it runs
// after the FMessages member has been freed; deleting it here keeps it from outliving the messages
// it references.
TProtocolsPage::~TProtocolsPage() {
  // The view and the model go before the messages they show.
  CatchUp->stop();
  lvProtocols->setModel(nullptr);
  delete FModel;
  FModel = nullptr;
}

void TProtocolsPage::SetTraceList(const TKestruneTraceList* list) {
  List = list;
  Restart();
}

void TProtocolsPage::SetSettings(const TProtocolsSettings& settings) {
  // Compared before FSettings is overwritten.
  const bool layersChanged = !(settings.Layers == FSettings.Layers);
  FSettings = settings;
  // The stack is rebuilt on every call, even when the layers did not change, so the new ISO-TP
  // pairs take effect.
  Stack = FSettings.Layers.Any() ? std::make_unique<TLayerStack>(FSettings.Layers, FSettings.IsoTp()) : nullptr;
  Restart();
  if (layersChanged) emit LayersChanged(FSettings.Layers);
}

void TProtocolsPage::Restart() {
  Clear();
  Update();
}

// The model is cleared before the messages its rows point into; Reset makes the stack forget its
// transfers, and each panel's clear runs.
void TProtocolsPage::Clear() {
  CatchUp->stop();
  FModel->Clear();
  FMessages->Clear();
  if (Stack) Stack->Reset();
  FNext = 0;
  FPanelsFed = 0;
  FLastMicros = 0;
  for (const TPanel& panel : Panels)
    if (panel.Clear) panel.Clear();
}

bool TProtocolsPage::CaughtUp() const { return !Stack || List == nullptr || FNext >= List->Count(); }

void TProtocolsPage::Update() {
  // While paused the timer stops; SetPaused(false) calls Update again.
  if (!Stack || List == nullptr || FPaused) {
    CatchUp->stop();
    return;
  }
  const int32_t count = List->Count();
  // Cleared behind the page's back: start over with what the list holds now.
  if (count < FNext) Clear();
  int32_t budget = kStep;
  int32_t n = 0;
  // As used here, Span returns the run of items starting at FNext and sets n to its length. Each
  // run is clipped to the remaining budget: runs of 40000 and 40000 feed 40000 and then 25536, for
  // 65536 in all, and the rest waits for the timer.
  for (const TKestruneTraceItem* run = nullptr; budget > 0 && FNext < count && (run = List->Span(FNext, n)) != nullptr;) {
    n = std::min(n, budget);
    for (int32_t k = 0; k < n; ++k) {
      const TKestruneTraceItem& item = run[k];
      // Milliseconds times 1000 plus the sub-millisecond part gives microseconds: TimeStamp 1500
      // with SubMillis 250 gives 1500250.
      FLastMicros = static_cast<int64_t>(item.TimeStamp()) * 1000 + item.SubMillis();
      // FNext + k is the trace index of this frame.
      Stack->Feed(item.Frame(), FLastMicros, FNext + k, *FMessages);
    }
    FNext += n;
    budget -= n;
  }
  // Transfers that ran out of time by the newest frame show as timeouts.
  if (FNext > 0) Stack->Expire(FLastMicros, *FMessages);
  ShowNew();
  // Count is read again, so frames that arrived during this pass keep the timer running.
  if (FNext < List->Count())
    CatchUp->start();
  else
    CatchUp->stop();
}

// Panels receive the messages, hidden ones included, before the model announces them as rows.
void TProtocolsPage::ShowNew() {
  const int32_t messages = FMessages->Count();
  for (; FPanelsFed < messages; ++FPanelsFed) {
    const TLayerMessage* message = FMessages->ItemAt(FPanelsFed);
    for (const TPanel& panel : Panels)
      if (panel.Feed && message != nullptr) panel.Feed(*message);
  }
  // Checked before Update adds rows.
  const bool first = FModel->rowCount() == 0;
  if (FModel->Update()) {
    if (first) lbHeader->setText(FModel->HeaderText());  // the time column as wide as the first lines' times
    lvProtocols->FollowEnd();
  }
}

void TProtocolsPage::SetLineFont(const QFont& font) {
  lvProtocols->setFont(font);
  lbHeader->setFont(font);
}

void TProtocolsPage::TimeFormatChanged() {
  FModel->TimeFormatChanged();
  lbHeader->setText(FModel->HeaderText());
}

// Deferred until the view has been laid out.
void TProtocolsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Lines that came while another page showed: once the view has its size.
  QTimer::singleShot(0, this, [this] { lvProtocols->FollowEnd(); });
}

// Pausing does not stop the timer directly; the next Update sees FPaused and stops it.
void TProtocolsPage::SetPaused(bool paused) {
  if (FPaused == paused) return;
  FPaused = paused;
  if (!paused) Update();
}

void TProtocolsPage::SetFilter(const TIdFilter& filter) { FModel->SetFilter(filter); }

void TProtocolsPage::SetTimeText(std::function<QString(int64_t)> text) {
  FModel->SetTimeText(std::move(text));
  lbHeader->setText(FModel->HeaderText());
}

// The new feed is first given every message the panels have already had, then registered, so
// ShowNew continues from FPanelsFed. The new tab becomes current only when the current tab is
// hidden.
void TProtocolsPage::AddPanel(const QString& title, QWidget* panel, std::function<void(const TLayerMessage&)> feed,
                              std::function<void()> clear) {
  tbPanels->addTab(panel, title);
  tbPanels->show();
  if (!tbPanels->isTabVisible(tbPanels->currentIndex())) tbPanels->setCurrentWidget(panel);
  // The messages so far, so the panel starts where the list stands.
  for (int32_t i = 0; i < FPanelsFed && feed; ++i)
    if (const TLayerMessage* message = FMessages->ItemAt(i)) feed(*message);
  Panels.push_back({std::move(feed), std::move(clear)});
}

// A widget that is not a tab is ignored. After every change, the panels' side shows only while
// some tab is visible.
void TProtocolsPage::ShowPanel(QWidget* panel, bool shown) {
  const int tab = tbPanels->indexOf(panel);
  if (tab < 0) return;
  tbPanels->setTabVisible(tab, shown);
  if (shown && !tbPanels->isTabVisible(tbPanels->currentIndex())) tbPanels->setCurrentIndex(tab);
  bool any = false;
  for (int i = 0; i < tbPanels->count(); ++i) any = any || tbPanels->isTabVisible(i);
  tbPanels->setVisible(any);
}

// A row outside the model does nothing, and a message with no frames emits no signal.
void TProtocolsPage::ChooseRow(int row) {
  const TLayerMessage* message = FModel->MessageOfRow(row);
  if (message == nullptr) return;
  QList<qint64> frames;
  frames.reserve(static_cast<qsizetype>(message->IndexCount));
  for (const int64_t frame : message->Frames()) frames << frame;
  if (!frames.isEmpty()) emit FramesChosen(frames);
}

// Return or Enter in the view is consumed and acts on the current row; with no current row the row
// is -1 and ChooseRow does nothing.
bool TProtocolsPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvProtocols && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      ChooseRow(lvProtocols->currentIndex().row());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
