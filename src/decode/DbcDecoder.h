#pragma once
// The DBC files a user has loaded, as one decoder: finds a frame's message in
// constant time and decodes its signals without allocating.
//
//   TDbcDecoder decoder;
//   for (const std::string& path : paths) {
//     const TDbcLoadReport& report = decoder.Load(path);
//     if (!report.Ok) show(report.Error);            // names the file
//     for (const TDbcWarning& w : report.Warnings) show(path + ": " + w.Text);
//   }
//   std::vector<TDecodedSignal> buffer(decoder.MaxSignals());   // once
//   const TDbcMessage* message = decoder.Find(frame);           // or nullptr
//   std::size_t n = decoder.Decode(frame, buffer.data(), buffer.size());
//   for (i < n) buffer[i].Signal->Name, .Value, .Signal->Unit, .Raw, .Label
//
// A message is found by its identifier and kind: TCanFrame::Standard (11 bits)
// against a standard message, otherwise an extended one (29 bits). The frame
// record keeps all 32 identifier bits as received; the bits above 11 (29) are
// dropped for the lookup, as our capture files drop them. When two files
// define the same identifier, the file loaded first keeps it (the later file
// gets a warning).
//
// For plots, a TDbcSignalRef names one signal and reads its physical value
// from a frame or a trace entry quickly (one comparison and a few shifts).
//
// The data a frame carries is min(Dlc, 8) bytes, none for a remote request;
// a reassembled transport message carries its whole payload.
//
// Thread safety: Load and Add change the decoder and need it to themselves.
// Every const member may run on any number of threads at once, also while no
// Load or Add runs; pointers into it stay valid until it is destroyed (Load
// and Add do not move earlier files' messages).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/DbcFile.h"
#include "protocol/KestruneGeneral.h"
#include "store/KestruneTrace.h"

struct TDbcLoadReport {
  std::string Path;
  bool Ok = false;
  std::string Error;                  // when not Ok: one sentence naming the file
  std::vector<TDbcWarning> Warnings;  // a copy of the file's own
};

// The data bytes a frame carries, ready for decoding.
TFrameBits FrameBitsOf(const TCanFrame& frame);
TFrameBits FrameBitsOf(const TKestruneTraceItem& item);

// One signal of one message, for reading it from many frames.
struct TDbcSignalRef {
  const TDbcMessage* Message = nullptr;
  std::size_t Index = 0;

  bool Valid() const { return Message != nullptr; }
  const TDbcSignal& Signal() const { return Message->Signals[Index]; }
  // Whether the frame is of this signal's message.
  bool Matches(uint32_t id, bool standard) const;
  // The physical value, when the frame is of the message and carries the
  // signal (long enough, selected by its multiplexer).
  bool Value(const TCanFrame& frame, double& value) const;
  bool Value(const TKestruneTraceItem& item, double& value) const;
};

class TDbcDecoder {
 public:
  TDbcDecoder();
  ~TDbcDecoder();
  TDbcDecoder(const TDbcDecoder&) = delete;
  TDbcDecoder& operator=(const TDbcDecoder&) = delete;

  // Reads a file and adds its messages; a file that cannot be read or is no
  // DBC adds nothing. The report is also kept in Reports(); the reference is
  // good until the next Load or Add.
  // `regularFileOnly` refuses a FIFO or a device, which a thread that must
  // not wait (the window's) could otherwise wait on for ever.
  const TDbcLoadReport& Load(const std::string& path, bool regularFileOnly = false);
  // Adds a file read elsewhere (TDbcFile::Parse); the same report.
  const TDbcLoadReport& Add(TDbcLoad load, const std::string& name);

  const std::vector<TDbcLoadReport>& Reports() const { return FReports; }
  const std::vector<std::unique_ptr<TDbcFile>>& Files() const { return FFiles; }
  bool Empty() const { return FFiles.empty(); }
  // The most signals one message has: a Decode buffer this long never overflows.
  std::size_t MaxSignals() const { return FMaxSignals; }

  // Constant time.
  const TDbcMessage* Find(uint32_t id, bool standard) const;
  const TDbcMessage* Find(const TCanFrame& frame) const { return Find(frame.Id, frame.Standard); }
  const TDbcMessage* Find(const TKestruneTraceItem& item) const { return Find(item.Id(), item.Standard()); }

  // Decodes the frame's signals into out[0..capacity); returns how many apply
  // (0 when no message is known). `message` receives the message or nullptr.
  std::size_t Decode(const TCanFrame& frame, TDecodedSignal* out, std::size_t capacity,
                     const TDbcMessage** message = nullptr) const;
  std::size_t Decode(const TKestruneTraceItem& item, TDecodedSignal* out, std::size_t capacity,
                     const TDbcMessage** message = nullptr) const;
  // The same for a payload of any length sent with identifier `id`: a J1939
  // transport message (up to 1785 bytes) decodes like a single frame, its
  // signals also past byte 8. The payload must outlive the call only.
  std::size_t Decode(uint32_t id, bool standard, std::span<const uint8_t> payload, TDecodedSignal* out,
                     std::size_t capacity, const TDbcMessage** message = nullptr) const;

  // The first message of that name (files in load order), and a signal of it.
  const TDbcMessage* FindMessage(std::string_view name) const;
  TDbcSignalRef FindSignal(std::string_view message, std::string_view signal) const;

  // "Message Sig1=12.5 km/h Sig2=On": replaces `out`'s content; false (and
  // `out` empty) when the frame's message is unknown. Allocation-free once
  // `out` has grown to the longest such text.
  bool Summary(const TCanFrame& frame, std::string& out) const;
  bool Summary(const TKestruneTraceItem& item, std::string& out) const;

 private:
  bool Summary(const TDbcMessage* message, const TFrameBits& bits, std::string& out) const;
  void Index(const TDbcMessage& message, const std::string& fileName, std::vector<TDbcWarning>& warnings);
  void GrowExtended();
  const TDbcMessage* FindExtended(uint32_t id) const;  // exact identifiers only
  static void MarkJ1939(TDbcFile& file);

  std::vector<std::unique_ptr<TDbcFile>> FFiles;
  std::vector<TDbcLoadReport> FReports;
  std::vector<const TDbcMessage*> FStandard;  // 2048 slots, by identifier
  // Open addressing, linear probing, a power of two in size, at most half full.
  struct TSlot {
    uint32_t Id = 0;
    const TDbcMessage* Message = nullptr;
  };
  std::vector<TSlot> FExtended;
  std::size_t FExtendedCount = 0;
  // J1939-marked messages by PGN, sorted; looked up when no message has the
  // frame's exact identifier.
  std::vector<std::pair<uint32_t, const TDbcMessage*>> FPgns;
  std::size_t FMaxSignals = 0;
};

// Appends a physical value with up to 15 significant digits ("12.5", "3",
// "1e+20"); "nan", "inf", "-inf" for those.
void AppendPhysical(std::string& out, double value);
// Appends a decoded signal's physical value: the exact integer when the
// signal is an integer with factor 1 and offset 0 (all 64 bits), else as
// AppendPhysical.
void AppendSignalValue(std::string& out, const TDecodedSignal& signal);
// Appends "Sig1=12.5 km/h", or "Sig2=On" when the raw value has a description.
void AppendSignalText(std::string& out, const TDecodedSignal& signal);
// Appends "Message Sig1=12.5 km/h Sig2=On" for decoded signals.
void AppendSummary(std::string& out, const TDbcMessage& message, const TDecodedSignal* decoded, std::size_t count);
