#include "player/string/byteops.h"

#include <algorithm>
#include <cstring>

#include "runtime/strutil.h"

namespace {

inline uint8_t Fold(char c) { return kLowerCaseTable[static_cast<uint8_t>(c)]; }

// The next occurrence at or after from, or len when none; sub is not empty.
size_t NextOccurrence(const char *s, size_t len, const char *sub, size_t subLen, size_t from, bool caseSensitive) {
  if (subLen > len) return len;
  size_t last = len - subLen;  // the last position where sub still fits
  if (caseSensitive) {
    while (from <= last) {
      const void *hit = std::memchr(s + from, sub[0], last - from + 1);
      if (!hit) return len;
      size_t at = static_cast<size_t>(static_cast<const char *>(hit) - s);
      if (std::memcmp(s + at + 1, sub + 1, subLen - 1) == 0) return at;
      from = at + 1;
    }
    return len;
  }
  uint8_t first = Fold(sub[0]);
  for (; from <= last; from++) {
    if (Fold(s[from]) != first) continue;
    size_t k = 1;
    while (k < subLen && Fold(s[from + k]) == Fold(sub[k])) k++;
    if (k == subLen) return from;
  }
  return len;
}

}  // namespace

ptrdiff_t FindBytes(const char *s, size_t len, const char *sub, size_t subLen, size_t start, bool caseSensitive) {
  if (len == 0 || subLen == 0 || start >= len) return -1;
  size_t at = NextOccurrence(s, len, sub, subLen, start, caseSensitive);
  return at == len ? -1 : static_cast<ptrdiff_t>(at);
}

size_t CountBytes(const char *s, size_t len, const char *sub, size_t subLen, size_t start, bool caseSensitive) {
  if (len == 0 || subLen == 0) return 0;
  size_t count = 0;
  for (size_t at = start; at < len; at += subLen) {
    at = NextOccurrence(s, len, sub, subLen, at, caseSensitive);
    if (at == len) break;
    count++;
  }
  return count;
}

void ReplaceBytes(const char *s, size_t len, const char *search, size_t searchLen, const char *repl,
                  size_t replLen, size_t start, bool caseSensitive, char *out) {
  if (searchLen == 0 || start >= len) {
    std::memcpy(out, s, len);
    return;
  }
  std::memcpy(out, s, start);
  out += start;
  size_t from = start;
  for (;;) {
    size_t at = NextOccurrence(s, len, search, searchLen, from, caseSensitive);
    if (at == len) break;
    std::memcpy(out, s + from, at - from);
    out += at - from;
    std::memcpy(out, repl, replLen);
    out += replLen;
    from = at + searchLen;
  }
  std::memcpy(out, s + from, len - from);
}

uint32_t RepeatBytes(const char *s, size_t len, size_t n, char *out, const qmCancel &cancel) {
  const size_t total = len * n;
  if (total == 0) return 0;
  // The first copies double up to a block; later blocks copy the first one whole.
  constexpr size_t kBlock = size_t(16) << 20;
  std::memcpy(out, s, len);
  size_t done = len;
  while (done < total && done <= kBlock / 2) {
    const size_t step = std::min(done, total - done);
    std::memcpy(out + done, out, step);
    done += step;
  }
  // A block of whole copies, so that every later block starts on a copy's first byte.
  const size_t block = done - done % len;
  while (done < total) {
    if (uint32_t code = PollCancel(cancel)) return code;
    const size_t step = std::min(block, total - done);
    std::memcpy(out + done, out, step);
    done += step;
  }
  return 0;
}

size_t SplitBytes(const char *s, size_t len, char separator, void (*part)(void *ctx, const char *p, size_t n),
                  void *ctx) {
  size_t count = 0, from = 0;
  for (;;) {
    const void *hit = from < len ? std::memchr(s + from, separator, len - from) : nullptr;
    size_t at = hit ? static_cast<size_t>(static_cast<const char *>(hit) - s) : len;
    part(ctx, s + from, at - from);
    count++;
    if (!hit) return count;
    from = at + 1;
  }
}

void TrimBytes(const char *s, size_t len, char c, int32_t side, size_t *begin, size_t *n) {
  size_t b = 0, e = len;
  if (side == 0) {
    while (b < e && s[b] == c) b++;
  } else {
    while (e > b && s[e - 1] == c) e--;
  }
  *begin = b;
  *n = e - b;
}

void LowerBytes(const char *s, size_t len, char *out) {
  for (size_t i = 0; i < len; i++) out[i] = static_cast<char>(kLowerCaseTable[static_cast<uint8_t>(s[i])]);
}

void UpperBytes(const char *s, size_t len, char *out) {
  for (size_t i = 0; i < len; i++) out[i] = static_cast<char>(kUpperCaseTable[static_cast<uint8_t>(s[i])]);
}
