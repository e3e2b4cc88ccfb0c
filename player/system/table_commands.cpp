// The system library's table and value commands: sorting, types, items, metatables, raw access,
// iteration, the collector and concatenation.
#include "player/system/table_commands.h"

#include <new>

#include "player/system/system_platform.h"
#include "player/system/system_tables.h"
#include "player/system/systemargs.h"
#include "runtime/auxlib.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/vm/vm_api.h"

namespace {

// Runs f(key, value) with one result while native code holds the loop; 0 or the error that
// ends the loop (raised by f, or a command error f left unread).
uint32_t CallWithPair(VmState *L, int f, int key, int value) {
  // The function goes below its two arguments, so the callback receives (key, value) and leaves
  // its one result on top of the stack.
  vm_pushvalue(L, f);
  vm_pushvalue(L, key);
  vm_pushvalue(L, value);
  return CallCommandCallback(L, 2, 1);
}

}  // namespace

uint32_t SysSort(VmState *L) {
  CheckArgCount(L, 1, 2);
  vm_checktable(L, 1);
  int comparator = 0;
  if (!vm_isnoneornil(L, 2)) {
    vm_checkfunction(L, 2);
    comparator = 2;
  }
  // Without a comparator the count also stops at the first empty string, so the sort only covers
  // the items before it; with a comparator only nil ends the count.
  int32_t n = CountTableItems(L, 1, comparator == 0);
  // An empty table gives n - 1 = -1, a range whose low end is above its high end, which the sort
  // leaves untouched.
  return SortTableRange(L, 1, comparator, 0, n - 1);
}

uint32_t SysGetType(VmState *L) {
  CheckArgCount(L, 1, 1);
  int kind;
  switch (vm_type(L, 1)) {
    case VM_TLIGHTUSERDATA: kind = 9; break;
    case VM_TNUMBER: kind = 2; break;
    case VM_TSTRING: kind = 3; break;
    case VM_TTABLE: kind = 4; break;
    case VM_TFUNCTION: kind = 5; break;
    case VM_TUSERDATA: kind = 8; break;
    case VM_TTHREAD: kind = 10; break;
    case VM_TBOOLEAN: kind = -1; break;
    default: kind = 0; break;
  }
  vm_pushnumber(L, kind);
  return 1;
}

uint32_t SysIIf(VmState *L) {
  CheckArgCount(L, 3, 3);
  bool first;
  switch (vm_type(L, 1)) {
    // Truth is decided by type: a non-zero number or a non-empty string picks argument 2; nil or
    // zero or "" picks argument 3, and any other type is an error.
    case VM_TNUMBER: first = vm_tonumber(L, 1) != 0; break;
    case VM_TSTRING: first = vm_strlen(L, 1) != 0; break;
    case VM_TNIL: first = false; break;
    default: return ERR_WRONGDTYPE;
  }
  vm_pushvalue(L, first ? 2 : 3);
  return 1;
}

uint32_t SysInsertItem(VmState *L) {
  CheckArgCount(L, 2, 3);
  vm_checktable(L, 1);
  // Without a third argument the position is -1, which InsertTableItem treats as out of range and
  // turns into an append.
  int64_t position = vm_optint32(L, 3, -1);
  InsertTableItem(L, 1, 2, position);
  return 0;
}

uint32_t SysRemoveItem(VmState *L) {
  CheckArgCount(L, 1, 2);
  vm_checktable(L, 1);
  int64_t position = vm_optint32(L, 2, -1);
  return static_cast<uint32_t>(RemoveTableItem(L, 1, position));
}

uint32_t SysListItems(VmState *L) {
  CheckArgCount(L, 1, 1);
  vm_checktable(L, 1);
  vm_pushnumber(L, CountTableItems(L, 1, 0));
  return 1;
}

uint32_t SysUnpack(VmState *L) {
  CheckArgCount(L, 1, 1);
  vm_checktable(L, 1);
  int32_t n = CountTableItems(L, 1, 0);
  // A table of 1000 or more items is refused before growing the stack: one result is pushed per
  // item.
  if (n >= 1000 || !vm_checkstack(L, n)) return ERR_STACK;  // results are 0..999
  for (int32_t i = 0; i < n; i++) vm_rawgeti(L, 1, i);
  return static_cast<uint32_t>(n);
}

uint32_t SysSetMetaTable(VmState *L) {
  CheckArgCount(L, 2, 2);
  vm_checktable(L, 1);
  int type = vm_type(L, 2);
  if (type != VM_TNIL && type != VM_TTABLE) {
    SetErrorNumber(2);
    return ERR_TABLEORNIL;
  }
  // A metatable with a "__metatable" field is protected against replacement.
  if (vm_getmetafield(L, 1, "__metatable")) return ERR_PROTMETATABLE;
  // Anything beyond the two arguments is dropped so that vm_setmetatable takes argument 2 (nil or
  // a table) from the top.
  vm_settop(L, 2);
  vm_setmetatable(L, 1);
  return 1;
}

uint32_t SysGetMetaTable(VmState *L) {
  CheckArgCount(L, 1, 1);
  if (!vm_getmetatable(L, 1)) {
    vm_pushnil(L);
    return 1;
  }
  vm_pushstring(L, "__metatable");
  vm_rawget(L, -2);
  // A "__metatable" field stands in for the metatable; without one the lookup's nil is popped and
  // the metatable itself is returned.
  if (vm_type(L, -1) == VM_TNIL) vm_pop(L, 1);
  return 1;
}

uint32_t SysRawEqual(VmState *L) {
  CheckArgCount(L, 2, 2);
  vm_pushnumber(L, vm_rawequal(L, 1, 2));
  return 1;
}

uint32_t SysRawGet(VmState *L) {
  CheckArgCount(L, 2, 2);
  vm_checktable(L, 1);
  // The key must be the top value: vm_rawget replaces it with t[key], which is the one result.
  vm_settop(L, 2);
  vm_rawget(L, 1);
  return 1;
}

uint32_t SysRawSet(VmState *L) {
  CheckArgCount(L, 3, 3);
  vm_checktable(L, 1);
  // vm_rawset pops the key and value, so the table at position 1 is left on top as the result.
  vm_settop(L, 3);
  vm_rawset(L, 1);
  return 1;
}

uint32_t SysGCInfo(VmState *L) {
  CheckArgCount(L, 0, 0);
  vm_pushnumber(L, vm_getgccount(L));
  vm_pushnumber(L, vm_getgcthreshold(L));
  return 2;
}

uint32_t SysCollectGarbage(VmState *L) {
  CheckArgCount(L, 0, 1);
  qmSystemServices *services;
  if (uint32_t code = SystemServicesOf(L, &services)) return code;
  // A missing argument sets the threshold to 0.
  vm_setgcthreshold(L, vm_optint32(L, 1, 0));
  if (services->layers.freeUnusedCache) services->layers.freeUnusedCache(L);
  return 0;
}

uint32_t SysIPairs(VmState *L) {
  CheckArgCount(L, 1, 2);
  vm_checktable(L, 1);
  // Called with only the table, it returns the ipairs function itself, the table and -1, so the
  // first step asks for index -1 + 1 = 0.
  if (vm_gettop(L) < 2) {
    vm_pushstring(L, "ipairs");
    vm_gettable(L, VM_GLOBALSINDEX);
    vm_pushvalue(L, 1);
    vm_pushnumber(L, -1);
    return 3;
  }
  double next = vm_checknumber(L, 2) + 1;
  vm_pushnumber(L, next);
  vm_pushnumber(L, next);
  vm_rawget(L, 1);
  // A nil at the next index ends the loop by returning no results; otherwise (index, value).
  return vm_type(L, -1) == VM_TNIL ? 0 : 2;
}

uint32_t SysPairs(VmState *L) {
  CheckArgCount(L, 1, 1);
  vm_checktable(L, 1);
  // Like the ipairs start, the triple is the global iterator, the table and a nil key, which
  // starts vm_next from the beginning.
  vm_pushstring(L, "nextitem");
  vm_gettable(L, VM_GLOBALSINDEX);
  vm_pushvalue(L, 1);
  vm_pushnil(L);
  return 3;
}

uint32_t SysNextItem(VmState *L) {
  CheckArgCount(L, 1, 2);
  vm_checktable(L, 1);
  return vm_nextitem(L);
}

uint32_t SysCopyTable(VmState *L) {
  CheckArgCount(L, 1, 1);
  vm_checktable(L, 1);
  if (uint32_t code = CopyTableDeep(L, 1)) return code;
  return 1;
}

uint32_t SysForEachI(VmState *L) {
  CheckArgCount(L, 2, 2);
  vm_checktable(L, 1);
  vm_checkfunction(L, 2);
  vm_settop(L, 2);
  // The value sits at 3 and the index is pushed at 4, so the callback gets (index, value);
  // iteration stops at the first nil item.
  for (int32_t i = 0; i < INT32_MAX; i++) {
    vm_rawgeti(L, 1, i);
    if (vm_type(L, -1) == VM_TNIL) return 0;
    vm_pushnumber(L, i);
    if (uint32_t code = CallWithPair(L, 2, 4, 3)) return code;
    // A non-nil result ends the walk and becomes the command's single result.
    if (vm_type(L, -1) != VM_TNIL) return 1;
    vm_settop(L, 2);
  }
  return 0;
}

uint32_t SysForEach(VmState *L) {
  CheckArgCount(L, 2, 2);
  vm_checktable(L, 1);
  vm_checkfunction(L, 2);
  vm_settop(L, 2);
  vm_pushnil(L);
  while (vm_next(L, 1)) {
    if (uint32_t code = CallWithPair(L, 2, 3, 4)) return code;
    if (vm_type(L, -1) != VM_TNIL) return 1;
    // vm_next needs the previous key on top, so only the callback's result and the value are
    // dropped.
    vm_settop(L, 3);  // the key stays for the next step
  }
  return 0;
}

uint32_t SysConcat(VmState *L) {
  CheckArgCount(L, 1, 4);
  vm_checktable(L, 1);
  size_t sepLength;
  const char *sep = vm_optlstring(L, 2, "", &sepLength);
  int64_t first = vm_optint32(L, 3, 0);
  int64_t last = vm_optint32(L, 4, 0);
  // A last of 0, whether given or left out, means the last item.
  if (last == 0) last = CountTableItems(L, 1, 0) - 1;
  VmStrBuffer b;
  vm_buffinit(L, &b);
  const qmCancel cancel = CommandCancel(L);
  for (int64_t i = first; i <= last; i++) {
    // Millions of items take seconds to join: a quit is heard between them.
    if ((i - first) % (int64_t(1) << 16) == (int64_t(1) << 16) - 1)
      if (uint32_t code = PollCancel(cancel)) return code;
    vm_rawgeti(L, 1, static_cast<int>(i));
    int type = vm_type(L, -1);
    // A nil, table or boolean item ends the join with an error; numbers are added in their string
    // form.
    if (type != VM_TSTRING && type != VM_TNUMBER) return ERR_STRINGEXPECTED;
    vm_addvalue(&b);
    // No separator follows the last item, so three items "a", "b", "c" with "-" give "a-b-c".
    if (i != last) vm_addlstring(&b, sep, sepLength);
  }
  vm_pushresult(&b);
  return 1;
}
