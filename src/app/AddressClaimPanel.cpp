/*
 * Shows the claims held in FClaims as a flat, single-selection list, one top-level line per claim
 * in the order Claims() gives them. Add hands every layer message to the claim store and redraws
 * only when the store's Add returns true. Redraw trims or pads the lines to the claim count and
 * then rewrites every line's texts. Clear empties the store and the widget together, so the lines
 * never outlive their claims.
 */
#include "AddressClaimPanel.h"

#include <QHeaderView>

namespace {

// Microseconds to seconds with six decimals: 10000 gives "0.010000".
QString Seconds(int64_t micros) { return QString::number(static_cast<double>(micros) / 1e6, 'f', 6); }

}  // namespace

TAddressClaimPanel::TAddressClaimPanel(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(kColumnCount);
  setHeaderLabels({tr("Address"), tr("Identity"), tr("Manufacturer"), tr("Function"), tr("Industry group"),
                   tr("Arbitrary address"), tr("Claimed at")});
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  header()->setStretchLastSection(true);
  const QFontMetrics metrics = fontMetrics();
  setColumnWidth(kColAddress, metrics.horizontalAdvance(QStringLiteral("F9 Off Board Diagnostic-Service Tool #1")) + 16);
  // The middle columns fit their header text; the last column is left out because the header
  // stretches it.
  for (int c = kColIdentity; c < kColTime; ++c)
    setColumnWidth(c, metrics.horizontalAdvance(headerItem()->text(c)) + 16);
}

void TAddressClaimPanel::Add(const TLayerMessage& message) {
  if (FClaims.Add(message)) Redraw();
}

void TAddressClaimPanel::Clear() {
  FClaims.Clear();
  clear();
}

void TAddressClaimPanel::Redraw() {
  const auto& claims = FClaims.Claims();
  // Lines are reused: a claim usually changes one of them.
  while (topLevelItemCount() > static_cast<int>(claims.size())) delete takeTopLevelItem(topLevelItemCount() - 1);
  while (topLevelItemCount() < static_cast<int>(claims.size())) addTopLevelItem(new QTreeWidgetItem());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const TJ1939Claim& c = claims[i];
    QTreeWidgetItem* item = topLevelItem(static_cast<int>(i));
    // Two uppercase hex digits: address 0 gives "00", 254 gives "FE".
    QString address = QStringLiteral("%1").arg(c.Address, 2, 16, QLatin1Char('0')).toUpper();
    if (c.CannotClaim) {
      address += QLatin1Char(' ') + tr("cannot claim");
    } else if (const char* name = J1939AddressName(c.Address)) {
      address += QLatin1Char(' ') + QString::fromLatin1(name);
    }
    item->setText(kColAddress, address);
    item->setText(kColIdentity, QString::number(c.Name.IdentityNumber));
    item->setText(kColManufacturer, QString::number(c.Name.ManufacturerCode));
    item->setText(kColFunction, QString::number(c.Name.Function));
    item->setText(kColIndustryGroup, QString::number(c.Name.IndustryGroup));
    item->setText(kColArbitrary, c.Name.ArbitraryAddressCapable ? tr("yes") : tr("no"));
    item->setText(kColTime, Seconds(c.Micros));
    // Only the numeric columns are right-aligned; the yes/no column and the time keep the default
    // alignment.
    for (int col = kColIdentity; col < kColArbitrary; ++col) item->setTextAlignment(col, Qt::AlignRight | Qt::AlignVCenter);
  }
}
