/*
 * Decodes CANopen traffic on standard 11-bit identifiers into layer messages. Each identifier
 * splits into a function code (bits 10..7) and a node (bits 6..0), which together name the
 * service. Frames of any service other than SDO data become one message each. SDO frames are put
 * together into one message per transfer, in a slot per node kept in Transfers. Add records each
 * frame of a transfer and lowers NextDeadline. Emit sends the transfer's message and frees its
 * slot, and Expire and Finish end idle transfers as timeouts. The free functions turn codes into
 * display names and return nullptr for values they do not know.
 */
#include "layers/CanOpen.h"

#include <algorithm>

const char* CanOpenServiceName(uint32_t id) {
  // Anything above 0x7FF is not an 11-bit identifier. Example: 0x705 is function 0xE, node 5, so
  // Heartbeat. Functions 0xD and 0xF give nullptr.
  if (id > 0x7FF) return nullptr;
  const uint32_t function = id >> 7;
  const uint32_t node = id & 0x7F;
  switch (function) {
    // Only identifier 0 is NMT. For example, 0x001 has function 0 but is not used.
    case 0x0: return id == 0 ? "NMT" : nullptr;
    // Function 1 is SYNC at 0x080 and EMCY at 0x081..0x0FF.
    case 0x1: return node == 0 ? "SYNC" : "EMCY";
    case 0x2: return node == 0 ? "TIME" : nullptr;
    case 0x3: return node != 0 ? "TPDO1" : nullptr;
    case 0x4: return node != 0 ? "RPDO1" : nullptr;
    case 0x5: return node != 0 ? "TPDO2" : nullptr;
    case 0x6: return node != 0 ? "RPDO2" : nullptr;
    case 0x7: return node != 0 ? "TPDO3" : nullptr;
    case 0x8: return node != 0 ? "RPDO3" : nullptr;
    case 0x9: return node != 0 ? "TPDO4" : nullptr;
    case 0xA: return node != 0 ? "RPDO4" : nullptr;
    // 0xB is 0x580+n (server to client) and 0xC is 0x600+n (client to server).
    case 0xB: case 0xC: return node != 0 ? "SDO" : nullptr;
    case 0xE: return node != 0 ? "Heartbeat" : nullptr;
    default: return nullptr;
  }
}

const char* CanOpenNmtCommandName(uint8_t command) {
  switch (command) {
    case 0x01: return "Start";
    case 0x02: return "Stop";
    case 0x80: return "Enter pre-operational";
    case 0x81: return "Reset node";
    case 0x82: return "Reset communication";
    default: return nullptr;
  }
}

const char* CanOpenStateName(uint8_t state) {
  // Bit 7 is masked off, so a guarding answer of 0x85 reads as Operational.
  switch (state & 0x7F) {
    case 0x00: return "Boot-up";
    case 0x04: return "Stopped";
    case 0x05: return "Operational";
    case 0x7F: return "Pre-operational";
    default: return nullptr;
  }
}

// Zero is tested before the class lookup, since a code of 0 is not classed by its high byte.
// Example: 0x8110 has high byte 0x81, so Monitoring.
const char* CanOpenErrorClassName(uint16_t code) {
  if (code == 0) return "Error reset or no error";
  switch (code >> 8) {
    case 0x10: return "Generic error";
    case 0x20: case 0x21: case 0x22: case 0x23: return "Current";
    case 0x30: case 0x31: case 0x32: case 0x33: return "Voltage";
    case 0x40: case 0x41: case 0x42: return "Temperature";
    case 0x50: return "Device hardware";
    case 0x60: case 0x61: case 0x62: case 0x63: return "Device software";
    case 0x70: return "Additional modules";
    case 0x80: case 0x81: case 0x82: return "Monitoring";
    case 0x90: return "External error";
    case 0xF0: return "Additional functions";
    case 0xFF: return "Device specific";
    default: return nullptr;
  }
}

// Exact codes only; any other code gives nullptr.
const char* CanOpenAbortName(uint32_t code) {
  switch (code) {
    case 0x05030000: return "Toggle bit not alternated";
    case 0x05040000: return "SDO protocol timed out";
    case 0x05040001: return "Client/server command specifier not valid or unknown";
    case 0x05040005: return "Out of memory";
    case 0x06010000: return "Unsupported access to an object";
    case 0x06010001: return "Attempt to read a write only object";
    case 0x06010002: return "Attempt to write a read only object";
    case 0x06020000: return "Object does not exist in the object dictionary";
    case 0x06040041: return "Object cannot be mapped to the PDO";
    case 0x06040042: return "The number and length of the objects to be mapped would exceed PDO length";
    case 0x06040043: return "General parameter incompatibility reason";
    case 0x06040047: return "General internal incompatibility in the device";
    case 0x06060000: return "Access failed due to a hardware error";
    case 0x06070010: return "Data type does not match, length of service parameter does not match";
    case 0x06070012: return "Data type does not match, length of service parameter too high";
    case 0x06070013: return "Data type does not match, length of service parameter too low";
    case 0x06090011: return "Sub-index does not exist";
    case 0x06090030: return "Invalid value for parameter";
    case 0x06090031: return "Value of parameter written too high";
    case 0x06090032: return "Value of parameter written too low";
    case 0x08000000: return "General error";
    case 0x08000020: return "Data cannot be transferred or stored to the application";
    case 0x08000021: return "Data cannot be transferred or stored to the application because of local control";
    case 0x08000022: return "Data cannot be transferred or stored to the application because of the present device state";
    default: return nullptr;
  }
}

// 128 slots, so a 7-bit node number indexes a slot directly.
TCanOpenLayer::TCanOpenLayer() : Transfers(128) {}

TCanOpenLayer::~TCanOpenLayer() = default;

// Frame indices stop being kept after 16384, while FrameCount still counts every frame. The
// deadline is one second (kTimeoutMicros) after this frame.
void TCanOpenLayer::Add(TTransfer& t, int64_t micros, int64_t index) {
  t.LastMicros = micros;
  ++t.FrameCount;
  if (t.Frames.size() < 16384) t.Frames.push_back(index);
  NextDeadline = std::min(NextDeadline, micros + kTimeoutMicros);
}

// Length is the size the initiate frame declared, when it gave one; otherwise it is the bytes
// collected. Direction is 2 for an upload and 1 for a download. Clearing Active frees the slot,
// and Data and Frames stay until the next start clears them.
void TCanOpenLayer::Emit(TTransfer& t, uint8_t node, TLayerError error, uint32_t abort, int64_t when,
                         TLayerSink& sink) {
  TLayerMessage m;
  m.FirstMicros = t.FirstMicros;
  m.LastMicros = t.LastMicros;
  m.Micros = when;
  m.FirstFrame = t.FirstFrame;
  m.Id = t.Id;
  m.Length = t.Size != 0 ? t.Size : static_cast<uint32_t>(t.Data.size());
  m.FrameCount = t.FrameCount;
  m.Layer = TLayerKind::CanOpen;
  m.Error = error;
  m.Index = t.Index;
  m.SubIndex = t.SubIndex;
  m.Direction = t.Upload ? 2 : 1;
  m.AbortCode = abort;
  m.Source = node;
  sink.Emit(m, t.Data, t.Frames);
  t.Active = false;
}

void TCanOpenLayer::Sdo(const TCanFrame& frame, bool client, uint8_t node, int64_t micros, int64_t index,
                        TLayerSink& sink) {
  // Needs at least the command byte. The command specifier is the top three bits of that byte.
  const int length = LayerFrameLength(frame);
  if (length < 1) return;
  const uint8_t* d = frame.Data;
  TTransfer& t = Transfers[node];
  const uint8_t command = d[0] >> 5;
  auto start = [&](bool upload) {
    // A new initiate while a transfer is open ends the old one as Unexpected before reusing the
    // slot.
    if (t.Active) Emit(t, node, TLayerError::Unexpected, 0, micros, sink);
    t.Active = true;
    t.Upload = upload;
    t.Last = false;
    // Index is little-endian in bytes 1..2 and the subindex is byte 3. For example, 23 00 10 01
    // gives index 0x1000, subindex 1.
    t.Index = static_cast<uint16_t>(length >= 3 ? d[1] | (d[2] << 8) : 0);
    t.SubIndex = length >= 4 ? d[3] : 0;
    t.Size = 0;
    t.FirstMicros = micros;
    t.FirstFrame = index;
    t.FrameCount = 0;
    t.Id = LayerFrameId(frame);
    t.Data.clear();
    t.Frames.clear();
    Add(t, micros, index);
  };
  auto append = [&](int from, int to) {
    // Bounded by the frame's length and by kMaxData (64 KiB). Bytes beyond that are dropped, while
    // a declared Size still reports the full length.
    for (int i = from; i < to && i < length; ++i) {
      if (t.Data.size() < kMaxData) t.Data.push_back(d[i]);
    }
  };
  auto initiateData = [&]() {
    // e: the data is in this frame (4 - n bytes); s: the size is given.
    const bool expedited = (d[0] & 2) != 0;
    const bool sized = (d[0] & 1) != 0;
    if (expedited) {
      // n (bits 3..2) counts unused bytes of the four. Example: 0x4B is expedited and sized with n
      // = 2, so only bytes 4..5 are taken. Without the size flag, all four bytes are taken.
      append(4, sized ? 8 - ((d[0] >> 2) & 3) : 8);
      t.Last = true;
    } else if (sized && length >= 8) {
      // A segmented transfer with its size given: the size is little-endian in bytes 4..7, and the
      // data follow in segments.
      t.Size = d[4] | (uint32_t{d[5]} << 8) | (uint32_t{d[6]} << 16) | (uint32_t{d[7]} << 24);
    }
  };
  // Abort from either side.
  if (d[0] == 0x80) {
    if (!t.Active) {
      start(!client);  // an abort without a transfer: the server refusing a read, most likely
    } else {
      Add(t, micros, index);
    }
    // The abort code is little-endian in bytes 4..7, or 0 when the frame is shorter.
    const uint32_t code = length >= 8 ? d[4] | (uint32_t{d[5]} << 8) | (uint32_t{d[6]} << 16) | (uint32_t{d[7]} << 24) : 0;
    Emit(t, node, TLayerError::Abort, code, micros, sink);
    return;
  }
  if (client) {
    switch (command) {
      case 1:  // initiate download
        start(false);
        initiateData();
        return;
      case 2:  // initiate upload
        start(true);
        return;
      case 0:  // download segment
        if (!t.Active || t.Upload) return;
        Add(t, micros, index);
        // n (bits 3..1) counts unused bytes of the seven. Example: 0x0B has n = 5, so bytes 1..2
        // are taken and the c bit marks the last segment.
        append(1, 8 - ((d[0] >> 1) & 7));
        // A download is only emitted when the server's response to this last segment arrives.
        if ((d[0] & 1) != 0) t.Last = true;
        return;
      case 3:  // upload segment request
        if (t.Active && t.Upload) Add(t, micros, index);
        return;
      default:  // block transfers are recognised, not put together
        return;
    }
  }
  // Server frames only matter to a transfer already under way.
  if (!t.Active) return;
  switch (command) {
    case 3:  // initiate download response
    case 1:  // download segment response
      if (t.Upload) return;
      Add(t, micros, index);
      // The response completes the download only once the last data went, whether expedited or by
      // the c bit.
      if (t.Last) Emit(t, node, TLayerError::None, 0, micros, sink);
      return;
    case 2:  // initiate upload response
      if (!t.Upload) return;
      Add(t, micros, index);
      // An upload's data start here, in the same layout as an initiate download: expedited bytes
      // or a declared size.
      initiateData();
      if (t.Last) Emit(t, node, TLayerError::None, 0, micros, sink);
      return;
    case 0:  // upload segment
      if (!t.Upload) return;
      Add(t, micros, index);
      append(1, 8 - ((d[0] >> 1) & 7));
      // An upload needs no confirmation after its last segment, so the c bit ends it here.
      if ((d[0] & 1) != 0) Emit(t, node, TLayerError::None, 0, micros, sink);
      return;
    default:
      return;
  }
}

void TCanOpenLayer::Feed(const TCanFrame& frame, int64_t micros, int64_t index, TLayerSink& sink) {
  if (!frame.Standard) return;
  // Stale transfers end first, so their timeout messages come before anything this frame produces.
  if (micros > NextDeadline) Expire(micros, sink);
  const uint32_t id = LayerFrameId(frame);
  const char* service = CanOpenServiceName(id);
  if (service == nullptr) return;
  const uint32_t function = id >> 7;
  const uint8_t node = static_cast<uint8_t>(id & 0x7F);
  // Remote frames on SDO identifiers carry no command byte, so they fall through to a single-frame
  // message.
  if ((function == 0xB || function == 0xC) && !frame.Remote) {
    Sdo(frame, function == 0xC, node, micros, index, sink);
    return;
  }
  TLayerMessage m;
  m.FirstMicros = m.LastMicros = m.Micros = micros;
  m.FirstFrame = index;
  m.Id = id;
  const int length = LayerFrameLength(frame);
  m.Length = static_cast<uint32_t>(length);
  m.FrameCount = 1;
  m.Layer = TLayerKind::CanOpen;
  m.Source = node;
  const int64_t frames[1] = {index};
  // One message per frame, carrying that frame's own bytes and index.
  sink.Emit(m, std::span<const uint8_t>(frame.Data, static_cast<std::size_t>(length)), frames);
}

void TCanOpenLayer::Expire(int64_t micros, TLayerSink& sink) {
  // A timed-out transfer is stamped with its deadline (last frame plus one second), not with the
  // current time. NextDeadline is rebuilt from the transfers left, and is INT64_MAX when none are
  // left.
  if (micros <= NextDeadline) return;
  int64_t next = INT64_MAX;
  for (std::size_t node = 0; node < Transfers.size(); ++node) {
    TTransfer& t = Transfers[node];
    if (!t.Active) continue;
    const int64_t deadline = t.LastMicros + kTimeoutMicros;
    if (micros > deadline) {
      Emit(t, static_cast<uint8_t>(node), TLayerError::Timeout, 0, deadline, sink);
    } else {
      next = std::min(next, deadline);
    }
  }
  NextDeadline = next;
}

void TCanOpenLayer::Finish(TLayerSink& sink) {
  for (std::size_t node = 0; node < Transfers.size(); ++node) {
    TTransfer& t = Transfers[node];
    // At the end of input, every open transfer ends as a timeout at its own deadline.
    if (t.Active) Emit(t, static_cast<uint8_t>(node), TLayerError::Timeout, 0, t.LastMicros + kTimeoutMicros, sink);
  }
  NextDeadline = INT64_MAX;
}

void TCanOpenLayer::Reset() {
  // Drops open transfers without emitting anything for them.
  for (TTransfer& t : Transfers) t.Active = false;
  NextDeadline = INT64_MAX;
}
