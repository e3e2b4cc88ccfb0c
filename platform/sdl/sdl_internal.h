// What the files of the desktop layer share among themselves; the one header that includes SDL.
#pragma once
#include <SDL.h>

#include <atomic>
#include <cstdint>

#include "platform/time.h"
#include "platform/window.h"

struct qmPumpClient;

inline constexpr int32_t kMaxPendingRects = 16;

// SDL allocates through the player's functions from the first subsystem on: a huge block it
// makes (a window's surface) is prepared in bands that hear a quit (sdlmemory.cpp).
void UseQuitAwareSdlAllocator();

// Every SDL subsystem starts through here. SIGINT and SIGTERM belong to the platform layer: SDL's
// own handlers would turn them into a quit event that only a pumping loop sees, and a process
// that is not pumping would then never end on them.
inline int InitSdlSubSystem(uint32_t flags) {
  UseQuitAwareSdlAllocator();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(flags);
}

struct qmPlatformRect {
  int32_t x, y, width, height;
};

// A rectangle of a caller's picture that was shown but not written there: the window's surface
// holds it until it is brought back (RestoreHeldPixels). While `pixels` is set, `surface` is
// the window's surface, as every path that could make it anew or write over it restores first.
struct qmHeldPixels {
  uint32_t *pixels;  // the caller's picture, null when nothing is held
  int32_t pitch;     // bytes from one row of it to the next
  int32_t x, y, width, height;  // the rectangle, in the picture
  int32_t windowX, windowY;     // where its top left lies in the surface
  SDL_Surface *surface;
};

// The window record behind platform/window.h: its owner, the window, the input flags the
// window handler raises and the pump consumes, presentation bookkeeping.
struct qmPlatformWindow {
  qmPlatformWindow *next;  // every record in creation order
  void *owner;
  qmWindowRegionHit regionHit;
  SDL_Window *window;
  uint32_t windowId;
  // Raised by the window handler, evaluated and cleared by the next full pump.
  uint32_t ctrlCSeen, escapeSeen;
  uint32_t pointerHidden;
  void *pointerImage;    // the script's pointer (platform/pointer.h), or null
  int32_t pointerKind;   // PLATPTR_SYSTEM, PLATPTR_BUILTIN or PLATPTR_IMAGE
  void *pointerOwner;    // the script's record that chose the pointer, or null
  uint32_t flags;       // WINDOW_* it was opened with
  uint32_t fullscreen;  // 1 exclusive mode, 2 desktop full screen
  uint32_t centred;     // the picture offset was set to centre a full-screen picture
  uint32_t minimised;   // the window system last reported the window minimised
  qmTimeval lastPresent;  // end of the previous frame, for pacing
  uint64_t lastShown;     // microseconds on the desktop clock of the last push to the screen
  int32_t pointerX, pointerY;  // last pointer position in the content
  uint32_t pointerMovedNow;    // while the queued motion is drained: this window's pointer moved
  // The portable code each held key went down with, so that repeats and the release match it.
  uint16_t keyCodeOfScancode[512];
  // Rectangles written into the window surface and not yet pushed to the screen.
  qmPlatformRect pending[kMaxPendingRects];
  int32_t pendingCount;
  // The surface may not hold the picture everywhere (made anew, or not yet written whole): what
  // the window system uncovers is drawn again by the owner rather than pushed from it.
  uint32_t surfaceLost;
  // What the window system uncovered since the window handler last looked (X11 tells where):
  // the box around it, exposedKnown when there is one.
  qmPlatformRect exposed;
  uint32_t exposedKnown;
  qmHeldPixels held;
  // The paths of a drop in progress, each ended by a zero byte (MemFree), and their length.
  char *dropPaths;
  uint32_t dropLength;
  uint32_t dropping;  // between the drop's beginning and its end
  // Where the drag source last said the pointer is, on the screen (X11 only); while known it is
  // the drop's place instead of the pointer's last place in the window.
  int32_t dropRootX, dropRootY;
  uint32_t dropPointKnown;
};

struct qmDesktopState {
  bool started;
  uint32_t wakeEventType;  // SDL user event that ends a blocking wait
  // Quit switches the script sets.
  int32_t leftMouseQuit, escapeQuit, ctrlCQuit;
  // Frame rate.
  int32_t refreshRate;  // 60 when the screen reports none
  int32_t frameLimit;   // 0: off
  // Full-screen mode chosen by SwitchDisplayMode.
  bool haveFullscreenMode;
  SDL_DisplayMode fullscreenMode;
};

struct qmJoystick;
struct qmPlatformTimer;

// The desktop backend's state, all of it in one record: SDL keeps one video, input and audio
// session per process, so there is one record, desktop.cpp's. An entry point of the backend
// takes it from SdlState() and hands it to the helpers it calls.
struct qmSdlState {
  qmDesktopState desktop = {false, 0, 0, 0, 1, 60, 0, false, {}};
  qmPlatformWindow *windows = nullptr;  // every window record, open or not, in creation order
  // A quit seen by a pump stays until the process ends; a wake-up is queued at most once.
  std::atomic<uint32_t> stickyQuit{0};
  std::atomic<uint32_t> wakePending{0};
  // The tests' clock and sleep in place of the monotonic clock, or null.
  void (*clock)(qmTimeval *) = nullptr;
  void (*sleep)(uint32_t) = nullptr;
  // The pump's clock (µs): its last full pass, the clients' last once-a-second upkeep, and the
  // earliest next per-line check.
  uint64_t lastPump = 0, lastSecond = 0, nextLineCheck = 0;
  // The earliest next look through the system's queue for a quit (QuitRequestQueued), and the
  // thread that started the desktop, the only one that reads the window system's events.
  uint64_t nextQueueLook = 0;
  SDL_threadID pumpThread = 0;
  uint64_t reservedUntil = 0;  // a fade-out holds the screen until then, or its fade-in (µs)
  int32_t fullscreenUIMode = 0;  // the last SetFullscreenUIMode
  qmPlatformTimer *timers = nullptr;  // the interval timers, in creation order
  qmJoystick *joysticks = nullptr;    // the joysticks listed on first use, in SDL's order
  bool joysticksListed = false;       // SDL's joysticks are started and the list made
  // The built-in and empty pointers, made once; the generation renews every image pointer
  // after SDL's video restarts.
  uint32_t pointerGeneration = 1;
  SDL_Cursor *builtinCursor = nullptr;
  SDL_Cursor *emptyCursor = nullptr;
  SDL_AudioDeviceID audioDevice = 0;  // 0 while the sound output is closed
  // The frame widths (left, top, left + right, top + bottom) of a framed window of a fixed size
  // [0] and of a sizeable one [1] (window managers give the latter a grip), each asked of the
  // window manager once before such a window shows and taken again from every one it frames.
  int32_t frame[2][4] = {};
  bool frameKnown[2] = {false, false};
};

qmSdlState &SdlState();

// Microseconds on the desktop clock (monotonic, or the tests' clock).
uint64_t DesktopMicros();
void DesktopSleepMicros(uint32_t us);
bool DesktopClockIsReal();

// The window record whose window has this window-system id, or null.
qmPlatformWindow *FindWindowById(uint32_t windowId);

// The window handler: turns one SDL event into reports to the client (which may be null); 1
// when a report asked the script to stop.
int HandleSystemEvent(const SDL_Event *event, const qmPumpClient *client);
// Records the mouse motion at the front of the queue (all of it at once, up to the first other
// event) as the pointer's place in its window, and reports the last place of each window.
void DrainMouseMotion(const qmPumpClient *client);
// Forgets a drop in progress (its paths are freed).
void DiscardDrop(qmPlatformWindow *window);
// Reads what the window system tells (X11) in its own events, which are then not queued: the
// drop positions, and the parts of a window it uncovers; off again before SDL's events close.
void WatchDropPoints(bool on);
// True once the window system has told where it uncovers a window (X11): an uncovering with no
// part noted has nothing left to show.
bool ExposedPartsKnown();
// The part of the content joins the box around what the window's owner has still to show.
void AddExposedPart(qmPlatformWindow *window, int32_t x, int32_t y, int32_t width, int32_t height);
// Puts the window's chosen pointer in place when the window has the pointer or the focus.
void ApplyWindowPointer(qmPlatformWindow *window);

// The pointers the desktop layer makes itself (built-in, empty); freed before SDL's video
// closes, which takes every cursor with it.
void FreeStandardPointers();

// Gives the window the shape of the coverage bytes (width x height, rows without gaps; shown
// from 1 up) where the window system shapes windows (X11); elsewhere it stays a rectangle.
void ShapeSystemWindow(SDL_Window *window, const uint8_t *shape, int32_t width, int32_t height);

// False on an X server without a window manager (x11manager.cpp), which leaves a window where
// and as large as it was made; true elsewhere.
bool WindowManagerRuns(SDL_Window *window);

// The frame the window manager put around the window (x11manager.cpp): left, right, top,
// bottom. 1 when told, 0 when not (no window manager, or none told yet; with wait, one that
// tells frames is waited for, up to a bound), -1 when the window is no X11 window.
int32_t X11WindowFrame(SDL_Window *window, int32_t extents[4], bool wait);
// Where the pointer is now relative to an X11 window's content, asked of the server, also when
// it is outside the window: false, with nothing written, for other windows or another screen.
bool X11PointerInWindow(SDL_Window *window, int32_t *x, int32_t *y);
// The frame the window manager would give a window (sizeable or of a fixed size), asked of it on
// a window never shown:
// false without an X server, a window manager, or an answer.
bool ProbeX11Frame(int32_t extents[4], bool sizeable);
// Puts an X11 window's frame (the window itself where nothing frames it) with its top left at
// x, y of the screen: false, with nothing done, for other windows.
bool MoveX11Window(SDL_Window *window, int32_t x, int32_t y);
// Asks the window manager to leave out its move (noMove) or minimise (noMinimise) action for an
// X11 window not yet shown, keeping the decorations asked for; nothing elsewhere.
void RestrictX11WindowActions(SDL_Window *window, bool noMove, bool noMinimise);
// Where the window's content stands on the X screen now, asked of the server; false off X.
bool X11WindowOrigin(SDL_Window *window, int32_t *x, int32_t *y);
// Hands the window to the window manager to be sized from its bottom-right corner while the
// button (1 left, 2 middle, 3 right) stays down, from the press at x, y of the content; the
// window is told of the button's release at once. False where no window manager takes it.
bool StartX11Resize(SDL_Window *window, int32_t button, int32_t x, int32_t y);

// On X11, holds the server's screen saver off (hold) or lets it come again (!hold), through a
// connection of the player's own (x11manager.cpp). False where this cannot be done: another
// video driver, or a server without the screen-saver extension.
bool HoldX11ScreenSaver(bool hold);

// The X server's root window read through Xlib (screengrab.cpp), as ReadScreenPixels gives it;
// null without an X server.
uint32_t *GrabX11Pixels(int32_t x, int32_t y, int32_t width, int32_t height);
