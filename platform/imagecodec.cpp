// The system picture codecs: JPEG through TurboJPEG (decoding) and libjpeg (encoding, rows one by
// one), TIFF through libtiff, GIF through giflib, PNG through libpng (rows one by one, both ways).
// None of these long-jumps through frames that hold anything: TurboJPEG, libtiff and giflib
// report errors by their results, and libpng's and libjpeg's jumps land in the one function of
// each reader and writer that holds only plain values. libtiff is opened at the first TIFF
// picture: it brings seven compression libraries with it, and few scripts load a TIFF.
#include "platform/imagecodec.h"

#include <dlfcn.h>
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/errorarg.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "runtime/errcodes.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "B, G, R, A bytes are read as 0xAARRGGBB words");

namespace {

// What a decoder delivers before it is handed out.
struct Decoded {
  int32_t width = 0;
  int32_t height = 0;
  int32_t hasAlpha = 0;
  uint32_t *pixels = nullptr;  // 0xAARRGGBB with the alpha values in the top byte
  uint32_t transparent = 0xFFFFFFFFu;  // the RGB a picture marks transparent itself, or none
  qmCancel cancel{};  // in: heard between bands of rows (without one, a quit signal is)
};

// Whether a codec's long work stops: the cancel's answer, or without one a quit signal.
uint32_t CodecStop(const qmCancel &cancel) {
  if (cancel.poll) return PollCancel(cancel);
  return IsQuitRequested() ? uint32_t(ERR_USERABORT) : 0;
}

uint32_t *AllocPixels(int32_t width, int32_t height, int32_t clear) {
  return static_cast<uint32_t *>(MemAlloc(uint32_t(int64_t(width) * height * 4), clear));
}

// ---- JPEG ----

struct JpegFailure {
  jpeg_error_mgr manager;
  jmp_buf jump;
};
void JpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegFailure *>(c->err)->jump, 1); }
void JpegQuiet(j_common_ptr) {}

// libjpeg's error handling for both directions: errors jump back to the caller's setjmp, warnings
// (a file cut short, say) stay quiet.
jpeg_error_mgr *JpegErrors(JpegFailure *failure) {
  jpeg_error_mgr *manager = jpeg_std_error(&failure->manager);
  manager->error_exit = JpegFail;
  manager->output_message = JpegQuiet;
  return manager;
}

// Decodes the rows one by one into pixels (width x height words), as TurboJPEG's one call
// would with its defaults (the accurate transform, smooth upsampling), hearing a stop between
// bands of rows: a large picture takes seconds. A file cut short still decodes, grey where data is
// missing (libjpeg's warning, kept quiet). libjpeg jumps back here on its own errors; nothing
// between this frame and libjpeg's holds anything to release.
uint32_t ReadJpegRows(const uint8_t *bytes, uint64_t length, int32_t width, int32_t height, bool cmyk,
                      const qmCancel &cancel, uint32_t *pixels) {
  jpeg_decompress_struct c{};
  JpegFailure failure{};
  c.err = JpegErrors(&failure);
  volatile uint32_t err = ERR_LOADPICTURE2;
  if (setjmp(failure.jump) == 0) {
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    jpeg_start_decompress(&c);
    uint32_t stop = 0;
    if (int32_t(c.output_width) == width && int32_t(c.output_height) == height && c.output_components == 4) {
      while (c.output_scanline < c.output_height) {
        if (c.output_scanline % 64 == 0 && (stop = CodecStop(cancel))) break;
        JSAMPROW row = reinterpret_cast<JSAMPLE *>(pixels + int64_t(c.output_scanline) * width);
        jpeg_read_scanlines(&c, &row, 1);
      }
      err = stop;
    }
  }
  jpeg_destroy_decompress(&c);
  return err;
}

uint32_t DecodeJpeg(const uint8_t *bytes, uint64_t length, bool wantPixels, Decoded *out) {
  if (length > UINT32_MAX) return ERR_LOADPICTURE2;
  tjhandle tj = tjInitDecompress();
  if (!tj) return ERR_MEM;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  uint32_t err = 0;
  if (tjDecompressHeader3(tj, bytes, static_cast<unsigned long>(length), &width, &height, &subsampling,
                          &colorspace) != 0)
    err = ERR_LOADPICTURE2;
  if (!err) err = CheckImageSize(width, height, length);
  if (!err && wantPixels) {
    out->pixels = AllocPixels(width, height, 0);
    if (!out->pixels) err = ERR_MEM;
  }
  if (!err && wantPixels) {
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    err = ReadJpegRows(bytes, length, width, height, cmyk, out->cancel, out->pixels);
    if (!err && cmyk) {
      // Four bytes per pixel C, M, Y, K as stored; Adobe's files (the only kind written)
      // store them inverted, so red = C x K / 255 and so on.
      const auto *p = reinterpret_cast<const uint8_t *>(out->pixels);
      for (int64_t i = 0; i < int64_t(width) * height; i++) {
        const uint8_t *c = p + 4 * i;
        const uint32_t k = c[3];
        const uint32_t r = (c[0] * k + 127) / 255, g = (c[1] * k + 127) / 255, b = (c[2] * k + 127) / 255;
        out->pixels[i] = r << 16 | g << 8 | b;
      }
    } else if (!err) {
      for (int64_t i = 0; i < int64_t(width) * height; i++) out->pixels[i] &= 0xFFFFFFu;
    }
  }
  tjDestroy(tj);
  if (err) {
    MemFree(out->pixels);
    out->pixels = nullptr;
    return err;
  }
  out->width = width;
  out->height = height;
  return 0;
}

// ---- TIFF ----

struct MemoryStream {
  const uint8_t *bytes;
  uint64_t length;
  uint64_t position;
};

tmsize_t TiffRead(thandle_t h, void *buf, tmsize_t n) {
  auto *s = static_cast<MemoryStream *>(h);
  if (n <= 0 || s->position >= s->length) return 0;
  const uint64_t count = std::min<uint64_t>(uint64_t(n), s->length - s->position);
  std::memcpy(buf, s->bytes + s->position, count);
  s->position += count;
  return tmsize_t(count);
}
tmsize_t TiffWrite(thandle_t, void *, tmsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
  auto *s = static_cast<MemoryStream *>(h);
  uint64_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->length : 0;
  const uint64_t target = base + offset;  // offsets are unsigned: a wrap lands far past the end
  if (target > s->length) return toff_t(-1);
  s->position = target;
  return target;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<MemoryStream *>(h)->length; }
int TiffMap(thandle_t, void **, toff_t *) { return 0; }
void TiffUnmap(thandle_t, void *, toff_t) {}
int TiffQuiet(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// The SONAME of the libtiff version the headers describe.
constexpr const char *kTiffLibrary = "libtiff.so.6";

// Every libtiff function this file calls.
#define QM_TIFF_FUNCTIONS(X) \
  X(TIFFOpenOptionsAlloc) \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc) \
  X(TIFFOpenOptionsSetErrorHandlerExtR) \
  X(TIFFOpenOptionsSetWarningHandlerExtR) \
  X(TIFFOpenOptionsFree) \
  X(TIFFClientOpenExt) \
  X(TIFFGetField) \
  X(TIFFIsTiled) \
  X(TIFFNumberOfStrips) \
  X(TIFFNumberOfTiles) \
  X(TIFFGetStrileOffset) \
  X(TIFFGetStrileByteCount) \
  X(TIFFVStripSize64) \
  X(TIFFTileSize64) \
  X(TIFFRGBAImageOK) \
  X(TIFFReadRGBAImageOriented) \
  X(TIFFClose)

// Typed from the header's own declarations, so that a pointer cannot drift from its function.
struct TiffFunctions {
#define QM_TIFF_POINTER(name) decltype(&::name) name;
  QM_TIFF_FUNCTIONS(QM_TIFF_POINTER)
#undef QM_TIFF_POINTER
};

const TiffFunctions *LoadTiff() {
  // The process's: libtiff is mapped once and serves every run after.
  static TiffFunctions table;
  void *lib = dlopen(kTiffLibrary, RTLD_NOW | RTLD_LOCAL);
  bool ok = lib != nullptr;
#define QM_TIFF_RESOLVE(name) \
  if (ok) ok = (table.name = reinterpret_cast<decltype(table.name)>(dlsym(lib, #name))) != nullptr;
  QM_TIFF_FUNCTIONS(QM_TIFF_RESOLVE)
#undef QM_TIFF_RESOLVE
  if (!ok && lib) dlclose(lib);
  return ok ? &table : nullptr;
}

// The table, opened at the first TIFF picture from whichever thread; null when libtiff is
// missing, then and later. It stays loaded for the life of the process.
const TiffFunctions *Tiff() {
  static const TiffFunctions *const tiff = LoadTiff();
  return tiff;
}

// How many bytes of picture one stored byte can give at most, by the compression's own worst
// case: a PackBits run gives 128 bytes from 2, an LZW code at most 4096 bytes from 9 bits and
// more, a deflate block 258 bytes from 2 bits. Schemes without such a bound (fax codes, where a
// row can be one bit; JPEG) are left to the general check of the picture's size.
uint64_t TiffMostBytesPerByte(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_LZW: return 4096;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return 1032;
    default: return 0;
  }
}

// The file holds what its header declares: every strip or tile lies inside the file, and
// together they are large enough for the picture they are to give. A file that declares a
// large picture and holds a fraction of it fails here, before the picture is made.
uint32_t CheckTiffData(const TiffFunctions &tiff, TIFF *tif, uint32_t height, uint64_t length) {
  const bool tiled = tiff.TIFFIsTiled(tif) != 0;
  const uint32_t pieces = tiled ? tiff.TIFFNumberOfTiles(tif) : tiff.TIFFNumberOfStrips(tif);
  if (pieces == 0) return ERR_LOADPICTURE2;
  uint64_t stored = 0;
  for (uint32_t i = 0; i < pieces; i++) {
    const uint64_t offset = tiff.TIFFGetStrileOffset(tif, i), count = tiff.TIFFGetStrileByteCount(tif, i);
    if (count == 0 || offset > length || count > length - offset) return ERR_LOADPICTURE2;
    stored += count;
  }
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
  tiff.TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  tiff.TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
  tiff.TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const uint64_t most = TiffMostBytesPerByte(compression);
  if (most == 0) return 0;
  // Separate planes store the rows once per sample; a tile is stored whole, also at the edges.
  const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? std::max<uint16_t>(samples, 1) : 1;
  const uint64_t needed = tiled ? tiff.TIFFTileSize64(tif) * pieces : tiff.TIFFVStripSize64(tif, height) * planes;
  if (stored > UINT64_MAX / most || needed > stored * most) return ERR_LOADPICTURE2;
  return 0;
}

uint32_t DecodeTiff(const uint8_t *bytes, uint64_t length, bool wantPixels, Decoded *out) {
  const TiffFunctions *loaded = Tiff();
  if (!loaded) {
    SetPlatformErrorArgument(kTiffLibrary);
    return ERR_OPENLIB;
  }
  const TiffFunctions &tiff = *loaded;
  MemoryStream stream = {bytes, length, 0};
  TIFFOpenOptions *options = tiff.TIFFOpenOptionsAlloc();
  if (!options) return ERR_MEM;
  // No single allocation of libtiff's may exceed what one picture of ours may hold.
  tiff.TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxImagePixels * 4));
  tiff.TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
  tiff.TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
  TIFF *tif = tiff.TIFFClientOpenExt("picture", "rm", &stream, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                TiffMap, TiffUnmap, options);
  tiff.TIFFOpenOptionsFree(options);
  if (!tif) return ERR_LOADPICTURE2;
  uint32_t width = 0, height = 0;
  uint16_t extraCount = 0, *extra = nullptr;
  tiff.TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  tiff.TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  tiff.TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  // Only alpha that is not premultiplied counts as an alpha channel.
  bool alpha = false;
  for (uint16_t i = 0; i < extraCount && extra; i++)
    if (extra[i] == EXTRASAMPLE_UNASSALPHA) alpha = true;
  uint32_t err = CheckImageSize(width, height, length);
  if (!err) err = CheckTiffData(tiff, tif, height, length);
  char message[1024];
  if (!err && !tiff.TIFFRGBAImageOK(tif, message)) err = ERR_LOADPICTURE2;
  if (!err && wantPixels) {
    out->pixels = AllocPixels(int32_t(width), int32_t(height), 0);
    if (!out->pixels) err = ERR_MEM;
    else if (!tiff.TIFFReadRGBAImageOriented(tif, width, height, out->pixels, ORIENTATION_TOPLEFT, 0))
      err = ERR_LOADPICTURE2;
  }
  tiff.TIFFClose(tif);
  if (err) {
    MemFree(out->pixels);
    out->pixels = nullptr;
    return err;
  }
  if (wantPixels) {
    // libtiff gives R, G, B, A bytes with the colours multiplied by alpha.
    for (int64_t i = 0; i < int64_t(width) * height; i++) {
      const uint32_t p = out->pixels[i];
      uint32_t r = p & 255, g = p >> 8 & 255, b = p >> 16 & 255, a = p >> 24;
      if (alpha && a && a < 255) {
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
      out->pixels[i] = (alpha ? a << 24 : 0) | r << 16 | g << 8 | b;
    }
  }
  out->width = int32_t(width);
  out->height = int32_t(height);
  out->hasAlpha = alpha ? 1 : 0;
  return 0;
}

// ---- GIF: the first picture, on the logical screen ----

int GifRead(GifFileType *gif, GifByteType *buf, int n) {
  return int(TiffRead(static_cast<MemoryStream *>(gif->UserData), buf, n));
}

// The RGB of the transparent entry, or, when an entry that shows has the same RGB, the next blue
// step that no entry has: as a colour key it must pick out the transparent pixels alone.
uint32_t UniqueTransparentColor(const uint32_t *palette, int colors, int transparent) {
  uint32_t key = transparent < colors ? palette[transparent] & 0xFFFFFFu : 0;
  auto taken = [&](uint32_t rgb) {
    for (int i = 0; i < colors; i++)
      if (i != transparent && (palette[i] & 0xFFFFFFu) == rgb) return true;
    return false;
  };
  // At most 255 other entries: one of 256 blue steps is free.
  for (uint32_t step = 0; step < 256 && taken(key); step++) key = (key & 0xFFFF00u) | ((key + 1) & 0xFFu);
  return key;
}

uint32_t DecodeGif(const uint8_t *bytes, uint64_t length, bool wantPixels, Decoded *out) {
  MemoryStream stream = {bytes, length, 0};
  int gifErr = 0;
  GifFileType *gif = DGifOpen(&stream, GifRead, &gifErr);
  if (!gif) return gifErr == D_GIF_ERR_NOT_ENOUGH_MEM ? ERR_MEM : ERR_LOADPICTURE2;
  uint32_t err = ERR_LOADPICTURE2;  // until a picture is found
  int transparent = -1;
  GifByteType *line = nullptr;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType *ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) break;
      if (ext) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) break;
    const GifImageDesc &d = gif->Image;
    // The screen holds the picture; a screen of 0 (or smaller than the picture) takes the
    // picture's extent.
    const int32_t width = std::max<int32_t>(gif->SWidth, d.Left + d.Width);
    const int32_t height = std::max<int32_t>(gif->SHeight, d.Top + d.Height);
    const bool covers = d.Left == 0 && d.Top == 0 && d.Width >= width && d.Height >= height;
    err = CheckImageSize(width, height, length);
    if (err || d.Width <= 0 || d.Height <= 0) {
      err = err ? err : ERR_LOADPICTURE2;
      break;
    }
    out->width = width;
    out->height = height;
    out->hasAlpha = (transparent >= 0 || !covers) ? 1 : 0;
    const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    uint32_t palette[256] = {};
    const int colors = map ? std::min(map->ColorCount, 256) : 0;
    for (int i = 0; i < colors; i++)
      palette[i] = 0xFF000000u | uint32_t(map->Colors[i].Red) << 16 | uint32_t(map->Colors[i].Green) << 8 |
                   map->Colors[i].Blue;
    if (transparent >= 0 && transparent < 256) {
      out->transparent = UniqueTransparentColor(palette, colors, transparent);
      palette[transparent] = out->transparent;  // alpha 0
    }
    if (!wantPixels) break;
    out->pixels = AllocPixels(width, height, 1);
    line = static_cast<GifByteType *>(MemAlloc(uint32_t(d.Width), 0));
    if (!out->pixels || !line) {
      err = ERR_MEM;
      break;
    }
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes && !err; pass++)
      for (int y = d.Interlace ? kStart[pass] : 0, n = 0; y < d.Height; y += d.Interlace ? kStep[pass] : 1, n++) {
        if (n % 64 == 0 && (err = CodecStop(out->cancel))) break;
        if (DGifGetLine(gif, line, d.Width) == GIF_ERROR) {
          err = ERR_LOADPICTURE2;
          break;
        }
        uint32_t *row = out->pixels + int64_t(d.Top + y) * width + d.Left;
        for (int x = 0; x < d.Width; x++) row[x] = palette[line[x]];
      }
    // Around a picture smaller than its screen lies the transparent colour, when there is one.
    if (!err && !covers && out->transparent != 0xFFFFFFFFu)
      for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
          if (y < d.Top || y >= d.Top + d.Height || x < d.Left || x >= d.Left + d.Width)
            out->pixels[int64_t(y) * width + x] = out->transparent;
    if (!err && !out->hasAlpha)
      for (int64_t i = 0; i < int64_t(width) * height; i++) out->pixels[i] &= 0xFFFFFFu;
    break;
  }
  MemFree(line);
  DGifCloseFile(gif, &gifErr);
  if (err) {
    MemFree(out->pixels);
    out->pixels = nullptr;
  }
  return err;
}

// ---- PNG ----

void PngQuiet(png_structp, png_const_charp) {}
void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void PngReadBytes(png_structp png, png_bytep data, size_t n) {
  auto *s = static_cast<MemoryStream *>(png_get_io_ptr(png));
  if (n > s->length - s->position) png_error(png, "cut short");
  std::memcpy(data, s->bytes + s->position, n);
  s->position += n;
}

// Reads the header and, when wanted, the rows into out->pixels (which the caller frees on an
// error). The rows come as libpng's whole-picture reader gave them, which the clipboard's
// pictures went through before: 8-bit B, G, R, A words, a palette or grey expanded, a tRNS
// entry as alpha, 16-bit samples scaled with rounding, and the colours brought to sRGB from
// the file's gamma (sRGB when it has none, but linear for a 16-bit file). Row by row, every
// pass of an interlaced picture over the same rows, with a look for a quit between bands of 64
// rows: a large picture takes seconds to inflate. The quit looked for is a signal's; the
// desktop's close box is seen by the event pump alone, which does not run during a command, so
// that a quit from it has ended the script before. libpng jumps back here on its own errors;
// this frame holds nothing of its own, so the jump leaves nothing behind.
uint32_t ReadPngRows(png_structp png, png_infop info, MemoryStream *in, bool wantPixels, Decoded *out) {
  if (setjmp(png_jmpbuf(png))) return ERR_LOADPICTURE2;
  png_set_read_fn(png, in, PngReadBytes);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
  out->hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS) ? 1 : 0;
  if (uint32_t err = CheckImageSize(width, height, in->length)) return err;
  out->width = int32_t(width);
  out->height = int32_t(height);
  if (!wantPixels) return 0;
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  // The first call sets the gamma a file without one is taken to have, the second the output's.
  png_set_alpha_mode(png, PNG_ALPHA_PNG, depth == 16 ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
  png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  png_set_scale_16(png);
  png_set_bgr(png);
  if (!out->hasAlpha) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4) return ERR_LOADPICTURE2;
  out->pixels = AllocPixels(int32_t(width), int32_t(height), 0);
  if (!out->pixels) return ERR_MEM;
  for (int pass = 0; pass < passes; pass++)
    for (png_uint_32 y = 0; y < height; y++) {
      if (y % 64 == 0)
        if (uint32_t stop = CodecStop(out->cancel)) return stop;
      png_read_row(png, reinterpret_cast<png_bytep>(out->pixels + size_t(y) * width), nullptr);
    }
  return 0;
}

// Pictures that come in memory (the clipboard's image/png); files go through our own reader.
uint32_t DecodePng(const uint8_t *bytes, uint64_t length, bool wantPixels, Decoded *out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (!png) return ERR_MEM;
  png_infop info = png_create_info_struct(png);
  MemoryStream in{bytes, length, 0};
  uint32_t err = info ? ReadPngRows(png, info, &in, wantPixels, out) : uint32_t(ERR_MEM);
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!err && wantPixels && !out->hasAlpha) {
    const int64_t n = int64_t(out->width) * out->height;
    for (int64_t i = 0; i < n; i++) out->pixels[i] &= 0xFFFFFFu;
  }
  if (err) {
    MemFree(out->pixels);
    *out = Decoded{};
  }
  return err;
}

uint32_t DecodeMemory(const uint8_t *bytes, uint64_t length, bool wantPixels, Decoded *out) {
  if (length >= 8 && !std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8)) return DecodePng(bytes, length, wantPixels, out);
  if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    return DecodeJpeg(bytes, length, wantPixels, out);
  if (length >= 4 && (!std::memcmp(bytes, "MM\0*", 4) || !std::memcmp(bytes, "II*\0", 4)))
    return DecodeTiff(bytes, length, wantPixels, out);
  if (length >= 6 && (!std::memcmp(bytes, "GIF87a", 6) || !std::memcmp(bytes, "GIF89a", 6)))
    return DecodeGif(bytes, length, wantPixels, out);
  return ERR_LOADPICTURE2;
}

uint32_t HandOut(const Decoded &d, int32_t *width, int32_t *height, uint32_t **pixels, int32_t *hasAlpha,
                 uint8_t **alphaPlane) {
  if (pixels && d.hasAlpha && alphaPlane) {
    const int64_t n = int64_t(d.width) * d.height;
    auto *plane = static_cast<uint8_t *>(MemAlloc(uint32_t(n), 0));
    if (!plane) {
      MemFree(d.pixels);
      return ERR_MEM;
    }
    for (int64_t i = 0; i < n; i++) {
      plane[i] = uint8_t(d.pixels[i] >> 24);
      d.pixels[i] &= 0xFFFFFFu;
    }
    *alphaPlane = plane;
  } else if (alphaPlane) {
    *alphaPlane = nullptr;
  }
  if (pixels) *pixels = d.pixels;
  *width = d.width;
  *height = d.height;
  if (hasAlpha) *hasAlpha = d.hasAlpha;
  return 0;
}

}  // namespace

uint32_t CheckImageSize(int64_t width, int64_t height, uint64_t fileBytes) {
  if (width <= 0 || height <= 0) return ERR_LOADPICTURE2;
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  const uint64_t plausible =
      fileBytes > (uint64_t(1) << 40) ? UINT64_MAX : std::max<uint64_t>(uint64_t(1) << 20, fileBytes << 14);
  if (pixels > plausible) return ERR_LOADPICTURE2;
  if (width > kMaxImageSide || height > kMaxImageSide || int64_t(pixels) > kMaxImagePixels) return ERR_MEM;
  return 0;
}

uint32_t DecodeImageMemory(const uint8_t *bytes, uint64_t length, int32_t *width, int32_t *height, uint32_t **pixels,
                           int32_t *hasAlpha, uint8_t **alphaPlane, const qmCancel &cancel) {
  Decoded d;
  d.cancel = cancel;
  uint32_t err = DecodeMemory(bytes, length, pixels != nullptr, &d);
  if (err) return err;
  return HandOut(d, width, height, pixels, hasAlpha, alphaPlane);
}

namespace {

// The whole file decoded (it is no larger than what the disk holds, and every decoder wants it).
uint32_t DecodeFile(const char *path, bool wantPixels, Decoded *out) {
  qmFileHandle *f = FileOpen(path, FILE_MODE_READ);
  if (!f) return ERR_READFILE;
  if (f->size == 0 || f->size > UINT32_MAX) {
    FileClose(f);
    return ERR_LOADPICTURE2;
  }
  auto *bytes = static_cast<uint8_t *>(MemAlloc(uint32_t(f->size), 0));
  if (!bytes) {
    FileClose(f);
    return ERR_MEM;
  }
  const uint64_t length = FileRead(f, bytes, f->size);
  FileClose(f);
  uint32_t err = DecodeMemory(bytes, length, wantPixels, out);
  MemFree(bytes);
  return err;
}

}  // namespace

uint32_t DecodeImageFileKeyed(const char *path, int32_t *width, int32_t *height, uint32_t **pixels,
                              int32_t *hasAlpha, uint32_t *transparent, const qmCancel &cancel) {
  Decoded d;
  d.cancel = cancel;
  if (uint32_t err = DecodeFile(path, pixels != nullptr, &d)) return err;
  *transparent = d.transparent;
  return HandOut(d, width, height, pixels, hasAlpha, nullptr);
}

// ---- Encoders ----

namespace {

uint32_t WriteWholeFile(const char *path, const uint8_t *bytes, uint64_t length) {
  qmFileHandle *f = FileOpen(path, FILE_MODE_WRITE);
  if (!f) {
    SetPlatformErrorArgument(path);
    return ERR_WRITEFILE;
  }
  const bool ok = FileWrite(f, bytes, length) == length;
  if (!FileClose(f) || !ok) {
    RemoveFailedOutput(path);  // the file made here stays whole or goes
    SetPlatformErrorArgument(path);
    return ERR_WRITEFILE;
  }
  return 0;
}

// A PNG file growing in memory, in blocks of the player's allocator.
struct PngOutput {
  uint8_t *bytes = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;
  int failed = 0;  // out of memory, or past 4 GB
};

void PngWrite(png_structp png, png_bytep data, size_t n) {
  auto *o = static_cast<PngOutput *>(png_get_io_ptr(png));
  if (o->failed) return;
  if (o->length + n > o->capacity) {
    uint64_t capacity = std::max<uint64_t>({o->capacity * 2, o->length + n, 1 << 16});
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
    auto *grown = capacity >= o->length + n ? static_cast<uint8_t *>(MemAlloc(uint32_t(capacity), 0)) : nullptr;
    if (!grown) {
      o->failed = 1;
      return;
    }
    if (o->length) std::memcpy(grown, o->bytes, o->length);
    MemFree(o->bytes);
    o->bytes = grown;
    o->capacity = capacity;
  }
  std::memcpy(o->bytes + o->length, data, n);
  o->length += n;
}

void PngFlush(png_structp) {}

// Compresses the rows one by one (words 0xAARRGGBB, or the stored bytes A, R, G, B), through
// row (room for one row of the file's pixels). cancel stops it between bands of rows: the
// picture may be large enough to take seconds. libpng jumps back here on its own errors; nothing between
// this frame and libpng's holds anything to release.
uint32_t WritePngRows(const uint32_t *pixels, int32_t width, int32_t height, int32_t bytesPerRow, int32_t alpha,
                      int32_t systemOrder, const qmCancel &cancel, uint8_t *row, PngOutput *out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (!png) return ERR_MEM;
  png_infop info = png_create_info_struct(png);
  volatile uint32_t err = ERR_SAVEPNG;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, out, PngWrite, PngFlush);
    png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    const int channels = alpha ? 4 : 3;
    // Where R, G, B and A lie in a word's four bytes.
    const int r = systemOrder ? 1 : 2, g = systemOrder ? 2 : 1, b = systemOrder ? 3 : 0, a = systemOrder ? 0 : 3;
    int32_t y = 0;
    uint32_t stop = 0;
    for (; y < height; y++) {
      if (y % 64 == 0 && (stop = CodecStop(cancel))) break;
      const auto *in = reinterpret_cast<const uint8_t *>(pixels) + int64_t(y) * bytesPerRow;
      uint8_t *o = row;
      for (int32_t x = 0; x < width; x++, in += 4, o += channels) {
        o[0] = in[r];
        o[1] = in[g];
        o[2] = in[b];
        if (alpha) o[3] = in[a];
      }
      png_write_row(png, row);
    }
    if (y < height) {
      err = stop;
    } else {
      png_write_end(png, info);
      err = out->failed ? uint32_t(ERR_MEM) : 0;
    }
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return err;
}

// Rows of words, either 0xAARRGGBB or the stored bytes A, R, G, B.
uint32_t EncodePng(const uint32_t *pixels, int32_t width, int32_t height, int32_t bytesPerRow, int32_t alpha,
                   int32_t systemOrder, const qmCancel &cancel, qmImageData *out) {
  auto *row = static_cast<uint8_t *>(MemAlloc(uint32_t(width) * 4, 0));
  if (!row) return ERR_MEM;
  PngOutput file;
  const uint32_t err = WritePngRows(pixels, width, height, bytesPerRow, alpha, systemOrder, cancel, row, &file);
  MemFree(row);
  if (err) {
    MemFree(file.bytes);
    return err;
  }
  out->bytes = file.bytes;
  out->length = file.length;
  return 0;
}

// libjpeg's errors jump back to the frame that set the jump.
// The compressed bytes growing in memory, in blocks of the player's allocator (PngOutput's
// growth); libjpeg writes through the destination manager at the front.
struct JpegOutput {
  jpeg_destination_mgr manager;
  PngOutput file;
};

constexpr size_t kJpegBlock = 1 << 16;

void JpegBegin(j_compress_ptr) {}

// The block libjpeg filled joins the file; a new one is handed out. A failure (no memory) stops
// the compression through libjpeg's error exit.
boolean JpegFull(j_compress_ptr c) {
  auto *o = reinterpret_cast<JpegOutput *>(c->dest);
  o->file.length += kJpegBlock;
  if (o->file.length + kJpegBlock > o->file.capacity) {
    uint64_t capacity = std::max<uint64_t>(o->file.capacity * 2, o->file.length + kJpegBlock);
    auto *grown = capacity <= UINT32_MAX ? static_cast<uint8_t *>(MemAlloc(uint32_t(capacity), 0)) : nullptr;
    if (!grown) {
      o->file.failed = 1;
      ERREXIT(c, JERR_OUT_OF_MEMORY);
    }
    std::memcpy(grown, o->file.bytes, o->file.length);
    MemFree(o->file.bytes);
    o->file.bytes = grown;
    o->file.capacity = capacity;
  }
  o->manager.next_output_byte = o->file.bytes + o->file.length;
  o->manager.free_in_buffer = kJpegBlock;
  return TRUE;
}

void JpegEnd(j_compress_ptr c) {
  auto *o = reinterpret_cast<JpegOutput *>(c->dest);
  o->file.length += kJpegBlock - o->manager.free_in_buffer;
}

// Compresses the rows one by one into out (its bytes MemAlloc'd; the caller frees them in every
// case), as TurboJPEG's one call would: 4:4:4 at qualities from 90, else 4:2:0; the accurate
// transform from 96. cancel stops it between bands of rows: the picture may be large enough to
// take seconds. libjpeg jumps back here on its own errors; nothing between this frame and
// libjpeg's holds anything to release.
uint32_t WriteJpegRows(const uint32_t *pixels, int32_t width, int32_t height, int32_t bytesPerRow, int32_t quality,
                       int32_t systemOrder, const qmCancel &cancel, JpegOutput *out) {
  jpeg_compress_struct c{};
  JpegFailure failure{};
  c.err = JpegErrors(&failure);
  volatile uint32_t err = ERR_WRITEJPEG;
  if (setjmp(failure.jump) == 0) {
    jpeg_create_compress(&c);
    out->file.bytes = static_cast<uint8_t *>(MemAlloc(kJpegBlock, 0));
    if (!out->file.bytes) {
      jpeg_destroy_compress(&c);
      return ERR_MEM;
    }
    out->file.capacity = kJpegBlock;
    out->manager.next_output_byte = out->file.bytes;
    out->manager.free_in_buffer = kJpegBlock;
    out->manager.init_destination = JpegBegin;
    out->manager.empty_output_buffer = JpegFull;
    out->manager.term_destination = JpegEnd;
    c.dest = &out->manager;
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 4;
    c.in_color_space = systemOrder ? JCS_EXT_XRGB : JCS_EXT_BGRX;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    const int sampling = quality >= 90 ? 1 : 2;  // fine colour detail is kept at high qualities
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = sampling;
    for (int i = 1; i < 3; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    uint32_t stop = 0;
    while (c.next_scanline < c.image_height) {
      if (c.next_scanline % 64 == 0 && (stop = CodecStop(cancel))) break;
      JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE *>(pixels) +
                                          int64_t(c.next_scanline) * bytesPerRow);
      jpeg_write_scanlines(&c, &row, 1);
    }
    if (!stop) jpeg_finish_compress(&c);
    err = stop;
  } else if (out->file.failed) {
    err = ERR_MEM;
  }
  jpeg_destroy_compress(&c);
  return err;
}

uint32_t EncodeJpeg(const uint32_t *pixels, int32_t width, int32_t height, int32_t bytesPerRow, int32_t quality,
                    int32_t systemOrder, const qmCancel &cancel, qmImageData *out) {
  JpegOutput jpeg{};
  const uint32_t err = WriteJpegRows(pixels, width, height, bytesPerRow, std::clamp(quality, 1, 100), systemOrder,
                                     cancel, &jpeg);
  if (err) {
    MemFree(jpeg.file.bytes);
    return err;
  }
  out->bytes = jpeg.file.bytes;
  out->length = jpeg.file.length;
  return 0;
}

}  // namespace

uint32_t EncodeImageData(const char *path, const uint32_t *pixels, int32_t width, int32_t height,
                         int32_t bytesPerRow, int32_t type, int32_t alpha, int32_t quality, int32_t systemOrder,
                         qmImageData *out, const qmCancel &cancel) {
  const uint32_t typeErr = type == IMAGETYPE_JPEG ? ERR_WRITEJPEG : ERR_SAVEPNG;
  if (!pixels || width < 1 || height < 1 || bytesPerRow < width * 4 || (type != IMAGETYPE_PNG && type != IMAGETYPE_JPEG))
    return typeErr;
  if (int64_t(width) * height > kMaxImagePixels) return ERR_MEM;
  qmImageData data = {};
  uint32_t err = type == IMAGETYPE_PNG
                     ? EncodePng(pixels, width, height, bytesPerRow, alpha, systemOrder, cancel, &data)
                     : EncodeJpeg(pixels, width, height, bytesPerRow, quality, systemOrder, cancel, &data);
  if (err) return err;
  if (path) {
    err = WriteWholeFile(path, data.bytes, data.length);
    FreeEncodedImage(&data);
    return err;
  }
  if (out) *out = data;
  else FreeEncodedImage(&data);
  return 0;
}

uint32_t EncodeImageJPEG(qmJpegRequest *request, const qmCancel &cancel) {
  request->data = {};
  return EncodeImageData(nullptr, request->pixels, request->width, request->height, request->bytesPerRow,
                         IMAGETYPE_JPEG, 0, request->quality, 0, &request->data, cancel);
}

void FreeEncodedImage(qmImageData *data) {
  if (!data) return;
  MemFree(data->bytes);
  data->bytes = nullptr;
  data->length = 0;
}

uint32_t SaveImagePNG(const char *path, const uint32_t *pixels, int32_t width, int32_t height, int32_t hasAlpha,
                      const qmCancel &cancel) {
  return EncodeImageData(path, pixels, width, height, width * 4, IMAGETYPE_PNG, hasAlpha, 100, 0, nullptr, cancel);
}

