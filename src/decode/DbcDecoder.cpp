#include "decode/DbcDecoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr uint32_t kStandardMask = 0x7FF;
constexpr uint32_t kExtendedMask = 0x1FFFFFFF;

int DataLength(bool remote, int32_t dlc) { return remote ? 0 : std::clamp<int32_t>(dlc, 0, 8); }

std::size_t HashSlot(uint32_t id, std::size_t mask) {
  // Fibonacci hashing: J1939 identifiers differ mostly in their middle bits.
  return static_cast<std::size_t>((uint64_t{id} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

TFrameBits FrameBitsOf(const TCanFrame& frame) { return TFrameBits(frame.Data, DataLength(frame.Remote, frame.Dlc)); }

TFrameBits FrameBitsOf(const TKestruneTraceItem& item) {
  return TFrameBits(item.DataBytes(), DataLength(item.Remote(), item.Dlc()));
}

bool TDbcSignalRef::Matches(uint32_t id, bool standard) const {
  if (Message == nullptr || Message->Extended == standard) return false;
  return Message->Id == (id & (standard ? kStandardMask : kExtendedMask));
}

bool TDbcSignalRef::Value(const TCanFrame& frame, double& value) const {
  return Matches(frame.Id, frame.Standard) && Message->SignalValue(Index, FrameBitsOf(frame), value);
}

bool TDbcSignalRef::Value(const TKestruneTraceItem& item, double& value) const {
  return Matches(item.Id(), item.Standard()) && Message->SignalValue(Index, FrameBitsOf(item), value);
}

TDbcDecoder::TDbcDecoder() : FStandard(kStandardMask + 1, nullptr), FExtended(64) {}

TDbcDecoder::~TDbcDecoder() = default;

const TDbcLoadReport& TDbcDecoder::Load(const std::string& path, bool regularFileOnly) {
  return Add(TDbcFile::Load(path, regularFileOnly), path);
}

const TDbcLoadReport& TDbcDecoder::Add(TDbcLoad load, const std::string& name) {
  TDbcLoadReport report;
  report.Path = name;
  if (!load.File) {
    report.Error = load.Error;
    FReports.push_back(std::move(report));
    return FReports.back();
  }
  report.Ok = true;
  std::vector<TDbcWarning> extra;
  for (const TDbcMessage& m : load.File->Messages) Index(m, name, extra);
  for (auto& w : extra) load.File->Warnings.push_back(std::move(w));
  report.Warnings = load.File->Warnings;
  FMaxSignals = std::max(FMaxSignals, load.File->MaxSignals());
  FFiles.push_back(std::move(load.File));
  FReports.push_back(std::move(report));
  return FReports.back();
}

void TDbcDecoder::Index(const TDbcMessage& m, const std::string& fileName, std::vector<TDbcWarning>& warnings) {
  (void)fileName;
  const auto shadowed = [&](const TDbcMessage* first) {
    warnings.push_back({m.Line, "line " + std::to_string(m.Line) + ": message " + DbcWarningName(m.Name) +
                                    ": identifier already defined by message " + DbcWarningName(first->Name) +
                                    " of a file loaded earlier, which is used"});
  };
  if (!m.Extended) {
    if (m.Id > kStandardMask) return;
    if (FStandard[m.Id] != nullptr) return shadowed(FStandard[m.Id]);
    FStandard[m.Id] = &m;
    return;
  }
  if (m.Id > kExtendedMask) return;  // no frame carries it (Vector's pseudo-message for loose signals)
  if (const TDbcMessage* first = Find(m.Id, false)) return shadowed(first);
  if ((FExtendedCount + 1) * 2 > FExtended.size()) GrowExtended();
  const std::size_t mask = FExtended.size() - 1;
  std::size_t i = HashSlot(m.Id, mask);
  while (FExtended[i].Message != nullptr) i = (i + 1) & mask;
  FExtended[i] = {m.Id, &m};
  ++FExtendedCount;
}

void TDbcDecoder::GrowExtended() {
  std::vector<TSlot> old(FExtended.size() * 2);
  old.swap(FExtended);
  const std::size_t mask = FExtended.size() - 1;
  for (const TSlot& slot : old) {
    if (slot.Message == nullptr) continue;
    std::size_t i = HashSlot(slot.Id, mask);
    while (FExtended[i].Message != nullptr) i = (i + 1) & mask;
    FExtended[i] = slot;
  }
}

const TDbcMessage* TDbcDecoder::Find(uint32_t id, bool standard) const {
  if (standard) return FStandard[id & kStandardMask];
  id &= kExtendedMask;
  const std::size_t mask = FExtended.size() - 1;
  for (std::size_t i = HashSlot(id, mask);; i = (i + 1) & mask) {
    const TSlot& slot = FExtended[i];
    if (slot.Message == nullptr) return nullptr;
    if (slot.Id == id) return slot.Message;
  }
}

std::size_t TDbcDecoder::Decode(const TCanFrame& frame, TDecodedSignal* out, std::size_t capacity,
                                const TDbcMessage** message) const {
  const TDbcMessage* m = Find(frame);
  if (message != nullptr) *message = m;
  return m == nullptr ? 0 : m->Decode(FrameBitsOf(frame), out, capacity);
}

std::size_t TDbcDecoder::Decode(const TKestruneTraceItem& item, TDecodedSignal* out, std::size_t capacity,
                                const TDbcMessage** message) const {
  const TDbcMessage* m = Find(item);
  if (message != nullptr) *message = m;
  return m == nullptr ? 0 : m->Decode(FrameBitsOf(item), out, capacity);
}

const TDbcMessage* TDbcDecoder::FindMessage(std::string_view name) const {
  for (const auto& file : FFiles) {
    for (const TDbcMessage& m : file->Messages) {
      if (m.Name == name) return &m;
    }
  }
  return nullptr;
}

TDbcSignalRef TDbcDecoder::FindSignal(std::string_view message, std::string_view signal) const {
  TDbcSignalRef ref;
  const TDbcMessage* m = FindMessage(message);
  if (m == nullptr) return ref;
  const int32_t i = m->SignalIndex(signal);
  if (i < 0) return ref;
  ref.Message = m;
  ref.Index = static_cast<std::size_t>(i);
  return ref;
}

bool TDbcDecoder::Summary(const TDbcMessage* message, const TFrameBits& bits, std::string& out) const {
  out.clear();
  if (message == nullptr) return false;
  out.append(message->Name);
  for (std::size_t i = 0; i < message->Signals.size(); ++i) {
    TDecodedSignal d;
    if (!message->DecodeSignal(i, bits, d)) continue;
    out.push_back(' ');
    AppendSignalText(out, d);
  }
  return true;
}

bool TDbcDecoder::Summary(const TCanFrame& frame, std::string& out) const {
  return Summary(Find(frame), FrameBitsOf(frame), out);
}

bool TDbcDecoder::Summary(const TKestruneTraceItem& item, std::string& out) const {
  return Summary(Find(item), FrameBitsOf(item), out);
}

void AppendPhysical(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("nan");
    return;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-inf" : "inf");
    return;
  }
  // 15 significant digits: every decimal a DBC factor can name comes out as
  // written (0.4 * 38 is "15.2", not "15.200000000000001").
  char text[40];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  if (ec == std::errc()) out.append(text, static_cast<std::size_t>(end - text));
}

void AppendSignalValue(std::string& out, const TDecodedSignal& d) {
  const TDbcSignal& s = *d.Signal;
  char text[32];
  char* p = text;
  if (s.ValueType == TDbcValueType::Integer && s.Factor == 1 && s.Offset == 0) {
    // Exact, also for 64-bit values that a double cannot hold.
    const auto [end, ec] = s.Signed ? std::to_chars(text, text + sizeof text, d.Raw)
                                    : std::to_chars(text, text + sizeof text, static_cast<uint64_t>(d.Raw));
    if (ec == std::errc()) out.append(text, static_cast<std::size_t>(end - text));
    return;
  }
  if (s.ValueType == TDbcValueType::Integer && s.Decimals >= 0 && std::isfinite(d.Value)) {
    // The value is a decimal with at most Decimals places: rounded to them
    // it is exact, and integer arithmetic writes it fast.
    static constexpr double kScale[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    static constexpr uint64_t kDivisor[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    const double scaled = d.Value * kScale[s.Decimals];
    if (std::fabs(scaled) < 9.0e15) {
      const double rounded = std::nearbyint(scaled);
      const bool negative = rounded < 0;
      const auto magnitude = static_cast<uint64_t>(negative ? -rounded : rounded);
      if (negative) *p++ = '-';
      const uint64_t divisor = kDivisor[s.Decimals];
      p = std::to_chars(p, text + sizeof text, magnitude / divisor).ptr;
      uint64_t fraction = magnitude % divisor;
      if (fraction != 0) {
        int places = s.Decimals;
        while (fraction % 10 == 0) {
          fraction /= 10;
          --places;
        }
        *p++ = '.';
        for (int i = places - 1; i >= 0; --i) {
          p[i] = static_cast<char>('0' + fraction % 10);
          fraction /= 10;
        }
        p += places;
      }
      out.append(text, static_cast<std::size_t>(p - text));
      return;
    }
  }
  AppendPhysical(out, d.Value);
}

void AppendSignalText(std::string& out, const TDecodedSignal& d) {
  out.append(d.Signal->Name);
  out.push_back('=');
  if (d.Label != nullptr) {
    out.append(*d.Label);
    return;
  }
  AppendSignalValue(out, d);
  if (!d.Signal->Unit.empty()) {
    out.push_back(' ');
    out.append(d.Signal->Unit);
  }
}

void AppendSummary(std::string& out, const TDbcMessage& message, const TDecodedSignal* decoded, std::size_t count) {
  out.append(message.Name);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(' ');
    AppendSignalText(out, decoded[i]);
  }
}
