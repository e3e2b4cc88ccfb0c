#include "io/crc32.h"

#include <zlib.h>

uint32_t UpdateCRC32(uint32_t crc, const void *data, size_t length) {
  // zlib's tables compute the same checksum several bytes at a time; it keeps the value complemented
  // between calls, where this interface hands the raw register back and forth.
  auto *p = static_cast<const Bytef *>(data);
  uLong c = ~crc & 0xFFFFFFFFu;
  while (length > 0) {
    uInt n = length > 0x40000000u ? 0x40000000u : uInt(length);
    c = crc32(c, p, n);
    p += n;
    length -= n;
  }
  return ~uint32_t(c);
}
