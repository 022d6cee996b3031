#pragma once
// What the Protocols page's tests share: the page's lines as text, and
// whether a cell is painted as a user sees it.

#include <QAbstractItemModel>
#include <QImage>
#include <QTreeView>

#include "GuiSupport.h"
#include "ProtocolsModel.h"
#include "ProtocolsPage.h"

namespace GuiTest {

inline QString ProtocolsCell(TfmMain& w, int row, int column) {
  return w.ProtocolsPage->Model().index(row, column).data().toString();
}

// The first row whose cell in `column` holds `text`; -1 when none.
inline int FindProtocolsRow(TfmMain& w, int column, const QString& text) {
  const TProtocolsModel& model = w.ProtocolsPage->Model();
  for (int row = 0; row < model.rowCount(); ++row)
    if (model.index(row, column).data().toString().contains(text)) return row;
  return -1;
}

// Whether the part of `image` inside `rect` holds more than one colour:
// something (text) is painted there, not just the background.
inline bool Painted(const QImage& image, const QRect& rect) {
  const QRect r = rect.intersected(image.rect());
  if (r.isEmpty()) return false;
  const QRgb background = image.pixel(r.topLeft());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (image.pixel(x, y) != background) return true;
  return false;
}

// The page showing, the row scrolled into view, and its cell painted.
inline bool CellPainted(TfmMain& w, int row, int column) {
  w.pcData->setCurrentWidget(w.ProtocolsPage);
  QTreeView* view = w.ProtocolsPage->lvProtocols;
  const QModelIndex index = view->model()->index(row, column);
  view->scrollTo(index);
  return QTest::qWaitFor([&] { return Painted(OnScreen(view->viewport()), view->visualRect(index)); }, 10000);
}

}  // namespace GuiTest
