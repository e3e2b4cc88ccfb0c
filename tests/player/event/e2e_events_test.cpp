// The event loop of the player program end to end: intervals and timeouts drive WaitEvent.
#include "tests/player/e2e_util.h"

namespace {

// tick(msg): n = n + 1; DebugPrint(msg.action, msg.id, n); if n == 3 then End() end
// (the handler of both interval applets)
const char kTickHandler[] = R"(  .func params=1 maxstack=6 line=5
    .k "n" 1 "debugprint" "action" "id" 3 "end"
      GETGLOBAL 1 k0        @6
      ADD       1 1 k1
      SETGLOBAL 1 k0
      GETGLOBAL 2 k2        @7
      GETTABLE  3 0 k3
      GETTABLE  4 0 k4
      MOVE      5 1
      CALL      2 4 1
      EQ        0 1 k5      @8
      JMP       done
      GETGLOBAL 2 k6
      CALL      2 1 1
done: RETURN    0 1         @9
  .end
.end
)";

// n = 0; SetInterval(1, tick, 20); SetTimeout(2, late, 1000000)
// repeat WaitEvent() forever
const std::string kTicks = R"(
.func source="ticks.qms" maxstack=6
  .k "n" 0 "setinterval" 1 20 "settimeout" 2 1000000 "waitevent"
      LOADK     0 k1        @1
      SETGLOBAL 0 k0
      GETGLOBAL 0 k2        @2
      LOADK     1 k3
      CLOSURE   2 p0
      LOADK     3 k4
      CALL      0 4 1
      GETGLOBAL 0 k5        @3
      LOADK     1 k6
      CLOSURE   2 p0
      LOADK     3 k7
      CALL      0 4 1
loop: GETGLOBAL 0 k8        @4
      CALL      0 1 1
      JMP       loop
      RETURN    0 1
)" + std::string(kTickHandler);

}  // namespace

TEST(E2eEvents, IntervalDrivesWaitEventUntilEnd) {
  PlayerDir d;
  qmtools::WriteBytes(d / "ticks.qma", AppletOf(kTicks));
  PlayerResult r = d.Run({"-QUIET", d / "ticks.qma"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Interval 1 1\nInterval 1 2\nInterval 1 3\n");
}

namespace {

// n = 0; SetInterval(1, tick, 60000); ChangeInterval(1, <ms>)
// tick as above; repeat WaitEvent() forever
std::string ChangedTicks(const char *ms) {
  return std::string(R"(
.func source="ticks.qms" maxstack=6
  .k "n" 0 "setinterval" 1 60000 "changeinterval" )") + ms + R"( "waitevent"
      LOADK     0 k1        @1
      SETGLOBAL 0 k0
      GETGLOBAL 0 k2        @2
      LOADK     1 k3
      CLOSURE   2 p0
      LOADK     3 k4
      CALL      0 4 1
      GETGLOBAL 0 k5        @3
      LOADK     1 k3
      LOADK     2 k6
      CALL      0 3 1
loop: GETGLOBAL 0 k7        @4
      CALL      0 1 1
      JMP       loop
      RETURN    0 1
)" + kTickHandler;
}

}  // namespace

// ChangeInterval restarts the interval at once with its new period; a period below 1 is no
// error and ticks at the shortest period, where the old one (a minute) would not tick at all.
TEST(E2eEvents, ChangeIntervalRestartsTheTimerEvenBelowOneMillisecond) {
  for (const char *ms : {"20", "0", "-5"}) {
    PlayerDir d;
    qmtools::WriteBytes(d / "ticks.qma", AppletOf(ChangedTicks(ms)));
    PlayerResult r = d.Run({"-QUIET", d / "ticks.qma"});
    EXPECT_EQ(r.status, 0) << ms << r.err;
    EXPECT_EQ(r.out, "Interval 1 1\nInterval 1 2\nInterval 1 3\n") << ms;
  }
}

namespace {

// DebugPrint("waiting"); <wait>(); DebugPrint("after")
std::string WaitApplet(const std::string &wait) {
  return R"(
.func source="wait.qms" maxstack=4
  .k "debugprint" "waiting" ")" + wait + R"(" "after"
      GETGLOBAL 0 k0        @1
      LOADK     1 k1
      CALL      0 2 1
      GETGLOBAL 0 k2        @2
      CALL      0 1 1
      GETGLOBAL 0 k0        @3
      LOADK     1 k3
      CALL      0 2 1
      RETURN    0 1
.end
)";
}

}  // namespace

TEST(E2eEvents, AQuitSignalEndsEveryWaitWithoutInput) {
  PlayerDir d;
  for (const char *wait : {"waitleftmouse", "waitevent", "waitmidmouse"}) {
    qmtools::WriteBytes(d / "wait.qma", AppletOf(WaitApplet(wait)));
    PlayerResult r = d.Run({"-QUIET", d / "wait.qma"}, {}, "", d.WhenPrinted("waiting\n"));
    EXPECT_EQ(r.status, 0) << wait << r.err;
    EXPECT_EQ(r.out, "waiting\n") << wait << ": the script ends in the wait";
  }
}

// A handler that is neither a function nor a number is an argument error: it ends the script
// even with ExitOnError off, as a wrong argument type does.
TEST(E2eEvents, AHandlerOfAnotherTypeEndsTheScript) {
  PlayerDir d;
  struct Case {
    const char *name;
    ScriptLine call;
  } cases[] = {
      {"MakeButton", {false, "MakeButton", {1, 0.0, 0.0, 0.0, 10, 10, ScriptArg::Table({{"onmousedown", 5}})}}},
      {"InstallEventHandler", {false, "InstallEventHandler", {ScriptArg::Table({{"onkeydown", "show"}})}}},
  };
  for (const Case &c : cases) {
    qmtools::AppletBuilder b;
    std::vector<ScriptLine> lines = {{false, "ExitOnError", {0.0}}, c.call, {false, "DebugPrint", {"after"}}};
    b.Version(5, 2).Includes({{1, 100, 0, "f.qms"}}).Bytecode(ChunkOf(ScriptOf(lines)));
    qmtools::WriteBytes(d / "a.qma", b.Bytes());
    PlayerResult r = d.Run({"-QUIET", d / "a.qma"});
    EXPECT_EQ(r.status, 1) << c.name << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find("current line: 2 - In function: " + std::string(c.name)), std::string::npos) << c.name << r.err;
  }
}

namespace {

// r = CheckEvent(); DebugPrint("[" .. r.action .. "]", r.id, r.nresults, r.triggered)
// SetTimeout(1, three, 1); SetTimeout(2, three, 1); Wait(5)
// r = WaitEvent(); DebugPrint(r.action, r.id, r.nresults, r.results[0], r.results[1], r.results[2])
// r = WaitEvent(); DebugPrint(r.action, r.id, r.nresults, r.triggered)
// SetInterval(3, three, 60000); SetInterval(4, three, 60000)   (both due at once)
// r = WaitEvent(); DebugPrint(r.action, r.id); r = WaitEvent(); DebugPrint(r.action, r.id)
// three(msg): return "a", 7, "c"
const char kResults[] = R"(
.func source="ev.qms" maxstack=14
  .k "checkevent" "debugprint" "action" "id" "nresults" "triggered" "settimeout" 1 2 "waitevent" "results" 0 "[" "]" 5 "wait" "setinterval" 3 4 60000
      GETGLOBAL 0 k0 @1
      CALL 0 1 2
      GETGLOBAL 1 k1 @2
      LOADK 2 k12
      GETTABLE 3 0 k2
      LOADK 4 k13
      CONCAT 2 2 4
      GETTABLE 3 0 k3
      GETTABLE 4 0 k4
      GETTABLE 5 0 k5
      CALL 1 5 1
      GETGLOBAL 1 k6 @3
      LOADK 2 k7
      CLOSURE 3 p0
      LOADK 4 k7
      CALL 1 4 1
      GETGLOBAL 1 k6 @4
      LOADK 2 k8
      CLOSURE 3 p0
      LOADK 4 k7
      CALL 1 4 1
      GETGLOBAL 1 k15 @5
      LOADK 2 k14
      CALL 1 2 1
      GETGLOBAL 0 k9 @6
      CALL 0 1 2
      GETTABLE 6 0 k10
      GETGLOBAL 1 k1 @7
      GETTABLE 2 0 k2
      GETTABLE 3 0 k3
      GETTABLE 4 0 k4
      GETTABLE 5 6 k11
      GETTABLE 7 6 k7
      MOVE 6 7
      GETTABLE 0 0 k10
      GETTABLE 7 0 k8
      CALL 1 7 1
      GETGLOBAL 0 k9 @8
      CALL 0 1 2
      GETGLOBAL 1 k1 @9
      GETTABLE 2 0 k2
      GETTABLE 3 0 k3
      GETTABLE 4 0 k4
      GETTABLE 5 0 k5
      CALL 1 5 1
      GETGLOBAL 1 k16 @10
      LOADK 2 k17
      CLOSURE 3 p0
      LOADK 4 k19
      CALL 1 4 1
      GETGLOBAL 1 k16 @11
      LOADK 2 k18
      CLOSURE 3 p0
      LOADK 4 k19
      CALL 1 4 1
      GETGLOBAL 0 k9 @12
      CALL 0 1 2
      GETGLOBAL 1 k1
      GETTABLE 2 0 k2
      GETTABLE 3 0 k3
      CALL 1 3 1
      GETGLOBAL 0 k9 @13
      CALL 0 1 2
      GETGLOBAL 1 k1
      GETTABLE 2 0 k2
      GETTABLE 3 0 k3
      CALL 1 3 1
      RETURN 0 1 @14
  .func params=1 maxstack=5 line=15
    .k "a" 7 "c"
      LOADK 1 k0 @15
      LOADK 2 k1
      LOADK 3 k2
      RETURN 1 4
  .end
.end
)";

}  // namespace

// With nothing pending CheckEvent reports an empty action, id 0 and nothing triggered; a handler's
// three results come back in order under 0, 1, 2; two timeouts, and two intervals, due together
// are reported by two WaitEvent calls, one each.
TEST(E2eEvents, EmptyCheckHandlerResultsAndTwoTimersDueTogether) {
  PlayerDir d;
  qmtools::WriteBytes(d / "ev.qma", AppletOf(kResults));
  PlayerResult r = d.Run({"-QUIET", d / "ev.qma"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[] 0 0 0\nTimeout 1 3 a 7 c\nTimeout 2 3 1\nInterval 3\nInterval 4\n") << r.err;
}
