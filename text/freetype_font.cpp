// The FreeType engine. Every FreeType call of the player's text code is in this file.
#include "text/freetype_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_SYNTHESIS_H

#include <cmath>
#include <cstdio>
#include <cstring>

#include "graphics/blend_kernels.h"
#include "graphics/blit.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "runtime/strutil.h"
#include "text/builtin_faces.h"
#include "text/fontscan.h"

namespace {

// Load flags: no auto-hinter, and rendered at once for the probes.
constexpr FT_Int32 kLoadNoAutohint = FT_LOAD_NO_AUTOHINT;
// Rendering during the load leaves the bitmap and its top in the glyph slot, which is what the
// ascent and baseline probes measure.
constexpr FT_Int32 kLoadProbe = FT_LOAD_NO_AUTOHINT | FT_LOAD_RENDER;

struct qmCachedGlyph {
  // Owned by the cache entry and released with FT_Done_Glyph in FreeCache.
  FT_Glyph glyph;   // an FT_BitmapGlyph
  int64_t emAdvance;  // the advance in 1/65536 of an em
};

struct qmStreamDescriptor {
  // The part of file that FreeType sees as the whole font: size bytes starting at base. A resource
  // face is only a slice of its file.
  qmFileHandle *file;
  uint64_t base;
  uint64_t size;
};

struct qmFreeTypeFontData {
  // FreeType reads the face through stream and descriptor, so both must live as long as face;
  // keeping them in the same block ensures that.
  FT_StreamRec stream;
  qmStreamDescriptor descriptor;
  FT_Face face;
  qmFileHandle *file;
  void *extraBuffer;
  int32_t dpiX, dpiY;
  int32_t pixelSize;
  char temporaryName[kFontNameSize];
  int32_t temporary;
  // Nonzero enables the two glyph caches, which hold only codes below 256 drawn without bold or
  // italic.
  int32_t cache;
  // Indexed by character code, one array for each render mode.
  qmCachedGlyph antiAliased[256];
  qmCachedGlyph oneBit[256];
  uint32_t charIndex[256];  // glyph index + 1 of each code below 256; 0 until looked up
  FT_Fixed xMatrix;  // 16.16 horizontal scale of the transform; 0x10000 without one
};

// One glyph as the engine hands it out: the bitmap stays valid until the next glyph is got.
struct qmGlyphImage {
  int32_t left, top;
  int64_t emAdvance;  // 1/65536 em
  // Points either into a cached glyph or into FreeType's glyph slot.
  const FT_Bitmap *bitmap;
};

unsigned long FreeTypeStreamRead(FT_Stream stream, unsigned long offset, unsigned char *buffer,
                                 unsigned long count) {
  // FreeType calls this with count 0 to seek and with count above 0 to read. Positions are
  // relative to the window, so base is added before seeking.
  auto *d = static_cast<qmStreamDescriptor *>(stream->descriptor.pointer);
  // A seek past the end cannot be honoured (FreeType reads that as failure for count 0).
  if (offset > d->size) return count ? 0 : 1;
  FileSeek(d->file, static_cast<int64_t>(d->base + offset), FILE_SEEK_START);
  if (!count) return 0;
  uint64_t left = d->size - offset;
  // Reads are clamped to the window. With size 100, offset 90 and count 20, only 10 bytes are read
  // and 10 is returned.
  uint64_t want = count < left ? count : left;
  return static_cast<unsigned long>(FileRead(d->file, buffer, want));
}

// Leaves every entry empty, so the arrays can be reused at once by GetFreeTypeGlyph.
void FreeCache(qmCachedGlyph *cache) {
  for (int i = 0; i < 256; i++) {
    if (cache[i].glyph) FT_Done_Glyph(cache[i].glyph);
    cache[i].glyph = nullptr;
    cache[i].emAdvance = 0;
  }
}

// Cached glyphs and the face are released before the file they read from is closed. A temporary
// collection copy is deleted only after its handle is closed.
void FreeFreeTypeData(qmFreeTypeFontData *d) {
  if (!d) return;
  FreeCache(d->antiAliased);
  FreeCache(d->oneBit);
  if (d->face) FT_Done_Face(d->face);
  MemFree(d->extraBuffer);
  if (d->file) FileClose(d->file);
  if (d->temporary) RemoveFile(d->temporaryName);
  MemFree(d);
}


// Largest bitmap top (a) and largest rows - top (d) of the test characters; 0 when none loads.
int32_t ProbeBaselineCharacters(FT_Face face, int32_t *a, int32_t *d) {
  // The set covers a plain capital, accented capitals that rise higher, and a letter with a
  // descender.
  static const uint32_t kTest[] = {'A', 0xC0, 0xC4, 'q'};
  int32_t found = 0;
  *a = 0;
  *d = 0;
  for (uint32_t c : kTest) {
    FT_UInt index = FT_Get_Char_Index(face, c);
    // Uses the face's current size and transform, and overwrites face->glyph in the process.
    if (!index || FT_Load_Glyph(face, index, kLoadProbe)) continue;
    FT_GlyphSlot slot = face->glyph;
    int32_t top = slot->bitmap_top;
    int32_t down = static_cast<int32_t>(slot->bitmap.rows) - top;
    // found makes the first loaded glyph set both values even when they are negative.
    if (!found || top > *a) *a = top;
    if (!found || down > *d) *d = down;
    found = 1;
  }
  return found;
}

// Case-insensitive; a name shorter than the suffix never matches.
int32_t HasSuffix(const char *name, const char *suffix) {
  size_t n = std::strlen(name), s = std::strlen(suffix);
  return n >= s && Stricmp(name + n - s, suffix) == 0;
}

// The face's family and, unless it is a regular one, its style, into the record's face name.
void SetFaceName(FT_Face face, qmFont *font) {
  const char *family = face->family_name ? face->family_name : "";
  const char *style = face->style_name ? face->style_name : "";
  if (style[0] && !IsRegularStyleName(style))
    std::snprintf(font->faceName, sizeof font->faceName, "%s %s", family, style);
  else
    CopyString(font->faceName, family, sizeof font->faceName);
}

// Opens the face behind the name: the stored faces from memory, anything else as a file.
int32_t OpenFace(qmFontState *fonts, qmFreeTypeFontData *d, const char *name, FT_Long faceIndex = 0) {
  // A name that begins with ":::chunk" is opened directly as a path. Other names are tried first
  // as built-in faces, then used as a path when they end in ".ttf" or ".otf". Anything else is
  // looked up as a full name in the scanned font list.
  auto library = static_cast<FT_Library>(fonts->freetype);
  const char *path = name;
  uint64_t position = 0, length = 0;
  if (std::strncmp(name, ":::chunk", 8) != 0) {
    if (const qmBuiltinFace *b = FindBuiltinFace(name))
      return FT_New_Memory_Face(library, b->data, static_cast<FT_Long>(b->size), 0, &d->face) == 0;
    if (!HasSuffix(name, ".ttf") && !HasSuffix(name, ".otf")) {
      int32_t temporary = 0;
      path = MapFontNameToFile(fonts, name, -1, 0, 0, &position, &length, &temporary);
      if (!path) return 0;
      if (temporary) {
        // d takes over the temporary file and FreeFreeTypeData deletes it.
        CopyString(d->temporaryName, path, sizeof d->temporaryName);
        d->temporary = 1;
      }
    }
  }
  d->file = FileOpen(path, FILE_MODE_READ);
  if (!d->file) return 0;
  uint64_t fileSize = d->file->size;
  if (length) {
    // A resource window from the list is checked against the real file size again, since the file
    // may have changed since the scan.
    if (position > fileSize || length > fileSize - position) return 0;
  } else {
    position = 0;
    length = fileSize;
  }
  d->descriptor = {d->file, position, length};
  // A null base means the stream has no memory behind it, so FreeType reads only through
  // FreeTypeStreamRead.
  d->stream.base = nullptr;
  d->stream.size = static_cast<unsigned long>(length);
  d->stream.pos = 0;
  d->stream.descriptor.pointer = &d->descriptor;
  d->stream.read = FreeTypeStreamRead;
  d->stream.close = nullptr;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &d->stream;
  return FT_Open_Face(library, &args, faceIndex, &d->face) == 0;
}

// The glyph of code (index already looked up), rendered in the kind the style asks for.
// 0, or -1 when it does not load or render.
int32_t GetFreeTypeGlyph(qmFreeTypeFontData *d, uint32_t code, FT_UInt index, int32_t style, qmGlyphImage *out) {
  int32_t antiAlias = (style & QM_STYLE_ANTIALIAS) != 0;
  // Bold and italic change the slot outline before rendering, so those glyphs are never cached;
  // neither are codes of 256 and above.
  int32_t cacheable = !(style & (QM_STYLE_BOLD | QM_STYLE_ITALIC)) && d->cache && code < 256;
  qmCachedGlyph *cache = antiAlias ? d->antiAliased : d->oneBit;
  // A cached glyph is returned without touching the face, so its bitmap stays valid until the
  // cache is flushed.
  if (cacheable && cache[code].glyph) {
    auto *g = reinterpret_cast<FT_BitmapGlyph>(cache[code].glyph);
    *out = {g->left, g->top, cache[code].emAdvance, &g->bitmap};
    return 0;
  }
  FT_Face face = d->face;
  if (FT_Load_Glyph(face, index, kLoadNoAutohint)) return -1;
  FT_GlyphSlot slot = face->glyph;
  if (style & QM_STYLE_BOLD) FT_GlyphSlot_Embolden(slot);
  if (style & QM_STYLE_ITALIC) FT_GlyphSlot_Oblique(slot);
  if (FT_Render_Glyph(slot, antiAlias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO)) return -1;
  // The transform scales the slot's advance too; the caller applies the x scale once itself.
  FT_Pos advance = slot->advance.x;
  // The advance from the slot is in 26.6 pixels and already includes the transform's x scale.
  // Dividing by xMatrix in 16.16 undoes that, for example 960 at 1.5x (98304) gives 640.
  if (d->xMatrix != 0x10000 && d->xMatrix > 0) advance = static_cast<FT_Pos>((advance * 65536) / d->xMatrix);
  const int64_t ppem = face->size->metrics.x_ppem ? face->size->metrics.x_ppem : 1;
  // 26.6 pixels become 1/65536 em by multiplying by 65536/64 = 1024 and dividing by pixels per em.
  // For example, 640 (10 pixels) at 20 ppem gives 32768, which is half an em.
  const int64_t emAdvance = (static_cast<int64_t>(advance) * 1024) / ppem;
  if (cacheable) {
    FT_Glyph glyph;
    // If FT_Get_Glyph fails, the glyph is still handed out from the slot; it just isn't cached.
    if (FT_Get_Glyph(slot, &glyph) == 0) {
      cache[code] = {glyph, emAdvance};
      auto *g = reinterpret_cast<FT_BitmapGlyph>(glyph);
      *out = {g->left, g->top, emAdvance, &g->bitmap};
      return 0;
    }
  }
  *out = {slot->bitmap_left, slot->bitmap_top, emAdvance, &slot->bitmap};
  return 0;
}

// The glyph index of a code; those below 256 are looked up once per face.
FT_UInt CharIndex(qmFreeTypeFontData *d, uint32_t code) {
  // Codes of 256 and above are looked up every time.
  if (code >= 256) return FT_Get_Char_Index(d->face, code);
  // The stored value is the index plus 1, so 0 means not looked up yet and a missing glyph (index
  // 0) is remembered as 1.
  if (!d->charIndex[code]) d->charIndex[code] = FT_Get_Char_Index(d->face, code) + 1;
  return d->charIndex[code] - 1;
}

// The codes of the text: decoded UTF-8, or the bytes when the flag is off or decoding fails.
struct qmCodes {
  uint32_t buffer[256];
  uint32_t *codes = nullptr;
  int32_t count = 0;
  int32_t allocated = 0;
  qmCodes(const char *text, int32_t length, int32_t utf8) {
    // A result of 0 means the decoder filled codes, count and allocated. Anything else falls back
    // to one code per byte.
    if (DecodeUtf8Text(text, length, utf8, buffer, sizeof buffer, &codes, &count, &allocated) == 0) return;
    if (length <= 256) {
      codes = buffer;
      allocated = 0;
    } else {
      // Texts over 256 bytes need their own block. If that allocation fails, the count becomes 0
      // and the text draws and measures as empty.
      codes = static_cast<uint32_t *>(MemAlloc(static_cast<uint32_t>(length) * 4, 0));
      allocated = codes != nullptr;
      if (!codes) length = 0;
    }
    for (int32_t i = 0; i < length; i++) codes[i] = static_cast<uint8_t>(text[i]);
    count = length;
  }
  ~qmCodes() { FreeDecodedText(codes, allocated); }
  // Copying is disabled because codes may point at this object's own buffer or at a block it
  // frees.
  qmCodes(const qmCodes &) = delete;
  qmCodes &operator=(const qmCodes &) = delete;
};

// Pixels the pen moves for one character, kerning towards the next one included.
int32_t CharacterAdvance(const qmFont *font, const qmFreeTypeFontData *d, int64_t emAdvance, FT_UInt index,
                         FT_UInt nextIndex) {
  FT_Face face = d->face;
  int64_t em = emAdvance;
  // Kerning is added only when both glyphs exist and the face has kerning; a pair that fails to
  // load adds nothing.
  if (FT_HAS_KERNING(face) && index && nextIndex) {
    FT_Vector v;
    if (FT_Get_Kerning(face, index, nextIndex, FT_KERNING_UNSCALED, &v) == 0 && v.x) {
      const int64_t units = face->units_per_EM ? face->units_per_EM : 1;
      // Unscaled kerning is in font units and becomes 1/65536 em via units_per_EM. For example,
      // -50 units at 1000 units per em gives -3276.
      em += (static_cast<int64_t>(v.x) * 65536) / units;
    }
  }
  // em * pixelSize / 65536 gives whole pixels, which are then scaled by xScale and truncated. For
  // example, 32768 at pixelSize 20 gives 10, and an xScale of 1.5 makes 15.
  int64_t pixels = (em * d->pixelSize) / 65536;
  return static_cast<int32_t>(static_cast<double>(pixels) * font->xScale);
}

// Cuts the glyph box at (x, y) to the clip rectangle and the target's size: the source
// offset and size left, or 0 when nothing remains.
int32_t ClipGlyph(int32_t *x, int32_t *y, int32_t *sx, int32_t *sy, int32_t *w, int32_t *h, const qmTextClip *clip,
                  int32_t targetW, int32_t targetH) {
  // The target's bounds are always applied, and a clip can only narrow them.
  int32_t left = 0, top = 0, right = targetW, bottom = targetH;
  if (clip) {
    left = clip->x > left ? clip->x : left;
    top = clip->y > top ? clip->y : top;
    if (clip->x + clip->width < right) right = clip->x + clip->width;
    if (clip->y + clip->height < bottom) bottom = clip->y + clip->height;
  }
  *sx = *sy = 0;
  // For example, a glyph at x = -3 that is 10 wide, with left 0, gives sx 3, w 7 and x 0. The same
  // is done on the other edges and on y.
  if (*x < left) { *sx = left - *x; *w -= *sx; *x = left; }
  if (*y < top) { *sy = top - *y; *h -= *sy; *y = top; }
  if (*x + *w > right) *w = right - *x;
  if (*y + *h > bottom) *h = bottom - *y;
  return *w > 0 && *h > 0;
}

void DrawGlyph(const FT_Bitmap *bm, int32_t gx, int32_t gy, void *target, const qmTextClip *clip, int64_t color) {
  int32_t w = static_cast<int32_t>(bm->width), h = static_cast<int32_t>(bm->rows);
  // Empty bitmaps, bitmaps whose rows run bottom-up (pitch <= 0), and a missing target are not
  // drawn.
  if (w <= 0 || h <= 0 || bm->pitch <= 0 || !target) return;
  int32_t sx, sy;
  int32_t mono = bm->pixel_mode == FT_PIXEL_MODE_MONO;
  // The kGlyphPlane color means target is a qmMask plane rather than a colour bitmap.
  if (color == kGlyphPlane) {
    auto *plane = static_cast<qmMask *>(target);
    if (!ClipGlyph(&gx, &gy, &sx, &sy, &w, &h, clip, plane->width, plane->height)) return;
    for (int32_t row = 0; row < h; row++) {
      const uint8_t *src = bm->buffer + static_cast<ptrdiff_t>(sy + row) * bm->pitch;
      uint8_t *dst = plane->memory + static_cast<ptrdiff_t>(gy + row) * plane->bytesPerRow;
      for (int32_t col = 0; col < w; col++) {
        int32_t s = sx + col, t = gx + col;
        if (mono) {
          // One-bit glyphs are ORed into the plane bit by bit, the most significant bit first, so
          // overlapping glyphs merge.
          if (src[s >> 3] & (0x80 >> (s & 7))) dst[t >> 3] |= static_cast<uint8_t>(0x80 >> (t & 7));
        } else if (src[s]) {
          // Grey coverage replaces the plane's byte wherever it is nonzero; zero coverage leaves
          // the existing byte alone.
          dst[t] = src[s];
        }
      }
    }
    return;
  }
  auto *bitmap = static_cast<qmBitmap *>(target);
  if (!ClipGlyph(&gx, &gy, &sx, &sy, &w, &h, clip, bitmap->width, bitmap->height)) return;
  uint32_t rgb = static_cast<uint32_t>(color) & 0xFFFFFF;
  if (mono) {
    // The one-bit glyph is wrapped as a mask so BltTemplate can paint its set bits in the colour.
    qmMask wrapper{bm->buffer, static_cast<int32_t>(bm->width), static_cast<int32_t>(bm->rows), bm->pitch, 1};
    BltTemplate(&wrapper, sx, sy, bitmap, gx, gy, w, h, rgb);
    return;
  }
  qmCoverageRequest req{};
  req.coverage = bm->buffer;
  req.coverageX = sx;
  req.coverageY = sy;
  req.coverageBytesPerRow = bm->pitch;
  req.dstBase = bitmap->pixels;
  req.dstX = gx;
  req.dstY = gy;
  // The destination pitch is counted in 32-bit pixels, which assumes 4 bytes per pixel.
  req.dstPitch = bitmap->bytesPerRow / 4;
  req.width = w;
  req.height = h;
  req.color = rgb;
  // Blend mode at level 255 mixes the colour into the bitmap by the glyph's grey coverage.
  req.mode = QM_COVER_BLEND;
  req.level = 255;
  req.format = bitmap->pixelFormat;
  AlphaCoveragePixels(&req);
}

}  // namespace

// Case-insensitive and first match; nullptr means the name is not built in.
const qmBuiltinFace *FindBuiltinFace(const char *name) {
  for (const qmBuiltinFace &f : kBuiltinFaces)
    if (Stricmp(name, f.name) == 0) return &f;
  return nullptr;
}

uint32_t NewFreeTypeLibrary(void **out) {
  FT_Library library = nullptr;
  // The library handle goes into *out only when FreeType starts; a failure reports ERR_FT2.
  if (FT_Init_FreeType(&library)) return ERR_FT2;
  *out = library;
  return 0;
}

void FreeFreeTypeLibrary(void *library) {
  if (library) FT_Done_FreeType(static_cast<FT_Library>(library));
}

// size is the wanted line height in pixels. The pixel size is picked so the tallest ascent plus
// deepest descent over Latin-1 fills it. Returns 0 on any failure, with nothing left allocated.
int32_t OpenFreeTypeFont(qmFontState *fonts, const char *name, int32_t size, int32_t cache, qmFont *font) {
  if (!fonts->freetype || size < 1) return 0;
  auto *d = static_cast<qmFreeTypeFontData *>(MemAlloc(sizeof(qmFreeTypeFontData), 1));
  if (!d) return 0;
  d->xMatrix = 0x10000;
  if (!OpenFace(fonts, d, name)) {
    FreeFreeTypeData(d);
    return 0;
  }
  FT_Face face = d->face;
  // Probe at 100 pixels per em: the tallest ascent and deepest descent over Latin-1.
  int32_t ascent = 0, descent = 0;
  // 6400 in 26.6 at 72 dpi is 100 pixels per em, so the measured span is per 100 pixels.
  if (FT_Set_Char_Size(face, 0, 6400, 72, 72) == 0) {
    for (uint32_t c = 33; c <= 255; c++) {
      FT_UInt index = FT_Get_Char_Index(face, c);
      if (!index || FT_Load_Glyph(face, index, kLoadProbe)) continue;
      FT_GlyphSlot slot = face->glyph;
      int32_t top = slot->bitmap_top;
      int32_t down = static_cast<int32_t>(slot->bitmap.rows) - top;
      if (top > ascent) ascent = top;
      if (down > descent) descent = down;
    }
  }
  if (ascent + descent <= 0) {
    FreeFreeTypeData(d);
    return 0;
  }
  // The span scales to size. For example, size 20 with ascent 90 and descent 30 gives 2000 / 120 =
  // 16 pixels per em.
  const int64_t wanted = static_cast<int64_t>(size) * 100 / (ascent + descent);
  // FreeType's pixel sizes end at 0xFFFF: a larger request would be set smaller than its height.
  if (wanted - 1 > 0xFFFF) {
    FreeFreeTypeData(d);
    return 0;
  }
  int32_t p = static_cast<int32_t>(wanted);
  if (p < 2) p = 2;  // FreeType's pixel size p - 1 must stay at least 1
  d->pixelSize = p;
  d->dpiX = d->dpiY = 72;
  d->cache = cache;
  // The face is set one pixel below pixelSize; pixelSize itself is what CharacterAdvance and
  // GetFreeTypeKerning scale by.
  if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(p - 1), 0)) {
    FreeFreeTypeData(d);
    return 0;
  }
  SetFaceName(face, font);
  font->engineType = QM_FONT_FREETYPE;
  font->antiAliasCapable = 1;
  font->scalable = 1;
  font->size = font->height = font->unscaledHeight = size;
  int32_t a, dd;
  // The baseline centres the probe characters' ink in the line. With size 20, a = 15 and dd = 4 it
  // is (20 + 15 - 4 + 1) / 2 = 16; without probe glyphs it falls back to 3/4 of size, here 15.
  int32_t baseline = ProbeBaselineCharacters(face, &a, &dd) ? (size + a - dd + 1) / 2 : size * 3 / 4;
  font->baseline = font->unscaledBaseline = baseline;
  font->engineData = d;
  return 1;
}

// Also removes a temporary collection copy, and leaves the font without engine data so the shared
// helpers treat it as closed.
void CloseFreeTypeFont(qmFont *font) {
  FreeFreeTypeData(static_cast<qmFreeTypeFontData *>(font->engineData));
  font->engineData = nullptr;
}

uint32_t MeasureFreeTypeText(qmFont *font, const char *text, int32_t length, int32_t style, int32_t utf8,
                             qmTextExtent *extent) {
  auto *d = static_cast<qmFreeTypeFontData *>(font->engineData);
  qmCodes codes(text, length, utf8);
  // minX and minY start at 10000 so the first inked glyph replaces them. y values are relative to
  // the baseline, negative above it.
  int32_t pen = 0, minX = 10000, minY = 10000, maxX = 0, maxY = 0, inked = 0;
  // Each index is looked up one step ahead so the kerning pair for every character is ready; each
  // code is looked up once.
  FT_UInt index = codes.count ? CharIndex(d, codes.codes[0]) : 0;
  for (int32_t i = 0; i < codes.count; i++) {
    FT_UInt next = i + 1 < codes.count ? CharIndex(d, codes.codes[i + 1]) : 0;
    qmGlyphImage g;
    if (GetFreeTypeGlyph(d, codes.codes[i], index, style, &g) == 0) {
      // Spaces advance the pen but don't widen the ink box.
      if (codes.codes[i] != ' ') {
        int32_t x0 = pen + g.left, x1 = x0 + static_cast<int32_t>(g.bitmap->width);
        int32_t y0 = -g.top, y1 = y0 + static_cast<int32_t>(g.bitmap->rows);
        if (x0 < minX) minX = x0;
        if (y0 < minY) minY = y0;
        if (x1 > maxX) maxX = x1;
        if (y1 > maxY) maxY = y1;
        inked = 1;
      }
      pen += CharacterAdvance(font, d, g.emAdvance, index, next);
    }
    index = next;
  }
  // With no ink the box is reported as 0 wide and 0 high at the origin.
  if (!inked) minX = minY = 0;
  extent->width = pen;
  extent->height = font->height;
  extent->minX = minX;
  extent->minY = minY;
  extent->maxX = maxX;
  extent->maxY = maxY;
  return 0;
}

uint32_t RenderFreeTypeText(qmFont *font, void *target, int32_t x, int32_t y, const char *text, int32_t length,
                            int32_t style, int32_t utf8, const qmTextClip *clip, int64_t color) {
  auto *d = static_cast<qmFreeTypeFontData *>(font->engineData);
  qmCodes codes(text, length, utf8);
  int32_t pen = x;
  FT_UInt index = codes.count ? CharIndex(d, codes.codes[0]) : 0;
  for (int32_t i = 0; i < codes.count; i++) {
    FT_UInt next = i + 1 < codes.count ? CharIndex(d, codes.codes[i + 1]) : 0;
    qmGlyphImage g;
    if (GetFreeTypeGlyph(d, codes.codes[i], index, style, &g) == 0) {
      // y is the top of the line, so each glyph's top row lands at y + baseline - the bitmap's
      // top.
      DrawGlyph(g.bitmap, pen + g.left, y + font->baseline - g.top, target, clip, color);
      pen += CharacterAdvance(font, d, g.emAdvance, index, next);
    }
    index = next;
  }
  return 0;
}

// Kerning in pixels between exactly two characters; any other count, a missing glyph, or a face
// without kerning gives 0.
int32_t GetFreeTypeKerning(qmFont *font, const char *text, int32_t length, int32_t utf8) {
  auto *d = static_cast<qmFreeTypeFontData *>(font->engineData);
  if (!d || !FT_HAS_KERNING(d->face)) return 0;
  qmCodes codes(text, length, utf8);
  if (codes.count != 2) return 0;
  FT_UInt left = FT_Get_Char_Index(d->face, codes.codes[0]);
  FT_UInt right = FT_Get_Char_Index(d->face, codes.codes[1]);
  if (!left || !right) return 0;
  FT_Vector v;
  if (FT_Get_Kerning(d->face, left, right, FT_KERNING_UNSCALED, &v)) return 0;
  int64_t units = d->face->units_per_EM ? d->face->units_per_EM : 1;
  int64_t k = v.x;
  // The kerning is scaled to 1/65536 em and then to pixels at pixelSize, truncated toward zero.
  // For example, -100 units at 1000 per em and pixelSize 20 gives 6553, then 131060 / 65536 = 1,
  // which is -1 after the final negation.
  return static_cast<int32_t>(-((d->pixelSize * ((-k * 65536) / units)) / 65536));
}

void SetFreeTypeGlyphScale(qmFont *font, double xScale, double yScale) {
  auto *d = static_cast<qmFreeTypeFontData *>(font->engineData);
  if (!d) return;
  // Cached glyphs carry the old scale.
  FreeCache(d->antiAliased);
  FreeCache(d->oneBit);
  // The scales become a 16.16 matrix with no shear, so 1.5 turns into 98304.
  FT_Matrix m{static_cast<FT_Fixed>(xScale * 65536), 0, 0, static_cast<FT_Fixed>(yScale * 65536)};
  // GetFreeTypeGlyph divides advances by this value so the x scale is applied once, by the caller.
  d->xMatrix = m.xx;
  FT_Set_Transform(d->face, &m, nullptr);
}

void SetFreeTypeTransform(qmFont *font, double xScale, double yScale) {
  auto *d = static_cast<qmFreeTypeFontData *>(font->engineData);
  if (!d) return;
  SetFreeTypeGlyphScale(font, xScale, yScale);
  int32_t a, dd, h = font->height;
  // Re-probes with the new transform in place and centres the ink in the unchanged height using
  // the same formula as OpenFreeTypeFont.
  font->baseline = ProbeBaselineCharacters(d->face, &a, &dd) ? (a + h - dd + 1) / 2 : h * 3 / 4;
}

// Needed after anything that changes how glyphs render without going through
// SetFreeTypeGlyphScale.
void FlushFreeTypeGlyphCache(qmFont *font) {
  auto *d = static_cast<qmFreeTypeFontData *>(font->engineData);
  if (!d) return;
  FreeCache(d->antiAliased);
  FreeCache(d->oneBit);
}

// A memory face gets its bytes lent from FreeType's stream. A file face gets a fresh copy of its
// window, which the caller must release with FreeFontFaceBytes.
uint32_t GetFontFaceBytes(const qmFont *font, qmFontFaceBytes *out) {
  *out = {};
  auto *d = static_cast<const qmFreeTypeFontData *>(font->engineData);
  if (!d || !d->face) return ERR_READFILE;
  out->faceIndex = d->face->face_index;
  // A face opened from memory (a built-in one) keeps its bytes in FreeType's stream.
  if (!d->file) {
    const FT_Stream stream = d->face->stream;
    if (!stream || !stream->base || !stream->size) return ERR_READFILE;
    out->bytes = stream->base;
    out->size = stream->size;
    return 0;
  }
  // Every read of the face seeks first, so reading the file whole here disturbs none of them.
  const qmStreamDescriptor &source = d->descriptor;
  // MemAlloc takes a 32-bit size, so larger windows fail with ERR_MEM.
  if (source.size > UINT32_MAX) return ERR_MEM;
  auto *copy = static_cast<uint8_t *>(MemAlloc(static_cast<uint32_t>(source.size), 0));
  if (!copy) return ERR_MEM;
  FileSeek(source.file, static_cast<int64_t>(source.base), FILE_SEEK_START);
  if (FileRead(source.file, copy, source.size) != source.size) {
    MemFree(copy);
    return ERR_READFILE;
  }
  out->bytes = copy;
  out->size = source.size;
  out->copy = copy;
  return 0;
}

void FreeFontFaceBytes(qmFontFaceBytes *bytes) {
  // Releases only a copy made by GetFontFaceBytes; lent bytes stay owned by the face.
  MemFree(bytes->copy);
  *bytes = {};
}

int32_t GetFreeTypePixelSize(const qmFont *font) {
  auto *d = static_cast<const qmFreeTypeFontData *>(font->engineData);
  return d ? d->pixelSize : 0;
}

// size is the wanted height in pixels of the capital 'A'. path is always opened as a file and
// never looked up, and any failure returns 0 with nothing allocated.
int32_t OpenFreeTypeFaceByCapital(qmFontState *fonts, const char *path, int32_t faceIndex, int32_t size,
                                  qmFont *font) {
  if (!fonts->freetype || size < 1) return 0;
  auto *d = static_cast<qmFreeTypeFontData *>(MemAlloc(sizeof(qmFreeTypeFontData), 1));
  if (!d) return 0;
  d->xMatrix = 0x10000;
  // A plain file name: no built-in face and no lookup in the font list.
  char name[kFontNameSize + 16];
  // The path is copied into a fixed buffer, so a longer one is cut to fit.
  std::snprintf(name, sizeof name, "%s", path);
  d->file = FileOpen(name, FILE_MODE_READ);
  FT_Face face = nullptr;
  if (d->file) {
    d->descriptor = {d->file, 0, d->file->size};
    d->stream.size = static_cast<unsigned long>(d->file->size);
    d->stream.descriptor.pointer = &d->descriptor;
    d->stream.read = FreeTypeStreamRead;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &d->stream;
    if (FT_Open_Face(static_cast<FT_Library>(fonts->freetype), &args, faceIndex, &d->face) == 0) face = d->face;
  }
  FT_UInt capital = face ? FT_Get_Char_Index(face, 'A') : 0;
  // The ascender-to-descender span is in font units and is used only for the first guess.
  int32_t span = face ? face->ascender - face->descender : 0;
  if (!capital || span <= 0) {
    FreeFreeTypeData(d);
    return 0;
  }
  auto capitalHeight = [&](int32_t pixels) -> int32_t {
    if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(pixels), 0) || FT_Load_Glyph(face, capital, kLoadProbe))
      return -1;
    return static_cast<int32_t>(face->glyph->bitmap.rows);
  };
  // For example, size 12 with 2048 units per em and a span of 2400 gives 10 as the starting pixel
  // size.
  int32_t pixels = static_cast<int32_t>(static_cast<int64_t>(size) * face->units_per_EM / span);
  if (pixels < 1) pixels = 1;
  int32_t direction = 0;
  // The size moves one pixel at a time toward the target. With a target of 12, if size 15 gives 11
  // and 16 gives 13, the direction flips and 16 is kept. The step limit bounds the search on any
  // face.
  for (int32_t steps = 0; steps < 4096; steps++) {
    int32_t h = capitalHeight(pixels);
    if (h < 0) {
      FreeFreeTypeData(d);
      return 0;
    }
    if (h == size) break;
    int32_t want = h < size ? 1 : -1;
    if (direction && want != direction) break;  // passed the size: keep this one
    direction = want;
    if (pixels + want < 1) break;  // never below one pixel
    pixels += want;
  }
  // The chosen size is applied again, so the face is left at it; a size that no longer loads fails
  // the open.
  if (capitalHeight(pixels) < 0) {
    FreeFreeTypeData(d);
    return 0;
  }
  d->pixelSize = pixels;
  d->dpiX = d->dpiY = 72;
  d->cache = 1;
  SetFaceName(face, font);
  font->engineType = QM_FONT_NATIVE;
  font->antiAliasCapable = 1;
  font->scalable = 1;
  font->size = size;
  // The size metrics are 26.6 and are rounded up to whole pixels. A zero or negative height falls
  // back to size.
  int32_t height = static_cast<int32_t>((face->size->metrics.ascender - face->size->metrics.descender + 63) / 64);
  int32_t baseline = static_cast<int32_t>((face->size->metrics.ascender + 63) / 64);
  font->height = font->unscaledHeight = height > 0 ? height : size;
  font->baseline = font->unscaledBaseline = baseline;
  font->engineData = d;
  return 1;
}
