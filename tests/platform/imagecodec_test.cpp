// The platform's picture codecs: JPEG, TIFF and GIF decoding against PIL's decoding of the same
// files, broken files, and PNG and JPEG encoding read back by PIL.
#include "platform/imagecodec.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/process.h"
#include "runtime/errcodes.h"
#include "tests/media/image/image_test_util.h"

namespace {

// A file decoded as the loader decodes it, or, for its alpha plane, its bytes as a block of
// memory.
uint32_t DecodeFileAt(const char *path, const qmImageData *, int32_t *width, int32_t *height, uint32_t **pixels,
                      int32_t *hasAlpha, uint8_t **alphaPlane) {
  if (!alphaPlane) {
    uint32_t transparent = 0;
    return DecodeImageFileKeyed(path, width, height, pixels, hasAlpha, &transparent);
  }
  std::FILE *f = std::fopen(path, "rb");
  if (!f) return ERR_READFILE;
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
  std::fclose(f);
  return DecodeImageMemory(bytes.data(), bytes.size(), width, height, pixels, hasAlpha, alphaPlane);
}

class ImageCodec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    made_ = RunPeer("codecs " + dir_->path()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "the picture peer (python3-pil, netpbm) is missing";
  }
  static std::string Path(const std::string &name) { return *dir_ / name; }
  static TempDir *dir_;
  static bool made_;
};
TempDir *ImageCodec::dir_ = nullptr;
bool ImageCodec::made_ = false;

TEST_F(ImageCodec, DecodesLikePil) {
  struct Case {
    const char *name;
    int tolerance;  // colour steps
    int minAlpha;   // colours compared from this alpha on
  } cases[] = {
      // JPEG: the same library's decoder; CMYK is converted by each side's own rule.
      {"rgb.jpg", 0, 0}, {"grey.jpg", 0, 0}, {"progressive.jpg", 0, 0}, {"subsampled.jpg", 0, 0},
      {"cmyk.jpg", 1, 0},
      // TIFF: libtiff multiplies by alpha, which is undone here.
      {"rgb_raw.tif", 0, 0}, {"rgb_lzw.tif", 0, 0}, {"rgba.tif", 2, 64}, {"grey_raw.tif", 0, 0},
      {"palette.tif", 0, 0}, {"bigendian.tif", 0, 0},
      // GIF: the colour of a transparent pixel is nobody's business.
      {"plain.gif", 0, 0}, {"interlaced.gif", 0, 0}, {"transparent.gif", 0, 1}, {"anim.gif", 0, 0},
      // PNG (what the clipboard carries): exact, alpha and a palette's transparent entry kept.
      {"png_rgb.png", 0, 0}, {"png_rgba.png", 0, 1}, {"png_palette.png", 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Path(c.name);
    PeerPicture ref;
    ASSERT_TRUE(ReadReference(file.substr(0, file.rfind('.')) + ".ref", &ref));
    int32_t w = 0, h = 0, alpha = -1;
    uint32_t *pixels = nullptr;
    ASSERT_EQ(DecodeFileAt(file.c_str(), nullptr, &w, &h, &pixels, &alpha, nullptr), 0u);
    EXPECT_EQ(alpha, ref.alpha);
    EXPECT_TRUE(SamePixels(pixels, w, h, ref, c.tolerance, c.minAlpha));
    // The alpha plane, when asked for, takes the alpha bytes out of the words.
    uint32_t *bare = nullptr;
    uint8_t *plane = nullptr;
    ASSERT_EQ(DecodeFileAt(file.c_str(), nullptr, &w, &h, &bare, &alpha, &plane), 0u);
    EXPECT_EQ(plane != nullptr, ref.alpha != 0);
    for (int64_t i = 0; plane && i < int64_t(w) * h; i++) {
      ASSERT_EQ(plane[i], pixels[i] >> 24);
      ASSERT_EQ(bare[i], pixels[i] & 0xFFFFFF);
    }
    MemFree(plane);
    MemFree(bare);
    MemFree(pixels);
    // The probe allocates nothing.
    int32_t pw = 0, ph = 0, palpha = -1;
    ASSERT_EQ(DecodeFileAt(file.c_str(), nullptr, &pw, &ph, nullptr, &palpha, nullptr), 0u);
    EXPECT_EQ(pw, ref.width);
    EXPECT_EQ(ph, ref.height);
    EXPECT_EQ(palpha, ref.alpha);
  }
}

TEST_F(ImageCodec, FailedAllocationsFreeEverything) {
  for (const char *name : {"rgb.jpg", "cmyk.jpg", "rgba.tif", "transparent.gif"}) {
    for (uint64_t n = 1; n <= 6; n++) {
      SCOPED_TRACE(std::string(name) + " allocation " + std::to_string(n));
      SetMemAllocFailure(n);
      int32_t w = 0, h = 0, alpha = 0;
      uint32_t *pixels = nullptr;
      uint8_t *plane = nullptr;
      const uint32_t err = DecodeFileAt(Path(name).c_str(), nullptr, &w, &h, &pixels, &alpha, &plane);
      const bool used = MemAllocFailureUsed();
      SetMemAllocFailure(0);
      if (!used) {
        EXPECT_EQ(err, 0u);
        MemFree(pixels);
        MemFree(plane);
        break;
      }
      // Some allocations of the file layer fall back to another way and the picture comes.
      if (err) {
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(plane, nullptr);
      }
      MemFree(pixels);
      MemFree(plane);
    }
  }
}

TEST_F(ImageCodec, BrokenFilesFailCleanly) {
  const std::string jpeg = ReadWholeFile(Path("rgb.jpg"));
  const std::string tiff = ReadWholeFile(Path("rgb_lzw.tif"));
  const std::string gif = ReadWholeFile(Path("interlaced.gif"));
  std::string hugeGif = gif;
  hugeGif[6] = hugeGif[7] = hugeGif[8] = hugeGif[9] = char(0xFF);  // a 65535 x 65535 screen
  std::string hugeJpeg = jpeg;
  for (size_t i = 0; i + 8 < hugeJpeg.size(); i++)
    if (uint8_t(hugeJpeg[i]) == 0xFF && uint8_t(hugeJpeg[i + 1]) == 0xC0) {  // SOF0: height, width
      hugeJpeg.replace(i + 5, 4, "\x7F\xFF\x7F\xFF");
      break;
    }
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"jpeg cut in its header", jpeg.substr(0, 30)},
      {"jpeg of 32767 x 32767 in a few bytes", hugeJpeg},
      {"tiff cut in its directory", tiff.substr(0, 12)},
      {"tiff cut in its strips", tiff.substr(0, tiff.size() / 3)},
      {"gif cut before its picture", gif.substr(0, 13)},
      {"gif cut in its picture", gif.substr(0, gif.size() / 2)},
      {"gif of 65535 x 65535 in a few bytes", hugeGif},
      {"no picture at all", "GIF89a"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("broken"), c.bytes);
    int32_t w = -1, h = -1, alpha = -1;
    uint32_t *pixels = nullptr;
    EXPECT_NE(DecodeFileAt(Path("broken").c_str(), nullptr, &w, &h, &pixels, &alpha, nullptr), 0u);
    EXPECT_EQ(pixels, nullptr);
  }
  int32_t w, h, alpha;
  uint32_t *pixels = nullptr;
  EXPECT_EQ(DecodeFileAt(Path("missing.jpg").c_str(), nullptr, &w, &h, &pixels, &alpha, nullptr), ERR_READFILE);

  // A JPEG cut in its scan is shown as far as it goes, as the system's decoder shows it: the
  // rows it holds match the whole picture's.
  uint32_t *whole = nullptr;
  ASSERT_EQ(DecodeFileAt(Path("rgb.jpg").c_str(), nullptr, &w, &h, &whole, &alpha, nullptr), 0u);
  WriteFile(Path("cut.jpg"), jpeg.substr(0, jpeg.size() * 2 / 3));
  int32_t cw = 0, ch = 0;
  ASSERT_EQ(DecodeFileAt(Path("cut.jpg").c_str(), nullptr, &cw, &ch, &pixels, &alpha, nullptr), 0u);
  EXPECT_EQ(cw, w);
  EXPECT_EQ(ch, h);
  EXPECT_EQ(std::vector<uint32_t>(pixels, pixels + 8 * w), std::vector<uint32_t>(whole, whole + 8 * w));
  MemFree(pixels);
  MemFree(whole);
}

// A little-endian TIFF of 8-bit RGB: the header, the first strip's bytes as given, the
// directory and the strip lists after them. The other strips are declared as large as the first
// and placed where the file has them, or past its end, so that the declared picture and the
// bytes held can disagree.
struct TiffLayout {
  uint32_t width, height, rowsPerStrip;
  uint16_t compression;
  std::string firstStrip;
  bool othersHeld = true;     // the other strips repeat the first's bytes in the file
  uint32_t firstShift = 0;    // moves the first strip's offset on by this much
};
std::string MakeTiff(const TiffLayout &t) {
  const uint32_t strips = (t.height + t.rowsPerStrip - 1) / t.rowsPerStrip;
  const uint32_t count = uint32_t(t.firstStrip.size());
  std::string f = "II*";
  f += '\0';
  auto put = [](std::string *to, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) *to += char(v >> (8 * i));
  };
  const uint32_t held = t.othersHeld ? strips : 1;
  const uint32_t bpsAt = 8 + count * held, offsetsAt = bpsAt + 6, countsAt = offsetsAt + 4 * strips,
                 ifdAt = countsAt + 4 * strips;
  put(&f, ifdAt, 4);
  for (uint32_t i = 0; i < held; i++) f += t.firstStrip;
  put(&f, 8, 2), put(&f, 8, 2), put(&f, 8, 2);  // bits per sample
  for (uint32_t i = 0; i < strips; i++)
    put(&f, i == 0 ? 8 + t.firstShift : i < held ? 8 + i * count : 0x40000000u + i * count, 4);
  for (uint32_t i = 0; i < strips; i++) put(&f, count, 4);
  const struct {
    uint16_t tag, type;
    uint32_t count, value;
  } entries[] = {
      {256, 4, 1, t.width},          {257, 4, 1, t.height},          {258, 3, 3, bpsAt},
      {259, 3, 1, t.compression},    {262, 3, 1, 2},                 {273, 4, strips, strips > 1 ? offsetsAt : 8 + t.firstShift},
      {277, 3, 1, 3},                {278, 4, 1, t.rowsPerStrip},    {279, 4, strips, strips > 1 ? countsAt : count},
  };
  put(&f, uint32_t(std::size(entries)), 2);
  for (const auto &e : entries) put(&f, e.tag, 2), put(&f, e.type, 2), put(&f, e.count, 4), put(&f, e.value, 4);
  put(&f, 0, 4);
  return f;
}

// A TIFF that declares more picture than it holds fails before the picture is made, however
// large the declared picture: a strip past the file's end, or fewer stored bytes than the
// rows need even at the compression's best ratio. One that holds its picture loads.
TEST(ImageCodecTiff, DeclaredPictureMustBeHeld) {
  TempDir dir;
  const std::string rows(4 * 3 * 2, char(0x40));  // two rows of 4 pixels, uncompressed
  std::string lzw = "\x80";                      // an LZW clear code and little else
  lzw += std::string(40, '\0');
  struct Case {
    const char *name;
    TiffLayout layout;
    uint32_t expected;
  } cases[] = {
      {"whole picture in one strip", {4, 2, 2, 1, rows}, 0},
      {"whole picture in many strips", {4, 64, 2, 1, rows}, 0},
      {"first of many strips held, the rest past the end", {4, 2048, 2, 1, rows, false}, ERR_LOADPICTURE2},
      {"one strip placed past the end", {4, 2, 2, 1, rows, true, 100000}, ERR_LOADPICTURE2},
      {"45 x 2031616 in one uncompressed strip of 5580 bytes", {45, 2031616, 2031616, 1, std::string(5580, 'x')},
       ERR_LOADPICTURE2},
      {"lzw strip far too small for its rows", {45, 2031616, 2031616, 5, lzw}, ERR_LOADPICTURE2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "declared.tif", MakeTiff(c.layout));
    int32_t w = -1, h = -1, alpha = -1;
    uint32_t *pixels = nullptr;
    EXPECT_EQ(DecodeFileAt((dir / "declared.tif").c_str(), nullptr, &w, &h, &pixels, &alpha, nullptr),
              c.expected);
    if (c.expected == 0) {
      ASSERT_NE(pixels, nullptr);
      EXPECT_EQ(w, int32_t(c.layout.width));
      EXPECT_EQ(h, int32_t(c.layout.height));
      EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0x404040u);
      EXPECT_EQ(pixels[size_t(w) * h - 1] & 0xFFFFFFu, 0x404040u);
    } else {
      EXPECT_EQ(pixels, nullptr);
    }
    MemFree(pixels);
  }
}

// A picture with every kind of pixel: smooth colour, edges and partial alpha.
std::vector<uint32_t> TestPicture(int32_t w, int32_t h) {
  std::vector<uint32_t> p(size_t(w) * h);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++)
      p[size_t(y) * w + x] = uint32_t((x * 9 + y) & 255) << 24 | uint32_t(x * 255 / w) << 16 |
                             uint32_t(y * 255 / h) << 8 | uint32_t(((x / 8 + y / 8) & 1) * 200);
  return p;
}

TEST_F(ImageCodec, EncodedPicturesReadBackInPil) {
  const int32_t w = 61, h = 35;
  std::vector<uint32_t> pixels = TestPicture(w, h);
  struct Case {
    const char *name;
    int32_t type, alpha, quality;
    double meanError;  // per colour channel; PIL's own encoder at the same settings: 0.5 and 10.3
  } cases[] = {
      {"alpha.png", IMAGETYPE_PNG, 1, 100, 0},
      {"opaque.png", IMAGETYPE_PNG, 0, 100, 0},
      {"q95.jpg", IMAGETYPE_JPEG, 0, 95, 1},
      {"q50.jpg", IMAGETYPE_JPEG, 0, 50, 11},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Through memory, written by the test, and straight to a file: the same bytes.
    qmImageData data = {};
    ASSERT_EQ(EncodeImageData(nullptr, pixels.data(), w, h, w * 4, c.type, c.alpha, c.quality, 0, &data), 0u);
    ASSERT_EQ(EncodeImageData(Path(c.name).c_str(), pixels.data(), w, h, w * 4, c.type, c.alpha, c.quality, 0,
                              nullptr),
              0u);
    EXPECT_EQ(ReadWholeFile(Path(c.name)), std::string(reinterpret_cast<char *>(data.bytes), data.length));
    FreeEncodedImage(&data);
    PeerPicture ref;
    ASSERT_TRUE(PeerDecode(Path(c.name), Path("back.ref"), &ref));
    std::vector<uint32_t> expect = pixels;
    if (!c.alpha)
      for (auto &p : expect) p &= 0xFFFFFF;
    EXPECT_EQ(ref.alpha, c.alpha);
    if (c.meanError == 0) {
      EXPECT_TRUE(SamePixels(expect.data(), w, h, ref));
    } else {
      ASSERT_EQ(ref.width, w);
      double sum = 0;
      for (int64_t i = 0; i < int64_t(w) * h; i++)
        for (int k = 0; k < 3; k++)
          sum += std::abs(int(expect[i] >> (16 - 8 * k) & 255) - int(uint8_t(ref.rgba[4 * i + k])));
      EXPECT_LE(sum / (3.0 * w * h), c.meanError);
    }
  }
  // The stored byte order (alpha, red, green, blue) gives the same PNG.
  std::vector<uint32_t> stored(pixels.size());
  for (size_t i = 0; i < pixels.size(); i++) stored[i] = __builtin_bswap32(pixels[i]);
  ASSERT_EQ(EncodeImageData(Path("stored.png").c_str(), stored.data(), w, h, w * 4, IMAGETYPE_PNG, 1, 100, 1, nullptr),
            0u);
  EXPECT_EQ(ReadWholeFile(Path("stored.png")), ReadWholeFile(Path("alpha.png")));
  // A request's length is its own field.
  qmJpegRequest request = {pixels.data(), w, h, w * 4, 80, {}};
  ASSERT_EQ(EncodeImageJPEG(&request), 0u);
  EXPECT_GT(request.data.length, 100u);
  int32_t dw = 0, dh = 0, dalpha = -1;
  uint32_t *back = nullptr;
  EXPECT_EQ(DecodeImageMemory(request.data.bytes, request.data.length, &dw, &dh, &back, &dalpha, nullptr), 0u);
  EXPECT_EQ(dw, w);
  EXPECT_EQ(dalpha, 0);
  MemFree(back);
  FreeEncodedImage(&request.data);
  EXPECT_EQ(SaveImagePNG((dir_->path() + "/no/such/folder/x.png").c_str(), pixels.data(), w, h, 1), ERR_WRITEFILE);
}

// PNG pictures in memory are read row by row, and come out as libpng's whole-picture reader
// gives them (the way they were read before): every colour type and depth, a tRNS entry as
// alpha, a file's gamma, sRGB chunk or none (a 16-bit file without one is taken as linear).
// The same picture interlaced reads the same: libpng's whole-picture reader got the 16-bit
// interlaced ones wrong (python's PIL reads each pair alike), so its reading of the plain file
// is what both are compared with.
TEST_F(ImageCodec, PngKindsReadAsLibpngsWholePictureReader) {
  const std::string dir = Path("pngkinds");
  ASSERT_EQ(RunPeer("pngkinds " + dir), 0);
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    const std::string plain = entry.path();
    if (plain.find("_adam7") != std::string::npos) continue;
    const std::string bytes = ReadWholeFile(plain);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) << plain;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> expect(size_t(image.width) * image.height);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, expect.data(), int32_t(image.width) * 4, nullptr)) << plain;
    png_image_free(&image);
    if (!alpha)
      for (auto &p : expect) p &= 0xFFFFFF;
    for (const std::string &file : {plain, plain.substr(0, plain.size() - 4) + "_adam7.png"}) {
      SCOPED_TRACE(std::filesystem::path(file).filename().string());
      files++;
      const std::string data = ReadWholeFile(file);
      int32_t w = 0, h = 0, hasAlpha = -1;
      uint32_t *pixels = nullptr;
      ASSERT_EQ(DecodeImageMemory(reinterpret_cast<const uint8_t *>(data.data()), data.size(), &w, &h, &pixels,
                                  &hasAlpha, nullptr),
                0u);
      EXPECT_EQ(w, int32_t(image.width));
      EXPECT_EQ(h, int32_t(image.height));
      EXPECT_EQ(hasAlpha, alpha ? 1 : 0);
      int differ = 0;
      for (size_t i = 0; i < expect.size(); i++) differ += pixels[i] != expect[i];
      EXPECT_EQ(differ, 0) << "first pixel " << std::hex << pixels[0] << " against " << expect[0];
      MemFree(pixels);
    }
  }
  EXPECT_EQ(files, 28);
}

// A quit stops the in-memory PNG reader at its next band of rows (the clipboard may hold a
// picture that takes seconds to inflate): the abort code and no pixels. A broken or cut file
// still fails as a broken picture, and the same bytes read whole without the quit.
TEST_F(ImageCodec, AQuitStopsThePngReader) {
  const int32_t w = 70, h = 200;
  std::vector<uint32_t> pixels = TestPicture(w, h);
  qmImageData png{};
  ASSERT_EQ(EncodeImageData(nullptr, pixels.data(), w, h, w * 4, IMAGETYPE_PNG, 1, 100, 0, &png), 0u);
  int32_t dw = 0, dh = 0, alpha = -1;
  uint32_t *back = nullptr;
  RequestQuit();
  const uint32_t cut = DecodeImageMemory(png.bytes, png.length, &dw, &dh, &back, &alpha, nullptr);
  ClearQuitRequest();
  EXPECT_EQ(cut, ERR_USERABORT);
  EXPECT_EQ(back, nullptr);
  ASSERT_EQ(DecodeImageMemory(png.bytes, png.length, &dw, &dh, &back, &alpha, nullptr), 0u);
  EXPECT_EQ(std::vector<uint32_t>(back, back + size_t(w) * h), pixels);
  MemFree(back);
  // Cut in the header, in the data, in the last data chunk's checksum; the end chunk alone
  // missing is no fault to the reader (nor was it to libpng's whole-picture reader).
  const struct {
    uint64_t keep;
    uint32_t code;
  } cuts[] = {{20, ERR_LOADPICTURE2}, {60, ERR_LOADPICTURE2}, {png.length / 2, ERR_LOADPICTURE2},
              {png.length - 13, ERR_LOADPICTURE2}, {png.length - 12, 0}};
  for (const auto &c : cuts) {
    SCOPED_TRACE("cut to " + std::to_string(c.keep) + " bytes");
    back = nullptr;
    EXPECT_EQ(DecodeImageMemory(png.bytes, c.keep, &dw, &dh, &back, &alpha, nullptr), c.code);
    EXPECT_EQ(back != nullptr, c.code == 0);
    MemFree(back);
  }
  FreeEncodedImage(&png);
}

// A quit stops the PNG writer between rows (a big picture takes seconds to compress): no file,
// and the code that ends the script.
TEST_F(ImageCodec, AQuitStopsThePngWriter) {
  const int32_t w = 70, h = 200;
  std::vector<uint32_t> pixels = TestPicture(w, h);
  RequestQuit();
  const uint32_t cut = EncodeImageData(Path("cut.png").c_str(), pixels.data(), w, h, w * 4, IMAGETYPE_PNG, 1, 100, 0,
                                       nullptr);
  ClearQuitRequest();
  EXPECT_EQ(cut, ERR_USERABORT);
  EXPECT_NE(access(Path("cut.png").c_str(), F_OK), 0);
  EXPECT_EQ(EncodeImageData(Path("whole.png").c_str(), pixels.data(), w, h, w * 4, IMAGETYPE_PNG, 1, 100, 0, nullptr),
            0u);
}

}  // namespace
