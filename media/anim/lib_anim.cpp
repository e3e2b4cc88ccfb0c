// The anim library's commands: anims loaded, made from brushes, copied, scaled, freed, shown,
// played, selected for drawing and saved; anim streams written frame by frame.
#include "media/anim/lib_anim.h"

#include "display/bgpic.h"
#include "display/brush.h"
#include "display/display.h"
#include "display/imagecore.h"
#include "display/outputselect.h"
#include "display/scene.h"
#include "graphics/colors.h"
#include "media/animcore/anim.h"
#include "media/animcore/animfile.h"
#include "media/animcore/animload.h"
#include "media/animcore/animplay.h"
#include "media/animcore/animsave.h"
#include "runtime/bindings/displaytags_reader.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/errreport.h"
#include "runtime/objlist.h"
#include "runtime/objtypes.h"
#include "runtime/rttags.h"
#include "runtime/vm/vm_api.h"
#include "runtime/vnames.h"

namespace {

constexpr int32_t kMessageLoadingAnim = 149;

// The format plugins come from the player context of this VM state. Every loader, probe and saver
// in this file is handed them.
const qmFormatPlugins *Plugins(VmState *L) { return GetPlayerContext(L)->formatPlugins; }

// True only when the argument exists and is a table. An omitted optional argument therefore counts
// as no table, and callers fall back to their positional forms.
bool IsTable(VmState *L, int i) { return vm_gettop(L) >= i && vm_type(L, i) == VM_TTABLE; }

// A frame number from 1 inside the anim.
uint32_t CheckFrame(const qmAnim *a, int32_t frame) {
  // Script frames count from 1. With frameCount 10, frames 1 to 10 pass, while 0 or 11 gives
  // ERR_ANIMFRAME. Callers index the arrays with frame - 1.
  return frame < 1 || frame > a->frameCount ? uint32_t(ERR_ANIMFRAME) : 0u;
}

// An anim of the number goes before a new one takes it.
uint32_t FreeOldAnimOfId(VmState *L, const qmObjectId &id) {
  // Only a numbered id (handle 0) can name an old anim to replace, so an id with a handle frees
  // nothing. reportMissing 0 makes a number with no anim no error.
  return id.handle ? 0 : DeleteAnim(GetScene(L), &id, 0);
}

// Brushes follow the same rule: only a numbered id frees an old brush of that number, through
// FreeBrushNode.
uint32_t FreeOldBrushOfNumber(VmState *L, const qmObjectId &id) {
  return id.handle ? 0 : FreeBrushNode(GetScene(L), &id, 0);
}

// The options of LoadAnim at argument 3: a table, or else the transparent colour.
void ReadLoadOptions(VmState *L, qmAnimLoadRequest *r, char *cache, char *cachedLoad, size_t size) {
  // Each key is optional, and a missing key keeps the value the caller set in r. cache and
  // cachedload are copied into the caller's buffers of size bytes, which r already points at.
  if (IsTable(L, 3)) {
    bool loadAlpha = false, fromDisk = false, cacheAlpha = false;
    GetFieldUInt(L, 3, "transparency", &r->transparentColor, nullptr);
    GetFieldFlag(L, 3, "loadalpha", &loadAlpha, nullptr);
    GetFieldInt(L, 3, "x", &r->x, nullptr);
    GetFieldInt(L, 3, "y", &r->y, nullptr);
    GetFieldInt(L, 3, "width", &r->width, nullptr);
    GetFieldInt(L, 3, "height", &r->height, nullptr);
    GetFieldInt(L, 3, "fpr", &r->framesPerRow, nullptr);
    GetFieldInt(L, 3, "frames", &r->frames, nullptr);
    GetFieldFlag(L, 3, "fromdisk", &fromDisk, nullptr);
    GetFieldString(L, 3, "cache", cache, size, nullptr);
    GetFieldString(L, 3, "cachedload", cachedLoad, size, nullptr);
    GetFieldFlag(L, 3, "cachealpha", &cacheAlpha, nullptr);
    r->loadAlpha = loadAlpha;
    r->fromDisk = fromDisk;
    // An alpha cache is kept only when frames are not loaded with alpha. With loadalpha set,
    // cachealpha is dropped.
    r->cacheAlpha = cacheAlpha && !loadAlpha;
  } else if (vm_gettop(L) >= 3) {
    // The positional form: a bare integer at argument 3 is the transparent colour.
    r->transparentColor = vm_checkinteger(L, 3);
  }
}

// Accepts PlayAnim(id, x, y, speed, times) or PlayAnim(id, x, y, table), where the table holds
// speed, times and async. times defaults to 1 and speed to 0 in both forms.
uint32_t AnmPlayAnim(VmState *L) {
  CheckArgCount(L, 3, 5);
  qmScene *scene = GetScene(L);
  qmAnimPlayRequest r{};
  r.id = GetObjectIdArg(L, 1);
  r.x = vm_optint32(L, 2, 0);
  r.y = vm_optint32(L, 3, 0);
  r.times = 1;
  // The table form needs exactly four arguments. With a fifth argument present, argument 4 is read
  // by vm_optint32 instead.
  if (vm_gettop(L) == 4 && IsTable(L, 4)) {
    bool async = false;
    GetFieldInt(L, 4, "speed", &r.speed, nullptr);
    GetFieldInt(L, 4, "times", &r.times, nullptr);
    GetFieldFlag(L, 4, "async", &async, nullptr);
    r.async = async;
  } else {
    r.speed = vm_optint32(L, 4, 0);
    r.times = vm_optint32(L, 5, 1);
  }
  // ScaleAnim fails on a selected anim, but playing one ends the selection on the current output
  // first. It fails only if ending that selection fails.
  if (CheckNotSelectedOutput(scene, QMTYPE_ANIM, &r.id))
    if (uint32_t code = EndSelectCore(scene, scene->current, 0)) return code;
  r.pump = FramePaceCancel(L);
  qmAsyncDraw *ad = nullptr;
  if (uint32_t code = PlayAnimCore(scene, &r, &ad)) return code;
  // An async play hands back a qmAsyncDraw, whose address becomes the handle of the id pushed for
  // the script. A synchronous play pushes nothing.
  return ad ? PushNewId(L, qmObjectId{0, reinterpret_cast<uintptr_t>(ad)}) : 0;
}

uint32_t AnmFreeAnim(VmState *L) {
  CheckArgCount(L, 1, 1);
  const qmObjectId id = GetObjectIdArg(L, 1);
  // reportMissing 1 makes freeing an anim that does not exist an error here, unlike the quiet
  // frees done before loading and copying.
  return DeleteAnim(GetScene(L), &id, 1);
}

uint32_t AnmScaleAnim(VmState *L) {
  CheckArgCount(L, 3, 4);
  qmScene *scene = GetScene(L);
  const qmObjectId id = GetObjectIdArg(L, 1);
  if (uint32_t code = CheckNotSelectedOutput(scene, QMTYPE_ANIM, &id)) return code;
  qmAnim *a = nullptr;
  // FINDANIM_MODIFY gives layers that show the anim their own copy before the frames are scaled.
  if (uint32_t code = FindAnim(scene, &id, &a, FINDANIM_MODIFY)) return code;
  // Width and height may be plain numbers or percentages of the anim's current size. Both then
  // pass through ApplyKeepAspect against that size, and a result below 1 is refused.
  int32_t w = ArgToInt32(L, 2, GetNumberOrPercentArg(L, 2, a->width, 1, nullptr));
  int32_t h = ArgToInt32(L, 3, GetNumberOrPercentArg(L, 3, a->height, 1, nullptr));
  const int32_t smooth = vm_optint32(L, 4, 0);
  if (uint32_t code = ApplyKeepAspect(a->width, a->height, &w, &h)) return code;
  if (w < 1 || h < 1) return ERR_WRONGUSAGE;
  return ScaleAnimFrames(a, w, h, smooth, CommandCancel(L));
}

// Plays a file straight from disk without leaving an anim for the script. The arguments read are
// file, x, y, speed at 5, transparent colour at 6 and times at 7.
uint32_t AnmPlayAnimDisk(VmState *L) {
  CheckArgCount(L, 1, 7);
  qmScene *scene = GetScene(L);
  qmAnimLoadRequest load{};
  load.file = ResolveLinkedFileArg(L, 1, 0, nullptr);
  load.transparentColor = vm_optinteger(L, 6, kNoTransparentColor);
  load.fromDisk = 1;
  load.cache = load.cachedLoad = "";
  load.plugins = Plugins(L);
  qmAnimPlayRequest r{};
  r.x = vm_optint32(L, 2, 0);
  r.y = vm_optint32(L, 3, 0);
  r.speed = vm_optint32(L, 5, 0);
  r.times = vm_optint32(L, 7, 1);
  r.pump = FramePaceCancel(L);
  // The id is not a numbered one, so no script number is taken. LoadAnimObject receives it by
  // address, and whatever it holds afterwards is played and then deleted.
  qmObjectId id{0, 1};
  qmAnim *a = nullptr;
  if (uint32_t code = LoadAnimObject(scene, &load, &id, &a)) return code;
  r.id = id;
  const uint32_t code = PlayAnimCore(scene, &r, nullptr);
  // The temporary anim is deleted whether playing succeeded or not. The script sees the play's
  // result code.
  DeleteAnim(scene, &id, 0);
  return code;
}

uint32_t AnmLoadAnimFrame(VmState *L) {
  CheckArgCount(L, 3, 4);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  const int32_t frame = vm_checkint32(L, 2);
  const char *file = ResolveLinkedFileArg(L, 3, 0, nullptr);
  uint32_t transparent = kNoTransparentColor;
  bool loadAlpha = false;
  if (IsTable(L, 4)) {
    GetFieldUInt(L, 4, "transparency", &transparent, nullptr);
    GetFieldFlag(L, 4, "loadalpha", &loadAlpha, nullptr);
  } else if (vm_gettop(L) >= 4) {
    transparent = vm_checkinteger(L, 4);
  }
  // A mask from a transparent colour and an alpha channel cannot both be made for one frame.
  if (loadAlpha && transparent != kNoTransparentColor) return ERR_MASKNALPHA;
  // The old brush of the number goes after the option check but before the load, so a failed load
  // leaves the number empty.
  if (uint32_t code = FreeOldBrushOfNumber(L, id)) return code;
  qmBitmap *b = nullptr;
  qmMask *m = nullptr;
  qmAlphaChannel *a = nullptr;
  int32_t w = 0, h = 0;
  if (uint32_t code = LoadAnimFileFramePlanes(file, Plugins(L), frame, transparent, loadAlpha,
                                              &b, &m, &a, &w, &h, CommandCancel(L)))
    return code;
  // The brush key keeps only the low 24 bits of the colour: 0xFF00FF00 becomes 0x00FF00.
  // kNoTransparentColor passes through unchanged.
  const uint32_t key = transparent == kNoTransparentColor ? transparent : transparent & 0xFFFFFF;
  if (uint32_t code = NewBrushRecord(ObjectRegistryOf(L), &id, BRUSHKIND_PIXEL, w, h, w, 0, nullptr, b, key, m, a,
                                     nullptr)) {
    // The brush did not take the planes, so they are freed here.
    FreePlanes(b, m, a);
    return code;
  }
  return PushNewId(L, id);
}

uint32_t AnmLoadAnim(VmState *L) {
  CheckArgCount(L, 2, 3);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  qmAnimLoadRequest r{};
  r.file = ResolveLinkedFileArg(L, 2, 0, nullptr);
  // The argument exactly as the script wrote it, shown in the status line, while r.file holds the
  // resolved name.
  const char *shown = vm_tostring(L, 2);
  r.transparentColor = kNoTransparentColor;
  char cache[1024] = "", cachedLoad[1024] = "";
  r.cache = cache, r.cachedLoad = cachedLoad;
  r.plugins = Plugins(L);
  ReadLoadOptions(L, &r, cache, cachedLoad, sizeof cache);
  r.cancel = CommandCancel(L);
  // The request is checked before the old anim of the number is freed, so a bad option leaves that
  // anim in place.
  if (uint32_t code = CheckAnimLoadRequest(&r)) return code;
  if (uint32_t code = FreeOldAnimOfId(L, id)) return code;
  // The message text is looked up by number in the error text table and is given the file name as
  // written.
  PrintStatusMessage(GetErrorText(kMessageLoadingAnim), shown, 1);
  qmAnim *made = nullptr;
  if (uint32_t code = LoadAnimObject(GetScene(L), &r, &id, &made)) return code;
  // A declared anim keeps its frames raw until the first display: that failure names this line.
  made->declLine = vm_geterrorline(L);
  PrintDoneMessage();
  return PushNewId(L, id);
}

uint32_t AnmIsAnim(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *file = ResolveLinkedFileArg(L, 1, 0, nullptr);
  vm_pushnumber(L, IsAnimFile(file, Plugins(L)));
  return 1;
}

uint32_t AnmCreateAnim(VmState *L) {
  CheckArgCount(L, 6, 8);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  qmAnimSource s{};
  s.sourceType = QMTYPE_BRUSH;
  s.sourceId = GetObjectIdArg(L, 2);
  s.hasSourceId = 1;
  s.frameWidth = vm_checkint32(L, 3);
  s.frameHeight = vm_checkint32(L, 4);
  s.frames = vm_checkint32(L, 5);
  s.framesPerRow = vm_checkint32(L, 6);
  s.x = vm_optint32(L, 7, 0);
  s.y = vm_optint32(L, 8, 0);
  s.argCount = 7;
  s.transparentColor = kNoTransparentColor;
  s.cancel = CommandCancel(L);
  if (uint32_t code = FreeOldAnimOfId(L, id)) return code;
  // Frames are cut from the brush at argument 2 before anything is pushed, so a failure pushes no
  // id.
  if (uint32_t code = BuildAnimFrames(GetScene(L), &s, &id, nullptr)) return code;
  return PushNewId(L, id);
}

uint32_t AnmCopyAnim(VmState *L) {
  CheckArgCount(L, 2, 2);
  qmScene *scene = GetScene(L);
  const qmObjectId src = GetObjectIdArg(L, 1);
  qmObjectId id = GetNewObjectIdArg(L, 2);
  qmAnim *a = nullptr;
  if (uint32_t code = FindAnim(scene, &src, &a, 0)) return code;
  // Copying a numbered anim onto its own number is refused. FreeOldAnimOfId would otherwise free
  // the source found above before it is copied.
  if (!id.handle && !src.handle && id.id == src.id) return ERR_WRONGUSAGE;
  if (uint32_t code = FreeOldAnimOfId(L, id)) return code;
  if (uint32_t code = CopyAnimRecord(scene->objects, a, &id, nullptr, CommandCancel(L))) return code;
  return PushNewId(L, id);
}

uint32_t AnmGetAnimFrame(VmState *L) {
  CheckArgCount(L, 3, 3);
  qmScene *scene = GetScene(L);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  const int32_t frame = vm_checkint32(L, 2);
  const qmObjectId animId = GetObjectIdArg(L, 3);
  qmAnim *a = nullptr;
  if (uint32_t code = FindAnim(scene, &animId, &a, 0)) return code;
  if (uint32_t code = CheckFrame(a, frame)) return code;
  if (uint32_t code = FreeOldBrushOfNumber(L, id)) return code;
  qmBitmap *b = nullptr;
  qmMask *m = nullptr;
  qmAlphaChannel *al = nullptr;
  // copy 1 gives the brush planes of its own, and nativeSize 0 makes them at the anim's current
  // size, which is the size the brush record gets.
  if (uint32_t code = FetchAnimFrame(a, frame - 1, 1, 0, &b, &m, &al, CommandCancel(L))) return code;
  if (uint32_t code = NewBrushRecord(scene->objects, &id, BRUSHKIND_PIXEL, a->width, a->height, a->width, 0, nullptr,
                                     b, a->transparentColor, m, al, nullptr)) {
    FreePlanes(b, m, al);
    return code;
  }
  return PushNewId(L, id);
}

uint32_t AnmDisplayAnimFrame(VmState *L) {
  CheckArgCount(L, 4, 5);
  qmScene *scene = GetScene(L);
  qmImageRequest r{};
  r.kind = QMTYPE_ANIM;
  r.id = GetObjectIdArg(L, 1);
  r.x = vm_checkint32(L, 2);
  r.y = vm_checkint32(L, 3);
  const int32_t frame = vm_checkint32(L, 4);
  qmTransform transform;
  qmDisplayTags tags;
  ReadImageRequestTags(L, scene, 5, 1, &transform, &tags, &r);
  qmAnim *a = nullptr;
  if (uint32_t code = FindAnim(scene, &r.id, &a, 0)) return code;
  if (uint32_t code = CheckFrame(a, frame)) return code;
  // Drawing the very frame that is being drawn into ends that selection first; another frame of
  // the anim is drawn into the selected one.
  if (CheckNotSelectedOutput(scene, QMTYPE_ANIM, &r.id) && ActiveSelection(scene->current)->selectedFrame == frame)
    if (uint32_t code = EndSelectCore(scene, scene->current, 0)) return code;
  return DrawAnimFrame(scene, a, frame, &r);
}

uint32_t AnmModifyAnimFrames(VmState *L) {
  CheckArgCount(L, 2, 3);
  qmScene *scene = GetScene(L);
  const qmObjectId id = GetObjectIdArg(L, 1);
  const int32_t count = vm_checkint32(L, 2);
  // Position 0, the default, appends when adding frames and removes from the end when taking them
  // away. The 0 for layerCall means layers showing the anim get a copy first.
  const int32_t position = vm_optint32(L, 3, 0);
  if (uint32_t code = CheckNotSelectedOutput(scene, QMTYPE_ANIM, &id)) return code;
  return ChangeAnimFrameCount(scene, &id, count, position, 0, CommandCancel(L));
}

uint32_t AnmSelectAnim(VmState *L) {
  CheckArgCount(L, 2, 4);
  qmScene *scene = GetScene(L);
  const qmObjectId id = GetObjectIdArg(L, 1);
  const int32_t frame = vm_checkint32(L, 2);
  const uint32_t mode = vm_optinteger(L, 3, SELMODE_NORMAL);
  const uint32_t combo = vm_optinteger(L, 4, 0);
  // Anim frames are selected as brush-type output. The frame, mode and combo values are passed on
  // unchecked.
  return SelectOutputCore(scene, QMTYPE_ANIM, &id, DISPOUT_BRUSH, frame, mode, combo);
}

// The options of SaveAnim and BeginAnimStream at argument t.
void ReadSaveOptions(VmState *L, int t, qmAnimSaveOptions *o) {
  if (!IsTable(L, t)) return;
  // optimize starts from the default already in o, so a table without the key keeps that default.
  // usealpha starts false.
  bool optimize = o->optimize, useAlpha = false;
  GetFieldInt(L, t, "dither", &o->dither, nullptr);
  GetFieldInt(L, t, "colors", &o->colors, nullptr);
  GetFieldUInt(L, t, "transparency", &o->transparentColor, nullptr);
  GetFieldFlag(L, t, "optimize", &optimize, nullptr);
  GetFieldInt(L, t, "quality", &o->quality, nullptr);
  GetFieldInt(L, t, "fps", &o->fps, nullptr);
  GetFieldFlag(L, t, "usealpha", &useAlpha, nullptr);
  o->optimize = optimize;
  o->useAlpha = useAlpha;
}

uint32_t AnmSaveAnim(VmState *L) {
  CheckArgCount(L, 2, 4);
  const qmObjectId id = GetObjectIdArg(L, 1);
  const char *file = vm_checkstring(L, 2, nullptr);
  const int32_t format = vm_optint32(L, 3, ANMFMT_GIF);
  qmAnimSaveOptions o = kDefaultAnimSave;
  ReadSaveOptions(L, 4, &o);
  o.plugins = Plugins(L);
  qmAnim *a = nullptr;
  if (uint32_t code = FindAnim(GetScene(L), &id, &a, 0)) return code;
  o.cancel = CommandCancel(L);
  return SaveAnimCore(a, file, format, &o);
}

uint32_t AnmBeginAnimStream(VmState *L) {
  CheckArgCount(L, 4, 6);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  const char *file = vm_checkstring(L, 2, nullptr);
  const int32_t w = vm_checkint32(L, 3);
  const int32_t h = vm_checkint32(L, 4);
  const int32_t format = vm_optint32(L, 5, ANMFMT_GIF);
  qmAnimSaveOptions o = kDefaultAnimSave;
  ReadSaveOptions(L, 6, &o);
  o.plugins = Plugins(L);
  // An empty file name, or a width or height below 1, is refused before any old stream is closed.
  if (!*file || w < 1 || h < 1) return ERR_WRONGUSAGE;
  // A numbered id closes any stream already open under that number. Its result is ignored, so a
  // number with no open stream is no error.
  if (!id.handle) CloseAnimStream(ObjectRegistryOf(L), &id);
  if (uint32_t code = BeginAnimStream(ObjectRegistryOf(L), &id, file, w, h, format, &o, nullptr)) return code;
  return PushNewId(L, id);
}

uint32_t AnmWriteAnimFrame(VmState *L) {
  CheckArgCount(L, 2, 3);
  qmScene *scene = GetScene(L);
  const qmObjectId streamId = GetObjectIdArg(L, 1);
  const qmObjectId brushId = GetObjectIdArg(L, 2);
  qmAnimFrameOptions o = kDefaultAnimFrame;
  // Without a table, every option keeps kDefaultAnimFrame. With one, optimize is true unless the
  // table sets it.
  if (IsTable(L, 3)) {
    bool optimize = true;
    GetFieldInt(L, 3, "dither", &o.dither, nullptr);
    GetFieldInt(L, 3, "colors", &o.colors, nullptr);
    GetFieldUInt(L, 3, "transparency", &o.transparentColor, nullptr);
    GetFieldFlag(L, 3, "optimize", &optimize, nullptr);
    GetFieldInt(L, 3, "delay", &o.delay, nullptr);
    GetFieldInt(L, 3, "x", &o.x, nullptr);
    GetFieldInt(L, 3, "y", &o.y, nullptr);
    o.optimize = optimize;
  }
  o.cancel = CommandCancel(L);
  qmAnimStream *s = nullptr;
  if (uint32_t code = FindAnimStream(scene->objects, &streamId, &s)) return code;
  // A stream begun with usealpha cannot also take a per-frame transparent colour.
  if (o.transparentColor != kNoTransparentColor && s->useAlpha) return ERR_MASKNALPHA;
  qmBrush *b = nullptr;
  if (uint32_t code = FindBrush(scene->objects, &brushId, &b, FINDBRUSH_NOVECTOR)) return code;
  // The frame comes from the brush's bitmap, mask and alpha at the brush's own size. The stream's
  // size was fixed at BeginAnimStream.
  return WriteAnimStreamFrame(scene, s, b->bitmap, b->mask, b->alpha, b->width, b->height, &o);
}

uint32_t AnmFinishAnimStream(VmState *L) {
  CheckArgCount(L, 1, 1);
  const qmObjectId id = GetObjectIdArg(L, 1);
  return CloseAnimStream(ObjectRegistryOf(L), &id);
}

uint32_t AnmSetAnimFrameDelay(VmState *L) {
  CheckArgCount(L, 3, 3);
  const qmObjectId id = GetObjectIdArg(L, 1);
  const int32_t frame = vm_checkint32(L, 2);
  const int32_t delay = vm_checkint32(L, 3);
  if (delay < 0) return ERR_WRONGUSAGE;
  qmAnim *a = nullptr;
  if (uint32_t code = FindAnim(GetScene(L), &id, &a, 0)) return code;
  if (uint32_t code = CheckFrame(a, frame)) return code;
  // Frame 3 sets delays[2]. GetAnimFrameDelay reads this array before asking the file, so the
  // value overrides any delay stored in the file.
  a->delays[frame - 1] = uint32_t(delay);
  return 0;
}

// Runs when the library is freed: anims first, then open streams. Without an object registry there
// is nothing to free.
void AnimFree(VmState *L) {
  qmObjectRegistry *objects = ObjectRegistryOf(L);
  if (!objects) return;
  FreeAllAnims(objects);
  CloseAllAnimStreams(objects);
}

// Maps the command names scripts call to their handlers. The null pair ends the table.
const qmCommandEntry kAnimCommands[] = {
    {"PlayAnim", AnmPlayAnim},
    {"FreeAnim", AnmFreeAnim},
    {"ScaleAnim", AnmScaleAnim},
    {"PlayAnimDisk", AnmPlayAnimDisk},
    {"LoadAnimFrame", AnmLoadAnimFrame},
    {"LoadAnim", AnmLoadAnim},
    {"IsAnim", AnmIsAnim},
    {"CreateAnim", AnmCreateAnim},
    {"CopyAnim", AnmCopyAnim},
    {"GetAnimFrame", AnmGetAnimFrame},
    {"DisplayAnimFrame", AnmDisplayAnimFrame},
    {"ModifyAnimFrames", AnmModifyAnimFrames},
    {"SelectAnim", AnmSelectAnim},
    {"SaveAnim", AnmSaveAnim},
    {"BeginAnimStream", AnmBeginAnimStream},
    {"WriteAnimFrame", AnmWriteAnimFrame},
    {"FinishAnimStream", AnmFinishAnimStream},
    {"SetAnimFrameDelay", AnmSetAnimFrameDelay},
    {nullptr, nullptr},
};

}  // namespace

const qmLibrary kAnimLibrary = {"anim", kAnimCommands, nullptr, nullptr, AnimFree, FREERANK_ANIM};
