#pragma once
// The bar above the pages: the identifier filter box, which applies to the
// Table and Trace pages as the user types, and the Pause button, which
// freezes both views while the capture goes on underneath.
//
// A text the filter cannot read leaves the filter as it was, turns the box's
// frame red and says what is wrong in its tooltip.
//
// Thread safety: UI thread only, like every widget.

#include <QWidget>

#include "filter/IdFilter.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TFilterBar : public QWidget {
  Q_OBJECT

 public:
  explicit TFilterBar(QWidget* parent = nullptr);

  const TIdFilter& Filter() const { return FFilter; }
  // The error for the text in the box, empty when it reads.
  const QString& Error() const { return FError; }
  // Puts an identifier into the filter as the table's context menu offers it.
  void HideIdentifier(const QString& id);
  void ShowOnlyIdentifier(const QString& id);

  QLineEdit* edFilter = nullptr;
  QPushButton* btPause = nullptr;

 signals:
  void FilterChanged(const TIdFilter& filter);

 private:
  void TextEdited(const QString& text);
  TIdFilter FFilter;
  QString FError;
};
