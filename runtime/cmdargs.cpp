/*
 * Checks and converts the arguments and option-table fields of script calls on the VM stack into C
 * values, and raises a VM error when one is wrong. Positional checks record the argument index
 * with SetErrorNumber. Field readers record the key with SetErrorArgument. Every GetField* reader
 * looks its key up through PushOptionField, so a key matches without regard to case. On a normal
 * return each reader has popped what it pushed. Text such as "50%" is parsed by ParsePercentText
 * and is then scaled against a base or returned as a fraction. The SetField* writers expect the
 * target table on top of the stack.
 */
#include "runtime/cmdargs.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/memory.h"
#include "runtime/applet.h"
#include "runtime/context.h"
#include "runtime/auxlib.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/objlist.h"
#include "runtime/registry.h"
#include "runtime/strutil.h"
#include "runtime/vnames.h"
#include "runtime/vm/vm_api.h"
#include "runtime/vm/vm_state.h"
#include "runtime/vm/vm_string.h"

namespace {


// Records the argument index so the raised error can say which argument was wrong; never returns.
[[noreturn]] void ArgError(VmState *L, int i, uint32_t code) {
  SetErrorNumber(uint32_t(i));
  vm_raise(L, code);
}

// Works like ArgError for table fields: the offending key is recorded instead of an index.
[[noreturn]] void KeyError(VmState *L, const char *key, uint32_t code) {
  SetErrorArgument(key);
  vm_raise(L, code);
}

// Pushes the option field (PushOptionField); 1 when it is not nil, else pops it and returns 0.
int PushField(VmState *L, int t, const char *key) {
  PushOptionField(L, t, key);
  if (vm_type(L, -1) == VM_TNIL) {
    vm_pop(L, 1);
    return 0;
  }
  return 1;
}

// Pops the value PushField left, sets *found when the caller passed it, and returns 1 so each
// GetField* can end with its result.
int Found(VmState *L, int *found) {
  vm_pop(L, 1);
  if (found) *found = 1;
  return 1;
}

}  // namespace

// strtod reads a leading number, and a '%' right after it marks a percentage. Example: "12.5%"
// gives 12.5 with isPercent 1, "40px" gives 40 with isPercent 0 and the rest ignored. "abc" and
// non-finite results return 0.
int ParsePercentText(const char *text, double *n, int *isPercent) {
  char *end;
  *n = std::strtod(text, &end);
  if (end == text || !std::isfinite(*n)) return 0;
  *isPercent = *end == '%';
  return 1;
}

// Both limits 0 means the call takes no arguments at all; otherwise a max below 1 means no upper
// bound. Example: (1, 0) with 3 arguments passes, (1, 2) with 3 arguments raises ERR_TOOMANYARGS.
VmState *CheckArgCount(VmState *L, int min, int max) {
  int n = vm_gettop(L);
  if (min == 0 && max == 0) {
    if (n >= 1) vm_raise(L, ERR_TOOMANYARGS);
    return L;
  }
  if (n < min) vm_raise(L, ERR_MISSINGPARAMTR);
  if (max >= 1 && n > max) vm_raise(L, ERR_TOOMANYARGS);
  return L;
}

double vm_checknumber(VmState *L, int i) {
  if (vm_type(L, i) == VM_TNONE || !vm_isnumber(L, i)) ArgError(L, i, ERR_NUMEXPECTED);
  return vm_tonumber(L, i);
}

double vm_optnumber(VmState *L, int i, double def) { return vm_isnoneornil(L, i) ? def : vm_checknumber(L, i); }

int32_t ArgToInt32(VmState *L, int i, double d) {
  int32_t n;
  if (!NumberToInt32(d, &n)) ArgError(L, i, ERR_NUMEXPECTED);
  return n;
}

uint32_t ArgToUInt32(VmState *L, int i, double d) {
  uint32_t n;
  if (!NumberToUInt32(d, &n)) ArgError(L, i, ERR_NUMEXPECTED);
  return n;
}

int32_t FieldToInt32(VmState *L, const char *key, double d) {
  int32_t n;
  if (!NumberToInt32(d, &n)) KeyError(L, key, ERR_NUMTABLEARG);
  return n;
}

uint32_t FieldToUInt32(VmState *L, const char *key, double d) {
  uint32_t n;
  if (!NumberToUInt32(d, &n)) KeyError(L, key, ERR_NUMTABLEARG);
  return n;
}

// Values outside [lo, hi] clamp without error, and only values in range go through the checked
// conversion. Example: d = 1e12 with hi 100 returns 100.
int32_t ArgToClampedInt32(VmState *L, int i, double d, int32_t lo, int32_t hi) {
  return d < lo ? lo : d > hi ? hi : ArgToInt32(L, i, d);
}

int32_t FieldToClampedInt32(VmState *L, const char *key, double d, int32_t lo, int32_t hi) {
  return d < lo ? lo : d > hi ? hi : FieldToInt32(L, key, d);
}

int64_t ArgToInt64(VmState *L, int i, double d) {
  int64_t n;
  if (!NumberToInt64(d, &n)) ArgError(L, i, ERR_NUMEXPECTED);
  return n;
}

int64_t FieldToInt64(VmState *L, const char *key, double d) {
  int64_t n;
  if (!NumberToInt64(d, &n)) KeyError(L, key, ERR_NUMTABLEARG);
  return n;
}

// The result is unsigned, because the conversion goes through NumberToUInt32; its failures raise
// ERR_NUMEXPECTED.
uint32_t vm_checkinteger(VmState *L, int i) { return ArgToUInt32(L, i, vm_checknumber(L, i)); }

uint32_t vm_optinteger(VmState *L, int i, uint32_t def) {
  return vm_isnoneornil(L, i) ? def : vm_checkinteger(L, i);
}

const char *vm_checkstring(VmState *L, int i, size_t *len) {
  int t = vm_type(L, i);
  // Nil passes this type check along with strings and numbers.
  if (t != VM_TSTRING && t != VM_TNUMBER && t != VM_TNIL) ArgError(L, i, ERR_STREXPECTED);
  const char *s = vm_tostring(L, i);
  if (len) *len = vm_strlen(L, i);
  return s;
}

const char *vm_optlstring(VmState *L, int i, const char *def, size_t *len) {
  if (vm_isnoneornil(L, i)) {
    // A null default gives length 0 and is returned as null.
    if (len) *len = def ? std::strlen(def) : 0;
    return def;
  }
  return vm_checkstring(L, i, len);
}

void vm_checktable(VmState *L, int i) {
  if (vm_type(L, i) != VM_TTABLE) ArgError(L, i, ERR_TABEXPECTED);
}

int vm_checkfunction(VmState *L, int i) {
  if (vm_type(L, i) != VM_TFUNCTION) ArgError(L, i, ERR_FUNCEXPECTED);
  return VM_TFUNCTION;
}

// Each ArgError call never returns, so no case falls through. Any type without its own case,
// userdata included, reports ERR_UDEXPECTED.
int vm_checktype(VmState *L, int i, int type) {
  if (vm_type(L, i) == type) return type;
  switch (type) {
    case VM_TSTRING: ArgError(L, i, ERR_STREXPECTED);
    case VM_TNUMBER: ArgError(L, i, ERR_NUMEXPECTED);
    case VM_TTABLE: ArgError(L, i, ERR_TABEXPECTED);
    case VM_TFUNCTION: ArgError(L, i, ERR_FUNCEXPECTED);
    default: ArgError(L, i, ERR_UDEXPECTED);
  }
}

// Returns nullptr rather than raising, and leaves the error to the caller. It matches the value's
// metatable against the registry entry stored under typeName; the pop of two removes both of them.
void *vm_checkudata(VmState *L, int i, const char *typeName) {
  if (vm_type(L, i) != VM_TUSERDATA || !vm_getmetatable(L, i)) return nullptr;
  vm_pushstring(L, typeName);
  vm_rawget(L, VM_REGISTRYINDEX);
  int same = vm_rawequal(L, -1, -2);
  vm_pop(L, 2);
  return same ? vm_touserdata(L, i) : nullptr;
}

double vm_checknumber_field(VmState *L, int i, const char *key) {
  if (vm_type(L, i) == VM_TNONE || !vm_isnumber(L, i)) KeyError(L, key, ERR_NUMTABLEARG);
  return vm_tonumber(L, i);
}

uint32_t vm_checkinteger_field(VmState *L, int i, const char *key) {
  return FieldToUInt32(L, key, vm_checknumber_field(L, i, key));
}

const char *vm_checkstring_field(VmState *L, int i, size_t *len, const char *key) {
  int t = vm_type(L, i);
  if (t != VM_TSTRING && t != VM_TNUMBER && t != VM_TNIL) KeyError(L, key, ERR_STRTABLEARG);
  const char *s = vm_tostring(L, i);
  if (len) *len = vm_strlen(L, i);
  return s;
}

// Reports failure through *code instead of raising, so the caller chooses how to react; the
// returned 0 then carries no meaning.
double vm_checknumber_code(VmState *L, int i, uint32_t *code) {
  if (vm_type(L, i) == VM_TNONE || !vm_isnumber(L, i)) {
    *code = ERR_NUMCALLBACK;
    return 0;
  }
  *code = 0;
  return vm_tonumber(L, i);
}

// Checks that base + count * each fits within VM_MAXSTRLEN. Example: with a limit of 100, base 10
// and each 4, a count of 22 passes and 23 returns ERR_MEM.
uint32_t CheckResultLength(size_t base, size_t count, size_t each) {
  if (base > VM_MAXSTRLEN) return ERR_MEM;
  // Divided rather than multiplied: count * each may not fit in a size_t.
  if (each && count > (VM_MAXSTRLEN - base) / each) return ERR_MEM;
  return 0;
}

// Light userdata is taken as a handle with id 0; any other value must be an unsigned integer id.
qmObjectId GetObjectIdArg(VmState *L, int i) {
  if (vm_type(L, i) == VM_TLIGHTUSERDATA) return {0, reinterpret_cast<uintptr_t>(vm_touserdata(L, i))};
  return {vm_checkinteger(L, i), 0};
}

qmObjectId GetNewObjectIdArg(VmState *L, int i) {
  // A missing or nil argument yields id 0 with handle 1 rather than an error.
  if (vm_isnoneornil(L, i)) return {0, 1};
  return {vm_checkinteger(L, i), 0};
}

// Pushes only a nonzero handle and returns how many values it pushed (0 or 1), so the result can
// serve as a count of results.
uint32_t PushNewId(VmState *L, const qmObjectId &id) {
  if (!id.handle) return 0;
  vm_pushlightuserdata(L, reinterpret_cast<void *>(id.handle));
  return 1;
}

void PushOptionField(VmState *L, int t, const char *key) {
  // Made absolute because the pushes below shift relative indices.
  t = vm_absindex(L, t);
  vm_pushstring(L, key);
  vm_gettable(L, t);
  // A non-nil hit from the exact lookup, or a t that is not a table, ends the search with that
  // value on the stack.
  if (vm_type(L, -1) != VM_TNIL || vm_type(L, t) != VM_TTABLE) return;
  vm_pop(L, 1);
  // Option tables are small: a walk over their keys costs less than the command they go with.
  vm_pushnil(L);
  // Walks every key and compares string keys without regard to case. On a match the key is removed
  // so only the value stays. In every path exactly one value is left pushed, nil when nothing
  // matched.
  while (vm_next(L, t)) {
    if (vm_type(L, -2) == VM_TSTRING && Stricmp(vm_tostring(L, -2), key) == 0) {
      vm_remove(L, -2);
      return;
    }
    vm_pop(L, 1);
  }
  vm_pushnil(L);
}

// Numbers and nil go straight through vm_tonumber; a string must parse as a number or a
// percentage. A percentage is never negative and is above 100 only when allowAbove100 is set.
// Example: base 200 with "25%" gives 50; base 0 gives 0.25 and sets *percent.
double GetNumberOrPercentArg(VmState *L, int i, double base, int allowAbove100, int *percent) {
  if (percent) *percent = 0;
  int t = vm_type(L, i);
  if (t == VM_TNUMBER || t == VM_TNIL) return vm_tonumber(L, i);
  if (t != VM_TSTRING) ArgError(L, i, ERR_STRORNUM);
  double n;
  int isPercent;
  if (!ParsePercentText(vm_tostring(L, i), &n, &isPercent)) ArgError(L, i, ERR_PERCENTFORMAT);
  if (!isPercent) return n;
  if (n < 0 || (!allowAbove100 && n > 100)) ArgError(L, i, ERR_PERCENTFORMAT);
  if (base != 0) return base * n / 100;
  if (percent) *percent = 1;
  return n / 100;
}

int GetFieldNumber(VmState *L, int t, const char *key, double *out, int *found) {
  if (!PushField(L, t, key)) return 0;
  *out = vm_checknumber_field(L, -1, key);
  return Found(L, found);
}

int GetFieldInt(VmState *L, int t, const char *key, int32_t *out, int *found) {
  double d;
  if (!GetFieldNumber(L, t, key, &d, found)) return 0;
  *out = FieldToInt32(L, key, d);
  return 1;
}

int GetFieldUInt(VmState *L, int t, const char *key, uint32_t *out, int *found) {
  double d;
  if (!GetFieldNumber(L, t, key, &d, found)) return 0;
  *out = FieldToUInt32(L, key, d);
  return 1;
}

// Encodes a percentage as a negative int: "30%" gives -30, while "30" or the number 30 give 30.
// "0%" and 0 both give 0.
int GetFieldIntOrPercent(VmState *L, int t, const char *key, int allowAbove100, int32_t *out, int *found) {
  if (!PushField(L, t, key)) return 0;
  if (vm_type(L, -1) == VM_TSTRING) {
    double n;
    int isPercent;
    if (!ParsePercentText(vm_tostring(L, -1), &n, &isPercent)) KeyError(L, key, ERR_PERCENTFORMATSTR);
    if (isPercent) {
      if (n < 0 || (!allowAbove100 && n > 100)) KeyError(L, key, ERR_PERCENTFORMATSTR);
      *out = -FieldToInt32(L, key, n);  // a negative value stands for a percentage
    } else {
      *out = FieldToInt32(L, key, n);
    }
  } else {
    *out = FieldToInt32(L, key, vm_checknumber_field(L, -1, key));
  }
  return Found(L, found);
}

// Follows the same rules as GetNumberOrPercentArg, but errors name the key instead of an index.
int GetFieldNumberOrPercent(VmState *L, int t, const char *key, double base, int allowAbove100, double *out,
                            int *percent, int *found) {
  if (percent) *percent = 0;
  if (!PushField(L, t, key)) return 0;
  int type = vm_type(L, -1);
  if (type == VM_TSTRING) {
    double n;
    int isPercent;
    if (!ParsePercentText(vm_tostring(L, -1), &n, &isPercent)) KeyError(L, key, ERR_PERCENTFORMATSTR);
    if (!isPercent) {
      *out = n;
    } else {
      if (n < 0 || (!allowAbove100 && n > 100)) KeyError(L, key, ERR_PERCENTFORMATSTR);
      if (base != 0) {
        *out = base * n / 100;
      } else {
        *out = n / 100;
        if (percent) *percent = 1;
      }
    }
  } else {
    *out = vm_checknumber_field(L, -1, key);
  }
  return Found(L, found);
}

int GetFieldString(VmState *L, int t, const char *key, char *out, size_t size, int *found) {
  if (!PushField(L, t, key)) return 0;
  CopyString(out, vm_checkstring_field(L, -1, nullptr, key), size);
  return Found(L, found);
}

// The caller owns the MemAlloc'd copy. A nonzero fontFlag first resolves the text through
// ResolveLinkedFile, which also sets *font.
int GetFieldStringDup(VmState *L, int t, const char *key, int fontFlag, int *font, char **out, size_t *len,
                      int *found) {
  if (font) *font = 0;
  if (!PushField(L, t, key)) return 0;
  const char *text = vm_checkstring_field(L, -1, nullptr, key);
  if (fontFlag) text = ResolveLinkedFile(GetAppletRecord(L), text, fontFlag, font);
  size_t n = std::strlen(text);
  // n + 1 must fit the uint32_t size that MemAlloc takes.
  char *copy = n < 0xFFFFFFFFu ? static_cast<char *>(MemAlloc(uint32_t(n + 1), 0)) : nullptr;
  // A failed allocation pops the value and returns 0 as if the key were absent, and *found stays
  // unset.
  if (copy == nullptr) {
    vm_pop(L, 1);
    return 0;
  }
  std::memcpy(copy, text, n + 1);
  *out = copy;
  if (len) *len = n;
  return Found(L, found);
}

// A boolean is taken as it is; any other value must be a number, and nonzero counts as true.
int GetFieldFlag(VmState *L, int t, const char *key, bool *out, int *found) {
  if (!PushField(L, t, key)) return 0;
  *out = vm_type(L, -1) == VM_TBOOLEAN ? vm_toboolean(L, -1) != 0 : vm_checknumber_field(L, -1, key) != 0;
  return Found(L, found);
}

int GetFieldBytes(VmState *L, int t, const char *key, const char **out, size_t *len, int *found) {
  if (!PushField(L, t, key)) return 0;
  *out = vm_checkstring_field(L, -1, len, key);
  return Found(L, found);
}

// Uses the same id rules as GetObjectIdArg.
int GetFieldObjectId(VmState *L, int t, const char *key, qmObjectId *out, int *found) {
  if (!PushField(L, t, key)) return 0;
  if (vm_type(L, -1) == VM_TLIGHTUSERDATA) *out = {0, reinterpret_cast<uintptr_t>(vm_touserdata(L, -1))};
  else *out = {vm_checkinteger_field(L, -1, key), 0};
  return Found(L, found);
}

int GetFieldLayerId(VmState *L, int t, const char *key, int32_t *out, int *found) {
  if (!PushField(L, t, key)) return 0;
  int type = vm_type(L, -1);
  // A number is used directly as the layer id. A name is looked up through the player context's
  // callback and must yield a positive position. A missing context or callback counts as not found
  // and raises ERR_FINDLAYER naming the layer.
  if (type == VM_TNUMBER) {
    *out = FieldToInt32(L, key, vm_tonumber(L, -1));
  } else if (type == VM_TSTRING) {
    const char *name = vm_tostring(L, -1);
    qmPlayerContext *ctx = GetPlayerContext(L);
    int32_t position = ctx && ctx->findLayerByName ? ctx->findLayerByName(ctx->scene, name) : 0;
    if (position <= 0) KeyError(L, name, ERR_FINDLAYER);
    *out = position;
  } else {
    // Other types raise without recording the key.
    vm_raise(L, ERR_WRONGUSAGE);
  }
  return Found(L, found);
}

int GetFieldMatrix(VmState *L, int t, const char *key, double out[4], int *found) {
  // Taken before PushField pushes, so a type error reports the table's own stack position.
  int table = vm_absindex(L, t);
  if (!PushField(L, t, key)) return 0;
  if (vm_type(L, -1) != VM_TTABLE) ArgError(L, table, ERR_TABEXPECTED);
  // Reads integer keys 0 to 3, not 1 to 4. A nil entry raises ERR_MISSINGPARAMTR and a non-number
  // raises ERR_NUMTABLEARG.
  for (int k = 0; k < 4; k++) {
    vm_rawgeti(L, -1, k);
    int type = vm_type(L, -1);
    if (type == VM_TNIL) vm_raise(L, ERR_MISSINGPARAMTR);
    if (type != VM_TNUMBER) KeyError(L, key, ERR_NUMTABLEARG);
    out[k] = vm_tonumber(L, -1);
    vm_pop(L, 1);
  }
  return Found(L, found);
}

// After the key and value are pushed the table sits at -3. vm_settable pops both and leaves the
// table on top for the next call.
void SetFieldNumber(VmState *L, const char *key, double value) {
  vm_pushstring(L, key);
  vm_pushnumber(L, value);
  vm_settable(L, -3);
}

void SetFieldInt(VmState *L, const char *key, int32_t value) { SetFieldNumber(L, key, value); }

void SetFieldString(VmState *L, const char *key, const char *value) {
  vm_pushstring(L, key);
  vm_pushstring(L, value);
  vm_settable(L, -3);
}

void SetFieldObjectId(VmState *L, const char *key, const qmObjectId *id) {
  vm_pushstring(L, key);
  // A nonzero handle takes precedence; otherwise the id is narrowed to int32_t.
  if (id->handle) vm_pushlightuserdata(L, reinterpret_cast<void *>(id->handle));
  else vm_pushnumber(L, int32_t(id->id));
  vm_settable(L, -3);
}

// Reads '#' and a name that starts with a letter or '_' and goes on with letters, digits, '_', '$'
// or '!', up to 64 characters. *consumed counts the '#' too: "#ALIGN_LEFT+1" looks up "ALIGN_LEFT"
// and consumes 11. The outputs are written only on success.
uint32_t ParseConstantRef(VmState *L, const char *text, size_t *consumed, const char **string, double *number) {
  if (text[0] != '#') return ERR_WRONGUSAGE;
  auto ascii = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!ascii(text[1]) && text[1] != '_') return ERR_SYNTAXERROR;
  constexpr size_t kMaxName = 64;
  char name[kMaxName + 1];
  size_t n = 0;
  for (const char *p = text + 1; n < kMaxName; p++, n++) {
    char c = *p;
    if (!(ascii(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '!')) break;
    name[n] = c;
  }
  name[n] = 0;
  const char *s = nullptr;
  double d = 0;
  if (!vm_getconstant(L, name, &s, &d)) return ERR_FINDCST;
  if (consumed) *consumed = n + 1;
  if (string) *string = s;
  if (number) *number = d;
  return 0;
}

uint32_t GetObjectArg(VmState *L, int i, uint32_t type, uint32_t notFoundCode, qmObjectHeader **out,
                      qmObjectId *id) {
  // *id receives the value as read, before FindObject gets a pointer to the local copy.
  qmObjectId read = GetObjectIdArg(L, i);
  if (id) *id = read;
  *out = FindObject(L, type, &read);
  // Returns 0 with *out set, or the code from MissingObjectError.
  return *out ? 0 : MissingObjectError(&read, notFoundCode);
}

const char *ResolveLinkedFileArg(VmState *L, int idx, int fontFlag, int *font) {
  const char *name = vm_checkstring(L, idx, nullptr);
  return ResolveLinkedFile(GetAppletRecord(L), name, fontFlag, font);
}

int32_t vm_checkint32(VmState *L, int i) { return ArgToInt32(L, i, vm_checknumber(L, i)); }

int32_t vm_optint32(VmState *L, int i, int32_t def) { return vm_isnoneornil(L, i) ? def : vm_checkint32(L, i); }

// Converts with vm_toint32 and vm_touint32 instead of the checked ArgTo* helpers, so only the
// number check here takes the VM state and can raise.
int32_t vm_checkword32(VmState *L, int i) { return vm_toint32(vm_checknumber(L, i)); }

uint32_t vm_checkuword32(VmState *L, int i) { return vm_touint32(vm_checknumber(L, i)); }

int32_t vm_optword32(VmState *L, int i, int32_t def) { return vm_isnoneornil(L, i) ? def : vm_checkword32(L, i); }

// Uses the same rules as GetFieldFlag, with a default for a missing or nil argument.
bool vm_optflag(VmState *L, int i, bool def) {
  if (vm_isnoneornil(L, i)) return def;
  if (vm_type(L, i) == VM_TBOOLEAN) return vm_toboolean(L, i) != 0;
  return vm_checknumber(L, i) != 0;
}

// withTags picks vm_gettable over vm_rawget. Nil, a function, or a number when numbers is set are
// accepted. On failure the recorded error number is the table index t, not the key.
int CheckHandlerField(VmState *L, int t, const char *key, bool withTags, bool numbers) {
  vm_pushstring(L, key);
  if (withTags) vm_gettable(L, t);
  else vm_rawget(L, t);
  const int type = vm_type(L, -1);
  vm_pop(L, 1);
  if (type != VM_TNIL && type != VM_TFUNCTION && !(numbers && type == VM_TNUMBER)) {
    SetErrorNumber(static_cast<uint32_t>(t));
    vm_raise(L, ERR_FUNCEXPECTED);
  }
  return type;
}
