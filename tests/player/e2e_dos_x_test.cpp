// Dos commands that meet a display's input, on the real player under a real X server (Xvfb):
// Execute and Run clear the display's key and button states after the launch unless the
// script asks them not to.
#include <string>
#include <vector>

#include "tests/player/e2e_util.h"
// After the test framework and the helpers: it brings Xlib's macros.
#include "tests/player/e2e_xplayer.h"

namespace {

// DebugPrint("ready")
// Repeat Wait(1) Until IsLeftMouse()      ; the test holds the left button down in the window
// DebugPrint("held")
// <command>("/bin/true" [, reset])
// DebugPrint(IsLeftMouse())
std::string LaunchWhileHeld(const std::string &command, const std::string &reset) {
  const bool withReset = !reset.empty();
  return R"(
.func source="held.qms" maxstack=8
  .k "debugprint" "ready" "wait" 1 "isleftmouse" 0 "held" ")" +
         command + R"(" "/bin/true" )" + (withReset ? reset : "0") + R"(
      GETGLOBAL 0 k0        @1
      LOADK     1 k1
      CALL      0 2 1
poll: GETGLOBAL 0 k2        @2
      LOADK     1 k3
      CALL      0 2 1
      GETGLOBAL 0 k4
      CALL      0 1 2
      EQ        1 0 k5
      JMP       poll
      GETGLOBAL 0 k0        @3
      LOADK     1 k6
      CALL      0 2 1
      GETGLOBAL 0 k7        @4
      LOADK     1 k8
)" + (withReset ? "      LOADK     2 k9\n      CALL      0 3 1\n" : "      CALL      0 2 1\n") +
         R"(      GETGLOBAL 0 k0        @5
      GETGLOBAL 1 k4
      CALL      1 1 0
      CALL      0 0 1
      RETURN    0 1
.end
)";
}

}  // namespace

// The reset argument (1 when left out) clears the button held down before the launch: the
// script then reads it as up; with 0 it still reads as down. Both commands, each way.
TEST(E2eDosX, ExecuteAndRunClearTheHeldButtonUnlessTheResetIsZero) {
  const struct {
    const char *command, *reset, *after;
  } cases[] = {
      {"execute", "", "0\n"}, {"execute", "1", "0\n"}, {"execute", "0", "1\n"},
      {"run", "", "0\n"},     {"run", "0", "1\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.command) + "(" + (*c.reset ? c.reset : "left out") + ")");
    XPlayer x;
    if (const std::string why = x.Start(LaunchWhileHeld(c.command, c.reset)); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.Saw("ready\n", 60000)) << x.Err();
    ASSERT_TRUE(x.TypeUntil("mousemove --window %1 20 20 mousedown 1", "held\n")) << x.Out() << x.Err();
    int status = 0;
    ASSERT_TRUE(x.Ended(60000, &status)) << x.Out() << x.Err();
    EXPECT_EQ(x.Out(), std::string("ready\nheld\n") + c.after) << x.Err();
    x.Input("mouseup 1");
  }
}
