// Joysticks as a script sees them through the real player: virtual sticks, preloaded into it,
// that the script moves, unplugs and plugs in by writing commands to a file the preloaded
// library carries out before the player's next look at the sticks.
#include "tests/player/e2e_util.h"

namespace {

// Script lines that leave the preloaded library one command per line.
void AddCommands(std::vector<ScriptLine> *lines, const std::string &path, const std::vector<std::string> &commands) {
  lines->push_back({false, "OpenFile", {1.0, path, 1006.0}});  // MODE_WRITE
  for (const std::string &c : commands) lines->push_back({false, "WriteLine", {1.0, c}});
  lines->push_back({false, "CloseFile", {1.0}});
}

PlayerResult RunWithSticks(const PlayerDir &d, const std::vector<ScriptLine> &lines, const std::string &sticks,
                           const std::string &refusals = "0") {
  qmtools::WriteBytes(d / "a.qma", AppletOf(ScriptOf(lines)));
  // The library answers for a few SDL calls; a sanitized player must not insist on coming first.
  return d.Run({"-QUIET", d / "a.qma"}, {"LD_PRELOAD=" QM_TEST_STICKLIB, "QM_TEST_STICKS=" + sticks,
                                         "QM_TEST_STICK_COMMANDS=" + (d / "sticks.txt"),
                                         "QM_TEST_STICK_REFUSALS=" + refusals, "SDL_AUDIODRIVER=dummy",
                                         "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"});
}

}  // namespace

// The sticks found at the first use keep their ports: one unplugged later stays in its place and
// reads as released, and one plugged in later is not counted.
TEST(E2eJoysticks, SticksKeepThePortsOfTheirFirstUse) {
  PlayerDir d;
  std::vector<ScriptLine> lines = {{false, "ExitOnError", {0.0}}};
  // Port 0 pushed right with button 1 down, port 1 pushed down with button 2 down.
  AddCommands(&lines, d / "sticks.txt", {"axis 0 0 32767", "button 0 0 1", "axis 1 1 32767", "button 1 1 1"});
  lines.insert(lines.end(), {{true, "CountJoysticks", {}},
                             {true, "JoyDir", {0.0}},
                             {true, "JoyFire", {0.0, 0.0}},
                             {true, "JoyDir", {1.0}},
                             {true, "JoyFire", {1.0, 0.0}}});
  AddCommands(&lines, d / "sticks.txt", {"detach 0", "attach 2 4", "axis 2 0 -32768"});
  lines.insert(lines.end(), {{true, "JoyDir", {1.0}},
                             {true, "JoyFire", {1.0, 0.0}},
                             {true, "JoyDir", {0.0}},
                             {true, "JoyFire", {0.0, 0.0}},
                             {true, "CountJoysticks", {}},
                             {false, "JoyDir", {2.0}},
                             {true, "GetLastError", {}}});
  PlayerResult r = RunWithSticks(d, lines, "2:4,2:4");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "2\n2\n1\n4\n2\n"   // right, button 1; down, button 2
            "4\n2\n8\n0\n2\n"   // port 1 unchanged; port 0 released; still two
            "1405\n");          // the stick plugged in later has no port
}

// When the sticks cannot be started the commands fail with the system's error, and a later use
// tries again.
TEST(E2eJoysticks, AFailedStartIsTriedAgain) {
  PlayerDir d;
  const std::vector<ScriptLine> lines = {{false, "ExitOnError", {0.0}},
                                         {false, "CountJoysticks", {}},
                                         {true, "GetLastError", {}},
                                         {false, "JoyFire", {0.0}},
                                         {true, "GetLastError", {}},
                                         {true, "CountJoysticks", {}}};
  PlayerResult r = RunWithSticks(d, lines, "2:4", "2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1385\n1385\n1\n");
}
