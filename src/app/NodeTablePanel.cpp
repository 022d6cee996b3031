/*
 * Keeps a tree-widget table in step with a TCanOpenNodes keeper. Add hands each layer message to
 * the keeper, which reports the row it touched and whether that row is new. Show then rewrites
 * only that row's texts from the node's record. New rows are inserted at the keeper's index, so
 * the table's rows and FNodes.Nodes() keep the same order. Clear empties both together so the two
 * never drift apart.
 */
#include "NodeTablePanel.h"

#include <QHeaderView>

#include "layers/CanOpen.h"

namespace {

// Microseconds as seconds with six decimals: 12504000 gives "12.504000".
QString Seconds(int64_t micros) { return QString::number(static_cast<double>(micros) / 1e6, 'f', 6); }

// Upper-case hex, zero-padded to the given digits: Hex(0x8110, 4) gives "8110", Hex(0x11, 2) gives
// "11".
QString Hex(uint32_t value, int digits) {
  return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

TNodeTablePanel::TNodeTablePanel(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(kColumnCount);
  setHeaderLabels({tr("Node"), tr("State"), tr("Last heartbeat"), tr("Last EMCY")});
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  header()->setStretchLastSection(true);
  const QFontMetrics metrics = fontMetrics();
  setColumnWidth(kColNode, metrics.horizontalAdvance(QStringLiteral("Node 127")) + 12);
  setColumnWidth(kColState, metrics.horizontalAdvance(QStringLiteral("Pre-operational")) + 16);
  setColumnWidth(kColHeartbeat, metrics.horizontalAdvance(QStringLiteral("Last heartbeat")) + 16);
}

void TNodeTablePanel::Add(const TLayerMessage& message) {
  bool inserted = false;
  const int row = FNodes.Add(message, inserted);
  // A negative row means the message touched no node, so nothing is inserted or redrawn.
  if (row < 0) return;
  if (inserted) insertTopLevelItem(row, new QTreeWidgetItem());
  Show(row);
}

void TNodeTablePanel::Clear() {
  FNodes.Clear();
  clear();
}

// The row must already exist in both the keeper and the tree; Add inserts it before calling here.
void TNodeTablePanel::Show(int row) {
  const TCanOpenNode& n = FNodes.Nodes()[static_cast<std::size_t>(row)];
  QTreeWidgetItem* item = topLevelItem(row);
  item->setText(kColNode, QString::number(n.Node));
  item->setTextAlignment(kColNode, Qt::AlignRight | Qt::AlignVCenter);
  if (n.HasState) {
    const char* name = CanOpenStateName(n.State);
    // A state without a name shows its raw code as two hex digits.
    item->setText(kColState, name != nullptr ? QString::fromLatin1(name) : tr("State %1").arg(Hex(n.State, 2)));
    item->setText(kColHeartbeat, Seconds(n.HeartbeatMicros));
  } else {
    item->setText(kColState, tr("not heard"));
    item->setText(kColHeartbeat, QString());
  }
  if (n.HasEmcy) {
    QString text = Hex(n.EmcyCode, 4);
    if (const char* name = CanOpenErrorClassName(n.EmcyCode)) text += QLatin1Char(' ') + QString::fromLatin1(name);
    text += tr(" (register %1) at %2").arg(Hex(n.ErrorRegister, 2), Seconds(n.EmcyMicros));
    item->setText(kColEmcy, text);
  }
}
