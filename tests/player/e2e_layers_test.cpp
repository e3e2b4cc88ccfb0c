// Layers through the real player: an anim layer drawn into with SelectLayer, read back frame by
// frame with ConvertToBrush and ReadBrushPixel.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "runtime/objtypes.h"
#include "tests/media/image/image_test_util.h"
#include "tests/player/e2e_util.h"

// Two red 4x4 frames cut from a brush; the layer shows the second when SelectLayer draws a
// green 2x2 brush into it at (1, 1). Stepped on to the first frame and back, the layer shows
// red, then the drawing; the script's anim keeps its red frame (the layer drew into a copy).
TEST(E2eLayers, SelectLayerDrawsIntoTheFrameOfAnAnimLayer) {
  PlayerDir d;
  const std::string script = ScriptOf({
      {false, "EnableLayers", {}},
      {false, "CreateBrush", {1, 8, 4, 0xFF0000}},
      {false, "CreateAnim", {2, 1, 4, 4, 2, 2}},
      {false, "DisplayAnimFrame", {2, 0.0, 0.0, 1}},
      {false, "NextFrame", {1}},
      {false, "SelectLayer", {1, 0.0, 2}},
      {false, "CreateBrush", {3, 2, 2, 0x00FF00}},
      {false, "DisplayBrush", {3, 1, 1}},
      {false, "EndSelect", {}},
      {false, "NextFrame", {1}},
      {false, "ConvertToBrush", {22, 1, 10, 1}},
      {true, "ReadBrushPixel", {10, 1, 1}},
      {false, "NextFrame", {1}},
      {true, "GetAttribute", {22, 1, 12}},
      {false, "ConvertToBrush", {22, 1, 11, 2}},
      {true, "ReadBrushPixel", {11, 1, 1}},
      {true, "ReadBrushPixel", {11, 0.0, 0.0}},
      {false, "GetAnimFrame", {12, 2, 2}},
      {true, "ReadBrushPixel", {12, 1, 1}},
      {false, "SelectLayer", {1}},
  });
  qmtools::AppletBuilder b;
  b.Version(5, 2).Includes({{1, 100, 0, "f.qms"}}).Bytecode(ChunkOf(script));
  qmtools::WriteBytes(d / "a.qma", b.Bytes());
  PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
  const std::string red = std::to_string(0xFF0000), green = std::to_string(0x00FF00);
  // SelectLayer without a frame on an anim layer ends the script with "Not enough arguments!".
  EXPECT_EQ(r.out, red + " -1\n2\n" + green + " -1\n" + red + " -1\n" + red + " -1\nf.qms:20: Not enough arguments!\n")
      << r.err;
  EXPECT_NE(r.status, 0);
}

// A layer of part of a background picture whose size was changed shows the picture at its new
// size, with a mask or alpha channel of that size lying over it: the columns left of the
// picture's middle are red and opaque, those right of it blue and transparent (masked out, or
// at alpha 60), read back from the layer's picture (ConvertToBrush of the layer). Taken from
// the picture as it was made, the part would lie elsewhere or outside it.
TEST(E2eLayers, PicturePartAfterASizeChangeShowsTheResizedPlanes) {
  const std::string red = std::to_string(0xFF0000), blue = std::to_string(0x0000FF);
  struct Case {
    const char *name;
    std::vector<ScriptLine> transparency;  // gives brush 1 (8 x 8, right half blue) its plane
    double width, partX, partWidth;        // new picture width (square), the part's columns
    std::string opaque, clear;             // ReadBrushPixel of a red and of a blue column
  } cases[] = {
      {"mask, enlarged", {{false, "SetBrushTransparency", {1, 0x0000FF}}}, 16, 6, 4, red + " 1", blue + " 0"},
      {"alpha, shrunk",
       {{false, "SelectAlphaChannel", {1}}, {false, "SetAlphaIntensity", {60}}, {false, "Box", {4, 0.0, 4, 8, 0.0}},
        {false, "EndSelect", {}}},
       4, 1, 2, red + " 255", blue + " 60"},
  };
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines = {
        {false, "EnableLayers", {}},
        {false, "CreateBrush", {1, 8, 8, 0xFF0000}},
        {false, "SelectBrush", {1}},
        {false, "Box", {4, 0.0, 4, 8, 0x0000FF}},
        {false, "EndSelect", {}},
    };
    lines.insert(lines.end(), c.transparency.begin(), c.transparency.end());
    const double half = c.partWidth / 2;
    lines.insert(lines.end(), {
                                  {false, "BrushToBGPic", {1, 2}},
                                  {false, "ScaleBGPic", {2, c.width, c.width}},
                                  {false, "DisplayBGPicPart", {2, c.partX, 1, c.partWidth, 2, 0.0, 0.0}},
                                  {false, "ConvertToBrush", {22, 1, 10}},
                              });
    for (double x = 0; x <= c.partWidth; x++) lines.push_back({true, "ReadBrushPixel", {10, x, 1}});
    PlayerDir d;
    qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err << r.out;
    std::string brush;
    for (double x = 0; x < c.partWidth; x++) brush += (x < half ? c.opaque : c.clear) + "\n";
    brush += "4294967295 -1\n";  // the layer's picture is as wide as the part
    EXPECT_EQ(r.out, brush) << c.name;
  }
}

// A layer argument read as a position or a name raises what it refuses, ending the script
// although ExitOnError is off: a value of another type (naming the argument) and a name no
// layer has. RemoveLayer and SetLayerStyle, which may select a group, return the same errors
// instead: GetLastError hands them over and the script goes on.
TEST(E2eLayers, LayerArgumentsRaiseWhereTheyNameOneLayer) {
  const ScriptArg table = ScriptArg::Table({});
  const ScriptArg style = ScriptArg::Table({{"x", 5.0}});
  struct Case {
    const char *name;
    ScriptLine call;
    std::string out;  // after the returned errors of the two group readers
  } cases[] = {
      {"GetLayerStyle, a table", {false, "GetLayerStyle", {table}}, "f.qms:9: String or number expected in argument 1!\n"},
      {"GetLayerStyle, no such name", {false, "GetLayerStyle", {"nobody"}},
       "f.qms:9: Cannot find layer \"nobody\" in current BGPic!\n"},
      {"GetAttribute, a table", {false, "GetAttribute", {22, table, 7}},
       "f.qms:9: String or number expected in argument 2!\n"},
      {"ShowLayerFX, no such name", {false, "ShowLayerFX", {"nobody"}},
       "f.qms:9: Cannot find layer \"nobody\" in current BGPic!\n"},
      {"SwapLayers, a table second", {false, "SwapLayers", {1, table}},
       "f.qms:9: String or number expected in argument 2!\n"},
      {"a name that is there", {true, "GetAttribute", {22, "box", 7}}, "3\n"},
  };
  PlayerDir d;
  for (const Case &c : cases) {
    const std::vector<ScriptLine> lines = {
        {false, "ExitOnError", {0.0}},
        {false, "EnableLayers", {}},
        {false, "Box", {3, 4, 5, 6, double(0xFF0000), ScriptArg::Table({{"name", "box"}})}},
        {false, "RemoveLayer", {"nobody"}},
        {true, "GetLastError", {}},
        {false, "SetLayerStyle", {table, style}},
        {true, "GetLastError", {}},
        {false, "Box", {1, 1, 2, 2, 0.0}},
        c.call,
        {false, "DebugPrint", {"went on"}},
    };
    qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
    const bool ends = c.out.find("f.qms") == 0;
    EXPECT_EQ(r.out, "1369\n1183\n" + c.out + (ends ? "" : "went on\n")) << c.name << r.err;
    EXPECT_EQ(r.status != 0, ends) << c.name;
  }
}

namespace {

// The applet of the lines, run with the debug output to standard output.
PlayerResult RunLines(const PlayerDir &d, const std::vector<ScriptLine> &lines) {
  qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
  return d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
}

const ScriptArg kAsync = ScriptArg::Table({{"async", 1.0}});

}  // namespace

// While an asynchronous move or transition draws a layer, FreeLayers (keeping the picture or
// not) refuses with 1372 and frees no layer; once it ended, every layer goes.
TEST(E2eLayers, FreeLayersLeavesTheLayersAnAsynchronousDrawHolds) {
  struct Case {
    const char *name;
    ScriptLine holder;
  } cases[] = {
      {"MoveLayer", {false, "MoveLayer", {1, 10, 10, 200, 10, kAsync}, "h"}},
      {"ShowLayerFX", {false, "ShowLayerFX", {2, ScriptArg::Table({{"type", 0.0}, {"async", 1.0}})}, "h"}},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    PlayerResult r = RunLines(d, {
                                     {false, "ExitOnError", {0.0}},
                                     {false, "EnableLayers", {}},
                                     {false, "Box", {10, 10, 20, 20, double(0xFF0000)}},
                                     {false, "Box", {40, 40, 20, 20, double(0x00FF00)}},
                                     c.holder,
                                     {false, "FreeLayers", {}},
                                     {true, "GetLastError", {}},
                                     {false, "FreeLayers", {0.0}},
                                     {true, "GetLastError", {}},
                                     {true, "GetAttribute", {21, 0.0, 6}},
                                     {false, "FinishAsyncDraw", {ScriptArg::Global("h")}},
                                     {false, "FreeLayers", {}},
                                     {true, "GetLastError", {}},
                                     {true, "GetAttribute", {21, 0.0, 6}},
                                 });
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, "1372\n1372\n2\n0\n0\n") << c.name;
  }
}

// A move list's entries that take a layer away refuse with 1372 while an asynchronous move draws
// that layer, as RemoveLayer and Undo do: the layer count stays and the moving layer stays
// where the move put it. Entries that only hide a layer go ahead. Once the move is finished,
// the same list takes the layer away.
TEST(E2eLayers, AMoveListLeavesTheLayerAnAsynchronousMoveDraws) {
  struct Case {
    const char *name;
    ScriptLine entry;  // of list 1
    std::string out;   // error, layers, x of layer 1, visible; then error and layers after the move
  } cases[] = {
      {"REMOVELAYER", {false, "AddMove", {1, 26, 1}}, "1372\n2\n20\n1\n0\n1\n"},
      {"REMOVELAYER by name", {false, "AddMove", {1, 26, "mover"}}, "1372\n2\n20\n1\n0\n1\n"},
      {"UNDO of the brush", {false, "AddMove", {1, 10, 3, 1}}, "1372\n2\n20\n1\n0\n1\n"},
      {"HIDELAYER", {false, "AddMove", {1, 25, 1}}, "0\n2\n20\n0\n0\n2\n"},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    PlayerResult r = RunLines(d, {
                                     {false, "ExitOnError", {0.0}},
                                     {false, "EnableLayers", {}},
                                     {false, "CreateBrush", {1, 20, 10, double(0xFF0000)}},
                                     {false, "DisplayBrush", {1, 10, 10, ScriptArg::Table({{"name", "mover"}})}},
                                     {false, "Box", {100, 100, 20, 20, double(0x00FF00)}},
                                     {false, "MoveBrush", {1, 10, 10, 300, 10, kAsync}, "h"},
                                     {false, "AsyncDrawFrame", {ScriptArg::Global("h")}},
                                     c.entry,
                                     {false, "DoMove", {1}},
                                     {true, "GetLastError", {}},
                                     {true, "GetAttribute", {21, 0.0, 6}},
                                     {true, "GetAttribute", {22, 1, 7}},
                                     {true, "GetAttribute", {22, 1, 10}},
                                     {false, "FinishAsyncDraw", {ScriptArg::Global("h")}},
                                     {false, "DoMove", {1}},
                                     {true, "GetLastError", {}},
                                     {true, "GetAttribute", {21, 0.0, 6}},
                                 });
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

// ModifyLayerFrames changes the frames of an anim layer only: a brush layer whose brush has the
// number of an anim is refused with 1155, like NextFrame, and no copy of that anim is made
// (the script's anims stay one). An anim layer next to it gets its frame.
TEST(E2eLayers, ModifyLayerFramesRefusesALayerThatShowsNoAnim) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
                                   {false, "ExitOnError", {0.0}},
                                   {false, "EnableLayers", {}},
                                   {false, "CreateBrush", {1, 8, 4, double(0xFF0000)}},
                                   {false, "CreateAnim", {1, 1, 4, 4, 2, 2}},
                                   {false, "DisplayBrush", {1, 0.0, 0.0}},
                                   {false, "ModifyLayerFrames", {1, 1}},
                                   {true, "GetLastError", {}},
                                   {false, "NextFrame", {1}},
                                   {true, "GetLastError", {}},
                                   {true, "GetAttribute", {4, 0.0, 60}},
                                   {true, "GetAttribute", {22, 1, 9}},
                                   {false, "DisplayAnimFrame", {1, 20, 0.0, 1}},
                                   {false, "ModifyLayerFrames", {2, 1}},
                                   {true, "GetLastError", {}},
                                   {true, "GetAttribute", {22, 2, 11}},
                                   {false, "RemoveLayer", {1}},
                                   {true, "GetAttribute", {22, 1, 9}},
                               });
  EXPECT_EQ(r.status, 0) << r.err;
  // The anim layer has three frames then (in a copy of its own).
  EXPECT_EQ(r.out, "1155\n1155\n1\n3\n0\n3\n4\n") << r.err;
}

// While an asynchronous move runs on the display, EnableLayers and DisableLayers refuse with
// 1329 and the display keeps its mode (GetAttribute ATTRLAYERSON); after it they switch.
TEST(E2eLayers, LayerModeStaysWhileAnAsynchronousMoveRuns) {
  struct Case {
    const char *name;
    std::vector<ScriptLine> setUp;  // leaves a move in "h"
    const char *command;
    std::string out;
  } cases[] = {
      {"DisableLayers",
       {{false, "EnableLayers", {}},
        {false, "Box", {10, 10, 20, 20, double(0xFF0000)}},
        {false, "MoveLayer", {1, 10, 10, 200, 10, kAsync}, "h"}},
       "DisableLayers",
       "1329\n1\n0\n0\n"},
      {"EnableLayers",
       {{false, "CreateBrush", {1, 8, 4, double(0xFF0000)}},
        {false, "MoveBrush", {1, 0.0, 0.0, 200, 0.0, kAsync}, "h"}},
       "EnableLayers",
       "1329\n0\n0\n1\n"},
  };
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines = {{false, "ExitOnError", {0.0}}};
    lines.insert(lines.end(), c.setUp.begin(), c.setUp.end());
    lines.insert(lines.end(), {
                                  {false, c.command, {}},
                                  {true, "GetLastError", {}},
                                  {true, "GetAttribute", {21, 0.0, 69}},
                                  {false, "FinishAsyncDraw", {ScriptArg::Global("h")}},
                                  {false, c.command, {}},
                                  {true, "GetLastError", {}},
                                  {true, "GetAttribute", {21, 0.0, 69}},
                              });
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

// With layers on, a path drawn with EDGE or SHADOW, or unfilled with a thick line, gives them to
// the layer as a box does: EDGE (green, 3) becomes the border 1, 65280, 3; SHADOW the shadow
// with its colour, size and direction; an outline of width 6 in red a border of 3 in red around
// a line of width 1. GetLayerStyle names the path the layer shows by its id, also after
// SetLayerStyle gave the layer another path.
TEST(E2eLayers, PathLayersTakeTheirEdgeShadowAndOutlineAsTheLayersOwn) {
  const std::string red = std::to_string(0xFF0000);
  struct Case {
    const char *name;
    std::vector<ScriptLine> style;
    std::vector<std::string> keys;
    std::string values;  // of the keys, for the box and then the path
  } cases[] = {
      {"EDGE",
       {{false, "SetFillStyle", {1}}, {false, "SetFormStyle", {64, double(0x00FF00), 3}}},
       {"border", "bordercolor", "bordersize", "shadow"},
       "1 65280 3 0"},
      {"SHADOW",
       {{false, "SetFillStyle", {1}}, {false, "SetFormStyle", {32, double(0x0000FF), 5, 2}}},
       {"shadow", "shadowcolor", "shadowsize", "shadowdir", "border"},
       "1 255 5 2 0"},
      {"an outline of width 6",
       {{false, "SetFillStyle", {0.0}}, {false, "SetLineWidth", {6}}},
       {"border", "bordercolor", "bordersize", "shadow"},
       "1 " + red + " 3 0"},
  };
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines = {
        {false, "EnableLayers", {}},
        {false, "StartPath", {1}},
        {false, "AddCircleToPath", {1, 10, 10, 8}},
        {false, "StartPath", {2}},
        {false, "AddCircleToPath", {2, 6, 6, 5}},
    };
    lines.insert(lines.end(), c.style.begin(), c.style.end());
    lines.insert(lines.end(), {
                                  {false, "Box", {60, 60, 20, 20, double(0xFF0000)}},
                                  {false, "DrawPath", {1, 20, 20, double(0xFF0000)}},
                                  {false, "GetLayerStyle", {1}, "b"},
                                  {false, "GetLayerStyle", {2}, "p"},
                              });
    for (const char *table : {"b", "p"}) {
      ScriptLine print{false, "DebugPrint", {}};
      for (const std::string &key : c.keys) print.args.push_back(ScriptArg::Field(table, key));
      lines.push_back(print);
    }
    lines.insert(lines.end(), {
                                  {false, "DebugPrint", {ScriptArg::Field("p", "id")}},
                                  {false, "SetLayerStyle", {2, ScriptArg::Table({{"id", 2}})}},
                                  {false, "GetLayerStyle", {2}, "p"},
                                  {false, "DebugPrint", {ScriptArg::Field("p", "id")}},
                              });
    PlayerDir d;
    std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, c.values + "\n" + c.values + "\n1\n2\n") << c.name;
  }
}

// An anim layer whose shown frame is removed with ModifyLayerFrames goes back to the first frame
// and shows it: the layer reports frame 1 and steps on to frame 2, and the composed picture has
// the first frame's blue, not the green drawn into the removed third frame.
TEST(E2eLayers, RemovingTheShownFrameOfAnAnimLayerShowsTheFirst) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
                                   {false, "EnableLayers", {}},
                                   {false, "CreateLayer", {10, 10, 4, 4, ScriptArg::Table({{"frames", 3}, {"color", 0xFF}})}},
                                   {false, "SelectLayer", {1, 0.0, 3}},
                                   {false, "Cls", {0x00FF00}},
                                   {false, "EndSelect", {}},
                                   {false, "NextFrame", {1, 100000, 100000, 3}},
                                   {false, "ModifyLayerFrames", {1, -1, 3}},
                                   {false, "GetLayerStyle", {1}, "s"},
                                   {false, "DebugPrint", {ScriptArg::Field("s", "frame")}},
                                   {false, "FreeLayers", {}},
                                   {true, "ReadPixel", {11, 11}},
                                   {false, "CreateLayer", {10, 10, 4, 4, ScriptArg::Table({{"frames", 3}, {"color", 0xFF}})}},
                                   {false, "ModifyLayerFrames", {1, -1, 1}},
                                   {false, "GetLayerStyle", {1}, "s"},
                                   {false, "DebugPrint", {ScriptArg::Field("s", "frame")}},
                                   {false, "NextFrame", {1}},
                                   {false, "GetLayerStyle", {1}, "s"},
                                   {false, "DebugPrint", {ScriptArg::Field("s", "frame")}},
                               });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n255\n1\n2\n") << r.err;
}

// SelectLayer on a shape layer turns it into a layer of a brush made for it; that brush has an
// automatic id, so the layer's "id" is a handle (GetType 9), not a number.
TEST(E2eLayers, ShapeLayerSelectedForDrawingShowsABrushWithAHandle) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
                                   {false, "EnableLayers", {}},
                                   {false, "SetFillStyle", {1}},
                                   {false, "Box", {50, 50, 8, 6, 0xFF00}},
                                   {false, "SelectLayer", {1}},
                                   {false, "Box", {0.0, 0.0, 2, 2, 0xFF}},
                                   {false, "EndSelect", {}},
                                   {false, "GetLayerStyle", {1}, "s"},
                                   {true, "GetType", {ScriptArg::Field("s", "id")}},
                                   {false, "DebugPrint", {ScriptArg::Field("s", "partwidth"), ScriptArg::Field("s", "partheight")}},
                                   {false, "FreeLayers", {}},
                                   {true, "ReadPixel", {50, 50}},
                                   {true, "ReadPixel", {57, 55}},
                               });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "9\n8 6\n255\n65280\n") << r.err;
}

// InsertLayer takes an anim too: its first frame comes in as an ANIM layer at the position
// asked for, placed as DisplayAnimFrame places it (CENTER against the anim's width), hidden
// when asked; NextFrame then steps it, and a missing anim gives its lookup error.
TEST(E2eLayers, InsertLayerOfAnAnimAddsItsFirstFrame) {
  PlayerDir d;
  const double center = -100000;
  PlayerResult r = RunLines(d, {
                                   {false, "EnableLayers", {}},
                                   {false, "CreateBrush", {1, 10, 10, 0xFF0000}},
                                   {false, "SelectBrush", {1}},
                                   {false, "Cls", {0x0000FF}},
                                   {false, "EndSelect", {}},
                                   {false, "DisplayBrush", {1, 0.0, 0.0}},
                                   {false, "CreateBrush", {2, 10, 5, 0x00FF00}},
                                   {false, "SelectBrush", {2}},
                                   {false, "Box", {5, 0.0, 5, 5, 0xFF}},
                                   {false, "EndSelect", {}},
                                   {false, "CreateAnim", {3, 2, 5, 5, 2, 2}},
                                   {false, "InsertLayer", {1, 4, 3, center, 100}},
                                   {false, "InsertLayer", {1, 4, 3, 100, 100, 1}},
                                   {false, "DumpLayers", {}},
                                   {false, "GetLayerStyle", {2}, "s"},
                                   {false, "DebugPrint", {ScriptArg::Field("s", "frame"), ScriptArg::Field("s", "id")}},
                                   {false, "FreeLayers", {}},
                                   {true, "ReadPixel", {317, 100}},
                                   {false, "ExitOnError", {0.0}},
                                   {false, "InsertLayer", {1, 4, 9, 0.0, 0.0}},
                                   {true, "GetLastError", {}},
                               });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Layers: 3\n(1) ANIM #3 ((nil) / \"\") - X: 100 (100) - Y: 100 (100) - Width: 5 (5) - Height: 5 "
                       "(5) - Visible: 0\n(2) ANIM #3 ((nil) / \"\") - X: 317 (317) - Y: 100 (100) - Width: 5 (5) - "
                       "Height: 5 (5) - Visible: 1\n(3) BRUSH #1"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n1 3\n65280\n1176\n"), std::string::npos) << r.out;
}

// FreeLayers keeping the picture while the display's own background picture is selected in
// layer mode keeps what was drawn since the selection too (those layers wait for EndSelect to be
// shown): after EndSelect both brushes are in the background, none is lost.
TEST(E2eLayers, FreeLayersUnderSelectBGPicKeepsWhatTheSelectionDrew) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
                                   {false, "EnableLayers", {}},
                                   {false, "CreateBrush", {1, 20, 10, 0xFF0000}},
                                   {false, "DisplayBrush", {1, 0.0, 0.0}},
                                   {false, "SelectBGPic", {1}},
                                   {false, "DisplayBrush", {1, 50, 0.0}},
                                   {false, "FreeLayers", {}},
                                   {false, "EndSelect", {}},
                                   {true, "ReadPixel", {1, 1}},
                                   {true, "ReadPixel", {51, 1}},
                                   {true, "ReadPixel", {71, 1}},
                               });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string red = std::to_string(0xFF0000);
  EXPECT_EQ(r.out, red + "\n" + red + "\n0\n") << r.err;
}

// FreeLayers dropping the picture takes the layers away and nothing else: a box drawn before
// layers were switched on and a layer that an earlier FreeLayers kept are part of the
// background and stay; the layer dropped never was. Composed from the picture's own pixels
// instead, all three read black.
TEST(E2eLayers, FreeLayersDroppingThePictureKeepsTheBackground) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
                                   {false, "SetFillStyle", {1}},
                                   {false, "Box", {0.0, 0.0, 10, 10, 0x0000FF}},
                                   {false, "EnableLayers", {}},
                                   {false, "CreateBrush", {1, 10, 10, 0xFF0000}},
                                   {false, "DisplayBrush", {1, 20, 0.0}},
                                   {false, "FreeLayers", {}},
                                   {false, "DisplayBrush", {1, 40, 0.0}},
                                   {false, "FreeLayers", {0.0}},
                                   {true, "ReadPixel", {1, 1}},
                                   {true, "ReadPixel", {21, 1}},
                                   {true, "ReadPixel", {41, 1}},
                                   {false, "DumpLayers", {}},
                               });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::to_string(0x0000FF) + "\n" + std::to_string(0xFF0000) + "\n0\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find("Layers: 0\n"), std::string::npos) << r.out;
}

// A position past the end puts the layer on top also when the list is empty: InsertLayer and a
// move list's INSERTBRUSH entry add the brush as layer 1 and succeed (the script runs on with
// ExitOnError on), where looking the new layer up at the position asked for found none.
TEST(E2eLayers, InsertingPastTheEndOfAnEmptyListAddsTheTopLayer) {
  PlayerDir d;
  PlayerResult r = RunLines(d, {
                                   {false, "EnableLayers", {}},
                                   {false, "CreateBrush", {1, 10, 10, 0xFF0000}},
                                   {false, "InsertLayer", {5, 3, 1, 10, 20}},
                                   {false, "DumpLayers", {}},
                                   {false, "FreeLayers", {0.0}},
                                   {false, "AddMove", {1, 24, 1, 30, 40, 9}},
                                   {false, "DoMove", {1}},
                                   {true, "GetAttribute", {22, 1, 7}},
                                   {true, "GetAttribute", {22, 1, 8}},
                                   {true, "GetAttribute", {21, 1, 6}},
                               });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Layers: 1\n(1) BRUSH #1 ((nil) / \"\") - X: 10 (10) - Y: 20 (20) - Width: 10 (10) - Height: "
                       "10 (10) - Visible: 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n30\n40\n1\n"), std::string::npos) << r.out;
}

// Every command that changes a brush in place leaves the layers that show it their own flagged
// copy: the layer now names a brush with a handle (GetType 9), the brush list holds the copy
// beside the brush, the layer's pixels stay red, freeing the script's brush frees it at once
// (the copy stays for the layer) and the copy goes with the last layer. The layer's picture is
// read back through a brush made of it. A failing change
// (PixelateBrush with too large a block) has made the copy before it fails.
TEST(E2eLayers, ChangingAShownBrushGivesTheLayerAFlaggedCopy) {
  constexpr double kBrush = 3, kAttrCount = 60, kMaskType = 28, kLayer = 22;
  const ScriptArg withMask = ScriptArg::Table({{"mask", 1}}), withAlpha = ScriptArg::Table({{"alphachannel", 1}});
  struct Row {
    const char *name;
    ScriptArg options;  // of CreateBrush; nil: none
    std::vector<ScriptLine> change;
  };
  const Row rows[] = {
      {"ScaleBrush", ScriptArg::Nil(), {{false, "ScaleBrush", {1, 10, 10}}}},
      {"TintBrush", ScriptArg::Nil(), {{false, "TintBrush", {1, 0xFF, 128}}}},
      {"ReplaceColors",
       ScriptArg::Nil(),
       {{false, "CreateBrush", {2, 2, 1, 0xFF0000}},
        {false, "WriteBrushPixel", {2, 1, 0.0, 0x00FF00}},
        {false, "BrushToRGBArray", {2}, "t"},
        {false, "FreeBrush", {2}},
        {false, "ReplaceColors", {1, ScriptArg::Global("t")}}}},
      {"InvertBrush", ScriptArg::Nil(), {{false, "InvertBrush", {1}}}},
      {"FlipBrush", ScriptArg::Nil(), {{false, "FlipBrush", {1, 1}}}},
      {"MixBrush",
       ScriptArg::Nil(),
       {{false, "CreateBrush", {2, 5, 5, 0xFF}}, {false, "MixBrush", {1, 2, 128}}, {false, "FreeBrush", {2}}}},
      {"BrushToGray", ScriptArg::Nil(), {{false, "BrushToGray", {1}}}},
      {"SetBrushTransparency", ScriptArg::Nil(), {{false, "SetBrushTransparency", {1, 0xFF0000}}}},
      {"DeleteAlphaChannel", withAlpha, {{false, "DeleteAlphaChannel", {1}}}},
      {"CropBrush", ScriptArg::Nil(), {{false, "CropBrush", {1, 0.0, 0.0, 5, 5}}}},
      {"InvertMask", withMask, {{false, "InvertMask", {1}}}},
      {"InvertAlphaChannel", withAlpha, {{false, "InvertAlphaChannel", {1}}}},
      {"FloodFill", ScriptArg::Nil(), {{false, "FloodFill", {1, 0.0, 0.0, 0xFF, 0x00FF00}}}},
      {"DeleteMask", withMask, {{false, "DeleteMask", {1}}}},
      {"BlurBrush", ScriptArg::Nil(), {{false, "BlurBrush", {1, 2}}}},
      {"EmbossBrush", ScriptArg::Nil(), {{false, "EmbossBrush", {1, 1}}}},
      {"EdgeBrush", ScriptArg::Nil(), {{false, "EdgeBrush", {1, 1}}}},
      {"SharpenBrush", ScriptArg::Nil(), {{false, "SharpenBrush", {1, 1}}}},
      {"SolarizeBrush", ScriptArg::Nil(), {{false, "SolarizeBrush", {1, 128}}}},
      {"GammaBrush", ScriptArg::Nil(), {{false, "GammaBrush", {1, 2, 2, 2}}}},
      {"ContrastBrush", ScriptArg::Nil(), {{false, "ContrastBrush", {1, 1}}}},
      {"ModulateBrush", ScriptArg::Nil(), {{false, "ModulateBrush", {1, 50, 100, 100}}}},
      {"SepiaToneBrush", ScriptArg::Nil(), {{false, "SepiaToneBrush", {1, 128}}}},
      {"CharcoalBrush", ScriptArg::Nil(), {{false, "CharcoalBrush", {1, 1}}}},
      {"SwirlBrush", ScriptArg::Nil(), {{false, "SwirlBrush", {1, 90}}}},
      {"PixelateBrush", ScriptArg::Nil(), {{false, "PixelateBrush", {1, 4}}}},
      {"PixelateBrush refused",
       ScriptArg::Nil(),
       {{false, "ExitOnError", {0.0}}, {false, "PixelateBrush", {1, 99}}, {true, "GetLastError", {}},
        {false, "ExitOnError", {1}}}},
      {"BrushToMonochrome", ScriptArg::Nil(), {{false, "BrushToMonochrome", {1}}}},
      {"OilPaintBrush", ScriptArg::Nil(), {{false, "OilPaintBrush", {1, 1}}}},
      {"WaterRippleBrush", ScriptArg::Nil(), {{false, "WaterRippleBrush", {1}}}},
      {"TransformBrush", ScriptArg::Nil(), {{false, "TransformBrush", {1, 1, 0.0, 0.0, 2}}}},
      {"RotateBrush", ScriptArg::Nil(), {{false, "RotateBrush", {1, 90}}}},
      {"TrimBrush", withMask, {{false, "TrimBrush", {1}}}},
      {"ChangeBrushTransparency", ScriptArg::Nil(), {{false, "ChangeBrushTransparency", {1, kMaskType}}}},
      {"WriteBrushPixel", ScriptArg::Nil(), {{false, "WriteBrushPixel", {1, 0.0, 0.0, 0xFF}}}},
      {"PerspectiveDistortBrush",
       ScriptArg::Nil(),
       {{false, "PerspectiveDistortBrush", {1, 2, 0.0, 20, 0.0, 20, 20, 0.0, 20}}}},
      {"ArcDistortBrush", ScriptArg::Nil(), {{false, "ArcDistortBrush", {1, 90}}}},
      {"PolarDistortBrush", ScriptArg::Nil(), {{false, "PolarDistortBrush", {1}}}},
      {"BarrelDistortBrush", ScriptArg::Nil(), {{false, "BarrelDistortBrush", {1, 0.1, 0.0, 0.0, 1}}}},
      {"drawn into with SelectBrush",
       ScriptArg::Nil(),
       {{false, "SelectBrush", {1}}, {false, "Cls", {0xFF}}, {false, "EndSelect", {}}}},
      {"drawn into with SelectMask",
       ScriptArg::Nil(),
       {{false, "SelectMask", {1}}, {false, "Cls", {0.0}}, {false, "EndSelect", {}}}},
  };
  std::vector<ScriptLine> lines = {{false, "EnableLayers", {}}};
  std::string want;
  for (const Row &row : rows) {
    lines.push_back({false, "DebugPrint", {row.name}});
    std::vector<ScriptArg> create = {1, 20, 20, 0xFF0000};
    if (!row.options.nil) create.push_back(row.options);
    lines.push_back({false, "CreateBrush", create});
    lines.push_back({false, "DisplayBrush", {1, 10, 10}});
    lines.insert(lines.end(), row.change.begin(), row.change.end());
    lines.push_back({false, "GetLayerStyle", {1}, "s"});
    lines.push_back({true, "GetType", {ScriptArg::Field("s", "id")}});
    lines.push_back({true, "GetAttribute", {kBrush, 0.0, kAttrCount}});
    lines.push_back({false, "ConvertToBrush", {kLayer, 1, 9}});
    lines.push_back({true, "ReadBrushPixel", {9, 1, 1}});
    lines.push_back({false, "FreeBrush", {9}});
    lines.push_back({false, "FreeBrush", {1}});
    lines.push_back({true, "GetAttribute", {kBrush, 0.0, kAttrCount}});
    lines.push_back({false, "FreeLayers", {}});
    lines.push_back({true, "GetAttribute", {kBrush, 0.0, kAttrCount}});
    const std::string refused = std::string(row.name).find("refused") != std::string::npos ? "1055\n" : "";
    // The layer's picture is still the red brush with its planes as made.
    const char *plane = row.options.nil ? "-1" : row.options.fields[0].first == "mask" ? "1" : "255";
    want += std::string(row.name) + "\n" + refused + "9\n2\n" + std::to_string(0xFF0000) + " " + plane + "\n1\n0\n";
  }
  PlayerDir d;
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want) << r.err;
}

// Only layers that show the brush get a copy, and only once: a brush no layer shows changes
// alone, a second change after the copy makes none, and a brush shown again is copied again
// for its new layer. Each layer keeps the picture it was drawn with (cyan, then the grey of
// red), and the copies go with their layers while the script's brush stays.
TEST(E2eLayers, AShownBrushIsCopiedOncePerShowing) {
  constexpr double kBrush = 3, kAttrCount = 60, kLayer = 22;
  const ScriptLine count = {true, "GetAttribute", {kBrush, 0.0, kAttrCount}};
  PlayerDir d;
  PlayerResult r = RunLines(d, {
                                   {false, "EnableLayers", {}},
                                   {false, "CreateBrush", {1, 20, 20, 0xFF0000}},
                                   {false, "InvertBrush", {1}},
                                   count,
                                   {false, "DisplayBrush", {1, 0.0, 0.0}},
                                   {false, "InvertBrush", {1}},
                                   {false, "BrushToGray", {1}},
                                   count,
                                   {false, "DisplayBrush", {1, 30, 0.0}},
                                   {false, "TintBrush", {1, 0xFF, 255}},
                                   {false, "GetLayerStyle", {2}, "s"},
                                   {true, "GetType", {ScriptArg::Field("s", "id")}},
                                   count,
                                   {false, "ConvertToBrush", {kLayer, 1, 9}},
                                   {false, "ConvertToBrush", {kLayer, 2, 10}},
                                   {true, "ReadBrushPixel", {9, 1, 1}},
                                   {true, "ReadBrushPixel", {10, 1, 1}},
                                   {false, "FreeBrush", {9}},
                                   {false, "FreeBrush", {10}},
                                   {false, "FreeLayers", {}},
                                   count,
                               });
  EXPECT_EQ(r.status, 0) << r.err;
  // Grey of pure red: 0.299 x 255, truncated.
  EXPECT_EQ(r.out, "1\n2\n9\n3\n" + std::to_string(0x00FFFF) + " -1\n" + std::to_string(0x4C4C4C) + " -1\n1\n") << r.err;
}

// A layer of a brush part drawn into with SelectLayer draws into a brush of its own: two part
// layers of one brush keep what each was given (blue, green), and a part layer whose brush was
// inverted since it was drawn still shows the red it was drawn with after a selection.
TEST(E2eLayers, PartLayersDrawnIntoKeepBrushesOfTheirOwn) {
  constexpr double kLayer = 22;
  std::vector<ScriptLine> lines = {{false, "EnableLayers", {}}, {false, "CreateBrush", {1, 20, 20, 0xFF0000}}};
  const std::vector<ScriptLine> twoParts = {{false, "DisplayBrushPart", {1, 5, 5, 10, 10, 10, 10}},
                                            {false, "DisplayBrushPart", {1, 5, 5, 50, 10, 10, 10}}};
  auto show = [&](double position) {
    lines.push_back({false, "ConvertToBrush", {kLayer, position, 9}});
    lines.push_back({true, "ReadBrushPixel", {9, 1, 1}});
  };
  lines.insert(lines.end(), twoParts.begin(), twoParts.end());
  for (double position : {1.0, 2.0}) {
    lines.push_back({false, "SelectLayer", {position}});
    lines.push_back({false, "Cls", {double(position == 1 ? 0x0000FF : 0x00FF00)}});
    lines.push_back({false, "EndSelect", {}});
  }
  show(1), show(2);
  lines.push_back({false, "FreeLayers", {}});
  lines.insert(lines.end(), twoParts.begin(), twoParts.end());
  lines.push_back({false, "InvertBrush", {1}});
  lines.push_back({false, "SelectLayer", {2}});
  lines.push_back({false, "EndSelect", {}});
  show(2);
  PlayerDir d;
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(0x0000FF) + " -1\n" + std::to_string(0x00FF00) + " -1\n" + std::to_string(0xFF0000) +
                       " -1\n")
      << r.err;
}

// SelectLayer on a layer of a red 40 x 40 brush shown at (10, 10) draws a white 20 x 20 box at
// its corner into a brush the layer alone shows: a copy while the script holds the brush or
// another layer shows it, the brush itself when the script freed it and no other layer shows it.
// The layer's "id" is then that brush's handle (GetType 9), and what was drawn stays when the
// layer's picture is made anew from its brush: by the part keys of SetLayerStyle, a second
// SelectLayer (which makes no further copy), or a display that scales its layers. The script's
// brush and the other layer stay red; the copy goes with the layer (FreeLayers). Read back: the
// layer's picture (ConvertToBrush) at (5, 5) in the box and (25, 25) outside it.
TEST(E2eLayers, ABrushLayerDrawnIntoKeepsTheDrawingInABrushOfItsOwn) {
  constexpr double kBrush = 3, kAttrCount = 60, kLayer = 22, kRed = 0xFF0000, kWhite = 0xFFFFFF;
  const ScriptLine partKeys = {
      false, "SetLayerStyle",
      {2, ScriptArg::Table({{"partx", 0.0}, {"party", 0.0}, {"partwidth", 30}, {"partheight", 30}})}};
  const ScriptArg scaled = ScriptArg::Table({{"scalemode", 2}, {"scalewidth", 1280}, {"scaleheight", 960}});
  struct Row {
    const char *name;
    bool underneath;                 // layer 1 shows the brush too (else a blue box)
    bool freed;                      // FreeBrush(1) once the layers show it
    std::vector<ScriptLine> before;  // what comes before the layers are shown
    std::vector<ScriptLine> after;   // what follows EndSelect
    int brushes;                     // brushes in the list after the drawing
  };
  const Row rows[] = {
      {"held by the script", false, false, {}, {}, 2},
      {"part keys", false, false, {}, {partKeys}, 2},
      {"selected again", false, false, {}, {{false, "SelectLayer", {2}}, {false, "EndSelect", {}}, partKeys}, 2},
      {"display scaling its layers",
       false,
       false,
       {{false, "SetDisplayAttributes", {scaled}}},
       {{false, "SetDisplayAttributes", {ScriptArg::Table({{"scalewidth", 960}, {"scaleheight", 720}})}},
        {false, "SetDisplayAttributes", {ScriptArg::Table({{"scalemode", 0.0}})}}},
       2},
      {"another layer shows the brush", true, false, {}, {partKeys}, 2},
      {"freed, shown by this layer alone", false, true, {}, {partKeys}, 1},
      {"freed, shown by another layer too", true, true, {}, {partKeys}, 2},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ScriptLine> lines = row.before;
    lines.insert(lines.end(), {{false, "EnableLayers", {}},
                               {false, "SetFillStyle", {1}},
                               {false, "CreateBrush", {1, 40, 40, kRed}},
                               row.underneath ? ScriptLine{false, "DisplayBrush", {1, 60, 10}}
                                              : ScriptLine{false, "Box", {100, 100, 5, 5, 0x0000FF}},
                               {false, "DisplayBrush", {1, 10, 10}}});
    if (row.freed) lines.push_back({false, "FreeBrush", {1}});
    lines.insert(lines.end(), {{false, "SelectLayer", {2}},
                               {false, "Box", {0.0, 0.0, 20, 20, kWhite}},
                               {false, "EndSelect", {}}});
    lines.insert(lines.end(), row.after.begin(), row.after.end());
    lines.insert(lines.end(), {{false, "GetLayerStyle", {2}, "s"},
                               {true, "GetType", {ScriptArg::Field("s", "id")}},
                               {true, "GetAttribute", {kBrush, 0.0, kAttrCount}},
                               {false, "ConvertToBrush", {kLayer, 2, 9}},
                               {true, "ReadBrushPixel", {9, 5, 5}},
                               {true, "ReadBrushPixel", {9, 25, 25}},
                               {false, "FreeBrush", {9}}});
    if (row.underneath)
      lines.insert(lines.end(), {{false, "ConvertToBrush", {kLayer, 1, 9}},
                                 {true, "ReadBrushPixel", {9, 5, 5}},
                                 {false, "FreeBrush", {9}}});
    if (!row.freed) lines.push_back({true, "ReadBrushPixel", {1, 5, 5}});
    lines.push_back({false, "FreeLayers", {}});
    lines.push_back({true, "GetAttribute", {kBrush, 0.0, kAttrCount}});
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    const std::string red = std::to_string(0xFF0000) + " -1\n", white = std::to_string(0xFFFFFF) + " -1\n";
    std::string want = "9\n" + std::to_string(row.brushes) + "\n" + white + red;
    if (row.underneath) want += red;
    if (!row.freed) want += red;
    want += row.freed ? "0\n" : "1\n";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want) << r.err;
  }
}

// SelectMask and SelectAlphaChannel of a layer (object type LAYER) whose picture has no mask or
// alpha channel give that picture a fully visible mask or an opaque alpha channel before the
// first drawing, as they do for a brush, and the layer then shows what was drawn. A green layer
// of each kind at (10, 10) gets a 3 x 3 box drawn at its top-left corner, made invisible (mask
// mode MASKINVISIBLE) or given the alpha 50 (SetAlphaIntensity). The layer's picture read back
// with ConvertToBrush has the box's bit clear or its alpha 50 at (1, 1) and the new plane's
// full value outside the box at (8, 1); on the display the box is the black picture or green
// blended at 50 over black, 255 x 50 >> 8 = 49 (the scaled layer's box is 6 x 6).
TEST(E2eLayers, DrawingIntoALayersMaskOrAlphaChannelMakesThePlaneFirst) {
  constexpr double kLayer = 22, kGreen = 0x00FF00;
  struct Kind {
    const char *name;
    ScriptLine show;
    double frame;  // the anim layer's frame, else 0
  };
  const Kind kinds[] = {
      {"a brush layer", {false, "DisplayBrush", {1, 10, 10}}, 0},
      {"a scaled brush layer",
       {false, "DisplayBrush", {1, 10, 10, ScriptArg::Table({{"scalex", 2}, {"scaley", 2}})}}, 0},
      {"a brush part layer", {false, "DisplayBrushPart", {1, 0.0, 0.0, 10, 10, 10, 10}}, 0},
      {"a picture part layer", {false, "DisplayBGPicPart", {2, 0.0, 0.0, 10, 10, 10, 10}}, 0},
      {"an anim frame layer", {false, "DisplayAnimFrame", {3, 10, 10, 2}}, 2},
      {"a box layer", {false, "Box", {10, 10, 10, 10, kGreen}}, 0},
  };
  struct Plane {
    const char *select;
    ScriptLine set, reset;
    uint32_t inBox, outside;  // ReadBrushPixel's second result
    uint32_t shownInBox;      // the display's pixel in the box
  };
  const Plane planes[] = {
      {"SelectMask", {false, "SetMaskMode", {1}}, {false, "SetMaskMode", {0.0}}, 0, 1, 0x000000},
      {"SelectAlphaChannel", {false, "SetAlphaIntensity", {50}}, {false, "SetAlphaIntensity", {-1}}, 50, 255,
       0x003100},
  };
  PlayerDir d;
  std::vector<ScriptLine> lines = {{false, "SetFillStyle", {1}},
                                   {false, "CreateBrush", {1, 10, 10, kGreen}},
                                   {false, "CreateBGPic", {2, 10, 10, kGreen}},
                                   {false, "CreateBrush", {5, 20, 10, kGreen}},
                                   {false, "CreateAnim", {3, 5, 10, 10, 2, 2}},
                                   {false, "EnableLayers", {}}};
  std::string want;
  int shot = 0;
  for (const Plane &p : planes)
    for (const Kind &k : kinds) {
      const std::string file = d / ("shot" + std::to_string(shot++) + ".bmp");
      std::vector<ScriptArg> select = {1, kLayer}, convert = {kLayer, 1, 9};
      if (k.frame) select.push_back(k.frame), convert.push_back(k.frame);
      lines.insert(lines.end(), {{false, "DebugPrint", {std::string(p.select) + " of " + k.name}},
                                 k.show,
                                 p.set,
                                 {false, p.select, select},
                                 {false, "Box", {0.0, 0.0, 3, 3, 0.0}},
                                 {false, "EndSelect", {}},
                                 p.reset,
                                 {false, "ConvertToBrush", convert},
                                 {true, "ReadBrushPixel", {9, 1, 1}},
                                 {true, "ReadBrushPixel", {9, 8, 1}},
                                 {false, "FreeBrush", {9}},
                                 {false, "SaveSnapshot", {file, 1}},
                                 {false, "RemoveLayer", {1}}});
      want += std::string(p.select) + " of " + k.name + "\n" + std::to_string(0x00FF00) + " " +
              std::to_string(p.inBox) + "\n" + std::to_string(0x00FF00) + " " + std::to_string(p.outside) + "\n";
    }
  PlayerResult r = RunLines(d, lines);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want) << r.err;
  shot = 0;
  for (const Plane &p : planes)
    for (const Kind &k : kinds) {
      const std::string file = d / ("shot" + std::to_string(shot++) + ".bmp");
      PeerPicture pic;
      ASSERT_TRUE(PeerDecode(file, file + ".ref", &pic)) << p.select << " of " << k.name;
      auto at = [&](int x, int y) {
        const auto *q = reinterpret_cast<const uint8_t *>(pic.rgba.data()) + 4 * (size_t(y) * pic.width + x);
        return uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
      };
      EXPECT_EQ(at(11, 11), p.shownInBox) << p.select << " of " << k.name;
      EXPECT_EQ(at(18, 11), 0x00FF00u) << p.select << " of " << k.name;
    }
}

// Every command that changes a background picture in place leaves the layers that show a part
// of it their own flagged copy: the layer now names a picture with a handle (GetType 9), the
// picture list holds the copy beside the picture, and the part read again from what the layer
// names (SetLayerStyle with a new part rectangle) is still the red right half of the picture
// as it was shown. Freeing the script's picture frees it at once (the copy stays for the
// layer) and the copy goes with the layer. A second change after the copy makes none.
TEST(E2eLayers, ChangingAShownBGPicGivesTheLayerAFlaggedCopy) {
  constexpr double kBGPic = 1, kAttrCount = 60, kLayer = 22;
  struct Row {
    const char *name;
    std::vector<ScriptLine> change;
  };
  const ScriptLine endSelect = {false, "EndSelect", {}};
  const Row rows[] = {
      {"ScaleBGPic", {{false, "ScaleBGPic", {5, 40, 20}}}},
      {"drawn into with SelectBGPic", {{false, "SelectBGPic", {5, 0.0}}, {false, "Cls", {0x00FF00}}, endSelect}},
      {"drawn into with SelectMask", {{false, "SelectMask", {5, kBGPic}}, {false, "Cls", {0.0}}, endSelect}},
      {"drawn into with SelectAlphaChannel",
       {{false, "SelectAlphaChannel", {5, kBGPic}}, {false, "Cls", {0.0}}, endSelect}},
      {"scaled, then drawn into",
       {{false, "ScaleBGPic", {5, 40, 20}}, {false, "SelectBGPic", {5, 0.0}}, {false, "Cls", {0x00FF00}}, endSelect}},
  };
  const ScriptLine count = {true, "GetAttribute", {kBGPic, 0.0, kAttrCount}};
  std::vector<ScriptLine> lines = {{false, "EnableLayers", {}}, count};
  std::string want = "1\n";  // the display's own picture
  for (const Row &row : rows) {
    lines.push_back({false, "DebugPrint", {row.name}});
    // A 20 x 20 picture, blue left of its middle, red right of it, shown whole as a part layer.
    lines.push_back({false, "CreateBGPic", {5, 20, 20, 0xFF0000}});
    lines.push_back({false, "SelectBGPic", {5, 0.0}});
    lines.push_back({false, "Box", {0.0, 0.0, 10, 20, 0x0000FF}});
    lines.push_back(endSelect);
    lines.push_back({false, "DisplayBGPicPart", {5, 0.0, 0.0, 20, 20, 10, 10}});
    lines.insert(lines.end(), row.change.begin(), row.change.end());
    lines.push_back({false, "GetLayerStyle", {1}, "s"});
    lines.push_back({true, "GetType", {ScriptArg::Field("s", "id")}});
    lines.push_back(count);
    lines.push_back({false, "SetLayerStyle", {1, ScriptArg::Table({{"partx", 15}, {"party", 0.0}, {"partwidth", 5},
                                                                   {"partheight", 5}})}});
    lines.push_back({false, "ConvertToBrush", {kLayer, 1, 9}});
    lines.push_back({true, "ReadBrushPixel", {9, 1, 1}});
    lines.push_back({false, "FreeBrush", {9}});
    lines.push_back({false, "FreeBGPic", {5}});
    lines.push_back(count);
    lines.push_back({false, "FreeLayers", {}});
    lines.push_back(count);
    want += std::string(row.name) + "\n9\n3\n" + std::to_string(0xFF0000) + " -1\n2\n1\n";
  }
  PlayerDir d;
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want) << r.err;
}

namespace {

// A 20 x 20 background picture of that number, blue left of its middle and red right of it.
std::vector<ScriptLine> BlueRedPicture(double id) {
  return {{false, "CreateBGPic", {id, 20, 20, 0xFF0000}},
          {false, "SelectBGPic", {id, 0.0}},
          {false, "Box", {0.0, 0.0, 10, 20, 0x0000FF}},
          {false, "EndSelect", {}}};
}

}  // namespace

// A layer that shows a background picture, a part of it or the whole of it, keeps showing that
// picture when the script frees it, or replaces it by making a new picture under its number:
// the layer now names it by a handle (GetType 9), the picture list keeps it beside the new one,
// and a part read from it again (SetLayerStyle with a new part rectangle, columns 8 to 11)
// is still blue, then red. The new picture 7 is green, and a layer made of it shows green.
// Removing the first layer frees the old picture; the new one stays until it is freed.
TEST(E2eLayers, AFreedBGPicLivesOnForTheLayersThatShowIt) {
  constexpr double kBGPic = 1, kAttrCount = 60, kLayer = 22;
  struct Shown {
    const char *name;
    std::vector<double> rect;  // x, y, width, height shown by the layer
  } shown[] = {{"a part", {10, 0.0, 10, 10}}, {"the whole", {0.0, 0.0, 20, 20}}};
  struct Gone {
    const char *name;
    std::vector<ScriptLine> lines;  // old picture 7 goes, a green one is made under its number
  } gone[] = {
      {"freed, then made again", {{false, "FreeBGPic", {7}}, {false, "CreateBGPic", {7, 20, 20, 0x00FF00}}}},
      {"replaced under its number", {{false, "CreateBGPic", {7, 20, 20, 0x00FF00}}}},
  };
  const ScriptLine count = {true, "GetAttribute", {kBGPic, 0.0, kAttrCount}};
  const std::string blue = std::to_string(0x0000FF), red = std::to_string(0xFF0000),
                    green = std::to_string(0x00FF00);
  std::vector<ScriptLine> lines = {{false, "EnableLayers", {}}};
  std::string want;
  for (const Shown &s : shown)
    for (const Gone &g : gone) {
      lines.push_back({false, "DebugPrint", {std::string(s.name) + ", " + g.name}});
      const std::vector<ScriptLine> picture = BlueRedPicture(7);
      lines.insert(lines.end(), picture.begin(), picture.end());
      lines.push_back({false, "DisplayBGPicPart", {7, s.rect[0], s.rect[1], s.rect[2], s.rect[3], 10, 10}});
      lines.insert(lines.end(), g.lines.begin(), g.lines.end());
      lines.push_back(count);
      lines.push_back({false, "GetLayerStyle", {1}, "s"});
      lines.push_back({true, "GetType", {ScriptArg::Field("s", "id")}});
      lines.push_back({false, "SetLayerStyle", {1, ScriptArg::Table({{"partx", 8}, {"party", 0.0},
                                                                     {"partwidth", 4}, {"partheight", 4}})}});
      lines.push_back({false, "ConvertToBrush", {kLayer, 1, 9}});
      lines.push_back({true, "ReadBrushPixel", {9, 1, 1}});
      lines.push_back({true, "ReadBrushPixel", {9, 3, 1}});
      lines.push_back({false, "DisplayBGPicPart", {7, 0.0, 0.0, 4, 4, 50, 50}});
      lines.push_back({false, "ConvertToBrush", {kLayer, 2, 10}});
      lines.push_back({true, "ReadBrushPixel", {10, 1, 1}});
      lines.push_back({false, "FreeBrush", {9}});
      lines.push_back({false, "FreeBrush", {10}});
      lines.push_back({false, "RemoveLayer", {1}});
      lines.push_back(count);
      lines.push_back({false, "FreeLayers", {}});
      lines.push_back({false, "FreeBGPic", {7}});
      lines.push_back(count);
      // The display's own picture, the old 7 and the new 7; then the old one goes with its layer.
      want += std::string(s.name) + ", " + g.name + "\n3\n9\n" + blue + " -1\n" + red + " -1\n" + green +
              " -1\n2\n1\n";
    }
  PlayerDir d;
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want) << r.err;
}

// The picture the script freed goes as soon as the last layer that shows a part of it goes,
// however it goes: removed, all layers freed, pointed at another picture, or freed with the
// picture it lies on (freed while it is not shown, or after the display stopped showing it).
// Before: the display's own picture, 3 (holding the layer, shown), 4 and the freed 7.
TEST(E2eLayers, AFreedBGPicGoesWithTheLastLayerThatShowsIt) {
  constexpr double kBGPic = 1, kAttrCount = 60;
  struct Row {
    const char *name;
    std::vector<ScriptLine> removal;
    int left;  // pictures listed after it
  } rows[] = {
      {"RemoveLayer", {{false, "RemoveLayer", {1}}}, 3},
      {"FreeLayers", {{false, "FreeLayers", {}}}, 3},
      {"FreeLayers keeping the picture", {{false, "FreeLayers", {1}}}, 3},
      {"SetLayerStyle to picture 4", {{false, "SetLayerStyle", {1, ScriptArg::Table({{"id", 4}})}}}, 3},
      {"holder freed while not shown", {{false, "DisplayBGPic", {4}}, {false, "FreeBGPic", {3}}}, 2},
      {"holder freed while shown, then left", {{false, "FreeBGPic", {3}}, {false, "DisplayBGPic", {4}}}, 2},
  };
  const ScriptLine count = {true, "GetAttribute", {kBGPic, 0.0, kAttrCount}};
  for (const Row &row : rows) {
    std::vector<ScriptLine> lines = {{false, "CreateBGPic", {3, 40, 40, 0x808080}},
                                     {false, "CreateBGPic", {4, 40, 40, 0x404040}},
                                     {false, "DisplayBGPic", {3}},
                                     {false, "EnableLayers", {}}};
    const std::vector<ScriptLine> picture = BlueRedPicture(7);
    lines.insert(lines.end(), picture.begin(), picture.end());
    lines.push_back({false, "DisplayBGPicPart", {7, 5, 5, 10, 10, 2, 2}});
    lines.push_back({false, "FreeBGPic", {7}});
    lines.push_back(count);
    lines.insert(lines.end(), row.removal.begin(), row.removal.end());
    lines.push_back(count);
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
    EXPECT_EQ(r.out, "4\n" + std::to_string(row.left) + "\n") << row.name << "\n" << r.err;
  }
}

// A picture whose own layer shows a part of it is not kept by that layer, which goes with it:
// freed while no display shows it, or freed while shown and then left, it leaves the list.
// Before: the display's own picture, 3 and 4; after: the display's own and 4.
TEST(E2eLayers, ABGPicIsNotKeptByItsOwnLayers) {
  constexpr double kBGPic = 1, kAttrCount = 60;
  const ScriptLine count = {true, "GetAttribute", {kBGPic, 0.0, kAttrCount}};
  struct Row {
    const char *name;
    std::vector<ScriptLine> removal;
  } rows[] = {
      {"freed while not shown", {{false, "DisplayBGPic", {4}}, {false, "FreeBGPic", {3}}}},
      {"freed while shown, then left", {{false, "FreeBGPic", {3}}, {false, "DisplayBGPic", {4}}}},
  };
  for (const Row &row : rows) {
    std::vector<ScriptLine> lines = BlueRedPicture(3);
    lines.insert(lines.end(), {{false, "CreateBGPic", {4, 20, 20, 0x404040}},
                               {false, "DisplayBGPic", {3}},
                               {false, "EnableLayers", {}},
                               {false, "DisplayBGPicPart", {3, 0.0, 0.0, 10, 10, 10, 10}},
                               count});
    lines.insert(lines.end(), row.removal.begin(), row.removal.end());
    lines.push_back(count);
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
    EXPECT_EQ(r.out, "3\n2\n") << row.name << "\n" << r.err;
  }
}

// Freed pictures whose layers show parts of each other go together as soon as nothing else
// keeps one of them: neither a display nor a layer of a picture the script still has. The
// script sees the number of pictures after each free (and after the display turns to another
// picture): the display's own picture and 3 to 6 are there before.
TEST(E2eLayers, FreedBGPicsShowingEachOtherGoTogether) {
  constexpr double kBGPic = 1, kAttrCount = 60;
  const ScriptLine count = {true, "GetAttribute", {kBGPic, 0.0, kAttrCount}};
  struct Row {
    const char *name;
    std::vector<std::pair<double, double>> layers;  // a layer of the first shows a part of the second
    double shown;                                   // the display's picture while they are freed
    std::vector<double> freed;
    std::string counts;
  } rows[] = {
      {"two showing each other", {{3, 4}, {4, 3}}, 6, {3, 4}, "5\n3\n3\n"},
      {"three in a ring", {{3, 4}, {4, 5}, {5, 3}}, 6, {3, 4, 5}, "5\n5\n2\n2\n"},
      {"a ring a picture still had shows", {{3, 4}, {4, 3}, {5, 3}}, 6, {3, 4, 5}, "5\n5\n2\n2\n"},
      {"a ring the display shows", {{3, 4}, {4, 3}}, 4, {3, 4}, "5\n5\n3\n"},
  };
  for (const Row &row : rows) {
    std::vector<ScriptLine> lines = {{false, "EnableLayers", {}}};
    for (double n : {3, 4, 5, 6}) lines.push_back({false, "CreateBGPic", {n, 20, 20, 0x808080}});
    for (const auto &[holder, shown] : row.layers) {
      lines.push_back({false, "DisplayBGPic", {holder}});
      lines.push_back({false, "DisplayBGPicPart", {shown, 0.0, 0.0, 10, 10, 2, 2}});
    }
    lines.push_back({false, "DisplayBGPic", {row.shown}});
    for (double n : row.freed) {
      lines.push_back({false, "FreeBGPic", {n}});
      lines.push_back(count);
    }
    lines.push_back({false, "DisplayBGPic", {6}});
    lines.push_back(count);
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
    EXPECT_EQ(r.out, row.counts) << row.name << "\n" << r.err;
  }
}

// A display's own picture goes with the display, and with it its layers: a freed picture that
// only a layer of that picture showed goes too. Before: both displays' own pictures and the
// freed 7; after: display 1's own.
TEST(E2eLayers, AFreedBGPicGoesWithTheDisplayWhoseLayerShowsIt) {
  constexpr double kBGPic = 1, kAttrCount = 60;
  const ScriptLine count = {true, "GetAttribute", {kBGPic, 0.0, kAttrCount}};
  std::vector<ScriptLine> lines = BlueRedPicture(7);
  lines.insert(lines.end(), {{false, "CreateDisplay", {2, ScriptArg::Table({{"width", 40}, {"height", 40}})}},
                             {false, "OpenDisplay", {2}},
                             {false, "SelectDisplay", {2}},
                             {false, "EnableLayers", {}},
                             {false, "DisplayBGPicPart", {7, 5, 5, 10, 10, 2, 2}},
                             {false, "FreeBGPic", {7}},
                             {false, "SelectDisplay", {1}},
                             count,
                             {false, "CloseDisplay", {2}},
                             {false, "FreeDisplay", {2}},
                             count});
  PlayerDir d;
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3\n1\n") << r.err;
}

// Freeing a picture that layers show fails as it always did where it fails: a number no
// picture has any more (1177), the handle a layer names the freed picture by, which the
// script's look-ups do not find (1041), and the picture selected for drawing (1378).
TEST(E2eLayers, FreeingABGPicThatLayersShowRefusesAsBefore) {
  const std::vector<ScriptLine> setup = [] {
    std::vector<ScriptLine> l = BlueRedPicture(7);
    l.insert(l.begin(), {false, "EnableLayers", {}});
    l.push_back({false, "DisplayBGPicPart", {7, 0.0, 0.0, 10, 10, 2, 2}});
    return l;
  }();
  struct Row {
    const char *name;
    std::vector<ScriptLine> before;  // after the layer shows picture 7
    ScriptArg freed;
    std::string code;
  } rows[] = {
      {"freed twice", {{false, "FreeBGPic", {7}}}, 7, "1177"},
      {"by the layer's handle",
       {{false, "FreeBGPic", {7}}, {false, "GetLayerStyle", {1}, "s"}},
       ScriptArg::Field("s", "id"),
       "1041"},
      {"selected for drawing", {{false, "SelectBGPic", {7, 0.0}}}, 7, "1378"},
  };
  for (const Row &row : rows) {
    std::vector<ScriptLine> lines = setup;
    lines.insert(lines.end(), row.before.begin(), row.before.end());
    lines.push_back({false, "ExitOnError", {0.0}});
    lines.push_back({false, "FreeBGPic", {row.freed}});
    lines.push_back({true, "GetLastError", {}});
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
    EXPECT_EQ(r.out, row.code + "\n") << row.name << "\n" << r.err;
  }
}

namespace {

// The display read back from a snapshot: one line per point, "rgb alpha".
std::vector<ScriptLine> SnapshotPixels(const std::vector<std::pair<double, double>> &points) {
  std::vector<ScriptLine> lines = {{false, "SaveSnapshot", {"s.bmp", 1}}, {false, "LoadBrush", {90, "s.bmp"}}};
  for (const auto &[x, y] : points) lines.push_back({true, "ReadBrushPixel", {90, x, y}});
  return lines;
}

}  // namespace

// DisplayBGPicPart's last argument, the layers flag (a number, or the "layers" key of the tags
// table), takes the rectangle with the picture's layers drawn in. The blue display picture 46
// has a red 10 x 10 brush at its corner (a layer with layers on, pixels on the display with them
// off); the green picture 47, never shown, has a layer of the brush at 5, 5, made while layers
// were on. Each part (0, 0, 20 x 20) is drawn at its own place: where the brush lies in the part
// it is red with the flag and shows the bare picture without; beside it the picture shows.
TEST(E2eLayers, BGPicPartTakesThePictureWithItsLayersWhenAsked) {
  const std::string red = std::to_string(0xFF0000) + " -1\n", blue = std::to_string(0x0000FF) + " -1\n",
                    green = std::to_string(0x00FF00) + " -1\n";
  struct Part {
    const char *name;
    double picture;
    ScriptArg flag;  // Nil: left out
    bool taken;      // with the layers drawn in
    double scale;    // the tags' scale
  } parts[] = {
      {"no flag", 46, ScriptArg::Nil(), false, 1},
      {"flag 0", 46, 0.0, false, 1},
      {"flag 1", 46, 1, true, 1},
      {"{layers = 1}", 46, ScriptArg::Table({{"layers", 1}}), true, 1},
      {"{layers = 0}", 46, ScriptArg::Table({{"layers", 0.0}}), false, 1},
      {"unshown, no flag", 47, ScriptArg::Nil(), false, 1},
      {"unshown, flag 1", 47, 1, true, 1},
      {"unshown, {layers = 1, scalex = 2, scaley = 2}", 47,
       ScriptArg::Table({{"layers", 1}, {"scalex", 2}, {"scaley", 2}}), true, 2},
  };
  for (const bool layersOn : {true, false}) {
    std::vector<ScriptLine> lines = {{false, "CreateBGPic", {46, 640, 480, double(0x0000FF)}},
                                     {false, "DisplayBGPic", {46}},
                                     {false, "CreateBrush", {2, 10, 10, double(0xFF0000)}},
                                     {false, "EnableLayers", {}},
                                     {false, "CreateBGPic", {47, 100, 100, double(0x00FF00)}},
                                     {false, "SelectBGPic", {47}},
                                     {false, "DisplayBrush", {2, 5, 5}},
                                     {false, "EndSelect", {}}};
    if (!layersOn) lines.push_back({false, "DisableLayers", {}});
    lines.push_back({false, "DisplayBrush", {2, 0.0, 0.0}});
    std::vector<std::pair<double, double>> points;
    std::string want;
    for (size_t i = 0; i < std::size(parts); i++) {
      const Part &p = parts[i];
      const double dx = 40 + 70 * double(i), dy = 200;
      std::vector<ScriptArg> args = {p.picture, 0.0, 0.0, 20, 20, dx, dy};
      if (!p.flag.nil) args.push_back(p.flag);
      lines.push_back({false, "DisplayBGPicPart", args});
      // The brush's middle in the part, and a point of the part beside the brush.
      const double in = p.picture == 46 ? 5 : 8, beside = p.picture == 46 ? 15 : 2;
      points.push_back({dx + in * p.scale, dy + in * p.scale});
      points.push_back({dx + beside * p.scale, dy + beside * p.scale});
      const std::string &bare = p.picture == 46 ? blue : green;
      want += (p.taken ? red : bare) + bare;
    }
    const std::vector<ScriptLine> read = SnapshotPixels(points);
    lines.insert(lines.end(), read.begin(), read.end());
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << "layers " << layersOn << r.err;
    EXPECT_EQ(r.out, want) << "layers " << layersOn << r.err;
  }
}

// A shape or line drawn turned or scaled keeps that turn and scale in its layer: GetLayerStyle
// reads them back as "rotate" and "scalex", and a later change
// of one of them keeps the other. A filled 60 x 20 shape turned a quarter and then stretched
// twice along its own x axis stands upright, about 20 wide and 120 high; a shape that lost its
// turn would lie flat, 120 wide and 20 high.
TEST(E2eLayers, ShapeLayersKeepTheTurnAndScaleTheyWereDrawnWith) {
  struct Case {
    const char *name;
    ScriptLine draw;
    ScriptArg restyle;
    bool asPath = false;  // drawn as a path (ForcePathUse, the vector plug-in beside the player)
  } cases[] = {
      {"box, turn argument", {false, "Box", {100, 300, 60, 20, double(0xFF0000), 0.0, 90}}, ScriptArg::Table({{"scalex", 2}})},
      {"box, rotate key", {false, "Box", {100, 300, 60, 20, double(0xFF0000), ScriptArg::Table({{"rotate", 90}})}},
       ScriptArg::Table({{"scalex", 2}})},
      {"box, scalex key", {false, "Box", {100, 300, 60, 20, double(0xFF0000), ScriptArg::Table({{"scalex", 2}})}},
       ScriptArg::Table({{"rotate", 90}})},
      {"ellipse, turn argument", {false, "Ellipse", {100, 300, 30, 10, double(0xFF0000), 90}},
       ScriptArg::Table({{"scalex", 2}})},
      {"arc, turn argument", {false, "Arc", {100, 300, 30, 10, 0.0, 359, double(0xFF0000), 1, 90}},
       ScriptArg::Table({{"scalex", 2}})},
      {"line, turn argument", {false, "Line", {100, 300, 159, 300, double(0xFF0000), 3, 90}},
       ScriptArg::Table({{"scalex", 2}})},
      {"line, rotate key", {false, "Line", {100, 300, 159, 300, double(0xFF0000), ScriptArg::Table({{"rotate", 90}})}},
       ScriptArg::Table({{"scalex", 2}})},
      {"box as a path, turn argument", {false, "Box", {100, 300, 60, 20, double(0xFF0000), 0.0, 90}},
       ScriptArg::Table({{"scalex", 2}}), true},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    if (c.asPath) std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
    PlayerResult r = RunLines(d, {{false, "CreateBGPic", {46, 640, 480, double(0x0000FF)}},
                                  {false, "DisplayBGPic", {46}},
                                  {false, "EnableLayers", {}},
                                  {false, "SetFillStyle", {1}},
                                  {false, "ForcePathUse", {c.asPath ? 1.0 : 0.0}},
                                  c.draw,
                                  {false, "SetLayerStyle", {1, c.restyle}},
                                  {false, "GetLayerStyle", {1}, "s"},
                                  {false, "DebugPrint", {ScriptArg::Field("s", "rotate"), ScriptArg::Field("s", "scalex")}},
                                  {true, "GetAttribute", {22, 1, 0.0}},
                                  {true, "GetAttribute", {22, 1, 1}}});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    std::istringstream out(r.out);
    std::string rotate, scalex;
    int width = 0, height = 0;
    out >> rotate >> scalex >> width >> height;
    EXPECT_EQ(rotate + " " + scalex, "90 2") << c.name << "\n" << r.out;
    EXPECT_LE(width, 30) << c.name << "\n" << r.out;
    EXPECT_GE(height, 115) << c.name << "\n" << r.out;
  }
}

// A line whose ends lie off the picture but are turned onto it (half a turn about the right end
// at -10, 50) is drawn where the turn puts it, from -10 to 80; beside it the picture shows.
TEST(E2eLayers, ALineTurnedOntoThePictureIsDrawnThere) {
  std::vector<ScriptLine> lines = {
      {false, "CreateBGPic", {46, 320, 240, double(0x0000FF)}},
      {false, "DisplayBGPic", {46}},
      {false, "EnableLayers", {}},
      {false, "Line", {-100, 50, -10, 50, double(0xFF0000), ScriptArg::Table({{"thickness", 3}, {"rotate", 180}, {"anchorx", 1}})}},
      {true, "GetAttribute", {22, 1, 9}}};
  const std::vector<ScriptLine> read = SnapshotPixels({{40, 50}, {40, 70}});
  lines.insert(lines.end(), read.begin(), read.end());
  PlayerDir d;
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "17\n" + std::to_string(0xFF0000) + " -1\n" + std::to_string(0x0000FF) + " -1\n") << r.err;
}

// A style's "type" key turns a layer of any kind into an anim or a path layer: the layer shows
// the named anim's frame (the first, or the one asked for) or the named path, from its own
// place, and reads the new content back. The old picture goes: a point the old content covered
// and the new one does not is the black picture. The anim is two 30 x 30 frames, red and
// green; the path a filled triangle (0, 0), (60, 0), (0, 60).
TEST(E2eLayers, ALayerOfAnyKindBecomesAnAnimOrAPath) {
  const std::string black = "0 -1\n";
  auto rgb = [](uint32_t c) { return std::to_string(c) + " -1\n"; };
  struct Case {
    const char *name;
    ScriptLine draw;  // the layer, drawn at (x, 100)
    double x;
    ScriptArg style;
    std::string readBack;  // of the keys below
    std::vector<std::string> keys;
    std::pair<double, double> in, gone;  // in the new content; in the old content only
    std::string inColor;
  } cases[] = {
      {"a box becomes the anim",
       {false, "Box", {20, 100, 40, 40, double(0x0000FF)}},
       20,
       ScriptArg::Table({{"type", 4}, {"id", 3}}),
       "3 1",
       {"id", "frame"},
       {35, 115},
       {55, 135},
       rgb(0xFF0000)},
      {"a text becomes the anim's last frame",
       {false, "TextOut", {120, 100, "Wide text here"}},
       120,
       ScriptArg::Table({{"type", 4}, {"id", 3}, {"frame", -1}}),
       "3 2",
       {"id", "frame"},
       {135, 115},
       {},
       rgb(0x00FF00)},
      {"a brush becomes the path",
       {false, "DisplayBrush", {4, 220, 100}},
       220,
       ScriptArg::Table({{"type", 49}, {"id", 1}, {"color", double(0xFF00FF)}}),
       "1 16711935",
       {"id", "color"},
       {225, 105},
       {255, 135},
       rgb(0xFF00FF)},
      {"a circle becomes the path",
       {false, "Circle", {320, 100, 20, double(0x0000FF)}},
       320,
       ScriptArg::Table({{"type", 49}, {"id", 1}, {"color", double(0xFFFF00)}}),
       "1 16776960",
       {"id", "color"},
       {325, 105},
       {352, 132},
       rgb(0xFFFF00)},
  };
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines = {
        {false, "CreateBGPic", {2, 640, 480, 0.0}},
        {false, "DisplayBGPic", {2}},
        {false, "SetFillStyle", {1}},
        {false, "CreateBrush", {9, 60, 30, double(0xFF0000)}},
        {false, "SelectBrush", {9}},
        {false, "Box", {30, 0.0, 30, 30, double(0x00FF00)}},
        {false, "EndSelect", {}},
        {false, "CreateAnim", {3, 9, 30, 30, 2, 2}},
        {false, "CreateBrush", {4, 40, 40, double(0x0000FF)}},
        {false, "StartPath", {1}},
        {false, "MoveTo", {1, 0.0, 0.0}},
        {false, "LineTo", {1, 60, 0.0}},
        {false, "LineTo", {1, 0.0, 60}},
        {false, "ClosePath", {1}},
        {false, "EnableLayers", {}},
        c.draw,
        {false, "SetLayerStyle", {1, c.style}},
        {false, "GetLayerStyle", {1}, "s"},
    };
    ScriptLine print{false, "DebugPrint", {}};
    for (const std::string &key : c.keys) print.args.push_back(ScriptArg::Field("s", key));
    lines.push_back(print);
    std::vector<std::pair<double, double>> points = {c.in};
    std::string want = c.readBack + "\n" + c.inColor;
    if (c.gone.first) points.push_back(c.gone), want += black;
    const std::vector<ScriptLine> read = SnapshotPixels(points);
    lines.insert(lines.end(), read.begin(), read.end());
    PlayerDir d;
    std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, want) << c.name << r.err;
  }
}

// A layer's size follows the size keys of its style per axis: a width or height in pixels sets
// that axis, and the other axis keeps its scale, whether a percentage ("50%") or an earlier
// "scalex" gave it; a size of the object's own on both axes leaves the scales. A red 40 x 20 brush
// at (20, 20): the points just inside its new far corner are red, the points just past its
// right and bottom edges are the black picture.
TEST(E2eLayers, SizeKeysSetEachAxisByItself) {
  struct Case {
    const char *name;
    std::vector<ScriptArg> styles;
    int width, height;
  } cases[] = {
      {"width 50% and height 40", {ScriptArg::Table({{"width", "50%"}, {"height", 40}})}, 20, 40},
      {"scalex 2, then height 40", {ScriptArg::Table({{"scalex", 2}}), ScriptArg::Table({{"height", 40}})}, 80, 40},
      {"height 150%, then width 60", {ScriptArg::Table({{"height", "150%"}}), ScriptArg::Table({{"width", 60}})},
       60, 30},
      {"width 60 and height 30", {ScriptArg::Table({{"width", 60}, {"height", 30}})}, 60, 30},
      {"scalex 2 and scaley 3", {ScriptArg::Table({{"scalex", 2}, {"scaley", 3}})}, 80, 60},
  };
  const std::string red = std::to_string(0xFF0000) + " -1\n", black = "0 -1\n";
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines = {
        {false, "CreateBGPic", {2, 640, 480, 0.0}},
        {false, "DisplayBGPic", {2}},
        {false, "EnableLayers", {}},
        {false, "CreateBrush", {3, 40, 20, double(0xFF0000)}},
        {false, "DisplayBrush", {3, 20, 20}},
    };
    for (const ScriptArg &style : c.styles) lines.push_back({false, "SetLayerStyle", {1, style}});
    const double right = 20 + c.width, bottom = 20 + c.height;
    const std::vector<ScriptLine> read =
        SnapshotPixels({{right - 2, bottom - 2}, {right + 1, 22}, {22, bottom + 1}});
    lines.insert(lines.end(), read.begin(), read.end());
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, red + black + black) << c.name << r.err;
  }
}

// Part layers keep the part they show when the brush or picture they come from is freed, and
// when the display then scales its layers: their picture, the shadow cast by the part's alpha
// shape and the border around the part stay where the rules put them. Brush 1 is red, blue
// from x 50, and visible only in (50, 50, 30 x 30); picture 11 is red, blue from x 50. The part
// of the brush from (40, 40) at 10, 10 shows its visible square at 20..49, blue, with a black
// shadow shifted east by its size; the 20 x 20 part of the picture from (40, 40) at 100, 10 is red
// then blue, in a green border. After both sources are freed the shadow and border are set anew
// (size 8 and width 4); on a display that scales layers twice, each length doubles (the shadow's
// shift is trunc(size x 2)). Each point is read in the middle of its scaled pixel.
TEST(E2eLayers, PartLayersKeepTheirPartWhenTheSourceGoesAndTheDisplayScales) {
  const std::string white = std::to_string(0xFFFFFF) + " -1\n", red = std::to_string(0xFF0000) + " -1\n",
                    blue = std::to_string(0x0000FF) + " -1\n", green = std::to_string(0x00FF00) + " -1\n",
                    black = "0 -1\n";
  std::vector<ScriptLine> lines = {
      {false, "CreateBGPic", {10, 320, 240, double(0xFFFFFF)}},
      {false, "CreateBrush", {1, 100, 100, double(0xFF0000), ScriptArg::Table({{"alphachannel", 1}, {"clear", 1}})}},
      {false, "SetFillStyle", {1}},
      {false, "SelectAlphaChannel", {1}},
      {false, "Box", {50, 50, 30, 30, 0.0}},
      {false, "EndSelect", {}},
      {false, "SelectBrush", {1}},
      {false, "Box", {50, 0.0, 50, 100, double(0x0000FF)}},
      {false, "EndSelect", {}},
      {false, "CreateBGPic", {11, 100, 100, double(0xFF0000)}},
      {false, "SelectBGPic", {11, 0.0}},
      {false, "Box", {50, 0.0, 50, 100, double(0x0000FF)}},
      {false, "EndSelect", {}},
      {false, "DisplayBGPic", {10}},
      {false, "EnableLayers", {}},
      {false, "DisplayBrushPart", {1, 40, 40, 10, 10, 50, 50}},
      {false, "SetLayerShadow", {1, 1, 0.0, 1, 6, 2, 0.3}},
      {false, "DisplayBGPicPart", {11, 40, 40, 20, 20, 100, 10}},
      {false, "SetLayerBorder", {2, 1, double(0x00FF00), 3}},
  };
  struct Point {
    double x, y;
    const std::string &colour;
  };
  // The points at scale 1: inside the square, the part's clear corner, the shadow east of the
  // square, the picture part's red and blue halves, its border left and right.
  auto read = [&](int n, double scale, double shadow, double border) {
    const Point points[] = {{35, 35, blue},
                            {15, 15, white},
                            {49 + shadow - 1, 35, black},
                            {105, 20, red},
                            {115, 20, blue},
                            {100 - border, 20, green},
                            {119 + border, 20, green}};
    const std::string file = "s" + std::to_string(n) + ".bmp";
    lines.push_back({false, "SaveSnapshot", {file, 1}});
    lines.push_back({false, "LoadBrush", {90.0 + n, file}});
    std::string want;
    for (const Point &p : points) {
      lines.push_back({true, "ReadBrushPixel", {90.0 + n, p.x * scale + scale / 2, p.y * scale + scale / 2}});
      want += p.colour;
    }
    return want;
  };
  std::string want = read(0, 1, 6, 3);
  lines.push_back({false, "FreeBrush", {1}});
  lines.push_back({false, "FreeBGPic", {11}});
  lines.push_back({false, "SetLayerShadow", {1, 1, 0.0, 1, 8, 2, 0.3}});
  lines.push_back({false, "SetLayerBorder", {2, 1, double(0x00FF00), 4}});
  want += read(1, 1, 8, 4);
  lines.push_back({false, "SetDisplayAttributes",
                   {ScriptArg::Table({{"scalemode", 2}, {"scalewidth", 640}, {"scaleheight", 480}})}});
  want += read(2, 2, 8, 4);
  PlayerDir d;
  PlayerResult r = RunLines(d, lines);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want) << r.err;
}

// GetLayerStyle while a Select* output is active reads the display's own layers, whether the
// layer is named by its position or by its name: the selected brush, mask or alpha channel has
// no layers of its own, so a name must not be looked for there.
TEST(E2eLayers, GetLayerStyleUnderASelectionFindsTheDisplaysLayerByName) {
  struct Case {
    const char *select;  // "" for none
  } cases[] = {{""}, {"SelectBrush"}, {"SelectMask"}, {"SelectAlphaChannel"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(*c.select ? c.select : "no selection");
    std::vector<ScriptLine> lines = {
        {false, "EnableLayers", {}},
        {false, "CreateLayer", {12, 34, 20, 20, ScriptArg::Table({{"color", 0xFF0000}, {"name", "Red"}})}},
        {false, "CreateLayer", {56, 7, 20, 20, ScriptArg::Table({{"name", "Top"}})}},
        {false, "CreateBrush", {9, 4, 4, 0.0, ScriptArg::Table({{"mask", 1}})}},
        {false, "CreateBrush", {8, 4, 4, 0.0, ScriptArg::Table({{"alphachannel", 1}})}},
    };
    if (std::string(c.select) == "SelectAlphaChannel") lines.push_back({false, c.select, {8}});
    else if (*c.select) lines.push_back({false, c.select, {9}});
    for (const char *layer : {"red", "Top"}) {
      lines.push_back({false, "GetLayerStyle", {layer}, "s"});
      lines.push_back({false, "DebugPrint", {ScriptArg::Field("s", "x"), ScriptArg::Field("s", "y"), ScriptArg::Field("s", "z")}});
    }
    lines.push_back({false, "GetLayerStyle", {2}, "s"});
    lines.push_back({false, "DebugPrint", {ScriptArg::Field("s", "name")}});
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "12 34 1\n56 7 2\nTop\n") << r.err;
  }
}

// The clip-transform switch says whether a layer's clip region follows the layer's transform,
// also when it is set after the layer was scaled. A red 40 x 40 brush at 10, 10 is clipped by
// the box (0, 0, 130 x 30) and scaled twice (10..89 on the picture): with the region following,
// it reads 0..259 x 0..59, so the point 50, 50 is red; with the region kept, the layer shows
// only down to row 29, so 50, 50 is black. The point 50, 20 is red either way.
TEST(E2eLayers, TheClipTransformSwitchTakesEffectWhenSetAfterAScale) {
  const ScriptArg clipScaled = ScriptArg::Table({{"clipregion", 1}, {"scalex", 2}, {"scaley", 2}});
  const ScriptArg keep = ScriptArg::Table({{"nocliptransform", 1}}), follow = ScriptArg::Table({{"nocliptransform", 0.0}});
  struct Case {
    const char *name;
    std::vector<ScriptArg> styles;
    bool regionFollows;
  } cases[] = {
      {"clip and scale", {clipScaled}, true},
      {"clip and scale, then the switch on", {clipScaled, keep}, false},
      {"switch on, then clip and scale", {keep, clipScaled}, false},
      {"switch on, clip and scale, then the switch off", {keep, clipScaled, follow}, true},
      {"clip and scale, the switch on, then off", {clipScaled, keep, follow}, true},
  };
  const std::string red = std::to_string(0xFF0000) + " -1\n", black = "0 -1\n";
  for (const Case &c : cases) {
    std::vector<ScriptLine> lines = {
        {false, "CreateBGPic", {2, 320, 240, 0.0}},
        {false, "DisplayBGPic", {2}},
        {false, "EnableLayers", {}},
        {false, "CreateBrush", {3, 40, 40, double(0xFF0000)}},
        {false, "DisplayBrush", {3, 10, 10}},
        {false, "CreateClipRegion", {1, 14, 0.0, 0.0, 130, 30}},
    };
    for (const ScriptArg &style : c.styles) lines.push_back({false, "SetLayerStyle", {1, style}});
    const std::vector<ScriptLine> read = SnapshotPixels({{50, 20}, {50, 50}, {50, 70}});
    lines.insert(lines.end(), read.begin(), read.end());
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, red + (c.regionFollows ? red : black) + black) << c.name << r.err;
  }
}

namespace {

// A list from index 1, as the Polygon command takes its points.
ScriptArg ListFromOne(const std::vector<ScriptArg> &items) {
  std::vector<ScriptArg> all = {ScriptArg::Nil()};
  all.insert(all.end(), items.begin(), items.end());
  return ScriptArg::List(all);
}

// Whether (x, y) lies inside the closed polygon (even-odd), and its distance from the outline.
bool InsidePolygon(const std::vector<std::pair<double, double>> &p, double x, double y, double *edge) {
  bool in = false;
  *edge = 1e9;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    const auto [xi, yi] = p[i];
    const auto [xj, yj] = p[j];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    const double dx = xj - xi, dy = yj - yi, len = dx * dx + dy * dy;
    const double t = len ? std::clamp(((x - xi) * dx + (y - yi) * dy) / len, 0.0, 1.0) : 0;
    *edge = std::min(*edge, std::hypot(x - xi - t * dx, y - yi - t * dy));
  }
  return in;
}

}  // namespace

// The "vertices" of a polygon layer's style redraw it as the Polygon command draws those points:
// from index 0 as GetLayerStyle gives them, or from index 1 as Polygon takes them; a missing
// word counts as 0 and the list ends at the first missing x; the polygon is closed (the first
// point again, unless the last is that point already), and "x", "y" place its smallest point.
// The layer starts as Polygon(20, 20, {10, 10, 50, 10, 30, 40}): a red triangle at 30, 30. Each
// picture is judged against the polygon filled from its points, away from its outline.
TEST(E2eLayers, PolygonLayerVerticesRedrawTheShapeTheyGive) {
  using Shape = std::vector<std::pair<double, double>>;
  const ScriptArg square = ScriptArg::Table({{"x", 100}, {"y", 50},
                                             {"vertices", ListFromOne({0.0, 0.0, 40, 0.0, 40, 30, 0.0, 30})}});
  struct Case {
    const char *name;
    std::vector<ScriptLine> restyle;
    std::string placed;  // x, y and numvertices read back
    Shape shape;
  } cases[] = {
      {"from index 1", {{false, "SetLayerStyle", {1, square}}}, "100 50 5", {{100, 50}, {140, 50}, {140, 80}, {100, 80}}},
      {"from index 0, placed by the smallest point",
       {{false, "SetLayerStyle",
         {1, ScriptArg::Table({{"x", 100}, {"y", 50}, {"vertices", ScriptArg::List({10, 20, 70, 20, 40, 60})}})}}},
       "110 70 4",
       {{110, 70}, {170, 70}, {140, 110}}},
      {"a missing y is 0",
       {{false, "SetLayerStyle", {1, ScriptArg::Table({{"vertices", ScriptArg::List({0.0, 30, 40, 30, 20})}})}}},
       "30 30 4",
       {{30, 60}, {70, 60}, {50, 30}}},
      {"the list ends at the first missing x",
       {{false, "SetLayerStyle",
         {1, ScriptArg::Table({{"x", 200},
                               {"y", 100},
                               {"vertices", ScriptArg::List({0.0, 0.0, 40, 0.0, 40, 40, ScriptArg::Nil(),
                                                             ScriptArg::Nil(), 0.0, 40})}})}}},
       "200 100 4",
       {{200, 100}, {240, 100}, {240, 140}}},
      {"a closed list gets no second closing point",
       {{false, "SetLayerStyle",
         {1, ScriptArg::Table({{"x", 300}, {"y", 100}, {"vertices", ScriptArg::List({0.0, 0.0, 40, 0.0, 40, 30, 0.0, 0.0})}})}}},
       "300 100 4",
       {{300, 100}, {340, 100}, {340, 130}}},
      {"the table read back restyles the shape it was read from",
       {{false, "GetLayerStyle", {1}, "s"},
        {false, "SetLayerStyle", {1, square}},
        {false, "SetLayerStyle", {1, ScriptArg::Global("s")}}},
       "30 30 4",
       {{30, 30}, {70, 30}, {50, 60}}},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    std::vector<ScriptLine> lines = {
        {false, "EnableLayers", {}},
        {false, "SetFillStyle", {1}},
        {false, "Polygon", {20, 20, ListFromOne({10, 10, 50, 10, 30, 40}), 3, double(0xFF0000)}},
    };
    lines.insert(lines.end(), c.restyle.begin(), c.restyle.end());
    lines.push_back({false, "SaveSnapshot", {d / "shot.bmp", 1}});
    lines.push_back({false, "GetLayerStyle", {1}, "s"});
    lines.push_back({false, "DebugPrint",
                     {ScriptArg::Field("s", "x"), ScriptArg::Field("s", "y"), ScriptArg::Field("s", "numvertices")}});
    PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
    EXPECT_EQ(r.out, c.placed + "\n") << c.name;
    PeerPicture shot;
    ASSERT_TRUE(PeerDecode(d / "shot.bmp", d / "shot.ref", &shot)) << c.name;
    EXPECT_TRUE(PixelsAsModel(shot, [&](int x, int y) {
      double edge;
      const bool in = InsidePolygon(c.shape, x, y, &edge);
      // Pixels on the outline may go either way; the rest are the fill or the black picture.
      return edge < 1.5 ? shot.Rgb(x, y) : in ? 0xFF0000u : 0u;
    })) << c.name;
  }
}

// Lists that make no polygon, and entries that are no numbers, end SetLayerStyle with their
// error; the message of a word that is no number names the list ("polygon" for the points of a
// polygon, whichever command made the layer; "dashes" for a path layer's dash lengths).
TEST(E2eLayers, BadVertexAndDashListsEndWithTheirError) {
  const std::string wrongUsage = "Wrong usage/parameters for this command!";
  struct Case {
    const char *name;
    ScriptLine layer;  // makes layer 1
    ScriptArg style;
    std::string message;
  } cases[] = {
      {"no points", {false, "Polygon", {20, 20, ListFromOne({0.0, 0.0, 9, 9}), 2}},
       ScriptArg::Table({{"vertices", ScriptArg::List({})}}), wrongUsage},
      {"one point", {false, "Polygon", {20, 20, ListFromOne({0.0, 0.0, 9, 9}), 2}},
       ScriptArg::Table({{"vertices", ScriptArg::List({5, 5})}}), wrongUsage},
      {"a point that is no number, box made a polygon", {false, "Box", {20, 20, 10, 10}},
       ScriptArg::Table({{"type", 27}, {"vertices", ScriptArg::List({0.0, 0.0, "a", 0.0, 5, 5})}}),
       "Number expected in table argument \"polygon\"!"},
      {"a dash that is no number", {false, "DrawPath", {1, 10, 10, double(0xFF0000)}},
       ScriptArg::Table({{"dashes", ScriptArg::List({4, "a"})}}), "Number expected in table argument \"dashes\"!"},
  };
  for (const Case &c : cases) {
    PlayerDir d;
    std::filesystem::copy_file(QM_VECTOR_PLUGIN, d / "vectorcairo.qmp");
    PlayerResult r = RunLines(d, {
                                     {false, "EnableLayers", {}},
                                     {false, "StartPath", {1}},
                                     {false, "MoveTo", {1, 0.0, 0.0}},
                                     {false, "LineTo", {1, 50, 50}},
                                     c.layer,
                                     {false, "SetLayerStyle", {1, c.style}},
                                 });
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_EQ(r.out.rfind("f.qms:6: " + c.message, 0), 0u) << c.name << ": " << r.out;
  }
}

// A polygon layer takes at most 998 points from a style (999 with the closing point); the 999th
// is the internal limit. The points (i, 0) are put in a loop, i from 0.
TEST(E2eLayers, PolygonLayerVertexLimit) {
  for (const int pairs : {998, 999}) {
    AsmConstants k;
    std::string code =
        "      GETGLOBAL 0" + k("\"enablelayers\"") + " @1\n      CALL 0 1 1\n" +
        "      GETGLOBAL 0" + k("\"polygon\"") + " @2\n      LOADK 1" + k("20") + "\n      LOADK 2" + k("20") +
        "\n      NEWTABLE 3 0 0\n      SETTABLE 3" + k("1") + k("10") + "\n      LOADK 4" + k("2") +
        "\n      CALL 0 5 1\n" +
        // t[2 i] = i, t[2 i + 1] = 0 for i = 0 .. pairs - 1
        "      NEWTABLE 10 0 0\n      LOADK 5" + k("0") + "\n      LOADK 6" + k(std::to_string(pairs - 1)) +
        "\n      LOADK 7" + k("1") + "\n      SUB 5 5 7\n      JMP step\n" +
        "fill: MUL 8 5" + k("2") + "\n      SETTABLE 10 8 5\n      ADD 8 8" + k("1") + "\n      SETTABLE 10 8" +
        k("0") + "\nstep: FORLOOP 5 fill\n" +
        "      GETGLOBAL 0" + k("\"setlayerstyle\"") + " @3\n      LOADK 1" + k("1") +
        "\n      NEWTABLE 2 0 0\n      SETTABLE 2" + k("\"vertices\"") + " 10\n      CALL 0 3 1\n" +
        "      GETGLOBAL 0" + k("\"debugprint\"") + " @4\n      GETGLOBAL 1" + k("\"getlayerstyle\"") +
        "\n      LOADK 2" + k("1") + "\n      CALL 1 2 2\n      GETTABLE 1 1" + k("\"numvertices\"") +
        "\n      CALL 0 2 1\n      RETURN 0 1 @5\n";
    const std::string text = ".func source=\"f.qms\" maxstack=20\n" + k.Line() + "\n" + code + ".end\n";
    PlayerDir d;
    qmtools::WriteBytes(d / "a.qma", AppletOf(text));
    PlayerResult r = d.Run({"-QUIET", "-DEBUGDEVICE", "x", d / "a.qma"});
    if (pairs == 998) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out, "999\n");
    } else {
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.out.rfind("f.qms:3: Internal limit encountered!", 0), 0u) << r.out;
    }
  }
}

namespace {

// A 20 x 20 layer named "sq" at 400, 100 of a 640 x 480 picture shown unscaled, scaled by the
// window (AUTO) or with its layers drawn again at the window's size (LAYER), at 150 % and 50 %.
struct ScaledDisplay {
  const char *name;
  double mode, width, height;
};
const ScaledDisplay kScaledDisplays[] = {
    {"unscaled", 0, 0, 0},      {"AUTO 150 %", 1, 960, 720}, {"AUTO 50 %", 1, 320, 240},
    {"LAYER 150 %", 2, 960, 720}, {"LAYER 50 %", 2, 320, 240},
};

std::vector<ScriptLine> LayersOnScaledDisplay(const ScaledDisplay &s) {
  std::vector<ScriptLine> lines = {{false, "EnableLayers", {}}};
  if (s.mode)
    lines.push_back({false, "SetDisplayAttributes",
                     {ScriptArg::Table({{"scalemode", s.mode}, {"scalewidth", s.width}, {"scaleheight", s.height}})}});
  return lines;
}

std::vector<ScriptLine> SquareLayerOn(const ScaledDisplay &s) {
  std::vector<ScriptLine> lines = LayersOnScaledDisplay(s);
  lines.push_back({false, "CreateLayer", {400, 100, 20, 20, ScriptArg::Table({{"color", 0xFF0000}, {"name", "sq"}})}});
  return lines;
}

}  // namespace

// Collision of a layer and a box takes the box in the picture pixels the script draws in,
// however the display scales: the layer covers 400..419 x 100..119 in each case.
TEST(E2eLayers, LayerAgainstBoxCollidesWhereTheLayerIsDrawnAtEveryScale) {
  const double boxes[][4] = {{405, 105, 2, 2}, {418, 118, 2, 2}, {421, 105, 2, 2}, {300, 100, 2, 2}, {380, 90, 30, 20}};
  const std::string want = "1\n1\n0\n0\n1\n";
  for (const ScaledDisplay &s : kScaledDisplays) {
    SCOPED_TRACE(s.name);
    std::vector<ScriptLine> lines = SquareLayerOn(s);
    for (const auto &b : boxes) lines.push_back({true, "Collision", {47, "sq", b[0], b[1], b[2], b[3]}});
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want) << r.err;
  }
}

// GetLayerAtPos takes its point in picture pixels however the display scales: the layer
// covers 400..419 x 100..119, and a point off it finds no layer.
TEST(E2eLayers, GetLayerAtPosFindsTheLayerWhereItIsDrawnAtEveryScale) {
  const double points[][2] = {{405, 105}, {400, 100}, {418, 118}, {421, 105}, {398, 110}, {410, 122}};
  const std::string want = "1 sq\n1 sq\n1 sq\n0 \n0 \n0 \n";
  for (const ScaledDisplay &s : kScaledDisplays) {
    SCOPED_TRACE(s.name);
    std::vector<ScriptLine> lines = SquareLayerOn(s);
    for (const auto &p : points) lines.push_back({true, "GetLayerAtPos", {p[0], p[1]}});
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want) << r.err;
  }
}

// What changes on the display's own picture while it is selected with layers (SelectBGPic) is
// shown in the window when EndSelect ends the selection, however the display scales: layers made
// or moved show at their new places, and where layers were removed, hidden, undone, freed or
// moved away the background (black) shows again. The window is read back (its snapshot) at each
// point's place in it: the point's picture coordinates times the window's scale. The layers made
// lie low on the picture (y 400), where a window drawn at 150 % has them below row 480.
TEST(E2eLayers, EndSelectShowsWhatChangedOnTheSelectedPictureAtEveryScale) {
  const double red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, yellow = 0xFFFF00, white = 0xFFFFFF;
  struct Point {
    double x, y, colour;
  };
  struct Row {
    const char *name;
    std::vector<ScriptLine> before, during;
    std::vector<Point> points;
  } rows[] = {
      {"layers made and moved",
       {{false, "CreateBrush", {7, 60, 20, green}},
        {false, "CreateAnim", {3, 7, 20, 20, 3, 3}},
        {false, "DisplayAnimFrame", {3, 100, 10, 1}}},
       {{false, "Box", {300, 400, 20, 20, yellow}},
        {false, "CreateLayer", {400, 400, 20, 20, ScriptArg::Table({{"color", white}})}},
        {false, "NextFrame", {1, 200, 400}}},
       {{310, 410, yellow}, {410, 410, white}, {210, 410, green}, {110, 20, 0}}},
      {"layers removed, hidden and undone",
       {{false, "Box", {10, 10, 40, 40, red}},
        {false, "Box", {100, 10, 40, 40, green}},
        {false, "Box", {200, 10, 40, 40, blue}},
        {false, "Box", {300, 10, 40, 40, yellow}}},
       {{false, "RemoveLayer", {1}}, {false, "HideLayer", {1}}, {false, "Undo", {double(QMTYPE_BOX)}}},
       {{30, 30, 0}, {120, 30, 0}, {220, 30, blue}, {320, 30, 0}}},
      {"layers freed",
       {{false, "Box", {10, 10, 40, 40, red}}, {false, "Box", {100, 10, 40, 40, green}}},
       {{false, "FreeLayers", {0.0}}},
       {{30, 30, 0}, {120, 30, 0}}},
  };
  for (const ScaledDisplay &s : kScaledDisplays) {
    const double scale = s.mode ? s.width / 640 : 1;
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(s.name) + ", " + row.name);
      std::vector<ScriptLine> lines = LayersOnScaledDisplay(s);
      lines.push_back({false, "SetFillStyle", {1}});
      lines.insert(lines.end(), row.before.begin(), row.before.end());
      lines.push_back({false, "SelectBGPic", {1}});
      lines.insert(lines.end(), row.during.begin(), row.during.end());
      lines.push_back({false, "EndSelect", {}});
      lines.push_back({false, "SaveSnapshot", {"w.bmp"}});
      lines.push_back({false, "LoadBrush", {90, "w.bmp"}});
      std::string want;
      for (const Point &p : row.points) {
        lines.push_back({true, "ReadBrushPixel", {90, std::floor(p.x * scale), std::floor(p.y * scale)}});
        want += std::to_string(int32_t(p.colour)) + " -1\n";
      }
      PlayerDir d;
      PlayerResult r = RunLines(d, lines);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, want) << r.err;
    }
  }
}

// A shape layer filled with a brush's picture draws it again from that brush whenever it is drawn
// anew (the display starts or stops scaling its layers, the layer is restyled). Freed by the
// script, the brush lives on for the layer as it does for a layer showing it, and its number
// may name a new brush at once; changed by the script, the layer keeps the picture it was filled
// with. A green 8 x 8 texture fills a 20 x 20 box layer; each row then frees or changes brush 5
// and makes the layer draw itself again: the layer stays green, the command succeeds, and once
// the layer is gone the freed brush goes too (the brush count).
TEST(E2eLayers, ATextureBrushFreedOrChangedKeepsFillingItsShapeLayer) {
  struct Row {
    const char *name;
    std::vector<ScriptLine> change;
  } rows[] = {
      {"freed", {{false, "FreeBrush", {5}}}},
      {"freed, its number a new red brush", {{false, "FreeBrush", {5}}, {false, "CreateBrush", {5, 8, 8, double(0xFF0000)}}}},
      {"drawn into", {{false, "SelectBrush", {5}}, {false, "Cls", {double(0xFF0000)}}, {false, "EndSelect", {}}}},
  };
  for (const Row &row : rows) {
    std::vector<ScriptLine> lines = {
        {false, "CreateBrush", {5, 8, 8, double(0x00FF00)}},
        {false, "SetFillStyle", {3, 5}},
        {false, "EnableLayers", {}},
        {false, "Box", {0.0, 0.0, 20.0, 20.0}},
        {false, "SetFillStyle", {1}},
    };
    lines.insert(lines.end(), row.change.begin(), row.change.end());
    const std::vector<ScriptLine> after = {
        {false, "SetDisplayAttributes",
         {ScriptArg::Table({{"scalemode", 2}, {"scalewidth", 960}, {"scaleheight", 720}})}},
        {false, "SaveSnapshot", {"s.bmp"}},  // the window, the layers drawn at 1.5 times the size
        {false, "LoadBrush", {90, "s.bmp"}},
        {true, "ReadBrushPixel", {90, 15.0, 15.0}},
        {false, "FreeBrush", {90}},
        {false, "SetDisplayAttributes", {ScriptArg::Table({{"scalemode", 0}})}},
        {false, "SetLayerStyle", {1, ScriptArg::Table({{"sizex", 30}})}},
        {false, "SaveSnapshot", {"t.bmp"}},
        {false, "LoadBrush", {91, "t.bmp"}},
        {true, "ReadBrushPixel", {91, 25.0, 10.0}},
        {false, "FreeBrush", {91}},
        {true, "GetAttribute", {3, 0.0, 60}},  // ATTRCOUNT of brushes, the layer still there
        {false, "FreeLayers", {}},
        {true, "GetAttribute", {3, 0.0, 60}},
    };
    lines.insert(lines.end(), after.begin(), after.end());
    PlayerDir d;
    PlayerResult r = RunLines(d, lines);
    ASSERT_EQ(r.status, 0) << row.name << r.err;
    const std::string green = std::to_string(0x00FF00) + " -1\n";
    const bool freed = std::string(row.name).rfind("freed", 0) == 0;
    const bool renamed = std::string(row.name).find("new") != std::string::npos;
    // While the layer lives: brush 5 (changed, or a new one) and, when freed, the old one held for
    // the layer; a changed brush's layer holds the copy made of it.
    const int during = 1 + ((freed && !renamed) ? 0 : 1), gone = freed ? (renamed ? 1 : 0) : 1;
    EXPECT_EQ(r.out, green + green + std::to_string(during) + "\n" + std::to_string(gone) + "\n") << row.name;
  }
}

// The object-data commands take a layer of the current picture by position or name: the items
// stay with the layer (a layer moved down by a removal keeps its own, a new layer has none) and
// while layers are off none can be reached (1078); a position past the last layer gives 1081,
// a key the layer lacks 1496. Items left on a layer when the program ends go with it.
TEST(E2eLayers, ObjectDataHangsOnTheLayerItself) {
  constexpr double kLayer = 22;
  const auto lastError = ScriptLine{true, "GetLastError", {}};
  PlayerDir d;
  PlayerResult r = RunLines(d, {
                                   {false, "ExitOnError", {0.0}},
                                   {false, "SetObjectData", {kLayer, 1, "k", "off"}},
                                   lastError,
                                   {false, "EnableLayers", {}},
                                   {false, "GetObjectData", {kLayer, 1, "k"}},
                                   lastError,
                                   {false, "Box", {0.0, 0.0, 10, 10, double(0xFF0000)}},
                                   {false, "Box", {20, 0.0, 10, 10, double(0x00FF00)}},
                                   {false, "SetLayerName", {2, "second"}},
                                   {false, "SetObjectData", {kLayer, 1, "k", "one"}},
                                   {false, "SetObjectData", {kLayer, "second", "K", "two"}},
                                   {true, "GetObjectData", {kLayer, "second", "k"}},
                                   {true, "GetObjectData", {kLayer, 1, "K"}},
                                   {false, "SetObjectData", {kLayer, 1, "j", "jay"}},
                                   {false, "CopyObjectData", {kLayer, 1, kLayer, 2, 0.0}},
                                   {true, "GetObjectData", {kLayer, 2, "k"}},
                                   {true, "GetObjectData", {kLayer, 2, "j"}},
                                   {false, "SetObjectData", {kLayer, 3, "k", "past"}},
                                   lastError,
                                   {false, "ClearObjectData", {kLayer, 1, "k"}},
                                   {false, "GetObjectData", {kLayer, 1, "k"}},
                                   lastError,
                                   {false, "RemoveLayer", {1}},
                                   {true, "GetObjectData", {kLayer, 1, "k"}},
                                   {false, "Box", {40, 0.0, 10, 10, double(0x0000FF)}},
                                   {false, "GetObjectData", {kLayer, 2, "j"}},
                                   lastError,
                                   {false, "DisableLayers", {}},
                                   {false, "GetObjectData", {kLayer, 1, "k"}},
                                   lastError,
                                   {false, "EnableLayers", {}},
                                   {true, "GetObjectData", {kLayer, "second", "k"}},
                                   {false, "FreeLayers", {0.0}},
                                   {false, "Box", {0.0, 0.0, 10, 10, double(0xFF0000)}},
                                   {false, "GetObjectData", {kLayer, 1, "k"}},
                                   lastError,
                                   {false, "SetObjectData", {kLayer, 1, "kept", ScriptArg::Table({{"a", 1.0}})}},
                               });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1078\n1081\ntwo\none\ntwo\njay\n1081\n1496\ntwo\n1496\n1078\ntwo\n1496\n") << r.err;
}
