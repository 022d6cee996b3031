#pragma once
// What every protocol layer offers: frames go in, in order, and finished
// layer messages come out through a sink. ISO-TP, J1939 and CANopen each
// implement it; TLayerStack (LayerStack.h) feeds the ones switched on.
//
// Thread safety: a decoder belongs to one thread at a time (the reader
// thread, or whoever decodes a capture).

#include <cstdint>

#include "layers/LayerMessage.h"
#include "protocol/KestruneGeneral.h"

class TLayerDecoder {
 public:
  virtual ~TLayerDecoder() = default;
  // One frame: its time in microseconds and its index (trace index, or its
  // number in a capture). Frames must come in order of time. Never throws,
  // never allocates once its conversations have their buffers.
  virtual void Feed(const TCanFrame& frame, int64_t micros, int64_t index, TLayerSink& sink) = 0;
  // Ends the transfers whose time ran out by `micros` (the live window calls
  // it on its timer, so a timeout shows without further traffic).
  virtual void Expire(int64_t micros, TLayerSink& sink) = 0;
  // End of the input: transfers still open are reported as timeouts.
  virtual void Finish(TLayerSink& sink) = 0;
  // Forgets every conversation.
  virtual void Reset() = 0;
};

// The identifier without flags: 11 or 29 bits.
inline uint32_t LayerFrameId(const TCanFrame& frame) { return frame.Id & (frame.Standard ? 0x7FFu : 0x1FFFFFFFu); }
// Data bytes the frame carries: min(Dlc, 8), none for a remote request.
inline int LayerFrameLength(const TCanFrame& frame) {
  if (frame.Remote || frame.Dlc <= 0) return 0;
  return frame.Dlc > 8 ? 8 : static_cast<int>(frame.Dlc);
}
