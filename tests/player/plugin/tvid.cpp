// Test plug-in of a video decoder: it takes files beginning "TVID", then width and height as
// little-endian 16-bit numbers, then one R, G, B triple per picture, each picture filled with
// that colour, 10 pictures a second and no sound.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/videocore/videosource.h"
#include "player/plugin_api.h"

// C linkage and default visibility keep each entry's name unmangled and exported from the .qmp.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Video {
  int32_t width, height;
  std::string colors;  // three bytes a picture
  // Starts at 0 and only NextPacket and SeekVideo move it.
  int32_t next;         // the picture the next packet holds
};

int32_t Pictures(const Video *v) { return int32_t(v->colors.size() / 3); }

}  // namespace

EXPORT int InitPlugin(qmPluginInfo *info, const qmHostTable *, const char *) {
  info->features = PLUGINFEAT_VIDEO;
  info->version = 1;
  info->name = "tvid";
  return 1;
}
EXPORT void ClosePlugin(void) {}

EXPORT void *OpenVideo(const char *file, void *record) {
  FILE *f = std::fopen(file, "rb");
  if (!f) return nullptr;
  uint8_t head[8] = {};
  const bool taken = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, "TVID", 4) == 0;
  // Width and height are little-endian: bytes 0x40, 1 give 320, and 0xF0, 0 give 240. A file
  // shorter than eight bytes or with another head is not taken.
  auto *v = taken ? new Video{head[4] | head[5] << 8, head[6] | head[7] << 8, "", 0} : nullptr;
  char b[256];
  // Everything after the head is colour bytes, read 256 at a time; a trailing partial triple is
  // dropped by Pictures' division.
  while (v)
    if (size_t n = std::fread(b, 1, sizeof b, f)) v->colors.append(b, n);
    else break;
  std::fclose(f);
  if (!v) return nullptr;
  auto *info = static_cast<qmVideoInfo *>(record);
  info->width = v->width;
  info->height = v->height;
  // Each picture lasts 100 ms, so 10 pictures give a duration of 1000.
  info->duration = uint32_t(Pictures(v)) * 100;
  info->pixelFrames = 1;
  info->flags = VIDEOINFO_SEEKABLE;
  return v;
}
EXPORT void CloseVideo(void *h) { delete static_cast<Video *>(h); }
EXPORT int NextPacket(void *h, void *out) {
  auto *v = static_cast<Video *>(h);
  // Returns -1 once every picture has been handed out.
  if (v->next >= Pictures(v)) return -1;
  auto *p = static_cast<qmVideoPacket *>(out);
  // The packet owns this copy of the colour until FreePacket frees it.
  auto *color = static_cast<uint8_t *>(std::malloc(3));
  std::memcpy(color, v->colors.data() + 3 * v->next, 3);
  *p = {color, 0, 3, v->next * 0.1};
  v->next++;
  return 0;
}
EXPORT void FreePacket(void *, void *packet) { std::free(static_cast<qmVideoPacket *>(packet)->data); }
EXPORT int DecodeVideoFrame(void *h, const void *packet, void *out) {
  auto *v = static_cast<Video *>(h);
  const auto *p = static_cast<const qmVideoPacket *>(packet);
  auto *f = static_cast<qmVideoFrame *>(out);
  const auto *rgb = static_cast<const uint8_t *>(p->data);
  for (int32_t i = 0; i < v->width * v->height; i++) {
    uint8_t *px = f->pixels + 4 * i;
    // Each pixel is four bytes: a zero byte, then R, G and B.
    px[0] = 0, px[1] = rgb[0], px[2] = rgb[1], px[3] = rgb[2];
  }
  f->bytesPerRow = v->width * 4;
  f->repeat = 0;
  // Rounds the time back to the picture index: 0.3 s gives 0.3 * 10 + 0.5, truncated to 3.
  f->position = uint32_t(p->timeStamp * 10 + 0.5);
  f->decodeTime = p->timeStamp;
  f->presentTime = -1.0;
  return 0;
}
EXPORT void DecodeAudioFrame(void *, const void *, void *samples) {
  auto *s = static_cast<qmVideoSamples *>(samples);
  s->size = 0;
  // No sound: each audio packet yields zero bytes and is used up at once.
  s->usedUp = 1;
}
EXPORT int SeekVideo(void *h, int64_t ms, uint32_t) {
  auto *v = static_cast<Video *>(h);
  const int64_t at = ms / 100;
  // Converts ms to a picture index and clamps it to the valid range: 250 ms gives 2, a time past
  // the end gives the last picture, and an empty video gives 0.
  v->next = int32_t(at < 0 ? 0 : at >= Pictures(v) ? (Pictures(v) ? Pictures(v) - 1 : 0) : at);
  return 0;
}
EXPORT void FlushAudio(void *) {}
EXPORT void FlushVideo(void *) {}
EXPORT int32_t GetVideoFrames(void *h) { return Pictures(static_cast<Video *>(h)); }
EXPORT const char *GetVideoFormat(void *) { return "Test video"; }
