#pragma once
// UDS (ISO 14229-1) messages as ISO-TP carries them: the first byte is the
// service identifier (SID), a positive response answers with SID + 0x40, a
// negative response is 7F SID NRC.
//
//   payload                       meaning
//   10 03                         DiagnosticSessionControl extendedDiagnosticSession
//   50 03 00 32 01 F4             its positive response (P2 50 ms, P2* 5000 ms)
//   3E 80                         TesterPresent, suppress positive response (bit 7 of the sub-function)
//   22 F1 90 F1 8C                ReadDataByIdentifier F190 and F18C
//   62 F1 90 57 44 42 ...         ReadDataByIdentifier response, F190 = "WDB..."
//   2E F1 98 01 02                WriteDataByIdentifier F198
//   7F 22 31                      negative response to ReadDataByIdentifier: requestOutOfRange
//   27 01 / 67 01 11 22 / 27 02 33 44   SecurityAccess: seed of level 1, its key
//   19 02 FF                      ReadDTCInformation reportDTCByStatusMask, mask FF
//   59 02 FF 01 23 45 2F ...      its records: DTC 012345 status 2F, ...
//   31 01 FF 00 ...               RoutineControl startRoutine FF00
//   36 01 ... / 76 01             TransferData block 1 and its answer
//
// Thread safety: the functions only read constant tables.

#include <cstdint>
#include <span>

// The standard name of a request SID ("ReadDataByIdentifier"), nullptr when unknown.
const char* UdsServiceName(uint8_t sid);
// The standard name of a negative response code ("requestOutOfRange"), nullptr when unknown.
const char* UdsNrcName(uint8_t nrc);
// Whether the service's second byte is a sub-function (with the suppress bit).
bool UdsHasSubFunction(uint8_t sid);
// The standard name of a sub-function (bit 7 cleared), nullptr when the standard names none.
const char* UdsSubFunctionName(uint8_t sid, uint8_t subFunction);
// Standard data identifier names (F190 "VIN"), nullptr when unknown.
const char* UdsDidName(uint16_t did);

struct TUdsInfo {
  uint8_t Sid = 0;         // first byte as sent
  uint8_t Service = 0;     // the request SID it belongs to (for 7F: the rejected one)
  const char* Name = nullptr;  // of Service
  bool Response = false;
  bool Negative = false;
  uint8_t Nrc = 0;         // Negative only
  bool HasSubFunction = false;
  uint8_t SubFunction = 0;  // bit 7 cleared
  bool Suppress = false;    // suppressPosRspMsgIndicationBit (requests)
  // Data identifiers (22/62/2E/6E/2F/6F/24/64), in order. A response's
  // further identifiers are only known when the one before has a length the
  // standard fixes.
  static constexpr int kMaxDids = 32;
  int DidCount = 0;
  uint16_t Dids[kMaxDids] = {};
  int DidDataOffset = -1;   // responses and writes: where the first DID's data starts
  int DidDataLength = 0;    // and how long it is
  bool HasRoutine = false;  // 31/71
  uint16_t Routine = 0;
  bool HasBlock = false;    // 36/76
  uint8_t Block = 0;
  // 19/59: DTC records at DtcOffset, DtcCount of them, DtcStride bytes apart
  // (3 bytes of DTC, then the status byte when DtcHasStatus).
  int DtcOffset = 0;
  int DtcCount = 0;
  int DtcStride = 4;
  bool DtcHasStatus = true;
};

// False when the payload is empty.
bool DescribeUds(std::span<const uint8_t> payload, TUdsInfo& info);
// Sub-function text with levels where the standard counts them:
// "requestSeed level 1", "sendKey level 1", else the name, else nullptr.
// `text` has room for 32 characters.
const char* UdsSubFunctionText(uint8_t service, uint8_t subFunction, char* text);
