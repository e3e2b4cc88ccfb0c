/*
 * Keeps the script's label registrations in one singly linked list in creation order, and maps
 * portable key codes to names through a fixed table. Key-down registrations own a heap copy of
 * their key text. A button is three registrations (hover, click, right click) that share an id and
 * a rectangle, and they are created all or none. Lookups go by kind and id and find only the first
 * match. Removal goes through freelabel, which also drops lastHover when it points at the freed
 * node. Enabling a kind can also set one of the "all" switches or the display's close-handled
 * flag.
 */
#include "player/event/event_labels.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "display/display.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "runtime/eventdispatch.h"
#include "runtime/strutil.h"

// Yields null when GetEventState has no state for L.
qmLabelState *LabelsOf(VmState *L) {
  qmEventState *st = GetEventState(L);
  return st ? st->labels : nullptr;
}

// Row order matters because the KEYROW_* indices in the header name positions in it. Label
// matching searches rows 0 to 34, message text searches rows 4 to 34, and the modifier rows 35 to
// 42 are in neither range.
const qmKeyTableRow KeyTable[] = {
    {"TAB", 272},             {"RETURN", 274},            {"ENTER", 273},           {"SPACE", 276},
    {"ESC", 275},             {"UP", 256},                {"DOWN", 257},            {"RIGHT", 258},
    {"LEFT", 259},            {"HELP", 260},              {"BACKSPACE", 271},       {"DEL", 277},
    {"F1", 261},              {"F2", 262},                {"F3", 263},              {"F4", 264},
    {"F5", 265},              {"F6", 266},                {"F7", 267},              {"F8", 268},
    {"F9", 269},              {"F10", 270},               {"F11", 278},             {"F12", 279},
    {"F13", 287},             {"F14", 288},               {"F15", 289},             {"F16", 290},
    {"INSERT", 280},          {"HOME", 281},              {"END", 282},             {"PAGEUP", 283},
    {"PAGEDOWN", 284},        {"PRINT", 285},             {"PAUSE", 286},
    {"LSHIFT", 0x80010000u},  {"RSHIFT", 0x80020000u},    {"LALT", 0x80040000u},    {"RALT", 0x80080000u},
    {"LCOMMAND", 0x80100000u}, {"RCOMMAND", 0x80200000u}, {"LCONTROL", 0x80400000u}, {"RCONTROL", 0x80800000u},
};
const int KeyTableSize = sizeof(KeyTable) / sizeof(KeyTable[0]);
// Guards the row count that KEYROW_RCONTROL (42) relies on, so adding a row stops the build until
// the indices are checked.
static_assert(sizeof(KeyTable) / sizeof(KeyTable[0]) == 43);

namespace {

// Copies key with its terminator into MemAlloc memory. Returns null when allocation fails, and the
// caller decides what survives.
char *dupkey(const char *key) {
  size_t n = std::strlen(key);
  auto *p = static_cast<char *>(MemAlloc(static_cast<uint32_t>(n + 1), 0));
  if (p) std::memcpy(p, key, n + 1);
  return p;
}

// Appends at the tail so the list stays in creation order, which the scans use as priority: the
// first matching registration wins. Only kind, id and enabled are set here.
qmLabelEvent *newlabel(qmLabelState *labels, uint32_t kind, int32_t id) {
  auto *e = static_cast<qmLabelEvent *>(MemAlloc(sizeof(qmLabelEvent), 1));
  if (!e) return nullptr;
  e->kind = kind;
  e->id = id;
  e->enabled = 1;
  qmLabelEvent **p = &labels->list;
  while (*p) p = &(*p)->next;
  *p = e;
  return e;
}

// Returns the earliest registration of that kind and id. A duplicate created later stays hidden
// from modify and remove until the first one is removed.
qmLabelEvent *findlabel(qmLabelState *labels, uint32_t kind, int32_t id) {
  for (qmLabelEvent *e = labels->list; e; e = e->next)
    if (e->kind == kind && e->id == id) return e;
  return nullptr;
}

// Clears lastHover first so that WhileMouseOn is never left holding a freed node.
void freelabel(qmLabelState *labels, qmLabelEvent *e) {
  if (labels->lastHover == e) labels->lastHover = nullptr;
  MemFree(e->key);
  MemFree(e);
}

// Walks through a pointer to the link itself, so the head needs no special case. A target that is
// not in the list is neither unlinked nor freed.
void unlink(qmLabelState *labels, qmLabelEvent *target) {
  for (qmLabelEvent **p = &labels->list; *p; p = &(*p)->next)
    if (*p == target) {
      *p = target->next;
      freelabel(labels, target);
      return;
    }
}

// Kinds 11 to 14 are the switches that turn specific label names into the shared ALL names. Kind
// 10 goes to the current display, and with no current display nothing is recorded.
void setswitch(qmLabelState *labels, uint32_t kind, uint32_t on, qmDisplay *current) {
  switch (kind) {
    case LABEL_CLOSEWINDOW:
      if (current) current->closeHandled = on;
      break;
    case LABEL_CLICKALL: labels->clickAll = on; break;
    case LABEL_RIGHTCLICKALL: labels->rightClickAll = on; break;
    case LABEL_OVERALL: labels->overAll = on; break;
    case LABEL_KEYDOWNALL: labels->keyDownAll = on; break;
    default: break;
  }
}

}  // namespace

// Case-insensitive linear search bounded by both last and the table size, so a last beyond 42
// stops at the table end.
int FindKeyRow(const char *name, int first, int last) {
  for (int i = first; i <= last && i < KeyTableSize; i++)
    if (Stricmp(name, KeyTable[i].name) == 0) return i;
  return -1;
}

const char *KeyRowName(uint32_t code, int first, int last) {
  for (int i = first; i <= last && i < KeyTableSize; i++)
    if (KeyTable[i].value == code) return KeyTable[i].name;
  return nullptr;
}

// Example: a code found among TAB to PAUSE yields its table name. Any other code, say 65, yields
// the one-character string of its low byte, here "A".
void KeyNameForLabel(uint32_t code, char out[32]) {
  const char *name = KeyRowName(code, KEYROW_FIRSTKEY, KEYROW_PAUSE);
  if (name) {
    std::snprintf(out, 32, "%s", name);
  } else {
    out[0] = static_cast<char>(code & 0xFF);
    out[1] = '\0';
  }
}

// Both enter codes give a newline, 272 gives eight spaces and 276 one space, all before the table
// is searched from ESC onward. So rows 0 to 3 never appear as names here.
void KeyTextForMessage(uint32_t code, char out[32]) {
  switch (code) {
    case 273:
    case 274: std::snprintf(out, 32, "\n"); return;
    case 272: std::snprintf(out, 32, "        "); return;
    case 276: std::snprintf(out, 32, " "); return;
    default: break;
  }
  const char *name = KeyRowName(code, KEYROW_ESC, KEYROW_PAUSE);
  if (name) {
    std::snprintf(out, 32, "%s", name);
  } else {
    out[0] = static_cast<char>(code & 0xFF);
    out[1] = '\0';
  }
}

// If the key copy fails, the new node is unlinked again, so ERR_MEM leaves the list as it was.
uint32_t CreateKeyDown(qmLabelState *labels, int32_t id, const char *key) {
  qmLabelEvent *e = newlabel(labels, LABEL_KEYDOWN, id);
  if (!e) return ERR_MEM;
  e->key = dupkey(key);
  if (!e->key) {
    unlink(labels, e);
    return ERR_MEM;
  }
  return 0;
}

uint32_t ModifyKeyDown(qmLabelState *labels, int32_t id, const char *key) {
  qmLabelEvent *e = findlabel(labels, LABEL_KEYDOWN, id);
  // An unknown id is not an error: it returns 0 and changes nothing.
  if (!e) return 0;
  char *copy = dupkey(key);
  if (!copy) return ERR_MEM;  // the old key stays
  // Key-down matching never reads the rectangle; it is zeroed along with the key change.
  e->x1 = e->y1 = e->x2 = e->y2 = 0;
  MemFree(e->key);
  e->key = copy;
  return 0;
}

void RemoveKeyDown(qmLabelState *labels, int32_t id) {
  if (qmLabelEvent *e = findlabel(labels, LABEL_KEYDOWN, id)) unlink(labels, e);
}

// made records the nodes already appended, so a failure on the second or third allocation can roll
// back the earlier ones.
uint32_t CreateLabelButton(qmLabelState *labels, int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  qmLabelEvent *made[3] = {};
  int n = 0;
  for (uint32_t kind : {LABEL_HOVER, LABEL_CLICK, LABEL_RIGHTCLICK}) {
    qmLabelEvent *e = newlabel(labels, kind, id);
    if (!e) {
      for (int i = 0; i < n; i++) unlink(labels, made[i]);  // all three or none
      return ERR_MEM;
    }
    made[n++] = e;
    e->x1 = x1;
    e->y1 = y1;
    e->x2 = x2;
    e->y2 = y2;
  }
  return 0;
}

// Updates whichever of the three kinds still exist for id and skips the missing ones without an
// error.
void ModifyLabelButton(qmLabelState *labels, int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  for (uint32_t kind : {LABEL_HOVER, LABEL_CLICK, LABEL_RIGHTCLICK}) {
    if (qmLabelEvent *e = findlabel(labels, kind, id)) {
      e->x1 = x1;
      e->y1 = y1;
      e->x2 = x2;
      e->y2 = y2;
    }
  }
}

void RemoveLabelButton(qmLabelState *labels, int32_t id) {
  for (uint32_t kind : {LABEL_HOVER, LABEL_CLICK, LABEL_RIGHTCLICK})
    if (qmLabelEvent *e = findlabel(labels, kind, id)) unlink(labels, e);
}

// The switch is set even when no registration of that kind and id exists, which is how kinds 10 to
// 14 take effect with no registration at all.
void SetLabelEventEnabled(qmLabelState *labels, uint32_t kind, int32_t id, uint32_t enabled, qmDisplay *current) {
  setswitch(labels, kind, enabled, current);
  if (qmLabelEvent *e = findlabel(labels, kind, id)) e->enabled = enabled;
}

// Accepts a null state. Detaches each head node before freeing it, and the final clear also covers
// a lastHover that pointed outside the list.
void ClearLabelEvents(qmLabelState *labels) {
  if (!labels) return;
  while (labels->list) {
    qmLabelEvent *e = labels->list;
    labels->list = e->next;
    freelabel(labels, e);
  }
  labels->lastHover = nullptr;
}
