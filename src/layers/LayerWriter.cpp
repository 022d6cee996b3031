/*
 * Turns one reassembled layer message (ISO-TP, UDS, OBD-II, J1939 or CANopen) into one output
 * line, either a JSON object or a text line. AppendLayerLine is the entry point. For JSON it calls
 * Json, which writes the common keys and then hands off to J1939Json, CanOpenJson, UdsJson or
 * Obd2Json. For text it chains AppendSeconds, AppendLayerRoute, LayerDisplayName and
 * AppendLayerSummary, and AppendLayerSummary dispatches to the per-layer summary builders. The
 * JSON helpers Key, Int, Bool and StringOrNull each start with a comma, so the object must already
 * hold its first member, "t", before any of them is called. Summaries report where their name part
 * ends through an optional mark pointer, and every later MarkName call overwrites the earlier
 * position.
 */
#include "layers/LayerWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "decode/DbcDecoder.h"
#include "decode/DecodedWriter.h"
#include "layers/CanOpen.h"
#include "layers/J1939.h"
#include "layers/Obd2.h"
#include "layers/Uds.h"
#include "protocol/KestruneGeneral.h"

namespace {

// Uppercase digit table indexed by a nibble, 0 to 15.
constexpr char kHex[] = "0123456789ABCDEF";

// Writes a microsecond count as seconds with exactly six decimals: 1020000 gives "1.020000", and
// -1500 gives "-0.001500".
void AppendSeconds(std::string& out, int64_t micros) {
  uint64_t magnitude = static_cast<uint64_t>(micros);
  if (micros < 0) {
    out.push_back('-');
    // Negating in unsigned arithmetic keeps INT64_MIN correct, because its magnitude 2^63 fits in
    // uint64_t.
    magnitude = 0 - magnitude;
  }
  char text[24];
  // Any uint64_t quotient has at most 20 digits, so the first 20 bytes of text always suffice.
  char* p = std::to_chars(text, text + 20, magnitude / 1000000).ptr;
  out.append(text, static_cast<std::size_t>(p - text));
  out.push_back('.');
  uint64_t fraction = magnitude % 1000000;
  char digits[6];
  // Filling the six digits from the right pads with leading zeros: a fraction of 1500 becomes
  // "001500".
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(digits, 6);
}

void AppendUnsigned(std::string& out, uint64_t value) {
  char text[24];
  // A uint64_t has at most 20 decimal digits, so the 24-byte buffer cannot overflow and the result
  // is not checked.
  out.append(text, static_cast<std::size_t>(std::to_chars(text, text + 24, value).ptr - text));
}

// Up to three decimals, no trailing zeros: 1726, 33.333, -6.25.
void AppendNumber(std::string& out, double value) {
  // NaN and infinities are written as null. That is also what the text summaries print, since they
  // use this function too.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // Rounds to thousandths before printing. For example, 33.3333 becomes 33333 / 1000 = 33.333.
  const double rounded = std::round(value * 1000) / 1000;
  char text[48];
  auto [end, ec] = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed, 3);
  // A fixed-notation value that does not fit in 48 characters fails to convert and is written as
  // 0.
  if (ec != std::errc()) {
    out.append("0");
    return;
  }
  // Strips trailing zeros and then a bare point: "1726.000" becomes "1726", and "-6.250" becomes
  // "-6.25".
  char* last = end;
  while (last > text && last[-1] == '0') --last;
  if (last > text && last[-1] == '.') --last;
  // A small negative such as -0.0004 rounds to -0, prints as "-0.000" and trims to "-0", so it is
  // replaced by a plain 0.
  if (last - text == 2 && text[0] == '-' && text[1] == '0') {
    out.push_back('0');  // no "-0"
    return;
  }
  out.append(text, static_cast<std::size_t>(last - text));
}

// Each byte becomes two uppercase digits. With spaced set there is one space between bytes but
// none at either end. An empty span writes nothing.
void AppendHex(std::string& out, std::span<const uint8_t> bytes, bool spaced) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (spaced && i > 0) out.push_back(' ');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
}

// Four digits, most significant first: 0xF190 becomes "F190".
void AppendHex16(std::string& out, uint16_t value) {
  out.push_back(kHex[value >> 12]);
  out.push_back(kHex[(value >> 8) & 15]);
  out.push_back(kHex[(value >> 4) & 15]);
  out.push_back(kHex[value & 15]);
}

// An empty span counts as not printable, so an empty DID record goes down the hex path, which
// writes nothing, instead of producing "".
bool Printable(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return false;
  for (uint8_t b : bytes) {
    if (b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

// Text fields (VIN, calibration IDs) end at their first NUL; other control
// characters and bytes above 7E become '.', so the text is plain ASCII.
std::span<const uint8_t> TextField(std::span<const uint8_t> bytes) {
  // With no NUL the whole span is returned, so a field that fills its bytes is kept in full.
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  return bytes.first(n);
}

void AppendAscii(std::string& out, std::span<const uint8_t> bytes) {
  // Every byte outside 0x20 to 0x7E becomes '.', so the output is always printable ASCII.
  for (uint8_t b : bytes) out.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
}

// As AppendAscii, quoted and escaped for JSON.
void AppendJsonAscii(std::string& out, std::span<const uint8_t> bytes) {
  out.push_back('"');
  for (uint8_t b : bytes) {
    // Only the quote and the backslash need an escape, because every control or high byte has
    // already been turned into '.'.
    if (b == '"' || b == '\\') out.push_back('\\');
    out.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
  }
  out.push_back('"');
}

// Writes ",\"key\":". The leading comma means this must never produce an object's first member.
void Key(std::string& out, const char* key) {
  out.push_back(',');
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

void Bool(std::string& out, const char* key, bool value) {
  Key(out, key);
  out.append(value ? "true" : "false");
}

void Int(std::string& out, const char* key, uint64_t value) {
  Key(out, key);
  AppendUnsigned(out, value);
}

// A null pointer becomes JSON null; otherwise the text goes through AppendJsonString.
void AppendJsonStringOrNull(std::string& out, const char* value) {
  if (value != nullptr) {
    AppendJsonString(out, value);
  } else {
    out.append("null");
  }
}

void StringOrNull(std::string& out, const char* key, const char* value) {
  Key(out, key);
  AppendJsonStringOrNull(out, value);
}

// The fields UDS and OBD-II messages start with; false for a negative
// response, which has nothing after them.
bool ServiceJson(std::string& out, const char* idKey, uint8_t id, const char* name, bool response, bool negative,
                 uint8_t nrc) {
  // idKey is "sid" for UDS and "mode" for OBD-II. Both layers share the UDS negative-response code
  // names.
  Int(out, idKey, id);
  StringOrNull(out, "service", name);
  Bool(out, "response", response);
  Bool(out, "negative", negative);
  // Returning false tells the caller to stop, so a negative response carries nrc and nrc_name and
  // no service details.
  if (!negative) return true;
  Int(out, "nrc", nrc);
  StringOrNull(out, "nrc_name", UdsNrcName(nrc));
  return false;
}

// When DescribeUds rejects the payload nothing is appended, and the object keeps only the common
// keys.
void UdsJson(std::string& out, std::span<const uint8_t> p) {
  TUdsInfo u;
  if (!DescribeUds(p, u)) return;
  if (!ServiceJson(out, "sid", u.Service, u.Name, u.Response, u.Negative, u.Nrc)) return;
  if (u.HasSubFunction) {
    // Scratch buffer for UdsSubFunctionText, kept in scope while its result is appended.
    char text[32];
    Int(out, "subfunction", u.SubFunction);
    StringOrNull(out, "subfunction_name", UdsSubFunctionText(u.Service, u.SubFunction, text));
    // The suppress flag is written only for requests, never for responses.
    if (!u.Response) Bool(out, "suppress", u.Suppress);
  }
  if (u.DidCount > 0) {
    Key(out, "did");
    out.push_back('[');
    for (int i = 0; i < u.DidCount; ++i) {
      if (i > 0) out.push_back(',');
      AppendUnsigned(out, u.Dids[i]);
    }
    out.push_back(']');
  }
  if (u.DtcCount > 0) {
    Key(out, "dtcs");
    out.push_back('[');
    for (int i = 0; i < u.DtcCount; ++i) {
      // Each DTC record starts at DtcOffset plus i times DtcStride. With offset 3 and stride 4,
      // records start at bytes 3, 7 and 11.
      const std::size_t at = static_cast<std::size_t>(u.DtcOffset + i * u.DtcStride);
      if (i > 0) out.push_back(',');
      out.append("{\"dtc\":");
      // The first three bytes of the record are read big-endian into one number: 01 23 45 gives
      // 74565 (0x012345).
      AppendUnsigned(out, (uint32_t{p[at]} << 16) | (uint32_t{p[at + 1]} << 8) | p[at + 2]);
      if (u.DtcHasStatus) {
        out.append(",\"status\":");
        // When DtcHasStatus is set, the status is the record's fourth byte.
        AppendUnsigned(out, p[at + 3]);
      }
      out.push_back('}');
    }
    out.push_back(']');
  }
  if (u.HasRoutine) Int(out, "routine", u.Routine);
  if (u.HasBlock) Int(out, "block", u.Block);
}

void Obd2Json(std::string& out, std::span<const uint8_t> p) {
  TObd2Info o;
  // As with UDS, a payload that DescribeObd2 rejects adds no OBD-II keys.
  if (!DescribeObd2(p, o)) return;
  if (!ServiceJson(out, "mode", o.Mode, o.ModeName, o.Response, o.Negative, o.Nrc)) return;
  // A request lists its PIDs with a null value and an empty unit. Decoded values follow in the
  // same array, so the array exists if either count is nonzero.
  if (o.PidCount > 0 || o.ValueCount > 0) {
    Key(out, "pids");
    out.push_back('[');
    if (!o.Response) {
      for (int i = 0; i < o.PidCount; ++i) {
        if (i > 0) out.push_back(',');
        out.append("{\"pid\":");
        AppendUnsigned(out, o.Pids[i]);
        out.append(",\"name\":");
        // Mode 0x09 numbers are not looked up in the PID name table, so they get a null name.
        AppendJsonStringOrNull(out, o.Mode == 0x09 ? nullptr : Obd2PidName(o.Pids[i]));
        out.append(",\"value\":null,\"unit\":\"\"}");
      }
    }
    for (int i = 0; i < o.ValueCount; ++i) {
      const TObd2Value& v = o.Values[i];
      if (i > 0) out.push_back(',');
      out.append("{\"pid\":");
      AppendUnsigned(out, v.Pid);
      out.append(",\"name\":");
      AppendJsonStringOrNull(out, v.Name);
      out.append(",\"value\":");
      if (v.Bitmap) {
        out.push_back('[');
        bool first = true;
        // Bit 0 is the most significant bit, and a set bit b stands for PID Pid + b + 1. For
        // example, Pid 0 with Bits 0x80000001 gives [1,32].
        for (int bit = 0; bit < 32; ++bit) {
          if ((v.Bits & (0x80000000u >> bit)) == 0) continue;
          if (!first) out.push_back(',');
          first = false;
          AppendUnsigned(out, static_cast<unsigned>(v.Pid + bit + 1));
        }
        out.push_back(']');
      } else {
        AppendNumber(out, v.Value);
      }
      out.append(",\"unit\":");
      AppendJsonString(out, v.Unit);
      out.push_back('}');
    }
    out.push_back(']');
  }
  if (o.DtcCount > 0) {
    Key(out, "dtcs");
    out.push_back('[');
    bool first = true;
    for (int i = 0; i < o.DtcCount; ++i) {
      const std::size_t at = static_cast<std::size_t>(o.DtcOffset + 2 * i);
      // Because zero pairs are skipped, the first flag, not i, decides where commas go.
      if (p[at] == 0 && p[at + 1] == 0) continue;  // padding, no code
      char code[6];
      Obd2DtcText(p[at], p[at + 1], code);
      if (!first) out.push_back(',');
      first = false;
      AppendJsonString(out, code);
    }
    out.push_back(']');
  }
  if (o.HasInfoType) Int(out, "infotype", o.InfoType);
  if (o.TextLength > 0) {
    // Info type 0x02 text is written under "vin"; any other text info type goes under "ecu_name".
    Key(out, o.InfoType == 0x02 ? "vin" : "ecu_name");
    AppendJsonAscii(out, TextField(p.subspan(static_cast<std::size_t>(o.TextOffset), static_cast<std::size_t>(o.TextLength))));
  }
  if (o.ItemCount > 0) {
    // Items lie back to back from TextOffset: 4-byte CVNs written as hex for info type 0x06,
    // otherwise 16-byte calibration IDs cut at their first NUL. CVN item 2 starts at TextOffset +
    // 8.
    const bool cvn = o.InfoType == 0x06;
    Key(out, cvn ? "cvns" : "calibration_ids");
    out.push_back('[');
    const std::size_t size = cvn ? 4 : 16;
    for (int i = 0; i < o.ItemCount; ++i) {
      if (i > 0) out.push_back(',');
      const auto item = p.subspan(static_cast<std::size_t>(o.TextOffset) + size * static_cast<std::size_t>(i), size);
      if (cvn) {
        out.push_back('"');
        AppendHex(out, item, false);
        out.push_back('"');
      } else {
        AppendJsonAscii(out, TextField(item));
      }
    }
    out.push_back(']');
  }
}

// PGNs given special decoding: DM1 and DM2 diagnostic messages, address claims and requests.
constexpr uint32_t kDm1 = 65226;
constexpr uint32_t kDm2 = 65227;
constexpr uint32_t kAddressClaimed = 60928;
constexpr uint32_t kRequest = 59904;

void J1939Json(std::string& out, const TLayerMessage& m, std::span<const uint8_t> p) {
  Int(out, "pgn", m.Pgn);
  Int(out, "priority", m.Priority);
  Int(out, "sa", m.Source);
  Int(out, "da", m.Destination);
  if (const char* name = J1939PgnName(m.Pgn)) StringOrNull(out, "name", name);
  // A Transport value of 1 means BAM; any other nonzero value is shown as RTS/CTS.
  if (m.Transport != 0) StringOrNull(out, "transport", m.Transport == 1 ? "BAM" : "RTS/CTS");
  if (m.Error == TLayerError::Abort) {
    Int(out, "abort", m.AbortReason);
    StringOrNull(out, "abort_name", J1939AbortReasonName(m.AbortReason));
  }
  // After any error the payload is not decoded. An abort has already written its keys here, and
  // the error name itself comes from Json.
  if (m.Error != TLayerError::None) return;
  if ((m.Pgn == kDm1 || m.Pgn == kDm2) && p.size() >= 2) {
    Key(out, "lamps");
    out.append("{\"mil\":");
    // The lamp byte holds four two-bit fields, MIL in bits 7 and 6 down to PL in bits 1 and 0. For
    // example, 0x44 gives mil 1, rsl 0, awl 1, pl 0.
    AppendUnsigned(out, (p[0] >> 6) & 3);
    out.append(",\"rsl\":");
    AppendUnsigned(out, (p[0] >> 4) & 3);
    out.append(",\"awl\":");
    AppendUnsigned(out, (p[0] >> 2) & 3);
    out.append(",\"pl\":");
    AppendUnsigned(out, p[0] & 3);
    out.push_back('}');
    // At most 64 DTCs are decoded. "dtcs" is written even when n is 0, giving an empty list.
    TJ1939Dtc dtcs[64];
    const int n = DecodeJ1939Dtcs(p, dtcs, 64);
    Key(out, "dtcs");
    out.push_back('[');
    for (int i = 0; i < n; ++i) {
      if (i > 0) out.push_back(',');
      out.append("{\"spn\":");
      AppendUnsigned(out, dtcs[i].Spn);
      out.append(",\"fmi\":");
      AppendUnsigned(out, dtcs[i].Fmi);
      out.append(",\"oc\":");
      AppendUnsigned(out, dtcs[i].Occurrences);
      out.push_back('}');
    }
    out.push_back(']');
  }
  if (m.Pgn == kAddressClaimed && p.size() >= 8) {
    // The size check above makes the fixed-extent first<8>() valid.
    const TJ1939Name n = DecodeJ1939Name(p.first<8>());
    Key(out, "name_fields");
    out.append("{\"identity_number\":");
    AppendUnsigned(out, n.IdentityNumber);
    out.append(",\"manufacturer_code\":");
    AppendUnsigned(out, n.ManufacturerCode);
    out.append(",\"ecu_instance\":");
    AppendUnsigned(out, n.EcuInstance);
    out.append(",\"function_instance\":");
    AppendUnsigned(out, n.FunctionInstance);
    out.append(",\"function\":");
    AppendUnsigned(out, n.Function);
    out.append(",\"vehicle_system\":");
    AppendUnsigned(out, n.VehicleSystem);
    out.append(",\"vehicle_system_instance\":");
    AppendUnsigned(out, n.VehicleSystemInstance);
    out.append(",\"industry_group\":");
    AppendUnsigned(out, n.IndustryGroup);
    out.append(",\"arbitrary_address_capable\":");
    out.append(n.ArbitraryAddressCapable ? "true" : "false");
    out.push_back('}');
  }
  // The requested PGN is three bytes little-endian: 00 EE 00 gives 60928.
  if (m.Pgn == kRequest && p.size() >= 3) Int(out, "requested_pgn", p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16));
}

// Where the name part of a summary ends (the window shows it in a column of its own).
void MarkName(const std::string& out, std::size_t* mark) {
  // A null mark means the caller does not want the position.
  if (mark != nullptr) *mark = out.size();
}

// Writes "Name (PGN)", marks the end of the name, then the source, a destination unless it is
// global (255), and the transport. An abort or other error ends the line early. Otherwise it shows
// DM1/DM2 lamps and DTCs, address-claim fields, a requested PGN, or as a last resort the first 32
// payload bytes in hex.
void J1939Summary(std::string& out, const TLayerMessage& m, std::span<const uint8_t> p, std::size_t* mark) {
  const char* name = J1939PgnName(m.Pgn);
  out.append(name != nullptr ? name : "PGN");
  out.append(" (");
  AppendDecimal(out, m.Pgn);
  out.append(")");
  MarkName(out, mark);
  out.append("  ");
  const char* from = J1939AddressName(m.Source);
  out.append(from != nullptr ? from : "SA ");
  // An address without a name is shown as "SA " followed by its hex byte.
  if (from == nullptr) AppendHexByte(out, m.Source);
  if (m.Destination != 255) {
    out.append(" to ");
    const char* to = J1939AddressName(m.Destination);
    out.append(to != nullptr ? to : "DA ");
    if (to == nullptr) AppendHexByte(out, m.Destination);
  }
  if (m.Transport != 0) out.append(m.Transport == 1 ? "  BAM" : "  RTS/CTS");
  out.append("  ");
  if (m.Error == TLayerError::Abort) {
    out.append("abort ");
    AppendDecimal(out, static_cast<uint32_t>(m.AbortReason));
    if (const char* why = J1939AbortReasonName(m.AbortReason)) {
      out.append(" (");
      out.append(why);
      out.push_back(')');
    }
    return;
  }
  // A non-null error name marks a failed message. The line then shows how many payload bytes
  // arrived against the announced length.
  if (const char* error = LayerErrorName(m.Error)) {
    out.append(error);
    out.append("  ");
    AppendDecimal(out, static_cast<uint32_t>(p.size()));
    out.append(" of ");
    AppendDecimal(out, m.Length);
    out.append(" bytes");
    return;
  }
  if ((m.Pgn == kDm1 || m.Pgn == kDm2) && p.size() >= 2) {
    TJ1939Dtc dtcs[64];
    const int n = DecodeJ1939Dtcs(p, dtcs, 64);
    out.append("MIL ");
    AppendDecimal(out, static_cast<uint32_t>((p[0] >> 6) & 3));
    out.append(" RSL ");
    AppendDecimal(out, static_cast<uint32_t>((p[0] >> 4) & 3));
    out.append(" AWL ");
    AppendDecimal(out, static_cast<uint32_t>((p[0] >> 2) & 3));
    out.append(" PL ");
    AppendDecimal(out, static_cast<uint32_t>(p[0] & 3));
    for (int i = 0; i < n; ++i) {
      out.append("  SPN ");
      AppendDecimal(out, dtcs[i].Spn);
      out.append(" FMI ");
      AppendDecimal(out, static_cast<uint32_t>(dtcs[i].Fmi));
      out.append(" OC ");
      AppendDecimal(out, static_cast<uint32_t>(dtcs[i].Occurrences));
    }
    return;
  }
  if (m.Pgn == kAddressClaimed && p.size() >= 8) {
    const TJ1939Name n = DecodeJ1939Name(p.first<8>());
    out.append("identity ");
    AppendDecimal(out, n.IdentityNumber);
    out.append("  manufacturer ");
    AppendDecimal(out, static_cast<uint32_t>(n.ManufacturerCode));
    out.append("  function ");
    AppendDecimal(out, static_cast<uint32_t>(n.Function));
    out.append("  industry group ");
    AppendDecimal(out, static_cast<uint32_t>(n.IndustryGroup));
    if (n.ArbitraryAddressCapable) out.append("  arbitrary address capable");
    return;
  }
  if (m.Pgn == kRequest && p.size() >= 3) {
    const uint32_t pgn = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    out.append("for ");
    const char* asked = J1939PgnName(pgn);
    if (asked != nullptr) {
      out.append(asked);
      out.push_back(' ');
    }
    out.push_back('(');
    AppendDecimal(out, pgn);
    out.push_back(')');
    return;
  }
  // Payloads longer than 32 bytes are cut, and " ..." shows the cut.
  AppendHex(out, p.first(std::min<std::size_t>(p.size(), 32)), true);
  if (p.size() > 32) out.append(" ...");
}

// Reads `bytes` bytes little-endian starting at `at`: 10 81 gives 0x8110. The caller must make
// sure the bytes exist.
uint32_t Le(std::span<const uint8_t> p, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[at + static_cast<std::size_t>(i)];
  return v;
}

// The function code is the identifier shifted right by 7, and the node is its low seven bits. For
// example, 0x705 gives function 0xE and node 5. Identifier 0 carries its node and command in the
// data instead.
void CanOpenJson(std::string& out, const TLayerMessage& m, std::span<const uint8_t> p) {
  const char* service = CanOpenServiceName(m.Id);
  StringOrNull(out, "service", service);
  const uint32_t function = m.Id >> 7;
  if (m.Id == 0) {
    if (p.size() >= 2) {
      Int(out, "node", p[1]);
      Int(out, "command_code", p[0]);
      StringOrNull(out, "command", CanOpenNmtCommandName(p[0]));
    }
    return;
  }
  Int(out, "node", m.Id & 0x7F);
  if (m.Id == 0x80) {
    // Identifier 0x80 shares function code 1 with the error branch below, so it is tested first
    // and only reports a counter.
    if (!p.empty()) Int(out, "counter", p[0]);
  } else if (function == 0x1) {
    if (p.size() >= 3) {
      Int(out, "error_code", Le(p, 0, 2));
      StringOrNull(out, "error_class", CanOpenErrorClassName(static_cast<uint16_t>(Le(p, 0, 2))));
      Int(out, "error_register", p[2]);
    }
  } else if (function == 0xE) {
    if (!p.empty()) {
      // The state code is masked to seven bits, while CanOpenStateName gets the raw byte.
      Int(out, "state_code", p[0] & 0x7F);
      StringOrNull(out, "state", CanOpenStateName(p[0]));
    } else {
      StringOrNull(out, "request", "node guarding");
    }
  } else if (function == 0xB || function == 0xC) {
    Int(out, "index", m.Index);
    Int(out, "subindex", m.SubIndex);
    // Direction 2 reads as "read"; every other value is written as "write".
    StringOrNull(out, "direction", m.Direction == 2 ? "read" : "write");
    if (m.Error == TLayerError::Abort) {
      Int(out, "abort", m.AbortCode);
      StringOrNull(out, "abort_name", CanOpenAbortName(m.AbortCode));
    }
  }
}

// Text form of CanOpenJson, checked in the same order. Branches that fully describe the message
// return early. The rest fall through to a hex dump of up to 32 payload bytes.
void CanOpenSummary(std::string& out, const TLayerMessage& m, std::span<const uint8_t> p, std::size_t* mark) {
  const char* service = CanOpenServiceName(m.Id);
  out.append(service != nullptr ? service : "?");
  MarkName(out, mark);
  const uint32_t function = m.Id >> 7;
  if (m.Id == 0) {
    if (p.size() >= 2) {
      out.append("  ");
      const char* command = CanOpenNmtCommandName(p[0]);
      if (command != nullptr) {
        out.append(command);
      } else {
        out.append("command ");
        AppendHexByte(out, p[0]);
      }
      // Node 0 in an NMT command addresses all nodes, so no number is printed.
      out.append(p[1] == 0 ? "  all nodes" : "  node ");
      if (p[1] != 0) AppendDecimal(out, static_cast<uint32_t>(p[1]));
    }
    return;
  }
  // Identifiers 0x80 and 0x100 get no node number.
  if (m.Id != 0x80 && m.Id != 0x100) {
    out.append("  node ");
    AppendDecimal(out, m.Id & 0x7F);
  }
  // 0x80 is excluded because it also has function code 1 but carries no error code.
  if (function == 0x1 && m.Id != 0x80 && p.size() >= 3) {
    out.append("  error ");
    AppendHex16(out, static_cast<uint16_t>(Le(p, 0, 2)));
    if (const char* cls = CanOpenErrorClassName(static_cast<uint16_t>(Le(p, 0, 2)))) {
      out.append(" (");
      out.append(cls);
      out.push_back(')');
    }
    out.append("  register ");
    AppendHexByte(out, p[2]);
    return;
  }
  if (function == 0xE) {
    out.append("  ");
    if (p.empty()) {
      out.append("node guarding request");
    } else {
      const char* state = CanOpenStateName(p[0]);
      out.append(state != nullptr ? state : "state ");
      if (state == nullptr) AppendHexByte(out, p[0]);
    }
    return;
  }
  if (function == 0xB || function == 0xC) {
    out.append(m.Direction == 2 ? "  read " : "  write ");
    AppendHex16(out, m.Index);
    out.push_back(':');
    AppendHexByte(out, m.SubIndex);
    if (m.Error == TLayerError::Abort) {
      out.append("  abort ");
      char text[16];
      // The abort code is printed as eight zero-padded uppercase hex digits.
      std::snprintf(text, sizeof text, "%08X", m.AbortCode);
      out.append(text);
      if (const char* why = CanOpenAbortName(m.AbortCode)) {
        out.append(" (");
        out.append(why);
        out.push_back(')');
      }
      return;
    }
    if (const char* error = LayerErrorName(m.Error)) {
      out.append("  ");
      out.append(error);
      return;
    }
  }
  if (!p.empty()) {
    out.append("  ");
    AppendHex(out, p.first(std::min<std::size_t>(p.size(), 32)), true);
    if (p.size() > 32) out.append(" ...");
  }
}

// "t" comes first so that the comma each later Key writes is always valid. The common keys are
// written first, then the per-layer keys, then the DBC result.
void Json(std::string& out, const TLayerMessage& m, std::span<const uint8_t> payload, const TLayerDecoded* decoded) {
  out.append("{\"t\":");
  AppendSeconds(out, m.Micros);
  out.append(",\"layer\":\"");
  out.append(LayerKindName(m.Layer));
  out.push_back('"');
  Int(out, "id", m.Id);
  Bool(out, "extended", !m.Standard);
  if (m.HasPeer) Int(out, "to", m.PeerId);
  if (m.Addressing != TIsoTpAddressing::Normal) Int(out, "address", m.Address);
  Int(out, "frames", m.FrameCount);
  Int(out, "length", m.Length);
  Key(out, "data");
  out.push_back('"');
  AppendHex(out, payload, false);
  out.push_back('"');
  if (m.Truncated) Bool(out, "truncated", true);
  // The "fc" object appears when flow control was seen or any waits were counted.
  if (m.FlowControl || m.Waits > 0) {
    out.append(",\"fc\":{\"bs\":");
    AppendUnsigned(out, m.BlockSize);
    out.append(",\"stmin\":");
    AppendUnsigned(out, m.StMin);
    out.append(",\"waits\":");
    AppendUnsigned(out, m.Waits);
    out.push_back('}');
  }
  if (const char* error = LayerErrorName(m.Error)) {
    Key(out, "error");
    AppendJsonString(out, error);
  }
  if (m.Layer == TLayerKind::J1939) J1939Json(out, m, payload);
  if (m.Layer == TLayerKind::CanOpen) CanOpenJson(out, m, payload);
  if (m.Layer == TLayerKind::Uds) UdsJson(out, payload);
  if (m.Layer == TLayerKind::Obd2) Obd2Json(out, payload);
  // With DBC decoding, "message" is null when nothing matched, and the signals are still appended.
  if (decoded != nullptr) {
    Key(out, "message");
    if (decoded->Message != nullptr) {
      AppendJsonString(out, decoded->Message->Name);
    } else {
      out.append("null");
    }
    AppendSignalsJson(out, decoded->Signals, decoded->Count);
  }
  // Closes the object and ends the line, giving one JSON object per line.
  out.append("}\n");
}

// " negative response  <NRC name> (NN)"; mark: where the name ends, for the
// window's columns.
void AppendNegativeResponse(std::string& out, uint8_t nrc, std::size_t* mark) {
  // The mark goes after " negative response", so the NRC name and its hex code count as values.
  out.append(" negative response");
  MarkName(out, mark);
  out.append("  ");
  const char* name = UdsNrcName(nrc);
  out.append(name != nullptr ? name : "NRC");
  out.append(" (");
  AppendHexByte(out, nrc);
  out.push_back(')');
}

// The service name, or "Service XX" when unknown, then " response" when it applies, and only then
// the mark. Sub-function, routine, block, DIDs and DTCs follow.
void UdsSummary(std::string& out, std::span<const uint8_t> p, std::size_t* mark) {
  TUdsInfo u;
  if (!DescribeUds(p, u)) return;
  if (u.Name != nullptr) {
    out.append(u.Name);
  } else {
    out.append("Service ");
    AppendHexByte(out, u.Service);
  }
  if (u.Negative) {
    AppendNegativeResponse(out, u.Nrc, mark);
    return;
  }
  if (u.Response) out.append(" response");
  MarkName(out, mark);
  if (u.HasSubFunction) {
    char text[32];
    const char* name = UdsSubFunctionText(u.Service, u.SubFunction, text);
    out.push_back(' ');
    if (name != nullptr) {
      out.append(name);
    } else {
      AppendHexByte(out, u.SubFunction);
    }
    if (u.Suppress) out.append(" (no positive response)");
  }
  if (u.HasRoutine) {
    out.append("  routine ");
    AppendHex16(out, u.Routine);
  }
  if (u.HasBlock) {
    out.append("  block ");
    AppendDecimal(out, static_cast<uint32_t>(u.Block));
  }
  for (int i = 0; i < u.DidCount; ++i) {
    out.append("  ");
    AppendHex16(out, u.Dids[i]);
    // Only the first DID shows its data, and only when DidDataOffset is not negative.
    if (i == 0 && u.DidDataOffset >= 0) {
      const auto data = p.subspan(static_cast<std::size_t>(u.DidDataOffset), static_cast<std::size_t>(u.DidDataLength));
      out.append(" = ");
      // Printable data is shown as quoted text; anything else is shown as spaced hex.
      if (Printable(data)) {
        out.push_back('"');
        AppendAscii(out, data);
        out.push_back('"');
      } else {
        AppendHex(out, data, true);
      }
    }
  }
  for (int i = 0; i < u.DtcCount; ++i) {
    const std::size_t at = static_cast<std::size_t>(u.DtcOffset + i * u.DtcStride);
    out.append("  ");
    // Each DTC is shown as six hex digits, with its status byte when present.
    AppendHex(out, p.subspan(at, 3), false);
    if (u.DtcHasStatus) {
      out.append(" status ");
      AppendHexByte(out, p[at + 3]);
    }
  }
}

// Mode name or "Mode", the mark, requested PIDs for requests, then values, DTCs, the info type
// label, text and items.
void Obd2Summary(std::string& out, std::span<const uint8_t> p, std::size_t* mark) {
  TObd2Info o;
  if (!DescribeObd2(p, o)) return;
  out.append(o.ModeName != nullptr ? o.ModeName : "Mode");
  if (o.Negative) {
    AppendNegativeResponse(out, o.Nrc, mark);
    return;
  }
  if (o.Response) out.append(" response");
  MarkName(out, mark);
  if (!o.Response) {
    for (int i = 0; i < o.PidCount; ++i) {
      out.append("  ");
      const char* name = o.Mode == 0x09 ? nullptr : Obd2PidName(o.Pids[i]);
      if (name != nullptr) {
        out.append(name);
      } else {
        out.append("PID ");
        AppendHexByte(out, o.Pids[i]);
      }
    }
  }
  for (int i = 0; i < o.ValueCount; ++i) {
    const TObd2Value& v = o.Values[i];
    out.append("  ");
    if (v.Name != nullptr) {
      out.append(v.Name);
    } else {
      out.append("PID ");
      AppendHexByte(out, v.Pid);
    }
    out.append(" = ");
    // A bitmap with no bits set prints "none" instead of an empty list.
    if (v.Bitmap) {
      bool first = true;
      for (int bit = 0; bit < 32; ++bit) {
        if ((v.Bits & (0x80000000u >> bit)) == 0) continue;
        if (!first) out.push_back(' ');
        first = false;
        AppendHexByte(out, static_cast<uint8_t>(v.Pid + bit + 1));
      }
      if (first) out.append("none");
    } else if (v.Raw) {
      out.append("0x");
      char text[24];
      std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v.Value));
      out.append(text);
    } else {
      AppendNumber(out, v.Value);
      if (v.Unit[0] != '\0') {
        out.push_back(' ');
        out.append(v.Unit);
      }
    }
  }
  for (int i = 0; i < o.DtcCount; ++i) {
    const std::size_t at = static_cast<std::size_t>(o.DtcOffset + 2 * i);
    if (p[at] == 0 && p[at + 1] == 0) continue;
    char code[6];
    Obd2DtcText(p[at], p[at + 1], code);
    out.append("  ");
    out.append(code);
  }
  // The info type label appears only when no values were decoded.
  if (o.HasInfoType && o.ValueCount == 0) {
    const char* what = o.InfoType == 0x02 ? "VIN" : o.InfoType == 0x04 ? "calibration ID" : o.InfoType == 0x06 ? "CVN"
                     : o.InfoType == 0x0A ? "ECU name" : nullptr;
    out.append("  ");
    if (what != nullptr) {
      out.append(what);
    } else {
      out.append("info type ");
      AppendHexByte(out, o.InfoType);
    }
  }
  if (o.TextLength > 0) {
    out.append(" = \"");
    AppendAscii(out, TextField(p.subspan(static_cast<std::size_t>(o.TextOffset), static_cast<std::size_t>(o.TextLength))));
    out.push_back('"');
  }
  for (int i = 0; i < o.ItemCount; ++i) {
    const bool cvn = o.InfoType == 0x06;
    const std::size_t size = cvn ? 4 : 16;
    const auto item = p.subspan(static_cast<std::size_t>(o.TextOffset) + size * static_cast<std::size_t>(i), size);
    // The first item follows " = ", and each later one follows ", ".
    out.append(i == 0 ? " = " : ", ");
    if (cvn) {
      AppendHex(out, item, false);
    } else {
      out.push_back('"');
      AppendAscii(out, TextField(item));
      out.push_back('"');
    }
  }
}

}  // namespace

// Any value outside the listed cases also shows as "ISO-TP".
const char* LayerDisplayName(TLayerKind kind) {
  switch (kind) {
    case TLayerKind::IsoTp: return "ISO-TP";
    case TLayerKind::Uds: return "UDS";
    case TLayerKind::Obd2: return "OBD-II";
    case TLayerKind::J1939: return "J1939";
    case TLayerKind::CanOpen: return "CANopen";
  }
  return "ISO-TP";
}

namespace {

// "00 Engine #1", "8C" when the address has no name.
void AppendJ1939Party(std::string& out, uint8_t address) {
  AppendHexByte(out, address);
  if (const char* name = J1939AddressName(address)) {
    out.push_back(' ');
    out.append(name);
  }
}

}  // namespace

// J1939 names both parties. CANopen shows the identifier and, except for 0, 0x80 and 0x100, the
// node. Every other layer uses AppendLayerRoute.
void AppendLayerParties(std::string& out, const TLayerMessage& m) {
  if (m.Layer == TLayerKind::J1939) {
    AppendJ1939Party(out, m.Source);
    out.append(" \xE2\x86\x92 ");  // →
    AppendJ1939Party(out, m.Destination);
    return;
  }
  if (m.Layer == TLayerKind::CanOpen) {
    AppendHexId(out, m.Id, m.Standard);
    // NMT names its node in the data, SYNC and TIME have none.
    if (m.Id != 0 && m.Id != 0x80 && m.Id != 0x100) {
      out.append("  node ");
      AppendDecimal(out, m.Id & 0x7F);
    }
    return;
  }
  AppendLayerRoute(out, m);
}

// Always writes the identifier. J1939 adds source and destination as hex bytes, and CANopen adds
// nothing more. ISO-TP adds ":XX" for a non-normal address and an arrow to the peer identifier
// when it is known.
void AppendLayerRoute(std::string& out, const TLayerMessage& m) {
  AppendHexId(out, m.Id, m.Standard);
  if (m.Layer == TLayerKind::J1939) {
    out.push_back(' ');
    AppendHexByte(out, m.Source);
    out.append(" \xE2\x86\x92 ");  // →
    AppendHexByte(out, m.Destination);
    return;
  }
  if (m.Layer == TLayerKind::CanOpen) return;
  if (m.Addressing != TIsoTpAddressing::Normal) {
    out.push_back(':');
    AppendHexByte(out, m.Address);
  }
  if (m.HasPeer) {
    out.append(" \xE2\x86\x92 ");  // →
    AppendHexId(out, m.PeerId, m.Standard);
  }
}

void AppendLayerSummary(std::string& out, const TLayerMessage& m, std::span<const uint8_t> payload, std::size_t* nameEnd) {
  // Marking at the start first means a message with no name part, such as a UDS payload
  // DescribeUds rejects, leaves the mark at its start position.
  MarkName(out, nameEnd);
  if (m.Layer == TLayerKind::J1939) {
    J1939Summary(out, m, payload, nameEnd);
    return;
  }
  // J1939 and CANopen are dispatched before the generic error check because their summaries report
  // errors themselves.
  if (m.Layer == TLayerKind::CanOpen) {
    CanOpenSummary(out, m, payload, nameEnd);
    return;
  }
  // For the other layers an error name is the name part. It is followed by the
  // received-of-announced byte count and at most 16 payload bytes.
  if (const char* error = LayerErrorName(m.Error)) {
    out.append(error);
    MarkName(out, nameEnd);
    out.append("  ");
    AppendDecimal(out, static_cast<uint32_t>(payload.size()));
    out.append(" of ");
    AppendDecimal(out, m.Length);
    out.append(" bytes");
    if (!payload.empty()) {
      out.append("  ");
      AppendHex(out, payload.first(std::min<std::size_t>(payload.size(), 16)), true);
      if (payload.size() > 16) out.append(" ...");
    }
    return;
  }
  switch (m.Layer) {
    case TLayerKind::Uds:
      UdsSummary(out, payload, nameEnd);
      return;
    case TLayerKind::Obd2:
      Obd2Summary(out, payload, nameEnd);
      return;
    // Plain ISO-TP, or any other layer, shows the announced length and up to 32 payload bytes.
    default:
      AppendDecimal(out, m.Length);
      out.append(" bytes  ");
      AppendHex(out, payload.first(std::min<std::size_t>(payload.size(), 32)), true);
      if (payload.size() > 32) out.append(" ...");
      return;
  }
}

void AppendLayerLine(std::string& out, TLayerFormat format, const TLayerMessage& message,
                     std::span<const uint8_t> payload, const TLayerDecoded* decoded) {
  if (format == TLayerFormat::Json) {
    Json(out, message, payload, decoded);
    return;
  }
  // Text order is time, route, layer name, then summary, separated by two spaces.
  AppendSeconds(out, message.Micros);
  out.append("  ");
  AppendLayerRoute(out, message);
  out.append("  ");
  out.append(LayerDisplayName(message.Layer));
  out.append("  ");
  // No mark is needed for text output.
  AppendLayerSummary(out, message, payload);
  // Unlike JSON, text adds DBC output only when a message actually matched.
  if (decoded != nullptr && decoded->Message != nullptr) {
    out.append("  ");
    out.append(decoded->Message->Name);
    for (std::size_t i = 0; i < decoded->Count; ++i) {
      out.append("  ");
      AppendSignalText(out, decoded->Signals[i]);
    }
  }
  out.push_back('\n');
}
