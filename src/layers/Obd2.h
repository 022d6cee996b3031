#pragma once
// OBD-II (SAE J1979 / ISO 15031-5) over ISO-TP: a request is a mode (01..0A)
// and its parameters, a response starts with mode + 0x40.
//
//   payload                     meaning
//   01 0C 0D                    current data: engine speed and vehicle speed
//   41 0C 1A F8 0D 3C           engine speed (256*1A+F8)/4 = 1726 rpm, vehicle speed 60 km/h
//   41 00 BE 1F A8 13           PIDs supported 01..20: 01 03 04 05 06 07 0C 0D ...
//   02 0C 00 / 42 0C 00 1A F8   freeze frame 0: engine speed
//   43 02 01 43 C1 23           stored DTCs (count 2): P0143, U0123
//   49 02 01 57 44 42 ...       VIN "WDB..." (17 characters after the item count)
//   49 04 01 4A 4D ...          calibration IDs, 16 bytes each
//   7F 01 12                    negative response to mode 01
//
// A PID's value follows its formula (A, B, C, D are its data bytes):
//
//   PID  name                             bytes  formula              unit
//   04   Calculated engine load           1      A*100/255            %
//   05   Engine coolant temperature       1      A-40                 °C
//   06   Short term fuel trim - Bank 1    1      A*100/128-100        %
//   0C   Engine speed                     2      (256A+B)/4           rpm
//   0D   Vehicle speed                    1      A                    km/h
//   0E   Timing advance                   1      A/2-64               °
//   10   MAF air flow rate                2      (256A+B)/100         g/s
//   14   Oxygen sensor 1 voltage          2      A/200 (B: fuel trim) V
//   42   Control module voltage           2      (256A+B)/1000        V
//   5E   Engine fuel rate                 2      (256A+B)/20          L/h
//   (the whole table is in Obd2.cpp)
//
// Thread safety: the functions only read constant tables.

#include <cstdint>
#include <span>

// "Show current data", ... for modes 01..0A; nullptr otherwise.
const char* Obd2ModeName(uint8_t mode);
// Whether a payload is OBD-II: a mode 01..0A, its response 41..4A, or a
// negative response (7F) to one.
bool IsObd2Payload(std::span<const uint8_t> payload);

struct TObd2Value {
  uint8_t Pid = 0;
  const char* Name = nullptr;
  const char* Unit = "";   // "" for none
  double Value = 0;
  bool Bitmap = false;     // PIDs supported: Bits, most significant bit first for Pid+1..Pid+32
  uint32_t Bits = 0;
  bool Raw = false;        // no formula: Value is the data bytes as one number
};

struct TObd2Info {
  uint8_t Mode = 0;        // 1..10
  bool Response = false;
  bool Negative = false;
  uint8_t Nrc = 0;
  const char* ModeName = nullptr;
  // Modes 01/02 (and 09 00, 09 20, ... bitmaps): the PIDs asked for or the values answered.
  static constexpr int kMaxValues = 16;
  int ValueCount = 0;
  TObd2Value Values[kMaxValues];
  int PidCount = 0;        // requests: the PIDs asked for
  uint8_t Pids[kMaxValues] = {};
  // Modes 03/07/0A: DTCs, two bytes each from DtcOffset.
  int DtcOffset = 0;
  int DtcCount = 0;
  // Mode 09: the information type (02 VIN, 04 calibration IDs, 06 CVNs, 0A ECU name)
  bool HasInfoType = false;
  uint8_t InfoType = 0;
  int TextOffset = 0;      // VIN, ECU name: where the characters start
  int TextLength = 0;
  int ItemCount = 0;       // calibration IDs (16 bytes each) or CVNs (4 bytes each) from TextOffset
};

// False when the payload is no OBD-II.
bool DescribeObd2(std::span<const uint8_t> payload, TObd2Info& info);
// "P0301" from the two DTC bytes; `text` has room for 6 characters.
void Obd2DtcText(uint8_t a, uint8_t b, char* text);
// The name of a mode 01/02 PID, nullptr when unknown.
const char* Obd2PidName(uint8_t pid);
