// The text library's commands: fonts, styles, colours, cursor, margins, tab stops and the
// default encoding; measuring; Print, NPrint and TextOut; font objects.
#include "text/text/lib_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "display/bgpic.h"
#include "display/display.h"
#include "display/displayops.h"
#include "display/filters.h"
#include "display/imagecore.h"
#include "display/scene.h"
#include "graphics/bitmapops.h"
#include "graphics/colors.h"
#include "display/outputselect.h"
#include "display/position.h"
#include "display/safeblt.h"
#include "platform/eventpump.h"
#include "runtime/attributes.h"
#include "platform/keycodes.h"
#include "platform/memory.h"
#include "runtime/bindings/constant_lookup.h"
#include "runtime/bindings/font_attributes.h"
#include "runtime/eventqueue.h"
#include "runtime/bindings/displaytags_reader.h"
#include "runtime/cmdargs.h"
#include "platform/eventpump.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/pollbands.h"
#include "runtime/objdata.h"
#include "runtime/objlist.h"
#include "runtime/strutil.h"
#include "runtime/rttags.h"
#include "runtime/vm/vm_api.h"
#include "runtime/vnames.h"
#include "text/font.h"
#include "text/fontscan.h"
#include "text/text/text_output.h"
#include "text/textobject.h"

namespace {

// An open font object: the font itself stays the font cache's.
struct qmFontNode {
  qmObjectHeader header;
  qmFont *font;
};

// The longest combined byte length of both texts that GetKerningPair still joins and measures;
// above it the answer is 0.
constexpr int32_t kMaxJoinedKerningText = 611;

// Reads optional argument i, defaulting to the library's default encoding. *err is 0 only for 0
// (ENCODING_ISO8859_1) or 1 (ENCODING_UTF8), else ERR_WRONGUSAGE. The value is returned either
// way, so callers test *err before using it.
int32_t EncodingArg(VmState *L, int i, uint32_t *err) {
  int32_t encoding = vm_optint32(L, i, GetTextState(L)->encoding);
  *err = encoding == 0 || encoding == 1 ? 0 : uint32_t(ERR_WRONGUSAGE);
  return encoding;
}

// The font named at argument i, its size at i + 1 and options at i + 2 (only when last).
uint32_t SelectFont(VmState *L, int i, qmFont **out) {
  int linked = 0;
  // linked records whether the name was resolved through the applet's linked files, and it is
  // passed on to GetCachedFont.
  const char *name = ResolveLinkedFileArg(L, i, 1, &linked);
  int32_t size = vm_checkint32(L, i + 1);
  int32_t engine = FONTENGINE_NATIVE, cache = 1;
  // The options table counts only as the last argument: position 3 for SetFont (i = 1) and
  // position 4 for OpenFont (i = 2). Missing fields keep the native engine and caching on, and a
  // non-table there is ignored.
  if (vm_gettop(L) == i + 2 && vm_type(L, i + 2) == VM_TTABLE) {
    int found;
    GetFieldInt(L, i + 2, "engine", &engine, &found);
    GetFieldInt(L, i + 2, "cache", &cache, &found);
  }
  std::string copy = name;  // the linked-name buffer is reused by the next resolution
  // Starts a status line that is left open; SetFont and OpenFont end it with "done" once the font
  // is in hand.
  PrintStatusMessage("Opening font %s", copy.c_str(), 1);
  return GetCachedFont(GetTextState(L)->fonts, copy.c_str(), size, engine, cache, linked, out);
}

// Looks an object up by number or handle in the font registry; a miss returns MissingObjectError's
// code for ERR_FINDFONT2 and leaves *out as it was.
uint32_t FindFontNode(VmState *L, const qmObjectId &id, qmFontNode **out) {
  qmObjectHeader *h = FindObject(L, QMTYPE_FONT, &id);
  if (!h) return MissingObjectError(&id, ERR_FINDFONT2);
  *out = reinterpret_cast<qmFontNode *>(h);
  return 0;
}

// Takes the node out of the registry, frees the script data attached to it, then the node itself;
// the cached font it pointed at is not closed.
void FreeFontNode(VmState *L, qmFontNode *node) {
  RemoveObject(L, &node->header);
  FreeObjectDataList(L, static_cast<qmObjectData *>(node->header.userData));
  MemFree(node);
}

uint32_t TxtSetFont(VmState *L) {
  CheckArgCount(L, 2, 3);
  qmFont *font = nullptr;
  if (uint32_t err = SelectFont(L, 1, &font)) return err;
  // SelectFont's status line ends here, as OpenFont ends it.
  PrintStatusMessage("done\n", nullptr, 0);
  // Selecting a font also resets the style to NORMAL, so bold, shadow or edge bits set before are
  // dropped.
  GetTextState(L)->style.font = font;
  GetTextState(L)->style.style = QM_STYLE_NORMAL;
  return 0;
}

uint32_t TxtSetFontColor(VmState *L) {
  CheckArgCount(L, 1, 1);
  // Taken whole as the script's integer, with no range check.
  GetTextState(L)->style.color = vm_checkinteger(L, 1);
  return 0;
}

uint32_t TxtTextHeight(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFont *font = GetTextState(L)->style.font;
  // With no font selected the height is 0 rather than an error.
  vm_pushnumber(L, font ? font->height : 0);
  return 1;
}

// TextWidth's and TextExtent's arguments, the text and its encoding, measured in the current
// style: 0 with *e filled (all zero for an empty text), or the error code.
uint32_t MeasureTextArgs(VmState *L, qmTextExtent *e) {
  CheckArgCount(L, 1, 2);
  size_t length;
  const char *text = vm_checkstring(L, 1, &length);
  uint32_t err;
  // The encoding is checked before anything is measured, so a bad encoding fails even for an empty
  // text.
  int32_t encoding = EncodingArg(L, 2, &err);
  if (err) return err;
  *e = {};
  if (length && (err = ComputeTextExtent(text, int32_t(length), encoding, e, &GetTextState(L)->style))) return err;
  return 0;
}

uint32_t TxtTextWidth(VmState *L) {
  qmTextExtent e;
  if (uint32_t err = MeasureTextArgs(L, &e)) return err;
  vm_pushnumber(L, e.width);
  return 1;
}

uint32_t TxtResetTabs(VmState *L) {
  CheckArgCount(L, 0, 0);
  // Only the count is cleared: old stops stay in the array past tabCount. With no current display
  // nothing happens.
  if (qmDisplay *d = GetScene(L)->current) d->tabCount = 0;
  return 0;
}

uint32_t TxtAddTab(VmState *L) {
  CheckArgCount(L, 1, VM_ANYARGS);
  qmDisplay *d = GetScene(L)->current;
  int n = vm_gettop(L);
  for (int i = 1; i <= n; i++) {
    int32_t stop = vm_checkint32(L, i);
    // Every argument is still checked as an integer when there is no current display; the stops
    // are then dropped.
    if (!d) continue;
    // At most kTabStopMax stops fit; stops added earlier in the same call stay when a later one
    // overflows or is negative.
    if (d->tabCount >= kTabStopMax) return ERR_INTERNAL;
    if (stop < 0) return ERR_NEGCOORDS;
    int32_t at = d->tabCount;
    while (at > 0 && d->tabStops[at - 1] > stop) at--;
    std::memmove(&d->tabStops[at + 1], &d->tabStops[at], sizeof(int32_t) * size_t(d->tabCount - at));
    d->tabStops[at] = stop;
    d->tabCount++;
  }
  return 0;
}

uint32_t TxtLocate(VmState *L) {
  CheckArgCount(L, 2, 2);
  int32_t x = vm_checkint32(L, 1), y = vm_checkint32(L, 2);
  // The positioning constants are refused: the cursor needs literal coordinates.
  if (x == POS_CENTER || x == POS_LEFT || x == POS_RIGHT || y == POS_CENTER || y == POS_TOP || y == POS_BOTTOM)
    return ERR_NOCOORDCST;
  qmDisplay *d = GetScene(L)->current;
  if (!d) return 0;
  // An x outside the margins falls back to the left margin; y is stored as given, with no check
  // against the display.
  d->cursorX = x >= d->textMarginLeft && x <= d->textMarginRight ? x : d->textMarginLeft;
  d->cursorY = y;
  return 0;
}

uint32_t TxtSetMargins(VmState *L) {
  CheckArgCount(L, 2, 2);
  int32_t left = vm_checkint32(L, 1), right = vm_checkint32(L, 2);
  // The check is made on the raw arguments, before they are clamped below.
  if (left >= right) return ERR_WRONGUSAGE;
  qmDisplay *d = GetScene(L)->current;
  if (!d) return 0;
  const qmBGPic *picture = GetScene(L)->picture;
  // The right margin is bounded by the background picture's unscaled width when a picture is set,
  // else by the display's width.
  int32_t width = picture ? picture->unscaledWidth : d->width;
  // Example: width 640 and SetMargins(-5, 1000) give margins 0 and 639. The cursor then moves to
  // the left margin on row 0.
  d->textMarginLeft = std::max(left, 0);
  d->textMarginRight = std::min(right, width - 1);
  d->cursorX = d->textMarginLeft;
  d->cursorY = 0;
  return 0;
}

uint32_t TxtSetFontStyle(VmState *L) {
  CheckArgCount(L, 1, 4);
  int n = vm_gettop(L);
  int32_t s = vm_checkint32(L, 1);
  qmTextStyle *state = &GetTextState(L)->style;
  // A value holding the NORMAL bit resets to the plain style and ignores its other bits and any
  // further arguments.
  if (s & QM_STYLE_NORMAL) {
    state->style = QM_STYLE_NORMAL;
    return 0;
  }
  // Changes go to a copy, so a refused call leaves the current style untouched.
  qmTextStyle next = *state;
  // Only the exact SHADOW or EDGE value takes extra arguments. SHADOW|BOLD counts as a plain
  // combination, so a second argument with it is refused.
  if (s == QM_STYLE_SHADOW) {
    if (n >= 2) next.shadowColor = vm_checkinteger(L, 2);
    if (n >= 3) next.shadowDistance = vm_checkint32(L, 3);
    if (n >= 4) next.shadowDirection = vm_checkint32(L, 4);
  } else if (s == QM_STYLE_EDGE) {
    if (n >= 2) next.edgeColor = vm_checkinteger(L, 2);
    if (n >= 3) next.edgeSize = vm_checkint32(L, 3);
    if (n >= 4) return ERR_TOOMANYARGS;
  } else if (n > 1) {
    return ERR_TOOMANYARGS;
  }
  // Styles accumulate until NORMAL: a plain style bit clears NORMAL itself.
  next.style = (next.style & ~QM_STYLE_NORMAL) | s;
  ClampTextStyle(&next);
  *state = next;
  return 0;
}

// Print text at the cursor of the current display.
uint32_t PrintText(VmState *L, const std::string &text, int32_t plain) {
  qmDisplay *d = GetScene(L)->current;
  if (!d) return 0;
  qmTextRequest r{};
  r.x = POS_CENTER;
  r.style = GetTextState(L)->style;
  r.text = const_cast<char *>(text.c_str());
  r.align = POS_LEFT;
  // The request starts from the display's cursor, left margin and tab stops. The right margin
  // serves as the wrap value, and the whole tab array is copied while tabCount says how many
  // entries count.
  r.cursorX = d->cursorX;
  r.cursorY = d->cursorY;
  r.marginLeft = d->textMarginLeft;
  r.wrap = d->textMarginRight;
  std::memcpy(r.tabStops, d->tabStops, sizeof r.tabStops);
  r.tabCount = d->tabCount;
  // plain is passed through unchanged: Print and NPrint pass 0, InKeyStr's echoes pass 1.
  return RenderTextBlock(L, &r, QM_TEXT_PRINT, plain, nullptr, nullptr);
}

uint32_t PrintValues(VmState *L, bool newline) {
  CheckArgCount(L, 1, VM_ANYARGS);
  int n = vm_gettop(L);
  std::string text;
  for (int i = 1; i <= n; i++) {
    // Each argument goes through the script's global tostring, so a value with its own conversion
    // prints as that returns; a failing call returns its code.
    vm_pushstring(L, "tostring");
    vm_gettable(L, VM_GLOBALSINDEX);
    vm_pushvalue(L, i);
    if (uint32_t code = vm_call(L, 1, 1)) return code;
    const char *part = vm_tostring(L, -1);
    // A nil result from tostring adds no text but still gets its separating space.
    size_t len = part ? vm_strlen(L, -1) : 0;
    if (i > 1) text += ' ';
    // A string of hundreds of megabytes is joined in bands that hear a quit.
    if (part)
      if (uint32_t code = PollInBands(CommandCancel(L), len, uint64_t(16) << 20, [&](uint64_t done, uint64_t n) {
            text.append(part + done, size_t(n));
            return 0u;
          })) {
        // The tostring result is popped on the error path too, so the stack stays balanced.
        vm_pop(L, 1);
        return code;
      }
    vm_pop(L, 1);
  }
  // NPrint adds one newline after all the values; Print adds none.
  if (newline) text += '\n';
  return PrintText(L, text, 0);
}

uint32_t TxtPrint(VmState *L) { return PrintValues(L, false); }
uint32_t TxtNPrint(VmState *L) { return PrintValues(L, true); }

uint32_t TxtTextOut(VmState *L) {
  CheckArgCount(L, 3, 5);
  int n = vm_gettop(L);
  qmTextRequest r{};
  r.x = vm_checkint32(L, 1);
  r.y = vm_checkint32(L, 2);
  size_t length;
  const char *text = vm_checkstring(L, 3, &length);
  r.style = GetTextState(L)->style;
  r.align = POS_LEFT;
  r.encoding = GetTextState(L)->encoding;
  // The block's size is known only once it is laid out: a "width" or "height" among the tags
  // leaves the matrix to be made then (RenderTextBlock); scales and a turn need no size.
  qmTransform transform;
  qmDisplayTags tags;
  if (uint32_t code = ParseDisplayTags(L, GetScene(L), 4, 0, 0, 0, 0, 0, &transform, &tags, DTAG_INIT | DTAG_OBJECTLATER))
    return code;
  // sized is true only when the geometry was left pending and a target width or height exists.
  // Pending geometry without a target is settled by FinishDisplayTags and ends with
  // geometryPending 0.
  const bool sized = transform.geometryPending && (transform.targetWidth || transform.targetHeight);
  if (sized) transform.geometryPending = 0;
  FinishDisplayTags(GetScene(L)->picture, 0, 0, &transform, &tags);
  transform.geometryPending = sized;
  std::vector<int32_t> table;
  // The table form applies only when the table is exactly the fourth and last argument, the same
  // one ParseDisplayTags read. Its align, wordwrap, encoding and color fields override the
  // defaults set above.
  if (n == 4 && vm_type(L, 4) == VM_TTABLE) {
    int found;
    GetFieldInt(L, 4, "align", &r.align, &found);
    GetFieldInt(L, 4, "wordwrap", &r.wrap, &found);
    GetFieldInt(L, 4, "encoding", &r.encoding, &found);
    GetFieldUInt(L, 4, "color", &r.style.color, &found);
    PushOptionField(L, 4, "wordwraptable");
    if (vm_type(L, -1) == VM_TTABLE) {
      // wordwraptable is read from index 0 up to the first nil, so a table that starts at index 1
      // reads as empty.
      for (int k = 0;; k++) {
        vm_rawgeti(L, -1, k);
        if (vm_type(L, -1) == VM_TNIL) {
          vm_pop(L, 1);
          break;
        }
        if (vm_type(L, -1) != VM_TNUMBER) {
          SetErrorArgument("wordwraptable");
          return ERR_NUMTABLEARG;
        }
        // At most 32767 entries are taken; reaching the 32768th returns ERR_INTERNAL.
        if (table.size() + 1 >= 32768) return ERR_INTERNAL;
        table.push_back(FieldToInt32(L, "wordwraptable", vm_tonumber(L, -1)));
        vm_pop(L, 1);
      }
      // r.breaks points at this call's local vector, which lives until RenderTextBlock below
      // returns.
      r.breaks = &table;
    }
    vm_pop(L, 1);
  } else {
    // Positional form: align at 4 and wrap at 5; the encoding and colour stay the library's.
    r.align = vm_optint32(L, 4, POS_LEFT);
    r.wrap = vm_optint32(L, 5, 0);
  }
  // Checked after the tags are parsed, so either form is covered: wrap must not be negative and
  // encoding must be 0 or 1.
  if (r.wrap < 0 || (r.encoding != 0 && r.encoding != 1)) return ERR_WRONGUSAGE;
  // RenderTextBlock gets a writable copy, and the script's own string is left alone.
  std::string copy(text, length);
  r.text = copy.data();
  return RenderTextBlock(L, &r, QM_TEXT_TEXTOUT, 0, &transform, &tags);
}

// Text objects.

uint32_t FindTextObject(VmState *L, const qmObjectId &id, qmTextObject **out) {
  for (qmObjectHeader *h = FirstObject(L, QMTYPE_TEXTOBJECT); h; h = h->next) {
    auto *o = reinterpret_cast<qmTextObject *>(h);
    if (!o->temporary && ObjectHasId(h, &id)) {
      *out = o;
      return 0;
    }
  }
  return MissingObjectError(&id, ERR_FINDTEXTOBJECT);
}

// Order: out of the registry, the script's data on it, the object's own data, then the record.
void FreeTextObjectRecord(VmState *L, qmTextObject *o) {
  RemoveObject(L, &o->header);
  FreeObjectDataList(L, static_cast<qmObjectData *>(o->header.userData));
  FreeTextObjectData(o);
  MemFree(o);
}

// report off: a missing object is no error. An object that layers show lives on for them under
// its own address, flagged temporary, so that those layers no longer name the id, which is free
// for a new object at once; it goes when the last of them goes. It stays in the list but leaves
// the registry's lookups in the same step, and the script's data on it goes now: no id or handle
// of the script reaches it again, neither while it lives on nor after the sweep frees it.
uint32_t FreeTextObjectCore(VmState *L, const qmObjectId &id, bool report) {
  qmTextObject *o = nullptr;
  // With report false a missing id is a silent 0; Create and Copy use this to clear an id before
  // reusing it.
  if (uint32_t err = FindTextObject(L, id, &o)) return report ? err : 0;
  // A locked object cannot be freed, even in the silent mode. Its lock word is handed out by
  // TextObjectLock.
  if (o->locked) return ERR_LOCKEDOBJ;
  // self names the record by its address with id 0. Layers are re-pointed to that while it lives
  // on as temporary.
  const qmObjectId was{o->header.id, o->header.handle}, self{0, reinterpret_cast<uintptr_t>(o)};
  // The layers showing the old id are moved to self, and the count of them decides: none means the
  // record is freed at once.
  if (RebindLayerObjectId(GetScene(L), QMTYPE_TEXTOBJECT, &was, &self) > 0) {
    UnindexObject(L, &o->header);
    FreeObjectDataList(L, static_cast<qmObjectData *>(o->header.userData));
    o->header.userData = nullptr;
    o->temporary = 1;
    return 0;
  }
  FreeTextObjectRecord(L, o);
  return 0;
}

// Takes ownership of o: if AddObject fails, the object's data and record are freed here, so
// callers must not touch o afterwards. A numbered id pushes nothing; a handle-based id returns its
// handle as light userdata.
uint32_t AppendTextObject(VmState *L, qmTextObject *o) {
  if (uint32_t err = AddObject(L, &o->header)) {
    FreeTextObjectData(o);
    MemFree(o);
    return err;
  }
  if (!o->header.handle) return 0;
  vm_pushlightuserdata(L, reinterpret_cast<void *>(o->header.handle));
  return 1;
}

uint32_t TxtCreateTextObject(VmState *L) {
  CheckArgCount(L, 2, 5);
  int n = vm_gettop(L);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  size_t length;
  const char *text = vm_checkstring(L, 2, &length);
  qmTextRequest r{};
  r.style = GetTextState(L)->style;
  r.align = POS_LEFT;
  r.encoding = GetTextState(L)->encoding;
  if (n == 3 && vm_type(L, 3) == VM_TTABLE) {
    int found;
    GetFieldInt(L, 3, "align", &r.align, &found);
    GetFieldInt(L, 3, "wordwrap", &r.wrap, &found);
    GetFieldInt(L, 3, "encoding", &r.encoding, &found);
    GetFieldUInt(L, 3, "color", &r.style.color, &found);
  } else {
    r.align = vm_optint32(L, 3, POS_LEFT);
    r.wrap = vm_optint32(L, 4, 0);
    // Unlike TextOut, the positional form also takes an encoding, at argument 5.
    r.encoding = vm_optint32(L, 5, r.encoding);
  }
  if (r.wrap < 0 || (r.encoding != 0 && r.encoding != 1)) return ERR_WRONGUSAGE;
  // A numbered id first frees any old object with that number; a locked one stops creation with
  // ERR_LOCKEDOBJ.
  if (!id.handle)
    if (uint32_t err = FreeTextObjectCore(L, id, false)) return err;
  // The object keeps its own copy of the text, made in bands that hear a quit; the script's
  // string stays on the stack until then.
  r.text = const_cast<char *>(text);
  auto *o = static_cast<qmTextObject *>(MemAlloc(sizeof(qmTextObject), 1));
  if (!o) return ERR_MEM;
  SetObjectHeader(&o->header, QMTYPE_TEXTOBJECT, &id);
  // CopyTextRequest gives the object its own copy of the request, and RenderTextObject draws the
  // picture from that copy. Either failure frees the partly built object.
  uint32_t err = CopyTextRequest(&r, &o->request, CommandCancel(L));
  if (!err) err = RenderTextObject(o, LookupTagConstant, L, CommandCancel(L));
  if (err) {
    FreeTextObjectData(o);
    MemFree(o);
    return err;
  }
  return AppendTextObject(L, o);
}

// The object's picture as a TEXTOBJECT layer at the resolved position (x, y), through
// ShowTextAsLayer. What the layer keeps: its position and the object's size and, for an object
// shown at its first size and upright, the object's request too, from which the layer engine
// renders it again when the layer is scaled (the layer copies it). A scaled or turned object
// keeps only the position block, and its layer is scaled from the picture.
uint32_t ShowTextObjectLayer(VmState *L, const qmTextObject *o, int32_t x, int32_t y, const qmTransform *transform,
                             const qmDisplayTags *tags, int32_t position, uint32_t flags) {
  // Example: an object made at 200x40 and scaled to 400x80 is not asMade, so place starts empty
  // and carries only position and size.
  const bool asMade = o->width == o->baseWidth && o->height == o->baseHeight && o->rotation == 0.0;
  qmTextRequest place = asMade ? o->request : qmTextRequest{};
  place.x = x, place.y = y;
  place.width = o->width, place.height = o->height;
  const qmObjectId id{o->header.id, o->header.handle};
  // The picture goes at the position plus the object's offsets, each clamped, while place keeps
  // the position without them.
  return ShowTextAsLayer(L, &place, QMTYPE_TEXTOBJECT, &id, o->bitmap, o->mask, o->alpha, o->width, o->height,
                         ClampedPosition(int64_t(x) + o->xOffset), ClampedPosition(int64_t(y) + o->yOffset), transform,
                         tags, position, flags);
}

// Without layers the picture is drawn as stored (the tags' turning and scaling belong to
// layers); the tags place it by their anchor, and filters and transparency go to a copy.
uint32_t TxtDisplayTextObject(VmState *L) {
  CheckArgCount(L, 3, 4);
  qmTextObject *o = nullptr;
  if (uint32_t err = FindTextObject(L, GetObjectIdArg(L, 1), &o)) return err;
  const int32_t argX = vm_checkint32(L, 2), argY = vm_checkint32(L, 3);
  qmTransform t;
  qmDisplayTags tags;
  // The tags are parsed against the base size, the size the object was made at, while placement
  // below uses the current size.
  if (uint32_t err = ParseDisplayTags(L, GetScene(L), 4, o->baseWidth, o->baseHeight, 0, 0, 0, &t, &tags,
                                      DTAG_INIT | DTAG_NEEDTABLE))
    return err;
  // The layer path passes the resolved position without subtracting the anchor; the direct path
  // below subtracts it itself.
  if (LayersTakeOutput(GetScene(L)->current)) {
    const int32_t x = ResolvePositionX(GetScene(L), argX, o->width, 0, t.anchorX);
    const int32_t y = ResolvePositionY(GetScene(L), argY, o->height, 0, t.anchorY);
    return ShowTextObjectLayer(L, o, x, y, &t, &tags, -1, 0);
  }
  // The anchor is applied by hand. Example: width 100 and anchorX 0.5 with a resolved x of 300 and
  // xOffset 2 give 300 - 50 + 2 = 252, then clamped.
  const int32_t x = ClampedPosition(int64_t(ResolvePositionX(GetScene(L), argX, o->width, 0, t.anchorX)) -
                                    int32_t(o->width * t.anchorX) + o->xOffset);
  const int32_t y = ClampedPosition(int64_t(ResolvePositionY(GetScene(L), argY, o->height, 0, t.anchorY)) -
                                    int32_t(o->height * t.anchorY) + o->yOffset);
  // Any enabled filter or a nonzero transparency needs a copy, so the stored picture is never
  // changed. An object with no bitmap goes straight to BlitTextPicture.
  bool effects = tags.transparency != 0;
  for (const qmFilterSlot &f : tags.filters) effects = effects || f.enabled;
  if (!effects || !o->bitmap) {
    BlitTextPicture(L, o->bitmap, o->mask, o->alpha, x, y, o->width, o->height);
    return 0;
  }
  qmBitmap *bitmap = nullptr;
  qmMask *mask = nullptr;
  qmAlphaChannel *alpha = nullptr;
  if (uint32_t err = CopyBitmap(o->bitmap, o->mask, o->alpha, 0, 0, o->width, o->height, 0, &bitmap, &mask, &alpha))
    return err;
  // An effects error skips the blit and is returned; the copy and its mask and alpha are freed on
  // both paths.
  const uint32_t err = ApplyDisplayTagEffects(&tags, bitmap, &mask, &alpha, o->width, o->height, CommandCancel(L));
  if (!err) BlitTextPicture(L, bitmap, mask, alpha, x, y, o->width, o->height);
  FreeBitmap(bitmap);
  FreeMask(mask);
  FreeAlphaChannel(alpha);
  return err;
}

uint32_t TxtFreeTextObject(VmState *L) {
  CheckArgCount(L, 1, 1);
  return FreeTextObjectCore(L, GetObjectIdArg(L, 1), true);
}

uint32_t TxtCopyTextObject(VmState *L) {
  CheckArgCount(L, 2, 2);
  qmTextObject *src = nullptr;
  if (uint32_t err = FindTextObject(L, GetObjectIdArg(L, 1), &src)) return err;
  qmObjectId id = GetNewObjectIdArg(L, 2);
  // Copying a numbered object onto its own number is refused, because freeing the target would
  // free the source.
  if (!id.handle && !src->header.handle && id.id == src->header.id) return ERR_WRONGUSAGE;
  if (!id.handle)
    if (uint32_t err = FreeTextObjectCore(L, id, false)) return err;
  auto *o = static_cast<qmTextObject *>(MemAlloc(sizeof(qmTextObject), 1));
  if (!o) return ERR_MEM;
  *o = *src;
  o->header = {};
  SetObjectHeader(&o->header, QMTYPE_TEXTOBJECT, &id);
  o->bitmap = nullptr;
  o->mask = nullptr;
  o->alpha = nullptr;
  o->locked = o->temporary = 0;
  uint32_t err = CopyTextRequest(&src->request, &o->request);
  if (!err)
    err = CopyBitmap(src->bitmap, src->mask, src->alpha, 0, 0, src->width, src->height, 0, &o->bitmap,
                     src->mask ? &o->mask : nullptr, src->alpha ? &o->alpha : nullptr);
  if (err) {
    FreeTextObjectData(o);
    MemFree(o);
    return err;
  }
  return AppendTextObject(L, o);
}

uint32_t TransformTextObject(VmState *L, bool rotate) {
  // Rotate takes exactly two arguments, scale exactly three.
  CheckArgCount(L, rotate ? 2 : 3, rotate ? 2 : 3);
  qmTextObject *o = nullptr;
  if (uint32_t err = FindTextObject(L, GetObjectIdArg(L, 1), &o)) return err;
  if (o->locked) return ERR_LOCKEDOBJ;
  // A change that cannot be drawn leaves the object as it was, its size and turn with its picture.
  const int32_t oldWidth = o->targetWidth, oldHeight = o->targetHeight;
  const double oldRotation = o->rotation;
  if (rotate) {
    const double turn = vm_checknumber(L, 2);
    if (!std::isfinite(turn)) return ERR_WRONGUSAGE;
    // fmod keeps the sign of the turn, so a negative remainder is lifted by 360: -90 gives 270 and
    // 450 gives 90. Infinite and NaN turns were refused above.
    double angle = std::fmod(turn, 360.0);
    o->rotation = angle < 0 ? angle + 360.0 : angle;
  } else {
    int percent;
    // Each size may be a number or a percentage of the base size. Both then pass ApplyKeepAspect
    // with the base size, and its error ends the call before the object changes.
    int32_t w = ArgToInt32(L, 2, GetNumberOrPercentArg(L, 2, o->baseWidth, 1, &percent));
    int32_t h = ArgToInt32(L, 3, GetNumberOrPercentArg(L, 3, o->baseHeight, 1, &percent));
    if (uint32_t err = ApplyKeepAspect(o->baseWidth, o->baseHeight, &w, &h)) return err;
    o->targetWidth = w;
    o->targetHeight = h;
  }
  // The object is redrawn at the new target size or turn. A failure puts the old target size and
  // turn back.
  const uint32_t err = RenderTextObject(o, LookupTagConstant, L, CommandCancel(L));
  if (err) {
    o->targetWidth = oldWidth;
    o->targetHeight = oldHeight;
    o->rotation = oldRotation;
  }
  return err;
}

uint32_t TxtRotateTextObject(VmState *L) { return TransformTextObject(L, true); }
uint32_t TxtScaleTextObject(VmState *L) { return TransformTextObject(L, false); }

uint32_t TxtTextExtent(VmState *L) {
  qmTextExtent e;
  if (uint32_t err = MeasureTextArgs(L, &e)) return err;
  vm_newtable(L);
  // Each bound is the glyph bound plus the extra on that side (left, right, top, bottom); width
  // and height are passed on as measured.
  SetFieldInt(L, "minx", e.minX + e.left);
  SetFieldInt(L, "maxx", e.maxX + e.right);
  SetFieldInt(L, "miny", e.minY + e.top);
  SetFieldInt(L, "maxy", e.maxY + e.bottom);
  SetFieldInt(L, "width", e.width);
  SetFieldInt(L, "height", e.height);
  return 1;
}

uint32_t TxtOpenFont(VmState *L) {
  CheckArgCount(L, 3, 4);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  // A numbered id first closes any old font object of that number; a missing one is no error.
  if (!id.handle) {
    qmFontNode *old = nullptr;
    if (FindFontNode(L, id, &old) == 0) FreeFontNode(L, old);
  }
  qmFont *font = nullptr;
  if (uint32_t err = SelectFont(L, 2, &font)) return err;
  auto *node = static_cast<qmFontNode *>(MemAlloc(sizeof(qmFontNode), 1));
  if (!node) return ERR_MEM;
  SetObjectHeader(&node->header, QMTYPE_FONT, &id);
  node->font = font;
  // If the registry refuses the node, only the node is freed; the font stays the cache's.
  if (uint32_t err = AddObject(L, &node->header)) {
    MemFree(node);
    return err;
  }
  PrintStatusMessage("done\n", nullptr, 0);
  if (!id.handle) return 0;
  vm_pushlightuserdata(L, reinterpret_cast<void *>(node->header.handle));
  return 1;
}

uint32_t TxtCloseFont(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFontNode *node = nullptr;
  if (uint32_t err = FindFontNode(L, GetObjectIdArg(L, 1), &node)) return err;
  FreeFontNode(L, node);
  return 0;
}

uint32_t TxtUseFont(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFontNode *node = nullptr;
  if (uint32_t err = FindFontNode(L, GetObjectIdArg(L, 1), &node)) return err;
  // Like SetFont, switching to a font object resets the style to NORMAL.
  GetTextState(L)->style.font = node->font;
  GetTextState(L)->style.style = QM_STYLE_NORMAL;
  return 0;
}

uint32_t TxtGetAvailableFonts(VmState *L) {
  CheckArgCount(L, 0, 0);
  qmFontState *fonts = GetTextState(L)->fonts;
  // The list is rebuilt from the folders on each call and dropped again once the table is built.
  FreeFontList(fonts);
  ScanFontFolders(fonts, 1);
  vm_newtable(L);
  int k = 0;
  for (const qmFontListEntry *e = GetFontList(fonts); e; e = e->next, k++) {
    vm_newtable(L);
    SetFieldString(L, "name", e->fullName);
    SetFieldString(L, "family", e->family);
    SetFieldInt(L, "bitmap", e->bitmap);
    SetFieldInt(L, "weight", e->weight);
    SetFieldInt(L, "slant", e->slant);
    vm_pushstring(L, "sizes");
    vm_newtable(L);
    // Sizes are stored from index 0, as are the font entries.
    for (int32_t s = 0; s < e->sizeCount; s++) {
      vm_pushnumber(L, e->sizes[s]);
      vm_rawseti(L, -2, s);
    }
    // Stores the sizes table under "sizes" in the entry table, which sits below the key and value.
    vm_settable(L, -3);
    vm_rawseti(L, -2, k);
  }
  FreeFontList(fonts);
  return 1;
}

uint32_t TxtFreeGlyphCache(VmState *L) {
  CheckArgCount(L, 1, 2);
  int32_t selector = vm_checkint32(L, 1);
  // Selector 0 flushes every font's glyph cache; any other value flushes only the font of the font
  // object named at argument 2.
  if (selector == 0) {
    FlushAllFontGlyphCaches(GetTextState(L)->fonts, nullptr);
    return 0;
  }
  qmFontNode *node = nullptr;
  if (uint32_t err = FindFontNode(L, GetObjectIdArg(L, 2), &node)) return err;
  FlushAllFontGlyphCaches(GetTextState(L)->fonts, node->font);
  return 0;
}

uint32_t TxtSetDefaultEncoding(VmState *L) {
  CheckArgCount(L, 1, 1);
  int32_t encoding = vm_checkint32(L, 1);
  if (encoding != 0 && encoding != 1) return ERR_WRONGUSAGE;
  GetTextState(L)->encoding = encoding;
  return 0;
}

uint32_t TxtAddFontPath(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *path = vm_checkstring(L, 1, nullptr);
  qmFontState *fonts = GetTextState(L)->fonts;
  // A path already listed, compared without regard to case, is a silent success.
  for (const std::string &known : fonts->paths)
    if (Stricmp(known.c_str(), path) == 0) return 0;
  // The path must lock, or ERR_LOCK2 names it. The lock's full name is stored when it yields one,
  // else the path as given; the lock is released before the entry is added.
  qmVirtualLock *lock = LockVirtualPath(path, 0);
  if (!lock) {
    SetErrorArgument(path);
    return ERR_LOCK2;
  }
  char full[1024];
  if (!GetVirtualLockName(lock, full, sizeof full)) CopyString(full, path, sizeof full);
  UnlockVirtualPath(lock);
  return AddFontPathEntry(fonts, full);
}

uint32_t TxtGetKerningPair(VmState *L) {
  CheckArgCount(L, 2, 3);
  size_t la, lb;
  const char *a = vm_checkstring(L, 1, &la);
  const char *b = vm_checkstring(L, 2, &lb);
  uint32_t err;
  int32_t encoding = EncodingArg(L, 3, &err);
  if (err) return err;
  int32_t kerning = 0;
  // Kerning needs exactly two characters: longer texts answer 0 without being joined.
  if (la && lb && la + lb <= size_t(kMaxJoinedKerningText)) {
    std::string joined = std::string(a, la) + std::string(b, lb);
    const qmTextStyle &style = GetTextState(L)->style;
    kerning = GetFontKerning(style.font, joined.data(), int32_t(joined.size()), style.style, encoding);
  }
  vm_pushnumber(L, kerning);
  return 1;
}

// InKeyStr: one line typed by the user, echoed at the cursor.

// Whether the filter (ALL, ALPHANUMERICAL, ALPHABETICAL, NUMERICAL, HEXNUMERICAL) takes the code.
bool AcceptsInput(int32_t filter, uint32_t c) {
  bool digit = c >= '0' && c <= '9';
  bool letter = IsAlphaChar(c) != 0;
  switch (filter) {
  // Cases match the filter constants: ALL 0, ALPHANUMERICAL 1, ALPHABETICAL 2, NUMERICAL 3,
  // HEXNUMERICAL 4. Only the first three take a space, and an unknown filter takes nothing.
  case 0: return c == ' ' || IsGraphChar(c);
  case 1: return c == ' ' || IsAlnumChar(c);
  case 2: return c == ' ' || letter;
  case 3: return digit;
  case 4: return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  default: return false;
  }
}

// What each echoed character drew over: a full-width strip of the background copy around
// its line (the character may wrap onto the next line), and the cursor before it.
struct qmEchoSave {
  // Null when nothing was saved: no background copy, echoes shown as layers, or an empty band.
  qmBitmap *strip;
  // Row of the background copy where the strip starts; the strip goes back there.
  int32_t top;
  // The cursor before the character was echoed; RestoreEcho puts it back.
  int32_t cursorX, cursorY;
  bool layer;  // with layers on the character became a PRINT layer: it is taken away instead
};

// Whether echoed characters become layers of their own, which the layers library can take away.
bool EchoesAsLayers(VmState *L, const qmDisplay *d) {
  const qmPlayerContext *ctx = GetPlayerContext(L);
  // Needs layers on and both the add and the remove callback present.
  return d && d->layersOn && ctx && ctx->addTextLayer && ctx->removeLastLayer;
}

void RestoreEcho(VmState *L, qmDisplay *d, qmEchoSave &save) {
  // A layer echo is removed as the last PRINT layer, so echoes must be undone newest first.
  if (save.layer) {
    GetPlayerContext(L)->removeLastLayer(GetScene(L), QM_TEXT_PRINT);
    save.layer = false;
  }
  if (save.strip) {
    qmSafeBlt b{};
    b.src = save.strip;
    b.dstY = save.top;
    b.width = b.srcWidth = save.strip->width;
    b.height = b.srcHeight = save.strip->height;
    // The strip goes back at column 0 and its own row, into the background, without clipping.
    b.dstWidth = b.dstHeight = 0x7FFFFFFF;
    b.flags = SAFEBLT_BACKGROUND | SAFEBLT_NOCLIP;
    SafeBlt(GetScene(L), &b);
    // Freed and nulled, so a second restore of the same record does nothing with the strip.
    FreeBitmap(save.strip);
    save.strip = nullptr;
  }
  d->cursorX = save.cursorX;
  d->cursorY = save.cursorY;
}

uint32_t SaveEcho(VmState *L, qmDisplay *d, qmEchoSave *save) {
  const qmTextStyle *s = &GetTextState(L)->style;
  // Without a font a line is taken as 8 pixels.
  int32_t line = s->font ? s->font->height : 8;
  int32_t margin = line + s->edgeSize + s->shadowDistance;
  save->cursorX = d->cursorX;
  save->cursorY = d->cursorY;
  save->strip = nullptr;
  save->layer = false;
  qmBitmap *bg = d->backgroundCopy;
  // With no background copy, or with layer echoes, no strip is saved, but the cursor still is.
  if (!bg || EchoesAsLayers(L, d)) return 0;
  // Example: a line of 20, edge 2 and shadow 3 give margin 25; with the cursor at y 100 the saved
  // rows run from 75 up to 165 (100 + 40 + 25), cut to the copy's height.
  int32_t top = std::max(0, d->cursorY - margin), bottom = std::min(bg->height, d->cursorY + 2 * line + margin);
  save->top = top;
  if (bottom <= top) return 0;
  return CopyBitmap(bg, nullptr, nullptr, 0, top, bg->width, bottom - top, 0, &save->strip, nullptr, nullptr);
}

uint32_t TxtInKeyStr(VmState *L) {
  CheckArgCount(L, 1, 3);
  int32_t filter = vm_checkint32(L, 1);
  int32_t maxLength = vm_optint32(L, 2, 0);
  bool password = vm_optint32(L, 3, 0) != 0;
  // A length of 0, a negative length or one above 1024 means 1024.
  if (maxLength <= 0 || maxLength > 1024) maxLength = 1024;
  qmDisplay *d = GetScene(L)->current;
  if (uint32_t code = CheckOutputSelection(d, OUTCHECK_DISPLAYONLY)) return code;
  std::string typed;
  std::vector<qmEchoSave> echoes;
  // Echoes are undone newest first, as RestoreEcho's layer removal needs.
  auto undoEchoes = [&]() {
    while (!echoes.empty()) {
      if (d) RestoreEcho(L, d, echoes.back());
      echoes.pop_back();
    }
  };
  bool done = false;
  uint32_t err = 0;
  while (!done && !err) {
    // A nonzero return from the pump counts as a user quit; the echoes are undone and
    // ERR_USERABORT returned.
    if (GetPlayerContext(L)->pumpEvents && GetPlayerContext(L)->pumpEvents(L)) {
      err = ERR_USERABORT;
      break;
    }
    ExpireEvents();
    // Keys are collected under the queue's lock and handled after it: printing never holds it.
    std::vector<uint32_t> keys;
    LockEventQueue();
    qmQueuedEvent ev;
    // Only key-down codes are kept, but every queued event is removed, key or not.
    for (uint32_t i = 0; PeekEvent(i, &ev, 0); i++)
      if (ev.type == EVENT_KEY && ev.keyDown) keys.push_back(ev.keyCode);
    RemoveEvents(kRemoveAllEvents, 0);
    UnlockEventQueue();
    for (uint32_t k : keys) {
      if (done || err) break;
      // Each echo matches one typed character, so backspace drops both together; on an empty input
      // it is ignored.
      if (k == uint32_t(KEY_BACKSPACE)) {
        if (typed.empty()) continue;
        typed.pop_back();
        if (d) RestoreEcho(L, d, echoes.back());
        echoes.pop_back();
        continue;
      }
      if (k == uint32_t(KEY_ENTER) || k == uint32_t(KEY_RETURN)) {
        done = true;
        continue;
      }
      // Tab and space both become a plain space, which the filter then judges.
      if (k == uint32_t(KEY_TAB) || k == uint32_t(KEY_SPACE)) k = ' ';
      // Codes above 255 are skipped, as is any key once the input is full.
      if (k > 255 || int32_t(typed.size()) >= maxLength || !AcceptsInput(filter, k)) continue;
      qmEchoSave save{};
      if (d && (err = SaveEcho(L, d, &save))) break;
      // push_back may throw; the strip is then freed here because the vector never took it.
      try {
        echoes.push_back(save);
        typed += char(k);
      } catch (const std::bad_alloc &) {
        if (save.strip) FreeBitmap(save.strip);
        err = ERR_MEM;
        break;
      }
      err = PrintText(L, std::string(1, password ? '*' : char(k)), 1);
      // Marked only after a successful print, so RestoreEcho removes only layers that were added.
      if (!err && EchoesAsLayers(L, d)) echoes.back().layer = true;
      // Input is capped at 1024 characters whatever maxLength says; reaching the cap ends it like
      // Enter.
      if (int32_t(typed.size()) >= 1024) done = true;
    }
    // Sleeps until the platform has another event, then polls again.
    if (!done && !err) WaitPlatformEvent();
  }
  if (err) {
    undoEchoes();
    return err;
  }
  // The echoes go, and the whole input is printed once more where it began.
  undoEchoes();
  if (!typed.empty()) {
    // A password input is printed as one star per typed byte.
    if ((err = PrintText(L, password ? std::string(typed.size(), '*') : typed, 1))) return err;
  }
  vm_pushlstring(L, typed.data(), typed.size());
  return 1;
}

// Script names mapped to their handlers; the null pair ends the table.
const qmCommandEntry kTextCommands[] = {
    {"SetFont", TxtSetFont},
    {"SetFontColor", TxtSetFontColor},
    {"TextHeight", TxtTextHeight},
    {"TextWidth", TxtTextWidth},
    {"ResetTabs", TxtResetTabs},
    {"AddTab", TxtAddTab},
    {"Locate", TxtLocate},
    {"SetMargins", TxtSetMargins},
    {"SetFontStyle", TxtSetFontStyle},
    {"Print", TxtPrint},
    {"NPrint", TxtNPrint},
    {"TextOut", TxtTextOut},
    {"CreateTextObject", TxtCreateTextObject},
    {"DisplayTextObject", TxtDisplayTextObject},
    {"TextExtent", TxtTextExtent},
    {"ScaleTextObject", TxtScaleTextObject},
    {"CopyTextObject", TxtCopyTextObject},
    {"RotateTextObject", TxtRotateTextObject},
    {"OpenFont", TxtOpenFont},
    {"CloseFont", TxtCloseFont},
    {"UseFont", TxtUseFont},
    {"GetAvailableFonts", TxtGetAvailableFonts},
    {"FreeGlyphCache", TxtFreeGlyphCache},
    {"SetDefaultEncoding", TxtSetDefaultEncoding},
    {"AddFontPath", TxtAddFontPath},
    {"GetKerningPair", TxtGetKerningPair},
    {"InKeyStr", TxtInKeyStr},
    {"FreeTextObject", TxtFreeTextObject},
    {nullptr, nullptr},
};

// The style values are separate bits (NORMAL 1 up to EDGE 64) that SetFontStyle ORs together. The
// filter, shadow-direction, engine, weight, slant and encoding values share small numbers and are
// read by different commands. An entry with a string gives a default font name instead of a
// number.
const qmConstantEntry kTextConstants[] = {
    {"NORMAL", nullptr, 1},
    {"BOLD", nullptr, 2},
    {"ITALIC", nullptr, 4},
    {"UNDERLINED", nullptr, 8},
    {"ALL", nullptr, 0},
    {"ALPHANUMERICAL", nullptr, 1},
    {"NUMERICAL", nullptr, 3},
    {"ALPHABETICAL", nullptr, 2},
    {"HEXNUMERICAL", nullptr, 4},
    {"ANTIALIAS", nullptr, 16},
    {"SHADOW", nullptr, 32},
    {"EDGE", nullptr, 64},
    {"SHDWNORTH", nullptr, 0},
    {"SHDWNORTHEAST", nullptr, 1},
    {"SHDWEAST", nullptr, 2},
    {"SHDWSOUTHEAST", nullptr, 3},
    {"SHDWSOUTH", nullptr, 4},
    {"SHDWSOUTHWEST", nullptr, 5},
    {"SHDWWEST", nullptr, 6},
    {"SHDWNORTHWEST", nullptr, 7},
    {"BITMAP_DEFAULT", ":::default_bitmap", 0},
    {"TRUETYPE_DEFAULT", ":::default_truetype", 0},
    {"SANS", ":::default_sans", 0},
    {"SERIF", ":::default_serif", 0},
    {"MONOSPACE", ":::default_mono", 0},
    {"FONTENGINE_NATIVE", nullptr, 0},
    {"FONTENGINE_INBUILT", nullptr, 4},
    {"FONTWEIGHT_THIN", nullptr, 0},
    {"FONTWEIGHT_EXTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_ULTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_LIGHT", nullptr, 50},
    {"FONTWEIGHT_BOOK", nullptr, 75},
    {"FONTWEIGHT_NORMAL", nullptr, 80},
    {"FONTWEIGHT_REGULAR", nullptr, 80},
    {"FONTWEIGHT_MEDIUM", nullptr, 100},
    {"FONTWEIGHT_SEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_DEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_BOLD", nullptr, 200},
    {"FONTWEIGHT_EXTRABOLD", nullptr, 205},
    {"FONTWEIGHT_ULTRABOLD", nullptr, 205},
    {"FONTWEIGHT_HEAVY", nullptr, 210},
    {"FONTWEIGHT_BLACK", nullptr, 210},
    {"FONTWEIGHT_EXTRABLACK", nullptr, 215},
    {"FONTWEIGHT_ULTRABLACK", nullptr, 215},
    {"FONTSLANT_ROMAN", nullptr, 0},
    {"FONTSLANT_ITALIC", nullptr, 100},
    {"FONTSLANT_OBLIQUE", nullptr, 110},
    {"ENCODING_ISO8859_1", nullptr, 0},
    {"ENCODING_UTF8", nullptr, 1},
    {nullptr, nullptr, 0},
};

}  // namespace

// For the layer engine: the object's current picture and size, found through the registry owner's
// state. The pointers stay the object's.
uint32_t TextObjectPicture(const qmScene *scene, const qmObjectId *id, const qmBitmap **bitmap,
                           const qmMask **mask, const qmAlphaChannel **alpha, int32_t *width, int32_t *height) {
  qmTextObject *o = nullptr;
  if (uint32_t err = FindTextObject(ObjectRegistryOwner(scene->objects), *id, &o)) return err;
  *bitmap = o->bitmap, *mask = o->mask, *alpha = o->alpha;
  *width = o->width, *height = o->height;
  return 0;
}

void SweepTempTextObjects(qmScene *scene) {
  VmState *L = ObjectRegistryOwner(scene->objects);
  for (qmObjectHeader *h = FirstObject(L, QMTYPE_TEXTOBJECT); h;) {
    auto *o = reinterpret_cast<qmTextObject *>(h);
    // next is taken before a possible free, so the walk survives it.
    h = h->next;
    const qmObjectId self{o->header.id, o->header.handle};
    // Re-pointing the layers that show it to itself counts them.
    if (o->temporary && RebindLayerObjectId(scene, QMTYPE_TEXTOBJECT, &self, &self) == 0) FreeTextObjectRecord(L, o);
  }
}

uint32_t TextObjectOffset(const qmScene *scene, const qmObjectId *id, int32_t *x, int32_t *y) {
  qmTextObject *o = nullptr;
  if (uint32_t err = FindTextObject(ObjectRegistryOwner(scene->objects), *id, &o)) return err;
  *x = o->xOffset, *y = o->yOffset;
  return 0;
}

// Hands out the object's own lock word; FreeTextObjectCore and TransformTextObject refuse a locked
// object.
uint32_t TextObjectLock(const qmScene *scene, const qmObjectId *id, uint32_t **lock) {
  qmTextObject *o = nullptr;
  if (uint32_t err = FindTextObject(ObjectRegistryOwner(scene->objects), *id, &o)) return err;
  *lock = &o->locked;
  return 0;
}

// GetAttribute of a font object (its font's attributes), a text object (its picture's size, its
// text and its font's attributes) or a display (the current font's attributes).
uint32_t TextReadAttribute(VmState *L, uint32_t type, int32_t attribute) {
  // A display has no id argument: the attribute comes from the current font.
  if (type == QMTYPE_DISPLAY) return PushFontAttribute(L, GetTextState(L)->style.font, attribute);
  qmObjectId id = GetObjectIdArg(L, 2);
  if (type == QMTYPE_FONT) {
    qmFontNode *node = nullptr;
    if (uint32_t err = FindFontNode(L, id, &node)) return err;
    return PushFontAttribute(L, node->font, attribute);
  }
  qmTextObject *o = nullptr;
  if (uint32_t err = FindTextObject(L, id, &o)) return err;
  switch (attribute) {
  case ATTRWIDTH: vm_pushnumber(L, o->width); return 1;
  case ATTRHEIGHT: vm_pushnumber(L, o->height); return 1;
  // An object without text reads as an empty string.
  case ATTRTEXT: vm_pushstring(L, o->request.text ? o->request.text : ""); return 1;
  // Other attributes come from the font the object's request was made with.
  default: return PushFontAttribute(L, o->request.style.font, attribute);
  }
}

// InsertLayer of a text object: its picture as a TEXTOBJECT layer at the position, placed
// like DisplayTextObject without tags places it.
uint32_t TextInsertObjectLayer(qmScene *scene, const qmObjectId *id, int32_t x, int32_t y, int32_t position,
                               int32_t hidden) {
  VmState *L = ObjectRegistryOwner(scene->objects);
  qmTextObject *o = nullptr;
  if (uint32_t err = FindTextObject(L, *id, &o)) return err;
  // Placed with anchor 0, as DisplayTextObject places an object without tags.
  x = ResolvePositionX(scene, x, o->width, 0, 0);
  y = ResolvePositionY(scene, y, o->height, 0, 0);
  return ShowTextObjectLayer(L, o, x, y, nullptr, nullptr, position,
                             IMGCORE_INSERT | (hidden ? uint32_t(IMGCORE_HIDDEN) : 0u));
}

// The script's constants for the formatting tags of a text layer redrawn by the layer engine.
uint32_t TextTagConstant(void *scene, const char *text, size_t *consumed, double *number) {
  return LookupTagConstant(ObjectRegistryOwner(static_cast<qmScene *>(scene)->objects), text, consumed, number);
}

namespace {

uint32_t InitTextLibrary(VmState *L) {
  qmScene *scene = GetScene(L);
  // Makes the text state once per scene; with no scene, or a state already there, nothing happens.
  if (!scene || scene->text) return 0;
  return NewTextState(&scene->text);
}

void FreeTextLibrary(VmState *L) {
  // Text objects go first, temporary ones included since this walk ignores the flag, then font
  // nodes, then the text state.
  while (qmObjectHeader *h = FirstObject(L, QMTYPE_TEXTOBJECT))
    FreeTextObjectRecord(L, reinterpret_cast<qmTextObject *>(h));
  while (qmObjectHeader *h = FirstObject(L, QMTYPE_FONT)) FreeFontNode(L, reinterpret_cast<qmFontNode *>(h));
  if (qmScene *scene = GetScene(L)) {
    FreeTextState(scene->text);
    scene->text = nullptr;
  }
}

}  // namespace

const qmLibrary kTextLibrary = {"text", kTextCommands, kTextConstants, InitTextLibrary, FreeTextLibrary,
                                FREERANK_TEXT};
