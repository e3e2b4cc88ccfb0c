// The "memblock" library: its command handlers and command table. The blocks and their range
// rules live in memblock.cpp; files are the dos library's file objects.
#include "io/memblock/lib_memblock.h"

#include <cstring>
#include <string>

#include "io/fileobject.h"
#include "io/memblock/memblock_objects.h"
#include "platform/env.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/pollbands.h"
#include "runtime/errcodes.h"
#include "runtime/objlist.h"
#include "runtime/vm/vm_api.h"

namespace {

// An offset, count or size argument, kept in 64 bits so that range checks cannot wrap. A
// number beyond that range gives the code the caller names.
uint32_t Int64Arg(VmState *L, int i, double def, uint32_t code, int64_t *out) {
  double d = vm_isnoneornil(L, i) && vm_gettop(L) < i ? def : vm_checknumber(L, i);
  return NumberToInt64(d, out) ? 0 : code;
}

// Runs step(done, n) over count bytes in bands of 16 MB, a quit heard before each band: a block
// of a gigabyte takes seconds to fill, copy or move, the more on a busy machine.
template <typename Step>
uint32_t InBands(VmState *L, int64_t count, Step step) {
  return PollInBands(CommandCancel(L), uint64_t(count), uint64_t(16) << 20,
                     [&](uint64_t done, uint64_t n) { return step(int64_t(done), int64_t(n)); });
}

// Pushes n bytes of a block as a string, copied a band at a time with a quit heard between
// bands: 1 or the poll's code.
uint32_t PushBlockBytes(VmState *L, const uint8_t *p, int64_t n) {
  char *text = vm_openstring(L, size_t(n));
  if (!text) return ERR_MEM;
  if (uint32_t code = InBands(L, n, [&](int64_t done, int64_t k) {
        std::memcpy(text + done, p + done, size_t(k));
        return 0u;
      })) {
    vm_freeopenstring(L, text);
    return code;
  }
  vm_pushopenstring(L, text, size_t(n));
  return 1;
}

int UnitOf(int32_t type) {
  switch (type) {
    case MEMTYPE_INTEGER: return 4;
    case MEMTYPE_SHORT: return 2;
    case MEMTYPE_BYTE: return 1;
    default: return 0;
  }
}

uint32_t MemAllocMem(VmState *L) {
  CheckArgCount(L, 2, 2);
  qmObjectId id = GetNewObjectIdArg(L, 1);
  int64_t size;
  if (uint32_t code = Int64Arg(L, 2, 0, ERR_MEM, &size)) return code;
  qmMemBlock *b;
  // A negative size, or one past the 32-bit sizes a block may have, is a request no allocation
  // meets: it fails as size 0 does, after the old block of a number in use is freed.
  const bool unmet = size < 0 || size > kMaxMemBlockSize;
  if (uint32_t code = AllocMemBlock(L, &id, unmet ? 0 : int32_t(size), &b)) return code;
  if (!id.handle) return 0;
  vm_pushlightuserdata(L, b);
  return 1;
}

uint32_t MemFreeMem(VmState *L) {
  CheckArgCount(L, 1, 1);
  qmMemBlock *b;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_MEMORY, ERR_FINDMEMBLK, &b)) return code;
  FreeMemBlock(L, b);
  return 0;
}

uint32_t MemPoke(VmState *L) {
  CheckArgCount(L, 3, 4);
  int64_t offset;
  if (uint32_t code = Int64Arg(L, 2, 0, ERR_MEMRANGE, &offset)) return code;
  if (offset < 0) return ERR_MEMRANGE;
  qmMemBlock *b;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_MEMORY, ERR_FINDMEMBLK, &b)) return code;
  int32_t type = vm_optint32(L, 4, MEMTYPE_INTEGER);
  if (type == MEMTYPE_STRING) {
    size_t len;
    const char *s = vm_checkstring(L, 3, &len);
    if (!MemRangeFits(offset, int64_t(len) + 1, b->size)) return ERR_MEMRANGE;
    if (uint32_t code = InBands(L, int64_t(len), [&](int64_t done, int64_t k) {
          std::memcpy(b->buffer + offset + done, s + done, size_t(k));
          return 0u;
        }))
      return code;
    b->buffer[offset + int64_t(len)] = 0;
    return 0;
  }
  int unit = UnitOf(type);
  if (!unit) return ERR_WRONGUSAGE;
  uint32_t value = vm_checkinteger(L, 3);
  if (!MemRangeFits(offset, unit, b->size)) return ERR_MEMRANGE;
  PutBigEndian(b->buffer + offset, value, unit);
  return 0;
}

uint32_t MemPeek(VmState *L) {
  CheckArgCount(L, 2, 4);
  int64_t offset;
  if (uint32_t code = Int64Arg(L, 2, 0, ERR_MEMRANGE, &offset)) return code;
  if (offset < 0) return ERR_MEMRANGE;
  qmMemBlock *b;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_MEMORY, ERR_FINDMEMBLK, &b)) return code;
  int32_t type = vm_optint32(L, 3, MEMTYPE_INTEGER);
  if (type == MEMTYPE_STRING) {
    int64_t length;
    if (uint32_t code = Int64Arg(L, 4, 0, ERR_WRONGUSAGE, &length)) return code;
    if (length < 0) return ERR_WRONGUSAGE;
    if (length > 0) {
      if (!MemRangeFits(offset, length, b->size)) return ERR_MEMRANGE;
      return PushBlockBytes(L, b->buffer + offset, length);
    }
    if (offset >= b->size) return ERR_MEMRANGE;
    // The text's end is sought a band at a time too.
    int64_t n = 0;
    bool ended = false;
    if (uint32_t code = InBands(L, b->size - offset, [&](int64_t done, int64_t k) {
          if (!ended) {
            const size_t m = PrintableTextLength(b->buffer + offset + done, size_t(k));
            n += int64_t(m);
            ended = int64_t(m) < k;
          }
          return 0u;
        }))
      return code;
    return PushBlockBytes(L, b->buffer + offset, n);
  }
  int unit = UnitOf(type);
  if (!unit) return ERR_WRONGUSAGE;
  if (!MemRangeFits(offset, unit, b->size)) return ERR_MEMRANGE;
  vm_pushnumber(L, GetBigEndian(b->buffer + offset, unit));
  return 1;
}

uint32_t MemFillMem(VmState *L) {
  CheckArgCount(L, 3, 5);
  uint32_t value = vm_checkinteger(L, 2);
  int64_t count;
  if (uint32_t code = Int64Arg(L, 3, 0, ERR_MEMRANGE, &count)) return code;
  if (count < 1) return 0;
  int64_t offset;
  if (uint32_t code = Int64Arg(L, 4, 0, ERR_MEMRANGE, &offset)) return code;
  if (offset < 0) return ERR_MEMRANGE;
  qmMemBlock *b;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_MEMORY, ERR_FINDMEMBLK, &b)) return code;
  int unit = UnitOf(vm_optint32(L, 5, MEMTYPE_BYTE));
  if (!unit) return ERR_WRONGUSAGE;
  if (!MemRangeFits(offset, count, b->size)) return ERR_MEMRANGE;
  if (offset % unit || count % unit) return ERR_WRONGUSAGE;
  return InBands(L, count, [&](int64_t done, int64_t n) {
    FillBigEndian(b->buffer + offset + done, n, value, unit);
    return 0u;
  });
}

uint32_t MemCopyMem(VmState *L) {
  CheckArgCount(L, 3, 5);
  int64_t count;
  if (uint32_t code = Int64Arg(L, 3, 0, ERR_MEMRANGE, &count)) return code;
  if (count < 1) return 0;
  int64_t fromOffset, toOffset;
  if (uint32_t code = Int64Arg(L, 4, 0, ERR_MEMRANGE, &fromOffset)) return code;
  if (uint32_t code = Int64Arg(L, 5, 0, ERR_MEMRANGE, &toOffset)) return code;
  if (fromOffset < 0 || toOffset < 0) return ERR_MEMRANGE;
  qmObjectId from = GetObjectIdArg(L, 1), to = GetObjectIdArg(L, 2);
  if (from.id == to.id && from.handle == to.handle) return ERR_WRONGUSAGE;
  qmMemBlock *source, *target;
  if (uint32_t code = FindMemBlock(L, &from, &source)) return code;
  if (uint32_t code = FindMemBlock(L, &to, &target)) return code;
  if (!MemRangeFits(fromOffset, count, source->size) || !MemRangeFits(toOffset, count, target->size))
    return ERR_MEMRANGE;
  return InBands(L, count, [&](int64_t done, int64_t n) {
    std::memcpy(target->buffer + toOffset + done, source->buffer + fromOffset + done, size_t(n));
    return 0u;
  });
}

// ReadMem's and WriteMem's arguments, the file (1), the block (2), the count (3) and the offset in
// the block (4), checked alike: 0 with *count 0 when there is nothing to move, else 0 with every
// output set, or the error code. ReadMem looks the file up first, WriteMem the block; a file
// opened in the mode that cannot serve the command (wrongMode) is refused with refusal.
uint32_t FileBlockArgs(VmState *L, bool blockFirst, int32_t wrongMode, uint32_t refusal, qmFileObject **f,
                       qmMemBlock **b, int64_t *offset, int64_t *count) {
  CheckArgCount(L, 3, 4);
  if (uint32_t code = Int64Arg(L, 3, 0, ERR_MEMRANGE, count)) return code;
  if (*count < 1) {
    *count = 0;
    return 0;
  }
  if (uint32_t code = Int64Arg(L, 4, 0, ERR_WRONGUSAGE, offset)) return code;
  if (*offset < 0) return ERR_WRONGUSAGE;
  auto block = [&] { return GetObjectArg(L, 2, QMTYPE_MEMORY, ERR_FINDMEMBLK, b); };
  auto file = [&] { return GetObjectArg(L, 1, QMTYPE_FILE, ERR_FINDFILE, f); };
  if (uint32_t code = blockFirst ? block() : file()) return code;
  if (uint32_t code = blockFirst ? file() : block()) return code;
  if ((*f)->access == wrongMode) return refusal;
  if (!MemRangeFits(*offset, *count, (*b)->size)) return ERR_MEMRANGE;
  return 0;
}

uint32_t MemReadMem(VmState *L) {
  qmFileObject *f;
  qmMemBlock *b;
  int64_t offset, count;
  if (uint32_t code = FileBlockArgs(L, false, FILE_MODE_WRITE, ERR_WRITEONLY, &f, &b, &offset, &count)) return code;
  if (count == 0) return 0;
  return InBands(L, count, [&](int64_t done, int64_t n) {
    uint64_t got = FileRead(f->file, b->buffer + offset + done, uint64_t(n));
    f->position += got;
    if (f->position > f->size) f->size = f->position;  // the file grew since it was opened
    return got < uint64_t(n) ? uint32_t(ERR_READ) : 0u;
  });
}

uint32_t MemWriteMem(VmState *L) {
  qmFileObject *f;
  qmMemBlock *b;
  int64_t offset, count;
  if (uint32_t code = FileBlockArgs(L, true, FILE_MODE_READ, ERR_READONLY, &f, &b, &offset, &count)) return code;
  if (count == 0) return 0;
  // A write cut short leaves nothing past the file's former end.
  const uint64_t start = f->position, sizeBefore = f->size;
  const uint32_t code = InBands(L, count, [&](int64_t done, int64_t n) {
    return WriteFileObject(f, f->file, b->buffer + offset + done, 1, uint64_t(n));
  });
  if (code) CutBackFileObject(f, start, sizeBefore);
  return code;
}

uint32_t MemDumpMem(VmState *L) {
  CheckArgCount(L, 1, 3);
  int64_t length;
  if (uint32_t code = Int64Arg(L, 2, 0, ERR_MEMRANGE, &length)) return code;
  int64_t offset;
  if (uint32_t code = Int64Arg(L, 3, 0, ERR_WRONGUSAGE, &offset)) return code;
  if (offset < 0) return ERR_WRONGUSAGE;
  qmMemBlock *b;
  if (uint32_t code = GetObjectArg(L, 1, QMTYPE_MEMORY, ERR_FINDMEMBLK, &b)) return code;
  if (length < 1) length = b->size;
  if (!MemRangeFits(offset, length, b->size)) return ERR_MEMRANGE;
  // Printed a band at a time (whole lines of 16 bytes), a quit heard between bands: a block of
  // tens of megabytes takes seconds to print.
  constexpr int64_t kBand = 64 * 1024;
  for (int64_t done = 0; done < length; done += kBand) {
    if (uint32_t code = PollCancel(CommandCancel(L))) return code;
    const int64_t n = length - done < kBand ? length - done : kBand;
    std::string text = FormatMemDump(b->buffer + offset + done, size_t(n), uint64_t(offset + done));
    DebugPrintf("%s", text.c_str());
  }
  return 0;
}

const qmCommandEntry kMemblockCommands[] = {
    {"AllocMem", MemAllocMem}, {"FreeMem", MemFreeMem}, {"Poke", MemPoke},
    {"Peek", MemPeek},         {"FillMem", MemFillMem}, {"CopyMem", MemCopyMem},
    {"ReadMem", MemReadMem},   {"WriteMem", MemWriteMem}, {"DumpMem", MemDumpMem},
    {nullptr, nullptr},
};

void FreeMemblockLibrary(VmState *L) {
  if (L) FreeAllMemBlocks(L);
}

}  // namespace

const qmLibrary kMemblockLibrary = {"memblock", kMemblockCommands, nullptr, nullptr, FreeMemblockLibrary,
                                    FREERANK_MEMBLOCK};
