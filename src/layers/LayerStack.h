#pragma once
// The layers switched on, fed together: ISO-TP reassembles, and each payload
// is named by the highest layer that understands it (OBD-II for modes 01..0A
// and their answers, UDS for service IDs 10 and above). J1939 takes the
// 29-bit frames that ISO-TP does not, CANopen the 11-bit ones.
//
//   TLayerStack stack(set, isotpConfig);
//   for each frame: stack.Feed(frame, micros, index, sink);   // sink: a TLayerMessageList, a writer...
//   stack.Finish(sink);
//
// Thread safety: one thread at a time, like the decoders it holds.

#include <memory>
#include <string>
#include <string_view>

#include "layers/IsoTp.h"
#include "layers/CanOpen.h"
#include "layers/J1939.h"
#include "layers/LayerDecoder.h"

struct TLayerSet {
  bool IsoTp = false;
  bool Uds = false;
  bool Obd2 = false;
  bool J1939 = false;
  bool CanOpen = false;  // never in "all": its identifiers overlap ordinary traffic
  bool Any() const { return IsoTp || Uds || Obd2 || J1939 || CanOpen; }
  bool NeedsIsoTp() const { return IsoTp || Uds || Obd2; }
  bool operator==(const TLayerSet&) const = default;
};

// "isotp,uds,obd2,j1939,canopen" in any order; "all" is the first four;
// false with `error` for an unknown name.
bool ParseLayerList(std::string_view text, TLayerSet& set, std::string& error);
std::string FormatLayerList(const TLayerSet& set);

// The layer that names a finished ISO-TP payload, given the layers switched on.
TLayerKind ClassifyIsoTpPayload(std::span<const uint8_t> payload, const TLayerSet& set);

class TLayerStack final : private TLayerSink {
 public:
  TLayerStack(const TLayerSet& set, const TIsoTpConfig& isotp);
  ~TLayerStack() override;

  const TLayerSet& Set() const { return FSet; }
  void Feed(const TCanFrame& frame, int64_t micros, int64_t index, TLayerSink& out);
  void Expire(int64_t micros, TLayerSink& out);
  void Finish(TLayerSink& out);
  void Reset();

 private:
  void Emit(const TLayerMessage& message, std::span<const uint8_t> payload, std::span<const int64_t> frames) override;

  TLayerSet FSet;
  std::unique_ptr<TIsoTpLayer> IsoTp;
  std::unique_ptr<TJ1939Layer> J1939;
  std::unique_ptr<TCanOpenLayer> CanOpen;
  TLayerSink* Out = nullptr;  // during a call only
};
