#pragma once
// The layer options both command-line tools take, and the writer that puts
// layer lines between (or instead of) their frame lines.
//
//   --layers LIST   isotp,uds,obd2,j1939,canopen, or all (all but canopen)
//   --isotp PAIR    TX:RX[:ext|:mixed[:ADDR]], may be given several times
//   --frames        frame lines too, interleaved in time order
//
// Thread safety: a writer belongs to one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "decode/DbcDecoder.h"
#include "layers/LayerStack.h"
#include "layers/LayerWriter.h"

struct TLayerOptions {
  bool Enabled = false;  // --layers given
  TLayerSet Set;
  TIsoTpConfig IsoTp;
  bool Frames = false;
};

enum class TLayerOptionResult { NotMine, Taken, Error };

// Looks at the scanner's argument (and takes its value); NotMine when it is
// no layer option.
TLayerOptionResult ParseLayerOption(TArgumentScanner& args, TLayerOptions& options, std::string& error);
// After all arguments: --isotp and --frames need --layers.
bool CheckLayerOptions(const TLayerOptions& options, std::string& error);

class TLayerLineWriter final : public TLayerSink {
 public:
  // With `dbc` (loaded files; it must outlive the writer and not change),
  // J1939 lines carry their DBC message and signals, matched by PGN.
  TLayerLineWriter(const TLayerOptions& options, TLayerFormat format, const TDbcDecoder* dbc = nullptr);

  // Before the frame's own line: messages that ran out of time by then.
  void Before(std::string& out, int64_t micros);
  // After it: the messages the frame completes.
  void Feed(std::string& out, const TCanFrame& frame, int64_t micros, int64_t index);
  // End of input.
  void Finish(std::string& out);
  bool ShowFrames() const { return FFrames; }
  uint64_t Messages() const { return FMessages; }

 private:
  void Emit(const TLayerMessage& message, std::span<const uint8_t> payload, std::span<const int64_t> frames) override;

  TLayerStack Stack;
  TLayerFormat Format;
  bool FFrames;
  std::string* Out = nullptr;
  uint64_t FMessages = 0;
  const TDbcDecoder* Dbc;
  std::vector<TDecodedSignal> Signals;  // sized once for the longest message
};
