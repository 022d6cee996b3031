/*
 * Decodes OBD-II diagnostic payloads into a TObd2Info. DescribeObd2 checks the first byte with
 * IsObd2Payload and handles negative responses separately. For the other modes it lists the
 * requested PIDs, decodes mode 01/02 response values, finds the DTC pairs, or finds the mode 09
 * text and items. Values are decoded through the kPids table: FindPid gives a PID's data length
 * and formula kinds, Value applies a formula to the data bytes, and AddValue appends one or two
 * TObd2Value entries. Names point into constant tables, and DTC and mode 09 data are reported as
 * offsets and counts, so callers read those bytes from their own payload.
 */
#include "layers/Obd2.h"

namespace {

// Formula selector for a PID's data bytes; Value maps each kind to one formula, where A, B, C and
// D are the first four data bytes. Raw and Bitmap both join every byte into one big-endian number,
// and Bitmap also marks the value as a PIDs-supported mask.
enum class TKind : uint8_t {
  Raw, Bitmap, A, AB, Percent, PercentAB, Temp, Trim, TrimB, Times3, Times10A, Times10AB, Rpm, Timing, Div100,
  Div1000, Div200, Div20, O2Volt, FuelRailRel, Ratio, RatioAB, WideVolt, WideCurrent, EvapSigned4, Cat, Minus32767,
  Injection, Torque, Odometer
};

// One kPids row: the PID code, how many data bytes follow it in a response, and the name, formula
// and unit of its value. Rows with a Name2 produce a second value decoded from the same bytes with
// Kind2. Rows without a Name2 keep Kind2 as Raw and Unit2 empty, and AddValue never reads those
// fields.
struct TPid {
  uint8_t Pid;
  uint8_t Bytes;
  const char* Name;
  TKind Kind;
  const char* Unit;
  const char* Name2;  // a second value from the same bytes, or nullptr
  TKind Kind2;
  const char* Unit2;
};

// Bytes decides where the next PID starts in a multi-PID response, so a wrong length here shifts
// every later value in the same payload. A formula may use fewer bytes than Bytes: the 4-byte
// maximum MAF row uses Times10A, which reads only A.
constexpr TPid kPids[] = {
    {0x00, 4, "PIDs supported [01 - 20]", TKind::Bitmap, "", nullptr, TKind::Raw, ""},
    {0x01, 4, "Monitor status since DTCs cleared", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x02, 2, "Freeze DTC", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x03, 2, "Fuel system status", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x04, 1, "Calculated engine load", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x05, 1, "Engine coolant temperature", TKind::Temp, "°C", nullptr, TKind::Raw, ""},
    {0x06, 1, "Short term fuel trim - Bank 1", TKind::Trim, "%", nullptr, TKind::Raw, ""},
    {0x07, 1, "Long term fuel trim - Bank 1", TKind::Trim, "%", nullptr, TKind::Raw, ""},
    {0x08, 1, "Short term fuel trim - Bank 2", TKind::Trim, "%", nullptr, TKind::Raw, ""},
    {0x09, 1, "Long term fuel trim - Bank 2", TKind::Trim, "%", nullptr, TKind::Raw, ""},
    {0x0A, 1, "Fuel pressure", TKind::Times3, "kPa", nullptr, TKind::Raw, ""},
    {0x0B, 1, "Intake manifold absolute pressure", TKind::A, "kPa", nullptr, TKind::Raw, ""},
    {0x0C, 2, "Engine speed", TKind::Rpm, "rpm", nullptr, TKind::Raw, ""},
    {0x0D, 1, "Vehicle speed", TKind::A, "km/h", nullptr, TKind::Raw, ""},
    {0x0E, 1, "Timing advance", TKind::Timing, "°", nullptr, TKind::Raw, ""},
    {0x0F, 1, "Intake air temperature", TKind::Temp, "°C", nullptr, TKind::Raw, ""},
    {0x10, 2, "MAF air flow rate", TKind::Div100, "g/s", nullptr, TKind::Raw, ""},
    {0x11, 1, "Throttle position", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x12, 1, "Commanded secondary air status", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x13, 1, "Oxygen sensors present (2 banks)", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x14, 2, "Oxygen sensor 1 voltage", TKind::O2Volt, "V", "Oxygen sensor 1 short term fuel trim", TKind::TrimB, "%"},
    {0x15, 2, "Oxygen sensor 2 voltage", TKind::O2Volt, "V", "Oxygen sensor 2 short term fuel trim", TKind::TrimB, "%"},
    {0x16, 2, "Oxygen sensor 3 voltage", TKind::O2Volt, "V", "Oxygen sensor 3 short term fuel trim", TKind::TrimB, "%"},
    {0x17, 2, "Oxygen sensor 4 voltage", TKind::O2Volt, "V", "Oxygen sensor 4 short term fuel trim", TKind::TrimB, "%"},
    {0x18, 2, "Oxygen sensor 5 voltage", TKind::O2Volt, "V", "Oxygen sensor 5 short term fuel trim", TKind::TrimB, "%"},
    {0x19, 2, "Oxygen sensor 6 voltage", TKind::O2Volt, "V", "Oxygen sensor 6 short term fuel trim", TKind::TrimB, "%"},
    {0x1A, 2, "Oxygen sensor 7 voltage", TKind::O2Volt, "V", "Oxygen sensor 7 short term fuel trim", TKind::TrimB, "%"},
    {0x1B, 2, "Oxygen sensor 8 voltage", TKind::O2Volt, "V", "Oxygen sensor 8 short term fuel trim", TKind::TrimB, "%"},
    {0x1C, 1, "OBD standards this vehicle conforms to", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x1D, 1, "Oxygen sensors present (4 banks)", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x1E, 1, "Auxiliary input status", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x1F, 2, "Run time since engine start", TKind::AB, "s", nullptr, TKind::Raw, ""},
    {0x20, 4, "PIDs supported [21 - 40]", TKind::Bitmap, "", nullptr, TKind::Raw, ""},
    {0x21, 2, "Distance traveled with MIL on", TKind::AB, "km", nullptr, TKind::Raw, ""},
    {0x22, 2, "Fuel rail pressure (relative to manifold vacuum)", TKind::FuelRailRel, "kPa", nullptr, TKind::Raw, ""},
    {0x23, 2, "Fuel rail gauge pressure", TKind::Times10AB, "kPa", nullptr, TKind::Raw, ""},
    {0x24, 4, "Oxygen sensor 1 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 1 voltage", TKind::WideVolt, "V"},
    {0x25, 4, "Oxygen sensor 2 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 2 voltage", TKind::WideVolt, "V"},
    {0x26, 4, "Oxygen sensor 3 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 3 voltage", TKind::WideVolt, "V"},
    {0x27, 4, "Oxygen sensor 4 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 4 voltage", TKind::WideVolt, "V"},
    {0x28, 4, "Oxygen sensor 5 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 5 voltage", TKind::WideVolt, "V"},
    {0x29, 4, "Oxygen sensor 6 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 6 voltage", TKind::WideVolt, "V"},
    {0x2A, 4, "Oxygen sensor 7 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 7 voltage", TKind::WideVolt, "V"},
    {0x2B, 4, "Oxygen sensor 8 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 8 voltage", TKind::WideVolt, "V"},
    {0x2C, 1, "Commanded EGR", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x2D, 1, "EGR error", TKind::Trim, "%", nullptr, TKind::Raw, ""},
    {0x2E, 1, "Commanded evaporative purge", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x2F, 1, "Fuel tank level input", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x30, 1, "Warm-ups since codes cleared", TKind::A, "", nullptr, TKind::Raw, ""},
    {0x31, 2, "Distance traveled since codes cleared", TKind::AB, "km", nullptr, TKind::Raw, ""},
    {0x32, 2, "Evap. system vapor pressure", TKind::EvapSigned4, "Pa", nullptr, TKind::Raw, ""},
    {0x33, 1, "Absolute barometric pressure", TKind::A, "kPa", nullptr, TKind::Raw, ""},
    {0x34, 4, "Oxygen sensor 1 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 1 current", TKind::WideCurrent, "mA"},
    {0x35, 4, "Oxygen sensor 2 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 2 current", TKind::WideCurrent, "mA"},
    {0x36, 4, "Oxygen sensor 3 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 3 current", TKind::WideCurrent, "mA"},
    {0x37, 4, "Oxygen sensor 4 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 4 current", TKind::WideCurrent, "mA"},
    {0x38, 4, "Oxygen sensor 5 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 5 current", TKind::WideCurrent, "mA"},
    {0x39, 4, "Oxygen sensor 6 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 6 current", TKind::WideCurrent, "mA"},
    {0x3A, 4, "Oxygen sensor 7 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 7 current", TKind::WideCurrent, "mA"},
    {0x3B, 4, "Oxygen sensor 8 air-fuel equivalence ratio", TKind::Ratio, "", "Oxygen sensor 8 current", TKind::WideCurrent, "mA"},
    {0x3C, 2, "Catalyst temperature: Bank 1, Sensor 1", TKind::Cat, "°C", nullptr, TKind::Raw, ""},
    {0x3D, 2, "Catalyst temperature: Bank 2, Sensor 1", TKind::Cat, "°C", nullptr, TKind::Raw, ""},
    {0x3E, 2, "Catalyst temperature: Bank 1, Sensor 2", TKind::Cat, "°C", nullptr, TKind::Raw, ""},
    {0x3F, 2, "Catalyst temperature: Bank 2, Sensor 2", TKind::Cat, "°C", nullptr, TKind::Raw, ""},
    {0x40, 4, "PIDs supported [41 - 60]", TKind::Bitmap, "", nullptr, TKind::Raw, ""},
    {0x41, 4, "Monitor status this drive cycle", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x42, 2, "Control module voltage", TKind::Div1000, "V", nullptr, TKind::Raw, ""},
    {0x43, 2, "Absolute load value", TKind::PercentAB, "%", nullptr, TKind::Raw, ""},
    {0x44, 2, "Commanded air-fuel equivalence ratio", TKind::RatioAB, "", nullptr, TKind::Raw, ""},
    {0x45, 1, "Relative throttle position", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x46, 1, "Ambient air temperature", TKind::Temp, "°C", nullptr, TKind::Raw, ""},
    {0x47, 1, "Absolute throttle position B", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x48, 1, "Absolute throttle position C", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x49, 1, "Accelerator pedal position D", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x4A, 1, "Accelerator pedal position E", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x4B, 1, "Accelerator pedal position F", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x4C, 1, "Commanded throttle actuator", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x4D, 2, "Time run with MIL on", TKind::AB, "min", nullptr, TKind::Raw, ""},
    {0x4E, 2, "Time since trouble codes cleared", TKind::AB, "min", nullptr, TKind::Raw, ""},
    {0x4F, 4, "Maximum values", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x50, 4, "Maximum value for air flow rate from MAF sensor", TKind::Times10A, "g/s", nullptr, TKind::Raw, ""},
    {0x51, 1, "Fuel type", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x52, 1, "Ethanol fuel %", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x53, 2, "Absolute evap system vapor pressure", TKind::Div200, "kPa", nullptr, TKind::Raw, ""},
    {0x54, 2, "Evap system vapor pressure", TKind::Minus32767, "Pa", nullptr, TKind::Raw, ""},
    {0x55, 2, "Short term secondary oxygen sensor trim, bank 1 and 3", TKind::Trim, "%", nullptr, TKind::Raw, ""},
    {0x56, 2, "Long term secondary oxygen sensor trim, bank 1 and 3", TKind::Trim, "%", nullptr, TKind::Raw, ""},
    {0x57, 2, "Short term secondary oxygen sensor trim, bank 2 and 4", TKind::Trim, "%", nullptr, TKind::Raw, ""},
    {0x58, 2, "Long term secondary oxygen sensor trim, bank 2 and 4", TKind::Trim, "%", nullptr, TKind::Raw, ""},
    {0x59, 2, "Fuel rail absolute pressure", TKind::Times10AB, "kPa", nullptr, TKind::Raw, ""},
    {0x5A, 1, "Relative accelerator pedal position", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x5B, 1, "Hybrid battery pack remaining life", TKind::Percent, "%", nullptr, TKind::Raw, ""},
    {0x5C, 1, "Engine oil temperature", TKind::Temp, "°C", nullptr, TKind::Raw, ""},
    {0x5D, 2, "Fuel injection timing", TKind::Injection, "°", nullptr, TKind::Raw, ""},
    {0x5E, 2, "Engine fuel rate", TKind::Div20, "L/h", nullptr, TKind::Raw, ""},
    {0x5F, 1, "Emission requirements to which vehicle is designed", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x60, 4, "PIDs supported [61 - 80]", TKind::Bitmap, "", nullptr, TKind::Raw, ""},
    {0x61, 1, "Driver's demand engine - percent torque", TKind::Torque, "%", nullptr, TKind::Raw, ""},
    {0x62, 1, "Actual engine - percent torque", TKind::Torque, "%", nullptr, TKind::Raw, ""},
    {0x63, 2, "Engine reference torque", TKind::AB, "Nm", nullptr, TKind::Raw, ""},
    {0x64, 5, "Engine percent torque data", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x65, 2, "Auxiliary input / output supported", TKind::Raw, "", nullptr, TKind::Raw, ""},
    {0x80, 4, "PIDs supported [81 - A0]", TKind::Bitmap, "", nullptr, TKind::Raw, ""},
    {0xA0, 4, "PIDs supported [A1 - C0]", TKind::Bitmap, "", nullptr, TKind::Raw, ""},
    {0xA6, 4, "Odometer", TKind::Odometer, "km", nullptr, TKind::Raw, ""},
    {0xC0, 4, "PIDs supported [C1 - E0]", TKind::Bitmap, "", nullptr, TKind::Raw, ""},
    {0xE0, 4, "PIDs supported [E1 - FF]", TKind::Bitmap, "", nullptr, TKind::Raw, ""},
};

// Linear scan that returns the first row whose Pid matches, or nullptr for PIDs absent from kPids,
// such as 0x66..0x7F. Callers treat nullptr as unknown length and a Raw value.
const TPid* FindPid(uint8_t pid) {
  for (const TPid& p : kPids) {
    if (p.Pid == pid) return &p;
  }
  return nullptr;
}

// Evaluates one formula on `bytes` data bytes at `d`. d[0] is read unconditionally, so bytes must
// be at least 1, and bytes beyond that count are treated as zero. All arithmetic is done in
// double, so the divisions keep fractions.
double Value(TKind kind, const uint8_t* d, int bytes) {
  const double A = d[0];
  const double B = bytes > 1 ? d[1] : 0;
  const double C = bytes > 2 ? d[2] : 0;
  const double D = bytes > 3 ? d[3] : 0;
  // AB is the common 16-bit big-endian reading: 0x1A 0xF8 gives 256*26+248 = 6904, which Rpm turns
  // into 6904/4 = 1726.
  const double AB = 256 * A + B;
  switch (kind) {
    case TKind::A: return A;
    case TKind::AB: return AB;
    case TKind::Percent: return A * 100 / 255;
    case TKind::PercentAB: return AB * 100 / 255;
    // Temperatures are offset by 40: a coolant byte of 0x5A (90) gives 50 °C, and 0 gives -40 °C.
    case TKind::Temp: return A - 40;
    // Trim is centred on 128: A=128 gives 0 %, A=0 gives -100 %, and A=255 gives about +99.2 %.
    // TrimB applies the same scale to the second byte.
    case TKind::Trim: return A * 100 / 128 - 100;
    case TKind::TrimB: return B * 100 / 128 - 100;
    case TKind::Times3: return 3 * A;
    case TKind::Times10A: return 10 * A;
    case TKind::Times10AB: return 10 * AB;
    case TKind::Rpm: return AB / 4;
    case TKind::Timing: return A / 2 - 64;
    case TKind::Div100: return AB / 100;
    case TKind::Div1000: return AB / 1000;
    case TKind::Div200: return AB / 200;
    case TKind::Div20: return AB / 20;
    case TKind::O2Volt: return A / 200;
    case TKind::FuelRailRel: return 0.079 * AB;
    // The equivalence ratio spans 0..2: AB=0x8000 gives 2*32768/65536 = 1.0. Ratio and RatioAB
    // share this formula and differ only in their table rows.
    case TKind::Ratio: case TKind::RatioAB: return 2 * AB / 65536;
    // The wide-band voltage and current read the second word C,D of the 4-byte data. For the
    // current, C=0x80 and D=0 give 32768/256-128 = 0 mA.
    case TKind::WideVolt: return 8 * (256 * C + D) / 65536;
    case TKind::WideCurrent: return (256 * C + D) / 256 - 128;
    // The first two bytes are read as a signed 16-bit number before the quarter scaling, so FF FC
    // is -4 and gives -1 Pa rather than 16383 Pa.
    case TKind::EvapSigned4: return static_cast<int16_t>(static_cast<uint16_t>(d[0] << 8 | (bytes > 1 ? d[1] : 0))) / 4.0;
    // Catalyst temperature is in tenths with a -40 offset: AB=4000 gives 400-40 = 360 °C.
    case TKind::Cat: return AB / 10 - 40;
    case TKind::Minus32767: return AB - 32767;
    case TKind::Injection: return AB / 128 - 210;
    case TKind::Torque: return A - 125;
    // A 32-bit big-endian count in tenths: 00 01 86 A0 = 100000 gives 10000 km.
    case TKind::Odometer: return (16777216 * A + 65536 * B + 256 * C + D) / 10;
    case TKind::Raw:
    // Folds every byte in, most significant first: mask bytes BE 1F A8 13 give 0xBE1FA813. This
    // value is exact in a double and fits the 32-bit Bits field.
    case TKind::Bitmap: {
      double v = 0;
      for (int i = 0; i < bytes; ++i) v = v * 256 + d[i];
      return v;
    }
  }
  // Reached only when kind holds a value outside the enumeration.
  return 0;
}

// True for 0x00, 0x20, ... 0xE0, the types whose response is a 32-bit mask of the next 32 types.
// Only the mode 09 branch calls this, because PID rows do not apply to info types.
bool IsPidBitmap(uint8_t pid) { return (pid & 0x1F) == 0; }

// Appends the value or values of one PID to info.Values and drops them silently once all
// kMaxValues slots are used. An unknown PID (p null) gets a nameless Raw entry that still carries
// the PID code. For a row with a Name2, the second entry is added only if a slot remains. Its Raw
// and Bitmap flags stay false because DescribeObd2 resets info before any AddValue call.
void AddValue(TObd2Info& info, const TPid* p, uint8_t pid, const uint8_t* d, int bytes) {
  if (info.ValueCount >= TObd2Info::kMaxValues) return;
  TObd2Value& v = info.Values[info.ValueCount++];
  v.Pid = pid;
  if (p == nullptr) {
    v.Raw = true;
    v.Value = Value(TKind::Raw, d, bytes);
    return;
  }
  v.Name = p->Name;
  v.Unit = p->Unit;
  v.Raw = p->Kind == TKind::Raw;
  v.Bitmap = p->Kind == TKind::Bitmap;
  v.Value = Value(p->Kind, d, bytes);
  // The mask is exact because a 4-byte Bitmap value is at most 2^32-1.
  if (v.Bitmap) v.Bits = static_cast<uint32_t>(v.Value);
  if (p->Name2 != nullptr && info.ValueCount < TObd2Info::kMaxValues) {
    TObd2Value& w = info.Values[info.ValueCount++];
    w.Pid = pid;
    w.Name = p->Name2;
    w.Unit = p->Unit2;
    w.Value = Value(p->Kind2, d, bytes);
  }
}

// Indexed by mode-1, so the order must follow modes 01..0A.
constexpr const char* kModes[] = {
    "Show current data",
    "Show freeze frame data",
    "Show stored DTCs",
    "Clear DTCs and stored values",
    "Oxygen sensor monitoring test results",
    "On-board monitoring test results",
    "Show pending DTCs",
    "Control operation of on-board component",
    "Request vehicle information",
    "Permanent DTCs",
};

}  // namespace

// Returns nullptr for 0 and anything above 10 instead of indexing outside kModes.
const char* Obd2ModeName(uint8_t mode) { return mode >= 1 && mode <= 10 ? kModes[mode - 1] : nullptr; }

// Only the first name of a row is returned; the Name2 of two-value PIDs cannot be reached through
// this function.
const char* Obd2PidName(uint8_t pid) {
  const TPid* p = FindPid(pid);
  return p != nullptr ? p->Name : nullptr;
}

// Classifies by the leading bytes only: 01..0A is a request and 41..4A its response. 7F counts
// only when a second byte names a mode 01..0A, so 7F alone or 7F 22 returns false, as does an
// empty span.
bool IsObd2Payload(std::span<const uint8_t> p) {
  if (p.empty()) return false;
  const uint8_t b = p[0];
  if ((b >= 0x01 && b <= 0x0A) || (b >= 0x41 && b <= 0x4A)) return true;
  return b == 0x7F && p.size() >= 2 && p[1] >= 0x01 && p[1] <= 0x0A;
}

// Writes five characters and a terminator into text. The top two bits of a pick the system letter,
// the next two bits a digit 0..3, and the low nibble of a and both nibbles of b become hex digits.
// For a=0xC1, b=0x23: 0xC1>>6 = 3 gives U, (0xC1>>4)&3 = 0 gives 0, then 1, 2 and 3 follow, making
// U0123.
void Obd2DtcText(uint8_t a, uint8_t b, char* text) {
  constexpr char kLetters[] = "PCBU";
  constexpr char kHex[] = "0123456789ABCDEF";
  text[0] = kLetters[a >> 6];
  text[1] = static_cast<char>('0' + ((a >> 4) & 3));
  text[2] = kHex[a & 15];
  text[3] = kHex[b >> 4];
  text[4] = kHex[b & 15];
  text[5] = '\0';
}

// Fills info from p and returns whether p is OBD-II. info is reset first, so after a false return,
// and in every field a mode does not set, the defaults remain.
bool DescribeObd2(std::span<const uint8_t> p, TObd2Info& info) {
  info = TObd2Info{};
  if (!IsObd2Payload(p)) return false;
  const int n = static_cast<int>(p.size());
  if (p[0] == 0x7F) {
    info.Negative = true;
    info.Response = true;
    info.Mode = p[1];
    // A two-byte negative response leaves Nrc at 0.
    info.Nrc = n >= 3 ? p[2] : 0;
    info.ModeName = Obd2ModeName(info.Mode);
    return true;
  }
  // Requests 01..0A and responses 41..4A share their low nibble, so the mask gives the mode in
  // both directions: 0x4A becomes 0x0A.
  info.Response = p[0] >= 0x41;
  info.Mode = static_cast<uint8_t>(p[0] & 0x0F);
  info.ModeName = Obd2ModeName(info.Mode);
  switch (info.Mode) {
    case 0x01:
    case 0x02: {
      // Mode 02 names a freeze frame after each PID.
      const int step = info.Mode == 0x02 ? 1 : 0;
      if (!info.Response) {
        // Requests hold bare PIDs, or PID and frame pairs in mode 02, so 02 0C 00 yields Pids
        // {0C}. A trailing PID without its frame byte is still listed.
        for (int at = 1; at < n && info.PidCount < TObd2Info::kMaxValues; at += 1 + step) info.Pids[info.PidCount++] = p[at];
        break;
      }
      int at = 1;
      // Each round reads one PID, its optional frame byte and its data, then moves past them. For
      // 41 0C 1A F8 0D 3C, the first round decodes 0C from bytes 2..3 and sets at to 4. The second
      // decodes 0D from byte 5 and stops at 6, which equals n.
      while (at + step < n && info.ValueCount < TObd2Info::kMaxValues) {
        const uint8_t pid = p[at];
        const TPid* known = FindPid(pid);
        const int dataAt = at + 1 + step;
        // A PID whose length is unknown takes the rest.
        const int bytes = known != nullptr ? known->Bytes : n - dataAt;
        // A truncated last PID, or an unknown PID with nothing after it, stops the parse; values
        // already added stay in info.
        if (bytes <= 0 || dataAt + bytes > n) break;
        AddValue(info, known, pid, p.data() + dataAt, bytes);
        at = dataAt + bytes;
      }
      break;
    }
    case 0x03:
    case 0x07:
    case 0x0A:
      // Requests of these modes carry no DTCs, so DtcOffset and DtcCount stay 0.
      if (info.Response) {
        // On CAN a count comes first; without it the pairs start at once.
        if (n >= 2 && n - 2 == 2 * p[1]) {
          info.DtcOffset = 2;
          info.DtcCount = p[1];
        } else {
          info.DtcOffset = 1;
          // An odd trailing byte is left out by the integer division.
          info.DtcCount = (n - 1) / 2;
        }
      }
      break;
    case 0x09:
      // A bare 09 with no info type leaves HasInfoType false.
      if (n >= 2) {
        info.HasInfoType = true;
        info.InfoType = p[1];
        if (IsPidBitmap(p[1])) {
          // Only the four mask bytes after the info type are read; requests and shorter responses
          // report no value.
          if (info.Response && n >= 6) {
            AddValue(info, nullptr, p[1], p.data() + 2, 4);
            // Values[0] is the entry AddValue just made: the reset left ValueCount at 0 and
            // nothing else adds values in mode 09. Its name and flags are overwritten because a
            // null row produces a nameless Raw entry.
            TObd2Value& v = info.Values[0];
            v.Name = "Supported information types";
            v.Bitmap = true;
            v.Raw = false;
            v.Bits = static_cast<uint32_t>(v.Value);
          }
          break;
        }
        if (!info.Response || n < 3) break;
        // Responses carry the number of data items before them.
        info.TextOffset = 3;
        switch (p[1]) {
          case 0x02:  // VIN
          case 0x0A:  // ECU name
            info.TextLength = n - 3;
            break;
          case 0x04:  // calibration IDs, 16 bytes each
            // The division drops a partial trailing item: 3+35 bytes give 2 IDs.
            info.ItemCount = (n - 3) / 16;
            break;
          case 0x06:  // calibration verification numbers, 4 bytes each
            info.ItemCount = (n - 3) / 4;
            break;
          default:
            // Other info types report no data, so TextOffset returns to 0 and TextLength and
            // ItemCount stay 0.
            info.TextOffset = 0;
            break;
        }
      }
      break;
    // Modes 04, 05, 06 and 08 report only the mode, its name and the direction.
    default:
      break;
  }
  return true;
}
