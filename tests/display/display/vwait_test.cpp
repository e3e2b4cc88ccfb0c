// A script's frame loop paced by VWait and SetFPSLimit, on the dummy desktop with a clock that
// moves only when the test or a wait moves it.
#include <gtest/gtest.h>

#include "tests/display/display_vm.h"

namespace {

uint64_t gNow = 3000000000;  // microseconds
void DrivenNow(qmTimeval *t) { *t = {uint32_t(gNow / 1000000), uint32_t(gNow % 1000000)}; }
void DrivenSleep(uint32_t us) { gNow += us; }

// A loop that works for a while and calls VWait: each frame ends one frame time after the one
// before, whatever part of it the work took, also where the rest is long enough to be waited
// out with the pump running (a limit below 20 frames a second).
TEST(FramePacing, VWaitEndsEachFrameOneFrameTimeAfterTheLast) {
  DisplayVm vm;
  SetDesktopClock(DrivenNow, DrivenSleep);
  ASSERT_EQ(vm.Create(1, [&] { vm.Set("width", 40), vm.Set("height", 30); }).code, 0u);
  ASSERT_EQ(vm.Call("OpenDisplay", {1}).code, 0u);
  struct Row {
    int limit;  // SetFPSLimit's argument; 0 none: the screen's rate, 60 on the dummy desktop
    uint64_t work, frame;  // microseconds
  };
  const Row rows[] = {
      {0, 5000, 16666}, {30, 5000, 33333}, {120, 1000, 8333}, {10, 5000, 100000}, {2, 30000, 500000}, {0, 20000, 20000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.limit);
    ASSERT_EQ(vm.Call("SetFPSLimit", {row.limit}).code, 0u);
    ASSERT_EQ(vm.Call("VWait", {}).code, 0u);  // the frame before
    for (int frame = 0; frame < 3; frame++) {
      const uint64_t start = gNow;
      gNow += row.work;
      ASSERT_EQ(vm.Call("VWait", {}).code, 0u);
      EXPECT_EQ(gNow - start, row.frame) << "frame " << frame;
    }
  }
  ASSERT_EQ(vm.Call("SetFPSLimit", {0}).code, 0u);
  SetDesktopClock(nullptr, nullptr);
}

}  // namespace
