/*
 * Opens read-only locks on files and folders and reads them. LockPath normalises the name,
 * converts it to the file system's spelling and resolves it to an absolute path, then keeps that
 * path with an open folder stream or file descriptor. ExamineLock and CheckDirectoryLock read from
 * what the lock holds. ExamineNextEntry walks the folder stream, rebuilding each entry's full path
 * in entryPath and its read-in name in entryName, both overwritten at every call. Permission bits
 * convert both ways through one shared table.
 */
#include "platform/dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "platform/errorarg.h"
#include "platform/memory.h"
#include "platform/path.h"
#include "platform/systemtext.h"
#include "runtime/errcodes.h"

namespace {

struct ModeBit {
  uint32_t attr;
  uint32_t mode;
};
// Each row pairs a FILEATTR_ bit with its permission bit, so both conversions walk the same table;
// mode 0754 gives the three USR bits, READ_GRP, EXECUTE_GRP and READ_OTH.
constexpr ModeBit kModeBits[] = {
    {FILEATTR_READ_USR, 0400},    {FILEATTR_WRITE_USR, 0200}, {FILEATTR_EXECUTE_USR, 0100},
    {FILEATTR_READ_GRP, 040},     {FILEATTR_WRITE_GRP, 020},  {FILEATTR_EXECUTE_GRP, 010},
    {FILEATTR_READ_OTH, 04},      {FILEATTR_WRITE_OTH, 02},   {FILEATTR_EXECUTE_OTH, 01},
};

}  // namespace

uint32_t ProtectionFromMode(uint32_t mode) {
  uint32_t bits = 0;
  for (const auto &b : kModeBits)
    if (mode & b.mode) bits |= b.attr;
  return bits;
}

uint32_t ModeFromProtection(uint32_t bits) {
  // FILEATTR_NORMAL overrides every other bit: FILEATTR_NORMAL together with FILEATTR_EXECUTE_USR
  // still gives 0644.
  if (bits & FILEATTR_NORMAL) return 0644;
  uint32_t mode = 0;
  for (const auto &b : kModeBits)
    if (bits & b.attr) mode |= b.mode;
  return mode;
}

void FileInfoFromStat(const struct stat *st, qmFileInfo *info) {
  info->isDirectory = S_ISDIR(st->st_mode) ? 1 : 0;
  // st_size is signed, so a negative value is stored as 0.
  info->size = st->st_size > 0 ? static_cast<uint64_t>(st->st_size) : 0;
  info->protection = ProtectionFromMode(st->st_mode);
  info->accessTime = static_cast<int64_t>(st->st_atime);
  info->modifyTime = static_cast<int64_t>(st->st_mtime);
  info->changeTime = static_cast<int64_t>(st->st_ctime);
}

qmLock *LockPath(const char *path, int32_t mode) {
  if (mode == QMOS_LOCK_WRITE) {
    DebugPrintf("QMOS_LOCK_WRITE unsupported.\n");
    return nullptr;
  }
  if (!path) return nullptr;
  char buffer[kMaxPathLength + 1];
  // An empty path becomes "." so that the lock lands on the current folder.
  const char *normal = NormalizePath(*path ? path : ".", buffer);
  char *converted = ToFileSystemPath(normal);
  // When the conversion gives nothing, the normalised name is used as it is; realpath allocates
  // its result, which is released with std::free below, not MemFree.
  char *absolute = realpath(converted ? converted : normal, nullptr);
  MemFree(converted);
  if (!absolute) return nullptr;

  qmLock *lock = nullptr;
  struct stat st;
  size_t length = std::strlen(absolute);
  if (stat(absolute, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) &&
      (lock = static_cast<qmLock *>(MemAlloc(sizeof(qmLock), 1)))) {
    // Set before anything can fail, so that UnlockPath on a half-built lock closes no descriptor.
    lock->fd = -1;
    lock->pathLength = length;
    lock->path = static_cast<char *>(MemAlloc(static_cast<uint32_t>(length + 1), 0));
    // Room for the path, one "/", up to 256 name bytes and the terminating zero.
    lock->entryPath = static_cast<char *>(MemAlloc(static_cast<uint32_t>(length + 258), 0));
    bool opened = false;
    if (lock->path && lock->entryPath) {
      std::memcpy(lock->path, absolute, length + 1);
      if (S_ISDIR(st.st_mode)) opened = (lock->dir = opendir(absolute)) != nullptr;
      else opened = (lock->fd = open(absolute, O_RDONLY | O_CLOEXEC)) >= 0;
    }
    // A failed allocation or open goes through UnlockPath, which frees whatever was already made.
    if (!opened) {
      UnlockPath(lock);
      lock = nullptr;
    }
  }
  std::free(absolute);
  return lock;
}

void UnlockPath(qmLock *lock) {
  if (!lock) return;
  if (lock->dir) closedir(lock->dir);
  if (lock->fd >= 0) close(lock->fd);
  MemFree(lock->path);
  MemFree(lock->entryPath);
  MemFree(lock);
}

int ExamineLock(qmLock *lock, qmFileInfo *info) {
  struct stat st;
  // When fstat fails, info is left untouched and 0 is still returned.
  int rc = lock->dir ? fstat(dirfd(lock->dir), &st) : fstat(lock->fd, &st);
  if (rc == 0) FileInfoFromStat(&st, info);
  return 0;
}

uint32_t CheckDirectoryLock(qmLock *lock, uint32_t *isDirectory) {
  if (lock->dir) {
    *isDirectory = 1;
    return 0;
  }
  char name[kMaxPathLength + 1];
  // The error argument is the read-in path, or the raw path when the read-in one does not fit.
  SetPlatformErrorArgument(GetLockPath(lock, name) ? name : lock->path);
  return ERR_NOTADIR;
}

int ExamineNextEntry(qmLock *lock, void *, const char **name, uint32_t *isDirectory,
                     qmFileInfo *info) {
  if (!lock->dir) return 0;
  while (dirent *entry = readdir(lock->dir)) {
    const char *raw = entry->d_name;
    if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
    // Entry names are at most 255 bytes; the buffer has room for the path, "/" and 256 more.
    std::memcpy(lock->entryPath, lock->path, lock->pathLength);
    size_t at = lock->pathLength;
    // A separator is added only when the path does not already end in "/", so the root "/" gives
    // "/name".
    if (at == 0 || lock->entryPath[at - 1] != '/') lock->entryPath[at++] = '/';
    size_t rawLength = strnlen(raw, 256);
    std::memcpy(lock->entryPath + at, raw, rawLength);
    lock->entryPath[at + rawLength] = 0;
    struct stat st;
    if (stat(lock->entryPath, &st) != 0) continue;  // vanished since the listing, or a dead link
    TextFromSystem(raw, lock->entryName, sizeof lock->entryName);  // twice 255 bytes fit
    if (name) *name = lock->entryName;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
    if (info) FileInfoFromStat(&st, info);
    return 1;
  }
  return 0;
}

void EndDirectoryScan(void *) {}

int GetLockPath(qmLock *lock, char *buffer) {
  return TextFromSystem(lock->path, buffer, kMaxPathLength + 1) == 0 ? 1 : 0;
}
