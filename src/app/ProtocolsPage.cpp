#include "ProtocolsPage.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "FindBar.h"
#include "ProtocolsModel.h"
#include "layers/LayerStack.h"
#include "store/KestruneTrace.h"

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
  lvProtocols = new QTreeView(listSide);
  lvProtocols->setObjectName(QStringLiteral("lvProtocols"));
  lvProtocols->setRootIsDecorated(false);
  lvProtocols->setItemsExpandable(false);
  // Every row as high as the first: the view never measures rows it does not show.
  lvProtocols->setUniformRowHeights(true);
  lvProtocols->setAllColumnsShowFocus(true);
  lvProtocols->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvProtocols->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvProtocols->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  lvProtocols->setTextElideMode(Qt::ElideRight);
  FModel = new TProtocolsModel(*FMessages, this);
  lvProtocols->setModel(FModel);
  QHeaderView* header = lvProtocols->header();
  header->setStretchLastSection(true);
  header->setSectionsMovable(false);
  const QFontMetrics metrics(lvProtocols->font());
  auto width = [&metrics](const char* sample) { return metrics.horizontalAdvance(QString::fromUtf8(sample)) + 16; };
  header->resizeSection(TProtocolsModel::kColTime, width("00:00:00.000000"));
  header->resizeSection(TProtocolsModel::kColLayer, width("CANopen"));
  header->resizeSection(TProtocolsModel::kColRoute, width("18DAF110 \xE2\x86\x92 18DA10F1"));
  header->resizeSection(TProtocolsModel::kColService, width("ReadDataByIdentifier negative response"));
  header->resizeSection(TProtocolsModel::kColLength, width("Length"));
  lvProtocols->installEventFilter(this);
  // Following the end, as the Trace page does: scrolling away from the end,
  // or making a line current, stops it; scrolling back to the end starts it.
  connect(lvProtocols->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (!FScrolling) FFollowing = value >= lvProtocols->verticalScrollBar()->maximum();
  });
  connect(lvProtocols->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    if (!FScrolling) FFollowing = false;
  });
  connect(lvProtocols, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { ChooseRow(index.row()); });

  FindBar = new TFindBar(*lvProtocols, [this](int row) { return FModel->RowText(row); }, listSide);
  FindBar->setObjectName(QStringLiteral("ProtocolsFindBar"));
  FindBar->hide();
  listLayout->addWidget(FindBar);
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
  CatchUp->setInterval(0);
  connect(CatchUp, &QTimer::timeout, this, &TProtocolsPage::Update);
  SetSettings(FSettings);
}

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
  const bool layersChanged = !(settings.Layers == FSettings.Layers);
  FSettings = settings;
  Stack = FSettings.Layers.Any() ? std::make_unique<TLayerStack>(FSettings.Layers, FSettings.IsoTp()) : nullptr;
  Restart();
  if (layersChanged) emit LayersChanged(FSettings.Layers);
}

void TProtocolsPage::Restart() {
  Clear();
  Update();
}

void TProtocolsPage::Clear() {
  CatchUp->stop();
  FModel->Clear();
  FFollowing = true;  // a trace that starts afresh is followed again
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
  if (!Stack || List == nullptr || FPaused) {
    CatchUp->stop();
    return;
  }
  const int32_t count = List->Count();
  // Cleared behind the page's back: start over with what the list holds now.
  if (count < FNext) Clear();
  int32_t budget = kStep;
  int32_t n = 0;
  for (const TKestruneTraceItem* run = nullptr; budget > 0 && FNext < count && (run = List->Span(FNext, n)) != nullptr;) {
    n = std::min(n, budget);
    for (int32_t k = 0; k < n; ++k) {
      const TKestruneTraceItem& item = run[k];
      TCanFrame frame;
      frame.Id = item.Id();
      frame.Dlc = item.Dlc();
      std::copy_n(item.DataBytes(), 8, frame.Data);
      frame.Remote = item.Remote();
      frame.Standard = item.Standard();
      frame.TimeStamp = item.TimeStamp();
      FLastMicros = static_cast<int64_t>(item.TimeStamp()) * 1000 + item.SubMillis();
      Stack->Feed(frame, FLastMicros, FNext + k, *FMessages);
    }
    FNext += n;
    budget -= n;
  }
  // Transfers that ran out of time by the newest frame show as timeouts.
  if (FNext > 0) Stack->Expire(FLastMicros, *FMessages);
  ShowNew();
  if (FNext < List->Count())
    CatchUp->start();
  else
    CatchUp->stop();
}

void TProtocolsPage::ShowNew() {
  const int32_t messages = FMessages->Count();
  for (; FPanelsFed < messages; ++FPanelsFed) {
    const TLayerMessage* message = FMessages->ItemAt(FPanelsFed);
    for (const TPanel& panel : Panels)
      if (panel.Feed && message != nullptr) panel.Feed(*message);
  }
  if (FModel->Update() && FFollowing) FollowEnd();
}

void TProtocolsPage::FollowEnd() {
  FScrolling = true;
  lvProtocols->scrollToBottom();
  FScrolling = false;
}

void TProtocolsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Lines that came while another page showed: the view lays them out first.
  QTimer::singleShot(0, this, [this] {
    if (FFollowing) FollowEnd();
  });
}

void TProtocolsPage::SetPaused(bool paused) {
  if (FPaused == paused) return;
  FPaused = paused;
  if (!paused) Update();
}

void TProtocolsPage::SetFilter(const TIdFilter& filter) { FModel->SetFilter(filter); }

void TProtocolsPage::SetTimeText(std::function<QString(int64_t)> text) { FModel->SetTimeText(std::move(text)); }

void TProtocolsPage::AddPanel(const QString& title, QWidget* panel, std::function<void(const TLayerMessage&)> feed,
                              std::function<void()> clear) {
  tbPanels->addTab(panel, title);
  tbPanels->show();
  // The messages so far, so the panel starts where the list stands.
  for (int32_t i = 0; i < FPanelsFed && feed; ++i)
    if (const TLayerMessage* message = FMessages->ItemAt(i)) feed(*message);
  Panels.push_back({std::move(feed), std::move(clear)});
}

void TProtocolsPage::ChooseRow(int row) {
  const TLayerMessage* message = FModel->MessageOfRow(row);
  if (message == nullptr) return;
  QList<qint64> frames;
  frames.reserve(static_cast<qsizetype>(message->IndexCount));
  for (const int64_t frame : message->Frames()) frames << frame;
  if (!frames.isEmpty()) emit FramesChosen(frames);
}

bool TProtocolsPage::CopySelection() {
  QModelIndexList rows = lvProtocols->selectionModel()->selectedRows();
  if (rows.isEmpty() || rows.size() > kCopyLimit) return false;
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList lines;
  lines.reserve(rows.size());
  for (const QModelIndex& index : rows) lines << FModel->RowText(index.row());
  QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
  return true;
}

bool TProtocolsPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvProtocols && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      ChooseRow(lvProtocols->currentIndex().row());
      return true;
    }
    if (key->matches(QKeySequence::Copy)) {
      CopySelection();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
