#pragma once
// A signal of a loaded DBC file as a plotted signal: the matcher of its
// message and an extractor that decodes the signal's physical value.
//
//   const TDbcSignalRef ref = decoder.FindSignal("EngineData", "EngineSpeed");
//   model.Add(PlotMatcherOf(ref), std::make_unique<TPlotDbcExtractor>(ref));
//   // plotted as "0C1 EngineSpeed", unit "rpm"
//
// A frame too short for the signal, or one whose multiplexer selects other
// signals, carries no value: the curve goes straight on to the next that does.
//
// Thread safety: as every extractor, const after construction. The decoder
// that `ref` points into must outlive the extractor.

#include <string>

#include "decode/DbcDecoder.h"
#include "plot/PlotSignal.h"

class TPlotDbcExtractor final : public TPlotExtractor {
 public:
  explicit TPlotDbcExtractor(TDbcSignalRef ref) : Ref(ref) {}
  bool Value(const TKestruneTraceItem& item, double& out) const override { return Ref.Value(item, out); }
  std::string Name() const override { return Ref.Signal().Name; }
  std::string Unit() const override { return Ref.Signal().Unit; }
  const TDbcSignalRef& Signal() const { return Ref; }

 private:
  TDbcSignalRef Ref;
};

// The frames of the signal's message: its identifier and kind.
inline TPlotMatcher PlotMatcherOf(const TDbcSignalRef& ref) { return {ref.Message->Id, !ref.Message->Extended}; }
