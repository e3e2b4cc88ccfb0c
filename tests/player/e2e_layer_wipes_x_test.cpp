// Layers brought in or taken away through a wipe that draws on the screen (not through the
// layer's own planes), seen in the window of a real X server (read back with xwd): a layer that
// lies partly off the left or top edge of the screen must go, or come, like any other.
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/display/display/window_dump.h"
#include "tests/platform/xvfb_server.h"
#include "tests/player/e2e_util.h"
// Last: it brings Xlib's macros.
#include "tests/player/e2e_xplayer.h"

namespace {

constexpr int kScreenW = 160, kScreenH = 100;
constexpr int kLayerW = 40, kLayerH = 20;
constexpr uint32_t kBlue = 0x0000FF, kRed = 0xFF0000;

// One layer of the red brush, where it lies, the transition it goes through and the colour its
// rectangle shows at the end. No two rectangles overlap, so every wipe draws on the screen.
struct Row {
  const char *name;
  int x, y;
  const char *command;
  int effect;
  uint32_t end;
};

const Row kRows[] = {
    {"hidden, off the left edge", -10, 10, "HideLayerFX", 24, kBlue},            // VOPENCURTAIN
    {"shown, off the left edge", -15, 60, "ShowLayerFX", 83, kRed},              // DIAGONAL
    {"hidden, inside the screen", 110, 40, "HideLayerFX", 28, kBlue},            // BARS
    {"removed, off the top edge", 60, -8, "RemoveLayerFX", 3, kBlue},            // HSTRIPES8
    {"removed, off the top-left corner", -20, -12, "RemoveLayerFX", 106, kBlue},  // SWISS
};

}  // namespace

// The layers are made first (the shown one hidden at once), then each goes through its wipe; the
// removals come last, from the newest layer down, so that the others keep their numbers. The
// window must end blue wherever a layer was taken away and red where it was brought in. A layer
// off the left or top edge stood unchanged in the window: the screen under it was not composed.
TEST(E2eLayerWipesUnderX, LayersPartlyOffTheScreenComeAndGoInTheWindow) {
  std::vector<ScriptLine> lines = {
      {false, "CreateBGPic", {2, kScreenW, kScreenH, double(kBlue)}},
      {false, "DisplayBGPic", {2}},
      {false, "EnableLayers", {}},
      {false, "CreateBrush", {1, kLayerW, kLayerH, double(kRed)}},
  };
  const int count = int(std::size(kRows));
  for (const Row &r : kRows) lines.push_back({false, "DisplayBrush", {1, double(r.x), double(r.y)}});
  for (int i = 0; i < count; i++)
    if (std::string(kRows[i].command) == "ShowLayerFX") lines.push_back({false, "HideLayer", {double(i + 1)}});
  auto wipe = [&](int i) {
    lines.push_back({false, kRows[i].command,
                     {double(i + 1), ScriptArg::Table({{"type", double(kRows[i].effect)}, {"speed", 6}})}});
  };
  for (int i = 0; i < count; i++)
    if (std::string(kRows[i].command) != "RemoveLayerFX") wipe(i);
  for (int i = count - 1; i >= 0; i--)
    if (std::string(kRows[i].command) == "RemoveLayerFX") wipe(i);
  lines.push_back({true, "StrLen", {"wiped"}});
  lines.push_back({false, "Wait", {1500}});  // 30 s, ended by the test once it has looked
  XPlayer x;
  if (const std::string why = x.Start(AppletOf(ScriptOf(lines))); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/xwd", X_OK) != 0) GTEST_SKIP() << "no xwd";
  ASSERT_TRUE(x.Saw("5\n", 60000)) << x.Out() << x.Err();

  // The colour every pixel of the window must end with.
  auto want = [](int px, int py) {
    uint32_t colour = kBlue;
    for (const Row &r : kRows)
      if (px >= r.x && px < r.x + kLayerW && py >= r.y && py < r.y + kLayerH) colour = r.end;
    return colour;
  };
  PlayerDir d;
  const std::string path = d / "window.xwd";
  WindowDump dump;
  auto shows = [&] {
    x.Shell("xwd -silent -name Quenmoor -out " + path);
    if (!dump.Read(path) || dump.width != uint32_t(kScreenW) || dump.height != uint32_t(kScreenH)) return false;
    for (int py = 0; py < kScreenH; py++)
      for (int px = 0; px < kScreenW; px++)
        if (dump.At(uint32_t(px), uint32_t(py)) != want(px, py)) return false;
    return true;
  };
  // A few looks apart: the window may show the last frame a moment after the script went on.
  for (int look = 0; look < 50; look++) {
    if (shows()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // between looks at the window
  }
  ASSERT_EQ(dump.width, uint32_t(kScreenW)) << x.Out() << x.Err();
  ASSERT_EQ(dump.height, uint32_t(kScreenH));
  // Each row's rectangle on the screen, and the rest of the window, named where they differ.
  for (const Row &r : kRows) {
    int wrong = 0;
    for (int py = std::max(r.y, 0); py < r.y + kLayerH; py++)
      for (int px = std::max(r.x, 0); px < r.x + kLayerW; px++) wrong += dump.At(uint32_t(px), uint32_t(py)) != r.end;
    EXPECT_EQ(wrong, 0) << r.name << ": pixels of the layer's place that do not show " << std::hex << r.end;
  }
  int wrong = 0;
  for (int py = 0; py < kScreenH; py++)
    for (int px = 0; px < kScreenW; px++) wrong += dump.At(uint32_t(px), uint32_t(py)) != want(px, py);
  EXPECT_EQ(wrong, 0) << "pixels of the window that differ in all";
}
