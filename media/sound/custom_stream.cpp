/*
 * Keeps the PCM queue behind a custom stream. CreateCustomStream wraps a qmCustomStream in a
 * qmSound of kind SNDKIND_CUSTOM whose length is open-ended. QueueCustomBuffer appends copies of
 * the script's PCM to the tail. ReadCustomStream takes frames from the head on the refill side and
 * marks drained buffers done rather than freeing them, so the next QueueCustomBuffer frees them.
 * Every walk of the list except FreeCustomStream's happens under the stream's mutex.
 */
#include "media/sound/custom_stream.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "media/sound/stream.h"
#include "platform/mutex.h"
#include "runtime/errcodes.h"

uint32_t CreateCustomStream(uint32_t rate, int32_t format, qmSound **out) {
  *out = nullptr;
  auto *s = static_cast<qmSound *>(std::calloc(1, sizeof(qmSound)));
  auto *c = new (std::nothrow) qmCustomStream{};
  if (!s || !c) {
    std::free(s);
    delete c;
    return ERR_MEM;
  }
  c->mutex = MutexCreate();
  if (!c->mutex) {
    std::free(s);
    delete c;
    return ERR_SEMAPHORE;
  }
  c->rate = rate;
  c->format = format;
  c->bytesPerFrame = FormatBytesPerFrame(format);
  // Only the two 16-bit formats give 16 bits. Channels follow from the frame size: 4 bytes per
  // frame at 16 bits gives 4 * 8 / 16 = 2.
  c->bits = format == SMPFMT_MONO16 || format == SMPFMT_STEREO16 ? 16 : 8;
  c->channels = c->bytesPerFrame * 8 / c->bits;
  c->refillPending = 1;
  s->kind = SNDKIND_CUSTOM;
  s->custom = c;
  s->rate = rate;
  s->bits = c->bits;
  s->channels = c->channels;
  s->bytesPerFrame = c->bytesPerFrame;
  s->flags = AUDIOFMT_SIGNED;
  s->format = format;
  s->framesPerPacket = 1;
  s->bytesPerPacket = c->bytesPerFrame;
  s->frames = s->packets = UINT32_MAX;  // open-ended
  s->mode = 1;
  s->seekable = 0;
  *out = s;
  return 0;
}

void FreeCustomStream(qmCustomStream *c) {
  // Walks and frees the list without taking the mutex, then frees the mutex itself.
  for (qmCustomBuffer *b = c->head; b;) {
    qmCustomBuffer *n = b->next;
    std::free(b);
    b = n;
  }
  MutexFree(c->mutex);
  delete c;
}

void ClearCustomStream(qmCustomStream *c) {
  MutexLock(c->mutex);
  for (qmCustomBuffer *b = c->head; b;) {
    qmCustomBuffer *n = b->next;
    std::free(b);
    b = n;
  }
  c->head = c->tail = nullptr;
  c->delivered = 0;
  c->refillPending = 1;
  MutexUnlock(c->mutex);
}

uint32_t QueueCustomBuffer(qmCustomStream *c, const uint8_t *pcm, uint32_t frames) {
  // Null pcm gives a record with no payload and a null data pointer, which the readers treat as
  // the end entry.
  size_t bytes = pcm ? size_t(frames) * c->bytesPerFrame : 0;
  auto *b = static_cast<qmCustomBuffer *>(std::calloc(1, sizeof(qmCustomBuffer) + bytes));
  if (!b) return ERR_MEM;
  if (pcm) {
    b->data = reinterpret_cast<uint8_t *>(b + 1);
    std::memcpy(b->data, pcm, bytes);
    b->bytes = uint32_t(bytes);
    b->frames = frames;
  }
  MutexLock(c->mutex);
  // Readers only mark buffers done, so this is where drained buffers are freed, under the same
  // lock as the append.
  while (c->head && c->head->done) {
    qmCustomBuffer *n = c->head->next;
    std::free(c->head);
    c->head = n;
  }
  // If every buffer was done the list is now empty, and tail would still point at a freed record.
  if (!c->head) c->tail = nullptr;
  if (c->tail) c->tail->next = b;
  else c->head = b;
  c->tail = b;
  c->delivered += frames;
  MutexUnlock(c->mutex);
  return 0;
}

uint64_t CustomStreamQueuedFrames(qmCustomStream *c, bool *endQueued) {
  uint64_t n = 0;
  *endQueued = false;
  MutexLock(c->mutex);
  for (qmCustomBuffer *b = c->head; b; b = b->next)
    if (!b->data) *endQueued = true;
    else if (!b->done) n += b->frames - b->consumed;
  MutexUnlock(c->mutex);
  return n;
}

uint64_t ReadCustomStream(qmCustomStream *c, void *buffer, uint64_t frames, int *end) {
  auto *out = static_cast<uint8_t *>(buffer);
  uint64_t done = 0;
  *end = 0;
  MutexLock(c->mutex);
  for (qmCustomBuffer *b = c->head; b && done < frames; b = b->next) {
    if (b->done) continue;
    if (!b->data) {  // the end entry
      *end = 1;
      MutexUnlock(c->mutex);
      return done;
    }
    // Copies as much of this buffer as still fits. With 300 frames left and 100 still wanted, it
    // copies 100 and leaves 200 for the next read.
    uint64_t n = b->frames - b->consumed;
    if (n > frames - done) n = frames - done;
    std::memcpy(out + done * c->bytesPerFrame, b->data + size_t(b->consumed) * c->bytesPerFrame,
                n * c->bytesPerFrame);
    b->consumed += uint32_t(n);
    done += n;
    if (b->consumed == b->frames) b->done = 1;
  }
  MutexUnlock(c->mutex);
  // A dry queue plays silence until the script hands over more.
  std::memset(out + done * c->bytesPerFrame, c->format == SMPFMT_MONO8U || c->format == SMPFMT_STEREO8U ? 128 : 0,
              (frames - done) * c->bytesPerFrame);
  // Unless the end entry was met, the whole request is reported, silence included.
  return frames;
}
