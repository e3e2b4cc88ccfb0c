// The player program running transitions: a background picture cross-faded in, then the screen
// cleared through a wipe; the script reads the display's pixel after each.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tests/player/e2e_util.h"

namespace {

// CreateBGPic(2, 640, 480, $FF0000); DisplayTransitionFX(2, #CROSSFADE, 60);
// DebugPrint(ReadPixel(10, 10)); ClearScreen(#VSTRIPES, $00FF00, 100); DebugPrint(ReadPixel(10, 10))
const char kTransitionScript[] =
    ".func source=\"t.qms\" maxstack=8\n"
    "  .k \"createbgpic\" 2 640 480 16711680 \"displaytransitionfx\" 115 60 \"debugprint\" \"readpixel\" 10"
    " \"clearscreen\" 7 65280 100\n"
    "      GETGLOBAL 0 k0 @1\n"
    "      LOADK 1 k1\n"
    "      LOADK 2 k2\n"
    "      LOADK 3 k3\n"
    "      LOADK 4 k4\n"
    "      CALL 0 5 1\n"
    "      GETGLOBAL 0 k5 @2\n"
    "      LOADK 1 k1\n"
    "      LOADK 2 k6\n"
    "      LOADK 3 k7\n"
    "      CALL 0 4 1\n"
    "      GETGLOBAL 0 k8 @3\n"
    "      GETGLOBAL 1 k9\n"
    "      LOADK 2 k10\n"
    "      LOADK 3 k10\n"
    "      CALL 1 3 2\n"
    "      CALL 0 2 1\n"
    "      GETGLOBAL 0 k11 @4\n"
    "      LOADK 1 k12\n"
    "      LOADK 2 k13\n"
    "      LOADK 3 k14\n"
    "      CALL 0 4 1\n"
    "      GETGLOBAL 0 k8 @5\n"
    "      GETGLOBAL 1 k9\n"
    "      LOADK 2 k10\n"
    "      LOADK 3 k10\n"
    "      CALL 1 3 2\n"
    "      CALL 0 2 1\n"
    "      RETURN 0 1 @6\n"
    ".end\n";

// EnableLayers(); CreateBrush(1, 20, 10, $FF0000);
// h = DisplayBrushFX(1, 0, 0, {type = #HSTRIPES, speed = 5, async = True});
// n = 0; Repeat n = n + 1 Until AsyncDrawFrame(h); DebugPrint(n)
const char kAsyncScript[] = R"(
.func source="a.qms" maxstack=10
  .k "enablelayers" "createbrush" 1 20 10 16711680 "displaybrushfx" 0 "type" "speed" "async" 5 "asyncdrawframe" "debugprint" "readpixel" 15
      GETGLOBAL 0 k0  @1
      CALL      0 1 1
      GETGLOBAL 0 k1  @2
      LOADK     1 k2
      LOADK     2 k3
      LOADK     3 k4
      LOADK     4 k5
      CALL      0 5 1
      GETGLOBAL 0 k6  @3
      LOADK     1 k2
      LOADK     2 k7
      LOADK     3 k7
      NEWTABLE  4 0 3
      SETTABLE  4 k8 k7
      SETTABLE  4 k9 k11
      SETTABLE  4 k10 k2
      CALL      0 5 2
      LOADK     1 k7
loop: ADD       1 1 k2  @4
      GETGLOBAL 2 k12
      MOVE      3 0
      CALL      2 2 2
      TEST      2 2 0
      JMP       loop
      GETGLOBAL 2 k13 @5
      MOVE      3 1
      CALL      2 2 1
      RETURN    0 1   @6
.end
)";

// CreateBGPic(2, 64, 48, $FF0000); DisplayBGPic(2); ClearScreen(#VSTRIPES, $00FF00, 100)
// h = GetAttribute(#DISPLAY, 1, #ATTRBGPIC); ExitOnError(False)
// GetAttribute(#BGPIC, h, #ATTRWIDTH); DebugPrint(GetLastError())
// DisplayBGPic(2); GetAttribute(#BGPIC, h, #ATTRWIDTH); DebugPrint(GetLastError())
// FreeBGPic(h); DebugPrint(GetLastError())
const char kClearedPictureScript[] = R"(
.func source="cs.qms" maxstack=12
  .k "createbgpic" 2 64 48 16711680 "displaybgpic" "clearscreen" 7 65280 100 "getattribute" 21 1 4 "debugprint" 0 "exitonerror" "getlasterror" "freebgpic"
      GETGLOBAL 0 k0 @1
      LOADK 1 k1
      LOADK 2 k2
      LOADK 3 k3
      LOADK 4 k4
      CALL 0 5 1
      GETGLOBAL 0 k5 @2
      LOADK 1 k1
      CALL 0 2 1
      GETGLOBAL 0 k6 @3
      LOADK 1 k7
      LOADK 2 k8
      LOADK 3 k9
      CALL 0 4 1
      GETGLOBAL 5 k10 @4
      LOADK 6 k11
      LOADK 7 k12
      LOADK 8 k13
      CALL 5 4 2
      GETGLOBAL 0 k16 @5
      LOADK 1 k15
      CALL 0 2 1
      GETGLOBAL 0 k10 @6
      LOADK 1 k12
      MOVE 2 5
      LOADK 3 k15
      CALL 0 4 1
      GETGLOBAL 0 k14 @7
      GETGLOBAL 1 k17
      CALL 1 1 0
      CALL 0 0 1
      GETGLOBAL 0 k5 @8
      LOADK 1 k1
      CALL 0 2 1
      GETGLOBAL 0 k10 @9
      LOADK 1 k12
      MOVE 2 5
      LOADK 3 k15
      CALL 0 4 1
      GETGLOBAL 0 k14 @10
      GETGLOBAL 1 k17
      CALL 1 1 0
      CALL 0 0 1
      GETGLOBAL 0 k18 @11
      MOVE 1 5
      CALL 0 2 1
      GETGLOBAL 0 k14 @12
      GETGLOBAL 1 k17
      CALL 1 1 0
      CALL 0 0 1
      RETURN 0 1 @13
.end
)";

// The colour picture ClearScreen shows is no object of the script: the handle the display names
// for it is refused (1041) while it is shown, and again once another picture replaced (and so
// freed) it; neither lookup touches the freed record.
TEST(E2eTransitions, ClearScreensPictureIsNoObjectOfTheScript) {
  PlayerDir d;
  qmtools::WriteBytes(d / "cs.qma", AppletOf(kClearedPictureScript));
  PlayerResult r = d.Run({"-QUIET", d / "cs.qma"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1041\n1041\n1041\n") << r.err;
}

// CreateBrush(1, 20, 10, $FF0000); DisplayBrushFX(1, #CENTER, #CENTER)
// DebugPrint(ReadPixel(320, 240), ReadPixel(309, 240), ReadPixel(330, 240), ReadPixel(320, 234),
//            ReadPixel(320, 245), ReadPixel(330, 245)); ExitOnError(False)
// ClearScreen(#FADE, $FF0000); DebugPrint(ReadPixel(0, 0), ReadPixel(320, 240))
// CreateBGPic(2, 64, 48, $0000FF); DisplayTransitionFX(2, {async = 20}); DebugPrint(GetLastError())
// DebugPrint(ReadPixel(0, 0))
const char kDefaultsScript[] = R"(
.func source="fx.qms" maxstack=12
  .k "createbrush" 1 20 10 16711680 "displaybrushfx" -100000 "debugprint" "readpixel" 320 240 309 330 234 245 "exitonerror" 0 "getlasterror" "clearscreen" 116 "getattribute" 21 4 "createbgpic" 2 64 48 255 "displaytransitionfx" "async"
      GETGLOBAL 0 k0 @1
      LOADK 1 k1
      LOADK 2 k2
      LOADK 3 k3
      LOADK 4 k4
      CALL 0 5 1
      GETGLOBAL 0 k5 @2
      LOADK 1 k1
      LOADK 2 k6
      LOADK 3 k6
      CALL 0 4 1
      GETGLOBAL 0 k7 @3
      GETGLOBAL 1 k8
      LOADK 2 k9
      LOADK 3 k10
      CALL 1 3 2
      GETGLOBAL 2 k8
      LOADK 3 k11
      LOADK 4 k10
      CALL 2 3 2
      GETGLOBAL 3 k8
      LOADK 4 k12
      LOADK 5 k10
      CALL 3 3 2
      GETGLOBAL 4 k8
      LOADK 5 k9
      LOADK 6 k13
      CALL 4 3 2
      GETGLOBAL 5 k8
      LOADK 6 k9
      LOADK 7 k14
      CALL 5 3 2
      GETGLOBAL 6 k8
      LOADK 7 k12
      LOADK 8 k14
      CALL 6 3 2
      CALL 0 7 1
      GETGLOBAL 0 k15 @4
      LOADK 1 k16
      CALL 0 2 1
      GETGLOBAL 0 k18 @7
      LOADK 1 k19
      LOADK 2 k4
      CALL 0 3 1
      GETGLOBAL 0 k7 @8
      GETGLOBAL 1 k8
      LOADK 2 k16
      LOADK 3 k16
      CALL 1 3 2
      GETGLOBAL 2 k8
      LOADK 3 k9
      LOADK 4 k10
      CALL 2 3 2
      CALL 0 3 1
      GETGLOBAL 0 k23 @9
      LOADK 1 k24
      LOADK 2 k25
      LOADK 3 k26
      LOADK 4 k27
      CALL 0 5 1
      GETGLOBAL 0 k28 @10
      LOADK 1 k24
      NEWTABLE 2 0 1
      SETTABLE 2 k29 k2
      CALL 0 3 1
      GETGLOBAL 0 k7 @11
      GETGLOBAL 1 k17
      CALL 1 1 0
      CALL 0 0 1
      GETGLOBAL 0 k7 @12
      GETGLOBAL 1 k8
      LOADK 2 k16
      LOADK 3 k16
      CALL 1 3 0
      CALL 0 0 1
      RETURN 0 1 @13
.end
)";

// CreateBrush(1, 20, 10, $FF0000); ExitOnError(False); DisplayBrushFX(1, 0, 0, {}, 5)
const char kTableTooEarlyScript[] = R"(
.func source="fx.qms" maxstack=12
  .k "createbrush" 1 20 10 16711680 "displaybrushfx" -100000 "debugprint" "readpixel" 320 240 309 330 234 245 "exitonerror" 0 "getlasterror" "clearscreen" 116 "getattribute" 21 4 "createbgpic" 2 64 48 255 "displaytransitionfx" "async"
      GETGLOBAL 0 k0 @1
      LOADK 1 k1
      LOADK 2 k2
      LOADK 3 k3
      LOADK 4 k4
      CALL 0 5 1
      GETGLOBAL 0 k5 @2
      LOADK 1 k1
      LOADK 2 k16
      LOADK 3 k16
      NEWTABLE 4 0 0
      LOADK 5 k3
      CALL 0 6 1
      RETURN 0 1 @6
.end
)";

// A brush given only its place, CENTER twice, comes in through some effect and ends centred on
// the 640 x 480 display; ClearScreen through FADE ends on the whole display red; an asynchronous
// background picture is refused (1055) before anything is drawn. A table where a number is
// read (not in the last place) is the number check's error, which ends the script.
TEST(E2eTransitions, DefaultsCentringFadeAndRefusals) {
  PlayerDir d;
  qmtools::WriteBytes(d / "fx.qma", AppletOf(kDefaultsScript));
  PlayerResult r = d.Run({"-QUIET", d / "fx.qma"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "16711680 0 0 0 0 0\n16711680 16711680\n1055\n16711680\n") << r.err;
  qmtools::WriteBytes(d / "early.qma", AppletOf(kTableTooEarlyScript));
  r = d.Run({"-QUIET", d / "early.qma"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Number expected in argument 4!"), std::string::npos) << r.err;
}

}  // namespace

TEST(E2eTransitions, AsynchronousBrushDrivenToItsEnd) {
  PlayerDir d;
  qmtools::WriteBytes(d / "a.qma", AppletOf(kAsyncScript));
  PlayerResult r = d.Run({"-QUIET", d / "a.qma"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // 20 pixels at 5 a frame: 15 in 3 frames, one more; the call after the last one ends it.
  EXPECT_EQ(r.out, "5\n") << r.err;
}

TEST(E2eTransitions, CrossfadeThenClearScreen) {
  PlayerDir d;
  qmtools::WriteBytes(d / "t.qma", AppletOf(kTransitionScript));
  PlayerResult r = d.Run({"-QUIET", d / "t.qma"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, std::to_string(0xFF0000) + "\n" + std::to_string(0x00FF00) + "\n") << r.err;
}

// Option keys in any case: a brush wiped in by HSTRIPES at 5 pixels a frame, driven frame by
// frame, takes its 5 frames whichever case the script writes "type", "speed" and "async" in
// (ignored, a random effect would run, synchronously, and return no handle).
TEST(E2eTransitions, OptionKeysInAnyCase) {
  for (const char *keys : {R"("type" "speed" "async")", R"("Type" "SPEED" "Async")", R"("TYPE" "Speed" "ASYNC")"}) {
    std::string script = kAsyncScript;
    script.replace(script.find(R"("type" "speed" "async")"), std::strlen(R"("type" "speed" "async")"), keys);
    PlayerDir d;
    qmtools::WriteBytes(d / "a.qma", AppletOf(script));
    PlayerResult r = d.Run({"-QUIET", d / "a.qma"});
    EXPECT_EQ(r.status, 0) << keys << r.out << r.err;
    EXPECT_EQ(r.out, "5\n") << keys << r.err;
  }
}

// A brush transition that is refused leaves no layer behind: with the display's own picture
// selected the output check refuses it (1056) before the brush becomes a layer, and so does an
// effect id that names no effect (1055, its key written in capitals); the next layer drawn is
// layer 1. Shown through an effect that exists, the brush is a layer.
TEST(E2eTransitions, ARefusedBrushTransitionAddsNoLayer) {
  const std::vector<ScriptLine> lines = {
      {false, "ExitOnError", {0.0}},
      {false, "EnableLayers", {}},
      {false, "CreateBrush", {1, 8, 8, double(0xFF0000)}},
      {false, "SelectBGPic", {1}},
      {false, "DisplayBrushFX", {1, 10, 10, ScriptArg::Table({{"type", 0.0}})}},
      {true, "GetLastError", {}},
      {false, "EndSelect", {}},
      {true, "GetAttribute", {21, 1, 6}},
      {false, "DisplayBrushFX", {1, 10, 10, ScriptArg::Table({{"TYPE", 7000}})}},
      {true, "GetLastError", {}},
      {true, "GetAttribute", {21, 1, 6}},
      {false, "Box", {0.0, 0.0, 4, 4, double(0x00FF00)}},
      {true, "GetAttribute", {22, 1, 9}},
      {false, "DisplayBrushFX", {1, 10, 10, ScriptArg::Table({{"Type", 0.0}, {"Speed", 100}})}},
      {true, "GetAttribute", {21, 1, 6}},
      {true, "GetAttribute", {22, 2, 9}},
  };
  PlayerDir d;
  qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1056\n0\n1055\n0\n14\n2\n3\n") << r.err;
}

namespace {

PlayerResult RunLines(const PlayerDir &d, const std::vector<ScriptLine> &lines) {
  qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
  return d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
}

}  // namespace

// The effects that draw any frame straight away: asked for frame 5 first, a fresh asynchronous
// ShowLayerFX of a hidden layer shows the layer (ATTRVISIBLE 1) with frame 5 on the display, as
// five frames drawn one by one leave it (the display read back from a snapshot of it).
TEST(E2eTransitions, AFrameDrawnFirstByNumberShowsTheLayer) {
  struct Case {
    const char *name;
    ScriptArg options;
  } cases[] = {
      {"PUSHLEFT standing in for a picture",
       ScriptArg::Table({{"type", 78}, {"async", 1}, {"bgpicemu", 1}, {"bgpic", 2}})},
      {"WATER1", ScriptArg::Table({{"type", 134}, {"async", 1}})},
      {"PIXELZOOM1", ScriptArg::Table({{"type", 132}, {"async", 1}})},
      {"SUN", ScriptArg::Table({{"type", 114}, {"async", 1}})},
      {"CLOCKWIPE", ScriptArg::Table({{"type", 97}, {"async", 1}})},
  };
  for (const Case &c : cases) {
    std::string outs[2];
    for (int byNumber = 0; byNumber < 2; byNumber++) {
      std::vector<ScriptLine> lines = {
          {false, "EnableLayers", {}},
          {false, "CreateBGPic", {2, 640, 480, double(0x0000FF)}},
          {false, "CreateBrush", {1, 64, 48, double(0xFF0000)}},
          {false, "SelectBrush", {1}},
          {false, "Box", {16, 12, 32, 24, double(0x00FF00)}},
          {false, "EndSelect", {}},
          {false, "DisplayBrush", {1, 100, 100, ScriptArg::Table({{"hidden", 1}})}},
          {false, "ShowLayerFX", {1, c.options}, "h"},
      };
      if (byNumber) lines.push_back({false, "AsyncDrawFrame", {ScriptArg::Global("h"), 5}});
      for (int i = 0; i < 5 && !byNumber; i++) lines.push_back({false, "AsyncDrawFrame", {ScriptArg::Global("h")}});
      lines.push_back({true, "GetAttribute", {22, 1, 10}});
      // The display as its layers compose it, read back from a snapshot, a row a line.
      lines.push_back({false, "SaveSnapshot", {"s.bmp", 1}});
      lines.push_back({false, "LoadBrush", {10, "s.bmp"}});
      for (int y = 100; y < 148; y += 6) {
        ScriptLine row{false, "DebugPrint", {}};
        for (int x = 100; x < 164; x += 6) {
          const std::string v = "x" + std::to_string(x);
          lines.push_back({false, "ReadBrushPixel", {10, double(x), double(y)}, v});
          row.args.push_back(ScriptArg::Global(v));
        }
        lines.push_back(row);
      }
      PlayerDir d;
      PlayerResult r = RunLines(d, lines);
      EXPECT_EQ(r.status, 0) << c.name << r.err;
      outs[byNumber] = r.out;
    }
    EXPECT_EQ(outs[1].substr(0, 2), "1\n") << c.name;
    EXPECT_EQ(outs[1], outs[0]) << c.name;
  }
}

// With layers on, an asynchronous transition holds the object it shows until it ends: the brush
// of DisplayBrushFX cannot be freed or tinted, the picture of DisplayBGPicPartFX and the text
// object of DisplayTextObjectFX (with layers on or off) cannot be freed (1314); afterwards they
// can.
TEST(E2eTransitions, AnAsynchronousTransitionHoldsItsObject) {
  const ScriptArg options = ScriptArg::Table({{"type", 0.0}, {"async", 1}});
  const ScriptArg partOptions = ScriptArg::Table({{"type", 0.0}, {"async", 1}, {"layers", 1}});
  struct Case {
    const char *name;
    bool layers;
    ScriptLine make, transition;
    std::vector<ScriptLine> refused;
    ScriptLine free;
  } cases[] = {
      {"a brush",
       true,
       {false, "CreateBrush", {1, 16, 8, double(0xFF0000)}},
       {false, "DisplayBrushFX", {1, 10, 10, options}, "h"},
       {{false, "FreeBrush", {1}}, {false, "TintBrush", {1, double(0x00FF00), 128}}},
       {false, "FreeBrush", {1}}},
      {"a picture's part",
       true,
       {false, "CreateBGPic", {2, 64, 48, double(0xFF0000)}},
       {false, "DisplayBGPicPartFX", {2, 0.0, 0.0, 32, 24, partOptions}, "h"},
       {{false, "FreeBGPic", {2}}},
       {false, "FreeBGPic", {2}}},
      {"a text object",
       true,
       {false, "CreateTextObject", {1, "Hello"}},
       {false, "DisplayTextObjectFX", {1, 10, 10, options}, "h"},
       {{false, "FreeTextObject", {1}}},
       {false, "FreeTextObject", {1}}},
      {"a text object without layers",
       false,
       {false, "CreateTextObject", {1, "Hello"}},
       {false, "DisplayTextObjectFX", {1, 10, 10, options}, "h"},
       {{false, "FreeTextObject", {1}}},
       {false, "FreeTextObject", {1}}},
  };
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines = {{false, "ExitOnError", {0.0}}};
    if (c.layers) lines.push_back({false, "EnableLayers", {}});
    lines.insert(lines.end(), {c.make, c.transition, {false, "AsyncDrawFrame", {ScriptArg::Global("h")}}});
    std::string want;
    for (const ScriptLine &refused : c.refused) {
      lines.insert(lines.end(), {refused, {true, "GetLastError", {}}});
      want += "1314\n";
    }
    lines.insert(lines.end(), {{false, "FinishAsyncDraw", {ScriptArg::Global("h")}}, c.free, {true, "GetLastError", {}}});
    want += "0\n";
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, want) << c.name;
  }
}

// QUADRECT at 9 a frame over a 301 x 201 brush (34 frames; the second pair from frame 18): at
// frame 33 the second pair's rectangles are 144 x 97, centred in quadrants 150 wide whose left
// edges lie at 150 (top right) and 150 - 151 = -1 (bottom left), so they cover the columns 153
// to 296 in the rows 1 to 97 and 2 to 145 in the rows 102 to 198. The last frame shows all
// (its AsyncDrawFrame gives False: the next one ends the transition).
TEST(E2eTransitions, QuadrantsOfAnOddWidthLieWhereTheirGeometryPutsThem) {
  std::vector<ScriptLine> lines = {
      {false, "CreateBrush", {1, 301, 201, double(0x00FF00)}},
      {false, "DisplayBrushFX", {1, 0.0, 0.0, ScriptArg::Table({{"type", 107}, {"speed", 9}, {"async", 1}})}, "h"},
  };
  for (int frame = 1; frame <= 33; frame++) lines.push_back({false, "AsyncDrawFrame", {ScriptArg::Global("h")}});
  const std::vector<std::pair<double, double>> probes = {{152, 50}, {153, 50}, {296, 50}, {297, 50},
                                                         {1, 150},  {2, 150},  {145, 150}, {146, 150}};
  for (auto [x, y] : probes) lines.push_back({true, "ReadPixel", {x, y}});
  lines.push_back({true, "AsyncDrawFrame", {ScriptArg::Global("h")}});
  for (auto [x, y] : probes) lines.push_back({true, "ReadPixel", {x, y}});
  PlayerDir d;
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string green = std::to_string(0x00FF00) + "\n", black = "0\n";
  std::string want = black + green + green + black + black + green + green + black + "false\n";
  for (size_t i = 0; i < probes.size(); i++) want += green;
  EXPECT_EQ(r.out, want);
}

// The first frame of each shrinking rectangle wipe over a 100 x 40 brush at 10 a frame: the part
// still covered is 90 x 37 (the longer side less one step, the other side 90 x 0.4 + 1) at the
// anchor opposite the direction. The strips that reach one pixel past the two rectangles'
// difference uncover one more column on the left (CENTER, NORTH, SOUTHWEST, WEST) or one more row
// on top (CENTER, NORTHEAST). Probed along row 20 and column 50, at both ends of each.
TEST(E2eTransitions, ShrinkingRectangleWipesFirstFrame) {
  struct Row {
    const char *direction;
    int effect;
    int left, right, top, bottom;  // the part still covered after the first frame, ends excluded
  };
  const Row rows[] = {
      {"CENTER", 88, 6, 95, 2, 38},    {"NORTH", 89, 6, 95, 3, 40},     {"NORTHEAST", 90, 0, 90, 4, 40},
      {"EAST", 91, 0, 90, 1, 38},      {"SOUTHEAST", 92, 0, 90, 0, 37}, {"SOUTH", 93, 5, 95, 0, 37},
      {"SOUTHWEST", 94, 11, 100, 0, 37}, {"WEST", 95, 11, 100, 1, 38}, {"NORTHWEST", 96, 10, 100, 3, 40},
  };
  std::vector<std::pair<int, int>> probes;
  for (int x = 0; x <= 12; x++) probes.push_back({x, 20});
  for (int x = 87; x < 100; x++) probes.push_back({x, 20});
  for (int y = 0; y <= 5; y++) probes.push_back({50, y});
  for (int y = 35; y < 40; y++) probes.push_back({50, y});
  std::vector<ScriptLine> lines = {{false, "CreateBrush", {1, 100, 40, double(0x00FF00)}}};
  std::string want;
  for (const Row &r : rows) {
    lines.push_back({false, "Cls", {}});
    lines.push_back({false, "DisplayBrushFX", {1, 0.0, 0.0, ScriptArg::Table({{"type", double(r.effect)}, {"speed", 10}, {"async", 1}})}, "h"});
    lines.push_back({false, "AsyncDrawFrame", {ScriptArg::Global("h")}});
    for (auto [x, y] : probes) {
      lines.push_back({true, "ReadPixel", {double(x), double(y)}});
      const bool covered = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      want += std::string(r.direction) + " " + std::to_string(x) + "," + std::to_string(y) + ": " +
              std::to_string(covered ? 0 : 0x00FF00) + "\n";
    }
    lines.push_back({false, "FinishAsyncDraw", {ScriptArg::Global("h")}});
  }
  PlayerDir d;
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.err;
  // Label the player's answers as the expectations are labelled, so that a difference names its place.
  std::string got;
  size_t at = 0;
  for (const Row &row : rows)
    for (auto [x, y] : probes) {
      const size_t end = r.out.find('\n', at);
      if (end == std::string::npos) break;
      got += std::string(row.direction) + " " + std::to_string(x) + "," + std::to_string(y) + ": " + r.out.substr(at, end - at) + "\n";
      at = end + 1;
    }
  EXPECT_EQ(got, want);
}

namespace {

// Brush 1, red, 24 x 12, with clear parts: the columns 0, 5, 10, 15, 20 and the rows 3 and 8,
// through an alpha plane of 0 there and 255 elsewhere, or through a mask (drawn green and keyed).
constexpr int kStripedWidth = 24, kStripedHeight = 12;
bool StripeIsClear(int x, int y) { return x % 5 == 0 || y == 3 || y == 8; }
std::vector<ScriptLine> StripedBrush(bool alpha) {
  const double green = 0x00FF00;
  std::vector<ScriptLine> lines = {{false, "SetFillStyle", {1}},
                                   {false, "CreateBrush", {1, kStripedWidth, kStripedHeight, double(0xFF0000)}}};
  if (alpha) lines.insert(lines.end(), {{false, "SelectAlphaChannel", {1}}, {false, "SetAlphaIntensity", {0.0}}});
  else lines.push_back({false, "SelectBrush", {1}});
  const double colour = alpha ? 0.0 : green;
  for (int x = 0; x < kStripedWidth; x += 5) lines.push_back({false, "Box", {double(x), 0.0, 1, kStripedHeight, colour}});
  for (int y : {3, 8}) lines.push_back({false, "Box", {0.0, double(y), kStripedWidth, 1, colour}});
  lines.push_back({false, "EndSelect", {}});
  if (!alpha) lines.push_back({false, "SetBrushTransparency", {1, green}});
  return lines;
}

}  // namespace

// The striped brush brought over a blue screen by effects that move or scale its pixels:
// finished by FinishAsyncDraw after three frames, the screen shows the end at once, as stepping
// the transition to its end does: the brush's red where it is opaque and the old blue where it
// is clear and around it, with nothing the frames moved there left behind (the scroll's picture
// on its way in stood left of its place).
TEST(E2eTransitions, FinishedEarlyShowsTheOldPictureThroughTheClearParts) {
  constexpr int kX = 8, kY = 6, kW = kStripedWidth, kH = kStripedHeight;
  const double red = 0xFF0000, blue = 0x0000FF;
  const struct {
    const char *planes;
    bool alpha;
  } brushes[] = {{"alpha", true}, {"mask", false}};
  const struct {
    const char *name;
    int effect;
  } effects[] = {{"HSTRANGEPUSH", 99}, {"VSTRANGEPUSH", 100}, {"STRETCHLEFT", 55}, {"HFLOWTOP", 70},
                 {"ROLLLEFT", 85},     {"PIXELZOOM1", 132},   {"SCROLLLEFT", 47}};
  for (const auto &brush : brushes) {
    std::vector<ScriptLine> lines = {
        {false, "ExitOnError", {0.0}},
        {false, "CreateBGPic", {2, 64, 48, blue}},
        {false, "DisplayBGPic", {2}},
    };
    const std::vector<ScriptLine> make = StripedBrush(brush.alpha);
    lines.insert(lines.end(), make.begin(), make.end());
    std::string want, labels;
    for (const auto &e : effects)
      for (int early = 0; early < 2; early++) {
        lines.push_back({false, "Box", {0.0, 0.0, 64, 48, blue}});
        lines.push_back({false, "DisplayBrushFX", {1, kX, kY, ScriptArg::Table({{"type", double(e.effect)}, {"async", 1}})}, "h"});
        if (early) {
          for (int i = 0; i < 3; i++) lines.push_back({false, "AsyncDrawFrame", {ScriptArg::Global("h")}});
          lines.push_back({false, "FinishAsyncDraw", {ScriptArg::Global("h")}});
        } else {
          // Frames until the call that ends the transition, and beyond (a generous bound): the
          // calls after the end are refused, which the script lets pass.
          for (int i = 0; i < 80; i++) lines.push_back({false, "AsyncDrawFrame", {ScriptArg::Global("h")}});
        }
        // The area and the screen left of it, where the scroll comes from, and a pixel around.
        for (int y = -1; y <= kH; y++)
          for (int x = -kX; x <= kW; x++) {
            lines.push_back({true, "ReadPixel", {double(kX + x), double(kY + y)}});
            const bool inside = x >= 0 && x < kW && y >= 0 && y < kH;
            want += std::to_string(int(inside && !StripeIsClear(x, y) ? red : blue)) + "\n";
            labels += std::string(e.name) + (early ? " finished early " : " stepped to the end ") + brush.planes +
                      " " + std::to_string(x) + "," + std::to_string(y) + "\n";
          }
      }
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << brush.planes << r.err;
    // Each answer labelled with its case and place, so that a difference names them.
    std::string got, expected;
    size_t at = 0, atWant = 0, atLabel = 0;
    while (atLabel < labels.size()) {
      const size_t endLabel = labels.find('\n', atLabel), endWant = want.find('\n', atWant);
      const size_t end = r.out.find('\n', at);
      const std::string label = labels.substr(atLabel, endLabel - atLabel) + ": ";
      expected += label + want.substr(atWant, endWant - atWant) + "\n";
      got += label + (end == std::string::npos ? "-" : r.out.substr(at, end - at)) + "\n";
      atLabel = endLabel + 1, atWant = endWant + 1;
      if (end != std::string::npos) at = end + 1;
    }
    EXPECT_EQ(got, expected);
  }
}

// CROSSFADE and DISSOLVE of the striped brush over a blue screen, on the display and as a layer:
// the brush's clear parts keep the old picture on every frame and at the end. On the display the
// brush is first laid over the screen under it through its planes, and that opaque picture is
// what cross-fades or dissolves; in a layer its planes give the layer's coverage. The display
// read back from snapshots after frame 7 and after the end: CROSSFADE's level is 70 there, so
// on the display an opaque pixel is the old one plus (new - old) x 70 >> 8 per channel
// (69, 0, 185); as a layer it is some mix of the two. DISSOLVE's revealed pixels are red, the
// others blue. At the end the brush shows as DisplayBrush shows it.
TEST(E2eTransitions, CrossfadeAndDissolveKeepTheOldPictureWhereTheBrushIsClear) {
  constexpr int kX = 8, kY = 6, kW = kStripedWidth, kH = kStripedHeight;
  constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kMix70 = 69u << 16 | 185u;
  for (bool alpha : {true, false})
    for (bool layers : {false, true})
      for (int effect : {115, 139}) {
        const std::string name = std::string(effect == 115 ? "CROSSFADE" : "DISSOLVE") + (alpha ? ", alpha" : ", mask") +
                                 (layers ? ", layers" : ", display");
        PlayerDir d;
        std::vector<ScriptLine> lines = {{false, "ExitOnError", {0.0}}};
        if (layers) lines.push_back({false, "EnableLayers", {}});
        lines.insert(lines.end(), {{false, "CreateBGPic", {2, 64, 48, double(kBlue)}}, {false, "DisplayBGPic", {2}}});
        const std::vector<ScriptLine> make = StripedBrush(alpha);
        lines.insert(lines.end(), make.begin(), make.end());
        lines.push_back({false, "DisplayBrushFX", {1, kX, kY, ScriptArg::Table({{"type", double(effect)}, {"async", 1}})}, "h"});
        for (int shot = 0; shot < 2; shot++) {
          // Frame 7, then the rest (a generous bound; the calls after the end are refused).
          for (int i = 0; i < (shot ? 300 : 7); i++) lines.push_back({false, "AsyncDrawFrame", {ScriptArg::Global("h")}});
          const std::string file = d / ("s" + std::to_string(shot) + ".bmp");
          lines.push_back({false, "SaveSnapshot", {file, 1}});
          lines.push_back({false, "LoadBrush", {double(10 + shot), file}});
          for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) lines.push_back({true, "ReadBrushPixel", {double(10 + shot), double(kX + x), double(kY + y)}});
        }
        PlayerResult r = RunLines(d, lines);
        ASSERT_EQ(r.status, 0) << name << r.err;
        std::vector<uint32_t> px;
        for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
          px.push_back(uint32_t(std::stoul(r.out.substr(at, end - at))));
        ASSERT_EQ(px.size(), size_t(2 * kW * kH)) << name << r.out;
        int revealed = 0, hidden = 0;
        for (int y = 0; y < kH; y++)
          for (int x = 0; x < kW; x++) {
            const uint32_t mid = px[size_t(y * kW + x)], end = px[size_t(kW * kH + y * kW + x)];
            const std::string at = name + " at " + std::to_string(x) + "," + std::to_string(y);
            EXPECT_EQ(end, StripeIsClear(x, y) ? kBlue : kRed) << at << " at the end";
            if (StripeIsClear(x, y)) {
              EXPECT_EQ(mid, kBlue) << at << " on frame 7";
            } else if (effect == 139) {
              EXPECT_TRUE(mid == kRed || mid == kBlue) << at << " on frame 7: " << mid;
              (mid == kRed ? revealed : hidden)++;
            } else if (!layers) {
              EXPECT_EQ(mid, kMix70) << at << " on frame 7";
            } else {
              const uint32_t red = mid >> 16 & 255, green = mid >> 8 & 255, blue = mid & 255;
              EXPECT_TRUE(red > 0 && red < 255 && green == 0 && blue > 0 && blue < 255) << at << " on frame 7: " << mid;
            }
          }
        // About a ninth of the opaque pixels are revealed at level 28.
        if (effect == 139) {
          EXPECT_TRUE(revealed > 0 && hidden > revealed) << name << ": " << revealed << " of " << revealed + hidden;
        }
      }
}

// A transition to another picture leaves the old one as showing the picture without one does,
// whether the picture has the display's size (switched by the transition) or not: the text
// cursor starts again at the top left, and the old picture's sprites go with it, so showing it
// again shows none of them.
TEST(E2eTransitions, ATransitionToAnotherPictureLeavesTheOldOneAsShowingItDoes) {
  struct Case {
    const char *name;
    ScriptLine show;
  };
  const Case cases[] = {
      {"a transition to a picture of the display's size", {false, "DisplayTransitionFX", {12, 115, 50}}},
      {"a transition to a picture of another size", {false, "DisplayTransitionFX", {13, 115, 50}}},
      {"the picture shown without a transition", {false, "DisplayBGPic", {12}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ScriptLine> lines = {
        {false, "CreateBGPic", {11, 640, 480, double(0x008000)}},
        {false, "CreateBGPic", {12, 640, 480, double(0x800000)}},
        {false, "CreateBGPic", {13, 320, 240, double(0x000080)}},
        {false, "CreateBrush", {7, 50, 50, double(0xFFFFFF)}},
        {false, "CreateSprite", {1, 3, 7}},
        {false, "DisplayBGPic", {11}},
        {false, "DisplaySprite", {1, 100, 100}},
        {false, "Print", {"Hello"}},
        {true, "GetAttribute", {21, 1, 21}},  // ATTRCURSORX
        c.show,
        {true, "GetAttribute", {21, 1, 21}},
        {true, "GetAttribute", {21, 1, 22}},  // ATTRCURSORY
        {false, "DisplayBGPic", {11}},
        {true, "GetAttribute", {32, 1, 23}},  // the sprite's ATTRONSCREEN
    };
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "40\n0\n0\n0\n") << "the cursor before and after, and the sprite on the old picture";
  }
}

// DisplayBGPicPartFX with layers on brings the part in as the newest layer of the display's
// picture, whatever its layers flag: the flag says only how the part is taken, with the
// picture's layers drawn in or not. Picture 101 is green with a red box layer at 20, 30 (drawn
// into it with SelectBGPic); each transition shows the part (20, 30, 40 x 30) at its own place,
// positionally, by the table and asynchronously: one layer each, red at the box's place with the
// flag and green without. With layers off the part goes onto the display (green), and the flag
// is refused.
TEST(E2eTransitions, APicturePartComesInAsTheNewestLayer) {
  const std::string red = std::to_string(0xFF0000) + " -1\n", green = std::to_string(0x00FF00) + " -1\n";
  struct Row {
    const char *name;
    bool flag;
    bool async;
    bool table;
  } rows[] = {
      {"positional, flag 0", false, false, false}, {"table, no flag", false, false, true},
      {"positional, flag 1", true, false, false},  {"table, layers = 1", true, false, true},
      {"async, no flag", false, true, true},       {"async, layers = 1", true, true, true},
  };
  const std::vector<ScriptLine> setup = {{false, "CreateBGPic", {100, 640, 480, double(0x0000FF)}},
                                         {false, "DisplayBGPic", {100}},
                                         {false, "CreateBGPic", {101, 100, 100, double(0x00FF00)}},
                                         {false, "EnableLayers", {}},
                                         {false, "SelectBGPic", {101}},
                                         {false, "SetFillStyle", {1}},
                                         {false, "Box", {20, 30, 10, 10, double(0xFF0000)}},
                                         {false, "EndSelect", {}}};
  for (const bool layersOn : {true, false}) {
    std::vector<ScriptLine> lines = setup;
    if (!layersOn) lines.push_back({false, "DisableLayers", {}});
    lines.push_back({false, "ExitOnError", {0.0}});
    std::string want;
    std::vector<std::pair<double, double>> points;
    std::string pixels;
    for (size_t i = 0; i < std::size(rows); i++) {
      const Row &row = rows[i];
      if (!layersOn && row.async) continue;
      const double dx = 20 + 100 * double(i), dy = 150;
      std::vector<ScriptArg> args = {101, 20, 30, 40, 30};
      if (row.table) {
        std::vector<std::pair<std::string, ScriptArg>> options = {{"type", 0.0}, {"speed", 50}, {"dx", dx}, {"dy", dy}};
        if (row.flag) options.push_back({"layers", 1});
        if (row.async) options.push_back({"async", 1});
        args.push_back(ScriptArg::Table(options));
      } else {
        args.insert(args.end(), {0.0, 50, -1, dx, dy, row.flag ? 1.0 : 0.0});
      }
      if (row.async) {
        lines.push_back({false, "DisplayBGPicPartFX", args, "h"});
        lines.push_back({false, "FinishAsyncDraw", {ScriptArg::Global("h")}});
      } else {
        lines.push_back({false, "DisplayBGPicPartFX", args});
      }
      lines.push_back({true, "GetLastError", {}});
      // Off, the flag asks for what only a layer can be.
      const bool refused = !layersOn && row.flag;
      want += refused ? "1055\n" : "0\n";
      if (refused) continue;
      points.push_back({dx + 5, dy + 5});
      points.push_back({dx + 35, dy + 15});
      pixels += (row.flag ? red : green) + green;
    }
    lines.push_back({true, "GetAttribute", {1, 100, 6}});
    want += layersOn ? std::to_string(std::size(rows)) + "\n" : "0\n";
    lines.push_back({false, "SaveSnapshot", {"s.bmp", 1}});
    lines.push_back({false, "LoadBrush", {90, "s.bmp"}});
    for (const auto &[x, y] : points) lines.push_back({true, "ReadBrushPixel", {90, x, y}});
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << "layers " << layersOn << r.err;
    EXPECT_EQ(r.out, want + pixels) << "layers " << layersOn << r.err;
  }
}

// The moving, scaling and shape effects frame by frame. The new picture is 40 x 30 in quadrants
// (red, green over yellow, white, split at column 20 and row 15) at 10, 8 on a blue 64 x 48
// screen: a brush, or, for the effects that need a whole picture, a layer standing in for a
// picture of the screen's size whose quadrants meet at 30, 23. Each case is driven to its end
// one AsyncDrawFrame at a time (False for each of its frames, True for the call after the last)
// and read back from a snapshot after the frames named, at places given in the area. Where the
// pixels come from, by each effect's rules:
// - HFLOWTOP at 5 a frame (6 frames): frame 2 has rows 0 to 9 uncovered and row 9 smeared over
//   the rest, so no yellow yet; by frame 4 row 19 is the one smeared.
// - SPIRAL at 10 (33 frames): blocks are 40 / 7 + 1 = 6 wide; the first one is rows 0 to 9 of
//   columns 34 to 39.
// - STRETCHLEFT at 10 (4 frames): the picture squeezed into columns 0 to 9 samples every fourth
//   column, so red reaches column 4 and green starts at 5.
// - ZOOMIN at 10 with magenta (8 frames): the old picture shrinks into the 30 x 23 rectangle at
//   5, 3; the colour fills what it gave up, and the picture is drawn over the strips' one-pixel
//   overlap, so its edge stays (a frame drawn in order shows what the same frame drawn by its
//   number shows).
// - CRUSHLEFT at 10 (4 frames): the new picture squeezed into columns 0 to 9, the old one beside.
// - VFLIPCOIN at 10 with magenta (6 frames): on frame 1 the old picture is 20 rows high at row 5
//   with the colour above and below; on frame 4 the new one opens 10 rows high at row 10, its
//   halves 5 rows each.
// - TURNDOWNTOP at 5 (6 frames): frame 1 unfolds the top half into rows 0 to 4 over the squeezed
//   old half; on frame 4 the top half is whole and the bottom half's first 5 rows show.
// - PIXELZOOM1 (25 frames whatever the speed): frame 1 is in blocks of 24, each the colour of its
//   top left pixel, so red reaches column 23 and row 23.
// - CLOCKWIPE at NORMALSPEED (10 pixels of the border a frame, 14 frames): frame 1 is the wedge
//   from the centre 20, 15 to the top edge between columns 20 and 30; row 2 ends at column 29.
// - CRUSHLEFT at 20 on a display that draws its layers again at twice the size (4 frames): the
//   area is the layer's 80 x 60 window pixels at 20, 16, and the picture the layer stands in for
//   is shown as the display shows pictures, at 128 x 96 (its quadrants meet at 40, 30 of the
//   area), not cut from its 64 x 48 pixels (black past them): on frame 1 the new picture is
//   squeezed into columns 0 to 19, on frame 4 it fills the area.
TEST(E2eTransitions, MovingScalingAndShapeEffectsFrameByFrame) {
  constexpr int kX = 10, kY = 8;
  constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kYellow = 0xFFFF00, kWhite = 0xFFFFFF, kBlue = 0x0000FF,
                     kMagenta = 0xFF00FF;
  struct Probe {
    int x, y;
    uint32_t colour;
  };
  struct Shot {
    int frame;
    std::vector<Probe> probes;
  };
  struct Case {
    const char *name;
    int effect, speed;
    double parameter;
    bool layers;
    int scaleMode;  // 1 the display scaled as a whole, 2 its layers drawn again at the window's size
    bool emu;
    int frames;
    std::vector<Shot> shots;
  } cases[] = {
      {"HFLOWTOP", 70, 5, -1, false, 0, false, 6,
       {{2, {{5, 9, kRed}, {5, 10, kRed}, {5, 20, kRed}, {25, 29, kGreen}}},
        {4, {{5, 9, kRed}, {5, 20, kYellow}, {25, 29, kWhite}}}}},
      {"SPIRAL", 105, 10, -1, true, 1, false, 33, {{1, {{34, 0, kGreen}, {33, 0, kBlue}, {39, 9, kGreen}, {39, 10, kBlue}}}}},
      {"STRETCHLEFT", 55, 10, -1, true, 0, false, 4, {{1, {{4, 0, kRed}, {5, 0, kGreen}, {9, 15, kWhite}, {10, 15, kBlue}}}}},
      {"ZOOMIN", 118, 10, double(kMagenta), true, 0, true, 8,
       {{1, {{4, 10, kMagenta}, {5, 10, kBlue}, {34, 10, kBlue}, {35, 10, kMagenta},
             {10, 2, kMagenta}, {10, 3, kBlue}, {10, 25, kBlue}, {10, 26, kMagenta}}}}},
      {"CRUSHLEFT", 120, 10, -1, true, 0, true, 4, {{1, {{4, 20, kYellow}, {5, 20, kWhite}, {9, 20, kWhite}, {10, 20, kBlue}}}}},
      {"VFLIPCOIN", 124, 10, double(kMagenta), true, 0, true, 6,
       {{1, {{0, 4, kMagenta}, {0, 5, kBlue}, {39, 24, kBlue}, {39, 25, kMagenta}}},
        {4, {{0, 9, kMagenta}, {0, 10, kRed}, {0, 15, kYellow}, {39, 19, kWhite}, {39, 20, kMagenta}}}}},
      {"TURNDOWNTOP", 128, 5, -1, true, 1, true, 6,
       {{1, {{0, 4, kRed}, {0, 5, kBlue}, {0, 15, kBlue}}}, {4, {{0, 14, kRed}, {0, 15, kYellow}, {0, 19, kYellow}, {0, 20, kBlue}}}}},
      {"PIXELZOOM1", 132, 7, 5, false, 1, false, 25, {{1, {{23, 0, kRed}, {24, 0, kGreen}, {0, 23, kRed}, {0, 24, kYellow}, {39, 29, kWhite}}}}},
      {"CLOCKWIPE", 97, -1, -1, false, 0, false, 14, {{1, {{19, 2, kBlue}, {20, 2, kGreen}, {29, 2, kGreen}, {30, 2, kBlue}}}}},
      {"CRUSHLEFT on a display that scales its layers", 120, 20, -1, true, 2, true, 4,
       {{1, {{9, 40, kYellow}, {10, 40, kWhite}, {19, 40, kWhite}, {20, 40, kBlue}, {9, 59, kYellow}}},
        {4, {{39, 29, kRed}, {40, 30, kWhite}, {79, 0, kGreen}, {0, 59, kYellow}, {79, 59, kWhite}}}}},
  };
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines = {{false, "SetFillStyle", {1}},
                                     {false, "CreateBGPic", {2, 64, 48, double(kBlue)}},
                                     {false, "DisplayBGPic", {2}}};
    if (c.scaleMode)
      lines.push_back({false, "SetDisplayAttributes",
                       {ScriptArg::Table({{"scalemode", double(c.scaleMode)}, {"scalewidth", 128}, {"scaleheight", 96}})}});
    // Where the display draws its layers again at the window's size, the area is read in window pixels.
    const int ox = c.scaleMode == 2 ? 2 * kX : kX, oy = c.scaleMode == 2 ? 2 * kY : kY;
    if (c.layers) lines.push_back({false, "EnableLayers", {}});
    lines.insert(lines.end(), {{false, "CreateBrush", {1, 40, 30, double(kRed)}},
                               {false, "SelectBrush", {1}},
                               {false, "Box", {20, 0.0, 20, 15, double(kGreen)}},
                               {false, "Box", {0.0, 15, 20, 15, double(kYellow)}},
                               {false, "Box", {20, 15, 20, 15, double(kWhite)}},
                               {false, "EndSelect", {}}});
    std::vector<std::pair<std::string, ScriptArg>> options = {
        {"type", double(c.effect)}, {"speed", double(c.speed)}, {"parameter", c.parameter}, {"async", 1}};
    if (c.emu) {
      lines.insert(lines.end(), {{false, "CreateBGPic", {3, 64, 48, double(kRed)}},
                                 {false, "SelectBGPic", {3}},
                                 {false, "Box", {30, 0.0, 34, 23, double(kGreen)}},
                                 {false, "Box", {0.0, 23, 30, 25, double(kYellow)}},
                                 {false, "Box", {30, 23, 34, 25, double(kWhite)}},
                                 {false, "EndSelect", {}},
                                 {false, "DisplayBrush", {1, kX, kY, ScriptArg::Table({{"hidden", 1}})}}});
      options.insert(options.end(), {{"bgpicemu", 1}, {"bgpic", 3}});
      lines.push_back({false, "ShowLayerFX", {1, ScriptArg::Table(options)}, "h"});
    } else {
      lines.push_back({false, "DisplayBrushFX", {1, kX, kY, ScriptArg::Table(options)}, "h"});
    }
    PlayerDir d;
    std::string want;
    for (int frame = 1; frame <= c.frames + 1; frame++) {
      lines.push_back({true, "AsyncDrawFrame", {ScriptArg::Global("h")}});
      want += frame <= c.frames ? "false\n" : "true\n";
      for (const Shot &shot : c.shots) {
        if (shot.frame != frame) continue;
        const std::string file = d / ("s" + std::to_string(frame) + ".bmp");
        lines.push_back({false, "SaveSnapshot", {file, 1}});
        lines.push_back({false, "LoadBrush", {double(10 + frame), file}});
        for (const Probe &p : shot.probes) {
          lines.push_back({true, "ReadBrushPixel", {double(10 + frame), double(ox + p.x), double(oy + p.y)}});
          want += "frame " + std::to_string(frame) + " at " + std::to_string(p.x) + "," + std::to_string(p.y) + ": " +
                  std::to_string(p.colour) + "\n";
        }
      }
    }
    PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    // The pixels read back labelled as the expected ones are, so that a difference names its place.
    std::string got;
    size_t at = 0, atWant = 0;
    for (size_t end, endWant; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
      endWant = want.find('\n', atWant);
      const std::string line = r.out.substr(at, end - at);
      const std::string label = endWant == std::string::npos ? "" : want.substr(atWant, endWant - atWant);
      const size_t colon = label.find(": ");
      got += colon == std::string::npos ? line + "\n" : label.substr(0, colon + 2) + line.substr(0, line.find(' ')) + "\n";
      if (endWant != std::string::npos) atWant = endWant + 1;
    }
    EXPECT_EQ(got, want) << c.name << r.err;
  }
}

// The keys "x" and "y" of DisplayTransitionFX and ClearScreen place the window as DisplayBGPic's
// do: a given place (also a special one, resolved against the desktop with the new size) moves
// it; a place left out keeps it while the picture's size stays, else centres it on that axis;
// KEEPPOSITION keeps it. The rows run one after the other on the same display (each from where
// the row before left the window), with layers off and then on; each reads the window's place
// and the display's pixel back. The transitions left the window where it was whatever was given.
TEST(E2eTransitions, ThePlaceGivenMovesTheWindowAsShowingThePictureDoes) {
  constexpr int kRight = -1, kBottom = -2, kMiddle = -3;  // resolved against the desktop below
  struct Row {
    const char *name;
    ScriptLine show;
    int w, h;    // the picture's size after it
    int x, y;    // where the window must stand (or kRight, kBottom, kMiddle)
    uint32_t colour;
  };
  auto fx = [](std::vector<std::pair<std::string, ScriptArg>> place) {
    place.insert(place.begin(), {{"type", 0.0}, {"speed", 1000}});
    return ScriptArg::Table(place);
  };
  const Row rows[] = {
      {"a picture of the same size at 30, 40", {false, "DisplayTransitionFX", {3, fx({{"x", 30}, {"y", 40}})}},
       320, 240, 30, 40, 0x00FF00},
      {"no table: the window stays", {false, "DisplayTransitionFX", {2, 0.0, 1000}}, 320, 240, 30, 40, 0xFF0000},
      {"a smaller picture at RIGHT, BOTTOM", {false, "DisplayTransitionFX", {4, fx({{"x", -80000}, {"y", -60000}})}},
       200, 100, kRight, kBottom, 0x0000FF},
      {"the first size again with x alone: y centred", {false, "DisplayTransitionFX", {2, fx({{"x", 5}})}}, 320, 240,
       5, kMiddle, 0xFF0000},
      {"KEEPPOSITION", {false, "DisplayTransitionFX", {3, fx({{"x", 100000}, {"y", 100000}})}}, 320, 240, 5, kMiddle,
       0x00FF00},
      {"ClearScreen at 50, 60", {false, "ClearScreen", {0.0, double(0xFFFF00), fx({{"x", 50}, {"y", 60}})}}, 320, 240,
       50, 60, 0xFFFF00},
      {"ClearScreen without a table: the window stays", {false, "ClearScreen", {0.0, double(0x00FFFF), 1000}}, 320,
       240, 50, 60, 0x00FFFF},
      {"layers on", {false, "EnableLayers", {}}, 320, 240, 50, 60, 0x00FFFF},
      {"layers on, a picture of the same size at CENTER, 7",
       {false, "DisplayTransitionFX", {3, fx({{"x", -100000}, {"y", 7}})}}, 320, 240, kMiddle, 7, 0x00FF00},
      {"layers on, ClearScreen at RIGHT, 0", {false, "ClearScreen", {0.0, double(0xFF00FF), fx({{"x", -80000}, {"y", 0.0}})}},
       320, 240, kRight, 0, 0xFF00FF},
  };
  std::vector<ScriptLine> lines = {
      {true, "GetAttribute", {21, 0.0, 28}},  // ATTRHOSTWIDTH
      {true, "GetAttribute", {21, 0.0, 29}},  // ATTRHOSTHEIGHT
      {false, "CreateBGPic", {2, 320, 240, double(0xFF0000)}},
      {false, "CreateBGPic", {3, 320, 240, double(0x00FF00)}},
      {false, "CreateBGPic", {4, 200, 100, double(0x0000FF)}},
      {false, "DisplayBGPic", {2, ScriptArg::Table({{"x", 10}, {"y", 20}})}},
  };
  for (const Row &row : rows) {
    lines.push_back(row.show);
    lines.push_back({true, "GetAttribute", {21, 0.0, 7}});  // ATTRXPOS
    lines.push_back({true, "GetAttribute", {21, 0.0, 8}});  // ATTRYPOS
    lines.push_back({true, "ReadPixel", {3, 3}});
  }
  PlayerDir d;
  PlayerResult r = RunLines(d, lines);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int hostW = 0, hostH = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%d\n%d\n", &hostW, &hostH), 2) << r.out;
  auto place = [](int v, int size, int host) {
    if (v == kRight || v == kBottom) return host - size;
    return v == kMiddle ? (host - size) / 2 : v;
  };
  std::string want = std::to_string(hostW) + "\n" + std::to_string(hostH) + "\n", got;
  for (const Row &row : rows)
    want += std::string(row.name) + ": " + std::to_string(place(row.x, row.w, hostW)) + ", " +
            std::to_string(place(row.y, row.h, hostH)) + ", " + std::to_string(row.colour) + "\n";
  // The output labelled as the rows are, three lines a row.
  std::vector<std::string> out;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    out.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(out.size(), 2 + 3 * std::size(rows)) << r.out;
  got = out[0] + "\n" + out[1] + "\n";
  for (size_t i = 0; i < std::size(rows); i++)
    got += std::string(rows[i].name) + ": " + out[2 + 3 * i] + ", " + out[3 + 3 * i] + ", " +
           out[4 + 3 * i].substr(0, out[4 + 3 * i].find(' ')) + "\n";
  EXPECT_EQ(got, want) << r.err;
}

// A scroll moves the layer itself from outside the display to its place, or from its place out:
// the place is where the script put the layer. A 30 x 20 red brush layer put at 100, 100 on a
// blue 320 x 240 display, with its anchor at its middle or not, on a display that draws its
// layers again at 1.5 or 0.5 times the size or not, shown through SCROLLRIGHT or taken away
// through SCROLLBOTTOM or SCROLLLEFT: afterwards the layer reports the place it reported before,
// and the window shows it there (red in the middle of its rectangle, blue beside it), or not at
// all when hidden; the window's edge that the layer left through keeps nothing of it.
TEST(E2eTransitions, AScrolledLayerEndsWhereTheScriptPutIt) {
  struct Row {
    const char *name;
    double scale;  // 0: the display does not scale its layers
    double anchor;
    int hideEffect;  // 0: shown through SCROLLRIGHT
  } rows[] = {
      {"unscaled, anchored at its middle, shown", 0, 0.5, 0},
      {"layers at 1.5x, shown", 1.5, 0, 0},
      {"layers at 1.5x, anchored at its middle, shown", 1.5, 0.5, 0},
      {"layers at 0.5x, shown", 0.5, 0, 0},
      {"layers at 1.5x, anchored at its middle, taken away through SCROLLBOTTOM", 1.5, 0.5, 50},
      {"unscaled, anchored at its middle, taken away through SCROLLBOTTOM", 0, 0.5, 50},
      {"layers at 0.5x, taken away through SCROLLLEFT", 0.5, 0, 47},
      {"layers at 0.5x, taken away through SCROLLBOTTOM", 0.5, 0, 50},
  };
  for (const Row &row : rows) {
    const double s = row.scale > 0 ? row.scale : 1;
    std::vector<ScriptLine> lines = {
        {false, "CreateBGPic", {2, 320, 240, double(0x000080)}},
        {false, "DisplayBGPic", {2}},
        {false, "EnableLayers", {}},
        {false, "CreateBrush", {1, 30, 20, double(0xFF0000)}},
        {false, "DisplayBrush", {1, 100, 100}},
        {false, "SetLayerAnchor", {1, row.anchor, row.anchor}},
    };
    if (row.scale > 0)
      lines.push_back({false, "SetDisplayAttributes",
                       {ScriptArg::Table({{"scalemode", 2}, {"scalewidth", 320 * s}, {"scaleheight", 240 * s}})}});
    lines.push_back({true, "GetAttribute", {22, 1, 7}});  // ATTRXPOS
    lines.push_back({true, "GetAttribute", {22, 1, 8}});  // ATTRYPOS
    const bool hide = row.hideEffect != 0;
    if (hide) lines.push_back({false, "HideLayerFX", {1, ScriptArg::Table({{"type", row.hideEffect}, {"speed", 40}})}});
    else {
      lines.push_back({false, "HideLayer", {1}});
      lines.push_back({false, "ShowLayerFX", {1, ScriptArg::Table({{"type", 48}, {"speed", 40}})}});
    }
    lines.push_back({true, "GetAttribute", {22, 1, 7}});
    lines.push_back({true, "GetAttribute", {22, 1, 8}});
    lines.push_back({false, "SaveSnapshot", {"s.bmp", 1}});
    lines.push_back({false, "LoadBrush", {90, "s.bmp"}});
    // The brush's rectangle in script pixels, its anchor taken off the place given.
    const double left = 100 - 30 * row.anchor, top = 100 - 20 * row.anchor;
    lines.push_back({true, "ReadBrushPixel", {90, std::floor((left + 15) * s), std::floor((top + 10) * s)}});
    lines.push_back({true, "ReadBrushPixel", {90, std::floor((left + 40) * s), std::floor((top + 10) * s)}});
    // The edge it left through: the left column or the bottom row, beside the layer's middle.
    if (row.hideEffect == 47) lines.push_back({true, "ReadBrushPixel", {90, 0.0, std::floor((top + 10) * s)}});
    else lines.push_back({true, "ReadBrushPixel", {90, std::floor((left + 15) * s), 240 * s - 1}});
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << row.name << r.err;
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(out.size(), 7u) << row.name << r.out;
    EXPECT_EQ(out[2] + ", " + out[3], out[0] + ", " + out[1]) << row.name;
    const std::string blue = std::to_string(0x000080) + " -1";
    EXPECT_EQ(out[4], hide ? blue : std::to_string(0xFF0000) + " -1") << row.name;
    EXPECT_EQ(out[5], blue) << row.name;
    EXPECT_EQ(out[6], blue) << row.name;
  }
  // Removed through a scroll out, the layer is gone and the window's edge it left through holds
  // nothing of it: the move's "outside" lies wholly outside at any scale.
  for (const auto &[scale, effect] : {std::pair{0.5, 47}, {0.5, 50}, {1.5, 47}}) {
    const std::string name = "scale " + std::to_string(scale) + ", effect " + std::to_string(effect);
    std::vector<ScriptLine> lines = {
        {false, "CreateBGPic", {2, 320, 240, double(0x000080)}},
        {false, "DisplayBGPic", {2}},
        {false, "EnableLayers", {}},
        {false, "SetDisplayAttributes",
         {ScriptArg::Table({{"scalemode", 2}, {"scalewidth", 320 * scale}, {"scaleheight", 240 * scale}})}},
        {false, "CreateBrush", {1, 30, 20, double(0xFF0000)}},
        {false, "DisplayBrush", {1, 100, 100}},
        {false, "RemoveLayerFX", {1, ScriptArg::Table({{"type", effect}, {"speed", 40}})}},
        {true, "GetAttribute", {21, 1, 6}},  // ATTRLAYERS
        {false, "SaveSnapshot", {"s.bmp"}},  // the window as it shows
        {false, "LoadBrush", {90, "s.bmp"}},
    };
    for (int i = 0; i < 20; i++) {
      if (effect == 47) lines.push_back({true, "ReadBrushPixel", {90, 0.0, std::floor((100 + i) * scale)}});
      else lines.push_back({true, "ReadBrushPixel", {90, std::floor((100 + i) * scale), 240 * scale - 1}});
    }
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << name << r.err;
    std::string want = "0\n";
    for (int i = 0; i < 20; i++) want += std::to_string(0x000080) + " -1\n";
    EXPECT_EQ(r.out, want) << name;
  }
}

// With layers on, a background picture that has layers comes in with them, as showing it without
// a transition shows it: picture 3 (blue) carries a red 100 x 100 brush layer at 100, 100, put
// there while the picture was selected or while it was shown. After the transition the window
// (read back from a snapshot of it) is red inside the layer's rectangle and blue beside it, at
// the display's scale, whatever the effect or its form; with the layer hidden afterwards it is
// blue there, so the picture itself took none of the layer's pixels. ClearScreen brings in a picture of no layers: the old
// picture's layer goes with the old picture.
TEST(E2eTransitions, APictureWithLayersComesInWithThem) {
  constexpr uint32_t kBlue = 0x0000FF, kRed = 0xFF0000, kGreen = 0x00FF00;
  const auto scaled = [](int mode, int w, int h) {
    return ScriptLine{false, "SetDisplayAttributes",
                      {ScriptArg::Table({{"scalemode", mode}, {"scalewidth", w}, {"scaleheight", h}})}};
  };
  const ScriptLine rect{false, "DisplayTransitionFX", {3, 38, 1000}};  // RECTCENTER
  struct Row {
    const char *name;
    std::vector<ScriptLine> before;  // after the layer is made, before the transition
    bool drawnWhileShown;            // else drawn with the picture selected
    ScriptLine transition;
    int width = 640, height = 480;   // picture 3's size
    double scale = 1;                // the window's pixels per script pixel
    uint32_t inside = kRed, outside = kBlue;
    bool hide = true;                // the layer exists afterwards and is hidden
  };
  const Row rows[] = {
      {"RECTCENTER", {}, false, rect},
      {"FADE", {}, false, {false, "DisplayTransitionFX", {3, 116, 100}}},
      {"the default effect", {}, false, {false, "DisplayTransitionFX", {3}}},
      {"CROSSFADE by the table", {}, false,
       {false, "DisplayTransitionFX", {3, ScriptArg::Table({{"type", 115}, {"speed", 100}})}}},
      {"layer drawn while the picture was shown", {}, true, rect},
      {"the picture shown already", {{false, "DisplayBGPic", {3}}}, false, rect},
      {"a picture of another size", {}, false, rect, 320, 240},
      {"a display that scales its layers 2x", {scaled(2, 1280, 960)}, false, rect, 640, 480, 2},
      {"a display that scales automatically 2x", {scaled(1, 1280, 960)}, false, rect, 640, 480, 2},
      {"ClearScreen after the picture with layers", {{false, "DisplayBGPic", {3}}}, false,
       {false, "ClearScreen", {38, double(kGreen), 1000}}, 640, 480, 1, kGreen, kGreen, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ScriptLine> lines = {
        {false, "EnableLayers", {}},
        {false, "SetFillStyle", {1}},  // FILLCOLOR
        {false, "CreateBrush", {1, 100, 100, double(kRed)}},
        {false, "CreateBGPic", {3, double(row.width), double(row.height), double(kBlue)}},
    };
    if (row.drawnWhileShown) {
      lines.push_back({false, "DisplayBGPic", {3}});
      lines.push_back({false, "DisplayBrush", {1, 100, 100}});
      lines.push_back({false, "DisplayBGPic", {1}});
    } else {
      lines.push_back({false, "SelectBGPic", {3}});
      lines.push_back({false, "DisplayBrush", {1, 100, 100}});
      lines.push_back({false, "EndSelect", {}});
    }
    lines.insert(lines.end(), row.before.begin(), row.before.end());
    lines.push_back(row.transition);
    const double s = row.scale;
    // The layer's middle, and beside its left and right edges.
    const double points[][2] = {{150 * s, 150 * s}, {100 * s - 5, 150 * s}, {200 * s + 5, 150 * s}};
    const auto readWindow = [&](int count) {
      lines.push_back({false, "SaveSnapshot", {"s.bmp"}});  // the window as it shows
      lines.push_back({false, "LoadBrush", {90, "s.bmp"}});
      for (int i = 0; i < count; i++) lines.push_back({true, "ReadBrushPixel", {90, points[i][0], points[i][1]}});
      lines.push_back({false, "FreeBrush", {90}});
    };
    readWindow(3);
    if (row.hide) {
      lines.push_back({false, "HideLayer", {1}});
      readWindow(1);
    }
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto pixel = [](uint32_t rgb) { return std::to_string(rgb) + " -1\n"; };
    std::string want = pixel(row.inside) + pixel(row.outside) + pixel(row.outside);
    if (row.hide) want += pixel(kBlue);
    EXPECT_EQ(r.out, want) << r.err;
  }
}
