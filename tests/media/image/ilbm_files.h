// Small IFF ILBM files put together by hand, byte by byte: the chunks, a header, a colour map
// and an uncompressed body of up to 16 pixels a row.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ilbmfile {

// v as n big-endian bytes.
inline std::string Be(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; i--) s += char(v >> (8 * i));
  return s;
}

inline std::string Chunk(const char *name, const std::string &data) {
  return std::string(name, 4) + Be(uint32_t(data.size()), 4) + data + (data.size() & 1 ? std::string(1, '\0') : "");
}

inline std::string Bmhd(int width, int height, int planes, int masking, int compression, int transparent = 0) {
  return Chunk("BMHD", Be(uint32_t(width), 2) + Be(uint32_t(height), 2) + std::string(4, '\0') + char(planes) +
                           char(masking) + char(compression) + '\0' + Be(uint32_t(transparent), 2) + "\x01\x01" +
                           Be(uint32_t(width), 2) + Be(uint32_t(height), 2));
}

inline std::string Cmap(const std::vector<uint32_t> &colors) {
  std::string d;
  for (uint32_t c : colors) d += Be(c, 3);
  return Chunk("CMAP", d);
}

inline std::string Form(const std::string &chunks) {
  return "FORM" + Be(uint32_t(chunks.size() + 4), 4) + "ILBM" + chunks;
}

// An uncompressed body of one plane row per plane per row; width up to 16, so a row is 2 bytes.
// indices[y][x] gives the colour index of each pixel.
inline std::string PlanarBody(const std::vector<std::vector<int>> &indices, int planes) {
  std::string body;
  for (const auto &row : indices)
    for (int p = 0; p < planes; p++) {
      uint16_t bits = 0;
      for (size_t x = 0; x < row.size(); x++)
        if (row[x] >> p & 1) bits |= uint16_t(0x8000 >> x);
      body += Be(bits, 2);
    }
  return Chunk("BODY", body);
}

}  // namespace ilbmfile
