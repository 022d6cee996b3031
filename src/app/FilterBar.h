#pragma once
// The bar above the pages: the identifier filter box, which applies to the
// Table and Trace pages as the user types, and the Pause button, which
// freezes both views while the capture goes on underneath.
//
// A text that reads applies as it is typed. A text the filter cannot read
// (often one half typed: "1G0", "2AA-1A5" on its way) does not leave the
// table filtered by the valid prefix typed before it: the filter in force is
// the one the user last completed (Enter, leaving the box, or the table's
// menu), none if there was none. The box's frame turns red and its tooltip
// says what is wrong and which filter is in force.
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
  // The text of the filter last completed, empty for none.
  const QString& CompletedText() const { return FCompletedText; }
  // Puts an identifier into the filter as the table's context menu offers it.
  void HideIdentifier(const QString& id);
  void ShowOnlyIdentifier(const QString& id);

  QLineEdit* edFilter = nullptr;
  QPushButton* btPause = nullptr;

 signals:
  void FilterChanged(const TIdFilter& filter);

 private:
  void TextEdited(const QString& text);
  // The text in the box, when it reads, becomes the completed filter.
  void Complete();
  void Apply(const TIdFilter& filter);
  TIdFilter FFilter;
  QString FError;
  TIdFilter FCompleted;
  QString FCompletedText;
};
