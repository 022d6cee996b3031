#pragma once
// Program-wide helpers: the executable's directory and the integer text rule.

#include <cstdint>
#include <string>
#include <string_view>

// The directory of the running executable, with its trailing separator. Empty
// until the main window sets it at start-up.
extern std::string AppDir;

// A signed 32-bit integer from text, or `def` when the text is no integer.
//
//   text           result        why
//   "125000"       125000
//   "  -42"        -42           leading spaces, then an optional sign
//   "+7"           7
//   "$3D090"       250000        "$", "x", "X", "0x", "0X": hexadecimal, either case
//   "0x3D090"      250000
//   "xff"          255
//   "$FFFFFFFF"    -1            32-bit two's-complement pattern
//   "2147483647"   2147483647
//   "-2147483648"  -2147483648
//   "2147483648"   def           outside the signed 32-bit range
//   "$100000000"   def           more than 32 bits
//   "-$10"         def           a sign cannot be combined with a prefix
//   "125000x"      def           nothing may follow the digits
//   "12 "          def           not even a blank
//   "", " ", "$"   def           at least one digit
int32_t StrToIntDef(std::string_view text, int32_t def);
