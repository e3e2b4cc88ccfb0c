#include "player/string/byteops.h"

#include <algorithm>
#include <cstring>

#include "runtime/pollbands.h"
#include "runtime/strutil.h"

namespace {

inline uint8_t Fold(char c) { return kLowerCaseTable[static_cast<uint8_t>(c)]; }

// The first occurrence that starts in [from, to), or len when none; sub is not empty and to is
// at most len - subLen + 1.
size_t OccurrenceIn(const char *s, size_t len, const char *sub, size_t subLen, size_t from, size_t to,
                    bool caseSensitive) {
  if (caseSensitive) {
    while (from < to) {
      const void *hit = std::memchr(s + from, sub[0], to - from);
      if (!hit) return len;
      size_t at = static_cast<size_t>(static_cast<const char *>(hit) - s);
      if (std::memcmp(s + at + 1, sub + 1, subLen - 1) == 0) return at;
      from = at + 1;
    }
    return len;
  }
  uint8_t first = Fold(sub[0]);
  for (; from < to; from++) {
    if (Fold(s[from]) != first) continue;
    size_t k = 1;
    while (k < subLen && Fold(s[from + k]) == Fold(sub[k])) k++;
    if (k == subLen) return from;
  }
  return len;
}

// Start positions searched between two polls: some milliseconds of a case-folding search.
constexpr size_t kSearchBand = size_t(16) << 20;

// A search of sub through s whose cancel is polled before each band of positions searched,
// however far apart the occurrences lie.
struct Search {
  const char *s;
  size_t len;
  const char *sub;
  size_t subLen;
  bool caseSensitive;
  const qmCancel &cancel;
  size_t pollAt = 0;  // the position at which the next band begins

  // *at = the next occurrence at or after from, or len when none: 0 or the poll's code.
  uint32_t Next(size_t from, size_t *at) {
    *at = len;
    if (subLen > len) return 0;
    const size_t end = len - subLen + 1;  // past the last position where sub still fits
    while (from < end) {
      if (from >= pollAt) {
        if (uint32_t code = PollCancel(cancel)) return code;
        pollAt = from + kSearchBand;
      }
      const size_t to = pollAt < end ? pollAt : end;
      if ((*at = OccurrenceIn(s, len, sub, subLen, from, to, caseSensitive)) != len) return 0;
      from = to;
    }
    return 0;
  }
};

}  // namespace

uint32_t FindBytes(const char *s, size_t len, const char *sub, size_t subLen, size_t start, bool caseSensitive,
                   const qmCancel &cancel, ptrdiff_t *found) {
  *found = -1;
  if (len == 0 || subLen == 0 || start >= len) return 0;
  Search q{s, len, sub, subLen, caseSensitive, cancel};
  size_t at;
  if (uint32_t code = q.Next(start, &at)) return code;
  if (at != len) *found = static_cast<ptrdiff_t>(at);
  return 0;
}

uint32_t CountBytes(const char *s, size_t len, const char *sub, size_t subLen, size_t start, bool caseSensitive,
                    const qmCancel &cancel, size_t *count) {
  *count = 0;
  if (len == 0 || subLen == 0) return 0;
  Search q{s, len, sub, subLen, caseSensitive, cancel};
  for (size_t at = start; at < len; at += subLen) {
    if (uint32_t code = q.Next(at, &at)) return code;
    if (at == len) break;
    ++*count;
  }
  return 0;
}

uint32_t ReplaceBytes(const char *s, size_t len, const char *search, size_t searchLen, const char *repl,
                      size_t replLen, size_t start, bool caseSensitive, const qmCancel &cancel, char *out) {
  if (searchLen == 0 || start >= len) {
    std::memcpy(out, s, len);
    return 0;
  }
  std::memcpy(out, s, start);
  out += start;
  Search q{s, len, search, searchLen, caseSensitive, cancel};
  size_t from = start;
  for (;;) {
    size_t at;
    if (uint32_t code = q.Next(from, &at)) return code;
    if (at == len) break;
    std::memcpy(out, s + from, at - from);
    out += at - from;
    std::memcpy(out, repl, replLen);
    out += replLen;
    from = at + searchLen;
  }
  std::memcpy(out, s + from, len - from);
  return 0;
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

uint32_t CountParts(const char *s, size_t len, char separator, const qmCancel &cancel, size_t *parts) {
  *parts = 1;
  return PollInBands(cancel, len, kSearchBand, [&](uint64_t done, uint64_t n) {
    *parts += static_cast<size_t>(std::count(s + done, s + done + n, separator));
    return 0u;
  });
}

uint32_t SplitBytes(const char *s, size_t len, char separator, void (*part)(void *ctx, const char *p, size_t n),
                    void *ctx, const qmCancel &cancel) {
  // Polled before each band of bytes and each run of parts: a part is a string made and stored.
  constexpr size_t kPartsPerPoll = 1 << 16;
  size_t from = 0, pollAt = 0, parts = 0;
  for (;;) {
    if (from >= pollAt || parts % kPartsPerPoll == 0) {
      if (uint32_t code = PollCancel(cancel)) return code;
      pollAt = from + kSearchBand;
    }
    const void *hit = from < len ? std::memchr(s + from, separator, len - from) : nullptr;
    size_t at = hit ? static_cast<size_t>(static_cast<const char *>(hit) - s) : len;
    part(ctx, s + from, at - from);
    parts++;
    if (!hit) return 0;
    from = at + 1;
  }
}

uint32_t TrimBytes(const char *s, size_t len, char c, int32_t side, const qmCancel &cancel, size_t *begin,
                   size_t *n) {
  size_t b = 0, e = len;
  // The run is walked a band at a time, the cancel polled before each.
  for (bool more = b < e; more;) {
    if (uint32_t code = PollCancel(cancel)) return code;
    const size_t band = std::min(e - b, kSearchBand);
    size_t k = 0;
    if (side == 0) {
      while (k < band && s[b + k] == c) k++;
      b += k;
    } else {
      while (k < band && s[e - 1 - k] == c) k++;
      e -= k;
    }
    more = k == band && b < e;
  }
  *begin = b;
  *n = e - b;
  return 0;
}

void LowerBytes(const char *s, size_t len, char *out) {
  for (size_t i = 0; i < len; i++) out[i] = static_cast<char>(kLowerCaseTable[static_cast<uint8_t>(s[i])]);
}

void UpperBytes(const char *s, size_t len, char *out) {
  for (size_t i = 0; i < len; i++) out[i] = static_cast<char>(kUpperCaseTable[static_cast<uint8_t>(s[i])]);
}
