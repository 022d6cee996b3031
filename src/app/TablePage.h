#pragma once
// The Table page (TabSheet1): one line per identifier and frame kind in
// TableView, and beside it Notch, Clear notches and Clear table. It owns the
// table's choices and keeps them in a section of their own
// ([TableColumns]: one key per optional column shown, and HideSilent), only
// where they differ from the defaults. HideSilent1 is the page's action for
// View > Hide silent identifiers; the window puts it in its menu. The window
// binds Clear table and the view's chosen lines to its handlers.
//
// Thread safety: UI thread only, like every widget.

#include <QWidget>

class QAction;
class QPushButton;
class TIniData;
class TKestruneStats;
class TListViewFrameTable;

class TTablePage : public QWidget {
  Q_OBJECT

 public:
  explicit TTablePage(QWidget* parent = nullptr);

  // The view of the table's lines, with their statistics from stats.
  TListViewFrameTable* CreateTableView(TKestruneStats* stats);
  // The optional columns and the silent-line choice of last time, and what
  // the user chose since, for the settings file.
  void Restore(const TIniData& settings);
  void Remember(TIniData& settings) const;

  QWidget* pTable = nullptr;
  QWidget* Panel6 = nullptr;
  QPushButton* btClearTable = nullptr;
  QPushButton* btNotch = nullptr;         // Ctrl+N: what changes now is noise
  QPushButton* btClearNotches = nullptr;  // Ctrl+Shift+N
  QAction* HideSilent1 = nullptr;         // View > Hide silent identifiers
  TListViewFrameTable* TableView = nullptr;
};
