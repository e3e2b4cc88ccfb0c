/*
 * Turns a source into a listed anim: a brush or loaded picture (whole, or cut into a strip of
 * frames), another anim, a text object or an open anim file. FindOrigin resolves the source into a
 * qmFrameOrigin and a frame count; MakeFrame fills slot i of the qmAnimFrames arrays from that
 * origin; MakeAnimFrames runs the loop and unwinds on failure. BuildAnimFrames wraps the frames,
 * or for a disk-based anim only the file, into an anim with a delay table. LoadAnimObject opens
 * the file or picture, fills the source and settles who closes the file and frees the planes.
 * While the declarations run, frames are kept as raw ARGB words rather than planes.
 */
#include "media/animcore/animload.h"

#include <cstring>

#include "display/brush.h"
#include "display/scene.h"
#include "graphics/alpha_kernels.h"
#include "graphics/alphaops.h"
#include "graphics/bitmapops.h"
#include "graphics/blit.h"
#include "graphics/imagecache.h"
#include "media/animcore/anim.h"
#include "media/animcore/animfile.h"
#include "media/image/imageload.h"
#include "platform/memory.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/objlist.h"
#include "runtime/objtypes.h"
#include "runtime/rttags.h"

namespace {

// The slots must start empty, because FreeAnimFrames frees every entry up to count even after an
// early failure.
template <typename T> T **AllocSlots(int32_t n) {
  // Rejects n < 1 and byte counts past 32 bits: with 8-byte pointers, n = 2^30 needs 2^33 bytes
  // and gives null, which callers report as ERR_MEM.
  if (n < 1 || uint64_t(n) * sizeof(T *) > UINT32_MAX) return nullptr;
  return static_cast<T **>(MemAlloc(uint32_t(n) * sizeof(T *), 1));
}

uint32_t *AllocPixels(int32_t w, int32_t h) {
  // The product is taken in 64 bits, so 40000 x 40000 x 4 = 6.4e9 gives null rather than wrapping.
  // A zero side also gives null, and so does a negative one, whose 64-bit value is huge.
  const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
  return bytes && bytes <= UINT32_MAX ? static_cast<uint32_t *>(MemAlloc(uint32_t(bytes), 0)) : nullptr;
}

// A new alpha channel from the top bytes of ARGB words.
qmAlphaChannel *AlphaFromArgb(const uint32_t *pixels, int32_t w, int32_t h, int32_t pitch) {
  // The channel is w x h; the pitch lets the source rows be wider than w.
  qmAlphaChannel *a = AllocAlphaChannel(w, h, 0);
  if (a) ArgbToAlphaChannel(pixels, w, h, pitch, a->memory, a->bytesPerRow);
  return a;
}

// A rectangle of a raw picture as a new raw buffer without row gaps; rows step by the pitch.
uint32_t *CutRaw(const uint32_t *picture, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h) {
  // There is no bounds check here; for strips FindOrigin has already checked that every frame lies
  // inside the picture.
  uint32_t *out = AllocPixels(w, h);
  if (!out) return nullptr;
  // Row r is read from (y + r) * pitch + x; with pitch 100, x 10 and y 2, row 0 starts at word
  // 210.
  for (int32_t row = 0; row < h; row++)
    std::memcpy(out + size_t(row) * w, picture + (size_t(y) + row) * size_t(pitch) + x, size_t(w) * 4);
  return out;
}

// Where a frame comes from once the source was looked up.
struct qmFrameOrigin {
  const qmBitmap *bitmap = nullptr;
  const qmMask *mask = nullptr;
  const qmAlphaChannel *alpha = nullptr;
  const uint32_t *picture = nullptr;  // raw
  int32_t pitch = 0;
  int32_t width = 0, height = 0;
  qmAnim *anim = nullptr;
  bool fromFile = false, strip = false, takeOver = false;
};

// count stays 1 for every single-frame source. Only the brush case breaks out of the switch to the
// strip checks; each other case returns from inside it.
uint32_t FindOrigin(qmScene *scene, const qmAnimSource *s, qmFrameOrigin *o, int32_t *count) {
  *count = 1;
  switch (s->sourceType) {
  case QMTYPE_BRUSH:
    if (s->hasSourceId) {
      qmBrush *b = nullptr;
      // Vector brushes are not accepted as a source.
      if (uint32_t code = FindBrush(scene->objects, &s->sourceId, &b, FINDBRUSH_NOVECTOR)) return code;
      o->bitmap = b->bitmap, o->mask = b->mask, o->alpha = b->alpha;
      o->width = b->width, o->height = b->height;
    } else {
      o->bitmap = s->bitmap, o->mask = s->mask, o->alpha = s->alpha;
      o->picture = s->picture, o->pitch = s->sourcePitch;
      o->width = s->sourceWidth, o->height = s->sourceHeight;
      // Without a raw picture, the decoded planes themselves become frame 0 instead of a copy of
      // them.
      o->takeOver = s->picture == nullptr;
    }
    // Four or more arguments mean the brush is cut into a strip.
    o->strip = s->argCount >= 4;
    break;
  case QMTYPE_ANIM:
    if (s->animFile) {
      o->fromFile = true;
      o->width = s->sourceWidth, o->height = s->sourceHeight;
      *count = s->frames;
      // A file brings its own frame count, and the file is read frame by frame in MakeFrame.
      return *count < 1 ? uint32_t(ERR_LOADFRAME) : 0u;
    }
    if (s->argCount > 3) return ERR_TOOMANYARGS;
    if (uint32_t code = FindAnim(scene, &s->sourceId, &o->anim, 0)) return code;
    o->width = o->anim->width, o->height = o->anim->height;
    *count = o->anim->frameCount;
    return 0;
  case QMTYPE_TEXTOBJECT: {
    if (s->argCount > 3) return ERR_TOOMANYARGS;
    const qmPlayerContext *ctx = scene->context;
    if (!ctx || !ctx->textObjectPicture) return MissingObjectError(&s->sourceId, ERR_FINDTEXTOBJECT);
    const qmBitmap *b = nullptr;
    const qmMask *m = nullptr, *a = nullptr;
    if (uint32_t code = ctx->textObjectPicture(scene, &s->sourceId, &b, &m, &a, &o->width, &o->height)) return code;
    o->bitmap = b, o->mask = m, o->alpha = a;
    return 0;
  }
  default: return ERR_WRONGUSAGE;
  }
  if (!o->strip) return 0;
  // Worked example: 10 frames at 4 per row give 3 rows; 64 x 32 frames at x = y = 0 then need a
  // source of at least 256 x 96, or ERR_BRUSHSIZE.
  if (s->argCount < 7 || s->frameWidth < 1 || s->frameHeight < 1 || s->frames < 1) return ERR_WRONGUSAGE;
  const int64_t perRow = s->framesPerRow < 1 ? s->frames : s->framesPerRow;
  const int64_t rows = (s->frames + perRow - 1) / perRow;
  if (s->x < 0 || s->y < 0) return ERR_NEGCOORDS;
  // perRow is 64-bit, so frameWidth * perRow and rows * frameHeight cannot overflow.
  if (s->x + s->frameWidth * perRow > o->width || s->y + rows * s->frameHeight > o->height) return ERR_BRUSHSIZE;
  *count = s->frames;
  return 0;
}

// Frame i of the origin into the slots.
uint32_t MakeFrame(const qmAnimSource *s, const qmFrameOrigin &o, int32_t i, bool preload, qmAnimFrames *f) {
  // w and h are the frame size, which for a strip is the cut size, not the source size.
  const int32_t w = f->width, h = f->height;
  if (o.fromFile) {
    uint32_t *pixels = LoadAnimFileFrame(s->animFile, i, s->cancel);
    if (!pixels) {
      // A null frame is reported as the stop when cancel answers, else as a load failure.
      if (uint32_t code = PollCancel(s->cancel)) return code;  // a stop heard while it was decoded
      return ERR_LOADFRAME;
    }
    uint32_t code = 0;
    if (s->loadAlpha && !(f->alphas[i] = AlphaFromArgb(pixels, w, h, w))) code = ERR_MEM;
    // While the declarations run, the file's own buffer is kept and goes back through the file in
    // FreeAnimFrames.
    if (!code && preload) {
      f->rawFrames[i] = pixels;
      return 0;
    }
    if (!code) code = uint32_t(BitmapFromArgb(pixels, s->transparentColor, w, h, w, 0, &f->bitmaps[i], &f->masks[i], s->cancel));
    // The file's buffer is handed back whether or not the conversion worked.
    FreeAnimFileFrame(s->animFile, pixels);
    return code;
  }
  if (o.anim) return FetchAnimFrame(o.anim, i, 1, 0, &f->bitmaps[i], &f->masks[i], &f->alphas[i], s->cancel);
  int32_t x = 0, y = 0;
  if (o.strip) {
    const int32_t perRow = s->framesPerRow < 1 ? s->frames : s->framesPerRow;
    // Worked example: 4 per row and frame 6 of 64 x 32 frames give x = s->x + 128 and y = s->y +
    // 32.
    x = s->x + (i % perRow) * s->frameWidth;
    y = s->y + (i / perRow) * s->frameHeight;
  }
  if (o.picture) {
    // A raw picture's rows are its pitch apart, whatever its width.
    uint32_t *raw = CutRaw(o.picture, o.pitch, x, y, w, h);
    if (!raw) return ERR_MEM;
    if (o.alpha) {
      // A single frame shares the source's alpha channel, so the failure paths in MakeAnimFrames
      // and BuildAnimFrames unhook slot 0 before freeing.
      if (!o.strip) f->alphas[i] = const_cast<qmAlphaChannel *>(o.alpha);
      else if ((f->alphas[i] = AllocAlphaChannel(w, h, 0)) != nullptr)
        CombineAlphaRect(o.alpha, x, y, f->alphas[i], 0, 0, w, h, 0, 0);
      else return MemFree(raw), ERR_MEM;
    }
    if (preload) {
      // A raw cut is plain MemAlloc memory, freed with MemFree since fromFile is false.
      f->rawFrames[i] = raw;
      return 0;
    }
    const uint32_t code = uint32_t(BitmapFromArgb(raw, s->transparentColor, w, h, w, 0, &f->bitmaps[i], &f->masks[i], s->cancel));
    MemFree(raw);
    return code;
  }
  // Planes are handed over only for the single frame of a picture without raw pixels; a strip
  // always copies.
  if (o.takeOver && !o.strip) {
    f->bitmaps[i] = const_cast<qmBitmap *>(o.bitmap);
    f->masks[i] = const_cast<qmMask *>(o.mask);
    f->alphas[i] = const_cast<qmAlphaChannel *>(o.alpha);
    return 0;
  }
  // The mask and alpha slots are filled only when the source has them.
  return CopyBitmap(o.bitmap, o.mask, o.alpha, x, y, w, h, 0, &f->bitmaps[i], o.mask ? &f->masks[i] : nullptr,
                    o.alpha ? &f->alphas[i] : nullptr, s->cancel);
}

// A failed allocation gives null, which BuildAnimFrames reports as ERR_MEM.
char *CopyText(const char *text) {
  const size_t len = std::strlen(text) + 1;
  auto *out = static_cast<char *>(MemAlloc(uint32_t(len), 0));
  if (out) std::memcpy(out, text, len);
  return out;
}

}  // namespace

// Any array may be null after a failed allocation, so each is tested before its entries are freed.
void FreeAnimFrames(qmAnimFrames *f, qmAnimFile *file) {
  for (int32_t i = 0; i < f->count; i++) {
    if (f->bitmaps) FreeBitmap(f->bitmaps[i]);
    if (f->masks) FreeMask(f->masks[i]);
    if (f->alphas) FreeAlphaChannel(f->alphas[i]);
    if (f->rawFrames && f->rawFrames[i]) {
      // Raw frames from a file go back through it; raw picture cuts are MemAlloc blocks.
      if (file) FreeAnimFileFrame(file, f->rawFrames[i]);
      else MemFree(f->rawFrames[i]);
    }
  }
  // Clearing the record sets count to 0, so a second call frees nothing.
  MemFree(f->bitmaps), MemFree(f->masks), MemFree(f->alphas), MemFree(f->rawFrames);
  *f = {};
}

uint32_t MakeAnimFrames(qmScene *scene, const qmAnimSource *s, qmAnimFrames *out) {
  qmFrameOrigin o;
  int32_t n = 0;
  if (uint32_t code = FindOrigin(scene, s, &o, &n)) return code;
  qmAnimFrames f{};
  f.count = n;
  f.width = o.strip ? s->frameWidth : o.width;
  f.height = o.strip ? s->frameHeight : o.height;
  f.bitmaps = AllocSlots<qmBitmap>(n);
  f.masks = AllocSlots<qmMask>(n);
  f.alphas = AllocSlots<qmAlphaChannel>(n);
  f.rawFrames = AllocSlots<uint32_t>(n);
  uint32_t code = (!f.bitmaps || !f.masks || !f.alphas || !f.rawFrames) ? uint32_t(ERR_MEM) : 0u;
  // While the declarations run, frames stay raw.
  const bool preload = DeclarationsRunning();
  for (int32_t i = 0; !code && i < n; i++)
    if (!(code = PollCancel(s->cancel))) code = MakeFrame(s, o, i, preload, &f);
  if (code) {
    // Planes taken over from the source stay the source's.
    if (o.takeOver && !o.strip && f.bitmaps) f.bitmaps[0] = nullptr, f.masks[0] = nullptr, f.alphas[0] = nullptr;
    if (o.picture && !o.strip && f.alphas) f.alphas[0] = nullptr;
    FreeAnimFrames(&f, o.fromFile ? s->animFile : nullptr);
    return code;
  }
  *out = f;
  return 0;
}

uint32_t BuildAnimFrames(qmScene *scene, const qmAnimSource *s, qmObjectId *id, qmAnim **out) {
  // A disk-based anim makes no frames now; its count and size come from the source.
  const bool disk = s->onDisk && s->animFile;
  qmAnimFrames f{};
  int32_t n = s->frames, w = s->sourceWidth, h = s->sourceHeight;
  if (!disk) {
    if (uint32_t code = MakeAnimFrames(scene, s, &f)) return code;
    n = f.count, w = f.width, h = f.height;
  } else if (n < 1 || w < 1 || h < 1) {
    return ERR_LOADFRAME;
  }
  // An in-memory anim made from a file while the declarations run keeps the file, because its raw
  // frames belong to it.
  const bool keepFile = !disk && s->animFile && s->sourceType == QMTYPE_ANIM && DeclarationsRunning();
  auto *delays = n > 0 && uint64_t(n) * 4 <= UINT32_MAX ? static_cast<uint32_t *>(MemAlloc(uint32_t(n) * 4, 0)) : nullptr;
  char *name = disk ? CopyText(s->fileName) : nullptr;
  qmAnim *a = nullptr;
  uint32_t code = (!delays || (disk && !name)) ? uint32_t(ERR_MEM) : 0u;
  if (!code)
    code = NewAnimRecord(scene->objects, id, w, h, f.rawFrames, f.bitmaps, f.masks, f.alphas, n, s->transparentColor,
                         s->loadAlpha, disk ? 1 : 0, &a);
  if (code) {
    MemFree(delays);
    MemFree(name);
    // A decoded picture's planes taken over by its single frame go back to the caller.
    if (s->sourceType == QMTYPE_BRUSH && !s->hasSourceId && s->argCount < 4 && f.bitmaps) {
      // Without raw pixels the bitmap and mask were taken over; the alpha slot is the caller's in
      // both cases.
      if (!s->picture) f.bitmaps[0] = nullptr, f.masks[0] = nullptr;
      f.alphas[0] = nullptr;
    }
    FreeAnimFrames(&f, s->animFile);
    return code;
  }
  // Every delay word starts as all ones; only an in-memory anim from a file gets the file's delays
  // below.
  std::memset(delays, 0xFF, size_t(n) * 4);
  a->delays = delays;
  if (disk) {
    a->fileName = name;
    a->animFile = s->animFile;
  } else if (s->animFile && s->sourceType == QMTYPE_ANIM) {
    for (int32_t i = 0; i < n; i++) delays[i] = GetAnimFileFrameDelay(s->animFile, i);
    if (keepFile) a->animFile = s->animFile;
  }
  if (out) *out = a;
  return 0;
}

uint32_t CheckAnimLoadRequest(const qmAnimLoadRequest *r) {
  if (r->loadAlpha && r->transparentColor != kNoTransparentColor) return ERR_MASKNALPHA;
  if (r->frames && r->fromDisk) return ERR_WRONGUSAGE;
  return 0;
}

uint32_t LoadAnimObject(qmScene *scene, const qmAnimLoadRequest *r, qmObjectId *id, qmAnim **out) {
  if (uint32_t code = CheckAnimLoadRequest(r)) return code;
  const bool preload = DeclarationsRunning();
  qmAnimSource s{};
  s.fileName = r->file;
  s.cancel = r->cancel;
  s.transparentColor = r->transparentColor;
  s.loadAlpha = r->loadAlpha != 0;
  s.onDisk = r->fromDisk != 0;
  s.x = r->x, s.y = r->y;
  s.frameWidth = r->width, s.frameHeight = r->height;
  s.framesPerRow = r->framesPerRow;
  s.frames = r->frames;
  uint32_t *pixels = nullptr;
  int32_t w = 0, h = 0;
  int32_t pictureAlpha = 0;
  // A cached load takes its pixels from the image cache instead of a file.
  if (preload && r->cachedLoad && *r->cachedLoad) {
    uint32_t key = 0, alphaWord = 0;
    if (uint32_t code = FindCachedImage(scene ? scene->images : nullptr, r->cachedLoad, &w, &h, &key, &alphaWord, &pixels)) return code;
    pictureAlpha = int32_t(alphaWord);
  } else {
    qmAnimFile *file = nullptr;
    int32_t frames = 0;
    uint32_t hasAlpha = 0;
    // A probe is made only when no frame count is given; a failed probe falls back to loading the
    // file as a picture.
    if (!r->frames && ProbeAnimFile(r->file, r->plugins, &file, &w, &h, &frames, &hasAlpha, r->cancel) == 0) {
      if (r->loadAlpha && !hasAlpha) {
        CloseAnimFile(file);
        return ERR_NOALPHA;  // the file's name is the error argument
      }
      s.animFile = file;
      s.frames = frames;
    } else {
      // An anim file whose open a stop cut short is no picture to try instead.
      if (uint32_t stop = PollCancel(r->cancel)) return stop;
      uint32_t key = kNoTransparentColor;
      if (uint32_t code = LoadImageWithPlugins(r->plugins, r->file, nullptr, -1, 0, &pixels, nullptr, &key, &w, &h,
                                               &pictureAlpha, {}, r->cancel))
        return code;
    }
  }
  if (!s.animFile && r->loadAlpha && !pictureAlpha) {
    FreeImagePixels(pixels);
    return ERR_NOALPHA;
  }
  uint32_t code = 0;
  if (pixels) {
    if (preload && r->cache && *r->cache)
      code = AddCachedImage(scene ? scene->images : nullptr, r->cache, w, h, kNoTransparentColor, uint32_t(pictureAlpha), pixels);
    // The loader's ARGB words keep the alpha the cache wants; a channel is made only for the anim.
    if (!code && r->loadAlpha && !(s.alpha = AlphaFromArgb(pixels, w, h, w))) code = ERR_MEM;
    // Outside the declarations the picture becomes planes now and its pixels go; inside them the
    // pixels stay as the raw source.
    if (!code && !preload) {
      code = uint32_t(BitmapFromArgb(pixels, r->transparentColor, w, h, w, 0, &s.bitmap, &s.mask, r->cancel));
      FreeImagePixels(pixels);
      pixels = nullptr;
    }
    if (code) {
      FreeImagePixels(pixels);
      FreeAlphaChannel(s.alpha);
      return code;
    }
    s.onDisk = 0;  // a picture cannot be disk-based
  }
  s.picture = pixels;
  s.sourcePitch = w;
  s.sourceType = s.animFile ? QMTYPE_ANIM : QMTYPE_BRUSH;
  s.sourceWidth = w, s.sourceHeight = h;
  // A strip needs both width and height above 0.
  s.argCount = r->width > 0 && r->height > 0 ? 7 : 3;
  // A file's frames are its own: the strip options apply to pictures only.
  if (s.animFile) s.argCount = 3;
  qmAnim *a = nullptr;
  code = BuildAnimFrames(scene, &s, id, &a);
  const bool strip = s.argCount == 7;
  // A picture's planes belong to the anim only as its single frame.
  if (!s.animFile && (strip || code)) FreePlanes(s.bitmap, s.mask, s.alpha);
  // The raw source was only cut from, never kept, so it is freed here.
  FreeImagePixels(pixels);
  if (code) {
    CloseAnimFile(s.animFile);
    return code;
  }
  // The file is closed unless the anim kept it.
  if (s.animFile && a->animFile != s.animFile) CloseAnimFile(s.animFile);
  if (out) *out = a;
  return 0;
}

uint32_t LoadAnimFileFramePlanes(const char *file, const qmFormatPlugins *plugins, int32_t frame,
                                 uint32_t transparentColor, int32_t loadAlpha, qmBitmap **bitmap, qmMask **mask,
                                 qmAlphaChannel **alpha, int32_t *width, int32_t *height, const qmCancel &cancel) {
  qmAnimFile *f = nullptr;
  int32_t w = 0, h = 0, frames = 0;
  uint32_t hasAlpha = 0;
  if (uint32_t code = ProbeAnimFile(file, plugins, &f, &w, &h, &frames, &hasAlpha, cancel)) {
    if (uint32_t stop = PollCancel(cancel)) return stop;  // a stop heard while the frames were scanned
    return code;
  }
  uint32_t code = 0;
  if (loadAlpha && !hasAlpha) code = ERR_NOALPHA;
  // Frame numbers count from 1, so 0 names no frame; -1 is the last.
  const int32_t index = frame == -1 ? frames - 1 : frame < 1 ? -1 : frame - 1;  // -2^31 has none before it
  if (!code && (frame == 0 || index < 0 || index >= frames)) code = ERR_ANIMFRAME;
  uint32_t *pixels = code ? nullptr : LoadAnimFileFrame(f, index, cancel);
  if (!code && !pixels) {
    code = PollCancel(cancel);  // a stop heard while the frame was decoded
    if (!code) code = ERR_LOADFRAME;
  }
  qmBitmap *b = nullptr;
  qmMask *m = nullptr;
  qmAlphaChannel *a = nullptr;
  if (!code) code = uint32_t(BitmapFromArgb(pixels, transparentColor, w, h, w, 0, &b, &m, cancel));
  if (!code && loadAlpha && !(a = AlphaFromArgb(pixels, w, h, w))) code = ERR_MEM;
  FreeAnimFileFrame(f, pixels);
  CloseAnimFile(f);
  // Whatever planes were made before the failure are freed; null outputs stay untouched.
  if (code) {
    FreePlanes(b, m, a);
    return code;
  }
  *bitmap = b, *mask = m, *alpha = a;
  *width = w, *height = h;
  return 0;
}
