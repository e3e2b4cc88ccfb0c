// Which error a command gives first under each output a script can draw into: the display with
// layers off and on, double buffering, each Select* command (with layers off and, where the
// display had them on before, on), and a selection made while double buffering. Run through the
// real player, one program per output, each command followed by GetLastError.
#include <array>
#include <sstream>

#include "tests/player/e2e_util.h"

namespace {

constexpr int kRuns = -1;  // the command goes on to do its work here (waits for input, switches modes)

struct Output {
  const char *name;
  std::vector<ScriptLine> setup;
};

const ScriptLine kLayersOn{false, "EnableLayers", {}};
const ScriptLine kBrushLayer{false, "DisplayBrush", {1.0, 0.0, 0.0}};
const ScriptLine kDoubleBuffer{false, "BeginDoubleBuffer", {}};
const ScriptLine kSelectBrush{false, "SelectBrush", {1.0}};
const ScriptLine kSelectMask{false, "SelectMask", {1.0}};
const ScriptLine kSelectAlpha{false, "SelectAlphaChannel", {1.0}};
const ScriptLine kSelectAnim{false, "SelectAnim", {1.0, 1.0}};

// Brush 1 (32 x 32), anim 1 (two 16 x 16 frames cut from it) and picture 2 exist throughout.
const std::vector<Output> kOutputs = {
    {"display", {}},
    {"display, layers on", {kLayersOn, kBrushLayer}},
    {"double buffer", {kDoubleBuffer}},
    {"SelectBrush", {kSelectBrush}},
    {"SelectBrush, layers on", {kLayersOn, kBrushLayer, kSelectBrush}},
    {"SelectMask", {kSelectMask}},
    {"SelectMask, layers on", {kLayersOn, kBrushLayer, kSelectMask}},
    {"SelectAlphaChannel", {kSelectAlpha}},
    {"SelectAlphaChannel, layers on", {kLayersOn, kBrushLayer, kSelectAlpha}},
    {"SelectAnim", {kSelectAnim}},
    {"SelectAnim, layers on", {kLayersOn, kBrushLayer, kSelectAnim}},
    {"SelectBGPic with layers", {kLayersOn, kBrushLayer, {false, "SelectBGPic", {ScriptArg::Nil()}}}},
    {"SelectBGPic of another picture", {{false, "SelectBGPic", {2.0, 0.0}}}},
    {"double buffer, SelectBrush", {kDoubleBuffer, kSelectBrush}},
    {"double buffer, SelectMask", {kDoubleBuffer, kSelectMask}},
    {"double buffer, SelectAnim", {kDoubleBuffer, kSelectAnim}},
};
constexpr size_t kOutputCount = 16;

struct Row {
  const char *command;
  ScriptLine call;
  std::array<int, kOutputCount> first;  // the first error, in kOutputs' order
  // Run in a program of its own: a selection that fails after its checks has still ended the
  // selection before it.
  bool alone = false;
};

// Columns: display, layers on, double buffer; SelectBrush, with layers; SelectMask, with layers;
// SelectAlphaChannel, with layers; SelectAnim, with layers; SelectBGPic with layers, of another
// picture; double buffer with SelectBrush, SelectMask, SelectAnim. Object 99 exists nowhere, so
// a command that passes its output check stops at the look-up.
const Row kRows[] = {
    {"InKeyStr", {false, "InKeyStr", {0.0}},
     {kRuns, kRuns, 1229, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1082, 1229, 1229, 1229}},
    {"BeginDoubleBuffer", {false, "BeginDoubleBuffer", {}},
     {kRuns, 1162, 1229, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1082, 1229, 1229, 1229}},
    {"DisplaySprite", {false, "DisplaySprite", {99.0, 0.0, 0.0}},
     {1219, 1162, 1229, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1082, 1229, 1229, 1229}},
    {"RemoveSprite", {false, "RemoveSprite", {99.0}},
     {1219, 1162, 1229, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1082, 1229, 1229, 1229}},
    {"RemoveSprites", {false, "RemoveSprites", {}},
     {0, 1162, 1229, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1082, 1229, 1229, 1229}},
    {"MoveBrush", {false, "MoveBrush", {99.0, 0.0, 0.0, 10.0, 10.0}},
     {1174, 1174, 1229, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1082, 1229, 1229, 1229}},
    {"PlayAnim", {false, "PlayAnim", {99.0, 0.0, 0.0}},
     {1176, 1176, 1229, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1082, 1229, 1229, 1229}},
    {"AsyncDrawFrame", {false, "AsyncDrawFrame", {99.0}},
     {1326, 1326, 1326, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1326, 1082, 1229, 1229, 1229}},
    {"PlayVideo", {false, "PlayVideo", {99.0}},
     {1449, 1449, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1449, 1082, 1082, 1147, 1339}},
    {"LayerToFront", {false, "LayerToFront", {99.0}},
     {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"RemoveLayer", {false, "RemoveLayer", {99.0}},
     {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"ShowLayer", {false, "ShowLayer", {99.0}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"SwapLayers", {false, "SwapLayers", {1.0, 99.0}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"SetLayerName", {false, "SetLayerName", {99.0, "x"}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"SetLayerZPos", {false, "SetLayerZPos", {99.0, 1.0}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"NextFrame", {false, "NextFrame", {99.0}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"SetLayerStyle", {false, "SetLayerStyle", {99.0, ScriptArg::Table({})}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"HideLayer", {false, "HideLayer", {99.0}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"TranslateLayer", {false, "TranslateLayer", {99.0, 1.0, 1.0}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"LayerToBack", {false, "LayerToBack", {99.0}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"ScaleLayer", {false, "ScaleLayer", {99.0, 10.0, 10.0}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"SetLayerTransparency", {false, "SetLayerTransparency", {99.0, 10.0}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"ModifyLayerFrames", {false, "ModifyLayerFrames", {99.0, 2.0}}, {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}},
    {"LayerExists", {false, "LayerExists", {"x"}}, {1078, 0, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 0, 1082, 1082, 1147, 1339}},
    {"GetLayerAtPos", {false, "GetLayerAtPos", {0.0, 0.0}}, {1078, 0, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 0, 1082, 1082, 1147, 1339}},
    // A move list: layers off is asked before the output.
    {"DoMove", {false, "DoMove", {99.0}},
     {1078, 1182, 1078, 1078, 1078, 1078, 1078, 1078, 1078, 1078, 1078, 1182, 1078, 1078, 1078, 1078}},
    // The display's own picture and the layer switch from before the selection.
    {"GetLayerStyle", {false, "GetLayerStyle", {1.0}},
     {1078, 0, 1078, 1078, 0, 1078, 0, 1078, 0, 1078, 0, 0, 1078, 1078, 1078, 1078}},
    {"MoveSprite", {false, "MoveSprite", {99.0, 0.0, 0.0, 10.0, 10.0}},
     {1219, 1162, 1229, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1082, 1229, 1229, 1229}},
    {"MoveLayer", {false, "MoveLayer", {99.0, 0.0, 0.0, 10.0, 10.0}},
     {1078, 1081, 1229, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1082, 1229, 1229, 1229}},
    {"CreateLayer", {false, "CreateLayer", {0.0, 0.0, 10.0, 10.0}},
     {1078, 0, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 0, 1082, 1082, 1147, 1339}},
    {"GetAttribute(LAYER, 1, ATTRWIDTH)", {false, "GetAttribute", {22.0, 1.0, 0.0}},
     {1078, 0, 1078, 1078, 1078, 1078, 1078, 1078, 1078, 1078, 1078, 0, 1078, 1078, 1078, 1078}},
    {"UndoFX(BRUSH, 99)", {false, "UndoFX", {3.0, 99.0}},
     {1078, 1041, 1078, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1056, 1082, 1147, 1339}},
    {"Undo(BRUSH, 99)", {false, "Undo", {3.0, 99.0}},
     {1078, 0, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 0, 1082, 1082, 1147, 1339}},
    {"EnableLayers", {false, "EnableLayers", {}},
     {kRuns, 0, 1229, 1163, 1163, 1163, 1163, 1163, 1163, 1163, 1163, 1163, 1163, 1229, 1229, 1229}},
    {"DisableLayers", {false, "DisableLayers", {}},
     {0, kRuns, 1163, 1163, 1163, 1163, 1163, 1163, 1163, 1163, 1163, 1163, 1163, 1163, 1163, 1163}},
    {"FreeLayers", {false, "FreeLayers", {}},
     {1078, 0, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 0, 1082, 1082, 1147, 1339}},
    // A failing selection has ended the one before it.
    {"SelectLayer", {false, "SelectLayer", {99.0}},
     {1078, 1081, 1082, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1081, 1082, 1082, 1147, 1339}, true},
    // A transition of an object that is not shown yet names the selection before the object;
    // on the double buffer the runner ends double buffering before both.
    {"DisplayTextObjectFX", {false, "DisplayTextObjectFX", {99.0, 0.0, 0.0, 0.0, -2.0}},
     {1175, 1175, 1175, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1056, 1082, 1147, 1339}, true},
    {"DisplayBGPicPartFX", {false, "DisplayBGPicPartFX", {99.0, 0.0, 0.0, 8.0, 8.0, 0.0, -2.0}},
     {1177, 1177, 1177, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1056, 1082, 1147, 1339}, true},
    // Last: on the double buffer the transition runner ends double buffering before its checks.
    {"RemoveLayerFX", {false, "RemoveLayerFX", {99.0}},
     {1078, 1081, 1078, 1082, 1082, 1147, 1147, 1167, 1167, 1339, 1339, 1056, 1056, 1082, 1147, 1339}},
};

std::vector<ScriptLine> ProgramFor(const Output &o) {
  std::vector<ScriptLine> lines = {
      {false, "CreateBrush", {1.0, 32.0, 32.0, 16711680.0}},
      {false, "CreateAnim", {1.0, 1.0, 16.0, 16.0, 2.0, 2.0}},
      {false, "CreateBGPic", {2.0, 64.0, 48.0, 255.0}},
  };
  lines.insert(lines.end(), o.setup.begin(), o.setup.end());
  // Set-up failures end the program with their message; from here on each code is printed.
  lines.push_back({false, "ExitOnError", {0.0}});
  return lines;
}

}  // namespace

TEST(E2eOutputChecks, FirstErrorOfEachCommandUnderEachOutput) {
  ASSERT_EQ(kOutputs.size(), kOutputCount);
  PlayerDir dir;
  std::ostringstream mismatches;
  // One program per output runs the rows that leave the output as it was, then one per row
  // that may not.
  std::vector<std::vector<const Row *>> programs(1);
  for (const Row &r : kRows) {
    if (r.alone) programs.push_back({&r});
    else programs[0].push_back(&r);
  }
  for (size_t c = 0; c < kOutputCount; c++) {
    const Output &o = kOutputs[c];
    for (size_t p = 0; p < programs.size(); p++) {
      std::vector<ScriptLine> lines = ProgramFor(o);
      std::vector<const Row *> run;
      for (const Row *r : programs[p]) {
        if (r->first[c] == kRuns) continue;
        lines.push_back(r->call);
        lines.push_back({true, "GetLastError", {}});
        run.push_back(r);
      }
      if (run.empty()) continue;
      const std::string name = "out" + std::to_string(c) + "_" + std::to_string(p) + ".qma";
      qmtools::WriteBytes(dir / name, AppletOf(ScriptOf(lines)));
      PlayerResult res = dir.Run({"-QUIET", dir / name});
      ASSERT_EQ(res.status, 0) << o.name << ": " << res.out << res.err;
      std::istringstream got(res.out);
      for (const Row *r : run) {
        std::string line;
        std::getline(got, line);
        if (line != std::to_string(r->first[c]))
          mismatches << r->command << " under " << o.name << ": " << line << ", expected " << r->first[c] << "\n";
      }
    }
  }
  EXPECT_EQ(mismatches.str(), "");
}

// A brush selected again after an earlier selection of it has ended, once double buffering has
// begun, is selected: drawing goes into it, it cannot be freed or scaled meanwhile, and EndSelect
// goes back to the double buffer.
TEST(E2eOutputChecks, SelectingTheSameBrushAgainWhileDoubleBuffering) {
  const std::vector<ScriptLine> lines = {
      {false, "CreateBrush", {1.0, 32.0, 32.0, 16711680.0}},
      {false, "SelectBrush", {1.0}},
      {false, "EndSelect", {}},
      {false, "BeginDoubleBuffer", {}},
      {false, "SelectBrush", {1.0}},
      {true, "GetAttribute", {21.0, 0.0, 54.0}},  // ATTROUTPUTDEVICE: BRUSH, 1, output type 3
      {false, "Box", {0.0, 0.0, 8.0, 8.0, 65280.0}},
      {false, "ExitOnError", {0.0}},
      {false, "FreeBrush", {1.0}},
      {true, "GetLastError", {}},
      {false, "ScaleBrush", {1.0, 10.0, 10.0}},
      {true, "GetLastError", {}},
      {false, "ExitOnError", {1.0}},
      {false, "EndSelect", {}},
      {true, "GetAttribute", {21.0, 0.0, 54.0}},  // DOUBLEBUFFER
      {false, "EndDoubleBuffer", {}},
      {false, "DisplayBrush", {1.0, 100.0, 100.0}},
      // The box is in the brush, not on the double buffer.
      {true, "ReadPixel", {0.0, 0.0}},
      {true, "ReadPixel", {100.0, 100.0}},
      {true, "ReadPixel", {120.0, 120.0}},
  };
  PlayerDir dir;
  qmtools::WriteBytes(dir / "again.qma", AppletOf(ScriptOf(lines)));
  PlayerResult r = dir.Run({"-QUIET", dir / "again.qma"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "3 1 3\n1149\n1149\n38 0 0\n0\n65280\n16711680\n") << r.err;
}

// GetAttribute of a layer while the display's layers are on (its picture holds one layer of a
// 10 x 10 brush) and a selection runs: a picture selected with its layers (SelectBGPic's own
// mode) is the one whose layers are read, another picture's as well as the display's, so that
// layer 1 of an empty picture is out of range until a box drawn there makes it; every other
// selection switches the layers off (SelectBGPic in its normal and combo modes too): 1078.
TEST(E2eOutputChecks, LayerAttributesUnderEachSelectionWithTheDisplaysLayersOn) {
  // The error, then the width read (Nil when the read failed).
  const ScriptLine width{false, "GetAttribute", {22.0, 1.0, 0.0}, "w"};  // LAYER, 1, ATTRWIDTH
  const ScriptLine lastError{true, "GetLastError", {}};
  const ScriptLine widthRead{false, "DebugPrint", {ScriptArg::Global("w")}};
  struct Case {
    const char *name;
    std::vector<ScriptLine> select;
    std::string out;
  } cases[] = {
      {"SelectBGPic of the display's picture", {{false, "SelectBGPic", {ScriptArg::Nil()}}}, "0\n10\n"},
      {"SelectBGPic of another picture", {{false, "SelectBGPic", {7.0}}}, "1081\nNil\n"},
      {"SelectBGPic of another picture, drawn into",
       {{false, "SelectBGPic", {7.0}}, {false, "Box", {1.0, 1.0, 5.0, 4.0, 255.0}}}, "0\n5\n"},
      {"SelectBGPic of another picture, normal mode", {{false, "SelectBGPic", {7.0, 0.0}}}, "1078\nNil\n"},
      {"SelectBGPic of another picture, combo mode", {{false, "SelectBGPic", {7.0, 1.0}}}, "1078\nNil\n"},
      {"SelectBrush", {{false, "SelectBrush", {1.0}}}, "1078\nNil\n"},
      {"SelectMask", {{false, "SelectMask", {1.0}}}, "1078\nNil\n"},
      {"SelectAlphaChannel", {{false, "SelectAlphaChannel", {1.0}}}, "1078\nNil\n"},
      {"SelectAnim", {{false, "SelectAnim", {1.0, 1.0}}}, "1078\nNil\n"},
      {"SelectLayer", {{false, "SelectLayer", {1.0}}}, "1078\nNil\n"},
  };
  PlayerDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptLine> lines{{false, "CreateBrush", {1.0, 10.0, 10.0, 16711680.0}},
                                  {false, "CreateAnim", {1.0, 1.0, 10.0, 10.0, 1.0, 1.0}},
                                  {false, "CreateBGPic", {7.0, 100.0, 100.0, 65280.0}},
                                  {false, "EnableLayers", {}},
                                  {false, "DisplayBrush", {1.0, 0.0, 0.0}},
                                  {false, "ExitOnError", {0.0}}};
    lines.insert(lines.end(), c.select.begin(), c.select.end());
    lines.push_back(width);
    lines.push_back(lastError);
    lines.push_back(widthRead);
    qmtools::WriteBytes(dir / "sel.qma", AppletOf(ScriptOf(lines)));
    PlayerResult r = dir.Run({"-QUIET", dir / "sel.qma"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
  }
}
