/*
 * Parses the shared --layers, --isotp and --frames options and turns layer messages into text
 * lines. TLayerLineWriter owns a TLayerStack and is that stack's sink. Before, Feed and Finish
 * point Out at the caller's string for one stack call. Emit, called back by the stack, appends a
 * line there, decoding J1939 messages against the DBC when one was given.
 */
#include "layers/LayerOptions.h"

#include <algorithm>
#include <string_view>

TLayerOptionResult ParseLayerOption(TArgumentScanner& args, TLayerOptions& options, std::string& error) {
  if (args.Arg() == "--frames") {
    options.Frames = true;
    return TLayerOptionResult::Taken;
  }
  std::string_view value;
  if (args.IsLong("--layers")) {
    if (!args.Value("--layers", value, error, "a list (isotp, uds, obd2, j1939, canopen or all)"))
      return TLayerOptionResult::Error;
    // An invalid list leaves options.Set unchanged and Enabled false.
    if (!ParseLayerList(value, options.Set, error)) return TLayerOptionResult::Error;
    options.Enabled = true;
    return TLayerOptionResult::Taken;
  }
  if (args.IsLong("--isotp")) {
    if (!args.Value("--isotp", value, error, "a pair TX:RX[:ext|:mixed[:ADDR]]")) return TLayerOptionResult::Error;
    TIsoTpPair pair;
    if (!ParseIsoTpPair(value, pair, error)) return TLayerOptionResult::Error;
    // Each --isotp adds a pair, so repeating the option accumulates pairs.
    options.IsoTp.Pairs.push_back(pair);
    return TLayerOptionResult::Taken;
  }
  return TLayerOptionResult::NotMine;
}

bool CheckLayerOptions(const TLayerOptions& options, std::string& error) {
  if (options.Enabled) return true;
  if (options.Frames) {
    error = "--frames needs --layers";
    return false;
  }
  if (!options.IsoTp.Pairs.empty()) {
    error = "--isotp needs --layers";
    return false;
  }
  return true;
}

TLayerLineWriter::TLayerLineWriter(const TLayerOptions& options, TLayerFormat format, const TDbcDecoder* dbc)
    : Stack(options.Set, options.IsoTp),
      Format(format),
      FFrames(options.Frames),
      Dbc(dbc != nullptr && !dbc->Empty() ? dbc : nullptr) {
  // At least one entry, so the buffer handed to Decode is never empty, even without a DBC.
  Signals.resize(Dbc != nullptr ? std::max<std::size_t>(Dbc->MaxSignals(), 1) : 1);
}

void TLayerLineWriter::Before(std::string& out, int64_t micros) {
  Out = &out;
  Stack.Expire(micros, *this);
  Out = nullptr;
}

void TLayerLineWriter::Feed(std::string& out, const TCanFrame& frame, int64_t micros, int64_t index) {
  Out = &out;
  Stack.Feed(frame, micros, index, *this);
  Out = nullptr;
}

void TLayerLineWriter::Finish(std::string& out) {
  Out = &out;
  Stack.Finish(*this);
  Out = nullptr;
}

void TLayerLineWriter::Emit(const TLayerMessage& message, std::span<const uint8_t> payload,
                            std::span<const int64_t> /*frames*/) {
  ++FMessages;
  // Outside Before, Feed and Finish, Out is null and the message is only counted.
  if (Out == nullptr) return;
  if (Dbc == nullptr || message.Layer != TLayerKind::J1939 || message.Error != TLayerError::None) {
    AppendLayerLine(*Out, Format, message, payload);
    return;
  }
  // A reassembled message is looked up as if its PGN came in one frame from
  // its sender: a J1939-marked DBC message matches it whatever the addresses.
  const uint32_t id = JoinJ1939Id({message.Pgn, message.Priority, message.Source, message.Destination});
  TLayerDecoded decoded;
  decoded.Signals = Signals.data();
  // Decode's count is clamped to the buffer size, so readers of decoded.Count never index past
  // Signals.
  decoded.Count = std::min(Dbc->Decode(id, false, payload, Signals.data(), Signals.size(), &decoded.Message),
                           Signals.size());
  AppendLayerLine(*Out, Format, message, payload, &decoded);
}
