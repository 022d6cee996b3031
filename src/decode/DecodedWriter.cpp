/*
 * Turns each CAN frame into one output line, aligned text or JSON, optionally decoded through a
 * DBC decoder. Frame asks the decoder for the matching message and fills the writer's Signals
 * buffer, which the constructor sized once from the decoder's largest message. It then hands the
 * message and the signal count to Json or Text, which read that buffer. The free helpers write
 * into caller buffers or append to the output string, so once the string has capacity no line
 * allocates.
 */
#include "decode/DecodedWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// A remote request carries no data. Otherwise the DLC is clamped to 0..8, so a DLC of 12 shows
// eight bytes and a negative one shows none.
int DataLength(const TCanFrame& frame) { return frame.Remote ? 0 : std::clamp<int32_t>(frame.Dlc, 0, 8); }

// Standard identifiers keep their low 11 bits and extended ones their low 29, so stray upper bits
// never reach the output.
uint32_t MaskedId(const TCanFrame& frame) { return frame.Id & (frame.Standard ? 0x7FFu : 0x1FFFFFFFu); }

// "1436509052.249713"; a negative time (a capture that steps back) keeps its sign.
char* PutSeconds(char* p, int64_t micros) {
  // Unsigned negation turns a negative time into its magnitude, so -1500000 prints as "-1.500000".
  uint64_t magnitude = static_cast<uint64_t>(micros);
  if (micros < 0) {
    *p++ = '-';
    magnitude = 0 - magnitude;
  }
  p = std::to_chars(p, p + 20, magnitude / 1000000).ptr;
  *p++ = '.';
  uint64_t fraction = magnitude % 1000000;
  // The six fraction digits are written from the right, which keeps leading zeros: 5 microseconds
  // gives ".000005".
  for (int i = 5; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return p + 6;
}

void AppendSeconds(std::string& out, int64_t micros) {
  // A sign, at most 20 integer digits, the point and six decimals need 28 bytes, which fits in
  // these 32.
  char text[32];
  out.append(text, static_cast<std::size_t>(PutSeconds(text, micros) - text));
}

template <std::size_t N>
char* PutLiteral(char* p, const char (&text)[N]) {
  // N - 1 leaves out the literal's terminating zero.
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

void Pad(std::string& out, std::size_t from, std::size_t width) {
  const std::size_t used = out.size() - from;
  // A field already at or past its width is left as it is; nothing is cut.
  if (used < width) out.append(width - used, ' ');
}

}  // namespace

bool ParseDecodedFormat(std::string_view text, TDecodedFormat& format) {
  if (text == "text") {
    format = TDecodedFormat::Text;
    return true;
  }
  if (text == "json") {
    format = TDecodedFormat::Json;
    return true;
  }
  // Any other text, including "JSON", is refused, and format is left untouched.
  return false;
}

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  // Runs of characters that need no escape go in one append each.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass unchanged, so UTF-8 names stay as they are; only the quote,
    // backslash, control characters and DEL are escaped.
    if (u >= 0x20 && u != '"' && u != '\\' && u != 0x7F) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (u == '"' || u == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(u));
    } else {
      out.append("\\u00");
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void AppendSignalsJson(std::string& out, const TDecodedSignal* signals, std::size_t count) {
  out.append(",\"signals\":{");
  bool anyLabel = false;
  for (std::size_t i = 0; i < count; ++i) {
    const TDecodedSignal& d = signals[i];
    if (i > 0) out.push_back(',');
    AppendJsonString(out, d.Signal->Name);
    out.push_back(':');
    if (std::isfinite(d.Value)) {
      AppendSignalValue(out, d);
    } else {
      out.append("null");  // JSON has no NaN or infinity
    }
    anyLabel = anyLabel || d.Label != nullptr;
  }
  // The labels object is always written, and stays empty when no signal has a description. It is
  // filled in a second pass, after the signals object is closed.
  out.append("},\"labels\":{");
  if (anyLabel) {
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
      const TDecodedSignal& d = signals[i];
      if (d.Label == nullptr) continue;
      if (!first) out.push_back(',');
      first = false;
      AppendJsonString(out, d.Signal->Name);
      out.push_back(':');
      AppendJsonString(out, *d.Label);
    }
  }
  out.push_back('}');
}

TDecodedWriter::TDecodedWriter(TDecodedFormat format, const TDbcDecoder* decoder)
    : FFormat(format), Decoder(decoder != nullptr && !decoder->Empty() ? decoder : nullptr) {
  // At least one slot is kept so that Signals.data() always points at storage, even without a
  // decoder.
  Signals.resize(Decoder != nullptr ? std::max<std::size_t>(Decoder->MaxSignals(), 1) : 1);
}

void TDecodedWriter::Frame(std::string& out, const TCanFrame& frame, int64_t micros) {
  const TDbcMessage* message = nullptr;
  std::size_t count = 0;
  // Decode can report more applicable signals than fit, so only those written into the buffer are
  // printed. Without a decoder, count stays 0 and message stays null.
  if (Decoder != nullptr) count = std::min(Decoder->Decode(frame, Signals.data(), Signals.size(), &message), Signals.size());
  if (FFormat == TDecodedFormat::Json) {
    Json(out, frame, micros, message, count);
  } else {
    Text(out, frame, micros, message, count);
  }
}

void TDecodedWriter::Frame(std::string& out, const TKestruneTraceItem& item, int64_t micros) {
  Frame(out, item.Frame(), micros);
}

void TDecodedWriter::Json(std::string& out, const TCanFrame& frame, int64_t micros, const TDbcMessage* message,
                          std::size_t count) {
  // The fixed part in one piece: at most some 120 characters.
  char text[160];
  char* p = PutLiteral(text, "{\"t\":");
  p = PutSeconds(p, micros);
  p = PutLiteral(p, ",\"id\":");
  p = std::to_chars(p, p + 10, MaskedId(frame)).ptr;
  p = frame.Standard ? PutLiteral(p, ",\"extended\":false") : PutLiteral(p, ",\"extended\":true");
  p = frame.Remote ? PutLiteral(p, ",\"remote\":true") : PutLiteral(p, ",\"remote\":false");
  p = PutLiteral(p, ",\"dlc\":");
  p = std::to_chars(p, p + 11, frame.Dlc).ptr;
  p = PutLiteral(p, ",\"data\":\"");
  const int length = DataLength(frame);
  for (int i = 0; i < length; ++i) {
    *p++ = kHex[frame.Data[i] >> 4];
    *p++ = kHex[frame.Data[i] & 15];
  }
  *p++ = '"';
  out.append(text, static_cast<std::size_t>(p - text));
  if (Decoder != nullptr) {
    out.append(",\"message\":");
    if (message != nullptr) {
      AppendJsonString(out, message->Name);
    } else {
      out.append("null");
    }
    // A J1939 message matches whatever its sender: say who sent it.
    if (message != nullptr && message->J1939) {
      out.append(",\"sa\":");
      // The sender address is the identifier's low byte: 18FEF103 gives 3.
      AppendDecimal(out, frame.Id & 0xFFu);
    }
    AppendSignalsJson(out, Signals.data(), count);
  }
  out.append("}\n");
}

void TDecodedWriter::Text(std::string& out, const TCanFrame& frame, int64_t micros, const TDbcMessage* message,
                          std::size_t count) {
  std::size_t column = out.size();
  AppendSeconds(out, micros);
  out.append("  ");
  column = out.size();
  AppendHexId(out, MaskedId(frame), frame.Standard);
  // The identifier column is eight wide, so "0C1" is followed by five spaces and an eight-digit
  // extended identifier by none.
  Pad(out, column, 8);
  out.push_back(' ');
  column = out.size();
  if (frame.Remote) out.push_back('R');
  AppendDecimal(out, frame.Dlc);
  // Right-aligned in three columns: " 8", "R8", "12".
  if (out.size() - column < 3) out.insert(column, 3 - (out.size() - column), ' ');
  out.append("  ");
  column = out.size();
  const int length = DataLength(frame);
  for (int i = 0; i < length; ++i) {
    if (i > 0) out.push_back(' ');
    AppendHexByte(out, frame.Data[i]);
  }
  if (message != nullptr) {
    // Eight bytes written as "XX " take 23 characters. Padding shorter data to that width lines
    // the message names up, so the two bytes "1F 40" get 18 spaces.
    Pad(out, column, 23);
    out.append("  ");
    out.append(message->Name);
    if (message->J1939) {
      out.append("  SA=");
      AppendHexByte(out, static_cast<uint8_t>(frame.Id & 0xFF));
    }
    // Signals follow only when a message matched; an unmatched frame's line ends after its data.
    for (std::size_t i = 0; i < count; ++i) {
      out.append("  ");
      AppendSignalText(out, Signals[i]);
    }
  }
  out.push_back('\n');
}
