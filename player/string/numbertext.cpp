/*
 * Converts between numbers and their text forms for the string commands: it cuts decimals from the
 * VM's number text, reads unsigned 32-bit and decimal numbers, and writes hexadecimal, binary and
 * zero-padded decimal text. Both readers skip long runs of blanks or digits in bands of 16 MiB and
 * poll the cancel between bands; a nonzero poll code is returned at once, which stops the read
 * partway through the text. WritePaddedNumber expects out to hold PaddedNumberLength bytes for the
 * same n and digits.
 */
#include "player/string/numbertext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/parsenumber.h"
#include "runtime/pollbands.h"
#include "runtime/vm/vm_api.h"
#include "runtime/vm/vm_number.h"
#include "player/string/byteops.h"

namespace {

// Gives 99 for any byte that is no letter or digit, which is above every base up to 36, so
// DigitValue(c) >= base rejects it; letters of either case give 10..35.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool IsSpaceByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string NumberToCutText(double n, int32_t decimals) {
  char text[64];
  vm_number2str(n, text, sizeof text);
  const char *point = std::strchr(text, '.');
  // Without a point there are no decimals to cut, so the text comes back whole.
  if (!point) return text;
  const char *exponent = std::strpbrk(point, "eE");
  size_t pointAt = size_t(point - text);
  size_t mantissaEnd = exponent ? size_t(exponent - text) : std::strlen(text);
  size_t keep;  // bytes of the mantissa that stay
  // Example: "3.14159" has its point at 1. With decimals 2 it keeps 1+1+2 = 4 bytes, giving
  // "3.14"; decimals 0 keeps 1 byte, "3"; a negative count keeps 2 bytes, "3."; a count past the
  // last digit is held to the mantissa's end.
  if (decimals == 0) keep = pointAt;
  else if (decimals < 0) keep = pointAt + 1;
  else keep = pointAt + 1 + size_t(decimals) < mantissaEnd ? pointAt + 1 + size_t(decimals) : mantissaEnd;
  std::string out(text, keep);
  // For "1.5e+20" and decimals 0, the mantissa is cut to "1" and the exponent is put back, giving
  // "1e+20".
  if (exponent) out += exponent;
  return out;
}

uint32_t ParseUnsigned32(const char *s, size_t len, int base, const qmCancel &cancel, uint32_t *value) {
  *value = 0;
  const char *p = s, *end = s + len;
  // Advances p while the byte fits, a band at a time with the cancel polled before each.
  constexpr ptrdiff_t kBand = ptrdiff_t(16) << 20;
  auto skip = [&](auto fits) -> uint32_t {
    for (;;) {
      if (uint32_t code = PollCancel(cancel)) return code;
      const char *bandEnd = end - p > kBand ? p + kBand : end;
      while (p < bandEnd && fits(*p)) p++;
      // Stops when a byte failed to fit inside the band or the text ran out; a band read to its
      // end with every byte fitting goes round again, polling first.
      if (p < bandEnd || p == end) return 0;
    }
  };
  if (uint32_t code = skip(IsSpaceByte)) return code;
  bool negative = false;
  // The sign is only noted here; it is applied at the end, after the digits and trailing blanks
  // have been checked.
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // The "0x" is skipped only when a hex digit follows it, so "0x" alone reads its 0 and then fails
  // at the "x".
  if (base == 16 && end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) p += 2;
  const char *digits = p;
  uint64_t v = 0;
  bool overflow = false;
  if (uint32_t code = skip([&](char c) {
        if (DigitValue(c) >= base) return false;
        // Since v is held at 2^32 at most, one more step stays below 2^32*36+35, well inside 64
        // bits.
        v = v * uint64_t(base) + uint64_t(DigitValue(c));
        if (v > 0xFFFFFFFFu) {
          overflow = true;
          v = 0x100000000u;  // stays above the limit without wrapping
        }
        return true;
      }))
    return code;
  // If no digit was read (a sign or blanks alone), the value stays 0.
  if (p == digits) return 0;
  if (uint32_t code = skip(IsSpaceByte)) return code;
  // Any byte after the trailing blanks makes the whole text give 0.
  if (p != end) return 0;
  // Example: "-5" gives 2^32 - 5 = 4294967291, and "-0" gives 0 because 2^32 cast to 32 bits is 0;
  // an overflow gives 4294967295 whatever the sign.
  if (overflow) *value = 0xFFFFFFFFu;
  else *value = negative ? uint32_t(0x100000000u - v) : uint32_t(v);
  return 0;
}

std::string HexText(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "$%X", v);
  return text;
}

std::string BinaryText(uint32_t v, int32_t type) {
  int bits;
  switch (type) {
    case 1: bits = 32; break;
    case 6: bits = 16; break;
    case 7: bits = 8; break;
    default: return "";
  }
  std::string out(size_t(bits), '0');
  // Example: v = 5 with type 7 gives "00000101"; bits above the chosen width are dropped.
  for (int i = 0; i < bits; i++)
    if (v >> (bits - 1 - i) & 1) out[size_t(i)] = '1';
  return out;
}

size_t PaddedNumberLength(int32_t n, int32_t digits) {
  char text[16];
  const size_t len = size_t(std::snprintf(text, sizeof text, "%d", n));
  return std::max(len, size_t(digits));
}

uint32_t WritePaddedNumber(int32_t n, int32_t digits, char *out, const qmCancel &cancel) {
  char text[16];
  const size_t len = size_t(std::snprintf(text, sizeof text, "%d", n));
  // Example: n 42 with digits 5 has len 2, so three zeros are written, giving "00042"; digits at
  // or below len writes no zeros.
  const size_t zeros = size_t(digits) > len ? size_t(digits) - len : 0;
  if (uint32_t code = RepeatBytes("0", 1, zeros, out, cancel)) return code;
  std::memcpy(out + zeros, text, len);
  return 0;
}

uint32_t DecimalText(const char *s, const qmCancel &cancel, double *value) {
  *value = 0;
  // Blanks before it, polled once per band of them.
  const char *p = s;
  // n counts the blanks so that the cancel is polled once every 16 MiB of them.
  for (size_t n = 1; IsSpaceByte(*p); p++, n++)
    if (n % (size_t(16) << 20) == 0)
      if (uint32_t code = PollCancel(cancel)) return code;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  const bool hex = s[0] == '$' || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'));
  // Text whose first byte after the sign is neither a digit nor a point followed by a digit, such
  // as "abc", also goes to the VM's reading; text it cannot read gives 0.
  if (hex || !((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'))) {
    // Hexadecimal, or no decimal digit where a number starts: the VM's own reading.
    if (!vm_str2number(s, value)) *value = 0;
    return 0;
  }
  double v = 0;
  size_t used = 0;
  // ReadDecimal starts after the sign, and the sign is applied only at the end.
  if (uint32_t code = ReadDecimal(p, cancel, &v, &used)) return code;
  p += used;
  for (size_t n = 1; IsSpaceByte(*p); p++, n++)
    if (n % (size_t(16) << 20) == 0)
      if (uint32_t code = PollCancel(cancel)) return code;
  // Any byte other than a blank after the number leaves the 0 set at the start, so "12ab" gives 0.
  if (*p == '\0') *value = negative ? -v : v;
  return 0;
}
