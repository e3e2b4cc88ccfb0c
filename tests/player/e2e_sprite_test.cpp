// Sprites declared in an applet through the real player: loaded from a GIF animation that Pillow
// made before the script runs, and read back frame by frame.
#include <sstream>

#include "tests/media/animcore/anim_test_util.h"
#include "tests/player/e2e_util.h"

TEST(E2eSprite, DeclaredSprites) {
  PlayerDir d;
  if (RunAnimPeer("strip " + d / "")) GTEST_SKIP() << "python3-pil is missing";
  // The colours of the peer's strip.gif: frame i shows left[i] in columns 0..3, right[i] in 4..7.
  constexpr uint32_t kLeft[] = {0xF80000, 0x00FC00, 0x0000F8}, kRight[] = {0xF8F800, 0x808080, 0xF800F8};
  qmtools::AppletDecl s;
  s.type = 7;  // a sprite
  s.id = 1;
  s.name = d / "strip.gif";
  s.line = 1;
  s.param1 = 0xFFFFFFFFu;  // no transparent colour
  for (int i = 0; i < 6; i++) s.typeData.insert(s.typeData.end(), {0, 0});  // size, frames, per row, x, y
  const std::string script = ScriptOf({
      {true, "GetAttribute", {32, 1, 11}},
      {true, "GetAttribute", {32, 1, 0.0}},
      {false, "ConvertToBrush", {32, 1, 2, 2}},
      {true, "ReadBrushPixel", {2, 5, 1}},
      {false, "ConvertToBrush", {32, 1, 3, 3}},
      {true, "ReadBrushPixel", {3, 0.0, 0.0}},
  });
  qmtools::AppletBuilder b;
  b.Version(5, 2).Includes({{1, 100, 0, "f.qms"}}).Declarations({s}).Bytecode(ChunkOf(script));
  qmtools::WriteBytes(d / "a.qma", b.Bytes());
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "3\n8\n" + std::to_string(kRight[1]) + " -1\n" + std::to_string(kLeft[2]) + " -1\n");
}

// CreateSprite through the real player: a brush cut as a strip, a sprite linked from sources
// named as arguments, read back frame by frame, and the strip's refusals.
TEST(E2eSprite, StripsAndLinkedSprites) {
  PlayerDir d;
  const std::string script = ScriptOf({
      {false, "ExitOnError", {0.0}},
      {false, "CreateBrush", {1, 8, 4, 0xFF0000}},  // red, its right half green below
      {false, "SelectBrush", {1}},
      {false, "SetFillStyle", {1}},
      {false, "Box", {4, 0.0, 4, 4, 0x00FF00}},
      {false, "EndSelect", {}},
      {false, "CreateSprite", {2, 3, 1, 4, 4, 2, 2}},
      {false, "CreateSprite", {3, 32, 2, 2}},
      {true, "GetAttribute", {32, 3, 11}},
      {false, "ConvertToBrush", {32, 3, 4, 3}},
      {true, "ReadBrushPixel", {4, 1, 1}},
      {false, "ConvertToBrush", {32, 3, 4, 4}},
      {true, "ReadBrushPixel", {4, 1, 1}},
      {false, "CreateSprite", {5, 3, 1, 4, 4}},
      {true, "GetLastError", {}},
      {false, "CreateSprite", {5, 3, 1, 4, 4, 3, 3}},
      {true, "GetLastError", {}},
      {false, "CreateSprite", {5, 3, 1, 4, 4, 1, 1, -1}},
      {true, "GetLastError", {}},
      {false, "CreateSprite", {5, 3, 1, 0.0, 4, 1, 1}},
      {true, "GetLastError", {}},
  });
  qmtools::AppletBuilder b;
  b.Version(5, 2).Includes({{1, 100, 0, "f.qms"}}).Bytecode(ChunkOf(script));
  qmtools::WriteBytes(d / "a.qma", b.Bytes());
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "4\n16711680 -1\n65280 -1\n1055\n1156\n1154\n1055\n");
}

// CreateSprite from an anim takes every frame at the anim's current size with its mask: three
// frames of 10 x 10 (red with a masked 3 x 3 hole, green, blue) scaled to 20 x 20 give a sprite
// of three 20 x 20 frames whose first has the hole at twice its place. From a text object it
// takes the one picture at the object's size, with the object's mask. Either source with a
// fourth argument gives 1193; a missing anim 1176, a missing text object 1175; an anim the
// script freed while a layer still shows it is missing too.
TEST(E2eSprite, SpritesFromAnAnimAndFromATextObject) {
  PlayerDir d;
  const std::string script = ScriptOf({
      {false, "ExitOnError", {0.0}},
      {false, "CreateBrush", {1, 30, 10, 0xFF0000}},
      {false, "SelectBrush", {1}},
      {false, "SetFillStyle", {1}},
      {false, "Box", {10, 0.0, 10, 10, 0x00FF00}},
      {false, "Box", {20, 0.0, 10, 10, 0x0000FF}},
      {false, "Box", {2, 2, 3, 3, 0xFF00FF}},
      {false, "EndSelect", {}},
      {false, "SetBrushTransparency", {1, 0xFF00FF}},
      {false, "CreateAnim", {1, 1, 10, 10, 3, 3}},
      {false, "ScaleAnim", {1, 20, 20}},
      {false, "CreateSprite", {1, 4, 1}},
      {true, "GetAttribute", {32, 1, 11}},
      {true, "GetAttribute", {32, 1, 0.0}},
      {true, "GetAttribute", {32, 1, 1}},
      {false, "ConvertToBrush", {32, 1, 2, 1}},
      {true, "ReadBrushPixel", {2, 1, 1}},
      {true, "ReadBrushPixel", {2, 9, 9}},
      {true, "ReadBrushPixel", {2, 10, 10}},
      {false, "ConvertToBrush", {32, 1, 3, 3}},
      {true, "ReadBrushPixel", {3, 6, 6}},
      {false, "CreateTextObject", {2, "Hi", ScriptArg::Table({{"color", double(0xFFFF00)}})}},
      {false, "CreateSprite", {2, 8, 2}},
      {true, "GetAttribute", {32, 2, 11}},
      {false, "ConvertToBrush", {32, 2, 4, 1}},
      {false, "ConvertToBrush", {8, 2, 5}},
      {true, "GetAttribute", {3, 4, 0.0}},
      {true, "GetAttribute", {3, 5, 0.0}},
      {true, "GetAttribute", {3, 4, 1}},
      {true, "GetAttribute", {3, 5, 1}},
      {true, "GetAttribute", {32, 2, 16}},
      {false, "CreateSprite", {3, 4, 1, 2}},
      {true, "GetLastError", {}},
      {false, "CreateSprite", {3, 8, 2, 1}},
      {true, "GetLastError", {}},
      {false, "CreateSprite", {3, 4, 77}},
      {true, "GetLastError", {}},
      {false, "CreateSprite", {3, 8, 77}},
      {true, "GetLastError", {}},
      {false, "EnableLayers", {}},
      {false, "DisplayAnimFrame", {1, 0.0, 0.0, 1}},
      {false, "FreeAnim", {1}},
      {false, "CreateSprite", {3, 4, 1}},
      {true, "GetLastError", {}},
  });
  qmtools::WriteBytes(d / "a.qma", AppletOf(script));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 18u) << r.out;
  const std::string red = std::to_string(0xFF0000), magenta = std::to_string(0xFF00FF);
  // Frames, width, height; ReadBrushPixel gives the colour and the mask bit.
  const std::vector<std::string> anim = {"3", "20", "20", red + " 1", magenta + " 0", red + " 1",
                                         std::to_string(0x0000FF) + " 1"};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), anim);
  // One frame as wide and as tall as the text object's picture, with a mask.
  EXPECT_EQ(lines[7], "1");
  EXPECT_EQ(lines[8], lines[9]);
  EXPECT_EQ(lines[10], lines[11]);
  EXPECT_NE(lines[8], "0");
  EXPECT_EQ(lines[12], "1");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 13, lines.end()),
            (std::vector<std::string>{"1193", "1193", "1176", "1175", "1176"}));
}

// LoadSprite's third argument is either its options table or the transparent colour: the red of
// strip.gif's first frame (columns 0..3) becomes transparent both ways, and nothing without it.
TEST(E2eSprite, LoadSpriteTakesATransparentColourOrOptions) {
  PlayerDir d;
  if (RunAnimPeer("strip " + d / "")) GTEST_SKIP() << "python3-pil is missing";
  constexpr double kRed = 0xF80000, kYellow = 0xF8F800;  // frame 1: left and right
  const std::string file = d / "strip.gif";
  const ScriptArg third[] = {kRed, ScriptArg::Table({{"transparency", kRed}}), ScriptArg::Nil()};
  std::vector<ScriptLine> lines;
  for (const ScriptArg &a : third) {
    lines.push_back({false, "LoadSprite", {5, file, a}});
    lines.push_back({false, "ConvertToBrush", {32, 5, 2, 1}});
    lines.push_back({true, "ReadBrushPixel", {2, 1, 1}});
    lines.push_back({true, "ReadBrushPixel", {2, 5, 1}});
  }
  qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string red = std::to_string(int64_t(kRed)), yellow = std::to_string(int64_t(kYellow));
  const std::string keyed = red + " 0\n" + yellow + " 1\n";
  EXPECT_EQ(r.out, keyed + keyed + red + " -1\n" + yellow + " -1\n");
}

// A pixel plotted where a shown sprite's frame has its mask bit set is not drawn at all: once
// the sprite is gone the background shows there, while beside it (mask bit clear, or no
// sprite) the pixel is drawn.
TEST(E2eSprite, PlotLeavesWhatAMaskedSpriteCovers) {
  PlayerDir d;
  const std::string script = ScriptOf({
      {false, "CreateBrush", {1, 8, 4, 0xFF0000}},  // red, its right half black and see-through
      {false, "SelectBrush", {1}},
      {false, "SetFillStyle", {1}},
      {false, "Box", {4, 0.0, 4, 4, 0.0}},
      {false, "EndSelect", {}},
      {false, "SetBrushTransparency", {1, 0.0}},
      {false, "CreateSprite", {2, 3, 1}},
      {false, "DisplaySprite", {2, 10, 10}},
      {false, "Plot", {11, 11, 0x00FF00}},
      {false, "Plot", {15, 11, 0x00FF00}},
      {false, "Plot", {30, 30, 0x00FF00}},
      {false, "RemoveSprite", {2}},
      {true, "ReadPixel", {11, 11}},
      {true, "ReadPixel", {15, 11}},
      {true, "ReadPixel", {30, 30}},
  });
  qmtools::WriteBytes(d / "a.qma", AppletOf(script));
  PlayerResult r = d.Run({"-QUIET", d / "a.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "0\n65280\n65280\n");
}

// Sprites declared from one picture file share one decode of it while the declarations load:
// the first keeps the picture in the decode cache ("cache"), the later ones take it from there
// ("cachedload"). The first asks for no alpha but a later one does, so the first loads the
// alpha channel for the cache only ("cachealpha") and keeps none itself; the later one takes the
// alpha from the cache. The 16 x 8 picture is opaque red in columns 0..7 and green with alpha 0
// in columns 8..15, cut as two 8 x 8 frames; a third sprite takes the whole picture as one frame.
TEST(E2eSprite, DeclaredSpritesOfOneFileShareItsDecode) {
  PlayerDir d;
  const std::string png = d / "pic.png";
  const std::string make = std::string(kPeerPython) +
                           " -c \"from PIL import Image; im = Image.new('RGBA', (16, 8), (0, 255, 0, 0)); "
                           "im.paste((255, 0, 0, 255), (0, 0, 8, 8)); im.save('" +
                           png + "')\" 2>/dev/null";
  if (std::system(make.c_str())) GTEST_SKIP() << "python3-pil is missing";
  // The later declarations name the file in capitals, which no file on disk answers to: they
  // can only load from the cache, whose names are compared without regard to case.
  auto sprite = [&](uint32_t id, uint32_t loadAlpha, std::vector<int16_t> data) {
    qmtools::AppletDecl s;
    s.type = 7;
    s.id = id;
    s.name = id == 1 ? png : d / "PIC.PNG";
    s.line = id;
    s.param1 = 0xFFFFFFFFu;  // no transparent colour
    s.param2 = loadAlpha;
    for (int16_t v : data) s.typeData.insert(s.typeData.end(), {uint8_t(uint16_t(v) >> 8), uint8_t(v)});
    return s;
  };
  // width, height, frames, frames per row, x, y
  const std::vector<qmtools::AppletDecl> decls = {sprite(1, 0, {8, 8, 2, 2, 0, 0}), sprite(2, 1, {8, 8, 2, 2, 0, 0}),
                                                  sprite(3, 0, {16, 8, 1, 1, 0, 0})};
  std::vector<ScriptLine> lines;
  for (double id : {1, 2}) {
    lines.push_back({true, "GetAttribute", {32, id, 11}});  // frames
    lines.push_back({true, "GetAttribute", {32, id, 17}});  // has alpha
    for (double frame : {1, 2}) {
      lines.push_back({false, "ConvertToBrush", {32, id, 9, frame}});
      lines.push_back({true, "ReadBrushPixel", {9, 3, 3}});
    }
  }
  lines.push_back({true, "GetAttribute", {32, 3, 0.0}});  // width
  lines.push_back({false, "ConvertToBrush", {32, 3, 9, 1}});
  lines.push_back({true, "ReadBrushPixel", {9, 3, 3}});
  qmtools::AppletBuilder b;
  b.Version(5, 2).Includes({{1, 100, 0, "f.qms"}}).Declarations(decls).Bytecode(ChunkOf(ScriptOf(lines)));
  qmtools::WriteBytes(d / "a.qma", b.Bytes());
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string red = std::to_string(0xFF0000), green = std::to_string(0x00FF00);
  EXPECT_EQ(r.out, "2\n0\n" + red + " -1\n" + green + " -1\n" +  // sprite 1: no alpha of its own
                       "2\n1\n" + red + " 255\n" + green + " 0\n" +  // sprite 2: the cached alpha
                       "16\n" + red + " -1\n");
}
