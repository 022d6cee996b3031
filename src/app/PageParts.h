#pragma once
// What the window's pages and panels are built of: named controls, the
// right-hand button panel of the designed width, a page's margin-free layout
// and the fixed-width font of the trace and the log.
//
// Thread safety: UI thread only, like every widget.

#include <QFont>
#include <QString>

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

// The control, with objectName set to its designed name.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

// A right-hand button panel of the designed width; layout gets its buttons.
QWidget* ButtonPanel(const char* name, QVBoxLayout*& layout);

// A page's own layout: side by side, without margins or spacing.
QHBoxLayout* PageLayout(QWidget* page);

// The memos' font: Lucida Console where it is installed, else the platform's
// own fixed-width font, else the first common monospace font found; always
// one that lines columns up where any installed font does.
QFont MemoFont();
