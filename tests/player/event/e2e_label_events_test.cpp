// The real player on a real X server (Xvfb): the label registrations moved, retyped, switched
// off and on, and the "all" switches with the id GetEventCode reports, clicked and typed at.
#include <string>
#include <vector>

#include "tests/player/e2e_util.h"
#include "tests/player/event/event_script.h"
// After the test framework: it brings Xlib's macros.
#include "tests/player/e2e_xplayer.h"

namespace {

using namespace event_script;

// Rectangle buttons 3 (made at the top left, then moved to 100..139) and 6 (200..219), key
// registrations 4 ("b", retyped to "c") and 5 ("d", switched off). The label of button 3 and
// of key 4 print their names; the key's label also turns the click-all and key-down-all
// switches on, whose labels print what GetEventCode reports; the right click of the "all"
// switch ends the script.
std::vector<uint8_t> LabelApplet() {
  std::vector<uint32_t> starts;
  const std::vector<Call> setup = {
      {"CreateButton", {3, 10, 10, 29, 29}},
      {"ModifyButton", {3, 100, 100, 139, 139}},
      {"CreateButton", {6, 200, 200, 219, 219}},
      {"CreateKeyDown", {4, "b"}},
      {"ModifyKeyDown", {4, "C"}},
      {"CreateKeyDown", {5, "d"}},
      {"DisableEvent", {3, 5}},
      {"EnableEvent", {12, 0}},
      {"DebugPrint", {"ready"}},
  };
  const std::vector<std::vector<Call>> routines = {
      {{"DebugPrint", {"click3"}}},
      {{"DebugPrint", {"key4"}}, {"EnableEvent", {11, 0}}, {"EnableEvent", {14, 0}}},
      {{"DebugPrint", {"clickall"}}, {"GetEventCode", {}, true}},
      {{"DebugPrint", {"keyall"}}, {"GetEventCode", {}, true}},
      {{"DebugPrint", {"rightall"}}, {"GetEventCode", {}, true}, {"End", {}}},
  };
  const std::string script = EventScript(setup, true, routines, &starts);
  return EventApplet(script, {{"ONBUTTONCLICK3", starts.at(0)},
                              {"ONKEYDOWN4", starts.at(1)},
                              {"ONBUTTONCLICKALL", starts.at(2)},
                              {"ONKEYDOWNALL", starts.at(3)},
                              {"ONBUTTONRIGHTCLICKALL", starts.at(4)}});
}

// Inputs that must make no label jump come before one that must: the lines printed show
// which were taken, in order.
TEST(E2eLabelEvents, MovedRetypedDisabledAndAllSwitchesReachTheirLabels) {
  XPlayer x;
  if (const std::string why = x.Start(LabelApplet()); !why.empty()) GTEST_SKIP() << why;
  const bool ready = x.SawMore("ready", 0, 15000);
  EXPECT_TRUE(ready) << x.Err();
  struct Step {
    std::string input, line;
  } steps[] = {
      {"mousemove --sync --window %1 15 15 click 1 key b key d mousemove --sync --window %1 120 120 click 1", "click3"},
      {"key c", "key4"},
      {"mousemove --sync --window %1 210 210 click 1", "clickall"},
      {"key c", "keyall"},
      {"mousemove --sync --window %1 130 130 click 3", "rightall"},
  };
  for (const Step &step : steps) {
    if (!ready) break;
    EXPECT_TRUE(x.TypeUntilAnother(step.input, step.line)) << step.line << "\n" << x.Out();
  }
  int status = -1;
  ASSERT_TRUE(x.Ended(20000, &status)) << "the player did not end";
  const std::string out = x.Out();
  EXPECT_EQ(out.find("click3"), out.rfind("click3")) << out;
  EXPECT_NE(out.find("clickall\n6\n"), std::string::npos) << out;
  EXPECT_NE(out.find("keyall\n4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("rightall\n3\n"), std::string::npos) << out;
}

// User data given to InstallEventHandler goes to every slot the call names, removed or installed;
// a later call without user data keeps a slot's earlier user data for a handler it installs, and
// a slot never given any has none. A button's own user data comes with its messages.
TEST(E2eLabelEvents, UserDataOfHandlersAndButtonsReachesTheirMessages) {
  const Handler said = Prints({Text("said"), Field("action"), Field("userdata")});
  // A message without user data has no such field: reading it would be a script error.
  const Handler plain = Prints({Text("plain"), Field("action")});
  const std::vector<Call> setup = {
      Install({{"onkeydown", said}}),
      {"InstallEventHandler", {On({{"onkeydown", said}}), "first"}},
      Install({{"onkeyup", plain}}),
      {"InstallEventHandler", {On({{"onkeydown", 0}, {"onmousedown", said}}), "second"}},
      Install({{"onkeydown", said}}),
      {"MakeButton", {2, 0, 100, 100, 40, 40, On({{"onmouseup", said}}), "button"}},
      kReady,
  };
  XPlayer x;
  if (const std::string why = x.Start(EventScript(setup)); !why.empty()) GTEST_SKIP() << why;
  const bool ready = x.SawMore("ready", 0, 15000);
  EXPECT_TRUE(ready) << x.Err();
  if (ready) {
    EXPECT_TRUE(x.TypeUntilAnother("key a", "plain OnKeyUp")) << x.Out() << x.Err();
    EXPECT_TRUE(x.TypeUntilAnother("mousemove --sync --window %1 120 120 click 1", "said OnMouseUp button")) << x.Out();
  }
  const std::string out = x.Out();
  EXPECT_NE(out.find("said OnKeyDown second\n"), std::string::npos) << out;
  EXPECT_NE(out.find("said OnMouseDown second\n"), std::string::npos) << out;
  EXPECT_TRUE(x.Quit());
}

// With the over-all switch on, the mouse coming over a rectangle button jumps to the shared
// hover label, and GetEventCode names the button; a button switched off is passed over.
TEST(E2eLabelEvents, TheOverAllSwitchJumpsToItsLabelWithTheButtonsId) {
  std::vector<uint32_t> starts;
  const std::vector<Call> setup = {
      {"CreateButton", {8, 10, 10, 49, 49}},
      {"DisableEvent", {1, 8}},
      {"CreateButton", {7, 100, 100, 139, 139}},
      {"EnableEvent", {13, 0}},
      kReady,
  };
  const std::vector<std::vector<Call>> routines = {{{"DebugPrint", {"overall"}}, {"GetEventCode", {}, true}, {"End", {}}}};
  const std::string script = EventScript(setup, true, routines, &starts);
  const std::vector<uint8_t> applet = EventApplet(script, {{"ONBUTTONOVERALL", starts.at(0)}});
  XPlayer x;
  if (const std::string why = x.Start(applet); !why.empty()) GTEST_SKIP() << why;
  const bool ready = x.SawMore("ready", 0, 15000);
  EXPECT_TRUE(ready) << x.Err();
  if (ready) {
    EXPECT_TRUE(x.TypeUntilAnother("mousemove --sync --window %1 20 20 mousemove --sync --window %1 120 120",
                                   "overall"))
        << x.Out();
  }
  int status = -1;
  ASSERT_TRUE(x.Ended(20000, &status)) << "the player did not end";
  EXPECT_NE(x.Out().find("overall\n7\n"), std::string::npos) << x.Out();
}

// WhileKeyDown holds the script while the key of the last key label jump is down: the label's
// routine goes on only once the key is up again, and then reads it released.
TEST(E2eLabelEvents, WhileKeyDownHoldsUntilTheLabelsKeyIsReleased) {
  std::vector<uint32_t> starts;
  const std::vector<Call> setup = {{"CreateKeyDown", {1, "a"}}, kReady};
  const std::vector<std::vector<Call>> routines = {
      {{"DebugPrint", {"held"}}, {"WhileKeyDown", {}}, {"DebugPrint", {"released"}}, {"IsKeyDown", {"a"}, true}}};
  const std::string script = EventScript(setup, true, routines, &starts);
  const std::vector<uint8_t> applet = EventApplet(script, {{"ONKEYDOWN1", starts.at(0)}});
  XPlayer x;
  if (const std::string why = x.Start(applet); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  ASSERT_TRUE(x.TypeUntil("keydown a", "held\n")) << x.Out() << x.Err();
  // Held: the routine waits (had it gone on, it would have read the key down).
  x.Type("keyup a");
  ASSERT_TRUE(x.Saw("released\n", 10000)) << x.Out();
  EXPECT_NE(x.Out().find("held\nreleased\n0\n"), std::string::npos) << x.Out();
}

// WhileMouseOn holds the hover label's routine while the mouse stays on the rectangle of the
// hover registration, through moves inside it; it ends when the mouse leaves (the routine then
// reads the mouse outside), or when a handler run meanwhile calls BreakWhileMouseOn (the mouse
// still inside).
TEST(E2eLabelEvents, WhileMouseOnHoldsUntilTheMouseLeavesOrABreak) {
  std::vector<uint32_t> starts;
  Handler breaks = Prints({Text("break")});
  breaks.calls = {"BreakWhileMouseOn"};
  const std::vector<Call> setup = {{"CreateButton", {1, 10, 10, 99, 99}}, Install({{"onkeydown", breaks}}), kReady};
  const std::vector<std::vector<Call>> routines = {
      {{"DebugPrint", {"over"}}, {"WhileMouseOn", {}}, {"DebugPrint", {"left"}}, {"MouseX", {}, true}}};
  const std::string script = EventScript(setup, true, routines, &starts);
  const std::vector<uint8_t> applet = EventApplet(script, {{"ONBUTTONOVER1", starts.at(0)}});
  XPlayer x;
  if (const std::string why = x.Start(applet); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(x.Saw("ready\n", 15000)) << x.Err();
  ASSERT_TRUE(x.TypeUntil("mousemove --sync --window %1 20 20", "over\n")) << x.Out() << x.Err();
  // Moves inside the rectangle keep it waiting; leaving it ends the wait outside.
  x.Type("mousemove --sync --window %1 60 60 mousemove --sync --window %1 150 150");
  ASSERT_TRUE(x.Saw("left\n", 10000)) << x.Out();
  EXPECT_NE(x.Out().find("over\nleft\n150\n"), std::string::npos) << x.Out();
  // Back on the rectangle, a key's handler breaks the wait with the mouse inside.
  const size_t overs = x.Count("over");
  ASSERT_TRUE(x.TypeUntilAnother("mousemove --sync --window %1 30 30", "over")) << x.Out();
  ASSERT_EQ(x.Count("over"), overs + 1) << x.Out();
  ASSERT_TRUE(x.TypeUntil("key b", "break\n")) << x.Out();
  ASSERT_TRUE(x.Saw("break\nleft\n30\n", 10000)) << x.Out();
}

}  // namespace
