// Preloaded into the player by tests: gives it virtual joysticks when it starts SDL's joysticks,
// and lets the script under test change them through a file, so that the player's own reading
// is exercised end to end.
//   QM_TEST_STICKS          the sticks to attach when the joystick subsystem starts,
//                           "axes:buttons" pairs separated by commas, e.g. "2:4,1:12"
//   QM_TEST_STICK_COMMANDS  a file of commands, one a line, that the script writes; it is carried
//                           out and removed whenever the player asks SDL for the joystick count,
//                           opens a joystick or updates them:
//                             axis S A V | button S B V | attach AXES BUTTONS | detach S
//                           S numbers the sticks from 0 in the order they were attached.
//   QM_TEST_STICK_REFUSALS  how many starts of the joystick subsystem fail first
#include <SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename F>
F Next(F, const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::vector<SDL_Joystick *> sticks;  // our own handles; null once detached
bool attachedFromEnvironment = false;
int refusals = -1;

void Attach(int axes, int buttons) {
  static const auto open = Next(&SDL_JoystickOpen, "SDL_JoystickOpen");
  int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, 0);
  sticks.push_back(index < 0 ? nullptr : open(index));
}

void AttachFromEnvironment() {
  const char *p = std::getenv("QM_TEST_STICKS");
  if (attachedFromEnvironment || !p) return;
  attachedFromEnvironment = true;
  int axes, buttons, used;
  while (std::sscanf(p, "%d:%d%n", &axes, &buttons, &used) == 2) {
    Attach(axes, buttons);
    p += used;
    if (*p == ',') p++;
  }
}

SDL_Joystick *Stick(int s) { return s >= 0 && size_t(s) < sticks.size() ? sticks[size_t(s)] : nullptr; }

void Detach(int s) {
  static const auto count = Next(&SDL_NumJoysticks, "SDL_NumJoysticks");
  static const auto close = Next(&SDL_JoystickClose, "SDL_JoystickClose");
  SDL_Joystick *j = Stick(s);
  if (!j) return;
  SDL_JoystickID id = SDL_JoystickInstanceID(j);
  for (int i = 0, n = count(); i < n; i++)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  close(j);
  sticks[size_t(s)] = nullptr;
}

// Carries out the script's commands, if it left any, and updates the sticks they changed.
void RunCommands() {
  static const auto update = Next(&SDL_JoystickUpdate, "SDL_JoystickUpdate");
  const char *path = std::getenv("QM_TEST_STICK_COMMANDS");
  FILE *f = path ? std::fopen(path, "r") : nullptr;
  if (!f) return;
  char line[128], word[16];
  int a, b, c;
  while (std::fgets(line, sizeof line, f)) {
    int n = std::sscanf(line, "%15s %d %d %d", word, &a, &b, &c);
    if (n == 4 && !std::strcmp(word, "axis") && Stick(a)) SDL_JoystickSetVirtualAxis(Stick(a), b, Sint16(c));
    if (n == 4 && !std::strcmp(word, "button") && Stick(a)) SDL_JoystickSetVirtualButton(Stick(a), b, Uint8(c));
    if (n == 3 && !std::strcmp(word, "attach")) Attach(a, b);
    if (n == 2 && !std::strcmp(word, "detach")) Detach(a);
  }
  std::fclose(f);
  unlink(path);
  update();
}

bool Refused(Uint32 flags) {
  if (refusals < 0) {
    const char *n = std::getenv("QM_TEST_STICK_REFUSALS");
    refusals = n ? std::atoi(n) : 0;
  }
  if (!(flags & SDL_INIT_JOYSTICK) || refusals == 0) return false;
  refusals--;
  SDL_SetError("no joysticks for this test");
  return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int SDL_InitSubSystem(Uint32 flags) {
  static const auto next = Next(&SDL_InitSubSystem, "SDL_InitSubSystem");
  if (Refused(flags)) return -1;
  int rc = next(flags);
  if (rc == 0 && (flags & SDL_INIT_JOYSTICK)) AttachFromEnvironment();
  return rc;
}

__attribute__((visibility("default"))) int SDL_NumJoysticks() {
  static const auto next = Next(&SDL_NumJoysticks, "SDL_NumJoysticks");
  RunCommands();
  return next();
}

__attribute__((visibility("default"))) SDL_Joystick *SDL_JoystickOpen(int index) {
  static const auto next = Next(&SDL_JoystickOpen, "SDL_JoystickOpen");
  RunCommands();
  return next(index);
}

__attribute__((visibility("default"))) void SDL_JoystickUpdate() {
  static const auto next = Next(&SDL_JoystickUpdate, "SDL_JoystickUpdate");
  RunCommands();
  next();
}

}  // extern "C"
