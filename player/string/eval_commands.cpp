/*
 * Implements Eval: reads the expression and an optional table whose "variables" list holds {name,
 * value} entries. CheckVariables first validates every entry and sums the sizes; this pass can
 * raise. Only after it do the two MemAlloc blocks exist for CopyVariables to fill. Both blocks are
 * then freed whatever EvalExpression returns.
 */
#include "player/string/eval_commands.h"

#include <cstring>

#include "platform/memory.h"
#include "player/string/eval.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/vm/vm_api.h"

namespace {

// Pushes t[key] without tag methods.
void RawField(VmState *L, int t, const char *key) {
  vm_pushstring(L, key);
  // A negative index moves one further because the key was pushed above the table.
  vm_rawget(L, t < 0 ? t - 1 : t);
}

// Checks every entry of the "variables" list at index list before anything is allocated, so
// that a reader raising leaves nothing behind; sums the space the names take.
uint32_t CheckVariables(VmState *L, int list, uint32_t *count, size_t *nameBytes) {
  *count = 0;
  *nameBytes = 0;
  // Entries are read from index 1 up to the first nil, so a hole ends the list.
  for (int i = 1;; i++) {
    vm_rawgeti(L, list, i);
    int entry = vm_gettop(L);
    if (vm_type(L, entry) == VM_TNIL) {
      vm_pop(L, 1);
      return 0;
    }
    if (vm_type(L, entry) != VM_TTABLE) return ERR_WRONGUSAGE;
    RawField(L, entry, "name");
    if (vm_type(L, -1) != VM_TSTRING) return ERR_WRONGUSAGE;
    size_t len = vm_strlen(L, -1);
    const char *name = vm_tostring(L, -1);
    // A zero byte inside a name would split it in the names block, where zero separates names.
    if (std::strlen(name) != len) return ERR_WRONGUSAGE;  // no zero bytes inside
    uint32_t code = CheckEvalVariableName(name, len);
    if (code) return code;
    RawField(L, entry, "value");
    vm_checknumber_field(L, -1, "value");
    // Drops the entry, name and value, restoring the stack to its height before this entry.
    vm_settop(L, entry - 1);
    *nameBytes += len + 1;
    (*count)++;
    // Names are at most 65 bytes with their zero, so 2^24 entries need at most 2^24 * 65 (about
    // 1.09e9) name bytes and 2^27 value bytes.
    if (*count > 0x1000000u) return ERR_MEM;  // keeps both buffer sizes inside 32 bits
  }
}

// Copies the checked list; nothing here raises.
void CopyVariables(VmState *L, int list, uint32_t count, char *names, double *values) {
  for (uint32_t i = 0; i < count; i++) {
    vm_rawgeti(L, list, static_cast<int>(i + 1));
    int entry = vm_gettop(L);
    RawField(L, entry, "name");
    size_t len = vm_strlen(L, -1);
    // The copy includes the terminating zero that separates names.
    std::memcpy(names, vm_tostring(L, -1), len + 1);
    names += len + 1;
    RawField(L, entry, "value");
    values[i] = vm_tonumber(L, -1);
    vm_settop(L, entry - 1);
  }
}

}  // namespace

uint32_t StrEval(VmState *L) {
  CheckArgCount(L, 1, 2);
  const char *text = vm_checkstring(L, 1, nullptr);
  uint32_t count = 0;
  size_t nameBytes = 0;
  int list = 0;
  if (!vm_isnoneornil(L, 2)) {
    vm_checktable(L, 2);
    RawField(L, 2, "variables");
    if (vm_type(L, -1) != VM_TNIL) {
      if (vm_type(L, -1) != VM_TTABLE) return ERR_WRONGUSAGE;
      // The list stays at this stack index through CopyVariables, which reads it again.
      list = vm_gettop(L);
      uint32_t code = CheckVariables(L, list, &count, &nameBytes);
      if (code) return code;
    }
  }
  char *names = nullptr;
  double *values = nullptr;
  // With no variables, both pointers stay null and vars has count 0.
  if (count) {
    names = static_cast<char *>(MemAlloc(static_cast<uint32_t>(nameBytes), 0));
    values = static_cast<double *>(MemAlloc(count * static_cast<uint32_t>(sizeof(double)), 0));
    if (!names || !values) {
      MemFree(names);
      MemFree(values);
      return ERR_MEM;
    }
    CopyVariables(L, list, count, names, values);
  }
  qmEvalVariables vars{names, values, count};
  double result = 0;
  uint32_t code = EvalExpression(text, &vars, CommandCancel(L), &result);
  // Freed before the code is checked, so both success and failure release the blocks.
  MemFree(names);
  MemFree(values);
  if (code) return code;
  vm_pushnumber(L, result);
  return 1;
}
