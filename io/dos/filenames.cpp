/*
 * Implements the name helpers declared in filenames.h. The wildcard matcher works in layers:
 * MatchOne and MatchSet test one pattern item against one byte, MatchRange runs them under a
 * single backtrack point, and MatchPatternList splits a ";" list into single patterns. MakePath
 * checks or creates each prefix of a path in turn. FormatDateText and ParseDateText share kMonths,
 * so they agree on the month names and on index 0 meaning January.
 */
#include "io/dos/filenames.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dir.h"
#include "platform/fileops.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/strutil.h"
#include "runtime/vnames.h"

namespace {

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Matches c against the set that starts after "[" at p (pattern ends at end); *next becomes
// the character after the closing "]" (or end).
bool MatchSet(const char *p, const char *end, unsigned char c, const char **next) {
  // A "!" right after "[" inverts the set, but every member is still read so that *next lands past
  // the closing "]".
  bool negate = p < end && *p == '!';
  if (negate) p++;
  bool hit = false;
  bool first = true;
  // The first member is taken even when it is "]", so "[]a]" is the set of "]" and "a".
  while (p < end && (first || *p != ']')) {
    auto lo = static_cast<unsigned char>(*p);
    // A range needs a low byte strictly below a high byte that is not "]"; "c-a" falls through to
    // three single members "c", "-" and "a".
    if (p + 2 < end && p[1] == '-' && p[2] != ']' && lo < static_cast<unsigned char>(p[2])) {
      if (c >= lo && c <= static_cast<unsigned char>(p[2])) hit = true;
      p += 3;
    } else {
      if (c == lo) hit = true;
      p++;
    }
    first = false;
  }
  *next = p < end ? p + 1 : end;
  return hit != negate;
}

// One pattern character (not "*") against one name byte; *next is the pattern after it.
bool MatchOne(const char *p, const char *end, unsigned char c, const char **next) {
  // MatchRange calls this only with p < end and *p not "*".
  switch (*p) {
    case '#': *next = p + 1; return c >= '0' && c <= '9';
    case '?': *next = p + 1; return true;
    // MatchSet sets *next itself, past the closing "]".
    case '[': return MatchSet(p + 1, end, c, next);
    default: *next = p + 1; return static_cast<unsigned char>(*p) == c;
  }
}

bool OnlyStars(const char *p, const char *end) {
  for (; p < end; p++)
    if (*p != '*') return false;
  return true;
}

// Example "*.c" against "a.b.c": the star group saves the restart at ".c", and each mismatch
// retries the name one byte later, until "." and "c" line up at the final ".c".
bool MatchRange(const char *p, const char *end, const char *n) {
  const char *starP = nullptr;  // pattern after the last "*" group
  const char *starN = nullptr;  // where the name resumes after that group
  for (;;) {
    if (p < end && *p == '*') {
      // The group: every "*" and "?" that follow; each "?" takes one byte while the name lasts.
      while (p < end && (*p == '*' || *p == '?')) {
        // Once the name has ended, a "?" consumes nothing, so "*?" also matches the empty name.
        if (*p == '?' && *n) n++;
        p++;
      }
      if (*n == 0) return OnlyStars(p, end);
      starP = p;
      starN = n;
      continue;
    }
    // With the name used up, the match holds only if the rest of the pattern is all "*"; a
    // leftover "?", "#" or set fails.
    if (*n == 0) return OnlyStars(p, end);
    const char *next;
    if (p < end && MatchOne(p, end, static_cast<unsigned char>(*n), &next)) {
      p = next;
      n++;
      continue;
    }
    // With no "*" seen, or the restart already at the name's end, there is no other alignment left
    // to try.
    if (starP == nullptr || *starN == 0) return false;
    p = starP;
    n = ++starN;
  }
}

}  // namespace

int MatchWildcard(const char *pattern, const char *name) {
  return MatchRange(pattern, pattern + std::strlen(pattern), name) ? 1 : 0;
}

int MatchPatternList(const char *list, const char *name) {
  std::string piece;
  const char *p = list;
  while (*p) {
    const char *semi = std::strchr(p, ';');
    size_t len = semi ? size_t(semi - p) : std::strlen(p);
    // An empty piece, as in "a;;b" or a leading ";", returns 0 at once, even when a later piece
    // would match; a trailing ";" simply ends the loop.
    if (len == 0) return 0;
    piece.assign(p, len);
    if (MatchWildcard(piece.c_str(), name)) return 1;
    if (!semi) break;
    p = semi + 1;
  }
  return 0;
}

uint32_t MakePath(const char *path) {
  SetErrorArgument(path);
  std::string prefix;
  size_t len = std::strlen(path);
  // Starting at 1 keeps a leading separator from giving an empty prefix; "a/b/c" tries "a", "a/b",
  // then "a/b/c".
  for (size_t i = 1; i <= len; i++) {
    if (i < len && path[i] != '/' && path[i] != '\\') continue;
    prefix.assign(path, i);
    qmVirtualLock *lock = LockVirtualPath(prefix.c_str(), 0);
    if (lock) {
      qmFileInfo info{};
      uint32_t code = ExamineVirtualPath(lock, &info);
      UnlockVirtualPath(lock);
      // A prefix that exists must be a directory; a file, or a failed examine, stops the walk.
      if (code || !info.isDirectory) {
        SetErrorArgument(path);
        return ERR_CREATEDIR;
      }
      continue;
    }
    if (CreateDir(prefix.c_str())) {
      SetErrorArgument(path);
      return ERR_CREATEDIR;
    }
  }
  return 0;
}

void FormatDateText(int64_t seconds, char *out) {
  qmDate d{};
  int64_t times[1] = {seconds};
  TimeToDate(times, &d, 0);
  // month % 12 keeps the table index in range; %.2d pads day and time fields to two digits, and
  // the year is unpadded.
  std::snprintf(out, kDosDateTextSize, "%.2d-%s-%d %.2d:%.2d:%.2d", int(d.day), kMonths[d.month % 12], int(d.year),
                int(d.hours), int(d.minutes), int(d.seconds));
}

namespace {
// Decimal digits from p up to the first other byte (or the text's end); stops growing at a
// value no field accepts.
uint32_t Digits(const char *p, const char *end) {
  uint32_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    // Digits after 100,000,000 are read but not added, which keeps v * 10 inside 32 bits.
    if (v < 100000000) v = v * 10 + uint32_t(*p - '0');
    p++;
  }
  return v;
}
}  // namespace

int ParseDateText(const char *text, size_t length, qmDate *date) {
  // At least 19 bytes are needed so every fixed offset read below, up to 18, lies inside the text.
  if (length < 19) return 0;
  const char *end = text + length;
  if (text[2] != '-' || text[6] != '-' || text[14] != ':' || text[17] != ':') return 0;
  // Digits stops at the "-" at offset 2, and a one-digit day such as "5-Mar" has already failed
  // the separator check.
  uint32_t day = Digits(text, end);
  int month = -1;
  for (int m = 0; m < 12; m++)
    if (Strnicmp(text + 3, kMonths[m], 3) == 0) month = m;
  uint32_t hour = Digits(text + 12, end), minute = Digits(text + 15, end), second = Digits(text + 18, end);
  if (day < 1 || day > 31 || month < 0 || hour > 23 || minute > 59 || second > 59) return 0;
  date->day = day;
  date->month = uint32_t(month);
  // *date is written only after every check has passed; the year is read up to the first non-digit
  // and has no range limit.
  date->year = Digits(text + 7, end);
  date->hours = hour;
  date->minutes = minute;
  date->seconds = second;
  return 1;
}
