// What a command's engine polls while it works: a command in the middle of its work hears a quit
// and nothing else (a window's events handled there would change what it is working on); a
// command that plays frames pumps the events as a wait does.
#include "runtime/cancel.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "tests/runtime/rt_test_util.h"

namespace {
int gPumps, gQuitPolls;
}

TEST(CommandPolls, AMidCommandPollNeverPumpsAFrameLoopPollDoes) {
  RtVm vm;
  qmPlayerContext *ctx = GetPlayerContext(vm.L);
  ASSERT_NE(ctx, nullptr);
  gPumps = gQuitPolls = 0;
  ctx->serviceEvents = [](VmState *) { gPumps++; };
  ctx->pollQuit = [](VmState *L) {
    if (++gQuitPolls == 2) vm_setendrequested(L, 1);
  };
  EXPECT_EQ(PollCancel(CommandCancel(vm.L)), 0u);
  EXPECT_EQ(PollCancel(CommandCancel(vm.L)), uint32_t(ERR_USERABORT)) << "the quit is heard";
  EXPECT_EQ(gPumps, 0) << "no event is handled in the middle of a command";

  vm_setendrequested(vm.L, 0);
  gQuitPolls = 0;
  EXPECT_EQ(PollCancel(FrameLoopCancel(vm.L)), 0u);
  EXPECT_EQ(gPumps, 1) << "a frame loop pumps as a wait does";
  ctx->serviceEvents = [](VmState *L) { vm_setendrequested(L, 1); };
  EXPECT_EQ(PollCancel(FrameLoopCancel(vm.L)), uint32_t(ERR_USERABORT));
  vm_setendrequested(vm.L, 0);
  ctx->serviceEvents = nullptr;
  ctx->pollQuit = nullptr;
}
