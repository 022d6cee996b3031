#pragma once
// Which protocol layers the window decodes, and the ISO-TP pairs added to
// the standard diagnostic ones: what View > Protocols... chooses, kept in the
// settings file's section [Protocols]:
//
//   [Protocols]
//   Layers=isotp,uds,obd2,j1939     the layers on ("none" for none)
//   IsoTpPairs=6F1:612:ext:12 700:708:mixed:4A   the pairs added, as the tools' --isotp takes them
//
// Only what differs from the defaults is written: a user who never chose
// anything keeps a settings file without the section. Entries that do not
// read are skipped (the defaults stand for an unreadable Layers).
//
// Thread safety: plain values, one thread at a time.

#include "layers/LayerStack.h"

class TIniData;

struct TProtocolsSettings {
  TLayerSet Layers = DefaultLayers();
  std::vector<TIsoTpPair> Pairs;

  // ISO-TP, UDS and OBD-II: they take only the diagnostic identifiers (and
  // the pairs added), so they cost an ordinary bus nothing. J1939 and CANopen
  // would read every 29-bit, or 11-bit, frame as theirs: a user who has such
  // a bus turns them on.
  static TLayerSet DefaultLayers();
  // The ISO-TP configuration of the layers: the standard pairs and the added ones.
  TIsoTpConfig IsoTp() const;

  void Restore(const TIniData& ini);
  void Remember(TIniData& ini) const;
  bool operator==(const TProtocolsSettings&) const = default;
};
