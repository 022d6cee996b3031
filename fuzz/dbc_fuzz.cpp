// Arbitrary DBC text: the reader must load or refuse it without crashing or
// hanging, and whatever it loads must decode any frame without reading past
// the frame's data and with every decoded signal inside the message.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "decode/DbcDecoder.h"
#include "decode/DecodedWriter.h"

namespace {
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "dbc_fuzz: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TDbcLoad load = TDbcFile::Parse(text, "fuzz.dbc");
  if (!load.File) {
    if (load.Error.empty()) Fail("refused without a message");
    return 0;
  }
  TDbcDecoder decoder;
  const TDbcLoadReport& report = decoder.Add(std::move(load), "fuzz.dbc");
  for (const TDbcWarning& w : report.Warnings) {
    if (w.Text.rfind("line ", 0) != 0) Fail("a warning without its line");
  }
  std::vector<TDecodedSignal> out(decoder.MaxSignals() + 1);
  TDecodedWriter writer(TDecodedFormat::Json, &decoder);
  std::string line;
  std::string summary;
  // Every message, with frames of every length, their bytes from the input.
  for (const auto& file : decoder.Files()) {
    for (const TDbcMessage& m : file->Messages) {
      for (int length = 0; length <= 8; ++length) {
        TCanFrame frame;
        frame.Id = m.Id;
        frame.Standard = !m.Extended;
        frame.Dlc = length;
        for (int i = 0; i < 8; ++i) frame.Data[i] = size > 0 ? data[(static_cast<size_t>(i) * 7 + m.Id) % size] : 0;
        const TDbcMessage* found = nullptr;
        const std::size_t n = decoder.Decode(frame, out.data(), out.size(), &found);
        if (n > out.size()) Fail("more signals than MaxSignals");
        for (std::size_t i = 0; i < n; ++i) {
          if (out[i].Signal->BytesNeeded() > static_cast<uint32_t>(length)) Fail("a signal beyond the data");
        }
        line.clear();
        writer.Frame(line, frame, 0);
        decoder.Summary(frame, summary);
      }
    }
  }
  return 0;
}
