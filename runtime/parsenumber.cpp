#include "runtime/parsenumber.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/errcodes.h"

namespace {

// A run of characters is walked in bands of this many with a poll before each further band: a
// script's text may be a gigabyte of digits.
constexpr size_t kRunBand = size_t(16) << 20;

// Significant digits kept of a long decimal literal. A double and every point halfway between
// two doubles has fewer than 770 significant decimal digits, so the first 800 digits and one
// nonzero digit for all that follows (when anything nonzero follows) round as the whole does.
constexpr size_t kKeptDigits = 800;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of characters from p that match, walked in bands with polls. 0 or the
// poll's code.
template <typename Match>
uint32_t SkipRun(const char *p, Match match, const qmCancel &cancel, const char **end) {
  for (;;) {
    for (size_t i = 0; i < kRunBand; i++, p++)
      if (!match(*p)) {
        *end = p;
        return 0;
      }
    if (uint32_t code = PollCancel(cancel)) return code;
  }
}

// The first character of [from, to) other than '0' (to when none), looked for in bands.
uint32_t FindNonZero(const char *from, const char *to, const qmCancel &cancel, const char **at) {
  while (from < to) {
    const char *bandEnd = from + std::min<size_t>(size_t(to - from), kRunBand);
    for (; from < bandEnd; from++)
      if (*from != '0') {
        *at = from;
        return 0;
      }
    if (from < to)
      if (uint32_t code = PollCancel(cancel)) return code;
  }
  *at = to;
  return 0;
}

}  // namespace

uint32_t ReadDecimal(const char *text, const qmCancel &cancel, double *value, size_t *consumed) {
  *value = 0;
  *consumed = 0;
  const char *intEnd = text, *fracStart = nullptr, *fracEnd = nullptr;
  if (uint32_t code = SkipRun(text, IsDigit, cancel, &intEnd)) return code;
  const char *p = intEnd;
  if (*p == '.') {
    fracStart = p + 1;
    if (uint32_t code = SkipRun(fracStart, IsDigit, cancel, &fracEnd)) return code;
    p = fracEnd;
  }
  const int64_t intDigits = intEnd - text, fracDigits = fracStart ? fracEnd - fracStart : 0;
  if (intDigits == 0 && fracDigits == 0) return 0;  // no number here
  // The exponent, held to a size far past any double's so that a long one cannot overflow.
  int64_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char *q = p + 1;
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+') q++;
    if (IsDigit(*q)) {
      const char *expEnd = q;
      if (uint32_t code = SkipRun(q, IsDigit, cancel, &expEnd)) return code;
      const char *first = q;
      if (uint32_t code = FindNonZero(q, expEnd, cancel, &first)) return code;
      if (expEnd - first > 12) exponent = 1000000000000;
      else
        for (; first < expEnd; first++) exponent = exponent * 10 + (*first - '0');
      if (negative) exponent = -exponent;
      p = expEnd;
    }
  }
  *consumed = size_t(p - text);
  // The first significant digit: its index among the digits of both parts.
  const char *first = intEnd;
  if (uint32_t code = FindNonZero(text, intEnd, cancel, &first)) return code;
  int64_t firstIndex = first - text;
  if (first == intEnd && fracStart) {
    if (uint32_t code = FindNonZero(fracStart, fracEnd, cancel, &first)) return code;
    if (first == fracEnd) return 0;
    firstIndex = intDigits + (first - fracStart);
  } else if (first == intEnd) {
    return 0;
  }
  // The kept digits, then a sticky 1 for anything nonzero past them.
  char digits[kKeptDigits + 32];
  size_t kept = 0;
  const int64_t total = intDigits + fracDigits;
  auto digitAt = [&](int64_t i) { return i < intDigits ? text[i] : fracStart[i - intDigits]; };
  for (int64_t i = firstIndex; i < total && kept < kKeptDigits; i++) digits[kept++] = digitAt(i);
  const int64_t next = firstIndex + int64_t(kept);
  if (next < total) {
    const char *rest = nullptr;
    bool nonzero = false;
    if (next < intDigits) {
      if (uint32_t code = FindNonZero(text + next, intEnd, cancel, &rest)) return code;
      nonzero = rest != intEnd;
    }
    if (!nonzero && fracStart) {
      const char *from = fracStart + std::max<int64_t>(next - intDigits, 0);
      if (uint32_t code = FindNonZero(from, fracEnd, cancel, &rest)) return code;
      nonzero = rest != fracEnd;
    }
    if (nonzero) digits[kept++] = '1';
  }
  // The kept digits as a whole number times ten to this power; beyond a few hundred either way
  // the result is infinity or zero, so the power is held within nine digits.
  int64_t power = intDigits - firstIndex - int64_t(kept) + exponent;
  power = std::clamp<int64_t>(power, -999999999, 999999999);
  std::snprintf(digits + kept, sizeof digits - kept, "e%lld", static_cast<long long>(power));
  *value = std::strtod(digits, nullptr);
  return 0;
}

double ParseNumber(const char *text, size_t *consumed, uint32_t *error, const qmCancel &cancel) {
  const char *p = text;
  uint32_t code = 0;
  double value = 0;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    p++;
  }
  if (*p == '$' || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
    p += *p == '$' ? 1 : 2;
    // A '-' may follow the '$' too ("$-ff"); it negates the value as the leading one does, so
    // "-$-10" reads 16.
    if (p[-1] == '$' && *p == '-') {
      negative = !negative;
      p++;
    }
    // Extra digits wrap: only the last eight make the value.
    const char *start = p;
    code = SkipRun(p, [](char c) { return HexDigit(c) >= 0; }, cancel, &p);
    uint32_t n = 0;
    for (const char *d = std::max(start, p - 8); !code && d < p; d++) n = n << 4 | uint32_t(HexDigit(*d));
    if (!code && p == start) code = ERR_SYNTAXERROR;
    value = n;
  } else if (*p == '%') {
    p++;
    const char *start = p;
    code = SkipRun(p, [](char c) { return c == '0' || c == '1'; }, cancel, &p);
    uint32_t n = 0;
    for (const char *d = std::max(start, p - 32); !code && d < p; d++) n = n << 1 | uint32_t(*d - '0');
    if (!code && p == start) code = ERR_VALUEEXPECTED;
    value = n;
  } else if (IsDigit(*p) || (*p == '.' && IsDigit(p[1]))) {
    size_t used = 0;
    code = ReadDecimal(p, cancel, &value, &used);
    p += used;
  } else {
    code = ERR_VALUEEXPECTED;
  }
  if (code) p = text;
  if (consumed) *consumed = size_t(p - text);
  if (error) *error = code;
  if (code) return 0;
  return negative ? -value : value;
}
