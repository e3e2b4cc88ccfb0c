/*
 * Keeps the buttons of a background picture as a singly linked list hung from the picture, newest
 * first, and turns mouse presses, releases and pointer moves into button event messages. A button
 * is tested against the pointer either as a rectangle in picture coordinates or as a picture
 * layer, and only while ButtonActive holds. DispatchButtonEvent handles one press or release per
 * call. DispatchButtonHover repeats hoverstep until a step meets a script handler.
 * FillButtonMessage writes the chosen button's fields for that handler. Deleting a button releases
 * its registry references through the VM.
 */
#include "player/event/event_buttons.h"

#include <cstring>

#include "display/bgpic.h"
#include "display/display.h"
#include "display/displayops.h"
#include "display/scene.h"
#include "platform/memory.h"
#include "platform/window.h"
#include "display/displaywindow.h"
#include "runtime/eventdispatch.h"
#include "runtime/auxlib.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/eventqueue.h"
#include "runtime/objlist.h"
#include "runtime/registry.h"
#include "runtime/vm/vm_api.h"

// Indexed by the BTNH_* handler numbers.
const char *const ButtonEventNames[BTNH_COUNT] = {
    "onmouseover",      "onmouseout",     "onmousedown",    "onmouseup",
    "onrightmousedown", "onrightmouseup", "onmidmousedown", "onmidmouseup"};

namespace {

// Same order as ButtonEventNames, each press before its release: DispatchButtonEvent reaches a
// release handler as the press handler + 1.
const char *const kButtonActions[BTNH_COUNT] = {"OnMouseOver",      "OnMouseOut",     "OnMouseDown",
                                                "OnMouseUp",        "OnRightMouseDown", "OnRightMouseUp",
                                                "OnMidMouseDown",   "OnMidMouseUp"};

qmBGPicButton *&head(const qmBGPic *pic) {
  // The picture's buttons field is read as the list head and can be written even through a const
  // picture.
  return *reinterpret_cast<qmBGPicButton **>(const_cast<void **>(&pic->buttons));
}

void release(VmState *L, int32_t &ref) {
  // The reference is freed only when it is set and a VM is given. It is reset in every case, so a
  // second release does nothing.
  if (ref != kNoHandler && L) vm_unref(L, VM_REGISTRYINDEX, ref);
  ref = kNoHandler;
}

bool anydown(const qmBGPicButton *b) { return b->leftDown || b->rightDown || b->midDown; }

void setmessage(qmEventMessage *msg, qmDisplay *d, qmBGPic *pic, qmBGPicButton *b, int handler) {
  msg->type = MSG_BUTTON;
  msg->owner = d;
  msg->bgpic = pic;
  msg->button = b;
  // The message takes the button's reference numbers as they are; no new references are made.
  msg->function = b->handlers[handler];
  msg->userData = b->userData;
  SetMessageAction(msg, kButtonActions[handler]);
}

// One change of the hover pass: a flag set or cleared, the message set. False when every button
// already shows where the mouse is.
bool hoverstep(const qmScene *scene, qmDisplay *d, qmBGPic *pic, int32_t wx, int32_t wy, qmEventMessage *msg) {
  // First pass: the first active button holding any mouse button and the first active button under
  // the pointer. List order puts newer buttons first.
  qmBGPicButton *held = nullptr, *hovered = nullptr;
  for (qmBGPicButton *b = head(pic); b; b = b->next) {
    if (!ButtonActive(scene, b)) continue;
    if (!held && anydown(b)) held = b;
    if (!hovered && HitTestButton(scene, b, d, wx, wy)) hovered = b;
  }
  for (qmBGPicButton *b = head(pic); b; b = b->next) {
    // While a button is held, only that one can gain or lose the hover flag.
    if (held && b != held) continue;  // a held button keeps the others as they are
    if (b == hovered) {
      if (b->over) continue;
      // With nothing held, the old hover flags are cleared before the new one is set. Buttons that
      // are inactive or have no mouse-out handler are cleared silently. The first with a handler
      // ends the step with its message.
      if (!held) {
        // The one the mouse left says so first.
        for (qmBGPicButton *o = head(pic); o; o = o->next) {
          if (o == b || !o->over) continue;
          o->over = 0;
          if (ButtonActive(scene, o) && o->handlers[BTNH_ONMOUSEOUT] != kNoHandler) {
            setmessage(msg, d, pic, o, BTNH_ONMOUSEOUT);
            return true;
          }
        }
      }
      // The mouse-over message is set even when the button has no handler; DispatchButtonHover
      // then clears it and goes on.
      b->over = 1;
      setmessage(msg, d, pic, b, BTNH_ONMOUSEOVER);
      return true;
    }
    // A flagged button the pointer is no longer over loses the flag, even when it is inactive.
    // Moving from A to B takes three steps: A's out, B's over, then false.
    if (b->over) {
      b->over = 0;
      setmessage(msg, d, pic, b, BTNH_ONMOUSEOUT);
      return true;
    }
  }
  return false;
}

// The buttons release their script references through the run's VM.
void freeallhook(qmScene *scene, qmBGPic *pic) { FreeBGPicButtons(ObjectRegistryOwner(scene->objects), pic); }
void removelayerhook(qmScene *scene, qmBGPic *pic, const void *layer) {
  RemoveLayerButton(ObjectRegistryOwner(scene->objects), pic, layer);
}

}  // namespace

// Order: free all, reset states, remove a layer's button.
const qmButtonHooks kButtonHooks = {freeallhook, ResetButtonStates, removelayerhook};

// A DISPOUT_DISPLAY display uses its own picture, and a DISPOUT_BGPIC display uses the scene's.
// Any other output type, or no current display, gives ERR_BGPICBUTTON with out left null.
uint32_t GetButtonPicture(const qmScene *scene, qmBGPic **out) {
  qmDisplay *d = scene->current;
  *out = nullptr;
  if (!d) return ERR_BGPICBUTTON;
  if (d->outputType == DISPOUT_DISPLAY) *out = d->bgpic;
  else if (d->outputType == DISPOUT_BGPIC) *out = scene->picture;
  if (!*out) return ERR_BGPICBUTTON;
  return 0;
}

qmBGPicButton *FindButton(const qmBGPic *pic, const qmObjectId *id) {
  for (qmBGPicButton *b = head(pic); b; b = b->next)
    if (b->id.id == id->id && b->id.handle == id->handle) return b;
  return nullptr;
}

// Returns ERR_MEM without linking anything when allocation fails.
uint32_t AddButton(qmBGPic *pic, const qmBGPicButton &fields, qmBGPicButton **out) {
  auto *b = static_cast<qmBGPicButton *>(MemAlloc(sizeof(qmBGPicButton), 1));
  if (!b) return ERR_MEM;
  *b = fields;
  // A non-zero handle is replaced by the record's address, which makes it unique; a zero handle
  // stays zero.
  if (b->id.handle) b->id.handle = reinterpret_cast<uintptr_t>(b);
  b->enabled = 1;
  b->leftDown = b->rightDown = b->midDown = b->over = 0;
  // New buttons go to the head, so where buttons overlap they are found and hit before older ones.
  b->next = head(pic);
  head(pic) = b;
  *out = b;
  return 0;
}

void DeleteButtonRecord(VmState *L, qmBGPic *pic, qmBGPicButton *button) {
  // Every handler reference and the user data are released before the record is unlinked. The
  // memory is freed even if the record was not in the list.
  for (int32_t &ref : button->handlers) release(L, ref);
  release(L, button->userData);
  for (qmBGPicButton **p = &head(pic); *p; p = &(*p)->next) {
    if (*p == button) {
      *p = button->next;
      break;
    }
  }
  MemFree(button);
}

qmBGPicButton *FindLayerButton(const qmBGPic *pic, const void *layer) {
  for (qmBGPicButton *b = head(pic); b; b = b->next)
    if (b->kind == BUTTON_LAYER && b->layer == layer) return b;
  return nullptr;
}

void RemoveLayerButton(VmState *L, qmBGPic *pic, const void *layer) {
  if (qmBGPicButton *b = FindLayerButton(pic, layer)) DeleteButtonRecord(L, pic, b);
}

void FreeBGPicButtons(VmState *L, qmBGPic *pic) {
  while (qmBGPicButton *b = head(pic)) DeleteButtonRecord(L, pic, b);
}

void ResetButtonStates(qmBGPic *pic) {
  // Only the pressed flags are cleared; the hover flags stay.
  for (qmBGPicButton *b = head(pic); b; b = b->next) b->leftDown = b->rightDown = b->midDown = 0;
}

// A disabled button is never active. A non-layer button, or one marked active when hidden, is
// active whenever it is enabled. A layer button is active only while its layer is not hidden.
bool ButtonActive(const qmScene *scene, const qmBGPicButton *button) {
  if (!button->enabled) return false;
  if (button->kind != BUTTON_LAYER || button->activeWhenHidden) return true;
  const char *name;
  int32_t hidden;
  DescribePictureLayer(scene, nullptr, button->layer, &name, &hidden);
  return !hidden;
}

int32_t CountButtons(const qmBGPic *pic) {
  int32_t n = 0;
  for (qmBGPicButton *b = head(pic); b; b = b->next) n++;
  return n;
}

// Subtracts the margin, then divides by the scale; with no display, or a scale of 0 or below, the
// scale is 1. wx=110 with margin 10 and scale 2 gives 50. Truncation toward zero maps points just
// left of the margin to 0.
void WindowToPicture(const qmDisplay *d, int32_t wx, int32_t wy, int32_t *px, int32_t *py) {
  double sx = d && d->scaleX > 0 ? d->scaleX : 1.0, sy = d && d->scaleY > 0 ? d->scaleY : 1.0;
  int32_t ox = d ? d->marginLeft : 0, oy = d ? d->marginTop : 0;
  *px = static_cast<int32_t>((wx - ox) / sx);
  *py = static_cast<int32_t>((wy - oy) / sy);
}

int HitTestButton(const qmScene *scene, const qmBGPicButton *b, const qmDisplay *d, int32_t wx, int32_t wy) {
  int32_t x, y;
  WindowToPicture(d, wx, wy, &x, &y);
  if (b->kind == BUTTON_LAYER) {
    // A display that scales its layers draws each at the window's size: the layer's box and
    // picture are where the window shows them, so only the letterbox comes off the point.
    if (DisplayScalesLayers(d)) x = wx - d->marginLeft, y = wy - d->marginTop;
    return b->layer && HitPictureLayer(scene, b->layer, x, y, int32_t(b->pixelExact)) ? 1 : 0;
  }
  // Kinds other than layer and simple never hit; simple bounds are inclusive on both ends.
  if (b->kind != BUTTON_SIMPLE) return 0;
  return x >= b->x1 && x <= b->x2 && y >= b->y1 && y <= b->y2;
}

int DispatchButtonEvent(VmState *L, qmHeldEvent *h, qmEventMessage *msg) {
  const qmScene *scene = GetScene(L);
  qmDisplay *d = h->owner;
  // Only the owner display's own picture is looked at.
  qmBGPic *pic = d ? d->bgpic : nullptr;
  if (!pic) return 0;
  // Points at the pressed flag of the mouse button, so one loop serves all three.
  uint32_t qmBGPicButton::*flag;
  int downHandler;
  switch (h->type) {
    case EVENT_LEFTBUTTON: flag = &qmBGPicButton::leftDown; downHandler = BTNH_ONMOUSEDOWN; break;
    case EVENT_RIGHTBUTTON: flag = &qmBGPicButton::rightDown; downHandler = BTNH_ONRIGHTMOUSEDOWN; break;
    case EVENT_MIDDLEBUTTON: flag = &qmBGPicButton::midDown; downHandler = BTNH_ONMIDMOUSEDOWN; break;
    default: return 0;
  }
  for (qmBGPicButton *b = head(pic); b; b = b->next) {
    if (!ButtonActive(scene, b) || !HitTestButton(scene, b, d, h->x, h->y)) continue;
    // A press goes to the first active button under the pointer, which gets the flag and the press
    // message.
    if (h->down) {
      b->*flag = 1;
      setmessage(msg, d, pic, b, downHandler);
      return 1;
    }
    // A release goes only to the first button under the pointer that holds this flag; a button
    // that was not pressed is skipped.
    if (!(b->*flag)) continue;
    b->*flag = 0;
    setmessage(msg, d, pic, b, downHandler + 1);
    return 1;
  }
  // A release away from the button it was pressed on clicks nothing.
  if (!h->down)
    for (qmBGPicButton *b = head(pic); b; b = b->next)
      if (ButtonActive(scene, b)) b->*flag = 0;
  return 0;
}

int DispatchButtonHover(VmState *L, qmDisplay *d, qmEventMessage *msg) {
  const qmScene *scene = GetScene(L);
  qmBGPic *pic = d->bgpic;
  // Needs at least one button and a platform window.
  if (!pic || !head(pic) || !d->platform) return 0;
  int32_t wx, wy;
  GetPlatformPointer(d, &wx, &wy);
  // Each step changes one flag, so this ends; steps without a handler only change the flags.
  while (hoverstep(scene, d, pic, wx, wy, msg)) {
    // The message is left filled for the caller.
    if (msg->function != kNoHandler) return 1;
    // Cleared so the next step starts from an empty message.
    ClearEventMessage(msg);
  }
  return 0;
}

void FillButtonMessage(VmState *L, qmEventMessage *msg) {
  const qmBGPicButton *b = msg->button;
  FillId(L, msg, b->id);
  FillAction(L, msg);
  SetFieldInt(L, "x", b->x1);
  SetFieldInt(L, "y", b->y1);
  // Width and height count both edges: x1=10 and x2=19 give width 10.
  SetFieldInt(L, "width", b->x2 - b->x1 + 1);
  SetFieldInt(L, "height", b->y2 - b->y1 + 1);
  SetFieldInt(L, "mousedown", static_cast<int32_t>(b->leftDown));
  SetFieldInt(L, "rightmousedown", static_cast<int32_t>(b->rightDown));
  SetFieldInt(L, "midmousedown", static_cast<int32_t>(b->midDown));
  if (const qmDisplay *d = msg->owner) {
    qmObjectId did{d->id, d->handle};
    SetFieldObjectId(L, "display", &did);
  }
  // Layer buttons also report their layer number and name.
  if (b->kind == BUTTON_LAYER) {
    const char *name;
    int32_t hidden;
    SetFieldInt(L, "layer",
                DescribePictureLayer(GetScene(L), msg->bgpic, b->layer, &name, &hidden));
    SetFieldString(L, "layername", name);
  }
}

