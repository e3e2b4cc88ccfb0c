// The graphics library's commands: colour arithmetic, pointers and clip regions, and the
// program-wide constants of positions, object types and attribute ids. The engine is in the
// files beside it.
#include "graphics/imagecache.h"
#include "display/scene.h"
#include "graphics/graphics/lib_graphics.h"

#include "display/asyncdraw.h"
#include "display/bgpic.h"
#include "display/brush.h"
#include "display/display.h"
#include "display/displayops.h"
#include "display/displaytags.h"
#include "graphics/bitmapops.h"
#include "graphics/clipregion.h"
#include "graphics/colors.h"
#include "graphics/graphics/attribute_commands.h"
#include "display/output.h"
#include "display/pacing.h"
#include "graphics/graphics/graphics_pointerimage.h"
#include "display/position.h"
#include "runtime/bindings/saveoptions_reader.h"
#include "graphics/graphics/snapshot.h"
#include "media/image/imagewriter.h"
#include "media/image/imageload.h"
#include "runtime/context.h"
#include "runtime/random.h"
#include "platform/memory.h"
#include "platform/pointer.h"
#include "runtime/bindings/displaytags_reader.h"
#include "display/displaywindow.h"
#include "display/outputselect.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/objlist.h"
#include "runtime/rttags.h"
#include "runtime/vnames.h"
#include "runtime/vm/vm_api.h"
#include "layers/sprite.h"

namespace {

// Pushes the colour as a number and returns 1, the count of results a command hands back.
uint32_t PushColor(VmState *L, uint32_t c) {
  vm_pushnumber(L, c);
  return 1;
}

uint32_t GfxRed(VmState *L) {
  CheckArgCount(L, 1, 1);
  // Red is bits 16..23, and the shift and mask drop any alpha byte above them: 0xFF8040 gives
  // 0xFF.
  return PushColor(L, (vm_checkinteger(L, 1) >> 16) & 0xFF);
}

uint32_t GfxGreen(VmState *L) {
  CheckArgCount(L, 1, 1);
  // Green is bits 8..15: 0xFF8040 gives 0x80.
  return PushColor(L, (vm_checkinteger(L, 1) >> 8) & 0xFF);
}

uint32_t GfxBlue(VmState *L) {
  CheckArgCount(L, 1, 1);
  // Blue is the low byte: 0xFF8040 gives 0x40.
  return PushColor(L, vm_checkinteger(L, 1) & 0xFF);
}

// Neither clamped nor masked: a green of 256 spills into red, as scripts have always seen it.
uint32_t GfxRGB(VmState *L) {
  CheckArgCount(L, 3, 3);
  const uint32_t r = vm_checkinteger(L, 1), g = vm_checkinteger(L, 2), b = vm_checkinteger(L, 3);
  // The parts are ORed, not added, so an overlarge part lands in the next byte. Example: r=0,
  // g=256, b=0 gives 256<<8 = 0x010000, which reads as red 1.
  return PushColor(L, (r << 16) | (g << 8) | b);
}

uint32_t GfxARGB(VmState *L) {
  CheckArgCount(L, 2, 2);
  // The first argument becomes the alpha byte and is ORed with the second, unmasked: (0x80,
  // 0xFF0000) gives 0x80FF0000.
  return PushColor(L, (vm_checkinteger(L, 1) << 24) | vm_checkinteger(L, 2));
}

uint32_t GfxGetPen(VmState *L) {
  CheckArgCount(L, 1, 2);
  int32_t pen = vm_checkint32(L, 1);
  // The pen number is clamped into 0..255 before it indexes the pen table: -3 reads pen 0 and 300
  // reads pen 255.
  pen = pen < 0 ? 0 : pen > 255 ? 255 : pen;
  qmOutputPicture pic;
  // Without an output picture or a pen table, the answer is 0xFFFFFFFF instead of a pen.
  if (!GetOutputPicture(GetScene(L), &pic) || !pic.pens) return PushColor(L, 0xFFFFFFFFu);
  return PushColor(L, pic.pens[pen]);
}

uint32_t GfxGetRealColor(VmState *L) {
  CheckArgCount(L, 1, 1);
  // Every display here is 32 bits deep.
  return PushColor(L, RealColor(vm_checkinteger(L, 1), 32));
}

uint32_t GfxMixRGB(VmState *L) {
  CheckArgCount(L, 3, 3);
  const uint32_t c1 = vm_checkinteger(L, 1), c2 = vm_checkinteger(L, 2);
  const double level = GetNumberOrPercentArg(L, 3, 255, 0, nullptr);
  // The test is written negated so that a NaN level, which fails both comparisons, is refused too.
  if (!(level >= 0 && level <= 255)) return ERR_WRONGUSAGE;
  return PushColor(L, MixColors(c1, c2, int32_t(level)));  // 0..255, checked above
}

uint32_t GfxGetRandomColor(VmState *L) {
  CheckArgCount(L, 0, 0);
  // The random number times kRandomColorCount, truncated to an integer, picks the entry of the
  // random colour list.
  return PushColor(L, RandomColorAt(int32_t(MathRandomDouble() * kRandomColorCount)));
}

// Takes the region out of every picture that clips with it (the current output, the display's
// own picture under a Select* output, pictures drawn into earlier) and frees it, or keeps it for
// the layers that still clip with it until they let go.
void ReleaseClipRegion(VmState *L, qmClipRegion *r) {
  ForgetActiveClipRegion(GetScene(L), r);
  // If no layer clips with the region, it is destroyed at once; otherwise it is kept until the
  // last layer lets go.
  if (r->layerUses == 0) {
    DestroyClipRegion(ObjectRegistryOf(L), r);
    return;
  }
  // Listed again under its own address, so its number is free for a new region at once.
  RemoveObject(L, &r->header);
  r->header.id = 0;
  r->header.handle = reinterpret_cast<uintptr_t>(r);
  // The deleted flag marks a region that the script has freed but layers still hold, so it cannot
  // be found under its old number.
  r->deleted = 1;
  // If re-listing fails, the use count is cleared and the region is destroyed at once.
  if (AddObject(L, &r->header) != 0) {
    r->layerUses = 0;
    DestroyClipRegion(ObjectRegistryOf(L), r);
  }
}

// Probes the file as a picture: True and its size and alpha flag, or False and an empty table.
uint32_t GfxIsPicture(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *file = ResolveLinkedFileArg(L, 1, 0, nullptr);
  int32_t w = 0, h = 0, alpha = 0;
  // The loader is called with null for the other outputs, and only width, height and the alpha
  // flag are read back. A return of 0 means the file loaded as a picture.
  const bool ok = LoadImageWithPlugins(GetPlayerContext(L)->formatPlugins, file, nullptr, -1, 0, nullptr, nullptr,
                                       nullptr, &w, &h, &alpha) == 0;
  vm_pushboolean(L, ok);
  // The table is pushed whether or not the file loaded, so the command always returns two results;
  // on failure the table stays empty.
  vm_newtable(L);
  if (ok) {
    SetFieldInt(L, "width", w);
    SetFieldInt(L, "height", h);
    vm_pushstring(L, "alpha");
    vm_pushboolean(L, alpha);
    // The table sits at -3, below the key and value just pushed.
    vm_settable(L, -3);
    vm_pushstring(L, "vector");
    vm_pushboolean(L, 0);  // no loader here makes vector pictures
    vm_settable(L, -3);
  }
  return 2;
}

uint32_t GfxCreateClipRegion(VmState *L) {
  // The first check takes 4 to 6 arguments; each type then demands its exact count. A box needs 6
  // (id, type, x, y, w, h), and a mask needs 5 (id, type, brush, x, y).
  CheckArgCount(L, 4, 6);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  const int32_t type = vm_checkint32(L, 2);
  int32_t x, y, w, h;
  const qmMask *mask = nullptr;
  if (type == QMTYPE_BOX) {
    CheckArgCount(L, 6, 6);
    x = vm_checkint32(L, 3), y = vm_checkint32(L, 4), w = vm_checkint32(L, 5), h = vm_checkint32(L, 6);
  } else if (type == QMTYPE_MASK) {
    CheckArgCount(L, 5, 5);
    // The brush gives the size and the mask, which the region copies.
    qmObjectId brushId = GetObjectIdArg(L, 3);
    x = vm_checkint32(L, 4), y = vm_checkint32(L, 5);
    qmBrush *brush = nullptr;
    if (uint32_t code = FindBrush(ObjectRegistryOf(L), &brushId, &brush, 0)) return code;
    // A brush without a mask cannot give a mask region.
    if (!brush->mask) return ERR_NOMASKBRUSH;
    w = brush->width, h = brush->height;
    mask = brush->mask;
  } else {
    return ERR_WRONGUSAGE;
  }
  // The picture is zeroed, so with no output picture the positions resolve against width and
  // height 0.
  qmOutputPicture pic{};
  GetOutputPicture(GetScene(L), &pic);
  // Against the picture itself, not an active region.
  x = ResolvePositionX(GetScene(L), x, w, pic.width, 0);
  y = ResolvePositionY(GetScene(L), y, h, pic.height, 0);
  qmClipRegion *r = nullptr;
  if (uint32_t code = NewClipRegion(x, y, w, h, mask, &r)) return code;
  // A masked region also needs the scene's scratch plane. If that cannot be had, the new region is
  // destroyed and ERR_MEM is returned, and the old region of that number is still listed.
  if (r->mask && !GetScratchPlane(GetScene(L), 240000)) {
    DestroyClipRegion(ObjectRegistryOf(L), r);
    return ERR_MEM;
  }
  // A region of the same number goes only now, so that a refused request leaves it in place.
  if (!id.handle) {
    qmClipRegion *old = nullptr;
    if (FindClipRegion(ObjectRegistryOf(L), &id, &old, 0) == 0) ReleaseClipRegion(L, old);
  }
  SetObjectHeader(&r->header, QMTYPE_CLIPREGION, &id);
  // The region was never listed, so on a failed AddObject its data and record are freed directly.
  if (uint32_t code = AddObject(L, &r->header)) {
    FreeClipRegionData(ObjectRegistryOf(L), r);
    MemFree(r);
    return code;
  }
  // For an automatic id, the record's address is the script's handle and is pushed as the one
  // result.
  if (id.handle) {
    vm_pushlightuserdata(L, r);
    return 1;
  }
  return 0;
}

uint32_t GfxSetClipRegion(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmObjectId id = GetObjectIdArg(L, 1);
  qmDisplay *d = GetScene(L)->current;
  // A display whose output is its mask or alpha channel refuses clip regions.
  if (d && (d->outputType == DISPOUT_MASK || d->outputType == DISPOUT_ALPHA)) return ERR_WRONGUSAGE;
  qmOutputPicture pic{};
  const bool havePicture = GetOutputPicture(GetScene(L), &pic) != 0;
  // A numbered id of 0 or 0xFFFFFFFF clears the clip. The cursor goes to 0,0, and the margins span
  // the whole picture or display: on a 640-wide picture the right margin becomes 639.
  if (!id.handle && (id.id == 0 || id.id == 0xFFFFFFFFu)) {
    if (havePicture) *pic.activeClip = nullptr;
    if (d) {
      d->cursorX = d->cursorY = 0;
      d->textMarginLeft = 0;
      d->textMarginRight = (havePicture ? pic.width : d->width) - 1;
    }
    return 0;
  }
  qmClipRegion *r = nullptr;
  if (uint32_t code = FindClipRegion(ObjectRegistryOf(L), &id, &r, 0)) return code;
  // The sums are taken in 64 bits so that a large x plus width cannot wrap. The region must fit
  // inside the output picture: x=600 and w=50 on a 640-wide picture gives 650 > 640 and is
  // refused.
  if (!havePicture || int64_t(r->x) + r->width > pic.width || int64_t(r->y) + r->height > pic.height)
    return ERR_WRONGCLIPREG;
  *pic.activeClip = r;
  if (d) {
    // The cursor and text margins follow the region: x=100, w=200 gives margins 100..299, with the
    // cursor at the left margin of the top row.
    d->cursorX = d->textMarginLeft = r->x;
    d->textMarginRight = r->x + r->width - 1;
    d->cursorY = 0;
  }
  return 0;
}

uint32_t GfxFreeClipRegion(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmObjectId id = GetObjectIdArg(L, 1);
  qmClipRegion *r = nullptr;
  if (uint32_t code = FindClipRegion(ObjectRegistryOf(L), &id, &r, 0)) return code;
  ReleaseClipRegion(L, r);
  return 0;
}

// Pointers. What a display shows follows it; a window that is not open shows it once it is.

uint32_t GfxCreatePointer(VmState *L) {
  CheckArgCount(L, 3, 6);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  const int32_t type = vm_checkint32(L, 2);
  // For a standard pointer the third argument is the kind; CreateStandardPointer refuses anything
  // but the arrow and busy kinds.
  if (type == QMTYPE_POINTER) return CreateStandardPointer(L, &id, vm_checkint32(L, 3));
  if (type == QMTYPE_BRUSH) {
    qmObjectId brushId = GetObjectIdArg(L, 3);
    // Hotspots default to -1, which PointerHotspot turns into the middle of the picture.
    const int32_t hotX = vm_optint32(L, 4, -1), hotY = vm_optint32(L, 5, -1);
    qmBrush *brush = nullptr;
    if (uint32_t code = FindBrush(ObjectRegistryOf(L), &brushId, &brush, FINDBRUSH_NOVECTOR)) return code;
    int32_t hasAlpha = 0;
    uint32_t *argb = BrushToArgb(brush, &hasAlpha);
    if (!argb) return ERR_MEM;
    uint32_t result = CreatePointerFromArgb(L, &id, argb, brush->width, brush->height, hotX, hotY);
    // The ARGB buffer is freed here whatever CreatePointerFromArgb returns.
    MemFree(argb);
    return result;
  }
  if (type == QMTYPE_SPRITE) {
    qmObjectId spriteId = GetObjectIdArg(L, 3);
    const int32_t frame = vm_optint32(L, 4, 1), hotX = vm_optint32(L, 5, -1), hotY = vm_optint32(L, 6, -1);
    qmSprite *s = nullptr;
    if (uint32_t code = FindSprite(ObjectRegistryOf(L), &spriteId, &s, 0)) return code;
    // Frames are counted from 1 for the script and from 0 for GetSpriteFrame. Frame 1 of a 3-frame
    // sprite is index 0.
    if (frame < 1 || frame > s->frameCount) return ERR_ANIMFRAME;
    const qmBitmap *bitmap;
    const qmMask *mask;
    const qmAlphaChannel *alpha;
    GetSpriteFrame(s, frame - 1, &bitmap, &mask, &alpha);
    if (!bitmap) return ERR_ANIMFRAME;
    // The frame's mask and alpha are folded into the alpha byte of each ARGB word, the form
    // CreatePointerFromArgb takes.
    uint32_t *argb = BitmapToArgbMasked(bitmap, s->width, s->height, mask, alpha, 0xFFFFFFFFu, 1);
    if (!argb) return ERR_MEM;
    uint32_t result = CreatePointerFromArgb(L, &id, argb, s->width, s->height, hotX, hotY);
    MemFree(argb);
    return result;
  }
  return ERR_WRONGUSAGE;
}

uint32_t GfxFreePointer(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmObjectId id = GetObjectIdArg(L, 1);
  qmPointerImage *p = nullptr;
  if (uint32_t code = FindPointerImage(L, &id, &p)) return code;
  ReleasePointerImage(L, p);
  return 0;
}

uint32_t GfxSetPointer(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmObjectId id = GetObjectIdArg(L, 1);
  qmPointerImage *p = nullptr;
  if (uint32_t code = FindPointerImage(L, &id, &p)) return code;
  if (qmDisplay *d = GetScene(L)->current) {
    // Standard kinds map to platform kinds: the arrow to PLATPTR_SYSTEM, busy to PLATPTR_BUILTIN,
    // and custom pictures to PLATPTR_IMAGE. p is passed as the owner, which is what
    // ShownByAnyDisplay and MovePointer look up.
    const int32_t kind = p->kind == STDPTR_SYSTEM ? PLATPTR_SYSTEM : p->kind == STDPTR_BUSY ? PLATPTR_BUILTIN
                                                                                          : PLATPTR_IMAGE;
    SetPlatformPointer(d, p->platformImage, kind, p);
  }
  // After the switch, a released pointer that this display just stopped showing can be freed.
  PurgeReleasedPointers(L);
  return 0;
}

uint32_t GfxShowPointer(VmState *L) {
  CheckArgCount(L, 0, 1);
  // With no current display, ShowPointer and HidePointer do nothing and still succeed.
  if (qmDisplay *d = GetScene(L)->current) ShowPlatformPointer(d);
  return 0;
}

uint32_t GfxHidePointer(VmState *L) {
  CheckArgCount(L, 0, 0);
  if (qmDisplay *d = GetScene(L)->current) HidePlatformPointer(d);
  return 0;
}

uint32_t GfxMovePointer(VmState *L) {
  CheckArgCount(L, 2, 2);
  int32_t x = vm_checkint32(L, 1), y = vm_checkint32(L, 2);
  qmDisplay *d = GetScene(L)->current;
  if (!d) return 0;
  // Special positions place the pointer's picture: its size is the current pointer's.
  int32_t w = kPlatformPointerSize, h = kPlatformPointerSize;
  // With no owner, as after the displays are reset to the system pointer, the size stays
  // kPlatformPointerSize.
  if (auto *p = static_cast<const qmPointerImage *>(PlatformPointerOwner(d))) w = p->width, h = p->height;
  qmOutputPicture pic{};
  const bool havePicture = GetOutputPicture(GetScene(L), &pic) != 0;
  x = ResolvePositionX(GetScene(L), x, w, havePicture ? pic.width : d->width, 0);
  y = ResolvePositionY(GetScene(L), y, h, havePicture ? pic.height : d->height, 0);
  // Only an open display moves its pointer. The position is scaled to the window: x=100 at scaleX
  // 2.0 goes to 200.
  if (d->state == DISPSTATE_OPEN)
    MovePointerTo(d, static_cast<int32_t>(x * d->scaleX), static_cast<int32_t>(y * d->scaleY));
  return 0;
}

uint32_t GfxVWait(VmState *L) {
  CheckArgCount(L, 0, 0);
  qmScene *scene = GetScene(L);
  // At a low frame rate the rest of a frame is long: it is waited out with the pump running.
  qmPlayerContext *ctx = GetPlayerContext(L);
  // If the event wait fails, its code is returned and the frame is not flushed.
  if (const uint32_t ms = FrameMillisToPump(scene); ms > 0 && ctx && ctx->waitEvents)
    if (uint32_t code = ctx->waitEvents(L, ms)) return code;
  FlushDisplayFrame(scene);
  return 0;
}

uint32_t GfxSetFPSLimit(VmState *L) {
  CheckArgCount(L, 1, 1);
  SetFrameRateLimit(vm_checkint32(L, 1));
  return 0;
}

// The window as the screen shows it, the display's own picture or the whole desktop, into an
// image file; alpha is not kept.
// Asynchronous draw objects: the producing libraries make them; the script advances, finishes
// or abandons them here.

uint32_t GfxAsyncDrawFrame(VmState *L) {
  CheckArgCount(L, 1, 2);
  qmScene *scene = GetScene(L);
  // Frames go to the display or to its double buffer.
  if (uint32_t code = CheckOutputSelection(scene->current, OUTCHECK_DOUBLEBUFFER | OUTCHECK_TAKESBUFFER)) return code;
  qmObjectId id = GetObjectIdArg(L, 1);
  const bool hasFrame = !vm_isnoneornil(L, 2);
  // hasFrame is passed along so that AdvanceAsyncDraw can tell an absent frame from frame 0.
  const double frame = hasFrame ? vm_checknumber(L, 2) : 0;
  qmAsyncDraw *ad = nullptr;
  if (uint32_t code = FindAsyncDraw(scene, &id, &ad)) return code;
  // An object may only be advanced while its own display is the current one.
  if (ad->display != scene->current) return ERR_ADFWRONGDISP;
  int32_t result = 0;
  if (uint32_t code = AdvanceAsyncDraw(scene, ad, hasFrame, frame, &result)) return code;
  vm_pushboolean(L, result);
  return 1;
}

// CancelAsyncDraw abandons the object; FinishAsyncDraw brings it to its final state first.
uint32_t EndAsyncDrawCommand(VmState *L, bool finish) {
  CheckArgCount(L, 1, 1);
  qmObjectId id = GetObjectIdArg(L, 1);
  qmAsyncDraw *ad = nullptr;
  if (uint32_t code = FindAsyncDraw(GetScene(L), &id, &ad)) return code;
  if (finish)
    FinishAsyncDrawObject(GetScene(L), ad);
  else
    CancelAsyncDrawObject(GetScene(L), ad);
  return 0;
}

uint32_t GfxCancelAsyncDraw(VmState *L) { return EndAsyncDrawCommand(L, false); }
uint32_t GfxFinishAsyncDraw(VmState *L) { return EndAsyncDrawCommand(L, true); }

uint32_t GfxSaveSnapshot(VmState *L) {
  CheckArgCount(L, 1, 4);
  const char *file = vm_checkstring(L, 1, nullptr);
  // The snapshot type defaults to the window, and the format to BMP.
  const int32_t type = vm_optint32(L, 2, SNAPWINDOW);
  const int32_t format = vm_optint32(L, 3, IMGFMT_BMP);
  int32_t quality = kDefaultSaveQuality, colors = kDefaultSaveColors, dither = kDefaultSaveDither;
  // The save options are read from argument 4 into variables that already hold the defaults.
  ParseSaveOptions(L, 4, &quality, &colors, &dither);
  qmSnapshot snap{};
  qmDisplay *d = GetScene(L)->current;
  // A grab reads the screen: the pictures other threads handed over for it (a playing video's,
  // presented at the next event pass) go to their windows first, so that the grab holds what
  // the screen is about to show and not the window's colour under the video.
  if (type == SNAPWINDOW || type == SNAPDESKTOP) FlushDisplayUpdates(GetScene(L));
  // When the display's layers must be composed, a fresh snapshot is made and the scene's picture
  // is drawn into it. Otherwise TakeSnapshot grabs it.
  if (type == SNAPDISPLAY && SnapshotComposesLayers(d)) {
    if (uint32_t code = NewLayeredSnapshot(d, &snap)) return code;
    ComposeDisplayPicture(GetScene(L), d, snap.owned);
  } else if (uint32_t code = TakeSnapshot(d, type, &snap)) {
    return code;
  }
  const uint32_t code = SaveBitmapFile(format, snap.bitmap, snap.width, snap.height, file, nullptr, 0xFFFFFFFFu,
                                       nullptr, quality, colors, dither, GetPlayerContext(L)->formatPlugins,
                                       CommandCancel(L));
  // The snapshot is freed whether or not the save succeeded, and the save's code is returned.
  FreeSnapshot(&snap);
  return code;
}

// Nothing records the display into a video here.
uint32_t GfxDumpVideoTime(VmState *L) {
  CheckArgCount(L, 0, 0);
  // The command always answers -1.
  vm_pushnumber(L, -1);
  return 1;
}

// The display tags every later command starts from; a name is never a default.
uint32_t GfxSetDrawTagsDefault(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmTransform transform;
  qmDisplayTags tags;
  qmScene *scene = GetScene(L);
  // Parsing starts from the current defaults, so any tag the table leaves out keeps its value.
  CopyDefaultTransform(scene, &transform);
  CopyDefaultDisplayTags(scene, &tags);
  // Sizes belong to each object, so the defaults take no "width" and "height".
  if (uint32_t code = ParseDisplayTags(L, scene, 1, 1, 1, 0, 0, transform.smooth, &transform, &tags,
                                       DTAG_NEEDTABLE | DTAG_NOSIZE))
    return code;
  tags.name[0] = 0;
  // The scene's defaults are replaced only after a successful parse, so a refused table leaves
  // them as they were.
  scene->defaultTransform = transform;
  scene->defaultTags = tags;
  return 0;
}

uint32_t GfxGetFPSLimit(VmState *L) {
  CheckArgCount(L, 0, 0);
  vm_pushnumber(L, GetFrameRateLimit());
  return 1;
}

// Script command names mapped to their functions; the null pair ends the table.
const qmCommandEntry kGraphicsCommands[] = {
    {"Red", GfxRed},
    {"Green", GfxGreen},
    {"Blue", GfxBlue},
    {"RGB", GfxRGB},
    {"ARGB", GfxARGB},
    {"MovePointer", GfxMovePointer},
    {"HidePointer", GfxHidePointer},
    {"SetPointer", GfxSetPointer},
    {"ShowPointer", GfxShowPointer},
    {"GetAttribute", GfxGetAttribute},
    {"GetPen", GfxGetPen},
    {"VWait", GfxVWait},
    {"SetFPSLimit", GfxSetFPSLimit},
    {"GetFPSLimit", GfxGetFPSLimit},
    {"IsPicture", GfxIsPicture},
    {"GetRealColor", GfxGetRealColor},
    {"SaveSnapshot", GfxSaveSnapshot},
    {"MixRGB", GfxMixRGB},
    {"CreateClipRegion", GfxCreateClipRegion},
    {"SetClipRegion", GfxSetClipRegion},
    {"FreeClipRegion", GfxFreeClipRegion},
    {"CreatePointer", GfxCreatePointer},
    {"FreePointer", GfxFreePointer},
    {"AsyncDrawFrame", GfxAsyncDrawFrame},
    {"CancelAsyncDraw", GfxCancelAsyncDraw},
    {"FinishAsyncDraw", GfxFinishAsyncDraw},
    {"DumpVideoTime", GfxDumpVideoTime},
    {"GetRandomColor", GfxGetRandomColor},
    {"SetDrawTagsDefault", GfxSetDrawTagsDefault},
    {nullptr, nullptr},
};

// Script constants by name. Some share a value: MASK and SHAPE are both 28, USELAYERPOSITION and
// KEEPASPRAT both 100000, and NOTRANSPARENCY and NOCOLOR both 0xFFFFFFFF. The STDPTR values match
// the pointer enum, and the null entry ends the table.
const qmConstantEntry kGraphicsConstants[] = {
    {"CENTER", nullptr, -100000},
    {"LEFT", nullptr, -90000},
    {"RIGHT", nullptr, -80000},
    {"TOP", nullptr, -70000},
    {"BOTTOM", nullptr, -60000},
    {"LEFTOUT", nullptr, -50000},
    {"RIGHTOUT", nullptr, -40000},
    {"TOPOUT", nullptr, -30000},
    {"BOTTOMOUT", nullptr, -20000},
    {"USELAYERPOSITION", nullptr, 100000},
    {"KEEPASPRAT", nullptr, 100000},
    {"BGPIC", nullptr, 1},
    {"BRUSH", nullptr, 3},
    {"ANIM", nullptr, 4},
    {"TEXTOBJECT", nullptr, 8},
    {"TEXTOUT", nullptr, 9},
    {"UNDO", nullptr, 10},
    {"PRINT", nullptr, 11},
    {"BRUSHPART", nullptr, 12},
    {"BGPICPART", nullptr, 13},
    {"DISPLAY", nullptr, 21},
    {"LAYER", nullptr, 22},
    {"HIDEBRUSH", nullptr, 23},
    {"INSERTBRUSH", nullptr, 24},
    {"HIDELAYER", nullptr, 25},
    {"REMOVELAYER", nullptr, 26},
    {"MASK", nullptr, 28},
    {"SHAPE", nullptr, 28},
    {"NEXTFRAME", nullptr, 29},
    {"ALPHACHANNEL", nullptr, 30},
    {"SPRITE", nullptr, 32},
    {"NEXTFRAME2", nullptr, 34},
    {"CLIPREGION", nullptr, 35},
    {"POINTER", nullptr, 36},
    {"ASYNCDRAW", nullptr, 37},
    {"DOUBLEBUFFER", nullptr, 38},
    {"MEMORY", nullptr, 39},
    {"EVENTHANDLER", nullptr, 40},
    {"INTERVAL", nullptr, 41},
    {"TIMEOUT", nullptr, 42},
    {"FONT", nullptr, 43},
    {"FILE", nullptr, 44},
    {"DIRECTORY", nullptr, 45},
    {"BRUSH_VS_BOX", nullptr, 46},
    {"LAYER_VS_BOX", nullptr, 47},
    {"SPRITE_VS_BOX", nullptr, 48},
    {"VECTORPATH", nullptr, 49},
    {"VIDEO", nullptr, 50},
    {"MOVELIST", nullptr, 51},
    {"ANIMSTREAM", nullptr, 52},
    {"TIMER", nullptr, 53},
    {"CLIENT", nullptr, 54},
    {"SERVER", nullptr, 55},
    {"UDPOBJECT", nullptr, 56},
    {"ATTRWIDTH", nullptr, 0},
    {"ATTRHEIGHT", nullptr, 1},
    {"ATTRMAXWIDTH", nullptr, 2},
    {"ATTRMAXHEIGHT", nullptr, 3},
    {"ATTRBGPIC", nullptr, 4},
    {"ATTRTRANSPARENTCOLOR", nullptr, 5},
    {"ATTRLAYERS", nullptr, 6},
    {"ATTRXPOS", nullptr, 7},
    {"ATTRYPOS", nullptr, 8},
    {"ATTRTYPE", nullptr, 9},
    {"ATTRVISIBLE", nullptr, 10},
    {"ATTRNUMFRAMES", nullptr, 11},
    {"ATTRCURFRAME", nullptr, 12},
    {"ATTRLAYERID", nullptr, 13},
    {"ATTRDURATION", nullptr, 14},
    {"ATTRPITCH", nullptr, 15},
    {"ATTRHASMASK", nullptr, 16},
    {"ATTRHASALPHA", nullptr, 17},
    {"ATTRPOSITION", nullptr, 18},
    {"ATTRFORMAT", nullptr, 19},
    {"ATTRBITRATE", nullptr, 20},
    {"ATTRCURSORX", nullptr, 21},
    {"ATTRCURSORY", nullptr, 22},
    {"ATTRONSCREEN", nullptr, 23},
    {"ATTRBORDERLEFT", nullptr, 24},
    {"ATTRBORDERTOP", nullptr, 25},
    {"ATTRBORDERRIGHT", nullptr, 26},
    {"ATTRBORDERBOTTOM", nullptr, 27},
    {"ATTRHOSTWIDTH", nullptr, 28},
    {"ATTRHOSTHEIGHT", nullptr, 29},
    {"ATTRFONTASCENDER", nullptr, 30},
    {"ATTRFONTDESCENDER", nullptr, 31},
    {"ATTRFONTNAME", nullptr, 32},
    {"ATTRFONTSIZE", nullptr, 33},
    {"ATTRFONTSCALABLE", nullptr, 34},
    {"ATTRFONTAA", nullptr, 35},
    {"ATTRTEXT", nullptr, 36},
    {"ATTRFRAMEDELAY", nullptr, 37},
    {"ATTRPOINTER", nullptr, 38},
    {"ATTRCLIPREGION", nullptr, 39},
    {"ATTRSTATE", nullptr, 40},
    {"ATTRACTIVE", nullptr, 41},
    {"ATTRMODE", nullptr, 42},
    {"ATTRSCALEMODE", nullptr, 43},
    {"ATTRSCALEWIDTH", nullptr, 44},
    {"ATTRSCALEHEIGHT", nullptr, 45},
    {"ATTRBORDERLESS", nullptr, 46},
    {"ATTRFIXED", nullptr, 47},
    {"ATTRSIZEABLE", nullptr, 48},
    {"ATTRNOHIDE", nullptr, 49},
    {"ATTRNOMODESWITCH", nullptr, 50},
    {"ATTRTITLE", nullptr, 51},
    {"ATTRMARGINLEFT", nullptr, 52},
    {"ATTRMARGINRIGHT", nullptr, 53},
    {"ATTROUTPUTDEVICE", nullptr, 54},
    {"ATTRDOUBLEBUFFER", nullptr, 55},
    {"ATTRHOSTDEPTH", nullptr, 56},
    {"ATTRSIZE", nullptr, 57},
    {"ATTRFUNCTION", nullptr, 58},
    {"ATTRUSERDATA", nullptr, 59},
    {"ATTRCOUNT", nullptr, 60},
    {"ATTRNOCLOSE", nullptr, 61},
    {"ATTRGROUP", nullptr, 62},
    {"ATTRMASKMODE", nullptr, 63},
    {"ATTRALPHAINTENSITY", nullptr, 64},
    {"ATTRRAWXPOS", nullptr, 65},
    {"ATTRRAWYPOS", nullptr, 66},
    {"ATTRRAWWIDTH", nullptr, 67},
    {"ATTRRAWHEIGHT", nullptr, 68},
    {"ATTRLAYERSON", nullptr, 69},
    {"ATTRORIENTATION", nullptr, 70},
    {"ATTRKEYBOARD", nullptr, 71},
    {"ATTRCANSEEK", nullptr, 72},
    {"ATTRHARDWARE", nullptr, 73},
    {"ATTRZPOS", nullptr, 74},
    {"ATTRDRIVER", nullptr, 75},
    {"ATTRPUBSCREEN", nullptr, 76},
    {"NOTRANSPARENCY", nullptr, 4294967295},
    {"NOCOLOR", nullptr, 4294967295},
    {"NORMALSPEED", nullptr, -1},
    {"FASTSPEED", nullptr, -2},
    {"SLOWSPEED", nullptr, -3},
    {"DEFAULTSPEED", nullptr, -4},
    {"NONE", nullptr, -1},
    {"LINEAR", nullptr, 2},
    {"RADIAL", nullptr, 3},
    {"CONICAL", nullptr, 4},
    {"SNAPWINDOW", nullptr, 0},
    {"SNAPDISPLAY", nullptr, 1},
    {"SNAPDESKTOP", nullptr, 2},
    {"IMGFMT_BMP", nullptr, 0},
    {"IMGFMT_PNG", nullptr, 1},
    {"IMGFMT_JPEG", nullptr, 2},
    {"IMGFMT_GIF", nullptr, 3},
    {"IMGFMT_ILBM", nullptr, 4},
    {"ANMFMT_GIF", nullptr, 0},
    {"ANMFMT_MJPEG", nullptr, 1},
    {"IMAGETYPE_RASTER", nullptr, 0},
    {"IMAGETYPE_VECTOR", nullptr, 1},
    {"STDPTR_SYSTEM", nullptr, 0},
    {"STDPTR_BUSY", nullptr, 1},
    {"STDPTR_CUSTOM", nullptr, 2},
    {"ADF_FX", nullptr, 0},
    {"ADF_MOVEOBJECT", nullptr, 1},
    {"ADF_ANIM", nullptr, 2},
    {"VIDDRV_OS", nullptr, 0},
    {"VIDDRV_QUENMOOR", nullptr, 1},
    {nullptr, nullptr, 0},
};

// The two output settings are runtime tags of the run whose state is the context; other tags
// go on to the next hook.
int SetOutputTag(void *context, uint32_t tag, uintptr_t value) {
  // The context is the VmState of the run. The function returns 1 when the tag is handled, and 0
  // to pass the tag on.
  qmScene *scene = GetScene(static_cast<VmState *>(context));
  if (tag == RTTAG_MASKMODE) SetOutputMaskMode(scene, uint32_t(value));
  else if (tag == RTTAG_ALPHAVALUE) SetOutputAlphaValue(scene, uint32_t(value));
  else return 0;
  return 1;
}

int GetOutputTag(void *context, uint32_t tag, uintptr_t *result) {
  const qmScene *scene = GetScene(static_cast<VmState *>(context));
  if (tag == RTTAG_MASKMODE) *result = GetOutputMaskMode(scene);
  else if (tag == RTTAG_ALPHAVALUE) *result = GetOutputAlphaValue(scene);
  else return 0;
  return 1;
}

uint32_t InitGraphicsLibrary(VmState *L) {
  ResetOutputSettings(GetScene(L));
  // If the set hook cannot be added, its code is returned and the get hook is never added.
  if (uint32_t code = AddSetTagHook(SetOutputTag)) return code;
  return AddGetTagHook(GetOutputTag);
}

void FreeGraphicsObjects(VmState *L) {
  // Asynchronous draw objects go first, before the regions and pointers.
  if (qmScene *scene = GetScene(L)) FreeAllAsyncDraws(scene);
  // A region that layers of a listed picture still clip with is freed by the last of them when
  // the pictures go; every other region goes now.
  for (auto *h = FirstObject(L, QMTYPE_CLIPREGION); h;) {
    auto *r = reinterpret_cast<qmClipRegion *>(h);
    h = h->next;
    // Setting deleted marks the region for the last layer that uses it to free.
    if (r->layerUses > 0) r->deleted = 1;
    else DestroyClipRegion(ObjectRegistryOf(L), r);
  }
  if (qmScene *scene = GetScene(L)) ClearImageCache(scene->images);
  FreeAllPointerImages(L);
  FreeScratchPlane(GetScene(L));
  FreeScaleTables();
  // The output settings end as InitGraphicsLibrary set them, ready for a new run.
  ResetOutputSettings(GetScene(L));
}

} // namespace

// The library record gives the name, the two tables, the init and free functions, and the rank
// used when freeing.
const qmLibrary kGraphicsLibrary = {"graphics",         kGraphicsCommands, kGraphicsConstants, InitGraphicsLibrary,
                                    FreeGraphicsObjects, FREERANK_GRAPHICS};
