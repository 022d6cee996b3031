/*
 * Parses and formats the layer list and runs the enabled decoders as one. TLayerStack is a private
 * sink for its own decoders. Each public call stores the caller's sink in Out, the decoders emit
 * back into Emit, and Emit relabels finished ISO-TP payloads as UDS or OBD-II before passing them
 * on. Plain ISO-TP payloads are dropped when that layer is off.
 */
#include "layers/LayerStack.h"

#include "layers/Obd2.h"

bool ParseLayerList(std::string_view text, TLayerSet& set, std::string& error) {
  TLayerSet result;
  std::size_t start = 0;
  bool any = false;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Each comma-separated piece is one name; an empty piece, as in "isotp," or an empty list, is
    // reported as an unknown layer.
    const std::string_view name = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (name == "all") {
      result.IsoTp = result.Uds = result.Obd2 = result.J1939 = true;
    } else if (name == "canopen") {
      result.CanOpen = true;
    } else if (name == "j1939") {
      result.J1939 = true;
    } else if (name == "isotp") {
      result.IsoTp = true;
    } else if (name == "uds") {
      result.Uds = true;
    } else if (name == "obd2") {
      result.Obd2 = true;
    } else {
      error = "unknown layer '" + std::string(name) + "' (isotp, uds, obd2, j1939, canopen or all)";
      return false;
    }
    any = true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!any) {
    error = "no layer given";
    return false;
  }
  // The caller's set is written only after every name has parsed, so an error leaves it as it was.
  set = result;
  return true;
}

std::string FormatLayerList(const TLayerSet& set) {
  std::string text;
  // Names are written in a fixed order whatever the input order: a set parsed from "j1939,uds"
  // prints as "uds,j1939".
  auto add = [&text](bool on, const char* name) {
    if (!on) return;
    if (!text.empty()) text += ',';
    text += name;
  };
  add(set.IsoTp, "isotp");
  add(set.Uds, "uds");
  add(set.Obd2, "obd2");
  add(set.J1939, "j1939");
  add(set.CanOpen, "canopen");
  return text;
}

TLayerKind ClassifyIsoTpPayload(std::span<const uint8_t> payload, const TLayerSet& set) {
  if (payload.empty()) return TLayerKind::IsoTp;
  if (IsObd2Payload(payload)) return set.Obd2 ? TLayerKind::Obd2 : TLayerKind::IsoTp;
  if (set.Uds && payload[0] >= 0x10) return TLayerKind::Uds;
  return TLayerKind::IsoTp;
}

TLayerStack::TLayerStack(const TLayerSet& set, const TIsoTpConfig& isotp) : FSet(set) {
  // UDS and OBD-II ride on ISO-TP reassembly, so the ISO-TP decoder is built when any of the three
  // is on.
  if (FSet.NeedsIsoTp()) IsoTp = std::make_unique<TIsoTpLayer>(isotp);
  if (FSet.J1939) J1939 = std::make_unique<TJ1939Layer>();
  if (FSet.CanOpen) CanOpen = std::make_unique<TCanOpenLayer>();
}

TLayerStack::~TLayerStack() = default;

void TLayerStack::Feed(const TCanFrame& frame, int64_t micros, int64_t index, TLayerSink& out) {
  // Out must be set before the Expire calls below, because expiring decoders emit too. Expiring
  // first lets timeouts come out before the messages this frame completes.
  Out = &out;
  // Transfers run out of time whatever the frame is.
  if (IsoTp) IsoTp->Expire(micros, *this);
  if (J1939) J1939->Expire(micros, *this);
  if (CanOpen) CanOpen->Expire(micros, *this);
  const bool isotp = IsoTp && IsoTp->Handles(frame);
  if (isotp) IsoTp->Feed(frame, micros, index, *this);
  // A frame ISO-TP handles is not shown to J1939 or CANopen.
  if (J1939 && !isotp) J1939->Feed(frame, micros, index, *this);
  if (CanOpen && !isotp) CanOpen->Feed(frame, micros, index, *this);
  Out = nullptr;
}

void TLayerStack::Expire(int64_t micros, TLayerSink& out) {
  Out = &out;
  if (IsoTp) IsoTp->Expire(micros, *this);
  if (J1939) J1939->Expire(micros, *this);
  if (CanOpen) CanOpen->Expire(micros, *this);
  Out = nullptr;
}

void TLayerStack::Finish(TLayerSink& out) {
  Out = &out;
  if (IsoTp) IsoTp->Finish(*this);
  if (J1939) J1939->Finish(*this);
  if (CanOpen) CanOpen->Finish(*this);
  Out = nullptr;
}

void TLayerStack::Reset() {
  if (IsoTp) IsoTp->Reset();
  if (J1939) J1939->Reset();
  if (CanOpen) CanOpen->Reset();
}

void TLayerStack::Emit(const TLayerMessage& message, std::span<const uint8_t> payload, std::span<const int64_t> frames) {
  if (message.Layer != TLayerKind::IsoTp) {
    Out->Emit(message, payload, frames);
    return;
  }
  // Broken transfers are shown with any of the diagnostic layers; whole ones
  // by the layer that names them.
  TLayerMessage named = message;
  if (message.Error == TLayerError::None) named.Layer = ClassifyIsoTpPayload(payload, FSet);
  // With only uds on, an error-free payload that IsObd2Payload rejects and that starts below 0x10
  // is dropped here, while a broken transfer still goes out labelled ISO-TP.
  if (named.Layer == TLayerKind::IsoTp && message.Error == TLayerError::None && !FSet.IsoTp) return;
  Out->Emit(named, payload, frames);
}
