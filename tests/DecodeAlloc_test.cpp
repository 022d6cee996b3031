// Decoding runs once per frame, for the trace's "Decode" text, for plots and
// for the live output of the tools: once the buffers have their size, it must
// never touch the heap. This binary replaces the global allocation functions
// with counting ones and decodes frames of every kind.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/DbcDecoder.h"
#include "decode/DecodedWriter.h"
#include "support/CountingAllocator.h"

namespace {

using TestSupport::Allocations;
using TestSupport::Counting;

TEST(DecodeAlloc, CountingSeesAnAllocation) {
  Counting = true;
  void* p = ::operator new(16);
  Counting = false;
  ::operator delete(p);
  EXPECT_EQ(Allocations.exchange(0), 1);
}

TEST(DecodeAlloc, DecodingSummariesAndLinesAllocateNothing) {
  TDbcDecoder decoder;
  const TDbcLoadReport& report = decoder.Load(KESTRUNE_SOURCE_DIR "/examples/kestrune-sim.dbc");
  ASSERT_TRUE(report.Ok) << report.Error;
  std::vector<TCanFrame> frames;
  for (const auto& file : decoder.Files()) {
    for (const TDbcMessage& m : file->Messages) {
      for (int k = 0; k < 8; ++k) {
        TCanFrame f;
        f.Id = m.Id;
        f.Standard = !m.Extended;
        f.Dlc = k == 7 ? 3 : 8;
        f.Remote = k == 6;
        for (int i = 0; i < 8; ++i) f.Data[i] = static_cast<uint8_t>(0x41 * k + 13 * i + (k == 1 ? 0x0C : 0));
        if (m.Id == 0x7E8) {  // an OBD response: mode 0x41, then the PID that selects the signal
          f.Data[1] = 0x41;
          f.Data[2] = static_cast<uint8_t>(k % 2 ? 0x0C : 0x05);
        }
        frames.push_back(f);
      }
    }
  }
  std::vector<TDecodedSignal> out(decoder.MaxSignals());
  TDecodedWriter json(TDecodedFormat::Json, &decoder);
  TDecodedWriter text(TDecodedFormat::Text, &decoder);
  const TDbcSignalRef ref = decoder.FindSignal("ObdResponse", "ObdEngineRpm");
  ASSERT_TRUE(ref.Valid());
  std::string summary, line;
  summary.reserve(4096);
  line.reserve(4096);

  Allocations = 0;
  Counting = true;
  std::size_t signals = 0;
  double sum = 0;
  for (int round = 0; round < 10; ++round) {
    for (const TCanFrame& f : frames) {
      signals += decoder.Decode(f, out.data(), out.size());
      decoder.Summary(f, summary);
      decoder.Summary(TKestruneTraceItem(f), summary);
      line.clear();
      json.Frame(line, f, 1436509052249713);
      line.clear();
      text.Frame(line, f, 1436509052249713);
      double v = 0;
      if (ref.Value(TKestruneTraceItem(f), v)) sum += v;
    }
  }
  Counting = false;
  EXPECT_EQ(Allocations.load(), 0);
  EXPECT_GT(signals, frames.size());
  EXPECT_GT(sum, 0);
}

}  // namespace
