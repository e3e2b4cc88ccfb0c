// The dos library's handlers of file objects and their input and output;
// lib_dos.cpp keeps the command table.
#include "io/dos/file_commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "io/dos/dos_files.h"
#include "io/dos/dosargs.h"
#include "platform/fileops.h"
#include "runtime/auxlib.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/vm/vm_api.h"
#include "runtime/vnames.h"

namespace {

constexpr uint64_t kFileToStringBlock = 16384;
const char kLinesMeta[] = "dos.filelines";

}  // namespace

uint32_t DosOpenFile(VmState *L) {
  CheckArgCount(L, 2, 3);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  int32_t mode = vm_optint32(L, 3, DOS_MODE_READ);
  const char *name = mode == DOS_MODE_READ ? ResolveLinkedFileArg(L, 2, 0, nullptr) : vm_checkstring(L, 2, nullptr);
  qmFileObject *f;
  if (uint32_t code = OpenFileObject(L, &id, name, mode, &f)) return code;
  if (!id.handle) return 0;
  vm_pushlightuserdata(L, f);
  return 1;
}

uint32_t DosCloseFile(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFileObject *f;
  if (uint32_t code = FileArg(L, 1, &f)) return code;
  return CloseFileObject(L, f);
}

uint32_t DosEof(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFileObject *f;
  if (uint32_t code = FileArg(L, 1, &f)) return code;
  vm_pushnumber(L, f->position >= f->size ? 1 : 0);
  return 1;
}

namespace {

// ReadChr, ReadShort and ReadInt share one body: count bytes, unsigned unless signed.
template <int Count, bool Signed>
uint32_t ReadInteger(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFileObject *f;
  if (uint32_t code = ReadableFileArg(L, 1, &f)) return code;
  uint8_t bytes[Count];
  if (uint32_t code = ReadFileObject(f, f->file, bytes, 1, Count)) return code;
  uint32_t v = 0;
  for (int i = 0; i < Count; i++) v = v << 8 | bytes[i];
  vm_pushnumber(L, Signed ? double(int32_t(v)) : double(v));
  return 1;
}

}  // namespace

uint32_t DosReadChr(VmState *L) { return ReadInteger<1, false>(L); }
uint32_t DosReadShort(VmState *L) { return ReadInteger<2, false>(L); }
uint32_t DosReadInt(VmState *L) { return ReadInteger<4, true>(L); }

uint32_t DosReadFloat(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFileObject *f;
  if (uint32_t code = ReadableFileArg(L, 1, &f)) return code;
  double v;
  if (uint32_t code = ReadFileObject(f, f->file, &v, 0, 8)) return code;
  vm_pushnumber(L, v);
  return 1;
}

namespace {

// Bytes moved between two polls for a quit by the commands that read or write a whole string: a
// gigabyte takes seconds, the more on a busy machine.
constexpr uint64_t kQuitBand = uint64_t(16) << 20;

// Writes count bytes through the object a band at a time, a quit heard between bands; a write
// cut short (a quit, a full disk) leaves nothing past the file's former end.
uint32_t WriteInBands(VmState *L, qmFileObject *f, const char *bytes, uint64_t count) {
  const uint64_t start = f->position, sizeBefore = f->size;
  uint32_t code = 0;
  for (uint64_t done = 0; code == 0 && done < count; done += kQuitBand) {
    code = PollCancel(CommandCancel(L));
    if (code == 0) code = WriteFileObject(f, f->file, bytes + done, 1, std::min(kQuitBand, count - done));
  }
  if (code) CutBackFileObject(f, start, sizeBefore);
  return code;
}

}  // namespace

uint32_t DosReadString(VmState *L) {
  CheckArgCount(L, 2, 2);
  qmFileObject *f;
  if (uint32_t code = ReadableFileArg(L, 1, &f)) return code;
  int64_t length;
  if (!NumberToInt64(vm_checknumber(L, 2), &length) || length < 0) return ERR_WRONGUSAGE;
  if (f->position > f->size || uint64_t(length) > f->size - f->position) return ERR_READRANGE;
  if (uint32_t code = CheckResultLength(size_t(length), 0, 0)) return code;
  // Read straight into the script's string, a band at a time with a quit heard between bands.
  char *text = vm_openstring(L, size_t(length));
  if (!text) return ERR_MEM;
  uint32_t code = 0;
  for (int64_t done = 0; code == 0 && done < length; done += int64_t(kQuitBand)) {
    code = PollCancel(CommandCancel(L));
    if (code == 0)
      code = ReadFileObject(f, f->file, text + done, 1, std::min<uint64_t>(kQuitBand, uint64_t(length - done)));
  }
  if (code) {
    vm_freeopenstring(L, text);
    return code;
  }
  vm_pushopenstring(L, text, size_t(length));
  return 1;
}

uint32_t DosReadLine(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFileObject *f;
  if (uint32_t code = ReadableFileArg(L, 1, &f)) return code;
  if (f->position >= f->size) return ERR_READRANGE;
  std::string line;
  if (uint32_t code = ReadLineFromObject(f, CommandCancel(L), &line)) return code;
  vm_pushlstring(L, line.data(), line.size());
  return 1;
}

namespace {

template <int Count>
uint32_t WriteInteger(VmState *L) {
  CheckArgCount(L, 2, 2);
  qmFileObject *f;
  if (uint32_t code = WritableFileArg(L, 1, &f)) return code;
  uint32_t v = vm_checkinteger(L, 2);
  uint8_t bytes[Count];
  for (int i = 0; i < Count; i++) bytes[i] = uint8_t(v >> (8 * (Count - 1 - i)));
  return WriteFileObject(f, f->file, bytes, 1, Count);
}

}  // namespace

uint32_t DosWriteChr(VmState *L) { return WriteInteger<1>(L); }
uint32_t DosWriteShort(VmState *L) { return WriteInteger<2>(L); }
uint32_t DosWriteInt(VmState *L) { return WriteInteger<4>(L); }

uint32_t DosWriteFloat(VmState *L) {
  CheckArgCount(L, 2, 2);
  qmFileObject *f;
  if (uint32_t code = WritableFileArg(L, 1, &f)) return code;
  double v = vm_checknumber(L, 2);
  return WriteFileObject(f, f->file, &v, 0, 8);
}

uint32_t DosWriteString(VmState *L) {
  CheckArgCount(L, 2, 3);
  size_t len;
  const char *s = vm_checkstring(L, 2, &len);
  int64_t count = 0;
  if (!NumberToInt64(vm_optnumber(L, 3, 0), &count) || count < 0) return ERR_WRONGUSAGE;
  if (uint64_t(count) > len) return ERR_STRTOOSHORT;
  qmFileObject *f;
  if (uint32_t code = WritableFileArg(L, 1, &f)) return code;
  return WriteInBands(L, f, s, count ? uint64_t(count) : len);
}

uint32_t DosWriteLine(VmState *L) {
  CheckArgCount(L, 2, 2);
  qmFileObject *f;
  if (uint32_t code = WritableFileArg(L, 1, &f)) return code;
  const char *s = vm_checkstring(L, 2, nullptr);
  const uint64_t start = f->position, sizeBefore = f->size;
  if (uint32_t code = WriteInBands(L, f, s, std::strlen(s))) return code;
  const uint32_t code = WriteFileObject(f, f->file, "\n", 1, 1);
  if (code) CutBackFileObject(f, start, sizeBefore);
  return code;
}

uint32_t DosSeek(VmState *L) {
  CheckArgCount(L, 2, 2);
  qmFileObject *f;
  if (uint32_t code = FileArg(L, 1, &f)) return code;
  int64_t position;
  if (!NumberToInt64(vm_checknumber(L, 2), &position)) return ERR_SEEK;
  if (position == kDosEOF) position = int64_t(f->size);
  if (position < 0 || uint64_t(position) > f->size) return ERR_SEEK;
  // The bytes the stream read ahead are dropped first: reads after a seek see the file as it
  // is now, which another program may have cut since.
  FileFlush(f->file);
  FileSeek(f->file, position, FILE_SEEK_START);
  f->position = uint64_t(position);
  return 0;
}

uint32_t DosFilePos(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFileObject *f;
  if (uint32_t code = FileArg(L, 1, &f)) return code;
  vm_pushnumber(L, double(f->position));
  return 1;
}

uint32_t DosFileLength(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFileObject *f;
  if (uint32_t code = FileArg(L, 1, &f)) return code;
  vm_pushnumber(L, double(f->size));
  return 1;
}

uint32_t DosFlushFile(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmFileObject *f;
  if (uint32_t code = FileArg(L, 1, &f)) return code;
  return FileFlush(f->file) ? 0 : uint32_t(ERR_WRITE);
}

uint32_t DosSetIOMode(VmState *L) {
  CheckArgCount(L, 1, 1);
  uint32_t mode = vm_checkinteger(L, 1);
  if (mode != IO_BUFFERED && mode != IO_UNBUFFERED) return ERR_WRONGUSAGE;
  qmDosState *dos;
  if (uint32_t code = Dos(L, &dos)) return code;
  dos->ioMode = mode;
  return 0;
}

uint32_t DosFileToString(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *name = vm_checkstring(L, 1, nullptr);
  qmFileHandle *h;
  if (uint32_t code = OpenFileForReading(name, &h)) return code;
  // The length is known, so the text is read straight into the script's string, in bands with
  // a quit heard between them; the tail only matters for a file that grew since it was opened.
  uint32_t code = CheckResultLength(size_t(std::min<uint64_t>(h->size, VM_MAXSTRLEN + uint64_t(1))), 0, 0);
  char *text = code ? nullptr : vm_openstring(L, size_t(h->size));
  if (code == 0 && text == nullptr) code = ERR_MEM;
  uint64_t got = 0;
  std::string tail;
  if (code == 0) {
    for (uint64_t n = 1; code == 0 && got < h->size && n > 0; got += n) {
      code = PollCancel(CommandCancel(L));
      n = code ? 0 : FileRead(h, text + got, std::min(kQuitBand, h->size - got));
    }
  }
  if (code == 0) {
    try {
      char block[kFileToStringBlock];
      for (uint64_t n; (n = FileRead(h, block, sizeof block)) > 0;) tail.append(block, size_t(n));
    } catch (const std::bad_alloc &) {
      code = ERR_MEM;
    }
  }
  FileClose(h);
  if (code == 0) code = CheckResultLength(size_t(got) + tail.size(), 0, 0);
  if (code) {
    if (text) vm_freeopenstring(L, text);
    return code;
  }
  vm_pushopenstring(L, text, size_t(got));
  if (!tail.empty()) {
    vm_pushlstring(L, tail.data(), tail.size());
    vm_concat(L, 2);
  }
  vm_pushnumber(L, double(got + tail.size()));
  return 2;
}

uint32_t DosStringToFile(VmState *L) {
  CheckArgCount(L, 2, 2);
  size_t len;
  const char *s = vm_checkstring(L, 1, &len);
  const char *name = vm_checkstring(L, 2, nullptr);
  SetErrorArgument(name);
  qmFileHandle *h = FileOpen(name, FILE_MODE_WRITE);
  if (h == nullptr) return ERR_WRITEFILE;
  bool ok = true;
  uint32_t stop = 0;
  for (size_t done = 0; ok && done < len; done += std::min<uint64_t>(kQuitBand, len - done)) {
    if ((stop = PollCancel(CommandCancel(L)))) break;
    const size_t n = size_t(std::min<uint64_t>(kQuitBand, len - done));
    ok = FileWrite(h, s + done, n) == n;
  }
  // The data may only fail to reach the disk when the file is closed.
  if (!FileClose(h)) ok = false;
  if (ok && !stop) return 0;
  RemoveFailedOutput(name);  // no file cut short stays behind
  return stop ? stop : uint32_t(ERR_WRITE);
}

namespace {

// The FileLines iterator's state: the open handle, closed at the end or when collected.
struct LinesState {
  qmFileHandle *h;
};

uint32_t CloseLines(VmState *L) {
  auto *s = static_cast<LinesState *>(vm_touserdata(L, 1));
  if (s && s->h) {
    FileClose(s->h);
    s->h = nullptr;
  }
  return 0;
}

uint32_t NextLine(VmState *L) {
  auto *s = static_cast<LinesState *>(vm_touserdata(L, vm_upvalueindex(1)));
  if (s == nullptr || s->h == nullptr) return 0;
  std::string line;
  bool any;
  // A line comes back whole however long it is, as ReadLine gives it: cut at a fixed length,
  // its rest would come back as a line of its own.
  if (uint32_t code = ReadTextLine(s->h, UINT64_MAX, CommandCancel(L), &line, &any)) return code;
  if (!any) {
    FileClose(s->h);
    s->h = nullptr;
    return 0;
  }
  vm_pushlstring(L, line.data(), line.size());
  return 1;
}

}  // namespace

uint32_t DosFileLines(VmState *L) {
  CheckArgCount(L, 1, 1);
  const char *name = vm_checkstring(L, 1, nullptr);
  auto *s = static_cast<LinesState *>(vm_newuserdata(L, sizeof(LinesState)));
  s->h = nullptr;
  if (vm_newmetatable(L, kLinesMeta)) {
    vm_pushstring(L, "__gc");
    vm_pushcfunction(L, CloseLines);
    vm_rawset(L, -3);
  }
  vm_setmetatable(L, -2);
  if (uint32_t code = OpenFileForReading(name, &s->h)) return code;
  vm_pushcclosure(L, NextLine, 1);
  return 1;
}
