// The window handler: SDL's mouse, keyboard and window events become reports to the pump's
// client, each with its window's owner; the window records keep what the platform itself needs
// (the key codes held, the pointer's place, the quit keys seen).
#include <algorithm>
#include <cstring>

#include "platform/desktop.h"
#include "platform/eventpump.h"
#include "platform/memory.h"
#include "platform/present.h"
#include "platform/pointer.h"
#include "platform/sdl/keytable.h"
#include "platform/sdl/sdl_internal.h"
#include "platform/systemtext.h"
#include "platform/window.h"

namespace {

// 1 when the client asks the script to stop.
int Report(const qmPumpClient *client, qmPlatformReport r) {
  if (!client || !client->report) return 0;
  r.micros = DesktopMicros();
  return client->report(client->data, &r);
}

qmPlatformReport About(const qmPlatformWindow *pw, uint32_t kind) {
  qmPlatformReport r{};
  r.kind = kind;
  r.owner = pw ? pw->owner : nullptr;
  return r;
}

void HandleButton(qmPlatformWindow *pw, const SDL_MouseButtonEvent &b, const qmPumpClient *client) {
  qmPlatformReport r = About(pw, REPORT_BUTTON);
  switch (b.button) {
  case SDL_BUTTON_LEFT: r.code = 1; break;
  case SDL_BUTTON_RIGHT: r.code = 2; break;
  case SDL_BUTTON_MIDDLE: r.code = 3; break;
  default: return;
  }
  r.down = b.type == SDL_MOUSEBUTTONDOWN ? 1 : 0;
  r.x = b.x;
  r.y = b.y;
  // A press in the bottom-right 20 x 20 pixels of a sizeable window's content sizes the window
  // (the left button of a borderless one goes by its regions, through the hit test); the press
  // is reported all the same.
  if (r.down && pw->window && (pw->flags & WINDOW_SIZEABLE) && !pw->fullscreen &&
      !(r.code == 1 && (pw->flags & WINDOW_BORDERLESS))) {
    int w = 0, h = 0;
    SDL_GetWindowSize(pw->window, &w, &h);
    if (b.x >= w - 20 && b.y >= h - 20) StartX11Resize(pw->window, b.button, b.x, b.y);
  }
  Report(client, r);
}

// A key's code on the way down: a special key from its symbol, a character from the text input
// that the system queues right behind the key, else the key's own Latin-1 symbol. A repeat keeps
// the code of the key's press: a shift pressed while the key repeats would otherwise turn its
// repeats (and so its release) into another character's, leaving the first one down for good.
int32_t CodeOfKeyDown(qmPlatformWindow *pw, const SDL_KeyboardEvent &k) {
  int32_t code = SpecialKeyCode(k.keysym.sym);
  SDL_Event next;
  if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT) {
    SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    if (code == KEY_NONE) code = Latin1KeyCode(next.text.text);
  }
  uint32_t sc = uint32_t(k.keysym.scancode) & 511;
  if (k.repeat && pw->keyCodeOfScancode[sc]) code = pw->keyCodeOfScancode[sc];
  if (code == KEY_NONE && k.keysym.sym >= 32 && k.keysym.sym < 256 && k.keysym.sym != 127) code = k.keysym.sym;
  return code;
}

int32_t CodeOfKeyUp(qmPlatformWindow *pw, const SDL_KeyboardEvent &k) {
  uint32_t sc = uint32_t(k.keysym.scancode) & 511;
  int32_t code = pw->keyCodeOfScancode[sc];
  pw->keyCodeOfScancode[sc] = 0;
  if (code) return code;
  code = SpecialKeyCode(k.keysym.sym);
  if (code == KEY_NONE && k.keysym.sym >= 32 && k.keysym.sym < 256 && k.keysym.sym != 127) code = k.keysym.sym;
  return code;
}

// SDL releases every key still held when a window loses the focus, queued right before the
// focus-lost event: those releases are no user's, and the focus loss clears the keys itself.
bool ReleasedByFocusLoss(const SDL_KeyboardEvent &k) {
  SDL_Event ahead[64];
  const int n = SDL_PeepEvents(ahead, 64, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
  for (int i = 0; i < n; i++) {
    const SDL_Event &e = ahead[i];
    if (e.type == SdlState().desktop.wakeEventType || (e.type == SDL_KEYUP && e.key.windowID == k.windowID)) continue;
    return e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST && e.window.windowID == k.windowID;
  }
  return false;
}

void HandleKey(qmPlatformWindow *pw, const SDL_KeyboardEvent &k, const qmPumpClient *client) {
  bool pressed = k.type == SDL_KEYDOWN;
  if (!pressed && ReleasedByFocusLoss(k)) return;
  qmPlatformReport r = About(pw, REPORT_KEY);
  r.code = pressed ? CodeOfKeyDown(pw, k) : CodeOfKeyUp(pw, k);
  r.down = pressed ? 1 : 0;
  if (k.keysym.mod & (KMOD_ALT | KMOD_GUI)) r.modifiers |= REPORTMOD_ALT;
  if (k.keysym.mod & KMOD_CTRL) {
    if (k.keysym.sym == SDLK_c) pw->ctrlCSeen = 1;
    r.modifiers |= REPORTMOD_CONTROL;
    Report(client, r);
    return;
  }
  if (pressed && r.code != KEY_NONE) pw->keyCodeOfScancode[uint32_t(k.keysym.scancode) & 511] = uint16_t(r.code);
  Report(client, r);
  if (r.code == KEY_ESCAPE) pw->escapeSeen = 1;
}

// Text that no key event claimed (an input method, a character without a key).
void HandleText(qmPlatformWindow *pw, const char *text, const qmPumpClient *client) {
  auto *s = reinterpret_cast<const unsigned char *>(text);
  while (*s) {
    int32_t code = Latin1KeyCode(reinterpret_cast<const char *>(s));
    if (code != KEY_NONE) {
      qmPlatformReport r = About(pw, REPORT_TYPED);
      r.code = code;
      Report(client, r);
    }
    s++;
    while ((*s & 0xC0) == 0x80) s++;
  }
}

int HandleWindowEvent(qmPlatformWindow *pw, const SDL_WindowEvent &w, const qmPumpClient *client) {
  qmPlatformReport r = About(pw, 0);
  switch (w.event) {
  case SDL_WINDOWEVENT_MOVED:
    if (pw->fullscreen) break;
    r.kind = REPORT_MOVED;
    r.x = w.data1;
    r.y = w.data2;
    Report(client, r);
    break;
  case SDL_WINDOWEVENT_SIZE_CHANGED:
    // The old surface stays until it is next taken: what it holds goes back now.
    RestoreHeldPixels(pw);
    pw->surfaceLost = 1;
    if (pw->fullscreen) break;
    r.kind = REPORT_RESIZED;
    r.x = w.data1;
    r.y = w.data2;
    // The event may be older than a size the program has set since: the window's size now is
    // the one that holds, so a stale event cannot undo the program's own resize.
    if (pw->window) SDL_GetWindowSize(pw->window, &r.x, &r.y);
    Report(client, r);
    break;
  case SDL_WINDOWEVENT_MINIMIZED:
    pw->minimised = 1;
    r.kind = REPORT_MINIMIZED;
    Report(client, r);
    break;
  case SDL_WINDOWEVENT_RESTORED:
    r.kind = REPORT_RESTORED;
    r.code = int32_t(pw->minimised);
    pw->minimised = 0;
    Report(client, r);
    break;
  case SDL_WINDOWEVENT_CLOSE:
    r.kind = REPORT_CLOSE;
    return Report(client, r);
  case SDL_WINDOWEVENT_FOCUS_GAINED:
    ApplyWindowPointer(pw);
    r.kind = REPORT_FOCUS;
    Report(client, r);
    break;
  case SDL_WINDOWEVENT_ENTER:
    ApplyWindowPointer(pw);
    break;
  case SDL_WINDOWEVENT_FOCUS_LOST:
    // Keys held while the focus goes would otherwise stay down: no release will come.
    std::memset(pw->keyCodeOfScancode, 0, sizeof pw->keyCodeOfScancode);
    r.kind = REPORT_UNFOCUS;
    Report(client, r);
    break;
  case SDL_WINDOWEVENT_EXPOSED: {
    // Only what was uncovered is shown again; where the window system tells nothing, all of it.
    int w = 0, h = 0;
    if (pw->window) SDL_GetWindowSize(pw->window, &w, &h);
    SDL_Rect part{0, 0, w, h};
    const bool known = pw->exposedKnown != 0;
    pw->exposedKnown = 0;
    if (known) part = {pw->exposed.x, pw->exposed.y, pw->exposed.width, pw->exposed.height};
    else if (ExposedPartsKnown()) break;  // an earlier report took this part along
    const SDL_Rect whole{0, 0, w, h};
    if (!SDL_IntersectRect(&part, &whole, &part)) break;
    if (pw->surfaceLost) {
      r.kind = REPORT_REDRAW;
      r.x = part.x, r.y = part.y, r.width = part.w, r.height = part.h;
      return Report(client, r);
    }
    if (pw->window) SDL_UpdateWindowSurfaceRects(pw->window, &part, 1);
    break;
  }
  default: break;
  }
  return 0;
}

// One dropped file's name (UTF-8, as the window system gives it) joins the drop in progress.
void CollectDroppedPath(qmPlatformWindow *pw, const char *utf8) {
  const size_t n = std::strlen(utf8);
  const size_t room = 2 * n + 1;  // TextFromSystem's bound
  if (uint64_t(pw->dropLength) + room + 1 > UINT32_MAX) return;
  auto *grown = static_cast<char *>(MemAlloc(uint32_t(pw->dropLength + room), 0));
  if (!grown) return;  // out of memory: this name is left out
  if (pw->dropLength) std::memcpy(grown, pw->dropPaths, pw->dropLength);
  if (TextFromSystem(utf8, grown + pw->dropLength, room) == 0 && grown[pw->dropLength])
    pw->dropLength += uint32_t(std::strlen(grown + pw->dropLength) + 1);
  MemFree(pw->dropPaths);
  pw->dropPaths = grown;
}

// The drop is over: its names go to the client in one report, the list ended by an empty name.
void ReportDrop(qmPlatformWindow *pw, const qmPumpClient *client) {
  char *paths = pw->dropPaths;
  const uint32_t length = pw->dropLength;
  pw->dropPaths = nullptr;
  pw->dropLength = 0;
  pw->dropping = 0;
  if (!length) {
    MemFree(paths);
    return;
  }
  auto *list = static_cast<char *>(MemAlloc(length + 1, 0));
  if (list) {
    std::memcpy(list, paths, length);
    list[length] = 0;
  }
  MemFree(paths);
  if (!list) return;
  if (!client || !client->report) {
    MemFree(list);
    return;
  }
  qmPlatformReport r = About(pw, REPORT_DROP);
  r.x = pw->pointerX;
  r.y = pw->pointerY;
  if (pw->dropPointKnown && pw->window) {
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(pw->window, &wx, &wy);
    r.x = pw->dropRootX - wx;
    r.y = pw->dropRootY - wy;
  }
  pw->dropPointKnown = 0;
  r.payload = list;
  Report(client, r);
}

int HandleDrop(const SDL_DropEvent &drop, const qmPumpClient *client) {
  qmPlatformWindow *pw = FindWindowById(drop.windowID);
  if (drop.type == SDL_DROPFILE && pw) CollectDroppedPath(pw, drop.file);
  // Text dropped is no file; every name the window system hands over is ours to free.
  if (drop.file) SDL_free(drop.file);
  if (!pw) return 0;
  switch (drop.type) {
  case SDL_DROPBEGIN: DiscardDrop(pw); pw->dropping = 1; break;
  case SDL_DROPCOMPLETE: ReportDrop(pw, client); break;
  case SDL_DROPFILE:
    // A window system that tells no beginning drops one file at a time.
    if (!pw->dropping) ReportDrop(pw, client);
    break;
  default: break;
  }
  return 0;
}

}  // namespace

void AddExposedPart(qmPlatformWindow *pw, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  qmPlatformRect &r = pw->exposed;
  if (!pw->exposedKnown) {
    r = {x, y, width, height};
    pw->exposedKnown = 1;
    return;
  }
  const int64_t x0 = std::min<int64_t>(r.x, x), y0 = std::min<int64_t>(r.y, y);
  const int64_t x1 = std::max<int64_t>(int64_t(r.x) + r.width, int64_t(x) + width);
  const int64_t y1 = std::max<int64_t>(int64_t(r.y) + r.height, int64_t(y) + height);
  r = {int32_t(x0), int32_t(y0), int32_t(std::min<int64_t>(x1 - x0, INT32_MAX)), int32_t(std::min<int64_t>(y1 - y0, INT32_MAX))};
}

void ExposeSystemWindowAgain(qmPlatformWindow *pw, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!pw || !pw->window) return;
  AddExposedPart(pw, x, y, width, height);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_EXPOSED;
  e.window.windowID = pw->windowId;
  e.window.timestamp = SDL_GetTicks();
  SDL_PushEvent(&e);
}

void DiscardDrop(qmPlatformWindow *window) {
  MemFree(window->dropPaths);
  window->dropPaths = nullptr;
  window->dropLength = 0;
  window->dropping = 0;
}

qmPlatformWindow *FindWindowById(uint32_t windowId) {
  if (!windowId) return nullptr;
  for (qmPlatformWindow *pw = SdlState().windows; pw; pw = pw->next)
    if (pw->window && pw->windowId == windowId) return pw;
  return nullptr;
}

namespace {
// The pointer of the motion's window is where the motion left it.
bool NoteMotion(const SDL_MouseMotionEvent &m) {
  qmPlatformWindow *pw = FindWindowById(m.windowID);
  if (!pw) return false;
  pw->pointerX = m.x;
  pw->pointerY = m.y;
  pw->pointerMovedNow = 1;
  return true;
}

// One report for each window whose pointer moved since the last.
void ReportMotion(const qmPumpClient *client) {
  for (qmPlatformWindow *pw = SdlState().windows; pw; pw = pw->next) {
    if (!pw->pointerMovedNow) continue;
    pw->pointerMovedNow = 0;
    qmPlatformReport r = About(pw, REPORT_MOTION);
    r.x = pw->pointerX;
    r.y = pw->pointerY;
    Report(client, r);
  }
}
}  // namespace

void DrainMouseMotion(const qmPumpClient *client) {
  // Only the motion in front of the queue: a move made after a click is the script's to hear
  // after that click, and the pointer stays where the click was until then.
  SDL_Event events[32];
  bool moved = false;
  for (;;) {
    const int queued = SDL_PeepEvents(events, 32, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    int leading = 0;
    while (leading < queued && events[leading].type == SDL_MOUSEMOTION) leading++;
    if (leading == 0) break;
    // The first `leading` motion events of the queue are the ones in front of it.
    const int n = SDL_PeepEvents(events, leading, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION);
    for (int i = 0; i < n; i++) moved |= NoteMotion(events[i].motion);
    if (leading < 32) break;  // something else, or nothing, follows
  }
  if (moved) ReportMotion(client);
}

int HandleSystemEvent(const SDL_Event *e, const qmPumpClient *client) {
  switch (e->type) {
  case SDL_QUIT: return Report(client, About(nullptr, REPORT_QUIT));
  case SDL_CLIPBOARDUPDATE: return Report(client, About(nullptr, REPORT_CLIPBOARD));
  case SDL_WINDOWEVENT:
    if (qmPlatformWindow *pw = FindWindowById(e->window.windowID)) return HandleWindowEvent(pw, e->window, client);
    return 0;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    if (qmPlatformWindow *pw = FindWindowById(e->button.windowID)) HandleButton(pw, e->button, client);
    return 0;
  case SDL_MOUSEWHEEL: {
    qmPlatformWindow *pw = FindWindowById(e->wheel.windowID);
    if (!pw) return 0;
    int32_t y = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e->wheel.y : e->wheel.y;
    if (y == 0) return 0;  // a sideways scroll is no wheel event
    qmPlatformReport r = About(pw, REPORT_WHEEL);
    r.code = y > 0 ? 1 : -1;
    Report(client, r);
    return 0;
  }
  case SDL_MOUSEMOTION:  // one behind a wake-up, which DrainMouseMotion stops at
    if (NoteMotion(e->motion)) ReportMotion(client);
    return 0;
  case SDL_KEYDOWN:
  case SDL_KEYUP:
    if (qmPlatformWindow *pw = FindWindowById(e->key.windowID)) HandleKey(pw, e->key, client);
    return 0;
  case SDL_TEXTINPUT:
    if (qmPlatformWindow *pw = FindWindowById(e->text.windowID)) HandleText(pw, e->text.text, client);
    return 0;
  case SDL_DROPBEGIN:
  case SDL_DROPFILE:
  case SDL_DROPTEXT:
  case SDL_DROPCOMPLETE: return HandleDrop(e->drop, client);
  default: return 0;
  }
}
