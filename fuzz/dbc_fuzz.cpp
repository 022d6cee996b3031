// Arbitrary DBC text: the reader must load or refuse it without crashing or
// hanging, and whatever it loads must decode any frame without reading past
// the frame's data (or a reassembled message's payload) and with every
// decoded signal inside the message.

#include <algorithm>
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
      // Reassembled transport messages of the message's length, a byte more,
      // and 9 bytes, on the heap so that a read past them shows.
      if (!m.Extended) continue;
      for (const uint32_t want : {m.Size, m.Size + 1, 9u}) {
        const std::size_t length = std::min<std::size_t>(want, 1785);
        std::vector<uint8_t> payload(length);
        for (std::size_t i = 0; i < length; ++i) payload[i] = size > 0 ? data[(i * 13 + m.Id) % size] : 0;
        const std::size_t n = decoder.Decode(m.Id, false, payload, out.data(), out.size());
        if (n > out.size()) Fail("more signals than MaxSignals");
        for (std::size_t i = 0; i < n; ++i) {
          if (out[i].Signal->BytesNeeded() > length) Fail("a signal beyond the payload");
        }
      }
    }
  }
  return 0;
}
