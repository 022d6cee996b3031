#pragma once
// The CANopen node table: one line per node heard, by node number, with its
// state as it last reported it, when that was, and its last emergency.
//
//   Node | State       | Last heartbeat | Last EMCY
//   3    | Stopped     | 12.504000      | —
//   5    | Operational | 12.500000      | 8110 Monitoring (register 11) at 11.250000
//
// The state keeping is TCanOpenNodes; this view only shows it. A message
// repaints at most the one line it is about.
//
// Thread safety: UI thread only, like every widget.

#include <QTreeWidget>

#include "layers/CanOpenNodes.h"

class TNodeTablePanel : public QTreeWidget {
  Q_OBJECT

 public:
  enum TColumn { kColNode, kColState, kColHeartbeat, kColEmcy, kColumnCount };

  explicit TNodeTablePanel(QWidget* parent = nullptr);

  // A layer message (any layer; only CANopen heartbeats, boot-ups,
  // guarding answers and emergencies change the table).
  void Add(const TLayerMessage& message);
  void Clear();
  const TCanOpenNodes& Nodes() const { return FNodes; }

 private:
  void Show(int row);

  TCanOpenNodes FNodes;
};
