#pragma once
// One DBC file: the messages of a CAN bus and the signals they carry, read
// from the line-oriented text that bus tools exchange, and the decoding of a
// frame's data bytes into physical values.
//
//   TDbcLoad load = TDbcFile::Load("car.dbc");
//   if (!load.File) report(load.Error);                     // names the file
//   for (const TDbcWarning& w : load.File->Warnings) ...   // "line 12: ..."
//
// What is read: VERSION, NS_, BS_, BU_, BO_ (bit 31 of the identifier marks
// an extended one), SG_ (with M, mN and mNM multiplexing), SG_MUL_VAL_,
// SIG_VALTYPE_, VAL_, VAL_TABLE_, CM_ (network, node, message, signal;
// strings may run over several lines and hold \" and ;), BA_DEF_,
// BA_DEF_DEF_, BA_ (GenMsgCycleTime becomes TDbcMessage::CycleTimeMs;
// SystemMessageLongSymbol, SystemSignalLongSymbol and SystemNodeLongSymbol,
// where Vector's tools keep names longer than 32 characters, replace the cut
// names) and BO_TX_BU_. A BU_ list may go on over several lines. Any other
// statement is skipped without a word. A statement that cannot be understood
// is skipped and reported as a warning with its line number; the rest of the
// file still loads. What no frame can carry is kept but warned about once: an
// identifier above 0x1FFFFFFF (after the extended flag), a message longer
// than 1785 bytes (the longest J1939 transport message), a signal that runs
// past its message's length. Text that is not valid UTF-8 is taken as Windows-1252 (as older tools write it) and kept as UTF-8; a
// byte-order mark, CR LF line ends, names that start with a digit, a VAL_
// without its final ";" and messages longer than 8 bytes are all accepted.
//
// Bit numbering. Start bits count in the file's sawtooth numbering: bit k of
// data byte n is bit 8n+k, bit 0 being that byte's least significant bit.
//
//   Intel (@1): the start bit is the signal's least significant bit; the
//   signal runs toward higher bit numbers, from byte n into byte n+1.
//
//   Motorola (@0): the start bit is the signal's most significant bit; the
//   signal runs toward its least significant bit: down through the byte,
//   and after bit 0 of byte n it continues at bit 7 of byte n+1.
//
//   Worked example: a Motorola signal with start bit 12 and length 12.
//   Bit 12 is byte 1, bit 4. The signal takes bits 4..0 of byte 1 (its five
//   most significant bits) and then bits 7..1 of byte 2 (its seven least
//   significant bits); its least significant bit is bit 1 of byte 2 (bit 17).
//   With byte 1 = 0x1A (000[11010]) and byte 2 = 0xB6 ([1011011]0):
//     raw = 11010 1011011 (binary) = 0xD5B = 3419.
//
// Values. Physical value = raw * factor + offset. The raw value is the
// unsigned bit field, taken as two's complement when the sign is "-", and as
// the IEEE 754 value for float (SIG_VALTYPE_ 1, 32 bits) and double
// (SIG_VALTYPE_ 2, 64 bits) signals. A signal that reaches beyond the data a
// frame carries is left out: never read as zeros. A multiplexed signal
// decodes only when its multiplexer decodes and its raw value selects it
// (mN: value N of the message's multiplexer M; SG_MUL_VAL_: ranges of a
// named multiplexer, which may itself be multiplexed, mNM). Value
// descriptions (VAL_) are keyed by the raw value of integer signals.
//
// Thread safety: a TDbcFile is built by Load or Parse on one thread; once
// built nothing changes it, so any number of threads may read and decode with
// it at once. Decoding allocates nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TDbcValueType : uint8_t { Integer, Float, Double };

struct TDbcValueDescription {
  int64_t Value = 0;  // the raw value (a negative one for a signed signal's negative raw values)
  std::string Text;
};

struct TDbcAttribute {
  std::string Name;
  std::string Value;  // as written, a string's quotes removed
};

// A closed range of multiplexer raw values, Low <= High.
struct TDbcMuxRange {
  uint64_t Low = 0;
  uint64_t High = 0;
};

struct TDbcSignal;
struct TDbcMessage;

// The data bytes of one frame or reassembled message, prepared once for all
// of its signals. The first eight bytes are held as two 64-bit numbers, so a
// signal within them is a shift and a mask; a signal further on (a J1939
// transport message of up to 1785 bytes) is read from the bytes themselves,
// which must then outlive this object.
class TFrameBits {
 public:
  // `length` bytes of `data` are the data received (any length; negative is 0).
  TFrameBits(const uint8_t* data, int length);
  int Length() const { return FLength; }
  uint64_t Little() const { return FLittle; }  // byte 0 in the low bits
  uint64_t Big() const { return FBig; }        // byte 0 in the high bits
  const uint8_t* Data() const { return FData; }

 private:
  uint64_t FLittle = 0;
  uint64_t FBig = 0;
  const uint8_t* FData = nullptr;
  int FLength = 0;
};

// One decoded signal, pointing into the file that describes it.
struct TDecodedSignal {
  const TDbcSignal* Signal = nullptr;
  double Value = 0;                    // physical value
  int64_t Raw = 0;                     // sign-extended when signed; the 64-bit pattern otherwise (and for float/double)
  const std::string* Label = nullptr;  // the value description of Raw, or none
};

struct TDbcSignal {
  std::string Name;
  uint32_t StartBit = 0;  // as written, sawtooth numbering
  uint32_t Length = 1;    // 1..64
  bool Motorola = false;  // @0; @1 is Intel
  bool Signed = false;    // "-"
  TDbcValueType ValueType = TDbcValueType::Integer;
  double Factor = 1;
  double Offset = 0;
  double Minimum = 0;
  double Maximum = 0;
  std::string Unit;
  std::vector<std::string> Receivers;
  std::string Comment;
  std::vector<TDbcAttribute> Attributes;
  std::vector<TDbcValueDescription> Values;  // sorted by Value, one text per value

  // Decimals that raw * factor + offset can have, from the factor and offset
  // as written ("0.25" and "-40": 2); -1 when not known (an exponent, more
  // than 9). Lets values print as exact decimals ("15.2", not 15.200000000000001).
  int8_t Decimals = -1;

  bool IsMultiplexer = false;        // M, or mNM
  int32_t Multiplexer = -1;          // index in the message of the signal that selects this one; -1: always there
  std::vector<TDbcMuxRange> MuxValues;  // the multiplexer raw values that select it

  // Data bytes a frame or message must carry for the signal.
  uint32_t BytesNeeded() const { return FBytesNeeded; }
  // The raw bit field, or false when the frame's data does not reach it.
  bool Extract(const TFrameBits& bits, uint64_t& raw) const {
    if (static_cast<uint32_t>(bits.Length()) < FBytesNeeded) return false;
    if (FBytesNeeded > 8) [[unlikely]] return ExtractFar(bits.Data(), raw);
    raw = ((Motorola ? bits.Big() : bits.Little()) >> FShift) & FMask;
    return true;
  }
  int64_t RawInteger(uint64_t raw) const;   // sign-extended when Signed
  double Physical(uint64_t raw) const;      // raw * factor + offset, IEEE for float/double
  const std::string* Label(int64_t raw) const;  // value description or none (integer signals only)

  // Called once the fields above are set (the reader does this).
  void Prepare();

 private:
  // A signal that reaches past byte 8, read byte by byte.
  bool ExtractFar(const uint8_t* data, uint64_t& raw) const;

  uint32_t FBytesNeeded = 1;
  uint32_t FShift = 0;
  uint64_t FMask = 1;
};

struct TDbcMessage {
  uint32_t Id = 0;        // without the extended flag (bit 31 in the file)
  bool Extended = false;
  std::string Name;
  uint32_t Size = 0;      // bytes, as written (may exceed 8)
  std::string Sender;
  std::vector<std::string> Transmitters;  // BO_TX_BU_
  std::string Comment;
  std::vector<TDbcAttribute> Attributes;
  std::optional<int32_t> CycleTimeMs;     // GenMsgCycleTime when positive (its own value, else the default)
  std::vector<TDbcSignal> Signals;        // in file order
  bool Multiplexed = false;
  uint32_t Line = 0;                      // where its BO_ line is
  // Marked as a J1939 parameter group (VFrameFormat J1939PG, or the
  // network's ProtocolType J1939): the decoder matches it by its PGN,
  // whatever the source (and, for PDU1, destination) address.
  bool J1939 = false;

  // Decodes the signals that apply to a frame carrying `bits`, in file order,
  // into out[0..capacity). Returns how many apply (more than capacity means
  // some were left out; MaxSignals() is always enough). Never allocates.
  std::size_t Decode(const TFrameBits& bits, TDecodedSignal* out, std::size_t capacity) const;
  // Decodes Signals[index] alone: false when the frame does not carry it.
  bool DecodeSignal(std::size_t index, const TFrameBits& bits, TDecodedSignal& out) const;
  // The physical value of Signals[index] in a frame carrying `bits`: false when
  // the frame does not carry it (too short, or multiplexed away).
  bool SignalValue(std::size_t index, const TFrameBits& bits, double& value) const;
  // The signal's index, or -1. Linear in the number of signals.
  int32_t SignalIndex(std::string_view name) const;

 private:
  bool Selected(std::size_t index, const TFrameBits& bits, int depth) const;
};

struct TDbcWarning {
  uint32_t Line = 0;  // 1-based; 0 for the file as a whole
  std::string Text;   // "line 12: ..." without the file's name
};

struct TDbcAttributeDefinition {
  std::string ObjectType;  // "", "BU_", "BO_", "SG_" or "EV_"
  std::string Name;
  std::string Type;        // as written: INT 0 100, ENUM "a","b", STRING, ...
  std::string Default;     // from BA_DEF_DEF_, quotes removed
};

class TDbcFile;

// A name as warnings show it: cut after 200 bytes (at a character's start),
// with "..." after it, so a pathological file cannot flood the log.
std::string DbcWarningName(std::string_view name);

struct TDbcLoad {
  std::unique_ptr<TDbcFile> File;  // none when the file cannot be read or is no DBC
  std::string Error;               // then one sentence naming the file
};

class TDbcFile {
 public:
  // Reads a file (at most kMaxFileBytes; a larger one is refused from its
  // size), only a regular one when asked. The path is in the platform's
  // file-name encoding; `Name` keeps it as given.
  static TDbcLoad Load(const std::string& path, bool regularFileOnly = false);
  // The same for text in memory; `name` stands for the file in messages.
  static TDbcLoad Parse(std::string_view text, const std::string& name);

  static constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

  std::string Name;
  std::string Version;
  std::vector<std::string> Nodes;
  std::string Comment;  // the network's
  std::vector<std::pair<std::string, std::string>> NodeComments;
  std::vector<TDbcMessage> Messages;  // in file order, identifiers unique
  std::vector<std::pair<std::string, std::vector<TDbcValueDescription>>> ValueTables;
  std::vector<TDbcAttributeDefinition> AttributeDefinitions;
  std::vector<TDbcAttribute> Attributes;  // the network's
  std::vector<TDbcWarning> Warnings;

  // The message with this identifier, or none. Linear; TDbcDecoder has the
  // constant-time lookup over several files.
  const TDbcMessage* FindMessage(uint32_t id, bool extended) const;
  // The most signals any one message has.
  std::size_t MaxSignals() const;
};
