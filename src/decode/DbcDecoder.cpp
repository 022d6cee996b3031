/*
 * Builds one lookup over every loaded DBC file and turns frames into decoded signals and text. Add
 * marks each file's J1939 messages, then indexes its messages: standard identifiers in a direct
 * table of 2048 entries, extended ones in an open-addressing hash table, and the first J1939
 * message of each PGN in a list sorted after each file. Find tries the exact identifier first and
 * falls back to that PGN list; Decode and Summary reach a message's signals through Find and
 * FrameBitsOf, while TDbcSignalRef compares the identifier itself. The Append functions write
 * values and summaries into a caller's string, so repeated use reuses its capacity.
 */
#include "decode/DbcDecoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Masks an identifier to 11 bits for standard frames; one more than it is also the standard
// table's size.
constexpr uint32_t kStandardMask = 0x7FF;
constexpr uint32_t kExtendedMask = 0x1FFFFFFF;

// A remote frame carries no data; otherwise the DLC is clamped to 0..8, so a DLC of 9..15, or a
// negative one, still reads at most 8 bytes.
int DataLength(bool remote, int32_t dlc) { return remote ? 0 : std::clamp<int32_t>(dlc, 0, 8); }

// The PGN of a 29-bit identifier: PDU1 (PF < 240) leaves out the destination.
uint32_t PgnOf(uint32_t id) {
  // PF is bits 16..23. Example: 0x18FEF100 has PF 0xFE, at least 240, so the PGN keeps 18 bits of
  // id >> 8, giving 0xFEF1; 0x18EA00F9 has PF 0xEA, below 240, so the mask also drops the
  // destination byte, giving 0xEA00.
  const uint32_t pf = (id >> 16) & 0xFF;
  return (id >> 8) & (pf < 240 ? 0x3FF00u : 0x3FFFFu);
}

// An attribute's value as a name: an ENUM's index turned into its entry.
std::string EnumValue(const TDbcFile& file, const std::string& name, const std::string& value) {
  // Only a definition of that name whose type text starts with ENUM maps the value; every other
  // attribute comes back unchanged.
  for (const TDbcAttributeDefinition& d : file.AttributeDefinitions) {
    if (d.Name != name || d.Type.rfind("ENUM", 0) != 0) continue;
    int index = -1;
    // The whole value must be a non-negative integer, else it is returned as written.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
    if (ec != std::errc() || end != value.data() + value.size() || index < 0) return value;
    // ENUM "StandardCAN","ExtendedCAN","reserved","J1939PG"
    std::size_t at = 4;
    // Starts after the four letters of ENUM and takes quoted entries in order: with the example
    // above, value "3" passes three entries and returns J1939PG, while an index past the last
    // entry or an unclosed quote returns the value itself.
    for (int k = 0;; ++k) {
      const std::size_t open = d.Type.find('"', at);
      if (open == std::string::npos) return value;
      const std::size_t close = d.Type.find('"', open + 1);
      if (close == std::string::npos) return value;
      if (k == index) return d.Type.substr(open + 1, close - open - 1);
      at = close + 1;
    }
  }
  return value;
}

// Multiplies by a 64-bit constant and keeps the product's bits from 32 upward, masked to the table
// size, so the slot depends on many bits of the identifier.
std::size_t HashSlot(uint32_t id, std::size_t mask) {
  // Fibonacci hashing: J1939 identifiers differ mostly in their middle bits.
  return static_cast<std::size_t>((uint64_t{id} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

TFrameBits FrameBitsOf(const TCanFrame& frame) { return TFrameBits(frame.Data, DataLength(frame.Remote, frame.Dlc)); }

TFrameBits FrameBitsOf(const TKestruneTraceItem& item) {
  return TFrameBits(item.DataBytes(), DataLength(item.Remote(), item.Dlc()));
}

// A standard frame matches only a standard message and an extended frame only an extended one; the
// frame's identifier bits above 11 or 29 are masked off before comparing, as Find does.
bool TDbcSignalRef::Matches(uint32_t id, bool standard) const {
  if (Message == nullptr || Message->Extended == standard) return false;
  return Message->Id == (id & (standard ? kStandardMask : kExtendedMask));
}

// No lookup: the reference already names its message, so a frame of another message returns false
// before any bits are read.
bool TDbcSignalRef::Value(const TCanFrame& frame, double& value) const {
  return Matches(frame.Id, frame.Standard) && Message->SignalValue(Index, FrameBitsOf(frame), value);
}

bool TDbcSignalRef::Value(const TKestruneTraceItem& item, double& value) const {
  return Matches(item.Id(), item.Standard()) && Message->SignalValue(Index, FrameBitsOf(item), value);
}

// The standard table has one null entry per 11-bit identifier; the extended table starts with 64
// empty slots, a power of two as the probing mask needs.
TDbcDecoder::TDbcDecoder() : FStandard(kStandardMask + 1, nullptr), FExtended(64) {}

TDbcDecoder::~TDbcDecoder() = default;

const TDbcLoadReport& TDbcDecoder::Load(const std::string& path, bool regularFileOnly) {
  return Add(TDbcFile::Load(path, regularFileOnly), path);
}

// Each call appends one report and returns a reference into FReports, which the next push may
// move.
const TDbcLoadReport& TDbcDecoder::Add(TDbcLoad load, const std::string& name) {
  TDbcLoadReport report;
  report.Path = name;
  // A failed load still leaves a report, with Ok false and the loader's error.
  if (!load.File) {
    report.Error = load.Error;
    FReports.push_back(std::move(report));
    return FReports.back();
  }
  report.Ok = true;
  std::vector<TDbcWarning> extra;
  // J1939 marks must be set before indexing, since Index files marked messages by PGN.
  MarkJ1939(*load.File);
  for (const TDbcMessage& m : load.File->Messages) Index(m, name, extra);
  // Sorted by PGN for Find's binary search; the sort runs after every file because Index appends
  // new PGNs unsorted and checks them with a linear scan. PGNs are unique, so an unstable sort is
  // enough.
  std::sort(FPgns.begin(), FPgns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Shadowing warnings from Index join the file's own, so the report and the file show the same
  // list.
  for (auto& w : extra) load.File->Warnings.push_back(std::move(w));
  report.Warnings = load.File->Warnings;
  // Only grows: a buffer sized by MaxSignals fits every message of every file added so far.
  FMaxSignals = std::max(FMaxSignals, load.File->MaxSignals());
  // The file is held by unique_ptr, so the message pointers stored in the tables stay valid when
  // FFiles grows.
  FFiles.push_back(std::move(load.File));
  FReports.push_back(std::move(report));
  return FReports.back();
}

void TDbcDecoder::Index(const TDbcMessage& m, const std::string& fileName, std::vector<TDbcWarning>& warnings) {
  (void)fileName;
  // Builds the warning for an identifier an earlier file already took; the earlier message stays
  // in the table.
  const auto shadowed = [&](const TDbcMessage* first) {
    warnings.push_back({m.Line, "line " + std::to_string(m.Line) + ": message " + DbcWarningName(m.Name) +
                                    ": identifier already defined by message " + DbcWarningName(first->Name) +
                                    " of a file loaded earlier, which is used"});
  };
  if (!m.Extended) {
    // Standard identifiers above 2047 are kept by the reader with a warning but have no slot here,
    // so they are left out silently.
    if (m.Id > kStandardMask) return;
    if (FStandard[m.Id] != nullptr) return shadowed(FStandard[m.Id]);
    FStandard[m.Id] = &m;
    return;
  }
  if (m.Id > kExtendedMask) return;  // no frame carries it (Vector's pseudo-message for loose signals)
  // The PGN entry is added even when the exact identifier turns out shadowed below, unless a
  // message of that PGN was indexed before.
  if (m.J1939) {
    const uint32_t pgn = PgnOf(m.Id);
    const bool known = std::any_of(FPgns.begin(), FPgns.end(), [pgn](const auto& e) { return e.first == pgn; });
    if (!known) FPgns.emplace_back(pgn, &m);  // the first file's message for a PGN is used, as for identifiers
  }
  // Only the same identifier shadows: a J1939 message of the same PGN from
  // another sender is a message of its own, matched exactly.
  if (const TDbcMessage* first = FindExtended(m.Id)) return shadowed(first);
  // Grows before inserting so the table stays at most half full: with 64 slots the 32nd insertion
  // ((31+1)*2 = 64) still fits and the 33rd doubles it. The empty slots are what end every probe
  // here and in FindExtended.
  if ((FExtendedCount + 1) * 2 > FExtended.size()) GrowExtended();
  const std::size_t mask = FExtended.size() - 1;
  std::size_t i = HashSlot(m.Id, mask);
  while (FExtended[i].Message != nullptr) i = (i + 1) & mask;
  FExtended[i] = {m.Id, &m};
  ++FExtendedCount;
}

// Decides for each message whether it is a J1939 parameter group from the network's ProtocolType,
// the VFrameFormat default and the message's own VFrameFormat, with ENUM indexes turned into
// names.
void TDbcDecoder::MarkJ1939(TDbcFile& file) {
  std::string protocol;
  for (const TDbcAttribute& a : file.Attributes) {
    // The last ProtocolType attribute wins.
    if (a.Name == "ProtocolType") protocol = EnumValue(file, a.Name, a.Value);
  }
  std::string frameFormat;  // the default of VFrameFormat
  for (const TDbcAttributeDefinition& d : file.AttributeDefinitions) {
    if (d.Name == "VFrameFormat") frameFormat = d.Default;
  }
  for (TDbcMessage& m : file.Messages) {
    std::string own;  // the message's own VFrameFormat, when it has one
    for (const TDbcAttribute& a : m.Attributes) {
      if (a.Name == "VFrameFormat") own = EnumValue(file, a.Name, a.Value);
    }
    // Its own format decides; without one, a J1939 network, else the default format.
    const bool marked = !own.empty() ? own == "J1939PG" : protocol == "J1939" || frameFormat == "J1939PG";
    // Only extended messages can be marked, whatever the attributes say.
    m.J1939 = m.Extended && marked;
  }
}

void TDbcDecoder::GrowExtended() {
  // Doubles the table and reinserts every occupied slot with the new mask, since a slot depends on
  // the mask; the old vector is freed on return.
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

const TDbcMessage* TDbcDecoder::FindExtended(uint32_t id) const {
  const std::size_t mask = FExtended.size() - 1;
  // Linear probing from the hash slot until the identifier or an empty slot; the table is never
  // full, so the loop ends.
  for (std::size_t i = HashSlot(id, mask);; i = (i + 1) & mask) {
    const TSlot& slot = FExtended[i];
    if (slot.Message == nullptr) return nullptr;
    if (slot.Id == id) return slot.Message;
  }
}

const TDbcMessage* TDbcDecoder::Find(uint32_t id, bool standard) const {
  // A standard lookup is a direct index after masking to 11 bits.
  if (standard) return FStandard[id & kStandardMask];
  id &= kExtendedMask;
  if (const TDbcMessage* exact = FindExtended(id)) return exact;
  // The fallback lets a J1939 message match frames of the same PGN from another sender or to
  // another destination: a message defined as 0x18FEF100 also decodes 0x18FEF103, both PGN 0xFEF1,
  // when no message has 0x18FEF103 itself.
  if (FPgns.empty()) return nullptr;
  const uint32_t pgn = PgnOf(id);
  const auto it = std::lower_bound(FPgns.begin(), FPgns.end(), pgn,
                                   [](const auto& e, uint32_t value) { return e.first < value; });
  return it != FPgns.end() && it->first == pgn ? it->second : nullptr;
}

std::size_t TDbcDecoder::Decode(const TCanFrame& frame, TDecodedSignal* out, std::size_t capacity,
                                const TDbcMessage** message) const {
  // The count returned is the message's own, which may exceed capacity; only the first capacity
  // entries are written.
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

std::size_t TDbcDecoder::Decode(uint32_t id, bool standard, std::span<const uint8_t> payload, TDecodedSignal* out,
                                std::size_t capacity, const TDbcMessage** message) const {
  const TDbcMessage* m = Find(id, standard);
  if (message != nullptr) *message = m;
  // The length is capped at 2^20 bytes so the conversion to int cannot overflow; the reader
  // refuses signals beyond 1785 bytes anyway.
  const int length = static_cast<int>(std::min<std::size_t>(payload.size(), 1u << 20));
  return m == nullptr ? 0 : m->Decode(TFrameBits(payload.data(), length), out, capacity);
}

// Linear over every file in load order, so the first file's message of that name wins; names are
// the long names where a file gives them.
const TDbcMessage* TDbcDecoder::FindMessage(std::string_view name) const {
  for (const auto& file : FFiles) {
    for (const TDbcMessage& m : file->Messages) {
      if (m.Name == name) return &m;
    }
  }
  return nullptr;
}

// An invalid reference, with Message null, comes back when either name is unknown.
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

// Decodes signal by signal, so a signal the frame does not carry, or its multiplexer does not
// select, is left out without ending the text; out is cleared first, so an unknown message leaves
// it empty.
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
  // General format with precision 15 picks fixed or exponent form by magnitude, so 12.5 stays 12.5
  // and 1e20 becomes 1e+20; on a to_chars failure nothing is appended.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  if (ec == std::errc()) out.append(text, static_cast<std::size_t>(end - text));
}

void AppendSignalValue(std::string& out, const TDecodedSignal& d) {
  const TDbcSignal& s = *d.Signal;
  char text[32];
  char* p = text;
  // With factor 1 and offset 0 the raw value is the value; Signed chooses whether the 64-bit
  // pattern is written as int64 or uint64, so a raw of all ones prints 18446744073709551615 for an
  // unsigned signal.
  if (s.ValueType == TDbcValueType::Integer && s.Factor == 1 && s.Offset == 0) {
    // Exact, also for 64-bit values that a double cannot hold.
    const auto [end, ec] = s.Signed ? std::to_chars(text, text + sizeof text, d.Raw)
                                    : std::to_chars(text, text + sizeof text, static_cast<uint64_t>(d.Raw));
    if (ec == std::errc()) out.append(text, static_cast<std::size_t>(end - text));
    return;
  }
  // Decimals comes from the reader, from how the factor and offset are written, and is -1 when it
  // cannot bound the digits.
  if (s.ValueType == TDbcValueType::Integer && s.Decimals >= 0 && std::isfinite(d.Value)) {
    // The value is a decimal with at most Decimals places: rounded to them
    // it is exact, and integer arithmetic writes it fast.
    static constexpr double kScale[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    static constexpr uint64_t kDivisor[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    const double scaled = d.Value * kScale[s.Decimals];
    // Below 9e15 the scaled value stays under 2^53, where a double holds every integer, so the
    // cast to uint64 is exact.
    if (std::fabs(scaled) < 9.0e15) {
      // Example: Decimals 2 and Value 12.5 give 1250, integer part 12, fraction 50 trimmed to 5
      // with places 1, and the text 12.5; Value 3 gives fraction 0 and just 3.
      const double rounded = std::nearbyint(scaled);
      // A value that rounds to zero, such as -0.004 with 2 decimals, rounds to -0.0, which is not
      // below zero, so no minus sign is written.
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
        // Writes the fraction's digits right to left into places slots, so leading zeros stay:
        // 1.05 with 2 decimals gives fraction 5, places 2 and the text .05.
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
  // A value description replaces both the number and the unit.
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

// Reads decoded[0..count), so count must not exceed the entries Decode actually wrote, that is at
// most the capacity it was given.
void AppendSummary(std::string& out, const TDbcMessage& message, const TDecodedSignal* decoded, std::size_t count) {
  out.append(message.Name);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(' ');
    AppendSignalText(out, decoded[i]);
  }
}
