// The leak check of the test programs that start the desktop layer sees what the desktop
// library made for our code: a surface our code asks for and loses is reported, however deep
// in that library the block was allocated.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace {

// The surface's address, kept where the leak check cannot see it.
constexpr uintptr_t kHide = 0x5A5A5A5A5A5A5A5Au;

__attribute__((noinline)) uintptr_t MakeAndLoseSurface() {
  SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
  return s ? reinterpret_cast<uintptr_t>(s) ^ kHide : 0;
}

}  // namespace

TEST(DesktopLeakCheck, ALostSurfaceIsReported) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // What the library's start keeps is not reported.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  const uintptr_t hidden = MakeAndLoseSurface();
  ASSERT_NE(hidden, 0u);
  EXPECT_NE(__lsan_do_recoverable_leak_check(), 0) << "a surface nobody holds must be reported";
  SDL_FreeSurface(reinterpret_cast<SDL_Surface *>(hidden ^ kHide));
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

#else

TEST(DesktopLeakCheck, ALostSurfaceIsReported) { GTEST_SKIP() << "leaks are looked for in the sanitized build"; }

#endif
