#pragma once
// What the Protocols page's tests share: the page's lines as text, and
// whether a cell is painted as a user sees it.

#include <QAbstractItemModel>
#include <QImage>
#include <QFontMetrics>

#include "GuiSupport.h"
#include "ProtocolsModel.h"
#include "ProtocolsPage.h"

namespace GuiTest {

inline QString ProtocolsCell(TfmMain& w, int row, int column) {
  return w.ProtocolsPage->Model().index(row, 0).data(TProtocolsModel::CellRole(column)).toString();
}

// The first row whose cell in `column` holds `text`; -1 when none.
inline int FindProtocolsRow(TfmMain& w, int column, const QString& text) {
  const TProtocolsModel& model = w.ProtocolsPage->Model();
  for (int row = 0; row < model.rowCount(); ++row)
    if (model.index(row, 0).data(TProtocolsModel::CellRole(column)).toString().contains(text)) return row;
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

// Where a column's text of a line is drawn: the lines are in a fixed-width
// font, each column starting where its title does in the header.
inline QRect CellRect(TfmMain& w, int row, int column) {
  static const char* const kTitles[] = {"Time", "Layer", "From", "Service", "Length", "Summary"};
  TTraceView* view = w.ProtocolsPage->lvProtocols;
  const QModelIndex index = view->model()->index(row, 0);
  const QString line = index.data().toString();
  const QString cell = ProtocolsCell(w, row, column);
  qsizetype at = w.ProtocolsPage->Model().HeaderText().indexOf(QLatin1String(kTitles[column]));
  if (column == TProtocolsModel::kColLength) at += 6 - cell.size();  // right-aligned under its title
  const QFontMetrics metrics(view->font());
  const QRect rect = view->visualRect(index);
  const int x = rect.left() + metrics.horizontalAdvance(line.left(at));
  return QRect(x, rect.top(), metrics.horizontalAdvance(cell) + 6, rect.height());
}

// The page showing, the row current and in view, and its column's text painted there.
inline bool CellPainted(TfmMain& w, int row, int column) {
  w.pcData->setCurrentWidget(w.ProtocolsPage);
  TTraceView* view = w.ProtocolsPage->lvProtocols;
  // Made current, as a user's click does: the view stops following the end.
  view->setCurrentIndex(view->model()->index(row, 0));
  view->scrollTo(view->model()->index(row, 0));
  return QTest::qWaitFor([&] { return Painted(OnScreen(view->viewport()), CellRect(w, row, column)); }, 10000);
}

}  // namespace GuiTest
