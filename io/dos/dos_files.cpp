/*
 * Keeps the dos library's file and directory objects and its per-player state. OpenFileObject maps
 * a dos mode to a file access, replaces any object open under a handle-less id, opens the file,
 * records its size and registers the object. CloseFileObject and CloseDirectoryObject undo that
 * registration and free the memory. ReadTextLine and ReadLineFromObject read one text line in
 * cancelable pieces and keep the object's position in step with the handle's. FreeDosObjects tears
 * down open files, temporary files, string-file windows and directory objects.
 */
#include "io/dos/dos_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/memory.h"
#include "platform/path.h"
#include "platform/fileops.h"
#include "platform/vfile.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/errreport.h"
#include "runtime/objdata.h"
#include "runtime/objlist.h"
#include "runtime/rttags.h"
#include "runtime/vnames.h"
#include "runtime/auxlib.h"
#include "runtime/vm/vm_api.h"

namespace {

// Message number passed to GetErrorText for the status line shown while a file opens.
constexpr int32_t kMessageOpeningFile = 286;

qmFileObject *AsFile(qmObjectHeader *h) { return reinterpret_cast<qmFileObject *>(h); }

// A named file that would block an open for writing (a FIFO without a reader, a socket).
bool WouldBlockWriting(const char *name) {
  // Chunk names are never checked on disk and never block.
  if (IsChunkName(name)) return false;
  char buffer[kMaxPathLength + 1];
  char *converted = ToFileSystemPath(NormalizePath(name, buffer));
  struct stat st;
  // Any failure of conversion or stat counts as not blocking, which leaves the open to report its
  // own error.
  bool blocks = converted && stat(converted, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  MemFree(converted);
  return blocks;
}

}  // namespace

qmDosState *GetDosState(VmState *L) {
  qmPlayerContext *ctx = GetPlayerContext(L);
  // Null when the VM has no player context.
  return ctx ? ctx->dos : nullptr;
}

uint32_t FindFileObject(VmState *L, const qmObjectId *id, qmFileObject **out) {
  *out = FindFileObject(ObjectRegistryOf(L), id);
  // A missing object gives MissingObjectError's code for this id, with ERR_FINDFILE as its base.
  return *out ? 0 : MissingObjectError(id, ERR_FINDFILE);
}

uint32_t CloseFileObject(VmState *L, qmFileObject *f) {
  // The object is unregistered before its handle closes and its data and memory are freed. Only
  // the close result decides between 0 and ERR_WRITE.
  RemoveObject(L, &f->header);
  int ok = FileClose(f->file);
  FreeObjectDataList(L, static_cast<qmObjectData *>(f->header.userData));
  MemFree(f);
  return ok ? 0 : uint32_t(ERR_WRITE);
}

uint32_t OpenFileForReading(const char *name, qmFileHandle **out) {
  SetErrorArgument(name);
  uint32_t code = FileOpenRegular(name, out);
  // A memory shortage passes through. Every other open failure becomes ERR_READFILE, with the name
  // already set as the error argument.
  if (code == ERR_MEM) return code;
  return code ? uint32_t(ERR_READFILE) : 0;
}

uint32_t OpenFileObject(VmState *L, const qmObjectId *id, const char *name, int32_t mode, qmFileObject **out) {
  int32_t access;
  switch (mode) {
    case DOS_MODE_READ: access = FILE_MODE_READ; break;
    case DOS_MODE_WRITE: access = FILE_MODE_WRITE; break;
    case DOS_MODE_READWRITE: access = FILE_MODE_READWRITE; break;
    default: return ERR_WRONGUSAGE;
  }
  // The mode is checked before the name, and both before any old object is closed, so bad
  // arguments leave an open file alone.
  if (name[0] == 0) return ERR_WRONGUSAGE;
  // A handle-less id names at most one object, so the old file is closed before the new one is
  // registered under the same id.
  if (!id->handle) {
    qmFileObject *old = AsFile(FindObject(L, QMTYPE_FILE, id));
    if (old) CloseFileObject(L, old);
  }
  PrintStatusMessage(GetErrorText(kMessageOpeningFile), name, 1);
  SetErrorArgument(name);
  qmFileHandle *h = nullptr;
  if (access == FILE_MODE_READ) {
    if (uint32_t code = OpenFileForReading(name, &h)) return code;
  } else {
    // FIFOs and sockets are refused before opening, so the open cannot block; any refusal or
    // failure gives ERR_WRITEFILE.
    if (WouldBlockWriting(name) || (h = FileOpen(name, access)) == nullptr) return ERR_WRITEFILE;
  }
  FileSeek(h, 0, FILE_SEEK_END);
  // The size is the value returned by the seek back to the start, made after seeking to the end;
  // the handle is left at position 0.
  uint64_t size = FileSeek(h, 0, FILE_SEEK_START);
  auto *f = static_cast<qmFileObject *>(MemAlloc(sizeof(qmFileObject), 1));
  if (f == nullptr) {
    FileClose(h);
    return ERR_MEM;
  }
  SetObjectHeader(&f->header, QMTYPE_FILE, id);
  f->openMode = mode;
  f->access = access;
  f->size = size;
  f->file = h;
  // On a failed registration the handle is closed and the memory freed, so nothing is left
  // half-made.
  if (uint32_t code = AddObject(L, &f->header)) {
    FileClose(h);
    MemFree(f);
    return code;
  }
  PrintDoneMessage();
  *out = f;
  return 0;
}

void CloseDirectoryObject(VmState *L, qmDirectoryObject *d) {
  RemoveObject(L, &d->header);
  UnlockVirtualPath(d->lock);
  FreeObjectDataList(L, static_cast<qmObjectData *>(d->header.userData));
  MemFree(d);
}

uint32_t ReadTextLine(qmFileHandle *h, uint64_t max, const qmCancel &cancel, std::string *line, bool *any) {
  // Read in pieces of some megabytes with the cancel polled before each: a line of a gigabyte
  // takes seconds.
  constexpr uint64_t kPiece = uint64_t(16) << 20;
  line->clear();
  *any = false;
  for (uint64_t got = 0; got < max;) {
    if (uint32_t code = PollCancel(cancel)) return code;
    char *bytes = nullptr;
    // Each piece asks for at most 16 MiB and never for more than remains of max.
    const uint64_t want = std::min(kPiece, max - got), n = FileReadLine(h, want, &bytes);
    if (n == 0) break;
    *any = true;
    got += n;
    // A piece ending in a line feed completes the line, and the feed is dropped.
    const bool ended = bytes[n - 1] == '\n';
    line->append(bytes, size_t(ended ? n - 1 : n));
    // A full piece without a feed means the line goes on. A shorter piece means the data ran out.
    if (ended || n < want) break;
  }
  // Carriage returns are rare: the line is only compacted from the first one on.
  const size_t cr = line->find('\r');
  // Every carriage return from the first one on is removed, not only one before the end.
  if (cr != std::string::npos) line->erase(std::remove(line->begin() + ptrdiff_t(cr), line->end(), '\r'), line->end());
  return 0;
}

uint32_t ReadLineFromObject(qmFileObject *f, const qmCancel &cancel, std::string *line) {
  // The object's position advances by however far the handle moved, even when the read was
  // cancelled.
  uint64_t before = f->file->position;
  // A file that shrank under us ends the line where its data does; with no byte at all the
  // read fell short, as every other read that finds the data gone.
  bool any;
  // max is what the object's size says remains, so a line never reads past f->size.
  const uint32_t code = ReadTextLine(f->file, f->size - f->position, cancel, line, &any);
  f->position += f->file->position - before;
  if (code) return code;
  return any ? 0 : uint32_t(ERR_READ);
}

void FreeDosObjects(VmState *L) {
  while (qmObjectHeader *h = FirstObject(L, QMTYPE_FILE)) CloseFileObject(L, AsFile(h));
  if (qmDosState *dos = GetDosState(L)) {
    // Every recorded temporary file is deleted, whether GetTempFileName or a program copy made it.
    for (const qmDosTempFile &t : dos->tempFiles) RemoveFile(t.path.c_str());
    dos->tempFiles.clear();
    // Each string file's memory window is unregistered and its registry reference dropped before
    // the map is cleared.
    for (auto &[window, ref] : dos->stringFiles) {
      UnregisterMemoryWindow(window);
      vm_unref(L, VM_REGISTRYINDEX, ref);
    }
    dos->stringFiles.clear();
  }
  while (qmObjectHeader *h = FirstObject(L, QMTYPE_DIRECTORY))
    CloseDirectoryObject(L, reinterpret_cast<qmDirectoryObject *>(h));
}
