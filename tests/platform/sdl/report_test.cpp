// The pump's reports as the platform makes them, heard by a recording client: what each system
// event becomes, whose window it names, and how the client's answers steer the quit.
#include <functional>

#include "sdl_fixture.h"

namespace sdltest {
namespace {

// One report as the recorder copied it; the defaulted equality lets EXPECT_EQ compare whole
// vectors of reports, and the printer below shows each field when they differ.
struct Heard {
  uint32_t kind;
  void *owner;
  int32_t x, y, code;
  uint32_t down, modifiers;
  bool operator==(const Heard &o) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Heard &h) {
  return os << "{kind " << h.kind << ", owner " << h.owner << ", " << h.x << "," << h.y << ", code " << h.code
            << ", down " << h.down << ", mods " << h.modifiers << "}";
}

// Records every report; answers close boxes with stop when closeStops, and ends each pass with
// endPassAnswer.
struct Recorder {
  std::vector<Heard> heard;
  // Returned for every REPORT_CLOSE report; every other report is answered with 0.
  int closeStops = 0;
  // Returned by the end-of-pass callback; a nonzero value here is what the quit test uses to ask
  // the pump to stop.
  int endPassAnswer = 0;
  // Counts calls of the end-of-pass callback, so a test can see that the pump finished at least
  // one pass.
  int passes = 0;
  // Both callbacks are captureless lambdas, so they convert to plain function pointers and reach
  // the recorder only through the data pointer; the recorder must outlive every pump that uses
  // this client.
  qmPumpClient Client() {
    return {this, nullptr,
            [](void *data, const qmPlatformReport *r) {
              auto *self = static_cast<Recorder *>(data);
              self->heard.push_back({r->kind, r->owner, r->x, r->y, r->code, r->down, r->modifiers});
              // Copies the report before answering, so a close that leads to a quit is still
              // recorded.
              return r->kind == REPORT_CLOSE ? self->closeStops : 0;
            },
            [](void *data, int) {
              auto *self = static_cast<Recorder *>(data);
              self->passes++;
              return self->endPassAnswer;
            }};
  }
};

class ReportTest : public DesktopTest {
 public:
  // Pumps with the recorder until SDL's queue is empty.
  int PumpWith(Recorder &rec) {
    const qmPumpClient client = rec.Client();
    int quit = 0;
    // Each pass moves the fake clock 20 ms, past the 10 ms rule, so every pump runs its full
    // checks; the cap of 100 ends the loop even if the queue never drains.
    for (int i = 0; i < 100; i++) {
      FakeClock::Advance(20000);
      quit |= PumpPlatformEvents(&client);
      // A peek with a null array returns the number of events still queued; zero or an error
      // (negative) ends the loop.
      if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) break;
    }
    return quit;
  }
};

// Each row pushes its events, pumps with a fresh recorder and compares every report heard; the
// expected list takes the display as owner, since reports name the display whose window they came
// from.
TEST_F(ReportTest, EachEventBecomesItsReport) {
  struct Row {
    const char *name;
    std::function<std::vector<SDL_Event>(ReportTest &)> events;
    std::function<std::vector<Heard>(void *owner)> expected;
  };
  const uint16_t CTRL = KMOD_LCTRL, GUI = KMOD_LGUI;
  // In the wheel row, y of 3 becomes code 1, a flipped 2 becomes -1 and a purely sideways turn
  // says nothing; "aé" gives one report per character, 97 and 233.
  const Row rows[] = {
      {"button with its place",
       [](ReportTest &t) { return std::vector{t.Button(true, SDL_BUTTON_MIDDLE, 12, 34)}; },
       [](void *o) { return std::vector<Heard>{{REPORT_BUTTON, o, 12, 34, 3, 1, 0}}; }},
      {"other buttons say nothing", [](ReportTest &t) { return std::vector{t.Button(true, SDL_BUTTON_X2, 1, 1)}; },
       [](void *) { return std::vector<Heard>{}; }},
      {"wheel direction, flipped, sideways",
       [](ReportTest &t) { return std::vector{t.Wheel(0, 3), t.Wheel(0, 2, true), t.Wheel(5, 0)}; },
       [](void *o) { return std::vector<Heard>{{REPORT_WHEEL, o, 0, 0, 1, 0, 0}, {REPORT_WHEEL, o, 0, 0, -1, 0, 0}}; }},
      {"key under Control carries the modifier and its code",
       [=](ReportTest &t) { return std::vector{t.Key(true, SDLK_F2, CTRL)}; },
       [](void *o) { return std::vector<Heard>{{REPORT_KEY, o, 0, 0, 262, 1, REPORTMOD_CONTROL}}; }},
      {"the logo key counts as Alt", [=](ReportTest &t) { return std::vector{t.Key(false, SDLK_RETURN, GUI)}; },
       [](void *o) { return std::vector<Heard>{{REPORT_KEY, o, 0, 0, 274, 0, REPORTMOD_ALT}}; }},
      {"typed characters one report each", [](ReportTest &t) { return std::vector{t.Text("aé")}; },
       [](void *o) { return std::vector<Heard>{{REPORT_TYPED, o, 0, 0, 97, 0, 0}, {REPORT_TYPED, o, 0, 0, 233, 0, 0}}; }},
      {"motion: only the last place",
       [](ReportTest &t) { return std::vector{t.Motion(1, 2), t.Motion(3, 4), t.Motion(5, 6)}; },
       [](void *o) { return std::vector<Heard>{{REPORT_MOTION, o, 5, 6, 0, 0, 0}}; }},
      {"window moved and sized by the user",
       [](ReportTest &t) {
         // The window system queues this size change before the move pushed next, so the resize
         // report comes first.
         t.UserResize(300, 150);
         return std::vector{t.Window(SDL_WINDOWEVENT_MOVED, 40, 50)};
       },
       [](void *o) { return std::vector<Heard>{{REPORT_RESIZED, o, 300, 150, 0, 0, 0}, {REPORT_MOVED, o, 40, 50, 0, 0, 0}}; }},
      {"desktop quit and clipboard name no window",
       [](ReportTest &) {
         SDL_Event quit{}, clip{};
         quit.type = SDL_QUIT;
         clip.type = SDL_CLIPBOARDUPDATE;
         return std::vector{clip, quit};
       },
       [](void *) {
         // Reports come in queue order, clipboard before quit, and neither names an owner.
         return std::vector<Heard>{{REPORT_CLIPBOARD, nullptr, 0, 0, 0, 0, 0}, {REPORT_QUIT, nullptr, 0, 0, 0, 0, 0}};
       }},
      {"events of an unknown window say nothing",
       [](ReportTest &t) {
         SDL_Event e = t.Button(true, SDL_BUTTON_LEFT, 1, 1);
         // This id names no window that the desktop opened, so the click is dropped and nothing is
         // reported.
         e.button.windowID = t.pw->windowId + 1000;
         return std::vector{e};
       },
       [](void *) { return std::vector<Heard>{}; }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Recorder rec;
    for (const SDL_Event &e : row.events(*this)) Push(e);
    EXPECT_EQ(PumpWith(rec), 0);
    EXPECT_EQ(rec.heard, row.expected(display));
  }
}

// A quit stays set once it is requested, so each row restarts the desktop before pumping.
TEST_F(ReportTest, TheClientsAnswersDecideTheQuitAndEndOfRunIsReported) {
  struct Row {
    const char *name;
    int closeStops, endPassAnswer;
    bool quit;
  };
  const Row rows[] = {
      {"close box the owner handles", 0, 0, false},
      {"close box nobody handles", 1, 0, true},
      {"the end of the pass asks to stop", 0, 1, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    StopDesktop();
    StartDesktop("dummy", true);
    Recorder rec;
    rec.closeStops = row.closeStops;
    rec.endPassAnswer = row.endPassAnswer;
    Push(Window(SDL_WINDOWEVENT_CLOSE));
    EXPECT_EQ(PumpWith(rec), row.quit ? 1 : 0);
    EXPECT_GE(rec.passes, 1);
    const Heard end{REPORT_ENDRUN, nullptr, 0, 0, 0, 0, 0};
    // The close report is always recorded, so back() is safe to read; the end-of-run report comes
    // last only when the row quits.
    EXPECT_EQ(rec.heard.back() == end, row.quit) << "the end of the run is told once the quit stands";
    EXPECT_EQ(PlatformQuitRequested(), row.quit);
  }
}

TEST_F(ReportTest, PointerAttributesFollowTheOwnersWindow) {
  Recorder rec;
  Push(Motion(17, 19));
  PumpWith(rec);
  // Selectors 6 and 7 return the last pointer place, here the motion's 17,19 on the display's
  // window.
  EXPECT_EQ(GetPlatformAttr(display, 6), 17);
  EXPECT_EQ(GetPlatformAttr(display, 7), 19);
  int other = 0;
  EXPECT_EQ(GetPlatformAttr(&other, 6), 0) << "an object that owns no window";
}

}  // namespace
}  // namespace sdltest
