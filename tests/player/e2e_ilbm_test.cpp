// IFF ILBM pictures through the real player: netpbm's pictures are loaded as brushes and saved
// again as ILBM, and netpbm reads the saved files back to the colours it read from its own.
#include <functional>
#include <string>
#include <vector>

#include "tests/media/image/ilbm_files.h"
#include "tests/media/image/image_test_util.h"
#include "tests/player/e2e_util.h"

TEST(E2eIlbm, NetpbmPicturesLoadAndSaveAgain) {
  PlayerDir d;
  if (!HasCommand("ppmtoilbm") || RunPeer("ilbm " + d / "ilbm")) GTEST_SKIP() << "netpbm or python3-pil is missing";
  const char *names[] = {"colors16", "colors2", "colors200", "deep", "masked", "wide"};
  std::vector<ScriptLine> lines;
  for (const char *n : names) {
    lines.push_back({false, "LoadBrush", {1, d / "ilbm" + "/" + n + ".ilbm"}});
    lines.push_back({false, "SaveBrush", {1, d / n + ".iff", -1, 4}});
  }
  // A 1 x 1 picture: 24 plane rows of 2 bytes each, packed.
  lines.push_back({false, "CreateBrush", {2, 1, 1, double(0xC0FF10)}});
  lines.push_back({false, "SaveBrush", {2, d / "one.iff", -1, 4}});
  qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char *n : names) {
    SCOPED_TRACE(n);
    PeerPicture original, saved;
    ASSERT_TRUE(ReadReference(d / "ilbm" + "/" + n + ".ref", &original));
    ASSERT_TRUE(PeerDecode(d / n + ".iff", d / n + ".ref", &saved));
    EXPECT_EQ(saved.width, original.width);
    EXPECT_EQ(saved.height, original.height);
    EXPECT_TRUE(saved.rgba == original.rgba);
  }
  PeerPicture one;
  ASSERT_TRUE(PeerDecode(d / "one.iff", d / "one.ref", &one));
  EXPECT_EQ(one.rgba, std::string("\xC0\xFF\x10\xFF", 4));
  const std::string bytes = ReadWholeFile(d / "one.iff");
  ASSERT_GE(bytes.size(), 48u);
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
  };
  // 11 set bits make literal runs of 3 bytes, the 13 clear planes runs of 2; the odd total is
  // padded in the FORM size.
  EXPECT_EQ(be32(44), 11u * 3 + 13u * 2);
  EXPECT_EQ(be32(4), 40u + 59u + 1u);
}

// What a hold-and-modify picture shows, row by row: every row starts from palette entry 0, the
// background colour. In HAM6 (4 data bits) a palette colour, entry 0 too, is read with each
// channel's low nibble made its high one, and a modify sets its channel to the value x 17; in
// HAM8 (6 data bits) a modify sets a channel's top six bits and keeps its low two. Control 1
// modifies blue, 2 red, 3 green.
std::vector<uint32_t> HamModel(const std::vector<std::vector<int>> &rows, const std::vector<uint32_t> &palette,
                               int planes) {
  auto nibbles = [](uint32_t c) { return (c & 0xF0F0F0) | ((c & 0xF0F0F0) >> 4); };
  const int bits = planes - 2;
  std::vector<uint32_t> out;
  for (const auto &row : rows) {
    uint32_t held = planes == 6 ? nibbles(palette[0]) : palette[0];
    for (int c : row) {
      const uint32_t data = uint32_t(c) & ((1u << bits) - 1);
      const int control = c >> bits, shift = control == 1 ? 0 : control == 2 ? 16 : 8;
      if (control == 0) held = planes == 6 ? nibbles(palette[data]) : palette[data];
      else if (planes == 6) held = (held & ~(0xFFu << shift)) | (data * 17) << shift;
      else held = (held & ~(0xFCu << shift)) | (data << 2) << shift;
      out.push_back(held);
    }
  }
  return out;
}

// HAM6 and HAM8 pictures made here, whose palette entry 0 is no black and no 12-bit colour and
// whose rows open with a modify code (of each channel in turn) or a palette pick, loaded as
// brushes and read back a pixel at a time against the model above.
TEST(E2eIlbm, HamRowsStartFromPaletteEntryZero) {
  using namespace ilbmfile;
  std::vector<uint32_t> palette(64, 0x0F0F0F);
  palette[0] = 0x3A6C9F, palette[1] = 0xCCAA11, palette[6] = 0x132333;
  const struct {
    const char *name;
    int planes;
    std::vector<std::vector<int>> rows;
  } cases[] = {
      {"ham6",
       6,
       {{0x2F, 0x1A, 0x01, 0x35}, {0x3C, 0x00, 0x18, 0x21}, {0x1A, 0x25, 0x06, 0x3F}, {0x06, 0x2E, 0x00, 0x11}}},
      {"ham8",
       8,
       {{0x7F, 0x85, 0x06, 0xC1}, {0xBF, 0x00, 0x41, 0xFF}, {0xC0, 0x41, 0x01, 0x80}, {0x06, 0x41, 0x00, 0xFF}}},
  };
  PlayerDir d;
  std::vector<ScriptLine> lines;
  std::string want;
  double id = 1;
  for (const auto &c : cases) {
    const std::vector<uint32_t> colours(palette.begin(), palette.begin() + (c.planes == 6 ? 16 : 64));
    WriteFile(d / c.name + ".iff", Form(Bmhd(4, 4, c.planes, 0, 0) + Chunk("CAMG", Be(0x800, 4)) + Cmap(colours) +
                                        PlanarBody(c.rows, c.planes)));
    lines.push_back({false, "LoadBrush", {id, d / c.name + ".iff"}});
    lines.push_back({false, "SelectBrush", {id}});
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) lines.push_back({true, "ReadPixel", {double(x), double(y)}});
    lines.push_back({false, "EndSelect", {}});
    for (uint32_t w : HamModel(c.rows, colours, c.planes)) want += std::to_string(w) + "\n";
    id++;
  }
  // The rows that open with a modify code keep entry 0's other channels: the model is no black.
  EXPECT_EQ(HamModel({{0x2F}}, palette, 6)[0], 0xFF6699u);
  EXPECT_EQ(HamModel({{0xBF}}, palette, 8)[0], 0xFE6C9Fu);
  qmtools::WriteBytes(d / "ham.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "ham.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, want);
}

// What the ILBM writer keeps of a brush's transparency and of a snapshot, read back by netpbm:
// the writer has 24 colour planes and no mask, so a masked-out pixel is saved as the colour
// SaveBrush is given, a pixel of alpha 0 as its own colour with that colour ORed in, and every
// other pixel as its colour; snapshots of the display hold its picture with the layers drawn
// in, or the draw buffer while double buffering.
TEST(E2eIlbm, SavedTransparencyAndSnapshotsReadBackByNetpbm) {
  PlayerDir d;
  const std::string dir = d / "png";
  if (!HasCommand("ilbmtoppm") || RunPeer("interlaced " + dir)) GTEST_SKIP() << "netpbm or python3-pil is missing";
  PeerPicture rgba, palette;
  ASSERT_TRUE(ReadReference(dir + "/rgba.ref", &rgba));
  ASSERT_TRUE(ReadReference(dir + "/palette.ref", &palette));
  const uint32_t key = palette.Rgb(3, 0);  // a colour of the palette picture made transparent
  const std::vector<ScriptLine> lines = {
      {false, "LoadBrush", {1, dir + "/rgba.png", ScriptArg::Table({{"loadalpha", 1}})}},
      {false, "SaveBrush", {1, d / "alpha0.iff", 0.0, 4}},
      {false, "SaveBrush", {1, d / "alphaMagenta.iff", double(0xFF00FF), 4}},
      {false, "LoadBrush", {2, dir + "/palette.png", ScriptArg::Table({{"transparency", double(key)}})}},
      {false, "SaveBrush", {2, d / "mask0.iff", 0.0, 4}},
      {false, "SaveBrush", {2, d / "maskGreen.iff", double(0x00FF00), 4}},
      {false, "BeginDoubleBuffer", {}},
      {false, "SetFillStyle", {1}},
      {false, "Box", {0.0, 0.0, 640, 480, double(0x334455)}},
      {false, "Box", {100, 100, 5, 5, double(0xABCDEF)}},
      {false, "SaveSnapshot", {d / "doublebuffer.iff", 1, 4}},
      {false, "EndDoubleBuffer", {}},
      {false, "Box", {0.0, 0.0, 640, 480, double(0x102030)}},
      {false, "Box", {10, 20, 30, 40, double(0xFF8000)}},
      {false, "EnableLayers", {}},
      {false, "Box", {50, 60, 7, 9, double(0x00FF80)}},
      {false, "SaveSnapshot", {d / "layers.iff", 1, 4}},
  };
  qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", d / "a.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto alphaOf = [&](int x, int y) {
    return uint8_t(rgba.rgba[4 * (size_t(y) * size_t(rgba.width) + size_t(x)) + 3]);
  };
  auto in = [](int x, int y, int bx, int by, int bw, int bh) { return x >= bx && x < bx + bw && y >= by && y < by + bh; };
  const struct {
    const char *file;
    std::function<uint32_t(int, int)> want;
    int width, height;
  } cases[] = {
      {"alpha0", [&](int x, int y) { return rgba.Rgb(x, y); }, rgba.width, rgba.height},
      {"alphaMagenta", [&](int x, int y) { return rgba.Rgb(x, y) | (alphaOf(x, y) ? 0 : 0xFF00FFu); }, rgba.width,
       rgba.height},
      {"mask0", [&](int x, int y) { return palette.Rgb(x, y) == key ? 0u : palette.Rgb(x, y); }, palette.width,
       palette.height},
      {"maskGreen", [&](int x, int y) { return palette.Rgb(x, y) == key ? 0x00FF00u : palette.Rgb(x, y); },
       palette.width, palette.height},
      {"doublebuffer", [&](int x, int y) { return in(x, y, 100, 100, 5, 5) ? 0xABCDEFu : 0x334455u; }, 640, 480},
      {"layers",
       [&](int x, int y) {
         return in(x, y, 50, 60, 7, 9) ? 0x00FF80u : in(x, y, 10, 20, 30, 40) ? 0xFF8000u : 0x102030u;
       },
       640, 480},
  };
  // The alpha picture has pixels of alpha 0, or the magenta case would show nothing.
  int clear = 0;
  for (int y = 0; y < rgba.height; y++)
    for (int x = 0; x < rgba.width; x++) clear += alphaOf(x, y) == 0;
  EXPECT_GT(clear, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    PeerPicture got;
    ASSERT_TRUE(PeerDecode(d / c.file + ".iff", d / c.file + ".ref", &got));
    ASSERT_EQ(got.width, c.width);
    ASSERT_EQ(got.height, c.height);
    EXPECT_TRUE(PixelsAsModel(got, c.want));
  }
}
