/*
 * Reassembles ISO-TP transfers from CAN frames into layer messages. Feed routes each frame through
 * FindRoute: configured pairs first, then, when DefaultPairs is set, the usual diagnostic
 * identifiers. It then acts on the PCI type nibble. A single frame becomes a message at once. A
 * first frame claims a channel from the fixed pool through Take, and consecutive frames append to
 * it. A flow-control frame updates the channel its peer is sending on. AddFrame lowers the shared
 * NextDeadline and Expire rebuilds it, while EmitChannel sends the assembled payload and returns
 * the channel to Idle. ParseIsoTpPair and FormatIsoTpPair convert a pair to and from
 * "TX:RX[:ext|:mixed[:ADDR]]" text.
 */
#include "layers/IsoTp.h"

#include <algorithm>
#include <charconv>

namespace {

// Takes up to 8 hex digits and a value of at most 0x1FFFFFFF. The identifier counts as extended
// when written with more than 3 digits or when above 0x7FF. So "7E0" is standard, while "000007E0"
// is extended.
bool ParseHexId(std::string_view text, uint32_t& value, bool& extended) {
  if (text.empty() || text.size() > 8) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size() || value > 0x1FFFFFFFu) return false;
  extended = text.size() > 3 || value > 0x7FF;
  return true;
}

}  // namespace

bool ParseIsoTpPair(std::string_view text, TIsoTpPair& pair, std::string& error) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    // Splits on every colon and keeps empty parts. For example, "7E0:7E8:" gives three parts, and
    // the empty third part then fails the addressing check.
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  TIsoTpPair result;
  bool txExtended = false;
  bool rxExtended = false;
  if (parts.size() < 2 || parts.size() > 4 || !ParseHexId(parts[0], result.Tx, txExtended) ||
      !ParseHexId(parts[1], result.Rx, rxExtended)) {
    error = "invalid ISO-TP pair (TX:RX[:ext|:mixed[:ADDR]], identifiers in hex): " + std::string(text);
    return false;
  }
  // One extended identifier makes the whole pair extended.
  result.Extended = txExtended || rxExtended;
  if (result.Tx == result.Rx) {
    error = "an ISO-TP pair needs two identifiers: " + std::string(text);
    return false;
  }
  if (parts.size() >= 3) {
    if (parts[2] == "ext") {
      result.Addressing = TIsoTpAddressing::Extended;
    } else if (parts[2] == "mixed") {
      result.Addressing = TIsoTpAddressing::Mixed;
    } else if (parts[2] != "normal" || parts.size() == 4) {
      error = "invalid ISO-TP addressing (ext or mixed): " + std::string(text);
      return false;
    }
  }
  if (parts.size() == 4) {
    uint32_t address = 0;
    const std::string_view a = parts[3];
    const auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), address, 16);
    // One or two hex digits, so the address is at most 0xFF.
    if (a.empty() || a.size() > 2 || ec != std::errc() || end != a.data() + a.size()) {
      error = "invalid ISO-TP address byte (two hex digits): " + std::string(text);
      return false;
    }
    result.Address = static_cast<int>(address);
  }
  pair = result;
  return true;
}

std::string FormatIsoTpPair(const TIsoTpPair& pair) {
  std::string text = HexId(pair.Tx, !pair.Extended) + ":" + HexId(pair.Rx, !pair.Extended);
  if (pair.Addressing == TIsoTpAddressing::Extended) text += ":ext";
  if (pair.Addressing == TIsoTpAddressing::Mixed) text += ":mixed";
  // The address byte is written only for ext or mixed addressing, and only when Address is
  // non-negative.
  if (pair.Address >= 0 && pair.Addressing != TIsoTpAddressing::Normal)
    text += ":" + HexByte(static_cast<uint8_t>(pair.Address));
  return text;
}

TIsoTpLayer::TIsoTpLayer(TIsoTpConfig config)
    : FConfig(std::move(config)),
      TimeoutMicros(static_cast<int64_t>(FConfig.TimeoutMs) * 1000),
      Channels(kMaxChannels) {}

TIsoTpLayer::~TIsoTpLayer() = default;

bool TIsoTpLayer::FindRoute(uint32_t id, bool standard, TRoute& route) const {
  for (const TIsoTpPair& p : FConfig.Pairs) {
    // A pair is skipped when its format differs from the frame's. The first pair holding the
    // identifier wins, and the peer is its other identifier.
    if (p.Extended == standard) continue;
    if (id != p.Tx && id != p.Rx) continue;
    route.Addressing = p.Addressing;
    route.Address = p.Addressing == TIsoTpAddressing::Normal ? -1 : p.Address;
    route.HasPeer = true;
    route.Peer = id == p.Tx ? p.Rx : p.Tx;
    return true;
  }
  if (!FConfig.DefaultPairs) return false;
  route = TRoute{};
  if (standard) {
    // 0x7DF is a functional request with no peer. 0x7E0..0x7E7 pair with +8 and 0x7E8..0x7EF with
    // -8, so 0x7E3 pairs with 0x7EB.
    if (id == 0x7DF) return true;
    if (id >= 0x7E0 && id <= 0x7EF) {
      route.HasPeer = true;
      route.Peer = id < 0x7E8 ? id + 8 : id - 8;
      return true;
    }
    return false;
  }
  const uint32_t top = id & 0x1FFF0000u;
  if (top == 0x18DB0000u) return true;
  if (top == 0x18DA0000u) {
    route.HasPeer = true;
    // The peer swaps the two low bytes: 0x18DA10F1 pairs with 0x18DAF110. 0x18DBxxxx has no peer.
    route.Peer = 0x18DA0000u | ((id & 0xFFu) << 8) | ((id >> 8) & 0xFFu);
    return true;
  }
  return false;
}

// Linear scan. A channel is keyed by identifier, format and address byte (-1 under normal
// addressing).
TIsoTpLayer::TChannel* TIsoTpLayer::Find(uint32_t id, bool standard, int address) {
  for (TChannel& c : Channels) {
    if (c.Used && c.Id == id && c.Standard == standard && c.Address == address) return &c;
  }
  return nullptr;
}

TIsoTpLayer::TChannel* TIsoTpLayer::Take(uint32_t id, bool standard, int address, const TRoute& route,
                                         TLayerSink& sink, bool evict) {
  // An existing channel gets the current route and a fresh use count, which orders the
  // least-recently-used choice below.
  if (TChannel* c = Find(id, standard, address)) {
    c->Route = route;
    c->LastUse = ++UseCounter;
    return c;
  }
  // A free slot, else the one without a transfer unused longest, else (when
  // allowed) the transfer unused longest, which then ends as a timeout.
  TChannel* pick = nullptr;
  TChannel* oldest = nullptr;
  for (TChannel& c : Channels) {
    if (!c.Used) {
      pick = &c;
      break;
    }
    if (c.State != TState::Receiving) {
      if (pick == nullptr || c.LastUse < pick->LastUse) pick = &c;
    } else if (oldest == nullptr || c.LastUse < oldest->LastUse) {
      oldest = &c;
    }
  }
  if (pick == nullptr) {
    // Without eviction, a pool full of receiving transfers yields nullptr.
    if (!evict) return nullptr;
    pick = oldest;
    // The evicted transfer is reported at its own deadline before its slot is reused.
    EmitChannel(*pick, TLayerError::Timeout, pick->LastMicros + TimeoutMicros, sink);
  }
  pick->Used = true;
  pick->Id = id;
  pick->Standard = standard;
  pick->Address = address;
  pick->Route = route;
  // A taken channel starts Idle, and the caller sets the state it needs.
  pick->State = TState::Idle;
  pick->LastUse = ++UseCounter;
  return pick;
}

// Clears the per-transfer fields and counts the first frame. Expected and NextSequence are left to
// the caller.
void TIsoTpLayer::Start(TChannel& c, int64_t micros, int64_t index) {
  c.Received = 0;
  c.Data.clear();
  c.Frames.clear();
  c.FrameCount = 0;
  c.FlowControl = false;
  c.BlockSize = 0;
  c.StMin = 0;
  c.Waits = 0;
  c.FirstMicros = micros;
  c.FirstFrame = index;
  AddFrame(c, micros, index);
}

void TIsoTpLayer::AddFrame(TChannel& c, int64_t micros, int64_t index) {
  c.LastMicros = micros;
  ++c.FrameCount;
  if (c.Frames.size() < kMaxFrames) c.Frames.push_back(index);
  NextDeadline = std::min(NextDeadline, micros + TimeoutMicros);
}

void TIsoTpLayer::Append(TChannel& c, const uint8_t* bytes, uint32_t count) {
  // Clips to what the declared length still allows, so padding after the last byte is not counted.
  // Example: with Expected 20 and Received 18, a seven-byte segment adds 2.
  const uint32_t left = c.Expected - c.Received;
  if (count > left) count = left;
  c.Received += count;
  // Received counts every accepted byte, but Data stops at kMaxPayload.
  const std::size_t room = kMaxPayload - std::min<std::size_t>(c.Data.size(), kMaxPayload);
  c.Data.insert(c.Data.end(), bytes, bytes + std::min<std::size_t>(count, room));
}

void TIsoTpLayer::EmitChannel(TChannel& c, TLayerError error, int64_t when, TLayerSink& sink) {
  TLayerMessage m;
  m.FirstMicros = c.FirstMicros;
  m.LastMicros = c.LastMicros;
  m.Micros = when;
  m.FirstFrame = c.FirstFrame;
  m.Id = c.Id;
  m.PeerId = c.Route.Peer;
  m.HasPeer = c.Route.HasPeer;
  m.Length = c.Expected;
  m.FrameCount = c.FrameCount;
  m.Error = error;
  m.Addressing = c.Route.Addressing;
  m.Address = c.Address >= 0 ? static_cast<uint8_t>(c.Address) : 0;
  m.Standard = c.Standard;
  // True when kMaxPayload cut the stored data short of what was received.
  m.Truncated = c.Received > c.Data.size();
  m.FlowControl = c.FlowControl;
  m.BlockSize = c.BlockSize;
  m.StMin = c.StMin;
  m.Waits = c.Waits;
  sink.Emit(m, c.Data, c.Frames);
  c.State = TState::Idle;
}

// `count` bytes are shown, while `length` is the length the frame declared. For a length error the
// raw bytes from the PCI on are shown.
void TIsoTpLayer::EmitSingle(uint32_t id, bool standard, int address, const TRoute& route, TLayerError error,
                             const uint8_t* bytes, uint32_t count, uint32_t length, int64_t micros, int64_t index,
                             TLayerSink& sink) {
  TLayerMessage m;
  m.FirstMicros = m.LastMicros = m.Micros = micros;
  m.FirstFrame = index;
  m.Id = id;
  m.PeerId = route.Peer;
  m.HasPeer = route.HasPeer;
  m.Length = length;
  m.FrameCount = 1;
  m.Error = error;
  m.Addressing = route.Addressing;
  m.Address = address >= 0 ? static_cast<uint8_t>(address) : 0;
  m.Standard = standard;
  const int64_t frames[1] = {index};
  sink.Emit(m, std::span<const uint8_t>(bytes, count), frames);
}

void TIsoTpLayer::Feed(const TCanFrame& frame, int64_t micros, int64_t index, TLayerSink& sink) {
  if (micros > NextDeadline) Expire(micros, sink);
  const uint32_t id = LayerFrameId(frame);
  TRoute route;
  if (!FindRoute(id, frame.Standard, route)) return;
  const int length = LayerFrameLength(frame);
  // Extended and mixed addressing put an address byte first, which moves the PCI one byte on.
  const int offset = route.Addressing == TIsoTpAddressing::Normal ? 0 : 1;
  if (length < offset + 1) return;
  const int address = offset != 0 ? frame.Data[0] : -1;
  // A pair configured with an address accepts only frames carrying that byte.
  if (route.Address >= 0 && address != route.Address) return;
  const uint8_t* d = frame.Data + offset;  // the PCI onwards
  const int avail = length - offset;       // bytes from the PCI on
  switch (d[0] >> 4) {
    case 0: {  // single frame
      // Valid lengths are 1 up to the bytes after the PCI. Example: 03 22 F1 90 gives n = 3 and
      // payload 22 F1 90. A length of 0, or more bytes than the frame has, is a Length error.
      const uint32_t n = d[0] & 15u;
      TChannel* c = Find(id, frame.Standard, address);
      // A single frame on a channel in the middle of a transfer cuts that transfer short as
      // Unexpected.
      if (c != nullptr && c->State == TState::Receiving) EmitChannel(*c, TLayerError::Unexpected, micros, sink);
      if (c != nullptr) c->State = TState::Idle;
      if (n == 0 || static_cast<int>(n) > avail - 1) {
        EmitSingle(id, frame.Standard, address, route, TLayerError::Length, d, static_cast<uint32_t>(avail), n, micros,
                   index, sink);
      } else {
        EmitSingle(id, frame.Standard, address, route, TLayerError::None, d + 1, n, n, micros, index, sink);
      }
      return;
    }
    case 1: {  // first frame
      uint32_t n = 0;
      int header = 2;
      bool valid = avail >= 2;
      if (valid) {
        // A 12-bit length: 10 14 means 20 bytes. A length of 0 escapes to a 32-bit length in bytes
        // 2..5, with the data then starting after six header bytes.
        n = (static_cast<uint32_t>(d[0] & 15u) << 8) | d[1];
        if (n == 0) {
          header = 6;
          valid = avail >= 6;
          if (valid) n = (uint32_t{d[2]} << 24) | (uint32_t{d[3]} << 16) | (uint32_t{d[4]} << 8) | d[5];
        }
        // A payload that fits a single frame must not come as a first frame.
        valid = valid && n > static_cast<uint32_t>(7 - offset) && avail == 8 - offset;
      }
      // Eviction is allowed here, so Take always returns a channel, at worst by ending the oldest
      // receiving transfer.
      TChannel& c = *Take(id, frame.Standard, address, route, sink, true);
      if (c.State == TState::Receiving) EmitChannel(c, TLayerError::Unexpected, micros, sink);
      // Also refused is a first frame that does not fill a whole eight-byte frame (less the
      // address byte). The raw bytes are reported as a Length error, and the channel stays Idle.
      if (!valid) {
        c.State = TState::Idle;
        EmitSingle(id, frame.Standard, address, route, TLayerError::Length, d, static_cast<uint32_t>(avail), n,
                   micros, index, sink);
        return;
      }
      Start(c, micros, index);
      c.Expected = n;
      // The reservation never exceeds kMaxPayload, whatever length the frame declares.
      if (c.Data.capacity() < std::min(n, kMaxPayload)) c.Data.reserve(std::min(n, kMaxPayload));
      Append(c, d + header, static_cast<uint32_t>(avail - header));
      // Consecutive frames number 1, 2, … 15, then 0, 1, and so on.
      c.NextSequence = 1;
      c.State = TState::Receiving;
      return;
    }
    case 2: {  // consecutive frame
      TChannel* c = Find(id, frame.Standard, address);
      // A consecutive frame with no transfer open is reported alone as Unexpected.
      if (c == nullptr || c->State == TState::Idle) {
        EmitSingle(id, frame.Standard, address, route, TLayerError::Unexpected, d + 1,
                   static_cast<uint32_t>(avail - 1), static_cast<uint32_t>(avail - 1), micros, index, sink);
        // The rest of a transfer whose start was missed (listening began
        // mid-way) says nothing new: one message for it is enough.
        // It never pushes a transfer out of its slot, though.
        if (TChannel* skip = Take(id, frame.Standard, address, route, sink, false)) {
          skip->State = TState::Skipping;
          skip->LastMicros = micros;
          NextDeadline = std::min(NextDeadline, micros + TimeoutMicros);
        }
        return;
      }
      c->LastUse = ++UseCounter;
      // A skipping channel only refreshes its time. It stays Skipping, with no message, until the
      // timeout returns it to Idle.
      if (c->State == TState::Skipping) {
        c->LastMicros = micros;
        NextDeadline = std::min(NextDeadline, micros + TimeoutMicros);
        return;
      }
      AddFrame(*c, micros, index);
      // A wrong sequence number ends the transfer as a Sequence error with the data so far.
      if ((d[0] & 15u) != c->NextSequence) {
        EmitChannel(*c, TLayerError::Sequence, micros, sink);
        c->State = TState::Skipping;  // the rest of this transfer says nothing new
        return;
      }
      c->NextSequence = static_cast<uint8_t>((c->NextSequence + 1) & 15);
      Append(*c, d + 1, static_cast<uint32_t>(avail - 1));
      // Complete once the declared length is reached. Padding in the final frame was already
      // clipped by Append.
      if (c->Received >= c->Expected) EmitChannel(*c, TLayerError::None, micros, sink);
      return;
    }
    case 3:
      FlowControl(frame, id, offset, micros, index, sink);
      return;
    default:
      return;  // no ISO-TP frame on classic CAN
  }
}

// A flow-control frame comes from the receiver, so the transfer it steers is on the peer's
// identifier. When several match, the one with the latest frame is taken.
void TIsoTpLayer::FlowControl(const TCanFrame& frame, uint32_t id, int offset, int64_t micros, int64_t index,
                              TLayerSink& sink) {
  TRoute route;
  if (!FindRoute(id, frame.Standard, route) || !route.HasPeer) return;
  // The transfer it steers is the one its peer is sending. Mixed addressing
  // uses the same address extension both ways; an extended target address
  // names the receiver, so any transfer of the peer will do.
  TChannel* c = nullptr;
  for (TChannel& ch : Channels) {
    if (!ch.Used || ch.State != TState::Receiving || ch.Id != route.Peer || ch.Standard != frame.Standard) continue;
    if (route.Addressing == TIsoTpAddressing::Mixed && ch.Address != frame.Data[0]) continue;
    if (c == nullptr || ch.LastMicros > c->LastMicros) c = &ch;
  }
  if (c == nullptr) return;
  const int length = LayerFrameLength(frame);
  const uint8_t* d = frame.Data + offset;
  AddFrame(*c, micros, index);
  // The flow status is the low nibble: 0 continue, 1 wait, 2 overflow. Only the first continue or
  // overflow sets the block size and STmin.
  switch (d[0] & 15u) {
    case 0:
      if (!c->FlowControl) {
        c->FlowControl = true;
        c->BlockSize = length > offset + 1 ? d[1] : 0;
        c->StMin = length > offset + 2 ? d[2] : 0;
      }
      break;
    case 1:
      // Waits stop counting at 255.
      if (c->Waits < 255) ++c->Waits;
      break;
    case 2:
      if (!c->FlowControl) {
        c->FlowControl = true;
        c->BlockSize = length > offset + 1 ? d[1] : 0;
        c->StMin = length > offset + 2 ? d[2] : 0;
      }
      // An overflow ends the transfer with the data received so far.
      EmitChannel(*c, TLayerError::Overflow, micros, sink);
      break;
    default:
      break;
  }
}

void TIsoTpLayer::Expire(int64_t micros, TLayerSink& sink) {
  // Receiving channels past their deadline are reported as timeouts at that deadline. Skipping
  // channels past it go back to Idle without a message.
  if (micros <= NextDeadline) return;
  int64_t next = INT64_MAX;
  for (TChannel& c : Channels) {
    if (!c.Used || c.State == TState::Idle) continue;
    const int64_t deadline = c.LastMicros + TimeoutMicros;
    if (micros > deadline) {
      if (c.State == TState::Receiving) EmitChannel(c, TLayerError::Timeout, deadline, sink);
      c.State = TState::Idle;
    } else {
      next = std::min(next, deadline);
    }
  }
  NextDeadline = next;
}

void TIsoTpLayer::Finish(TLayerSink& sink) {
  for (TChannel& c : Channels) {
    // At the end of input, each open transfer ends as a timeout at its deadline. Channels stay
    // claimed for their identifier but become Idle.
    if (c.Used && c.State == TState::Receiving) EmitChannel(c, TLayerError::Timeout, c.LastMicros + TimeoutMicros, sink);
    c.State = TState::Idle;
  }
  NextDeadline = INT64_MAX;
}

void TIsoTpLayer::Reset() {
  // Frees every slot without reporting open transfers.
  for (TChannel& c : Channels) {
    c.Used = false;
    c.State = TState::Idle;
  }
  NextDeadline = INT64_MAX;
}
