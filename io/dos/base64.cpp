/*
 * Converts bytes to and from base64. The encoder turns each three-byte group into four alphabet
 * characters, pads a short last group with "=", and breaks lines at kBase64LineLength. The decoder
 * skips control bytes and spaces, rebuilds each group from four characters through SixBits, and
 * stops at the first group that holds padding.
 */
#include "io/dos/base64.h"

#include "runtime/errcodes.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one alphabet character to its 6-bit value; any other byte gives -1, which the decoder turns
// into ERR_BADBASE64.
int SixBits(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

void EncodeBase64Lines(const uint8_t *data, size_t length, std::string *out) {
  size_t column = 0;
  auto put = [&](char c) {
    // The break is written before a character, and only when the line is already full, so no line
    // feed ever follows the last character.
    if (column == kBase64LineLength) {
      out->push_back('\n');
      column = 0;
    }
    out->push_back(c);
    column++;
  };
  // Reserves 4 characters per started group plus one line feed per full line and a spare byte; for
  // 100 bytes that is 34 groups, 136 characters and 138 bytes reserved.
  out->reserve(out->size() + (length + 2) / 3 * 4 * (kBase64LineLength + 1) / kBase64LineLength + 1);
  for (size_t i = 0; i < length; i += 3) {
    uint32_t group = uint32_t(data[i]) << 16;
    size_t n = length - i < 3 ? length - i : 3;
    if (n > 1) group |= uint32_t(data[i + 1]) << 8;
    if (n > 2) group |= data[i + 2];
    put(kAlphabet[group >> 18 & 63]);
    put(kAlphabet[group >> 12 & 63]);
    put(n > 1 ? kAlphabet[group >> 6 & 63] : '=');
    put(n > 2 ? kAlphabet[group & 63] : '=');
  }
}

uint32_t DecodeBase64(const char *text, size_t length, std::vector<uint8_t> *out) {
  uint32_t group = 0;
  int filled = 0;
  bool pad[4] = {};  // which places of the group held "="
  for (size_t i = 0; i < length; i++) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 33) continue;
    int v = 0;
    // Padding is recorded by place, so the group's byte count depends on where "=" stood, not on
    // how many there were.
    pad[filled] = c == '=';
    if (c != '=' && (v = SixBits(c)) < 0) return ERR_BADBASE64;
    group = group << 6 | uint32_t(v);
    if (++filled < 4) continue;
    // "=" in the third place leaves one byte and "=" only in the fourth leaves two; "QQ==" gives
    // group 0x410000 and the single byte 0x41.
    int bytes = pad[2] ? 1 : pad[3] ? 2 : 3;
    out->push_back(uint8_t(group >> 16));
    if (bytes > 1) out->push_back(uint8_t(group >> 8));
    if (bytes > 2) out->push_back(uint8_t(group));
    // A padded group ends decoding at once, so anything after it is ignored.
    if (bytes < 3) return 0;
    group = 0;
    filled = 0;
  }
  return filled ? uint32_t(ERR_BADBASE64) : 0;
}
