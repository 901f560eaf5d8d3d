// Scalar types, small records and the basic suite shared by the host's effect API and its project
// API. These are our own declarations of what the plug-in uses of the host, spelled the way the host
// spells them; values the host does not fix are ours.
#ifndef NIMBRELLE_HOST_AE_TYPES_H
#define NIMBRELLE_HOST_AE_TYPES_H

#include <cstddef>
#include <cstdint>

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef char A_char;
typedef unsigned char A_u_char;
typedef uint8_t A_Boolean;
typedef double A_FpLong;
typedef float A_FpShort;
typedef int32_t A_Err;
typedef uint16_t A_UTF16Char;
typedef uint64_t A_HandleSize;

// A time in the host's units: value / scale seconds.
struct A_Time {
  A_long value;
  A_u_long scale;
};

struct A_Ratio {
  A_long num;
  A_u_long den;
};

struct A_FloatPoint {
  A_FpLong x, y;
};

struct A_FloatPoint3 {
  A_FpLong x, y, z;
};

struct A_Matrix4 {
  A_FpLong mat[4][4];
};

// Four-character codes (application IDs, pixel formats, PiPL keys) are 32-bit words whose first
// character is the most significant byte. Built with a function, not a multi-character literal,
// whose value is compiler-defined.
constexpr A_long PF_FourCC(char a, char b, char c, char d) {
  return static_cast<A_long>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                             (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                             (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                             static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

// ---------------------------------------------------------------------------------------------------
// The basic suite: the host's one fixed entry into every other suite, which it hands out by name and
// version. An acquired suite must be released with the same name and version.
// ---------------------------------------------------------------------------------------------------
typedef int32_t SPErr;
constexpr SPErr kSPNoError = 0;
// Returned by AcquireSuite when the host has no suite of that name and version.
constexpr SPErr kSPSuiteNotFoundError = PF_FourCC('S', '!', 'F', 'd');

struct SPBasicSuite {
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
  A_Boolean (*IsEqual)(const char* token1, const char* token2);
  SPErr (*AllocateBlock)(size_t size, void** block);
  SPErr (*FreeBlock)(void* block);
};

#endif  // NIMBRELLE_HOST_AE_TYPES_H
