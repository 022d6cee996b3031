/*
 * Names and decodes UDS diagnostic messages. Constant tables map service IDs, negative response
 * codes, per-service sub-functions and data identifiers to their standard names, searched linearly
 * by Lookup, FindDid and UdsSubFunctionName. DescribeUds resets a TUdsInfo and takes the service,
 * direction, negative-response and sub-function fields from the first bytes. Then, by service, it
 * records where identifiers, the routine, the block counter and DTC records sit in the payload. It
 * stores positions and counts rather than copies, so callers read the data from the same payload
 * using DidDataOffset, DtcOffset and the other offset fields.
 */
#include "layers/Uds.h"

#include <cstdio>

namespace {

// Code-to-name row shared by kServices and kNrcs; Lookup needs the key field to be named Code.
struct TName {
  uint8_t Code;
  const char* Name;
};

// Service IDs of requests. Besides naming them, DescribeUds uses membership here to decide that a
// first byte with bit 0x40 set is a response.
constexpr TName kServices[] = {
    {0x10, "DiagnosticSessionControl"},
    {0x11, "ECUReset"},
    {0x14, "ClearDiagnosticInformation"},
    {0x19, "ReadDTCInformation"},
    {0x22, "ReadDataByIdentifier"},
    {0x23, "ReadMemoryByAddress"},
    {0x24, "ReadScalingDataByIdentifier"},
    {0x27, "SecurityAccess"},
    {0x28, "CommunicationControl"},
    {0x29, "Authentication"},
    {0x2A, "ReadDataByPeriodicIdentifier"},
    {0x2C, "DynamicallyDefineDataIdentifier"},
    {0x2E, "WriteDataByIdentifier"},
    {0x2F, "InputOutputControlByIdentifier"},
    {0x31, "RoutineControl"},
    {0x34, "RequestDownload"},
    {0x35, "RequestUpload"},
    {0x36, "TransferData"},
    {0x37, "RequestTransferExit"},
    {0x38, "RequestFileTransfer"},
    {0x3D, "WriteMemoryByAddress"},
    {0x3E, "TesterPresent"},
    {0x83, "AccessTimingParameter"},
    {0x84, "SecuredDataTransmission"},
    {0x85, "ControlDTCSetting"},
    {0x86, "ResponseOnEvent"},
    {0x87, "LinkControl"},
};

// Codes found in the third byte of a 7F response. Only UdsNrcName searches this table; DescribeUds
// stores the raw code.
constexpr TName kNrcs[] = {
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported"},
    {0x13, "incorrectMessageLengthOrInvalidFormat"},
    {0x14, "responseTooLong"},
    {0x21, "busyRepeatRequest"},
    {0x22, "conditionsNotCorrect"},
    {0x24, "requestSequenceError"},
    {0x25, "noResponseFromSubnetComponent"},
    {0x26, "failurePreventsExecutionOfRequestedAction"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied"},
    {0x34, "authenticationRequired"},
    {0x35, "invalidKey"},
    {0x36, "exceedNumberOfAttempts"},
    {0x37, "requiredTimeDelayNotExpired"},
    {0x38, "secureDataTransmissionRequired"},
    {0x39, "secureDataTransmissionNotAllowed"},
    {0x3A, "secureDataVerificationFailed"},
    {0x50, "certificateVerificationFailedInvalidTimePeriod"},
    {0x51, "certificateVerificationFailedInvalidSignature"},
    {0x52, "certificateVerificationFailedInvalidChainOfTrust"},
    {0x53, "certificateVerificationFailedInvalidType"},
    {0x54, "certificateVerificationFailedInvalidFormat"},
    {0x55, "certificateVerificationFailedInvalidContent"},
    {0x56, "certificateVerificationFailedInvalidScope"},
    {0x57, "certificateVerificationFailedInvalidCertificate"},
    {0x58, "ownershipVerificationFailed"},
    {0x59, "challengeCalculationFailed"},
    {0x5A, "settingAccessRightsFailed"},
    {0x5B, "sessionKeyCreationDerivationFailed"},
    {0x5C, "configurationDataUsageFailed"},
    {0x5D, "deAuthenticationFailed"},
    {0x70, "uploadDownloadNotAccepted"},
    {0x71, "transferDataSuspended"},
    {0x72, "generalProgrammingFailure"},
    {0x73, "wrongBlockSequenceCounter"},
    {0x78, "requestCorrectlyReceivedResponsePending"},
    {0x7E, "subFunctionNotSupportedInActiveSession"},
    {0x7F, "serviceNotSupportedInActiveSession"},
    {0x81, "rpmTooHigh"},
    {0x82, "rpmTooLow"},
    {0x83, "engineIsRunning"},
    {0x84, "engineIsNotRunning"},
    {0x85, "engineRunTimeTooLow"},
    {0x86, "temperatureTooHigh"},
    {0x87, "temperatureTooLow"},
    {0x88, "vehicleSpeedTooHigh"},
    {0x89, "vehicleSpeedTooLow"},
    {0x8A, "throttlePedalTooHigh"},
    {0x8B, "throttlePedalTooLow"},
    {0x8C, "transmissionRangeNotInNeutral"},
    {0x8D, "transmissionRangeNotInGear"},
    {0x8F, "brakeSwitchesNotClosed"},
    {0x90, "shifterLeverNotInPark"},
    {0x91, "torqueConverterClutchLocked"},
    {0x92, "voltageTooHigh"},
    {0x93, "voltageTooLow"},
    {0x94, "resourceTemporarilyNotAvailable"},
};

// Sub-function names keyed by service and value together, because the same value means different
// things under different services.
struct TSubName {
  uint8_t Sid;
  uint8_t Sub;
  const char* Name;
};

// Rows hold values without the suppress bit, matching the 0x7F mask applied before every search.
// SecurityAccess (0x27) has no rows because UdsSubFunctionText builds its names.
constexpr TSubName kSubFunctions[] = {
    {0x10, 0x01, "defaultSession"},
    {0x10, 0x02, "programmingSession"},
    {0x10, 0x03, "extendedDiagnosticSession"},
    {0x10, 0x04, "safetySystemDiagnosticSession"},
    {0x11, 0x01, "hardReset"},
    {0x11, 0x02, "keyOffOnReset"},
    {0x11, 0x03, "softReset"},
    {0x11, 0x04, "enableRapidPowerShutDown"},
    {0x11, 0x05, "disableRapidPowerShutDown"},
    {0x19, 0x01, "reportNumberOfDTCByStatusMask"},
    {0x19, 0x02, "reportDTCByStatusMask"},
    {0x19, 0x03, "reportDTCSnapshotIdentification"},
    {0x19, 0x04, "reportDTCSnapshotRecordByDTCNumber"},
    {0x19, 0x05, "reportDTCStoredDataByRecordNumber"},
    {0x19, 0x06, "reportDTCExtDataRecordByDTCNumber"},
    {0x19, 0x07, "reportNumberOfDTCBySeverityMaskRecord"},
    {0x19, 0x08, "reportDTCBySeverityMaskRecord"},
    {0x19, 0x09, "reportSeverityInformationOfDTC"},
    {0x19, 0x0A, "reportSupportedDTC"},
    {0x19, 0x0B, "reportFirstTestFailedDTC"},
    {0x19, 0x0C, "reportFirstConfirmedDTC"},
    {0x19, 0x0D, "reportMostRecentTestFailedDTC"},
    {0x19, 0x0E, "reportMostRecentConfirmedDTC"},
    {0x19, 0x14, "reportDTCFaultDetectionCounter"},
    {0x19, 0x15, "reportDTCWithPermanentStatus"},
    {0x19, 0x16, "reportDTCExtDataRecordByRecordNumber"},
    {0x19, 0x17, "reportUserDefMemoryDTCByStatusMask"},
    {0x19, 0x18, "reportUserDefMemoryDTCSnapshotRecordByDTCNumber"},
    {0x19, 0x19, "reportUserDefMemoryDTCExtDataRecordByDTCNumber"},
    {0x19, 0x1A, "reportSupportedDTCExtDataRecord"},
    {0x19, 0x42, "reportWWHOBDDTCByMaskRecord"},
    {0x19, 0x55, "reportWWHOBDDTCWithPermanentStatus"},
    {0x19, 0x56, "reportDTCInformationByDTCReadinessGroupIdentifier"},
    {0x28, 0x00, "enableRxAndTx"},
    {0x28, 0x01, "enableRxAndDisableTx"},
    {0x28, 0x02, "disableRxAndEnableTx"},
    {0x28, 0x03, "disableRxAndTx"},
    {0x28, 0x04, "enableRxAndDisableTxWithEnhancedAddressInformation"},
    {0x28, 0x05, "enableRxAndTxWithEnhancedAddressInformation"},
    {0x29, 0x00, "deAuthenticate"},
    {0x29, 0x01, "verifyCertificateUnidirectional"},
    {0x29, 0x02, "verifyCertificateBidirectional"},
    {0x29, 0x03, "proofOfOwnership"},
    {0x29, 0x04, "transmitCertificate"},
    {0x29, 0x05, "requestChallengeForAuthentication"},
    {0x29, 0x06, "verifyProofOfOwnershipUnidirectional"},
    {0x29, 0x07, "verifyProofOfOwnershipBidirectional"},
    {0x29, 0x08, "authenticationConfiguration"},
    {0x2C, 0x01, "defineByIdentifier"},
    {0x2C, 0x02, "defineByMemoryAddress"},
    {0x2C, 0x03, "clearDynamicallyDefinedDataIdentifier"},
    {0x31, 0x01, "startRoutine"},
    {0x31, 0x02, "stopRoutine"},
    {0x31, 0x03, "requestRoutineResults"},
    {0x3E, 0x00, "zeroSubFunction"},
    {0x83, 0x01, "readExtendedTimingParameterSet"},
    {0x83, 0x02, "setTimingParametersToDefaultValues"},
    {0x83, 0x03, "readCurrentlyActiveTimingParameters"},
    {0x83, 0x04, "setTimingParametersToGivenValues"},
    {0x85, 0x01, "on"},
    {0x85, 0x02, "off"},
    {0x86, 0x00, "stopResponseOnEvent"},
    {0x86, 0x01, "onDTCStatusChange"},
    {0x86, 0x03, "onChangeOfDataIdentifier"},
    {0x86, 0x04, "reportActivatedEvents"},
    {0x86, 0x05, "startResponseOnEvent"},
    {0x86, 0x06, "clearResponseOnEvent"},
    {0x86, 0x07, "onComparisonOfValues"},
    {0x86, 0x08, "reportMostRecentDtcOnStatusChange"},
    {0x86, 0x09, "reportDTCRecordInformationOnDtcStatusChange"},
    {0x87, 0x01, "verifyModeTransitionWithFixedParameter"},
    {0x87, 0x02, "verifyModeTransitionWithSpecificParameter"},
    {0x87, 0x03, "transitionMode"},
};

// Row of known data identifiers; DescribeUds uses Length to split a ReadDataByIdentifier response
// that holds several identifiers.
struct TDidName {
  uint16_t Did;
  uint8_t Length;  // the data length the standard fixes, 0 when it does not
  const char* Name;
};

// Only activeDiagnosticSession and VIN have fixed lengths. In a response, any other identifier
// from this table takes the remaining bytes and ends the split.
constexpr TDidName kDids[] = {
    {0xF180, 0, "bootSoftwareIdentification"},
    {0xF181, 0, "applicationSoftwareIdentification"},
    {0xF182, 0, "applicationDataIdentification"},
    {0xF183, 0, "bootSoftwareFingerprint"},
    {0xF184, 0, "applicationSoftwareFingerprint"},
    {0xF185, 0, "applicationDataFingerprint"},
    {0xF186, 1, "activeDiagnosticSession"},
    {0xF187, 0, "vehicleManufacturerSparePartNumber"},
    {0xF188, 0, "vehicleManufacturerECUSoftwareNumber"},
    {0xF189, 0, "vehicleManufacturerECUSoftwareVersionNumber"},
    {0xF18A, 0, "systemSupplierIdentifier"},
    {0xF18B, 0, "ECUManufacturingDate"},
    {0xF18C, 0, "ECUSerialNumber"},
    {0xF18D, 0, "supportedFunctionalUnits"},
    {0xF18E, 0, "vehicleManufacturerKitAssemblyPartNumber"},
    {0xF190, 17, "VIN"},
    {0xF191, 0, "vehicleManufacturerECUHardwareNumber"},
    {0xF192, 0, "systemSupplierECUHardwareNumber"},
    {0xF193, 0, "systemSupplierECUHardwareVersionNumber"},
    {0xF194, 0, "systemSupplierECUSoftwareNumber"},
    {0xF195, 0, "systemSupplierECUSoftwareVersionNumber"},
    {0xF196, 0, "exhaustRegulationOrTypeApprovalNumber"},
    {0xF197, 0, "systemNameOrEngineType"},
    {0xF198, 0, "repairShopCodeOrTesterSerialNumber"},
    {0xF199, 0, "programmingDate"},
    {0xF19A, 0, "calibrationRepairShopCodeOrCalibrationEquipmentSerialNumber"},
    {0xF19B, 0, "calibrationDate"},
    {0xF19C, 0, "calibrationEquipmentSoftwareNumber"},
    {0xF19D, 0, "ECUInstallationDate"},
    {0xF19E, 0, "ODXFile"},
    {0xF19F, 0, "entity"},
};

// Linear search that returns the first entry whose Code matches, or nullptr. It works for any
// table whose rows have a Code field comparable with a uint8_t.
template <class T, std::size_t N>
const T* Lookup(const T (&table)[N], uint8_t code) {
  for (const T& entry : table) {
    if (entry.Code == code) return &entry;
  }
  return nullptr;
}

const TDidName* FindDid(uint16_t did) {
  for (const TDidName& d : kDids) {
    if (d.Did == did) return &d;
  }
  return nullptr;
}

// Big-endian 16-bit read of p[at] and p[at+1]; callers check at+1 < size first. F1 90 gives
// 0xF190.
uint16_t Be16(std::span<const uint8_t> p, std::size_t at) { return static_cast<uint16_t>((p[at] << 8) | p[at + 1]); }

}  // namespace

const char* UdsServiceName(uint8_t sid) {
  const TName* n = Lookup(kServices, sid);
  return n != nullptr ? n->Name : nullptr;
}

const char* UdsNrcName(uint8_t nrc) {
  const TName* n = Lookup(kNrcs, nrc);
  return n != nullptr ? n->Name : nullptr;
}

// Services whose second byte is a sub-function carrying the suppress bit on top. DescribeUds
// splits that byte only for these, so byte 1 of ReadDataByIdentifier stays part of the identifier.
bool UdsHasSubFunction(uint8_t sid) {
  switch (sid) {
    case 0x10: case 0x11: case 0x19: case 0x27: case 0x28: case 0x29: case 0x2C: case 0x31:
    case 0x3E: case 0x83: case 0x85: case 0x86: case 0x87:
      return true;
    default:
      return false;
  }
}

// The top bit is the suppress-positive-response flag, so 0x81 under service 0x10 still finds
// defaultSession.
const char* UdsSubFunctionName(uint8_t sid, uint8_t subFunction) {
  subFunction &= 0x7F;
  for (const TSubName& s : kSubFunctions) {
    if (s.Sid == sid && s.Sub == subFunction) return s.Name;
  }
  return nullptr;
}

const char* UdsDidName(uint16_t did) {
  const TDidName* d = FindDid(did);
  return d != nullptr ? d->Name : nullptr;
}

// Returns a table name, or formats a SecurityAccess level into text, which must hold 32 bytes
// because snprintf is given that size. The result is text, a constant name or nullptr.
// Sub-function 1 gives requestSeed level 1, 2 gives sendKey level 1, and 5 gives requestSeed level
// 3.
const char* UdsSubFunctionText(uint8_t service, uint8_t subFunction, char* text) {
  subFunction &= 0x7F;
  // For service 0x27, values 0 and 0x7F fall through to the table, which has no 0x27 rows, so they
  // yield nullptr.
  if (service == 0x27 && subFunction >= 1 && subFunction <= 0x7E) {
    // Odd sub-functions ask for the seed of a level, the next even one sends its key.
    const bool seed = (subFunction & 1) != 0;
    std::snprintf(text, 32, "%s level %d", seed ? "requestSeed" : "sendKey", seed ? (subFunction + 1) / 2 : subFunction / 2);
    return text;
  }
  return UdsSubFunctionName(service, subFunction);
}

// Returns false only for an empty payload; any other bytes are described, with Name left nullptr
// when the service is unknown. info is reset first, so fields a service does not set keep their
// defaults.
bool DescribeUds(std::span<const uint8_t> p, TUdsInfo& info) {
  info = TUdsInfo{};
  if (p.empty()) return false;
  const std::size_t n = p.size();
  info.Sid = p[0];
  if (p[0] == 0x7F) {
    info.Negative = true;
    info.Response = true;
    // A lone 7F leaves Service at 0, which has no table name.
    if (n >= 2) info.Service = p[1];
    if (n >= 3) info.Nrc = p[2];
    info.Name = UdsServiceName(info.Service);
    return true;
  }
  // A first byte is a positive response only if bit 0x40 is set and the byte minus 0x40 is a known
  // service. So 0x62 becomes a ReadDataByIdentifier response, while 0x41 stays service 0x41
  // because 0x01 is not in kServices. Every known request ID has bit 0x40 clear, so none is taken
  // for a response.
  if ((p[0] & 0x40) != 0 && UdsServiceName(static_cast<uint8_t>(p[0] - 0x40)) != nullptr) {
    info.Response = true;
    info.Service = static_cast<uint8_t>(p[0] - 0x40);
  } else {
    info.Service = p[0];
  }
  info.Name = UdsServiceName(info.Service);
  const uint8_t s = info.Service;
  if (UdsHasSubFunction(s) && n >= 2) {
    info.HasSubFunction = true;
    info.SubFunction = p[1] & 0x7F;
    // The suppress bit is reported only for requests; in a response the same bit is just masked
    // off.
    info.Suppress = !info.Response && (p[1] & 0x80) != 0;
  }
  switch (s) {
    case 0x22:
      if (!info.Response) {
        // A request lists identifiers two bytes each; an odd trailing byte is ignored and at most
        // kMaxDids are kept.
        for (std::size_t at = 1; at + 1 < n && info.DidCount < TUdsInfo::kMaxDids; at += 2)
          info.Dids[info.DidCount++] = Be16(p, at);
      } else {
        // Each identifier and its data, as long as the standard fixes the
        // data's length; the last one takes the rest.
        std::size_t at = 1;
        // Take 62 F1 86 03 F1 90 followed by 17 bytes (n = 23). F186 has length 1 with 20 bytes
        // left, so its data is byte 3 and the next identifier starts at 4. F190 then finds exactly
        // 17 bytes, takes the rest and ends the loop.
        while (at + 1 < n && info.DidCount < TUdsInfo::kMaxDids) {
          const uint16_t did = Be16(p, at);
          info.Dids[info.DidCount++] = did;
          const TDidName* known = FindDid(did);
          const std::size_t dataAt = at + 2;
          const std::size_t rest = n - dataAt;
          // The fixed length is used only when it is shorter than what remains. A fixed length
          // equal to or longer than the rest, an unknown identifier, or a zero length all take the
          // rest, which ends the loop after this identifier.
          const std::size_t length = known != nullptr && known->Length != 0 && known->Length < rest ? known->Length : rest;
          // Only the first identifier's data position is recorded; later identifiers appear in
          // Dids without their data offsets.
          if (info.DidCount == 1) {
            info.DidDataOffset = static_cast<int>(dataAt);
            info.DidDataLength = static_cast<int>(length);
          }
          if (length == rest) break;
          at = dataAt + length;
        }
      }
      break;
    // These three services carry one identifier at bytes 1..2 followed by its data, read the same
    // way in requests and responses.
    case 0x2E: case 0x2F: case 0x24:
      if (n >= 3) {
        info.Dids[info.DidCount++] = Be16(p, 1);
        if (n > 3) {
          info.DidDataOffset = 3;
          info.DidDataLength = static_cast<int>(n - 3);
        }
      }
      break;
    case 0x31:
      // Byte 1 is the sub-function, so the routine identifier sits at bytes 2..3; shorter messages
      // leave HasRoutine false.
      if (n >= 4) {
        info.HasRoutine = true;
        info.Routine = Be16(p, 2);
      }
      break;
    case 0x36:
      // Byte 1 of TransferData is stored as Block in both directions.
      if (n >= 2) {
        info.HasBlock = true;
        info.Block = p[1];
      }
      break;
    case 0x19: {
      const uint8_t sub = info.SubFunction;
      // Record layouts depend on the report type, so DtcOffset, DtcCount and DtcHasStatus are
      // chosen per sub-function. Unlisted sub-functions return with no DTCs.
      if (info.Response) {
        switch (sub) {
          case 0x02: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x13: case 0x15:
            info.DtcOffset = 3;  // after the status availability mask
            break;
          case 0x17:
            info.DtcOffset = 4;  // memory selection, then the mask
            break;
          case 0x03:  // DTC and snapshot record number
            info.DtcOffset = 2;
            info.DtcHasStatus = false;
            // Each record is three DTC bytes and a record number, counted in 4-byte steps without
            // a status byte.
            info.DtcCount = static_cast<int>((n - 2) / 4);
            return true;
          case 0x04: case 0x06: case 0x09: case 0x10:  // one DTC and its status, then its records
            info.DtcOffset = 2;
            // Six bytes cover the response ID, the sub-function, three DTC bytes and the status
            // byte; the records after it are not counted.
            info.DtcCount = n >= 6 ? 1 : 0;
            return true;
          case 0x18: case 0x19:  // memory selection, then one DTC and its status
            info.DtcOffset = 3;
            // Seven bytes are needed here because the memory selection byte comes before the DTC.
            info.DtcCount = n >= 7 ? 1 : 0;
            return true;
          default:
            return true;
        }
        // Records are counted in 4-byte steps after the offset, and a partial trailing record is
        // dropped: 59 02 FF 01 43 00 2F (n = 7) gives (7-3)/4 = 1 DTC.
        if (n > static_cast<std::size_t>(info.DtcOffset))
          info.DtcCount = static_cast<int>((n - static_cast<std::size_t>(info.DtcOffset)) / 4);
      } else if ((sub == 0x04 || sub == 0x06 || sub == 0x09 || sub == 0x10) && n >= 5) {
        // These requests name one DTC in bytes 2..4 with no status byte, hence a stride of 3.
        info.DtcOffset = 2;
        info.DtcCount = 1;
        info.DtcHasStatus = false;
        info.DtcStride = 3;
      }
      break;
    }
    default:
      break;
  }
  return true;
}
