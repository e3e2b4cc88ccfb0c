// The real player on a real X server (Xvfb): applets with buttons (declared, made, pressed,
// hovered and disabled) and event handlers, clicked and typed at with xdotool.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/player/e2e_util.h"
#include "tests/player/event/event_script.h"
// After the test framework: it brings Xlib's macros.
#include "tests/player/e2e_xplayer.h"

namespace {

using namespace event_script;

// Handlers that print the message's action and id, or a word; a quiet one does nothing.
const Handler kSaid = Prints({Field("action"), Field("id")});
const Handler kQuiet{};
Handler Say(const std::string &word) { return Prints({Text(word)}); }

constexpr double kSimpleButton = 0;

// MakeButton(id, SIMPLEBUTTON, x, y, width, height, handlers).
Call MakeButton(double id, double x, double y, double w, double h, Value handlers) {
  return {"MakeButton", {id, kSimpleButton, x, y, w, h, std::move(handlers)}};
}

// A declared button at (10, 10)-(49, 49), a key handler for "a" and a button the script makes;
// the labels ONBUTTONCLICK1 and ONKEYDOWN1 jump to routines that print "click", and "key" and end.
std::vector<uint8_t> ButtonApplet() {
  std::vector<uint32_t> starts;
  const std::vector<Call> click = {{"DebugPrint", {"click"}}}, key = {{"DebugPrint", {"key"}}, {"End", {}}};
  const std::string script = EventScript(
      {MakeButton(2, 100, 100, 50, 50, On({{"onmousedown", kSaid}})), {"DebugPrint", {"ready"}}}, true, {click, key},
      &starts);
  qmtools::AppletBuilder b;
  qmtools::AppletBuilder button;
  for (int16_t v : {10, 10, 49, 49}) button.I16(v);
  std::vector<uint8_t> rect(button.Bytes().begin() + 4, button.Bytes().end());
  qmtools::AppletDecl declaredButton{5, 1, "", false, 0, 0, 0, 0, 1, rect};
  qmtools::AppletDecl declaredKey{6, 1, "a", true, 0, 0, 0, 0, 1, {}};
  b.Version(5, 2).Declarations({declaredButton, declaredKey});
  b.Includes({{1, 10, 0, "events.qms"}});
  b.Labels({{"ONBUTTONCLICK1", starts.at(0)}, {"ONKEYDOWN1", starts.at(1)}});
  b.Bytecode(ChunkOf(script));
  return b.Bytes();
}

std::string At(int x, int y) { return "mousemove --window %1 " + std::to_string(x) + " " + std::to_string(y) + " "; }

// The made button, then the declared one, then the key: each is a line of output. A busy machine
// may map the window late, so an input that left no line is sent again.
TEST(E2eButtons, DeclaredButtonKeyHandlerAndMadeButtonUnderX) {
  XPlayer x;
  if (const std::string why = x.Start(ButtonApplet()); !why.empty()) GTEST_SKIP() << why;
  const bool ready = x.SawMore("ready", 0, 15000);
  EXPECT_TRUE(ready) << x.Err();
  struct Step {
    std::string input, line;
  } steps[] = {{"mousemove --sync --window %1 120 120 click 1", "OnMouseDown 2"},
               {"mousemove --sync --window %1 20 20 click 1", "click"},
               {"key a", "key"}};
  for (const Step &step : steps) {
    if (!ready) break;
    // The last key ends the player, and its window, under xdotool.
    EXPECT_TRUE(x.TypeUntilAnother(step.input, step.line)) << step.line;
  }
  int status = -1;
  ASSERT_TRUE(x.Ended(20000, &status)) << "the player did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "the player was killed: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << x.Out() << x.Err();
  const std::string out = x.Out();
  EXPECT_EQ(out.rfind("ready\nOnMouseDown 2\n", 0), 0u) << out;
  EXPECT_NE(out.find("\nclick\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 4), "key\n") << out;
}

// A 1 x 1 button at picture pixel (5, 5), clicked around and on, on a plain display and on one
// scaled by 2 (window pixels 10 and 11 are picture pixel 5, 9 and 12 are not). Every click
// reaches the display's own handler first, which is the sign that the click was handled; only
// the clicks on the pixel reach the button, and always after the display's handler.
TEST(E2eButtons, OnePixelButtonHitOnPlainAndScaledDisplayUnderX) {
  struct Case {
    bool scaled;
    std::vector<std::pair<int, int>> misses, hits;  // window pixels
  } cases[] = {{false, {{4, 5}, {6, 5}, {5, 4}, {5, 6}}, {{5, 5}}},
               {true, {{9, 9}, {12, 12}, {12, 10}, {10, 12}, {9, 11}}, {{10, 10}, {11, 11}}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scaled ? "scaled by 2" : "plain");
    std::vector<Call> calls = {MakeButton(7, 5, 5, 1, 1, On({{"onmousedown", kSaid}})),
                               {"InstallEventHandler", {On({{"onmousedown", Say("display")}})}},
                               {"DebugPrint", {"ready"}}};
    // Unscaled, the display keeps its own size.
    if (c.scaled)
      calls.insert(calls.begin(), Call{"SetDisplayAttributes",
                                       {On({{"scalemode", 1}, {"scalewidth", 1280}, {"scaleheight", 960}})}});
    XPlayer x;
    if (const std::string why = x.Start(EventScript(calls)); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.SawMore("ready", 0, 15000)) << x.Err();
    for (auto [px, py] : c.misses) EXPECT_TRUE(x.TypeUntilAnother(At(px, py) + "click 1", "display")) << px << "," << py;
    EXPECT_EQ(x.Count("OnMouseDown 7"), 0u) << x.Out();
    for (size_t i = 0; i < c.hits.size(); i++) {
      auto [px, py] = c.hits[i];
      EXPECT_TRUE(x.TypeUntilAnother(At(px, py) + "click 1", "display")) << px << "," << py;
      EXPECT_TRUE(x.SawMore("OnMouseDown 7", i, 10000)) << px << "," << py;
    }
    EXPECT_TRUE(x.Quit()) << x.Err();
    const std::string out = x.Out();
    EXPECT_EQ(x.Count("OnMouseDown 7"), c.hits.size()) << out;
    // The display's handler always comes first: each button line follows a "display" line.
    for (size_t at = out.find("OnMouseDown 7\n"); at != std::string::npos; at = out.find("OnMouseDown 7\n", at + 1))
      EXPECT_EQ(out.compare(at - 8, 8, "display\n"), 0) << out;
  }
}

// A layer button (pixel-exact) on a filled circle of radius 20 whose box is picture pixels
// (100, 60) to (140, 100), on a 320 x 240 picture shown unscaled, scaled as a whole by 1.5, and
// with its layers drawn at the window's size by 1.5 and by 0.5: the button is where the window
// shows the circle. Each case clicks the circle's middle and a point inside it, the corner of its
// box (off the circle) and the window point that, divided by the scale, lands on the middle of
// the circle as the window shows it (the middle of the layer's scaled picture in picture
// pixels); then moves off the circle and back onto it. The display's own "down" handler is the
// sign that a click was handled.
TEST(E2eButtons, LayerButtonIsWhereTheWindowShowsItsLayerUnderX) {
  struct Case {
    const char *name;
    int scaleMode, scaleWidth, scaleHeight;
    std::vector<std::pair<int, int>> misses, hits;  // window pixels
  } cases[] = {
      {"unscaled", 0, 0, 0, {{101, 61}, {180, 120}}, {{120, 80}, {108, 80}}},
      {"scaled as a whole by 1.5", 1, 480, 360, {{152, 92}, {270, 180}}, {{180, 120}, {162, 120}}},
      {"layers scaled by 1.5", 2, 480, 360, {{152, 92}, {270, 180}}, {{180, 120}, {162, 120}}},
      {"layers scaled by 0.5", 2, 160, 120, {{51, 31}, {30, 20}}, {{60, 40}, {55, 40}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Call> calls = {{"CreateBGPic", {2, 320, 240, 0x000080}},
                               {"DisplayBGPic", {2}},
                               {"EnableLayers", {}}};
    if (c.scaleMode)
      calls.push_back({"SetDisplayAttributes", {On({{"scalemode", c.scaleMode}, {"scalewidth", c.scaleWidth},
                                                     {"scaleheight", c.scaleHeight}})}});
    for (const Call &call : std::vector<Call>{
             {"SetFillStyle", {1}},
             {"Circle", {100, 60, 20, 0xFF0000}},
             {"MakeButton",
              {5, 1, 1, 1, 0, On({{"onmousedown", kSaid}, {"onmouseover", kSaid}, {"onmouseout", kSaid}})}},
             {"InstallEventHandler", {On({{"onmousedown", Say("display")}})}},
             {"DebugPrint", {"ready"}}})
      calls.push_back(call);
    XPlayer x;
    if (const std::string why = x.Start(EventScript(calls)); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.SawMore("ready", 0, 15000)) << x.Err();
    for (auto [px, py] : c.misses) EXPECT_TRUE(x.TypeUntilAnother(At(px, py) + "click 1", "display")) << px << "," << py;
    EXPECT_EQ(x.Count("OnMouseDown 5"), 0u) << x.Out();
    for (size_t i = 0; i < c.hits.size(); i++) {
      auto [px, py] = c.hits[i];
      EXPECT_TRUE(x.TypeUntilAnother(At(px, py) + "click 1", "display")) << px << "," << py;
      EXPECT_TRUE(x.SawMore("OnMouseDown 5", i, 10000)) << px << "," << py;
    }
    // The mouse rests on the circle: off it (the corner of its box), the button hears it go; back
    // on, it hears it come.
    EXPECT_TRUE(x.TypeUntilAnother(At(c.misses[0].first, c.misses[0].second), "OnMouseOut 5")) << x.Out();
    EXPECT_TRUE(x.TypeUntilAnother(At(c.hits[0].first, c.hits[0].second), "OnMouseOver 5")) << x.Out();
    EXPECT_TRUE(x.Quit()) << x.Err();
    EXPECT_EQ(x.Count("OnMouseDown 5"), c.hits.size()) << x.Out();
  }
}

// A layer button (box only) on a named brush layer of 40 x 40 at picture pixels (100, 60), with
// user data: it answers where its layer is now and while the layer shows, or hidden when it was
// made to work hidden. Its message names the layer by number and name and carries the user data.
// The display's own "down" handler is the sign that a click was handled.
TEST(E2eButtons, LayerButtonFollowsItsLayerMovedOrHiddenUnderX) {
  struct Case {
    const char *name;
    int activeWhenHidden;
    std::vector<Call> then;                              // after MakeButton
    std::vector<std::pair<int, int>> misses, hits;  // window pixels
  } cases[] = {
      {"shown where drawn", 0, {}, {{99, 80}, {140, 80}}, {{100, 60}, {139, 99}}},
      {"moved by 150, 100", 0, {{"TranslateLayer", {1, 150, 100}}}, {{120, 80}, {249, 170}}, {{250, 160}, {289, 199}}},
      {"hidden", 0, {{"HideLayer", {1}}}, {{120, 80}, {139, 99}}, {}},
      {"hidden, active when hidden", 1, {{"HideLayer", {1}}}, {{99, 80}}, {{120, 80}, {139, 99}}},
  };
  const Handler fields = Prints({Field("action"), Field("id"), Field("layer"), Field("layername"), Field("userdata")});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Call> calls = {{"EnableLayers", {}},
                               {"CreateBrush", {1, 40, 40, 0xFF0000}},
                               {"DisplayBrush", {1, 100, 60, On({{"name", "disc"}})}},
                               {"MakeButton", {5, 1, 1, 0, c.activeWhenHidden, On({{"onmousedown", fields}}), "ud5"}}};
    calls.insert(calls.end(), c.then.begin(), c.then.end());
    calls.push_back(Install({{"onmousedown", Say("display")}}));
    calls.push_back(kReady);
    XPlayer x;
    if (const std::string why = x.Start(EventScript(calls)); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.SawMore("ready", 0, 15000)) << x.Err();
    for (auto [px, py] : c.misses) EXPECT_TRUE(x.TypeUntilAnother(At(px, py) + "click 1", "display")) << px << "," << py;
    EXPECT_EQ(x.Count("OnMouseDown 5 1 disc ud5"), 0u) << x.Out();
    for (size_t i = 0; i < c.hits.size(); i++) {
      auto [px, py] = c.hits[i];
      EXPECT_TRUE(x.TypeUntilAnother(At(px, py) + "click 1", "display")) << px << "," << py;
      EXPECT_TRUE(x.SawMore("OnMouseDown 5 1 disc ud5", i, 10000)) << px << "," << py << "\n" << x.Out();
    }
    EXPECT_TRUE(x.Quit()) << x.Err();
    EXPECT_EQ(x.Count("OnMouseDown 5 1 disc ud5"), c.hits.size()) << x.Out();
  }
}

// Starts the script, which prints "ready" and says "move" for the display's mouse moves, and
// waits until its window is mapped and takes input: a move is reported (each try moves
// elsewhere, near the top left corner).
void StartTakingMoves(XPlayer &x, const std::string &script) {
  if (const std::string why = x.Start(script); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.SawMore("ready", 0, 15000)) << x.Err();
  bool moved = false;
  for (int attempt = 0; attempt < 5 && !moved; attempt++) {
    x.Type(At(14 - attempt, 14));
    moved = x.SawMore("move", 0, 3000);
  }
  ASSERT_TRUE(moved) << x.Err();
}

// Presses and releases on the real player: a button held down keeps the buttons the mouse then
// passes over from hearing of it; a release elsewhere forgets the press, so a later release over
// the button (pressed outside) says nothing; a button disabled while pressed says nothing on the
// release. The display's own "up" is the sign that a release was handled.
TEST(E2eButtons, PressesReleasesAndHoverUnderX) {
  Handler disables3 = kSaid;  // said, then DisableButton(3)
  disables3.disables = 3;
  const std::string script = EventScript({
      MakeButton(1, 10, 10, 20, 20, On({{"onmousedown", kSaid}, {"onmouseup", kSaid}})),
      MakeButton(2, 50, 10, 20, 20, On({{"onmouseover", kSaid}})),
      MakeButton(3, 90, 10, 20, 20, On({{"onmousedown", disables3}, {"onmouseup", kSaid}})),
      {"InstallEventHandler", {On({{"onmousedown", Say("down")}, {"onmouseup", Say("up")},
                                   {"onmousemove", Say("move")}})}},
      {"DebugPrint", {"ready"}},
  });
  XPlayer x;
  ASSERT_NO_FATAL_FAILURE(StartTakingMoves(x, script));
  if (IsSkipped()) return;
  x.Type(At(15, 15) + "mousedown 1");
  ASSERT_TRUE(x.SawMore("OnMouseDown 1", 0, 10000)) << x.Out();
  // Held over button 2 for two moves, then released outside every button.
  for (int dx : {0, 1}) {
    const size_t moves = x.Count("move");
    x.Type(At(55 + dx, 15 + dx));
    EXPECT_TRUE(x.SawMore("move", moves, 10000));
  }
  x.Type(At(130, 60) + "mouseup 1");
  ASSERT_TRUE(x.SawMore("up", 0, 10000)) << x.Out();
  EXPECT_EQ(x.Count("OnMouseOver 2"), 0u) << x.Out();
  EXPECT_EQ(x.Count("OnMouseUp 1"), 0u) << x.Out();
  // Nothing held now: button 2 hears the mouse come over it.
  x.Type(At(55, 15));
  EXPECT_TRUE(x.SawMore("OnMouseOver 2", 0, 10000)) << x.Out();
  // Pressed outside, released over button 1.
  x.Type(At(130, 60) + "mousedown 1");
  EXPECT_TRUE(x.SawMore("down", 1, 10000)) << x.Out();
  x.Type(At(15, 15) + "mouseup 1");
  EXPECT_TRUE(x.SawMore("up", 1, 10000)) << x.Out();
  // Button 3 disables itself when pressed.
  x.Type(At(95, 15) + "mousedown 1");
  EXPECT_TRUE(x.SawMore("OnMouseDown 3", 0, 10000)) << x.Out();
  x.Type("mouseup 1");
  EXPECT_TRUE(x.SawMore("up", 2, 10000)) << x.Out();
  EXPECT_TRUE(x.Quit()) << x.Err();
  EXPECT_EQ(x.Count("OnMouseUp 1"), 0u) << x.Out();
  EXPECT_EQ(x.Count("OnMouseUp 3"), 0u) << x.Out();
  EXPECT_EQ(x.Count("OnMouseDown 1"), 1u) << x.Out();
}

// EnableButton while the mouse is held down on a button forgets the press: the release over it
// fires no "onmouseup". Button 1 enables itself from its own "onmousedown"; button 2 is disabled
// when pressed, so hears nothing of the press, and is enabled by a key typed while the mouse is
// still down. A press and release made after that reach button 2 as usual. The display's "up"
// is the sign that a release was handled.
TEST(E2eButtons, AButtonEnabledWhileHeldIgnoresTheReleaseUnderX) {
  Handler enables1 = kSaid;
  enables1.enables = 1;
  Handler enables2 = Say("enabled");
  enables2.enables = 2;
  const std::string script = EventScript({
      MakeButton(1, 10, 10, 20, 20, On({{"onmousedown", enables1}, {"onmouseup", kSaid}})),
      MakeButton(2, 50, 10, 20, 20, On({{"onmousedown", kSaid}, {"onmouseup", kSaid}})),
      {"DisableButton", {2}},
      {"InstallEventHandler", {On({{"onmousedown", Say("down")}, {"onmouseup", Say("up")},
                                   {"onmousemove", Say("move")}, {"onkeydown", enables2}})}},
      {"DebugPrint", {"ready"}},
  });
  XPlayer x;
  ASSERT_NO_FATAL_FAILURE(StartTakingMoves(x, script));
  if (IsSkipped()) return;
  // Button 1: pressed (and enabled again by its own handler), released over it.
  x.Type(At(15, 15) + "mousedown 1");
  ASSERT_TRUE(x.SawMore("OnMouseDown 1", 0, 10000)) << x.Out();
  x.Type("mouseup 1");
  ASSERT_TRUE(x.SawMore("up", 0, 10000)) << x.Out();
  // Button 2: pressed while disabled, enabled by a key while held, released over it.
  x.Type(At(55, 15) + "mousedown 1");
  ASSERT_TRUE(x.SawMore("down", 1, 10000)) << x.Out();
  x.Type("key a");
  ASSERT_TRUE(x.SawMore("enabled", 0, 10000)) << x.Out();
  x.Type("mouseup 1");
  ASSERT_TRUE(x.SawMore("up", 1, 10000)) << x.Out();
  EXPECT_EQ(x.Count("OnMouseDown 2"), 0u) << x.Out();
  // Enabled now: a whole click on button 2 is heard.
  x.Type("mousedown 1");
  EXPECT_TRUE(x.SawMore("OnMouseDown 2", 0, 10000)) << x.Out();
  x.Type("mouseup 1");
  EXPECT_TRUE(x.SawMore("OnMouseUp 2", 0, 10000)) << x.Out();
  EXPECT_TRUE(x.Quit()) << x.Err();
  EXPECT_EQ(x.Count("OnMouseUp 1"), 0u) << x.Out();
  EXPECT_EQ(x.Count("OnMouseDown 1"), 1u) << x.Out();
  EXPECT_EQ(x.Count("OnMouseDown 2"), 1u) << x.Out();
  EXPECT_EQ(x.Count("OnMouseUp 2"), 1u) << x.Out();
}

// The same number made twice leaves one button; a table with only "onmouseout" makes one; an
// empty table, or one whose key is written "OnMouseDown", names no handler and is refused.
TEST(E2eButtons, MakeButtonReplacesAndMatchesHandlerNamesExactly) {
  PlayerDir d;
  const Call lastError{"GetLastError", {}, true};
  ASSERT_TRUE(qmtools::WriteBytes(d / "mb.qma", AppletOf(EventScript({
      {"ExitOnError", {0}},
      MakeButton(1, 0, 0, 10, 10, On({{"onmousedown", kQuiet}})),
      MakeButton(1, 0, 0, 10, 10, On({{"onmousedown", kQuiet}})),
      {"DumpButtons", {}},
      MakeButton(2, 0, 0, 5, 5, On({{"onmouseout", kQuiet}})),
      lastError,
      MakeButton(3, 0, 0, 5, 5, On({})),
      lastError,
      MakeButton(4, 0, 0, 5, 5, On({{"OnMouseDown", kQuiet}})),
      lastError,
      {"DumpButtons", {}},
  }, false))));
  PlayerResult r = d.Run({"-QUIET", d / "mb.qma"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto dump = [](int n) { return "sizeof(qmBGPicButton): 100\nButtons: " + std::to_string(n) + "\n"; };
  const std::string out = r.out;
  const size_t first = out.find(dump(1) + "(1) Type: 0 - X1: 0 - Y1: 0 - X2: 9 - Y2: 9\n0\n1055\n1055\n");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(dump(2) + "(1) Type: 0 - X1: 0 - Y1: 0 - X2: 4 - Y2: 4\n(2) Type: 0 - X1: 0 - Y1: 0 - X2: 9 - Y2: 9\n"),
            std::string::npos)
      << out;
}

// The mouse moved while the script is busy (four seconds of Wait) and clicked once it waits for
// events: with a time-out of 100 ms the move is too old to be reported, with one of a minute it
// is reported before the click.
TEST(E2eEventsUnderX, AMouseMoveOlderThanTheTimeOutIsNotReported) {
  for (int timeout : {100, 60000}) {
    SCOPED_TRACE(timeout);
    const std::string script = EventScript({
        {"InstallEventHandler", {On({{"onmousemove", Say("move")}, {"onmousedown", Say("down")}})}},
        {"SetEventTimeout", {timeout}},
        {"DebugPrint", {"busy"}},
        {"Wait", {200}},
        {"DebugPrint", {"waiting"}},
    });
    XPlayer x;
    if (const std::string why = x.Start(script); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.SawMore("busy", 0, 15000)) << x.Err();
    x.Type(At(30, 30));
    ASSERT_TRUE(x.SawMore("waiting", 0, 15000)) << x.Err();
    x.Type("click 1");
    ASSERT_TRUE(x.SawMore("down", 0, 10000)) << x.Out();
    EXPECT_TRUE(x.Quit()) << x.Err();
    const std::string out = x.Out();
    if (timeout == 100) EXPECT_EQ(out, "busy\nwaiting\ndown\n");
    else EXPECT_EQ(out, "busy\nwaiting\nmove\ndown\n");
  }
}

// A click on a second display while the script is busy (four seconds of Wait), taken before
// the script waits for events: reported when the display is still there, dropped when the script
// freed the display first; the main display's click comes through in both cases. The main
// window lies at (80, 60), the second one at (0, 0) on the screen, apart where they are clicked.
TEST(E2eEventsUnderX, AClickOnAFreedDisplayIsDropped) {
  for (bool freed : {false, true}) {
    SCOPED_TRACE(freed ? "freed" : "kept");
    std::vector<Call> calls = {
        {"SetEventTimeout", {60000}},
        {"CreateBGPic", {2, 200, 100, 0x0000FF}},
        {"CreateDisplay", {2, On({{"bgpic", 2}, {"title", "Second"}, {"x", 0}, {"y", 0}})}},
        {"OpenDisplay", {2}},
        {"SelectDisplay", {2}},
        {"InstallEventHandler", {On({{"onmousedown", Say("two")}})}},
        {"SelectDisplay", {1}},
        {"InstallEventHandler", {On({{"onmousedown", Say("one")}})}},
        {"DebugPrint", {"busy"}},
        {"Wait", {200}},
    };
    if (freed) {
      calls.push_back({"CloseDisplay", {2}});
      calls.push_back({"FreeDisplay", {2}});
    }
    calls.push_back({"DebugPrint", {"waiting"}});
    XPlayer x;
    if (const std::string why = x.Start(EventScript(calls)); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.SawMore("busy", 0, 15000)) << x.Err();
    EXPECT_TRUE(x.Input("search --sync --onlyvisible --name Second"));
    x.Input("mousemove 20 20 click 1");
    ASSERT_TRUE(x.SawMore("waiting", 0, 15000)) << x.Err();
    x.Input("mousemove 400 300 click 1");
    ASSERT_TRUE(x.SawMore("one", 0, 10000)) << x.Out();
    EXPECT_TRUE(x.Quit()) << x.Err();
    // The kept display's click may come too early on a busy machine and outlive the event
    // time-out; a freed display's click must never come.
    if (freed) EXPECT_EQ(x.Out(), "busy\nwaiting\none\n");
    else EXPECT_TRUE(x.Out() == "busy\nwaiting\ntwo\none\n" || x.Out() == "busy\nwaiting\none\n") << x.Out();
  }
}

// Under a window manager a click on a display whose window does not have the focus gives it
// the focus and is a click all the same: the first click on the second display reaches its
// handler, and the first click back on the main display reaches the main one's.
TEST(E2eEventsUnderX, TheClickThatFocusesADisplayIsDelivered) {
  const std::string script = EventScript({
      {"CreateBGPic", {2, 200, 100, 0x0000FF}},
      {"CreateDisplay", {2, On({{"bgpic", 2}, {"title", "Second"}, {"x", 0}, {"y", 0}})}},
      {"OpenDisplay", {2}},
      {"InstallEventHandler", {On({{"onmousedown", Say("two")}})}},
      {"SelectDisplay", {1}},
      {"InstallEventHandler", {On({{"onmousedown", Say("one")}})}},
      {"DebugPrint", {"ready"}},
  });
  XPlayer x;
  if (const std::string why = x.Start(script, {}, true); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.SawMore("ready", 0, 15000)) << x.Err();
  EXPECT_TRUE(x.Input("search --sync --onlyvisible --name Second"));
  x.Type("");  // the main display has the focus
  // One click each, never repeated: a second click would find the window focused already.
  x.Input("search --sync --onlyvisible --name Second mousemove --sync --window %1 20 20 click 1");
  EXPECT_TRUE(x.SawMore("two", 0, 10000)) << x.Out();
  x.Input("search --sync --onlyvisible --name Quenmoor mousemove --sync --window %1 300 200 click 1");
  EXPECT_TRUE(x.SawMore("one", 0, 10000)) << x.Out();
  EXPECT_TRUE(x.Quit()) << x.Err();
  EXPECT_EQ(x.Out(), "ready\ntwo\none\n");
}

}  // namespace

// Keys a, b, c and d typed while the script holds (9 held after them is the sign that they all
// reached the queue: the window handler takes them one by one, in order): the key-down label's jump for c takes the queued events up to and including
// c's press out of the queue, so a and b never reach the key handler, while c's release, d and
// a key typed later do, in order.
TEST(E2eEventsUnderX, AKeyLabelJumpTakesTheQueueUpToItsKey) {
  // The key-down label of c jumps to a routine that prints "label" and returns.
  const Handler key = Prints({Field("action"), Field("key")});
  std::vector<uint32_t> starts;
  const std::string script = EventScript({{"CreateKeyDown", {1, "c"}},
                                          Install({{"onkeydown", key}, {"onkeyup", key}}),
                                          kReady,
                                          UntilKeyDown("9"),
                                          {"DebugPrint", {"waiting"}}},
                                         true, {{{"DebugPrint", {"label"}}}}, &starts);
  const std::vector<uint8_t> applet = EventApplet(script, {{"ONKEYDOWN1", starts.at(0)}});
  XPlayer x;
  if (const std::string why = x.Start(applet); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.SawMore("ready", 0, 15000)) << x.Err();
  x.NoAutoRepeat();
  x.Type("key --delay 0 a b c d keydown 9");
  ASSERT_TRUE(x.SawMore("waiting", 0, 30000)) << x.Out() << x.Err();
  x.Input("keyup 9 key z");
  ASSERT_TRUE(x.SawMore("OnKeyUp z", 0, 15000)) << x.Out() << x.Err();
  EXPECT_EQ(x.Out(), "ready\nwaiting\nlabel\nOnKeyUp c\nOnKeyDown d\nOnKeyUp d\nOnKeyDown 9\nOnKeyUp 9\nOnKeyDown z\nOnKeyUp z\n");
}
