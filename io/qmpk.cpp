/*
 * Packs a file into a container and unpacks it back: an 8-byte header holding a big-endian magic
 * and four zero bytes, then a zlib stream. Both directions stream through two kBlockSize buffers
 * owned by a PackJob. Each pass reads one block, then runs deflate or inflate until the output
 * buffer is no longer filled, writing each produced chunk. Any failure returns early, and the
 * PackJob destructor closes both files and removes the unfinished target; only a completed run
 * reaches CloseTarget.
 */
#include "io/qmpk.h"

#include <zlib.h>

#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"

namespace {

// Size of each buffer, of each source read and of each output chunk.
constexpr uint32_t kBlockSize = 16384;

// zlib codes not listed here, such as Z_BUF_ERROR, become ERR_UNKNOWN.
uint32_t MapZlibError(int z) {
  switch (z) {
    case Z_VERSION_ERROR: return ERR_ZLIBVERSION;
    case Z_MEM_ERROR: return ERR_MEM;
    case Z_DATA_ERROR: return ERR_ZLIBDATA;
    case Z_STREAM_ERROR: return ERR_ZLIBSTREAM;
    case Z_ERRNO: return ERR_ZLIBIO;
    default: return ERR_UNKNOWN;
  }
}

// Both buffers and files of one run, released together on every way out. A target still open
// then is one the run did not finish (a failure or a quit): it goes, so that no half-written
// file stays behind.
struct PackJob {
  uint8_t *in = nullptr;
  uint8_t *out = nullptr;
  qmFileHandle *source = nullptr;
  qmFileHandle *target = nullptr;
  const char *targetName = nullptr;

  ~PackJob() {
    if (source) FileClose(source);
    if (target) {
      FileClose(target);
      RemoveFailedOutput(targetName);
    }
    MemFree(in);
    MemFree(out);
  }
  // Closes the finished target: 0, or ERR_WRITE (the file removed) when its last bytes failed.
  uint32_t CloseTarget() {
    // The member is cleared first so the destructor cannot close or remove the target a second
    // time.
    qmFileHandle *t = target;
    target = nullptr;
    if (FileClose(t)) return 0;
    RemoveFailedOutput(targetName);
    return ERR_WRITE;
  }
  bool AllocBuffers() {
    in = static_cast<uint8_t *>(MemAlloc(kBlockSize, 0));
    out = static_cast<uint8_t *>(MemAlloc(kBlockSize, 0));
    // When only one allocation succeeds, the destructor frees it.
    return in && out;
  }
};

// For example, magic 0x01020304 gives the bytes 01 02 03 04 00 00 00 00.
void PutMagic(uint8_t *header, uint32_t magic) {
  header[0] = uint8_t(magic >> 24);
  header[1] = uint8_t(magic >> 16);
  header[2] = uint8_t(magic >> 8);
  header[3] = uint8_t(magic);
  for (int i = 4; i < 8; i++) header[i] = 0;
}

}  // namespace

uint32_t PackQMPK(uint32_t magic, const char *source, const char *target, uint64_t *outSize,
                  const qmCancel &cancel) {
  // Zeroed first so it stays 0 on every failure path.
  if (outSize) *outSize = 0;
  PackJob job;
  if (!job.AllocBuffers()) return ERR_MEM;
  SetErrorArgument(source);
  job.source = FileOpen(source, FILE_MODE_READ);
  if (job.source == nullptr) return ERR_READFILE;
  SetErrorArgument(target);
  job.target = FileOpen(target, FILE_MODE_WRITE);
  if (job.target == nullptr) return ERR_WRITEFILE;
  job.targetName = target;

  uint8_t header[8];
  PutMagic(header, magic);
  if (FileWriteBytes(job.target, header, sizeof header) != sizeof header) return ERR_WRITE;

  z_stream zs{};
  int z = deflateInit(&zs, Z_DEFAULT_COMPRESSION);
  if (z != Z_OK) return MapZlibError(z);
  uint32_t code = 0;
  bool finished = false;
  while (!finished && code == 0) {
    // Cancellation is checked once per input block.
    if ((code = PollCancel(cancel))) break;
    uint64_t got = FileReadBytes(job.source, job.in, kBlockSize);
    bool atEnd = FileEof(job.source) != 0;
    // A short read is accepted only at end of file; elsewhere it means the read failed.
    if (got < kBlockSize && !atEnd) {
      code = ERR_READ;
      break;
    }
    // The last block, even an empty one from an empty source, gets Z_FINISH, so the stream is
    // always terminated.
    int flush = atEnd ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = job.in;
    zs.avail_in = uInt(got);
    do {
      zs.next_out = job.out;
      zs.avail_out = kBlockSize;
      z = deflate(&zs, flush);
      if (z == Z_STREAM_ERROR) {
        code = ERR_ZLIBSTREAM;
        break;
      }
      uint64_t produced = kBlockSize - zs.avail_out;
      if (FileWriteBytes(job.target, job.out, produced) != produced) {
        code = ERR_WRITE;
        break;
      }
    } while (zs.avail_out == 0);
    // After Z_FINISH the inner loop stops only when the buffer is left partly empty, that is, once
    // the stream end has been written.
    finished = flush == Z_FINISH;
  }
  deflateEnd(&zs);
  if (code) return code;
  // Counts the header plus the compressed bytes.
  if (outSize) *outSize = job.target->position;
  return job.CloseTarget();
}

uint32_t UnpackQMPK(uint32_t magic, const char *source, const char *target, uint64_t offset, uint64_t *outSize,
                    uint64_t limit, const qmCancel &cancel) {
  if (outSize) *outSize = 0;
  PackJob job;
  if (!job.AllocBuffers()) return ERR_MEM;
  SetErrorArgument(source);
  if (FileOpenRegular(source, &job.source)) return ERR_READFILE;
  // An offset equal to the size passes here and then fails at the magic read.
  if (offset > job.source->size) return ERR_PAKFORMAT;
  FileSeek(job.source, int64_t(offset), FILE_SEEK_START);

  uint8_t header[8];
  if (FileReadBytes(job.source, header, 4) != 4) return ERR_PAKFORMAT;
  uint32_t found = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
  if (found != magic) return ERR_PAKFORMAT;
  // The reserved bytes are not read: a container cut inside them simply has no stream.
  FileSeek(job.source, 4, FILE_SEEK_CURRENT);

  SetErrorArgument(target);
  job.target = FileOpen(target, FILE_MODE_WRITE);
  if (job.target == nullptr) return ERR_WRITEFILE;
  job.targetName = target;

  z_stream zs{};
  int z = inflateInit(&zs);
  if (z != Z_OK) return MapZlibError(z);
  uint32_t code = 0;
  int last = Z_OK;
  // The loop stops at Z_STREAM_END, so any bytes after the stream are never read or checked.
  while (code == 0 && last != Z_STREAM_END) {
    uint64_t got = FileReadBytes(job.source, job.in, kBlockSize);
    if (got < kBlockSize && !FileEof(job.source)) {
      code = ERR_READ;
      break;
    }
    // Reaching end of file before Z_STREAM_END means the stream was cut short.
    if (got == 0) {
      code = ERR_ZLIBDATA;  // the input ended before the stream did
      break;
    }
    zs.next_in = job.in;
    zs.avail_in = uInt(got);
    do {
      if ((code = PollCancel(cancel))) break;  // a small input may inflate for a long time
      zs.next_out = job.out;
      zs.avail_out = kBlockSize;
      last = inflate(&zs, Z_NO_FLUSH);
      if (last == Z_MEM_ERROR) code = ERR_MEM;
      else if (last == Z_DATA_ERROR || last == Z_NEED_DICT) code = ERR_ZLIBDATA;
      if (code) break;
      uint64_t produced = kBlockSize - zs.avail_out;
      // position never exceeds limit, so this subtraction cannot wrap. For example, limit 100,
      // position 90 and produced 16 gives 16 > 10, which is rejected before anything is written.
      if (produced > limit - job.target->position) {
        code = ERR_PAKFORMAT;
        break;
      }
      if (FileWriteBytes(job.target, job.out, produced) != produced) {
        code = ERR_WRITE;
        break;
      }
    } while (zs.avail_out == 0 && last != Z_STREAM_END);
  }
  inflateEnd(&zs);
  if (code) return code;
  if (outSize) *outSize = job.target->position;
  return job.CloseTarget();
}
