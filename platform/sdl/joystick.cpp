// Joysticks through SDL's joystick interface: the first two axes and up to 32 buttons of every
// device SDL lists; hats are not read. The devices attached when a script first asks are listed
// once, in SDL's order, and the list then stays as it is, so that every stick keeps its port: one
// unplugged later keeps its place and reads as released, and one plugged in later is not seen.
#include "platform/joystick.h"

#include <SDL.h>

#include "platform/memory.h"
#include "platform/sdl/sdl_internal.h"
#include "runtime/errcodes.h"

// One open device, in the backend's list (qmSdlState::joysticks).
struct qmJoystick {
  qmJoystick *next;
  SDL_Joystick *device;
  qmJoyAxis x, y;
};

namespace {

// Starts SDL's joysticks and lists the devices on first use. A failure leaves nothing started,
// so that the next use tries again.
uint32_t ListJoysticks() {
  qmSdlState &sdl = SdlState();
  if (sdl.joysticksListed) return 0;
  // Sticks are read whether or not a window of ours has the keyboard focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (InitSdlSubSystem(SDL_INIT_JOYSTICK) != 0) return ERR_JOYSTICK;
  // Read by polling: no joystick events crowd the window events in the queue.
  SDL_JoystickEventState(SDL_IGNORE);
  sdl.joysticksListed = true;
  qmJoystick **tail = &sdl.joysticks;
  int n = SDL_NumJoysticks();
  for (int i = 0; i < n; i++) {
    SDL_Joystick *device = SDL_JoystickOpen(i);
    if (!device) continue;  // devices that cannot be opened are passed over
    auto *j = static_cast<qmJoystick *>(MemAlloc(sizeof(qmJoystick), 1));
    if (!j) {
      SDL_JoystickClose(device);
      ReleaseJoysticks();
      return ERR_MEM;
    }
    j->device = device;
    // SDL reports every axis over the whole 16-bit range.
    j->x = j->y = {-32768, 32767, 1};
    *tail = j;
    tail = &j->next;
  }
  return 0;
}

}  // namespace

uint32_t CountPlatformJoysticks(int32_t *count) {
  *count = 0;
  if (uint32_t err = ListJoysticks()) return err;
  for (qmJoystick *j = SdlState().joysticks; j; j = j->next) ++*count;
  return 0;
}

uint32_t ReadJoystick(int32_t index, int32_t *direction, uint32_t *buttons) {
  if (uint32_t err = ListJoysticks()) return err;
  qmJoystick *j = SdlState().joysticks;
  for (int32_t i = 0; j && i < index; i++) j = j->next;
  if (!j || index < 0) return ERR_NOJOYATPORT;
  SDL_JoystickUpdate();
  // An unplugged stick keeps its port: no button down, its axes at rest.
  const bool attached = SDL_JoystickGetAttached(j->device);
  if (buttons) {
    uint32_t mask = 0;
    int n = attached ? SDL_JoystickNumButtons(j->device) : 0;
    for (int b = 0; b < n && b < 32; b++)
      if (SDL_JoystickGetButton(j->device, b)) mask |= 1u << b;
    *buttons = mask;
  }
  if (direction) {
    int axes = attached ? SDL_JoystickNumAxes(j->device) : 0;
    int32_t x = axes > 0 ? JoyAxisPosition(&j->x, SDL_JoystickGetAxis(j->device, 0)) : 0;
    int32_t y = axes > 1 ? JoyAxisPosition(&j->y, SDL_JoystickGetAxis(j->device, 1)) : 0;
    *direction = JoyDirection(x, y);
  }
  return 0;
}

void ReleaseJoysticks() {
  qmSdlState &sdl = SdlState();
  while (qmJoystick *j = sdl.joysticks) {
    sdl.joysticks = j->next;
    SDL_JoystickClose(j->device);
    MemFree(j);
  }
  if (sdl.joysticksListed) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  sdl.joysticksListed = false;
}
