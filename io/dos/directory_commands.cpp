// The dos library's handlers of names, directories, attributes, programs, environment;
// lib_dos.cpp keeps the command table.
#include "io/dos/directory_commands.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/scene.h"
#include "io/dos/dos_files.h"
#include "io/dos/filenames.h"
#include "io/dos/dosargs.h"
#include "platform/env.h"
#include "platform/fileops.h"
#include "platform/launch.h"
#include "platform/memory.h"
#include "platform/path.h"
#include "platform/process.h"
#include "runtime/applet.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/vm/vm_api.h"
#include "runtime/vnames.h"

namespace {

// Sets the attribute keys of an examined file in the table on the stack top.
void SetAttributeFields(VmState *L, const qmFileInfo &info) {
  // type is 1 for a directory and 0 otherwise; directories get no size field.
  SetFieldNumber(L, "type", info.isDirectory ? 1 : 0);
  if (!info.isDirectory) SetFieldNumber(L, "size", double(info.size));
  SetFieldNumber(L, "flags", info.protection);
  // One buffer serves both dates, each formatted and stored before the next overwrites it.
  char date[kDosDateTextSize];
  FormatDateText(info.modifyTime, date);
  SetFieldString(L, "time", date);
  FormatDateText(info.accessTime, date);
  SetFieldString(L, "lastaccesstime", date);
}

// A lock that unlocks itself.
struct Locked {
  // Null when the path could not be locked; the destructor passes it to UnlockVirtualPath either
  // way.
  qmVirtualLock *lock;
  explicit Locked(const char *name) : lock(LockVirtualPath(name, 0)) {}
  ~Locked() { UnlockVirtualPath(lock); }
};
}  // namespace

uint32_t DosExists(VmState *L) {
  CheckArgCount(L, 1, 1);
  // The name comes from ResolveLinkedFileArg rather than straight from the stack, so it may differ
  // from the text the script passed.
  const char *name = ResolveLinkedFileArg(L, 1, 0, nullptr);
  Locked l(name);
  // 1 only for a non-empty name that could be locked; nothing is examined, so a lock alone counts
  // as existence.
  vm_pushnumber(L, name[0] && l.lock ? 1 : 0);
  return 1;
}

uint32_t DosFileSize(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *name = vm_checkstring(L, 1, nullptr);
  Locked l(name);
  qmFileInfo info{};
  // -1 covers every failure: an empty name, no lock, or an examine error.
  if (!name[0] || !l.lock || ExamineVirtualPath(l.lock, &info)) vm_pushnumber(L, -1);
  else vm_pushnumber(L, double(info.size));
  return 1;
}

uint32_t DosIsDirectory(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *name = vm_checkstring(L, 1, nullptr);
  // Set before locking so that ERR_LOCK2 and the examine error carry this name.
  SetErrorArgument(name);
  Locked l(name);
  if (!l.lock) return ERR_LOCK2;
  qmFileInfo info{};
  // Any examine failure is reported as ERR_WRONGUSAGE, not as the examine's own code.
  if (ExamineVirtualPath(l.lock, &info)) return ERR_WRONGUSAGE;
  vm_pushnumber(L, info.isDirectory ? 1 : 0);
  return 1;
}

uint32_t DosGetFileAttributes(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *name = ResolveLinkedFileArg(L, 1, 0, nullptr);
  // From here on the resolved name is used through this owned copy rather than the returned
  // pointer.
  std::string resolved = name;
  SetErrorArgument(name);
  Locked l(resolved.c_str());
  if (!l.lock) return ERR_LOCK2;
  qmFileInfo info{};
  if (uint32_t code = ExamineVirtualPath(l.lock, &info)) return code;
  char absolute[kChunkNameSize] = {};
  bool isVirtual = IsVirtual(resolved.c_str());
  // Virtual names skip GetVirtualLockName. For other names, a failure to get the absolute name
  // gives ERR_LOCK2 before any table is pushed.
  if (!isVirtual && !GetVirtualLockName(l.lock, absolute, sizeof absolute)) return ERR_LOCK2;
  vm_newtable(L);
  // A file linked into the applet keeps the name the script knows it by: its inner chunk name
  // is of no use elsewhere and would tell where the applet lies.
  SetFieldString(L, "path", isVirtual ? vm_tostring(L, 1) : absolute);
  SetFieldNumber(L, "virtual", isVirtual ? 1 : 0);
  SetAttributeFields(L, info);
  return 1;
}

namespace {

// A date-text field of the table at t into times[index]: 0, or ERR_INVALIDDATE.
uint32_t DateField(VmState *L, const char *key, int64_t *times, int index, bool *given) {
  // The table is read at stack position 2, where DosSetFileAttributes takes it.
  PushOptionField(L, 2, key);
  // An absent or nil field leaves times[index] and given unchanged.
  if (vm_type(L, -1) == VM_TNIL) {
    vm_pop(L, 1);
    return 0;
  }
  size_t len;
  const char *text = vm_checkstring_field(L, -1, &len, key);
  qmDate date{};
  // The text must both parse and convert. The field is popped before either failure returns
  // ERR_INVALIDDATE.
  bool ok = ParseDateText(text, len, &date) && DateToTime(&date, times, index);
  vm_pop(L, 1);
  if (!ok) return ERR_INVALIDDATE;
  *given = true;
  return 0;
}

}  // namespace

uint32_t DosSetFileAttributes(VmState *L) {
  CheckArgCount(L, 2, 2);
  const char *name = vm_checkstring(L, 1, nullptr);
  // Virtual names are refused before the table is even checked.
  if (IsVirtual(name)) return ERR_WRONGUSAGE;
  vm_checktable(L, 2);
  SetErrorArgument(name);
  Locked l(name);
  if (!l.lock) return ERR_LOCK2;
  qmFileInfo info{};
  // The examine supplies the current times, so a date missing from the table keeps its old value.
  if (uint32_t code = ExamineVirtualPath(l.lock, &info)) return code;
  int found = 0;
  uint32_t flags = 0;
  GetFieldUInt(L, 2, "flags", &flags, &found);
  // Protection is written before any date is parsed. A bad date afterwards returns an error but
  // leaves the new flags in place.
  if (found && !SetProtection(name, flags)) return ERR_SETFILEATTR;
  // Index 0 holds the access time and index 1 the modification time, matching the indexes
  // DateField receives below.
  int64_t times[2] = {info.accessTime, info.modifyTime};
  bool given = false;
  if (uint32_t code = DateField(L, "time", times, 1, &given)) return code;
  if (uint32_t code = DateField(L, "lastaccesstime", times, 0, &given)) return code;
  // Both dates are written in one call, and only when at least one field was given.
  if (given && !SetFileDate(name, times)) return ERR_SETFILEDATE;
  return 0;
}

uint32_t DosReadDirectory(VmState *L) {
  CheckArgCount(L, 3, 4);
  const char *path = vm_checkstring(L, 1, nullptr);
  vm_checktable(L, 2);
  vm_checktable(L, 3);
  bool sort = vm_optflag(L, 4, true);
  SetErrorArgument(path);
  Locked l(path);
  if (!l.lock) return ERR_LOCK2;
  uint32_t isDir = 0;
  // A non-zero code from the directory check ends the call before anything is listed.
  if (uint32_t code = CheckVirtualDirectory(l.lock, &isDir)) return code;
  std::vector<std::string> files, dirs;
  const char *name;
  uint32_t entryIsDir = 0;
  // A folder of a million entries takes seconds to list and store: a quit is heard between
  // runs of entries.
  constexpr size_t kEntriesPerPoll = 1 << 14;
  const qmCancel cancel = CommandCancel(L);
  // n starts at 1, so cancel is polled after every 16384th entry rather than before the first.
  for (size_t n = 1; ExamineNextVirtualEntry(l.lock, &name, &entryIsDir, nullptr); n++) {
    (entryIsDir ? dirs : files).emplace_back(name);
    if (n % kEntriesPerPoll == 0)
      if (uint32_t code = PollCancel(cancel)) return code;
  }
  // The script's "<" on two names is strcmp; sorting here gives the order Sort would.
  if (sort) {
    std::sort(files.begin(), files.end(), [](auto &a, auto &b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
    std::sort(dirs.begin(), dirs.end(), [](auto &a, auto &b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
  }
  // Stack position 2 receives the files and 3 the directories. Each list is stored from index 0
  // and closed by an empty string at index size; two files fill 0 and 1, with "" at 2.
  for (int t = 2; t <= 3; t++) {
    const std::vector<std::string> &list = t == 2 ? files : dirs;
    for (size_t i = 0; i < list.size(); i++) {
      // Polls before storing index 16383, 32767 and so on. A cancel there leaves the table partly
      // filled.
      if (i % kEntriesPerPoll == kEntriesPerPoll - 1)
        if (uint32_t code = PollCancel(cancel)) return code;
      vm_pushstring(L, list[i].c_str());
      vm_rawseti(L, t, int(i));
    }
    vm_pushstring(L, "");
    vm_rawseti(L, t, int(list.size()));
  }
  // Returns the counts of files and directories; the closing empty strings are not counted.
  vm_pushnumber(L, double(files.size()));
  vm_pushnumber(L, double(dirs.size()));
  return 2;
}

uint32_t DosOpenDirectory(VmState *L) {
  CheckArgCount(L, 2, 2);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  const char *path = vm_checkstring(L, 2, nullptr);
  // An id without a handle first closes any directory object already open under it; an id with a
  // handle never closes one.
  if (!id.handle)
    if (auto *old = reinterpret_cast<qmDirectoryObject *>(FindObject(L, QMTYPE_DIRECTORY, &id)))
      CloseDirectoryObject(L, old);
  SetErrorArgument(path);
  qmVirtualLock *lock = LockVirtualPath(path, 0);
  if (!lock) return ERR_LOCK2;
  uint32_t isDir = 0;
  // Each failure after locking unlocks the path. Only once AddObject succeeds does d own the lock,
  // and CloseDirectoryObject then releases it.
  if (uint32_t code = CheckVirtualDirectory(lock, &isDir)) {
    UnlockVirtualPath(lock);
    return code;
  }
  auto *d = static_cast<qmDirectoryObject *>(MemAlloc(sizeof(qmDirectoryObject), 1));
  if (!d) {
    UnlockVirtualPath(lock);
    return ERR_MEM;
  }
  SetObjectHeader(&d->header, QMTYPE_DIRECTORY, &id);
  d->lock = lock;
  if (uint32_t code = AddObject(L, &d->header)) {
    UnlockVirtualPath(lock);
    MemFree(d);
    return code;
  }
  // Only a handle-less id returns no value. Otherwise the object pointer is pushed for the script
  // to pass back.
  if (!id.handle) return 0;
  vm_pushlightuserdata(L, d);
  return 1;
}

uint32_t DosNextDirectoryEntry(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmDirectoryObject *d;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_DIRECTORY, ERR_FINDDIR, &d)) return code;
  // After the listing ends once, later calls return nothing without asking the lock again.
  if (d->done) return 0;
  const char *name;
  uint32_t isDir = 0;
  qmFileInfo info{};
  // On the end of the listing, done is set and no value is pushed; an entry pushes one table.
  if (!ExamineNextVirtualEntry(d->lock, &name, &isDir, &info)) {
    d->done = 1;
    return 0;
  }
  vm_newtable(L);
  SetFieldString(L, "name", name);
  SetAttributeFields(L, info);
  return 1;
}

uint32_t DosCloseDirectory(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmDirectoryObject *d;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_DIRECTORY, ERR_FINDDIR, &d)) return code;
  // Unregisters the object, unlocks its path and frees it, so the script's reference must not be
  // used again.
  CloseDirectoryObject(L, d);
  return 0;
}

uint32_t DosMakeDirectory(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *path = vm_checkstring(L, 1, nullptr);
  // An empty path is refused; otherwise MakePath's code is returned unchanged.
  if (!path[0]) return ERR_WRONGUSAGE;
  return MakePath(path);
}

uint32_t DosChangeDirectory(VmState *L) {
  CheckArgCount(L, 1, 1);
  // SetCurrentDir's returned block is freed unused, and the handler returns 0 whatever happened.
  MemFree(SetCurrentDir(vm_checkstring(L, 1, nullptr)));
  return 0;
}

uint32_t DosGetCurrentDirectory(VmState *L) {
  CheckArgCount(L, 0, 0);
  char buffer[kMaxPathLength + 1] = {};
  // "." resolves to the folder itself, named without a trailing slash like every other path.
  if (!GetFullPath(".", buffer, sizeof buffer)) buffer[0] = 0;
  vm_pushstring(L, buffer);
  return 1;
}

uint32_t DosFullPath(VmState *L) {
  CheckArgCount(L, 2, 2);
  std::string dir = vm_checkstring(L, 1, nullptr);
  const char *name = vm_checkstring(L, 2, nullptr);
  // A separator is added only between a non-empty directory and the name: "a" and "b" give "a/b",
  // "a/" and "b" give "a/b", and "" and "b" give "b".
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  dir += name;
  vm_pushlstring(L, dir.data(), dir.size());
  return 1;
}

uint32_t DosPathPart(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *path = vm_checkstring(L, 1, nullptr);
  // Virtual names are refused.
  if (IsVirtual(path)) return ERR_WRONGUSAGE;
  const char *end = GetPathPart(path);
  // When GetPathPart stops on a separator, that separator is kept in the result.
  if (*end == '/' || *end == '\\') end++;
  vm_pushlstring(L, path, size_t(end - path));
  return 1;
}

uint32_t DosFilePart(VmState *L) {
  CheckArgCount(L, 1, 1);
  char shown[kChunkNameSize];
  vm_pushstring(L, ChunkDisplayName(vm_checkstring(L, 1, nullptr), shown, sizeof shown));
  return 1;
}

uint32_t DosRename(VmState *L) {
  CheckArgCount(L, 2, 2);
  const char *from = vm_checkstring(L, 1, nullptr);
  const char *to = vm_checkstring(L, 2, nullptr);
  if (!from[0] || !to[0] || IsVirtual(from) || IsVirtual(to)) return ERR_WRONGUSAGE;
  // The directory part of from is kept. to contributes only what ChunkDisplayName gives for it,
  // the part DosFilePart shows, so the file is renamed in place.
  std::string target(from, size_t(GetPathPart(from) - from));
  char shown[kChunkNameSize];
  std::string newPart = ChunkDisplayName(to, shown, sizeof shown);
  // A trailing ':' also needs no added slash.
  if (!target.empty() && target.back() != '/' && target.back() != '\\' && target.back() != ':') target += '/';
  target += newPart;
  // Set last, so a failing RenameFile reports the source name.
  SetErrorArgument(from);
  return RenameFile(from, target.c_str()) ? 0 : uint32_t(ERR_RENAME);
}

uint32_t DosMatchPattern(VmState *L) {
  CheckArgCount(L, 2, 2);
  const char *s = vm_checkstring(L, 1, nullptr);
  const char *list = vm_checkstring(L, 2, nullptr);
  vm_pushnumber(L, MatchPatternList(list, s));
  return 1;
}

uint32_t DosGetVolumeInfo(VmState *L) {
  CheckArgCount(L, 2, 2);
  const char *volume = vm_checkstring(L, 1, nullptr);
  // kind 1 asks for free bytes; any other value returns the used bytes.
  uint32_t kind = vm_checkinteger(L, 2);
  if (!volume[0]) return ERR_WRONGUSAGE;
  uint64_t freeBytes = 0, usedBytes = 0;
  // A failing space query returns its code and pushes nothing.
  if (uint32_t code = uint32_t(QueryVolumeSpace(volume, &freeBytes, &usedBytes))) return code;
  vm_pushnumber(L, double(kind == 1 ? freeBytes : usedBytes));
  return 1;
}

uint32_t DosGetVolumeName(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *path = vm_checkstring(L, 1, nullptr);
  if (!path[0]) return ERR_WRONGUSAGE;
  char buffer[kMaxPathLength + 1] = {};
  // The buffer starts zeroed, so if ReadVolumeName writes nothing, an empty string is pushed.
  ReadVolumeName(path, buffer);
  vm_pushstring(L, buffer);
  return 1;
}

uint32_t DosGetTempFileName(VmState *L) {
  CheckArgCount(L, 0, 0);
  qmDosState *dos;
  if (uint32_t code = Dos(L, &dos)) return code;
  char buffer[kMaxPathLength + 1];
  // A name that cannot be made gives ERR_WRITEFILE and nothing is recorded.
  if (!TempFileName(buffer)) return ERR_WRITEFILE;
  // Recorded with an empty virtual name so that FreeDosObjects removes the file at cleanup.
  dos->tempFiles.push_back({buffer, ""});
  vm_pushstring(L, buffer);
  return 1;
}

namespace {

// A program linked into the applet (or any virtual file) runs from a private copy made once.
uint32_t ProgramCopy(VmState *L, const char *virtualName, std::string *path) {
  qmDosState *dos;
  if (uint32_t code = Dos(L, &dos)) return code;
  // A copy already made for this virtual name during this session is reused, so a program is
  // extracted once.
  for (const qmDosTempFile &t : dos->tempFiles)
    if (t.virtualName == virtualName) {
      *path = t.path;
      return 0;
    }
  char temp[kMaxPathLength + 1];
  // The entry is pushed before extraction, so even a failed or partial copy is deleted by
  // FreeDosObjects.
  if (!MakeTempChunkFileName(temp, virtualName)) return ERR_WRITEFILE;
  dos->tempFiles.push_back({temp, virtualName});
  if (uint32_t code = ExtractChunkToFile(virtualName, temp)) {
    dos->tempFiles.back().virtualName.clear();  // a failed copy is never reused; the next call copies anew
    return code;
  }
  // Private to this user, and runnable.
  SetProtection(temp, FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_EXECUTE_USR);
  *path = temp;
  return 0;
}

// While Execute's program runs the events are pumped, a short wait at a time, so that the
// window stays drawn and a quit ends the wait (and the script) rather than the program.
int KeepWaitingForProgram(void *ud) {
  auto *L = static_cast<VmState *>(ud);
  const qmPlayerContext *ctx = GetPlayerContext(L);
  // Returns 1 to keep waiting and 0 once a quit arrives. The player's event wait is used when
  // there is one, with a plain sleep of 10000 otherwise.
  if (ctx && ctx->waitEvents) return ctx->waitEvents(L, 10) == ERR_USERABORT ? 0 : 1;
  return SleepUnlessQuit(10000) ? 0 : 1;
}

uint32_t ExecuteProgram(VmState *L, int async) {
  CheckArgCount(L, 1, 2);
  const char *line = vm_checkstring(L, 1, nullptr);
  bool reset = vm_optflag(L, 2, true);
  if (!line[0]) return ERR_WRONGUSAGE;
  std::string program;
  const char *rest;
  // A quoted program name may hold spaces but must be closed. Otherwise the name ends at the first
  // space or tab, so the line "a b" c gives program a b with rest c.
  if (line[0] == '"') {
    const char *close = std::strchr(line + 1, '"');
    if (!close) return ERR_WRONGUSAGE;
    program.assign(line + 1, size_t(close - line - 1));
    rest = close + 1;
  } else {
    size_t n = std::strcspn(line, " \t");
    program.assign(line, n);
    rest = line + n;
  }
  while (*rest == ' ' || *rest == '\t') rest++;
  // The program name is resolved like other file arguments. A virtual result is replaced by a real
  // temporary copy, because a virtual file cannot be launched directly.
  std::string path = ResolveLinkedFile(GetAppletRecord(L), program.c_str(), 0, nullptr);
  if (IsVirtual(path.c_str())) {
    std::string copy;
    if (uint32_t code = ProgramCopy(L, path.c_str(), &copy)) return code;
    path = copy;
  }
  const qmProgramWait wait{KeepWaitingForProgram, L};
  // Arguments are passed only when something follows the program name; an empty rest gives null.
  uint32_t code = LaunchProgram(path.c_str(), *rest ? rest : nullptr, async, &wait);
  qmScene *scene = GetScene(L);
  // Display input is reset after launching unless the second argument is false. This happens even
  // when the launch failed, and only when a display is current.
  if (reset && scene->current) ResetDisplayInput(scene, scene->current);
  return code;
}

}  // namespace

// DosExecute passes async 0 and DosRun passes 1; all other handling is shared in ExecuteProgram.
uint32_t DosExecute(VmState *L) { return ExecuteProgram(L, 0); }
uint32_t DosRun(VmState *L) { return ExecuteProgram(L, 1); }

uint32_t DosGetEnv(VmState *L) {
  CheckArgCount(L, 1, 1);
  // Two values are pushed: the flag tells an unset variable (0) from one set to an empty string
  // (1).
  char *value = GetEnvVar(vm_checkstring(L, 1, nullptr));
  vm_pushstring(L, value ? value : "");
  vm_pushnumber(L, value ? 1 : 0);
  MemFree(value);
  return 2;
}

uint32_t DosSetEnv(VmState *L) {
  CheckArgCount(L, 2, 2);
  // Both names are checked before the call, and SetEnvVar's code is returned as is.
  return SetEnvVar(vm_checkstring(L, 1, nullptr), vm_checkstring(L, 2, nullptr));
}

uint32_t DosUnsetEnv(VmState *L) {
  CheckArgCount(L, 1, 1);
  return UnsetEnvVar(vm_checkstring(L, 1, nullptr));
}
