// Display tags read by the handler before the object is looked up: the object's own checks
// still come first, and sizes and turns are taken against the object found.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "display/displaytags.h"
#include "layers/layer.h"
#include "platform/process.h"
#include "player/event/event_wait.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "tests/display/brush/brush_vm.h"

namespace {

constexpr uint32_t kBackground = 0x102030, kRed = 0xFF0000;

// DisplayBrush(id, x, y, tags) or DisplayBrushPart(id, sx, sy, x, y, w, h, tags) with the tags
// table filled by fill.
uint32_t Draw(BrushVm &vm, const char *command, const std::vector<double> &args,
              const std::function<void()> &fill) {
  return vm.CallWith(command, [&] {
    for (double v : args) vm_pushnumber(vm.L, v);
    vm_newtable(vm.L);
    fill();
    return int(args.size()) + 1;
  }).code;
}

TEST(ImageTags, TheObjectIsCheckedBeforeItsTags) {
  BrushVm vm;
  ASSERT_EQ(vm.FromArray(1, std::vector<uint32_t>(16, 0xFF000000u | kRed), 4, 4).code, 0u);
  const struct {
    const char *name;
    const char *command;
    std::vector<double> args;
    uint32_t code;
  } rows[] = {
      {"missing brush", "displaybrush", {9, 0, 0}, ERR_FINDBRUSH},
      {"missing part's brush", "displaybrushpart", {9, 0, 0, 0, 0, 2, 2}, ERR_FINDBRUSH},
      {"part of no width", "displaybrushpart", {1, 0, 0, 0, 0, 0, 2}, ERR_BADDIMENSIONS},
      {"the tags of a good brush", "displaybrush", {1, 0, 0}, ERR_WRONGUSAGE},
  };
  for (const auto &r : rows)
    EXPECT_EQ(Draw(vm, r.command, r.args, [&] { vm.Set("scalex", 0); }), r.code) << r.name;
  EXPECT_EQ(vm.Background(0, 0), kBackground) << "nothing drawn";
}

// A 4 x 4 red brush drawn at (10, 10) with the tags: how far right and down it reaches.
TEST(ImageTags, SizesAreTakenAgainstTheObject) {
  const struct {
    const char *name;
    std::function<void(BrushVm &)> fill;
    int lastX, lastY;  // the last red pixel on the row and column through (10, 10)
  } rows[] = {
      {"untouched", [](BrushVm &) {}, 13, 13},
      {"width and height", [](BrushVm &vm) { vm.Set("width", 8), vm.Set("height", 6); }, 17, 15},
      {"width alone keeps the height", [](BrushVm &vm) { vm.Set("width", 12); }, 21, 13},
      {"scale factors", [](BrushVm &vm) { vm.Set("scalex", 3), vm.Set("scaley", 2); }, 21, 17},
  };
  for (const auto &r : rows) {
    BrushVm vm;
    ASSERT_EQ(vm.FromArray(1, std::vector<uint32_t>(16, 0xFF000000u | kRed), 4, 4).code, 0u);
    ASSERT_EQ(Draw(vm, "displaybrush", {1, 10, 10}, [&] { r.fill(vm); }), 0u) << r.name;
    EXPECT_EQ(vm.Background(r.lastX, 10), kRed) << r.name;
    EXPECT_EQ(vm.Background(r.lastX + 1, 10), kBackground) << r.name;
    EXPECT_EQ(vm.Background(10, r.lastY), kRed) << r.name;
    EXPECT_EQ(vm.Background(10, r.lastY + 1), kBackground) << r.name;
  }
}

// Pushes a "filters" list of one filter of that name, with its defaults, into the table on the
// stack top.
void SetFilter(BrushVm &vm, const char *name) {
  vm_pushstring(vm.L, "filters");
  vm_newtable(vm.L);
  vm_newtable(vm.L);
  vm.SetText("name", name);
  vm_rawseti(vm.L, -2, 0);
  vm_settable(vm.L, -3);
}

// Scale factors that make a picture of 8 x 8 one of millions of pixels, which the scaling and
// turning kernels poll between bands of; its middle on the drawing's place, so that it covers
// the display.
void Enlarge(BrushVm &vm) {
  vm.Set("scalex", 250), vm.Set("scaley", 250);
  vm.Set("anchorx", 0.5), vm.Set("anchory", 0.5);
}

// A quit asked for from outside while DisplayBrush makes a picture of its own (turned, scaled or
// filtered; with layers on, the layer's picture turned) is heard in that work: the command ends
// with the abort code and draws nothing. Each drawing is made whole without the quit.
TEST(ImageTags, AQuitStopsATurnedScaledOrFilteredPicture) {
  const struct {
    const char *name;
    bool layers;
    std::function<void(BrushVm &)> fill;
  } rows[] = {
      {"turned, half transparent", false, [](BrushVm &vm) { Enlarge(vm), vm.Set("rotate", 30), vm.Set("transparency", 128); }},
      {"scaled, half transparent", false, [](BrushVm &vm) { Enlarge(vm), vm.Set("transparency", 128); }},
      {"swirled", false, [](BrushVm &vm) { SetFilter(vm, "swirl"); }},
      {"blurred", false, [](BrushVm &vm) { SetFilter(vm, "blur"); }},
      {"a layer turned", true, [](BrushVm &vm) { Enlarge(vm), vm.Set("rotate", 30); }},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    BrushVm vm;
    std::vector<uint32_t> px(64);
    for (size_t i = 0; i < px.size(); i++) px[i] = 0xFF000000u | kRed | uint32_t(i * 4);
    ASSERT_EQ(vm.FromArray(1, px, 8, 8).code, 0u);
    if (r.layers) {
      ASSERT_EQ(vm.Call("EnableLayers", {}).code, 0u);
    }
    // The display's pixels other than its colour.
    auto drawn = [&] {
      int n = 0;
      for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) n += vm.Background(x, y) != kBackground;
      return n;
    };
    GetPlayerContext(vm.L)->pollQuit = PollQuitRequest;
    RequestQuit();
    const uint32_t code = Draw(vm, "displaybrush", {1, 10, 10}, [&] { r.fill(vm); });
    ClearQuitRequest();
    EXPECT_EQ(code, uint32_t(ERR_USERABORT));
    if (!r.layers) {
      EXPECT_EQ(drawn(), 0) << "nothing drawn";
    }
    EXPECT_EQ(vm.ToArray(1), std::vector<double>(px.begin(), px.end())) << "the brush is untouched";
    ASSERT_EQ(Draw(vm, "displaybrush", {1, 10, 10}, [&] { r.fill(vm); }), 0u) << "without the quit";
    if (!r.layers) {
      EXPECT_GT(drawn(), 0);
    }
  }
}

// Pushes the "transform" entry of four numbers into the table on the stack top.
void SetMatrix(BrushVm &vm, const std::vector<double> &m) {
  vm_pushstring(vm.L, "transform");
  vm_newtable(vm.L);
  for (size_t i = 0; i < m.size(); i++) {
    vm_pushnumber(vm.L, m[i]);
    vm_rawseti(vm.L, -2, int(i));
  }
  vm_settable(vm.L, -3);
}

// Numbers at the ends of their ranges as the layer made of the brush keeps them, and values no
// picture can be made of refused alike with layers on and off.
TEST(ImageTags, NumbersAtTheirLimits) {
  BrushVm vm;
  ASSERT_EQ(vm.FromArray(1, std::vector<uint32_t>(16, 0xFF000000u | kRed), 4, 4).code, 0u);
  ASSERT_EQ(vm.Call("EnableLayers", {}).code, 0u);
  qmBGPic *pic = vm.d->bgpic;
  const struct {
    const char *name;
    std::function<void()> fill;
    int transparency, tintEnabled, tintAmount;
    double rotation;
  } kept[] = {
      {"half as a percentage, truncated", [&] { vm.SetText("transparency", "50%"); }, 127, 0, 0, 0},
      {"transparency above the range", [&] { vm.Set("transparency", 300); }, 255, 0, 0, 0},
      {"transparency below the range", [&] { vm.Set("transparency", -20); }, 0, 0, 0, 0},
      {"negative tint is none", [&] { vm.Set("tint", -5); }, 0, 0, 0, 0},
      {"tint above the range", [&] { vm.Set("tint", 999); }, 0, 1, 255, 0},
      {"a turn and a bit", [&] { vm.Set("rotate", 370); }, 0, 0, 0, 10},
      {"a negative turn keeps its sign", [&] { vm.Set("rotate", -30); }, 0, 0, 0, -30},
  };
  for (const auto &r : kept) {
    ASSERT_EQ(Draw(vm, "displaybrush", {1, 10, 10}, r.fill), 0u) << r.name;
    const qmLayer *l = GetNthLayer(pic, CountLayers(pic));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->transparency, r.transparency) << r.name;
    EXPECT_EQ(l->filters[kTintFilterSlot].enabled, r.tintEnabled) << r.name;
    if (r.tintEnabled) {
      EXPECT_EQ(l->filters[kTintFilterSlot].params[1], r.tintAmount) << r.name;
    }
    EXPECT_DOUBLE_EQ(l->transform.rotation, r.rotation) << r.name;
  }

  const struct {
    const char *name;
    std::function<void()> fill;
  } refused[] = {
      {"mirror matrix with zeros on its diagonal", [&] { SetMatrix(vm, {0, 1, 1, 0}); }},
      {"NaN in the matrix", [&] { SetMatrix(vm, {NAN, 0, 0, 1}); }},
      {"infinity in the matrix", [&] { SetMatrix(vm, {1, INFINITY, 0, 1}); }},
      {"NaN turn", [&] { vm.Set("rotate", NAN); }},
      {"infinite turn", [&] { vm.Set("rotate", -INFINITY); }},
      {"NaN scale", [&] { vm.Set("scalex", NAN); }},
      {"infinite scale", [&] { vm.Set("scaley", INFINITY); }},
      {"NaN anchor", [&] { vm.Set("anchory", NAN); }},
  };
  const int layers = CountLayers(pic);
  for (int on : {1, 0}) {
    if (!on) {
      ASSERT_EQ(vm.Call("DisableLayers", {}).code, 0u);
    }
    for (const auto &r : refused)
      EXPECT_EQ(Draw(vm, "displaybrush", {1, 30, 30}, r.fill), ERR_WRONGUSAGE) << r.name << (on ? "" : ", layers off");
  }
  EXPECT_EQ(CountLayers(pic), layers) << "no layer for a refused drawing";
  EXPECT_EQ(vm.Background(30, 30), kBackground) << "nothing drawn";
}

TEST(ImageTags, FinishingBuildsTheMatrixOnce) {
  qmTransform t{};
  t.scaleX = t.scaleY = 1;
  t.targetWidth = 20;
  t.geometryPending = 1;
  FinishDisplayTags(nullptr, 10, 5, &t, nullptr);
  EXPECT_EQ(t.matrix[0], 2.0) << "20 of a 10 wide object";
  EXPECT_EQ(t.matrix[3], 1.0) << "the height kept";
  EXPECT_EQ(t.geometryPending, 0);
  FinishDisplayTags(nullptr, 5, 5, &t, nullptr);
  EXPECT_EQ(t.matrix[0], 2.0) << "a finished transform is left alone";
}

// A turn, scale or matrix that is not a finite number is refused before anything is drawn or
// any layer made: a NaN turn has no remainder modulo 360, and it would place every corner at NaN.
TEST(ImageTags, NonFiniteGeometryIsRefused) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  const struct {
    const char *name;
    std::function<void(BrushVm &)> fill;
  } rows[] = {
      {"rotate NaN", [&](BrushVm &vm) { vm.Set("rotate", nan); }},
      {"rotate infinite", [&](BrushVm &vm) { vm.Set("rotate", inf); }},
      {"rotate minus infinite", [&](BrushVm &vm) { vm.Set("rotate", -inf); }},
      {"scalex infinite", [&](BrushVm &vm) { vm.Set("scalex", inf); }},
      {"scaley NaN", [&](BrushVm &vm) { vm.Set("scaley", nan); }},
      {"matrix with NaN",
       [&](BrushVm &vm) {
         vm_pushstring(vm.L, "transform");
         vm_newtable(vm.L);
         const double m[4] = {1, nan, 0, 1};
         for (int i = 0; i < 4; i++) vm_pushnumber(vm.L, m[i]), vm_rawseti(vm.L, -2, i);
         vm_settable(vm.L, -3);
       }},
  };
  for (bool layers : {false, true}) {
    BrushVm vm;
    ASSERT_EQ(vm.FromArray(1, std::vector<uint32_t>(16, 0xFF000000u | kRed), 4, 4).code, 0u);
    if (layers) {
      ASSERT_EQ(vm.Call("EnableLayers", {}).code, 0u);
    }
    for (const auto &r : rows) {
      EXPECT_EQ(Draw(vm, "displaybrush", {1, 10, 10}, [&] { r.fill(vm); }), ERR_WRONGUSAGE) << r.name << layers;
      EXPECT_EQ(vm.Call("GetAttribute", {21, 0, 6}).results.at(0), 0) << r.name << " made a layer";
    }
    EXPECT_EQ(vm.Background(11, 11), kBackground) << "nothing drawn";
    // A turn of any finite size is still taken modulo 360.
    ASSERT_EQ(Draw(vm, "displaybrush", {1, 10, 10}, [&] { vm.Set("rotate", 725); }), 0u);
  }
}

}  // namespace
