// Input translation: SDL events injected into the queue come out as portable events.
#include <functional>

#include "sdl_fixture.h"

namespace sdltest {
namespace {

// Empty fixture: Key, Text, Button, Wheel, Push, PumpAll, TakeEvents and the display and scene
// fields all come from DesktopTest.
class InputTest : public DesktopTest {};

// Table-driven. Each row builds its SDL events, pushes them all, pumps once, and compares the
// events taken against the row's list in order, so a missing, extra or reordered event fails that
// row.
TEST_F(InputTest, TranslatesInjectedEvents) {
  // Left-side modifier masks, captured by value in the rows that pass them to Key.
  const uint16_t SHIFT = KMOD_LSHIFT, CTRL = KMOD_LCTRL, ALT = KMOD_LALT;
  struct Row {
    const char *name;
    // The fixture is passed in so a lambda can also change display state before its events are
    // built.
    std::function<std::vector<SDL_Event>(InputTest &)> events;
    std::vector<Ev> expected;
    // When not null, check runs after the comparison; rows that changed shared state undo it here.
    std::function<void(InputTest &)> check;  // optional
  };
  // Rows run in order on one display, so a row that sets a flag or field must clear it in its
  // check, or every later row sees the change.
  const Row rows[] = {
      {"letter with its text", [](InputTest &t) { return std::vector{t.Key(true, SDLK_a), t.Text("a"), t.Key(false, SDLK_a)}; },
       {{3, 1, 0, 97}, {3, 0, 0, 97}}, nullptr},
      {"shifted letter keeps its code on release",
       [=](InputTest &t) { return std::vector{t.Key(true, SDLK_a, SHIFT), t.Text("A"), t.Key(false, SDLK_a)}; },
       {{3, 1, 0, 65}, {3, 0, 0, 65}}, nullptr},
      {"Latin-1 character from text", [](InputTest &t) { return std::vector{t.Key(true, SDLK_e), t.Text("é"), t.Key(false, SDLK_e)}; },
       {{3, 1, 0, 233}, {3, 0, 0, 233}}, nullptr},
      {"text without a key is pressed and released", [](InputTest &t) { return std::vector{t.Text("ÿß")}; },
       {{3, 1, 0, 255}, {3, 0, 0, 255}, {3, 1, 0, 223}, {3, 0, 0, 223}}, nullptr},
      {"character beyond Latin-1 posts nothing",
       [](InputTest &t) { return std::vector{t.Key(true, SDLK_e), t.Text("€"), t.Key(false, SDLK_e)}; },
       {{3, 1, 0, 101}, {3, 0, 0, 101}}, nullptr},
      {"function keys F1 F10 F11 F12 F13 F16",
       [](InputTest &t) {
         // The last entry is a release of F16 with no press before it; the row expects a release
         // for it all the same.
         return std::vector{t.Key(true, SDLK_F1), t.Key(true, SDLK_F10), t.Key(true, SDLK_F11), t.Key(true, SDLK_F12),
                            t.Key(true, SDLK_F13), t.Key(false, SDLK_F16)};
       },
       {{3, 1, 0, 261}, {3, 1, 0, 270}, {3, 1, 0, 278}, {3, 1, 0, 279}, {3, 1, 0, 287}, {3, 0, 0, 290}}, nullptr},
      {"space takes its special code and swallows its text",
       [](InputTest &t) { return std::vector{t.Key(true, SDLK_SPACE), t.Text(" "), t.Key(false, SDLK_SPACE)}; },
       {{3, 1, 0, 276}, {3, 0, 0, 276}}, nullptr},
      {"special keys",
       [](InputTest &t) {
         // Fifteen presses and no releases. The expected codes do not follow the order of the SDLK
         // names, so each key's code is checked by its position.
         return std::vector{t.Key(true, SDLK_UP), t.Key(true, SDLK_DOWN), t.Key(true, SDLK_RIGHT), t.Key(true, SDLK_LEFT),
                            t.Key(true, SDLK_HOME), t.Key(true, SDLK_END), t.Key(true, SDLK_PAGEUP),
                            t.Key(true, SDLK_PAGEDOWN), t.Key(true, SDLK_BACKSPACE), t.Key(true, SDLK_TAB),
                            t.Key(true, SDLK_DELETE), t.Key(true, SDLK_INSERT), t.Key(true, SDLK_KP_ENTER),
                            t.Key(true, SDLK_PAUSE), t.Key(true, SDLK_PRINTSCREEN)};
       },
       {{3, 1, 0, 256}, {3, 1, 0, 257}, {3, 1, 0, 258}, {3, 1, 0, 259}, {3, 1, 0, 281}, {3, 1, 0, 282}, {3, 1, 0, 283},
        {3, 1, 0, 284}, {3, 1, 0, 271}, {3, 1, 0, 272}, {3, 1, 0, 277}, {3, 1, 0, 260}, {3, 1, 0, 273}, {3, 1, 0, 286},
        {3, 1, 0, 285}},
       nullptr},
      {"repeats post a press each, then one release",
       [](InputTest &t) {
         // The fourth argument marks a repeat. The second repeat has no text after it yet still
         // posts a press, and the single release leaves the key's state at 0.
         return std::vector{t.Key(true, SDLK_x), t.Text("x"), t.Key(true, SDLK_x, 0, true), t.Text("x"),
                            t.Key(true, SDLK_x, 0, true), t.Key(false, SDLK_x)};
       },
       {{3, 1, 0, 120}, {3, 1, 0, 120}, {3, 1, 0, 120}, {3, 0, 0, 120}},
       [](InputTest &t) { EXPECT_EQ(t.display->keyStates[120], 0); }},
      {"held key stays down in the key states", [](InputTest &t) { return std::vector{t.Key(true, SDLK_q), t.Text("q")}; },
       {{3, 1, 0, 113}}, [](InputTest &t) { EXPECT_EQ(t.display->keyStates[113], 1); }},
      {"Control + A posts nothing", [=](InputTest &t) { return std::vector{t.Key(true, SDLK_a, CTRL), t.Key(false, SDLK_a, CTRL)}; },
       {}, [](InputTest &t) { EXPECT_EQ(t.display->keyStates[97], 0); }},
      {"key released while Control is held is up again",
       [=](InputTest &t) { return std::vector{t.Key(true, SDLK_b), t.Text("b"), t.Key(false, SDLK_b, CTRL)}; },
       {{3, 1, 0, 98}}, [](InputTest &t) { EXPECT_EQ(t.display->keyStates[98], 0); }},
      {"escape press and release", [](InputTest &t) { return std::vector{t.Key(true, SDLK_ESCAPE), t.Key(false, SDLK_ESCAPE)}; },
       {{3, 1, 0, 275}, {3, 0, 0, 275}}, nullptr},
      {"Alt+Return toggles the screen mode on release",
       [=](InputTest &t) { return std::vector{t.Key(true, SDLK_RETURN, ALT), t.Key(false, SDLK_RETURN, ALT)}; },
       {{3, 1, 0, 274}, {13, 0, 0, 0}, {3, 0, 0, 274}}, [](InputTest &t) { EXPECT_EQ(t.scene->fullScreen, 1u); }},
      {"Alt+Return under a requester is only a key",
       [=](InputTest &t) {
         // Set while the events are built and cleared in the check, so only this row sees an open
         // requester.
         t.display->requesterOpen = 1;
         return std::vector{t.Key(true, SDLK_RETURN, ALT), t.Key(false, SDLK_RETURN, ALT)};
       },
       {{3, 1, 0, 274}, {3, 0, 0, 274}}, [](InputTest &t) {
         EXPECT_EQ(t.scene->fullScreen, 0u);
         t.display->requesterOpen = 0;
       }},
      {"Alt+Return with mode switching off is only a key",
       [=](InputTest &t) {
         // Same pattern as the requester row: the flag is on only for this row and is taken off in
         // its check.
         t.display->flags |= DISPF_NOMODESWITCH;
         return std::vector{t.Key(true, SDLK_RETURN, ALT), t.Key(false, SDLK_RETURN, ALT)};
       },
       {{3, 1, 0, 274}, {3, 0, 0, 274}}, [](InputTest &t) {
         EXPECT_EQ(t.scene->fullScreen, 0u);
         t.display->flags &= ~DISPF_NOMODESWITCH;
       }},
      {"buttons left right middle",
       [](InputTest &t) {
         // X1 is pushed but no event is expected for it, so only left, right and middle are
         // translated.
         return std::vector{t.Button(true, SDL_BUTTON_LEFT, 10, 20), t.Button(false, SDL_BUTTON_LEFT, 11, 21),
                            t.Button(true, SDL_BUTTON_RIGHT, 30, 40), t.Button(true, SDL_BUTTON_MIDDLE, 5, 6),
                            t.Button(true, SDL_BUTTON_X1, 5, 6)};
       },
       {{1, 10, 20, 1}, {1, 11, 21, 0}, {2, 30, 40, 1}, {16, 5, 6, 1}}, [](InputTest &t) {
         // Left was pressed and released, while right and middle were only pressed, so the button
         // fields read 0, 1, 1.
         EXPECT_EQ(t.display->leftButton, 0u);
         EXPECT_EQ(t.display->rightButton, 1u);
         EXPECT_EQ(t.display->middleButton, 1u);
       }},
      {"wheel: up, down, flipped, sideways posts nothing",
       [](InputTest &t) { return std::vector{t.Wheel(0, 1), t.Wheel(0, -2), t.Wheel(0, 1, true), t.Wheel(3, 0)}; },
       {{11, 0, 0, 0}, {12, 0, 0, 0}, {12, 0, 0, 0}}, nullptr},
      {"backdrop display swallows presses, not releases",
       [](InputTest &t) {
         // While this field is 1 the press is swallowed, but the release still comes out with a
         // last field of 0.
         t.display->private1 = 1;
         return std::vector{t.Button(true, SDL_BUTTON_LEFT, 1, 2), t.Button(false, SDL_BUTTON_LEFT, 1, 2)};
       },
       {{1, 1, 2, 0}}, [](InputTest &t) { t.display->private1 = 0; }},
      {"borderless: press in the drag strip is no click, below it is",
       [](InputTest &t) {
         // With the borderless flag set, a press at y 14 is dropped and one at y 15 passes, so the
         // drag strip ends at row 14.
         t.display->flags |= DISPF_BORDERLESS;
         return std::vector{t.Button(true, SDL_BUTTON_LEFT, 50, 14), t.Button(true, SDL_BUTTON_LEFT, 50, 15)};
       },
       {{1, 50, 15, 1}}, [](InputTest &t) { t.display->flags &= ~DISPF_BORDERLESS; }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Full-screen state and key states are reset before each row, so one row's mode toggle or held
    // key can't leak into the next row's checks.
    scene->fullScreen = 0;
    std::memset(display->keyStates, 0, sizeof display->keyStates);
    // All events are queued before a single pump, so the translation sees the whole row in one
    // pass.
    for (const SDL_Event &e : row.events(*this)) Push(e);
    PumpAll();
    EXPECT_EQ(TakeEvents(), row.expected);
    if (row.check) row.check(*this);
  }
}

// Only bit 31 is checked; the other qualifier bits are masked off, so whatever keys are held
// doesn't change the result.
TEST_F(InputTest, QualifierMaskAlwaysHasBit31) { EXPECT_EQ(GetQualifierKeys() & 0x80000000u, 0x80000000u); }

}  // namespace
}  // namespace sdltest
