// The receive parser on arbitrary bytes, with resets in between.
//
// Input: the first byte picks a control value; every later occurrence of that
// value is a ResetBuffer instead of a byte. The bytes between two resets go in
// as single PutByte calls or as PutBytes blocks, alternately.
//
// A small reference model keeps what the parser should have stored since the
// last reset (escape step applied) and, block by block, the windows it should
// deliver. Every delivered frame must be exactly the next expected window: the
// last 21 stored bytes, valid, and read field by field as the layout says.
// The model also splits the received bytes into frame bytes, noise and
// pending bytes, which the parser's link counters must match after every
// block.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "protocol/KestrunePacketParser.h"
#include "protocol/KestruneWire.h"

namespace {

using Window = std::vector<uint8_t>;

bool IsValidWindow(const uint8_t* w) {
  uint8_t sum = 0;
  for (int i = 2; i <= 17; ++i) sum = static_cast<uint8_t>(sum + w[i]);
  return w[0] == 0xAA && w[1] == 0xAA && w[19] == 0x55 && w[20] == 0x55 && w[18] == sum;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class Reference {
 public:
  // What the parser must deliver for `b`, queued in `expected`.
  void Feed(uint8_t b, std::deque<Window>& expected) {
    ++Bytes;
    if (b == Wire::kEscape && !Escaped) {
      Escaped = true;
      return;
    }
    Stored.push_back(b);
    Raw.push_back(Escaped ? 2 : 1);
    Escaped = false;
    // The 22nd stored byte pushes the oldest one out of the window.
    if (Stored.size() > Wire::kFrameSize) Noise += Raw[Raw.size() - 1 - Wire::kFrameSize];
    if (Stored.size() < Wire::kFrameSize) return;
    if (Stored.size() > 4 * Wire::kFrameSize) {
      Stored.erase(Stored.begin(), Stored.end() - Wire::kFrameSize);
      Raw.erase(Raw.begin(), Raw.end() - Wire::kFrameSize);
    }
    const uint8_t* last = Stored.data() + Stored.size() - Wire::kFrameSize;
    if (IsValidWindow(last)) {
      expected.emplace_back(last, last + Wire::kFrameSize);
      FrameBytes += WindowRaw();
      Stored.clear();  // the ring starts empty after a valid frame
      Raw.clear();
    }
  }
  void Reset() {
    Noise += Pending();
    Stored.clear();
    Raw.clear();
    Escaped = false;
  }
  uint64_t Pending() const { return WindowRaw() + (Escaped ? 1 : 0); }

  uint64_t Bytes = 0;
  uint64_t FrameBytes = 0;
  uint64_t Noise = 0;

 private:
  uint64_t WindowRaw() const {
    uint64_t sum = 0;
    const size_t from = Raw.size() > Wire::kFrameSize ? Raw.size() - Wire::kFrameSize : 0;
    for (size_t i = from; i < Raw.size(); ++i) sum += Raw[i];
    return sum;
  }

  std::vector<uint8_t> Stored;  // since the last reset (only the tail matters)
  std::vector<uint8_t> Raw;     // received bytes behind each stored one: 1, or 2 when escaped
  bool Escaped = false;
};

struct Checker {
  std::deque<Window> Expected;
  uint64_t Data = 0;
  uint64_t Service = 0;

  void Take(const TCanFrame& f, bool service) {
    ++(service ? Service : Data);
    Check(!Expected.empty());
    const Window w = Expected.front();
    Expected.pop_front();
    Check(IsValidWindow(w.data()));

    // Re-composed, the frame equals the window except where the compose step
    // writes the flag bytes as 00/01/FF and, with them, the checksum.
    uint8_t raw[Wire::kFrameSize];
    Wire::Compose(f, service, raw);
    Check(std::memcmp(raw, w.data(), 15) == 0);  // header, Id, data, DLC
    Check(raw[19] == w[19] && raw[20] == w[20]);
    Check(service == (w[15] == 0xFF));
    Check(f.Standard == (w[16] == 0x00));
    Check(f.Remote == (w[17] == 0x01));
    if (w[15] == (service ? 0xFF : 0x00) && w[16] == raw[16] && w[17] == raw[17]) {
      Check(std::memcmp(raw, w.data(), Wire::kFrameSize) == 0);
    }
  }
  void OnService(const TCanFrame& f) { Take(f, true); }
  void OnData(const TCanFrame& f) { Take(f, false); }
};

void CheckCounters(TKestrunePacketParser& parser, const Reference& reference, const Checker& checker) {
  const TKestruneLinkStats s = parser.LinkStats();
  Check(s.Bytes == reference.Bytes);
  Check(s.FrameBytes == reference.FrameBytes);
  Check(s.NoiseBytes == reference.Noise);
  Check(s.PendingBytes == reference.Pending());
  Check(s.Bytes == s.FrameBytes + s.NoiseBytes + s.PendingBytes);
  Check(s.DataFrames == checker.Data);
  Check(s.ServiceFrames == checker.Service);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];

  TKestrunePacketParser parser;
  Checker checker;
  parser.SetOnServiceFrame(TCanFrameEvent::Of<&Checker::OnService>(&checker));
  parser.SetOnDataFrame(TCanFrameEvent::Of<&Checker::OnData>(&checker));
  Reference reference;

  size_t i = 1;
  bool single = true;
  while (i < size) {
    if (data[i] == control) {
      parser.ResetBuffer();
      reference.Reset();
      Check(checker.Expected.empty());
      CheckCounters(parser, reference, checker);
      ++i;
      single = !single;
      continue;
    }
    size_t end = i;
    while (end < size && data[end] != control) ++end;
    for (size_t k = i; k < end; ++k) {
      reference.Feed(data[k], checker.Expected);
      if (single) {
        parser.PutByte(data[k]);
        Check(checker.Expected.empty());  // delivered at that very byte
      }
    }
    if (!single) parser.PutBytes(data + i, end - i);
    Check(checker.Expected.empty());
    CheckCounters(parser, reference, checker);
    i = end;
  }
  return 0;
}
