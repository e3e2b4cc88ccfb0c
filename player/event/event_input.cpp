/*
 * Answers script queries about keys and the mouse, and runs the blocking waits for a click, a key
 * press or the pointer leaving a label. Each wait loop checks that the display is open, tests the
 * input, then calls waitstep, which blocks until the platform has an event and pumps it. A wait
 * ends early on quit, when the display closes, or when more close events are queued than when the
 * wait began. In that last case the queue is kept so the script's close handler can run; any other
 * end of a click or key wait removes every queued event.
 */
#include "player/event/event_input.h"

#include <cstring>

#include "display/display.h"
#include "display/scene.h"
#include "platform/eventpump.h"
#include "player/event/event_pump.h"
#include "platform/process.h"
#include "platform/window.h"
#include "display/displaywindow.h"
#include "player/event/event_buttons.h"
#include "runtime/eventdispatch.h"
#include "player/event/event_labels.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/eventqueue.h"
#include "runtime/vm/vm_api.h"

namespace {

// Key codes with this bit set are modifiers, tested against a qualifier mask rather than the key
// table.
constexpr uint32_t kModifierBit = 0x80000000u;

bool displayopen(const qmDisplay *d) { return d && d->state != DISPSTATE_CLOSED && d->platform; }

// Null for any input other than the three mouse buttons, and that input is then read as a key.
uint32_t *buttonstate(qmDisplay *d, uint32_t input) {
  switch (input) {
    case WAITON_LEFT: return &d->leftButton;
    case WAITON_RIGHT: return &d->rightButton;
    case WAITON_MIDDLE: return &d->middleButton;
    default: return nullptr;
  }
}

int inputdown(qmDisplay *d, uint32_t input, uint32_t keyCode) {
  if (const uint32_t *b = buttonstate(d, input)) return *b != 0;
  return KeyIsDown(d, keyCode, 0);
}

uint32_t closeevents() {
  uint32_t n = 0;
  qmQueuedEvent ev{};
  LockEventQueue();
  // Counts the queued close events while holding the queue lock.
  for (uint32_t i = 0; PeekEvent(i, &ev, 0); i++) n += ev.type == EVENT_CLOSE;
  UnlockEventQueue();
  return n;
}

// One step of a wait: block until the platform has an event, pump once. 0 to go on, else why
// the wait ends (WAITEND_*).
int waitstep(VmState *L, uint32_t closesBefore) {
  const qmScene *scene = GetScene(L);
  if (!displayopen(scene->current)) return WAITEND_QUIT;
  WaitPlatformEvent();
  if (PumpEvents(L)) return WAITEND_QUIT;
  if (IsQuitRequested()) {  // SIGINT or SIGTERM
    vm_setendrequested(L, 1);
    return WAITEND_QUIT;
  }
  if (closeevents() > closesBefore) return WAITEND_CLOSE;  // the script's close handler must get to run
  return displayopen(scene->current) ? 0 : WAITEND_QUIT;
}

}  // namespace

uint32_t ParseKeyArgument(const char *text, int lastRow, uint32_t *code) {
  // Longer texts are key names, looked up from KEYROW_FIRSTKEY to lastRow.
  size_t n = std::strlen(text);
  if (n > 1) {
    int row = FindKeyRow(text, KEYROW_FIRSTKEY, lastRow);
    if (row < 0) return ERR_WRONGUSAGE;
    *code = KeyTable[row].value;
    return 0;
  }
  // A byte of 128 and above counts as negative and is refused with the control characters.
  auto c = static_cast<signed char>(n ? text[0] : 0);
  // A single character must be printable ASCII from '!' to '~'; a space or an empty text is
  // refused.
  if (c < '!' || c > '~') return ERR_WRONGUSAGE;
  *code = static_cast<uint32_t>(c);
  return 0;
}

int KeyIsDown(const qmDisplay *d, uint32_t code, uint32_t qualifiers) {
  // The qualifier mask tells a modifier without its side, in the bit of the left-hand name:
  // LSHIFT reads either shift key, and RSHIFT's bit is never reported.
  if (code & kModifierBit) return (qualifiers & code) == code;
  // With no display, or a code beyond the key table, the key reads as up.
  if (!d || code >= static_cast<uint32_t>(kKeyStateCount)) return 0;
  return d->keyStates[code] != 0;
}

void MousePosition(const qmDisplay *d, int32_t *x, int32_t *y) {
  *x = *y = 0;
  // Stays 0,0 unless the display is open.
  if (!d || d->state != DISPSTATE_OPEN || !d->platform) return;
  int32_t wx, wy;
  GetPlatformPointer(d, &wx, &wy);
  WindowToPicture(d, wx, wy, x, y);
}

int WaitWhileInput(VmState *L, uint32_t input, uint32_t keyCode, int down) {
  uint32_t closes = closeevents();
  const qmScene *scene = GetScene(L);
  for (;;) {
    qmDisplay *d = scene->current;
    if (!displayopen(d)) return WAITEND_QUIT;
    // Returns 0 as soon as the input's state differs from down; otherwise returns the WAITEND_*
    // reason.
    if (inputdown(d, input, keyCode) != down) return 0;
    if (int end = waitstep(L, closes)) return end;
  }
}

void WaitForClick(VmState *L, uint32_t input) {
  // Waits while the button is up, then while it is down: a full press and release.
  int end = WaitWhileInput(L, input, 0, 0);
  if (!end) end = WaitWhileInput(L, input, 0, 1);
  if (end != WAITEND_CLOSE) RemoveEvents(kRemoveAllEvents, 1);
}

void WaitForKeyPress(VmState *L, uint32_t keyCode) {
  // A key already held is first waited out, then the key is waited for until it is pressed and
  // released.
  int end = WaitWhileInput(L, WAITON_KEY, keyCode, 1);
  if (!end) end = WaitWhileInput(L, WAITON_KEY, keyCode, 0);
  if (!end) end = WaitWhileInput(L, WAITON_KEY, keyCode, 1);
  if (end != WAITEND_CLOSE) RemoveEvents(kRemoveAllEvents, 1);
}

uint32_t WhileMouseOn(VmState *L) {
  qmEventMessage msg{};
  uint32_t closes = closeevents();
  const qmScene *scene = GetScene(L);
  for (;;) {
    // Loops while the pointer stays inside the last hovered label's box, dispatching queued events
    // one at a time.
    const qmLabelEvent *e = LabelsOf(L)->lastHover;
    if (!e) return 0;
    int32_t x, y;
    if (!displayopen(scene->current)) return 0;
    MousePosition(scene->current, &x, &y);
    if (x < e->x1 || x > e->x2 || y < e->y1 || y > e->y2) return 0;
    int top = vm_gettop(L);
    uint32_t r = DispatchEvents(L, 1, &msg);
    vm_settop(L, top);
    // A label jump becomes a gosub request for the VM, and any other non-zero result ends the loop
    // as it is.
    if (r == kLabelJump) return VM_GOSUB_REQUEST;
    if (r) return r;
    // The loop blocks only when no message was dispatched; any end reported by waitstep returns 0.
    if (msg.type == MSG_NONE && waitstep(L, closes)) return 0;
  }
}
