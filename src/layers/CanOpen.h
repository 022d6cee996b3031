#pragma once
// CANopen (CiA 301) on 11-bit identifiers: the function code (bits 10..7)
// and node (bits 6..0) of each frame, and SDO transfers put back together.
// Off unless asked for: its identifiers overlap ordinary 11-bit traffic.
//
//   identifier      service      data                  example
//   000             NMT          command, node (0 all) 01 05   start node 5
//   080             SYNC         [counter]
//   080+n           EMCY         code(2) register ext  10 81 11 00 00 00 00 00  CAN overrun, node n
//   100             TIME         ms(4) days(2)
//   180/280/380/480+n TPDO1..4,  200/300/400/500+n RPDO1..4
//   580+n / 600+n   SDO server→client / client→server
//   700+n           Heartbeat    state: 00 boot-up, 04 stopped, 05 operational, 7F pre-operational
//
// SDO command bytes (first byte, client side): 2x initiate download (write;
// e expedited, s size given, n unused bytes), 40 initiate upload (read),
// 0x/1x download segment (toggle, n, c last), 60/70 upload segment request,
// 80 abort (code in bytes 4..7), Cx/Ax block transfer. One message per
// transfer, when the server has confirmed it (or either side aborted):
// index, subindex, direction, the data.
//
// Thread safety: a layer belongs to one thread at a time; the functions only
// read constant tables.

#include <cstdint>
#include <span>
#include <vector>

#include "layers/LayerDecoder.h"

// "NMT", "SYNC", "EMCY", "TIME", "TPDO1".."RPDO4", "SDO", "Heartbeat" (node
// guarding requests too); nullptr for an identifier CANopen does not use.
const char* CanOpenServiceName(uint32_t id);
const char* CanOpenNmtCommandName(uint8_t command);  // "Start", "Stop", ...
const char* CanOpenStateName(uint8_t state);         // "Boot-up", "Operational", ...
const char* CanOpenErrorClassName(uint16_t code);    // by the code's high byte: "Current", ...
const char* CanOpenAbortName(uint32_t code);

class TCanOpenLayer final : public TLayerDecoder {
 public:
  static constexpr uint32_t kMaxData = 64 * 1024;
  static constexpr int64_t kTimeoutMicros = 1000000;

  TCanOpenLayer();
  ~TCanOpenLayer() override;

  void Feed(const TCanFrame& frame, int64_t micros, int64_t index, TLayerSink& sink) override;
  void Expire(int64_t micros, TLayerSink& sink) override;
  void Finish(TLayerSink& sink) override;
  void Reset() override;

 private:
  struct TTransfer {
    bool Active = false;
    bool Upload = false;
    bool Last = false;  // the last segment went
    uint16_t Index = 0;
    uint8_t SubIndex = 0;
    uint32_t Size = 0;
    int64_t FirstMicros = 0;
    int64_t LastMicros = 0;
    int64_t FirstFrame = -1;
    uint32_t FrameCount = 0;
    uint32_t Id = 0;
    std::vector<uint8_t> Data;
    std::vector<int64_t> Frames;
  };

  void Add(TTransfer& t, int64_t micros, int64_t index);
  void Emit(TTransfer& t, uint8_t node, TLayerError error, uint32_t abort, int64_t when, TLayerSink& sink);
  void Sdo(const TCanFrame& frame, bool client, uint8_t node, int64_t micros, int64_t index, TLayerSink& sink);

  std::vector<TTransfer> Transfers;  // one per node, 128
  int64_t NextDeadline = INT64_MAX;
};
