#include "player/string/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/pollbands.h"

namespace {

constexpr size_t kMaxSpecLength = 18;  // characters after the '%'
// Bytes of a long text added between two polls for a quit.
constexpr uint64_t kFormatBand = uint64_t(16) << 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Formats with the conversion into out; the text may hold zero bytes (%c of 0).
template <class T>
void AppendPrintf(const char *format, T v, std::string *out) {
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, format, v);
  if (n < 0) return;
  if (size_t(n) < sizeof buffer) {
    out->append(buffer, size_t(n));
    return;
  }
  size_t at = out->size();
  out->resize(at + size_t(n) + 1);
  std::snprintf(out->data() + at, size_t(n) + 1, format, v);
  out->resize(at + size_t(n));
}

// A NaN's sign bit is no part of its value (inf - inf and 0 * inf set it here, and the C
// library would print "-nan"): every NaN prints as a positive one does ("nan", "NAN", "+nan").
double WithoutNanSign(double v) { return std::isnan(v) ? std::fabs(v) : v; }

}  // namespace

size_t ParseFormatConversion(const char *p, const char *end, qmFormatConversion *conv) {
  const char *q = p + 1;
  while (q < end && std::strchr("-+ #0", *q) && *q) q++;
  for (int i = 0; q < end && IsDigit(*q); i++, q++)
    if (i == 2) return 0;
  conv->hasPrecision = false;
  if (q < end && *q == '.') {
    conv->hasPrecision = true;
    q++;
    for (int i = 0; q < end && IsDigit(*q); i++, q++)
      if (i == 2) return 0;
  }
  if (q >= end || size_t(q - p) > kMaxSpecLength) return 0;
  if (!std::strchr("eEfgGdicouxXsq", *q) || *q == '\0') return 0;
  size_t len = size_t(q - p) + 1;
  std::memcpy(conv->text, p, len);
  conv->letter = *q;
  // No length modifier: the conversion that prints adds the one its value needs.
  conv->text[len] = '\0';
  return len;
}

qmFormatKind FormatKindOf(char letter) {
  switch (letter) {
    case 'd': case 'i': return FORMAT_WHOLE;
    case 'c': return FORMAT_SIGNED;
    case 'o': case 'u': case 'x': case 'X': return FORMAT_UNSIGNED;
    case 's': return FORMAT_STRING;
    case 'q': return FORMAT_QUOTED;
    default: return FORMAT_REAL;
  }
}

void AppendFormattedReal(const qmFormatConversion *conv, double v, std::string *out) {
  AppendPrintf(conv->text, WithoutNanSign(v), out);
}

void AppendFormattedSigned(const qmFormatConversion *conv, int32_t v, std::string *out) {
  AppendPrintf(conv->text, int(v), out);
}

void AppendFormattedWhole(const qmFormatConversion *conv, double v, std::string *out) {
  const double whole = std::trunc(WithoutNanSign(v));
  const size_t n = std::strlen(conv->text);
  std::string flags(conv->text, n - 1);
  if (whole >= -9223372036854775808.0 && whole < 9223372036854775808.0) {
    AppendPrintf((flags + "ll" + conv->letter).c_str(), static_cast<long long>(whole), out);
    return;
  }
  // Past 64 bits (and NaN and infinities) the whole number is printed by the real conversion
  // without decimals, under the same flags and width; its precision (a count of digits no
  // larger than 99) is below the number's own digits.
  const size_t dot = flags.find('.');
  if (dot != std::string::npos) flags.resize(dot);
  flags.erase(std::remove(flags.begin(), flags.end(), '#'), flags.end());
  AppendPrintf((flags + ".0f").c_str(), whole, out);
}

void AppendFormattedUnsigned(const qmFormatConversion *conv, uint32_t v, std::string *out) {
  AppendPrintf(conv->text, unsigned(v), out);
}

uint32_t AppendFormattedString(const qmFormatConversion *conv, const char *s, size_t len, const qmCancel &cancel,
                               std::string *out) {
  if (!conv->hasPrecision && len >= 100) {
    out->reserve(out->size() + len);
    return PollInBands(cancel, len, kFormatBand, [&](uint64_t done, uint64_t n) {
      out->append(s + done, size_t(n));
      return 0u;
    });
  }
  AppendPrintf(conv->text, s, out);
  return 0;
}

uint32_t AppendQuoted(const char *s, size_t len, const qmCancel &cancel, std::string *out) {
  out->reserve(out->size() + len + 2);
  out->push_back('"');
  if (uint32_t code = PollInBands(cancel, len, kFormatBand, [&](uint64_t done, uint64_t n) {
        for (size_t i = size_t(done); i < size_t(done + n); i++) {
          char c = s[i];
          if (c == '"' || c == '\\' || c == '\n') {
            out->push_back('\\');
            out->push_back(c);
          } else if (c == '\0') {
            out->append("\\000", 4);
          } else {
            out->push_back(c);
          }
        }
        return 0u;
      }))
    return code;
  out->push_back('"');
  return 0;
}
