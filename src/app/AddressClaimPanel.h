#pragma once
// The J1939 address-claim table: one line per claimed address, with the
// name the address goes by, the claimant's NAME in its fields, and when it
// claimed; an ECU that could not claim an address shows as "cannot claim".
//
//   Address       | Identity | Manufacturer | Function | Industry group | AAC | Claimed at
//   00 Engine #1  | 1234     | 171          | 0        | 0              | yes | 0.010000
//   FE cannot claim | 99     | 171          | 130      | 0              | no  | 0.070000
//
// The state keeping is TJ1939Addresses; this view only shows it. Claims are
// rare (rounds at start-up): a claim redraws the table, any other message
// costs a few comparisons.
//
// Thread safety: UI thread only, like every widget.

#include <QTreeWidget>

#include "layers/J1939Addresses.h"

class TAddressClaimPanel : public QTreeWidget {
  Q_OBJECT

 public:
  enum TColumn {
    kColAddress,
    kColIdentity,
    kColManufacturer,
    kColFunction,
    kColIndustryGroup,
    kColArbitrary,
    kColTime,
    kColumnCount
  };

  explicit TAddressClaimPanel(QWidget* parent = nullptr);

  // A layer message (any layer; only J1939 Address Claimed changes the table).
  void Add(const TLayerMessage& message);
  void Clear();
  const TJ1939Addresses& Claims() const { return FClaims; }

 private:
  void Redraw();

  TJ1939Addresses FClaims;
};
