#pragma once
// The shared CAN frame record, the frame hook type and the text rules used by
// every subsystem (frame identifiers, bytes and counters as text).

#include <array>
#include <cstdint>
#include <string>

// One received CAN frame, copied by value. Built by the receive parser from a
// validated 21-byte wire frame.
struct TCanFrame {
  uint32_t Id = 0;         // as received, all 32 bits, no masking
  int32_t Dlc = 0;         // as received, 0..255, not limited to 8
  uint8_t Data[8] = {};    // all eight bytes of the wire frame, whatever Dlc says
  bool Remote = false;     // remote request
  bool Standard = false;   // 11-bit identifier
  uint32_t TimeStamp = 0;  // tick time (ms) when the frame was decoded
};

// A method callback: a plain function together with the object it belongs to.
// It is "assigned" when the function part is set. Calling it never allocates;
// it does not own its target, so whoever assigns it clears it before the
// target goes away.
//
//   TMethod<const TCanFrame&> hook = TMethod<const TCanFrame&>::Of<&TKestruneManager::OnFrame>(this);
//   if (hook.Assigned()) hook(frame);
template <class... Args>
class TMethod {
 public:
  using Function = void (*)(void* owner, Args... args);

  constexpr TMethod() = default;
  constexpr TMethod(Function function, void* owner) : Func(function), Owner(owner) {}

  // Binds a member function of Owner's class to the given object.
  template <auto Member, class Owner>
  static TMethod Of(Owner* owner) {
    return TMethod(
        [](void* o, Args... args) { (static_cast<Owner*>(o)->*Member)(static_cast<Args>(args)...); },
        owner);
  }

  bool Assigned() const { return Func != nullptr; }
  void operator()(Args... args) const { Func(Owner, static_cast<Args>(args)...); }
  void* Target() const { return Owner; }
  bool operator==(const TMethod& other) const = default;

 private:
  Function Func = nullptr;
  void* Owner = nullptr;
};

// The frame hook: receives one frame by constant reference, valid only during the call.
using TCanFrameEvent = TMethod<const TCanFrame&>;

// Text rules. Hexadecimal: upper-case digits, no prefix. Decimal: no leading
// zeros or blanks.
std::string HexByte(uint8_t value);                       // exactly two digits
std::string HexId(uint32_t id, bool standard);            // at least 3 (standard) or 8 (extended) digits
std::string HexPadded(uint32_t value, int minDigits);     // at least minDigits digits, longer written whole
void AppendHexByte(std::string& out, uint8_t value);      // appends two digits, allocation-free when capacity suffices
void AppendHexId(std::string& out, uint32_t id, bool standard);
void AppendDecimal(std::string& out, uint32_t value);
void AppendDecimal(std::string& out, int32_t value);
