// The "dos" library: its command and constant tables, its start and end, the helpers its
// handler files share (dosargs.h), and the handlers of virtual and packed files, checksums,
// patches and serialised tables. The other handlers are file_commands.cpp,
// directory_commands.cpp and copy_commands.cpp; its services and engine work are the
// dos_*.cpp files.
#include "io/dos/lib_dos.h"

#include <new>

#include "io/dos/copy_commands.h"
#include "io/dos/directory_commands.h"
#include "io/dos/checksum.h"
#include "io/dos/filewalk.h"
#include "io/dos/dos_files.h"
#include "io/dos/dos_serialize.h"
#include "io/dos/dosargs.h"
#include "io/dos/file_commands.h"
#include "io/qmpk.h"
#include "platform/vfile.h"
#include "runtime/auxlib.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/vm/vm_api.h"
#include "runtime/vnames.h"

// The library's state, or null for a finaliser at shut-down after the free (ERR_WRONGUSAGE).
uint32_t Dos(VmState *L, qmDosState **out) {
  *out = GetDosState(L);
  // Handlers return this code directly, so a handler that runs after FreeDosLibrary fails with
  // ERR_WRONGUSAGE instead of using a null state.
  return *out ? 0 : uint32_t(ERR_WRONGUSAGE);
}

// The file object named by argument i; for reading or writing, one opened that way.
uint32_t FileArg(VmState *L, int i, qmFileObject **out) {
  return GetObjectArg(L, i, QMTYPE_FILE, ERR_FINDFILE, out);
}
uint32_t ReadableFileArg(VmState *L, int i, qmFileObject **out) {
  if (uint32_t code = FileArg(L, i, out)) return code;
  // A read-write object passes both this check and WritableFileArg; only an object opened for
  // writing alone is refused here.
  return (*out)->access == FILE_MODE_WRITE ? uint32_t(ERR_WRITEONLY) : 0;
}
uint32_t WritableFileArg(VmState *L, int i, qmFileObject **out) {
  if (uint32_t code = FileArg(L, i, out)) return code;
  // The same check as above in reverse: only an object opened for reading alone is refused.
  return (*out)->access == FILE_MODE_READ ? uint32_t(ERR_READONLY) : 0;
}

// The virtual names are the chunk names that MakeChunkName and MakeMemoryChunkName build below.
bool IsVirtual(const char *name) { return IsChunkName(name) != 0; }

// True when the program is to stop: the End command, a close request or a quit signal.
bool QuitRequested(VmState *L) { return vm_endrequested(L) != 0; }

// Calls the function at stack position fn with the table on the stack top (popped) under the
// callback bracket; leaves its one result on the stack. 0 or the callback's error.
uint32_t CallWithTable(VmState *L, int fn) {
  // The copy of the function is pushed and then moved below the table, which gives function then
  // argument, the order a call with one argument and one result needs.
  vm_pushvalue(L, fn);
  vm_insert(L, -2);
  return CallCommandCallback(L, 1, 1);
}

namespace {

// ---- virtual and packed files ----

uint32_t DosDefineVirtualFile(VmState *L) {
  CheckArgCount(L, 4, 4);
  const char *container = vm_checkstring(L, 1, nullptr);
  int64_t offset, length;
  // A number that NumberToInt64 cannot convert is ERR_WRONGUSAGE.
  if (!NumberToInt64(vm_checknumber(L, 2), &offset) || !NumberToInt64(vm_checknumber(L, 3), &length))
    return ERR_WRONGUSAGE;
  const char *display = vm_checkstring(L, 4, nullptr);
  // These checks make the unsigned casts below exact: zero or negative length, a negative offset
  // and an empty container name are all refused.
  if (length <= 0 || offset < 0 || !container[0]) return ERR_WRONGUSAGE;
  char name[kChunkNameSize];
  // The offset, length and container are held only in the returned name; no library state is kept
  // for it.
  if (!MakeChunkName(display, name, sizeof name, uint64_t(offset), uint64_t(length), 0, container))
    return ERR_WRONGUSAGE;
  vm_pushstring(L, name);
  return 1;
}

uint32_t DosDefineVirtualFileFromString(VmState *L) {
  CheckArgCount(L, 2, 2);
  size_t len;
  vm_checkstring(L, 1, &len);
  const char *display = vm_checkstring(L, 2, nullptr);
  if (len == 0) return ERR_WRONGUSAGE;
  qmDosState *dos;
  if (uint32_t code = Dos(L, &dos)) return code;
  // The window reads the string's own bytes; the registry reference keeps them alive.
  vm_pushvalue(L, 1);
  const char *bytes = vm_tostring(L, -1);
  int ref = vm_ref(L, VM_REGISTRYINDEX);
  int32_t window = RegisterMemoryWindow(bytes, len);
  char name[kChunkNameSize];
  // On failure each step is undone in reverse (the window if one was made, then the registry
  // reference), so neither is left behind.
  if (window == 0 || !MakeMemoryChunkName(display, name, sizeof name, window, len, bytes)) {
    if (window) UnregisterMemoryWindow(window);
    vm_unref(L, VM_REGISTRYINDEX, ref);
    return ERR_WRONGUSAGE;
  }
  // stringFiles maps each window number to its registry reference; the undefine handler releases
  // windows only through this map.
  dos->stringFiles[window] = ref;
  vm_pushstring(L, name);
  return 1;
}

uint32_t DosUndefineVirtualStringFile(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *name = vm_checkstring(L, 1, nullptr);
  qmChunkName parsed;
  // Only memory chunk names are accepted, so a name from DefineVirtualFile gets ERR_WRONGUSAGE
  // here.
  if (!ParseChunkName(name, &parsed) || !parsed.memory) return ERR_WRONGUSAGE;
  qmDosState *dos;
  if (uint32_t code = Dos(L, &dos)) return code;
  // Only windows this library defined are released; a name made up by the script finds none.
  auto it = parsed.reference > 0 && parsed.reference <= INT32_MAX ? dos->stringFiles.find(int32_t(parsed.reference))
                                                                   : dos->stringFiles.end();
  if (it == dos->stringFiles.end()) return ERR_WRONGUSAGE;
  // If unregistering fails, the reference and the map entry stay, so the string they keep alive
  // stays as well.
  if (uint32_t code = UnregisterMemoryWindow(it->first)) return code;
  vm_unref(L, VM_REGISTRYINDEX, it->second);
  dos->stringFiles.erase(it);
  return 0;
}

uint32_t DosCompressFile(VmState *L) {
  CheckArgCount(L, 2, 2);
  const char *source = vm_checkstring(L, 1, nullptr);
  const char *target = vm_checkstring(L, 2, nullptr);
  uint64_t size = 0;
  // The size that PackQMPK stores is pushed as the result; CommandCancel(L) passes the command's
  // cancel handle to the packer.
  if (uint32_t code = PackQMPK(kMagicQMPK, source, target, &size, CommandCancel(L))) return code;
  vm_pushnumber(L, double(size));
  return 1;
}

uint32_t DosDecompressFile(VmState *L) {
  CheckArgCount(L, 2, 2);
  const char *source = vm_checkstring(L, 1, nullptr);
  const char *target = vm_checkstring(L, 2, nullptr);
  uint64_t size = 0;
  if (uint32_t code = UnpackQMPK(kMagicQMPK, source, target, 0, &size, UINT64_MAX, CommandCancel(L))) return code;
  vm_pushnumber(L, double(size));
  return 1;
}

// ---- checksums and patches ----

uint32_t DosMD5(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *name = vm_checkstring(L, 1, nullptr);
  // An empty name is refused before any file access.
  if (!name[0]) return ERR_WRONGUSAGE;
  // Thirty-two hex digits for the 128-bit MD5 digest, plus the terminating null.
  char hex[33];
  if (uint32_t code = MD5OfFile(name, CommandCancel(L), hex)) return code;
  vm_pushstring(L, hex);
  return 1;
}

uint32_t DosCRC32(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *name = vm_checkstring(L, 1, nullptr);
  if (!name[0]) return ERR_WRONGUSAGE;
  uint32_t crc;
  if (uint32_t code = CRC32OfFile(name, CommandCancel(L), &crc)) return code;
  // Any 32-bit CRC value is exact as a double.
  vm_pushnumber(L, crc);
  return 1;
}

struct PatchContext {
  VmState *L;
  int callback;  // stack position, 0 for none
};

uint32_t ReportPatch(void *ud, int32_t percent) {
  auto *p = static_cast<PatchContext *>(ud);
  VmState *L = p->L;
  vm_newtable(L);
  // The callback gets a table with a single field, progress, that holds the percent.
  SetFieldNumber(L, "progress", percent);
  uint32_t code = CallWithTable(L, p->callback);
  // On success CallWithTable leaves one result, which is popped here; on an error nothing is
  // popped.
  vm_pop(L, code ? 0 : 1);
  return code;
}

// Passes the command's cancel state to the patcher through the same ud that ReportPatch uses.
uint32_t ServicePatch(void *ud) { return PollCancel(CommandCancel(static_cast<PatchContext *>(ud)->L)); }

uint32_t DosApplyPatch(VmState *L) {
  CheckArgCount(L, 3, 4);
  qmFileObject *in1;
  // Both inputs and the output have their access modes checked before the patch starts, in
  // argument order.
  if (uint32_t code = ReadableFileArg(L, 1, &in1)) return code;
  qmFileObject *in2;
  if (uint32_t code = ReadableFileArg(L, 2, &in2)) return code;
  qmFileObject *out;
  if (uint32_t code = WritableFileArg(L, 3, &out)) return code;
  PatchContext ctx{L, 0};
  // A nil or absent fourth argument means no progress reports; any other value must be a function.
  if (!vm_isnoneornil(L, 4)) {
    vm_checkfunction(L, 4);
    ctx.callback = 4;
  }
  // ReportPatch is installed only when there is a callback, while ServicePatch is always installed
  // so that cancelling still works.
  qmPatchProgress progress{ctx.callback ? ReportPatch : nullptr, ServicePatch, &ctx};
  return ApplyPatchFiles(in1, in2, out, &progress);
}

// ---- serialised tables and functions ----

uint32_t DosWriteTable(VmState *L) {
  CheckArgCount(L, 2, 3);
  vm_checktable(L, 2);
  // An optional flag, false by default, that is passed to the writer as its base64 choice.
  bool base64 = vm_optflag(L, 3, false);
  qmFileObject *f;
  if (uint32_t code = WritableFileArg(L, 1, &f)) return code;
  return WriteTableRecord(L, 2, f, base64);
}

uint32_t DosReadTable(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFileObject *f;
  if (uint32_t code = ReadableFileArg(L, 1, &f)) return code;
  // The return value 1 counts the value that ReadTableRecord leaves on the stack.
  if (uint32_t code = ReadTableRecord(L, f)) return code;
  return 1;
}

uint32_t DosWriteFunction(VmState *L) {
  CheckArgCount(L, 2, 3);
  vm_checkfunction(L, 2);
  bool base64 = vm_optflag(L, 3, false);
  qmFileObject *f;
  if (uint32_t code = WritableFileArg(L, 1, &f)) return code;
  return WriteFunctionRecord(L, 2, f, base64);
}

uint32_t DosReadFunction(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFileObject *f;
  if (uint32_t code = ReadableFileArg(L, 1, &f)) return code;
  // As with ReadTable, 1 counts the function that the reader leaves on the stack.
  if (uint32_t code = ReadFunctionRecord(L, f)) return code;
  return 1;
}

// Maps script names to handlers, and the null pair ends the table; most of the handlers are
// defined in the other command files.
const qmCommandEntry kDosCommands[] = {
    {"OpenFile", DosOpenFile},
    {"CloseFile", DosCloseFile},
    {"Eof", DosEof},
    {"ReadChr", DosReadChr},
    {"ReadShort", DosReadShort},
    {"ReadInt", DosReadInt},
    {"ReadFloat", DosReadFloat},
    {"ReadString", DosReadString},
    {"ReadLine", DosReadLine},
    {"WriteChr", DosWriteChr},
    {"WriteShort", DosWriteShort},
    {"WriteInt", DosWriteInt},
    {"WriteFloat", DosWriteFloat},
    {"WriteString", DosWriteString},
    {"WriteLine", DosWriteLine},
    {"Seek", DosSeek},
    {"FilePos", DosFilePos},
    {"FileLength", DosFileLength},
    {"FlushFile", DosFlushFile},
    {"SetIOMode", DosSetIOMode},
    {"FileToString", DosFileToString},
    {"StringToFile", DosStringToFile},
    {"FileLines", DosFileLines},
    {"Exists", DosExists},
    {"FileSize", DosFileSize},
    {"IsDirectory", DosIsDirectory},
    {"GetFileAttributes", DosGetFileAttributes},
    {"SetFileAttributes", DosSetFileAttributes},
    {"ReadDirectory", DosReadDirectory},
    {"OpenDirectory", DosOpenDirectory},
    {"NextDirectoryEntry", DosNextDirectoryEntry},
    {"CloseDirectory", DosCloseDirectory},
    {"MakeDirectory", DosMakeDirectory},
    {"ChangeDirectory", DosChangeDirectory},
    {"GetCurrentDirectory", DosGetCurrentDirectory},
    {"FullPath", DosFullPath},
    {"PathPart", DosPathPart},
    {"FilePart", DosFilePart},
    {"Rename", DosRename},
    {"MatchPattern", DosMatchPattern},
    {"GetVolumeInfo", DosGetVolumeInfo},
    {"GetVolumeName", DosGetVolumeName},
    {"GetTempFileName", DosGetTempFileName},
    {"Execute", DosExecute},
    {"Run", DosRun},
    {"GetEnv", DosGetEnv},
    {"SetEnv", DosSetEnv},
    {"UnsetEnv", DosUnsetEnv},
    {"DefineVirtualFile", DosDefineVirtualFile},
    {"DefineVirtualFileFromString", DosDefineVirtualFileFromString},
    {"UndefineVirtualStringFile", DosUndefineVirtualStringFile},
    {"CompressFile", DosCompressFile},
    {"DecompressFile", DosDecompressFile},
    {"MD5", DosMD5},
    {"CRC32", DosCRC32},
    {"ApplyPatch", DosApplyPatch},
    {"WriteTable", DosWriteTable},
    {"ReadTable", DosReadTable},
    {"WriteFunction", DosWriteFunction},
    {"ReadFunction", DosReadFunction},
    {"CopyFile", DosCopyFile},
    {"DeleteFile", DosDeleteFile},
    {nullptr, nullptr},
};

// Each entry is a name, a null pointer and a number, and the null triple ends the table. Some
// values are literals, such as FILEATTR_DELETE_USR 4 and FILEATTR_READONLY 32768. COPYFILE_STATUS
// and DELETEFILE_STATUS are both 0, because the meaning of an action depends on the walk.
const qmConstantEntry kDosConstants[] = {
    {"FREESPACE", nullptr, 1},
    {"USEDSPACE", nullptr, 0},
    {"EOF", nullptr, kDosEOF},
    {"MODE_READWRITE", nullptr, DOS_MODE_READWRITE},
    {"MODE_WRITE", nullptr, DOS_MODE_WRITE},
    {"MODE_READ", nullptr, DOS_MODE_READ},
    {"COPYFILE_STATUS", nullptr, COPYFILE_STATUS},
    {"COPYFILE_OVERWRITE", nullptr, COPYFILE_OVERWRITE},
    {"COPYFILE_UNPROTECT", nullptr, COPYFILE_UNPROTECT},
    {"DELETEFILE_STATUS", nullptr, DELETEFILE_STATUS},
    {"DELETEFILE_UNPROTECT", nullptr, DELETEFILE_UNPROTECT},
    {"IO_BUFFERED", nullptr, IO_BUFFERED},
    {"IO_UNBUFFERED", nullptr, IO_UNBUFFERED},
    {"DOSTYPE_FILE", nullptr, 0},
    {"DOSTYPE_DIRECTORY", nullptr, 1},
    {"FILEATTR_NORMAL", nullptr, FILEATTR_NORMAL},
    {"FILEATTR_READ_USR", nullptr, FILEATTR_READ_USR},
    {"FILEATTR_WRITE_USR", nullptr, FILEATTR_WRITE_USR},
    {"FILEATTR_DELETE_USR", nullptr, 4},
    {"FILEATTR_EXECUTE_USR", nullptr, FILEATTR_EXECUTE_USR},
    {"FILEATTR_READ_GRP", nullptr, FILEATTR_READ_GRP},
    {"FILEATTR_WRITE_GRP", nullptr, FILEATTR_WRITE_GRP},
    {"FILEATTR_EXECUTE_GRP", nullptr, FILEATTR_EXECUTE_GRP},
    {"FILEATTR_READ_OTH", nullptr, FILEATTR_READ_OTH},
    {"FILEATTR_WRITE_OTH", nullptr, FILEATTR_WRITE_OTH},
    {"FILEATTR_EXECUTE_OTH", nullptr, FILEATTR_EXECUTE_OTH},
    {"FILEATTR_PURE", nullptr, 16},
    {"FILEATTR_ARCHIVE", nullptr, 32},
    {"FILEATTR_SCRIPT", nullptr, 64},
    {"FILEATTR_HIDDEN", nullptr, 128},
    {"FILEATTR_SYSTEM", nullptr, 256},
    {"FILEATTR_READONLY", nullptr, 32768},
    {nullptr, nullptr, 0},
};

uint32_t InitDosLibrary(VmState *L) {
  qmPlayerContext *ctx = GetPlayerContext(L);
  // A missing player context leaves nowhere to store the state, and this is reported as ERR_MEM.
  if (!ctx) return ERR_MEM;
  // The nothrow form turns an allocation failure into ERR_MEM instead of an exception.
  ctx->dos = new (std::nothrow) qmDosState;
  return ctx->dos ? 0 : uint32_t(ERR_MEM);
}

void FreeDosLibrary(VmState *L) {
  // A null VM is accepted and does nothing.
  if (!L) return;
  // The objects are freed while ctx->dos still exists; the state itself is deleted afterwards.
  FreeDosObjects(L);
  if (qmPlayerContext *ctx = GetPlayerContext(L)) {
    delete ctx->dos;
    // Clearing the pointer is what makes Dos() report ERR_WRONGUSAGE to any finaliser that runs
    // later.
    ctx->dos = nullptr;
  }
}

}  // namespace

// Ties the library name, the command and constant tables, and the start and end hooks together,
// with FREERANK_DOS setting its place in the free order.
const qmLibrary kDosLibrary = {"dos", kDosCommands, kDosConstants, InitDosLibrary, FreeDosLibrary, FREERANK_DOS};
