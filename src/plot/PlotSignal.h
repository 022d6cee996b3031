#pragma once
// What a plotted signal is: the frames that carry it (a matcher: one
// identifier and kind, data frames only) and how the bytes of one such frame
// become a value (an extractor).
//
//   TPlotMatcher{0x0C1, true}  +  TPlotWordExtractor(0, TByteOrder::LittleEndian)
//   -> bytes 0 and 1 of every standard data frame 0C1, as an unsigned 16-bit number
//
// The extractors built in read raw bytes; a decoder of signal definitions
// (a DBC file, say) plugs in as another TPlotExtractor.
//
// Thread safety: matchers and extractors do not change after construction;
// any thread may call their const members.

#include <cstdint>
#include <string>

#include "store/KestruneTrace.h"

struct TPlotMatcher {
  uint32_t Id = 0;
  bool Standard = true;

  // Data frames of this identifier and kind; remote requests carry no data.
  bool Matches(const TKestruneTraceItem& item) const {
    return item.Id() == Id && item.Standard() == Standard && !item.Remote();
  }
  // The identifier as the Table page writes it: "0C1", "18FEF100".
  std::string IdText() const;
};

class TPlotExtractor {
 public:
  virtual ~TPlotExtractor() = default;
  // The value that a matched entry carries; false when it carries none (a
  // frame too short for the signal, another variant of a multiplexed one).
  virtual bool Value(const TKestruneTraceItem& item, double& out) const = 0;
  // A short name ("byte 0", "EngineSpeed") and the unit ("" when none).
  virtual std::string Name() const = 0;
  virtual std::string Unit() const = 0;
};

enum class TByteOrder { LittleEndian, BigEndian };

// One byte at `offset` (0..7), unsigned 0..255 or signed -128..127. A frame
// whose length (Dlc, at most 8 counted) does not reach the byte carries none.
class TPlotByteExtractor final : public TPlotExtractor {
 public:
  explicit TPlotByteExtractor(int offset, bool isSigned = false) : Offset(offset), Signed(isSigned) {}
  bool Value(const TKestruneTraceItem& item, double& out) const override;
  std::string Name() const override;  // "byte 3", "byte 3 signed"
  std::string Unit() const override { return {}; }

  int ByteOffset() const { return Offset; }
  bool IsSigned() const { return Signed; }

 private:
  int Offset;
  bool Signed;
};

// A 16-bit word in bytes `offset` and `offset`+1 (offset 0..6), unsigned
// 0..65535 or two's complement -32768..32767. Little-endian: the byte at
// `offset` is the low byte; big-endian: it is the high byte.
class TPlotWordExtractor final : public TPlotExtractor {
 public:
  TPlotWordExtractor(int offset, TByteOrder order, bool isSigned = false)
      : Offset(offset), Order(order), Signed(isSigned) {}
  bool Value(const TKestruneTraceItem& item, double& out) const override;
  std::string Name() const override;  // "word 0 LE", "word 2 BE signed"
  std::string Unit() const override { return {}; }

  int ByteOffset() const { return Offset; }
  TByteOrder ByteOrder() const { return Order; }
  bool IsSigned() const { return Signed; }

 private:
  int Offset;
  TByteOrder Order;
  bool Signed;
};
