// Byte-string operations of the string commands: searching with or without Latin-1 case
// folding, replacing, splitting, trimming, case conversion. Results are written into a buffer
// of their final length that the caller sizes, so no copy of a long result is ever made.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/cancel.h"

// The searches poll cancel before each band of some megabytes of positions searched and answer
// 0 or the poll's code.
// *found = the first occurrence of sub in s at or after start: its position, or -1 (also for an
// empty s or sub, or start at or past the end). Case-insensitive comparison folds both sides
// through the lower-case table.
uint32_t FindBytes(const char *s, size_t len, const char *sub, size_t subLen, size_t start, bool caseSensitive,
                   const qmCancel &cancel, ptrdiff_t *found);
// *count = the non-overlapping occurrences from start on.
uint32_t CountBytes(const char *s, size_t len, const char *sub, size_t subLen, size_t start, bool caseSensitive,
                    const qmCancel &cancel, size_t *count);
// s with every non-overlapping occurrence of search from start on replaced by repl; the bytes
// before start are copied. An empty search changes nothing. out holds len + count x (replLen -
// searchLen) bytes, count being what CountBytes finds with the same arguments; a stop leaves it
// partly written.
uint32_t ReplaceBytes(const char *s, size_t len, const char *search, size_t searchLen, const char *repl,
                      size_t replLen, size_t start, bool caseSensitive, const qmCancel &cancel, char *out);
// n copies of s into out (n x len bytes), cancel polled between blocks of some megabytes: 0, or
// the poll's code with out partly written.
uint32_t RepeatBytes(const char *s, size_t len, size_t n, char *out, const qmCancel &cancel);
// *parts = the number of parts between separator bytes, empty parts included (at least 1).
uint32_t CountParts(const char *s, size_t len, char separator, const qmCancel &cancel, size_t *parts);
// Calls part(ctx, begin, length) for every part between separator bytes, empty parts included,
// in the order of the text.
uint32_t SplitBytes(const char *s, size_t len, char separator, void (*part)(void *ctx, const char *p, size_t n),
                    void *ctx, const qmCancel &cancel);
// The run of c removed at the start (side 0) or at the end (any other side): [*begin, +*n).
uint32_t TrimBytes(const char *s, size_t len, char c, int32_t side, const qmCancel &cancel, size_t *begin,
                   size_t *n);
// Through the lower-case or upper-case table into out (len bytes).
void LowerBytes(const char *s, size_t len, char *out);
void UpperBytes(const char *s, size_t len, char *out);
