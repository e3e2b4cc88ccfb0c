// Number and colour literals of the options and of the text formatting tags: an optional
// '-', then "$" hexadecimal (a '-' may follow the '$'), "%" binary, "0x" hexadecimal or a
// decimal floating-point number.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/cancel.h"

// The value; *consumed (optional) counts the characters read from the start of text. *error
// is 0, ERR_SYNTAXERROR for "$" or "0x" without digits, ERR_VALUEEXPECTED when the text is
// no number, or the code of cancel, polled between bands of a long run of digits. Hexadecimal
// and binary values are unsigned 32-bit numbers (extra digits wrap).
double ParseNumber(const char *text, size_t *consumed, uint32_t *error, const qmCancel &cancel = {});

// The decimal number at the start of text (digits, an optional '.' and digits, an optional
// exponent), the double strtod reads from it, however many digits it has: the runs are
// walked in bands with a poll of cancel before each further band, and a bounded prefix of
// the digits that rounds as the whole does is converted. *consumed is the characters read,
// 0 when the text starts with no digit. 0 or the poll's code.
uint32_t ReadDecimal(const char *text, const qmCancel &cancel, double *value, size_t *consumed);
