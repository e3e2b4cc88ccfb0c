// Interlaced PNG pictures through the real player: netpbm's pnmtopng writes them (it picks the
// colour type from what the picture holds), every loader of the player reads them, and the
// pixels, saved again, must be what PIL decodes from the same files.
#include <string>
#include <vector>

#include "tests/media/image/image_test_util.h"
#include "tests/player/e2e_util.h"

TEST(E2ePng, InterlacedPicturesLoadAsThePeerDecodesThem) {
  PlayerDir d;
  const std::string dir = d / "png";
  if (!HasCommand("pnmtopng") || RunPeer("interlaced " + dir)) GTEST_SKIP() << "netpbm or python3-pil is missing";
  const ScriptArg alpha = ScriptArg::Table({{"loadalpha", 1}});
  // The object type that ConvertToBrush takes (0: the brush itself is saved).
  const struct {
    const char *file, *loader;
    double type;
    bool withAlpha;
  } cases[] = {
      {"rgb", "LoadBrush", 0, false},          {"rgba", "LoadBrush", 0, true},
      {"palette", "LoadBGPic", 1, false},      {"palette_trns", "LoadSprite", 32, true},
      {"rgb16", "LoadAnim", 4, false},         {"rgba16", "LoadBGPic", 1, true},
      {"grey", "LoadSprite", 32, false},       {"greyalpha", "LoadAnim", 4, true},
      {"palette_trns", "LoadBrush", 0, true},  {"rgba16", "LoadAnim", 4, true},
  };
  std::vector<ScriptLine> lines;
  double id = 1;
  for (const auto &c : cases) {
    const std::string file = dir + "/" + c.file + ".png";
    if (c.withAlpha) lines.push_back({false, c.loader, {id, file, alpha}});
    else lines.push_back({false, c.loader, {id, file}});
    if (c.type) {
      if (c.type == 1) lines.push_back({false, "ConvertToBrush", {c.type, id, 100 + id}});
      else lines.push_back({false, "ConvertToBrush", {c.type, id, 100 + id, 1}});
      lines.push_back({false, "SaveBrush", {100 + id, d / std::to_string(int(id)) + ".png", 0.0, 1}});
    } else {
      lines.push_back({false, "SaveBrush", {id, d / std::to_string(int(id)) + ".png", 0.0, 1}});
    }
    id++;
  }
  qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
  const PlayerResult r = d.Run({"-QUIET", d / "a.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int saved = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " by " + c.loader);
    PeerPicture want, got;
    ASSERT_TRUE(ReadReference(dir + "/" + c.file + ".ref", &want));
    const std::string name = d / std::to_string(saved++);
    ASSERT_TRUE(PeerDecode(name + ".png", name + ".ref", &got));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_EQ(bool(got.alpha), c.withAlpha);
    int differ = 0;
    std::string first;
    for (size_t i = 0; i < want.rgba.size(); i++) {
      if (i % 4 == 3 && !c.withAlpha) continue;  // no alpha channel: the saved picture is opaque
      if (got.rgba[i] != want.rgba[i] && !differ++) first = std::to_string(i / 4 % size_t(want.width)) + "," +
                                                            std::to_string(i / 4 / size_t(want.width));
    }
    EXPECT_EQ(differ, 0) << "first at " << first;
  }
}
