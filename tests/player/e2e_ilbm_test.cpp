// IFF ILBM pictures through the real player: netpbm's pictures are loaded as brushes and saved
// again as ILBM, and netpbm reads the saved files back to the colours it read from its own.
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

// Hold-and-modify pictures made here, whose palette entry 0 is no black and whose rows open
// with a modify code, loaded as brushes and read back a pixel at a time. Every row starts from
// black; a HAM6 modify sets its channel to the 4-bit value x 17 and a palette pick takes the
// entry's high nibbles twice; a HAM8 modify sets a channel's top six bits and keeps its low two.
TEST(E2eIlbm, HamRowsStartFromBlack) {
  using namespace ilbmfile;
  std::vector<uint32_t> palette(64, 0x0F0F0F);
  palette[0] = 0x336699, palette[1] = 0xCCAA11, palette[6] = 0x132333;
  const struct {
    const char *name;
    int planes;
    std::vector<std::vector<int>> rows;
    std::vector<uint32_t> want;  // row by row
  } cases[] = {
      // 0x2F red 15, 0x1A blue 10, 0x01 entry 1, 0x35 green 5; 0x3C green 12, 0x00 entry 0,
      // 0x18 blue 8, 0x21 red 1.
      {"ham6",
       6,
       {{0x2F, 0x1A, 0x01, 0x35}, {0x3C, 0x00, 0x18, 0x21}},
       {0xFF0000, 0xFF00AA, 0xCCAA11, 0xCC5511, 0x00CC00, 0x336699, 0x336688, 0x116688}},
      // 0x7F blue 63, 0x85 red 5, 0x06 entry 6, 0xC1 green 1; 0xBF red 63, 0x00 entry 0,
      // 0x41 blue 1, 0xFF green 63.
      {"ham8",
       8,
       {{0x7F, 0x85, 0x06, 0xC1}, {0xBF, 0x00, 0x41, 0xFF}},
       {0x0000FC, 0x1400FC, 0x132333, 0x130733, 0xFC0000, 0x336699, 0x336605, 0x33FE05}},
  };
  PlayerDir d;
  std::vector<ScriptLine> lines;
  std::string want;
  double id = 1;
  for (const auto &c : cases) {
    const std::vector<uint32_t> colours(palette.begin(), palette.begin() + (c.planes == 6 ? 16 : 64));
    WriteFile(d / c.name + ".iff", Form(Bmhd(4, 2, c.planes, 0, 0) + Chunk("CAMG", Be(0x800, 4)) + Cmap(colours) +
                                        PlanarBody(c.rows, c.planes)));
    lines.push_back({false, "LoadBrush", {id, d / c.name + ".iff"}});
    lines.push_back({false, "SelectBrush", {id}});
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 4; x++) lines.push_back({true, "ReadPixel", {double(x), double(y)}});
    lines.push_back({false, "EndSelect", {}});
    for (uint32_t w : c.want) want += std::to_string(w) + "\n";
    id++;
  }
  qmtools::WriteBytes(d / "ham.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "ham.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, want);
}
