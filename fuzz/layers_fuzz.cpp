// Arbitrary frames through every layer: the decoders must take any sequence
// without crashing, hanging or reading past a frame, and every message they
// finish must be one the writers can put into words.
//
// Input: records of 11 bytes (shorter at the end):
//   [0]     identifier: an index into kIds (the diagnostic identifiers and the
//           user pairs below), or with bit 7 set the identifier of the
//           previous record plus the low bits
//   [1]     flags: bit 0 remote, bits 4..7 DLC (0..15)
//   [2]     time gap in 10 ms steps (so timeouts happen too)
//   [3..10] data bytes

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "layers/LayerMessage.h"
#include "layers/LayerOptions.h"
#include "layers/LayerWriter.h"

namespace {

struct TId {
  uint32_t Id;
  bool Standard;
};

constexpr TId kIds[] = {
    {0x7DF, true}, {0x7E0, true}, {0x7E8, true}, {0x7E1, true}, {0x7E9, true}, {0x18DB33F1, false},
    {0x18DA10F1, false}, {0x18DAF110, false}, {0x6F1, true}, {0x612, true}, {0x700, true}, {0x708, true},
    {0x123, true}, {0x18FEF100, false}, {0x1CECFF03, false}, {0x1CEBFF03, false}, {0x1CEC00F9, false},
    {0x1CECF900, false}, {0x1CEB00F9, false}, {0x18EEFF00, false}, {0x18FECA00, false}, {0x000, true},
    {0x080, true}, {0x081, true}, {0x181, true}, {0x581, true}, {0x601, true}, {0x701, true},
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "layers_fuzz: %s\n", what);
  std::abort();
}

class TCheckingSink final : public TLayerSink {
 public:
  TLayerMessageList& List;
  std::string Text;
  explicit TCheckingSink(TLayerMessageList& list) : List(list) {}
  void Emit(const TLayerMessage& m, std::span<const uint8_t> payload, std::span<const int64_t> frames) override {
    if (payload.size() > 64 * 1024 || frames.size() > m.FrameCount) Fail("message larger than its limits");
    if (m.LastMicros < m.FirstMicros && m.Error == TLayerError::None) Fail("message ends before it starts");
    Text.clear();
    AppendLayerLine(Text, TLayerFormat::Text, m, payload);
    AppendLayerLine(Text, TLayerFormat::Json, m, payload);
    if (Text.empty() || Text.back() != '\n') Fail("no line");
    List.Emit(m, payload, frames);
  }
};

TLayerOptions Options() {
  TLayerOptions options;
  options.Enabled = true;
  std::string error;
  ParseLayerList("all,canopen", options.Set, error);
  for (const char* pair : {"6F1:612:ext", "700:708:mixed"}) {
    TIsoTpPair p;
    if (ParseIsoTpPair(pair, p, error)) options.IsoTp.Pairs.push_back(p);
  }
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TLayerOptions options = Options();
  TLayerStack stack(options.Set, options.IsoTp);
  // One list for all runs: its directories are made once.
  static TLayerMessageList list;
  if (list.Count() > 100000) list.Clear();
  TCheckingSink sink(list);
  int64_t micros = 0;
  int64_t index = 0;
  TId previous = kIds[0];
  for (size_t at = 0; at + 3 <= size; at += 11) {
    const uint8_t* r = data + at;
    TId id = previous;
    if ((r[0] & 0x80) != 0) {
      id.Id = previous.Id + (r[0] & 0x7F);
    } else {
      id = kIds[r[0] % (sizeof kIds / sizeof kIds[0])];
    }
    previous = id;
    TCanFrame frame;
    frame.Id = id.Id;
    frame.Standard = id.Standard;
    frame.Remote = (r[1] & 1) != 0;
    frame.Dlc = r[1] >> 4;
    const size_t bytes = size - at - 3 < 8 ? size - at - 3 : 8;
    std::memcpy(frame.Data, r + 3, bytes);
    micros += int64_t{r[2]} * 10000;
    stack.Feed(frame, micros, index++, sink);
  }
  stack.Finish(sink);
  return 0;
}
