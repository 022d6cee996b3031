/*
 * Builds the Table page as a holder widget for the table with a button panel beneath it. The table
 * view itself is made later by CreateTableView, which also wires Notch, Clear notches and the
 * hide-silent action to it. Restore and Remember read and write the view's choices, so they need
 * CreateTableView to have run first. Clear table is only created and placed here.
 */
#include "TablePage.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>
#include <string>

#include "FrameTableModel.h"
#include "ListViewFrameTable.h"
#include "PageParts.h"
#include "config/IniData.h"

namespace {

// One key per optional column ("1" shown), and HideSilent.
constexpr char kTableColumnsSection[] = "TableColumns";
constexpr char kHideSilentKey[] = "HideSilent";

}  // namespace

TTablePage::TTablePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet1"));
  // ButtonPanel fills this with the panel's button layout.
  QVBoxLayout* buttons = nullptr;
  auto* tableLayout = PageLayout(this);
  pTable = Named(new QWidget, "pTable");
  auto* pTableLayout = new QVBoxLayout(pTable);
  pTableLayout->setContentsMargins(0, 0, 0, 0);
  Panel6 = ButtonPanel("Panel6", buttons);
  btClearTable = Named(new QPushButton(QStringLiteral("Clear table")), "btClearTable");
  btNotch = Named(new QPushButton(QStringLiteral("Notch")), "btNotch");
  btNotch->setToolTip(QStringLiteral("Treat the bits changing now as noise: only other changes light up (Ctrl+N)"));
  btClearNotches = Named(new QPushButton(QStringLiteral("Clear notches")), "btClearNotches");
  btClearNotches->setToolTip(QStringLiteral("Every changing bit lights up again (Ctrl+Shift+N)"));
  buttons->addWidget(btNotch);
  buttons->addWidget(btClearNotches);
  // The stretch pushes Clear table to the far side, away from the two notch buttons.
  buttons->addStretch(1);
  buttons->addWidget(btClearTable);
  // The table gets stretch 1 and the button panel keeps its natural height.
  tableLayout->addWidget(pTable, 1);
  tableLayout->addWidget(Panel6);

  HideSilent1 = new QAction(QStringLiteral("&Hide silent identifiers"), this);
  HideSilent1->setObjectName(QStringLiteral("HideSilent1"));
  // The action is left unconnected here, because the view it controls does not exist until
  // CreateTableView.
  HideSilent1->setCheckable(true);
}

TListViewFrameTable* TTablePage::CreateTableView(TKestruneStats* stats) {
  TableView = Named(new TListViewFrameTable(pTable), "TableView");
  TableView->AddColumns();
  TableView->SetStats(stats);
  pTable->layout()->addWidget(TableView);
  // The view is the receiving context, so these connections end when the view is destroyed.
  connect(btNotch, &QPushButton::clicked, TableView, &TListViewFrameTable::Notch);
  connect(btClearNotches, &QPushButton::clicked, TableView, &TListViewFrameTable::ClearNotches);
  // Toggling the action passes its new state straight to the model's silent-line filter.
  connect(HideSilent1, &QAction::toggled, TableView, [this](bool hide) { TableView->Model().SetHideSilent(hide); });
  return TableView;
}

void TTablePage::Restore(const TIniData& settings) {
  // Only the optional columns are read, and a column is shown only when its key holds exactly "1":
  // a missing key or any other value hides it.
  for (int c = TFrameTableModel::kFirstOptionalColumn; c < TFrameTableModel::kColumnCount; ++c)
    TableView->ChooseColumn(c, settings.Value(kTableColumnsSection, TListViewFrameTable::ColumnKey(c)) == "1");
  // setChecked emits toggled when the state changes, so the model follows through the connection
  // made in CreateTableView.
  HideSilent1->setChecked(settings.Value(kTableColumnsSection, kHideSilentKey) == "1");
}

void TTablePage::Remember(TIniData& settings) const {
  // Only what differs from the defaults: a user who never chose anything
  // keeps a settings file without the section.
  auto onlyChosen = [](bool chosen) { return chosen ? std::optional<std::string>("1") : std::nullopt; };
  // An unchosen column writes nullopt instead of "0", which keeps it out of the section.
  for (int c = TFrameTableModel::kFirstOptionalColumn; c < TFrameTableModel::kColumnCount; ++c)
    settings.SetValue(kTableColumnsSection, TListViewFrameTable::ColumnKey(c), onlyChosen(TableView->ColumnChosen(c)));
  settings.SetValue(kTableColumnsSection, kHideSilentKey, onlyChosen(HideSilent1->isChecked()));
}
