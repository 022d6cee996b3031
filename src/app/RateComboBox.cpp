#include "RateComboBox.h"

#include <QKeyEvent>
#include <QWheelEvent>

TRateComboBox::TRateComboBox(QWidget* parent) : QComboBox(parent) { setEditable(false); }

void TRateComboBox::keyPressEvent(QKeyEvent* event) {
  // Typed characters are discarded, so a rate can only be picked from the
  // list (Space still opens it).
  const QString text = event->text();
  if (!text.isEmpty() && text.at(0).isPrint() && text != QStringLiteral(" ")) {
    event->accept();
    return;
  }
  if (FGuarded) {
    switch (event->key()) {
      case Qt::Key_Down:
        if (event->modifiers() & Qt::AltModifier) break;  // opens the list
        [[fallthrough]];
      case Qt::Key_Up:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_Home:
      case Qt::Key_End:
      case Qt::Key_Left:
      case Qt::Key_Right:
        event->accept();
        return;
      default:
        break;
    }
  }
  QComboBox::keyPressEvent(event);
}

void TRateComboBox::wheelEvent(QWheelEvent* event) {
  if (FGuarded) {
    // Taken here, so that the wheel does not scroll a page under the box either.
    event->accept();
    return;
  }
  QComboBox::wheelEvent(event);
}
