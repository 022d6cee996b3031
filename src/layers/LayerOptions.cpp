#include "layers/LayerOptions.h"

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
    if (!ParseLayerList(value, options.Set, error)) return TLayerOptionResult::Error;
    options.Enabled = true;
    return TLayerOptionResult::Taken;
  }
  if (args.IsLong("--isotp")) {
    if (!args.Value("--isotp", value, error, "a pair TX:RX[:ext|:mixed[:ADDR]]")) return TLayerOptionResult::Error;
    TIsoTpPair pair;
    if (!ParseIsoTpPair(value, pair, error)) return TLayerOptionResult::Error;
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

TLayerLineWriter::TLayerLineWriter(const TLayerOptions& options, TLayerFormat format)
    : Stack(options.Set, options.IsoTp), Format(format), FFrames(options.Frames) {}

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
  if (Out != nullptr) AppendLayerLine(*Out, Format, message, payload);
}
