#pragma once
// Frames as decoded text, one line each, for kestrune-decode and
// kestrune-dump: readable aligned text, or one JSON object per line.
//
//   json: {"t":1436509052.249713,"id":193,"extended":false,"remote":false,"dlc":8,
//          "data":"1F40330A00000005","message":"EngineData",
//          "signals":{"EngineSpeed":1000,"Gear":3},"labels":{"Gear":"Third"}}
//   text: 1436509052.249713  0C1        8  1F 40 33 0A 00 00 00 05  EngineData  EngineSpeed=1000 rpm  Gear=Third
//
// "t" is seconds (six decimals), "id" the identifier without any extended
// flag, "data" the data bytes the frame carries (min(dlc, 8), none for a
// remote request) in hex. With a decoder, "message" is the message's name or
// null, "signals" maps each signal that applies to its physical value (null
// for a float signal that is not a number), "labels" maps those whose raw
// value has a description to it. Without a decoder the three keys are left
// out. A message the DBC marks as J1939 (matched by its PGN) adds "sa", the
// sender's address (text: "SA=03" after the name). Names and texts are UTF-8, escaped as JSON needs.
//
// Thread safety: a writer belongs to one thread at a time; the decoder it
// borrows is only read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode/DbcDecoder.h"
#include "protocol/KestruneGeneral.h"
#include "store/KestruneTrace.h"

enum class TDecodedFormat { Text, Json };

// "text", "json" (exact, lower case).
bool ParseDecodedFormat(std::string_view text, TDecodedFormat& format);

class TDecodedWriter {
 public:
  // `decoder` may be nullptr (no DBC given); it must outlive the writer and
  // not change while the writer is in use.
  TDecodedWriter(TDecodedFormat format, const TDbcDecoder* decoder);

  // Appends the frame's line (with its line break) to `out`; `micros` is its
  // time in microseconds. Nothing is allocated once `out` has room.
  void Frame(std::string& out, const TCanFrame& frame, int64_t micros);
  void Frame(std::string& out, const TKestruneTraceItem& item, int64_t micros);

 private:
  void Json(std::string& out, const TCanFrame& frame, int64_t micros, const TDbcMessage* message, std::size_t count);
  void Text(std::string& out, const TCanFrame& frame, int64_t micros, const TDbcMessage* message, std::size_t count);

  TDecodedFormat FFormat;
  const TDbcDecoder* Decoder;
  std::vector<TDecodedSignal> Signals;  // sized once for the longest message
};

// Appends `text` as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view text);
// Appends `,"signals":{...},"labels":{...}` for decoded signals, as frame
// lines carry them (a non-finite value is null).
void AppendSignalsJson(std::string& out, const TDecodedSignal* signals, std::size_t count);
