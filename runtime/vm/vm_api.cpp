// The native-function interface over the value stack.
#include "runtime/vm/vm_api.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/errcodes.h"
#include "runtime/vm/vm_debug.h"
#include "runtime/vm/vm_exec.h"
#include "runtime/vm/vm_func.h"
#include "runtime/vm/vm_gc.h"
#include "runtime/vm/vm_mem.h"
#include "runtime/vm/vm_number.h"
#include "runtime/vm/vm_state.h"
#include "runtime/vm/vm_string.h"
#include "runtime/vm/vm_table.h"
#include "runtime/vm/vm_undump.h"

namespace {

// The running native closure, or nullptr at the base level.
VmClosure *curr_cfunc(VmState *L) {
  // A running function's value sits in the slot just below its base. At the base call level there
  // is no running function.
  VmValue *f = L->base - 1;
  if (L->ci == L->base_ci || !vm_isfunction(f) || !vm_clvalue(f)->isC) return nullptr;
  return vm_clvalue(f);
}

// The slot an index names, or nullptr when it names no value.
VmValue *index2adr(VmState *L, int idx) {
  // Index 1 is the base slot; a positive index at or past top names nothing.
  if (idx > 0) {
    VmValue *o = L->base + (idx - 1);
    return o < L->top ? o : nullptr;
  }
  // Indexes between the registry pseudo-index and 0 count down from top, so -1 is the top value. 0
  // and any index deeper than the frame name nothing.
  if (idx > VM_REGISTRYINDEX) {
    if (idx == 0 || -idx > L->top - L->base) return nullptr;
    return L->top + idx;
  }
  if (idx == VM_REGISTRYINDEX) return &G(L)->registry;
  if (idx == VM_GLOBALSINDEX) return &L->globals;
  VmClosure *func = curr_cfunc(L);
  // Upvalue pseudo-indexes lie below VM_GLOBALSINDEX: GLOBALSINDEX - 1 is upvalue 1 of the running
  // native closure. Script closures and the base level have none.
  int n = VM_GLOBALSINDEX - idx;
  if (!func || n > func->nupvalues) return nullptr;
  return &func->cupvalues()[n - 1];
}

// For operations that expect a valid index: a missing value reads as nil.
const VmValue *valueat(VmState *L, int idx) {
  const VmValue *o = index2adr(L, idx);
  return o ? o : &vm_nilobject;
}

inline void api_incr_top(VmState *L) {
  vm_incr_top(L);
  // Keeps the call's recorded top at least as high as the values pushed.
  if (L->top > L->ci->top) L->ci->top = L->top;
}

inline void push(VmState *L, const VmValue &v) {
  *L->top = v;
  api_incr_top(L);
}

VmTable *tableat(VmState *L, int idx) {
  const VmValue *t = valueat(L, idx);
  return vm_istable(t) ? vm_hvalue(t) : nullptr;
}

struct CallS {
  // An offset rather than a pointer, because the stack may be reallocated before f_call turns it
  // back into a slot.
  ptrdiff_t func;
  int nresults;
  uint32_t code;
};

void f_call(VmState *L, void *ud) {
  auto *c = static_cast<CallS *>(ud);
  c->code = vm_docall(L, vm_restorestack(L, c->func), c->nresults);
}

struct BufferReader {
  const char *buf;
  size_t size;
};

// Hands the whole buffer over once and then returns null to end the chunk; an empty buffer ends it
// at once.
const char *read_buffer(VmState *, void *ud, size_t *size) {
  auto *r = static_cast<BufferReader *>(ud);
  if (r->size == 0) return nullptr;
  *size = r->size;
  r->size = 0;
  return r->buf;
}

const char *aux_upvalue(VmState *L, int funcindex, int n, VmValue **val) {
  const VmValue *fi = index2adr(L, funcindex);
  if (!fi || !vm_isfunction(fi) || n < 1) return nullptr;
  VmClosure *f = vm_clvalue(fi);
  if (n > f->nupvalues) return nullptr;
  // Native upvalues are nameless (""). A script closure's upvalue gets its name from the prototype
  // when one is recorded there, else "".
  if (f->isC) {
    *val = &f->cupvalues()[n - 1];
    return "";
  }
  *val = f->upvals()[n - 1]->v;
  const VmProto *p = f->p;
  return n <= p->sizeupvalues && p->upvalues[n - 1] ? p->upvalues[n - 1]->data() : "";
}

// The header of bytes from vm_openstring.
VmString *OpenStringOf(char *data) { return reinterpret_cast<VmString *>(data) - 1; }

}  // namespace

// ---- stack ----

int vm_checkstack(VmState *L, int n) {
  // n counts further slots above top; 0 for a negative n or when the frame would pass
  // VM_MAXCSTACK.
  if (n < 0 || (L->top - L->base) + n > VM_MAXCSTACK) return 0;
  vm_ensurestack(L, n);
  if (L->ci->top < L->top + n) L->ci->top = L->top + n;
  return 1;
}

int vm_gettop(VmState *L) { return static_cast<int>(L->top - L->base); }

// A non-negative idx sets the count, filling new slots with nil. A negative one counts from top:
// -1 keeps everything and -3 pops two, never below base.
void vm_settop(VmState *L, int idx) {
  if (idx >= 0) {
    vm_ensurestack(L, idx - static_cast<int>(L->top - L->base));
    while (L->top < L->base + idx) vm_setnil(L->top++);
    L->top = L->base + idx;
  } else {
    L->top += idx + 1;
    if (L->top < L->base) L->top = L->base;
  }
}

void vm_remove(VmState *L, int idx) {
  VmValue *p = index2adr(L, idx);
  // Pseudo-indexes and indexes out of range do nothing.
  if (!p || p < L->base || p >= L->top) return;
  while (++p < L->top) p[-1] = *p;
  L->top--;
}

void vm_insert(VmState *L, int idx) {
  VmValue *p = index2adr(L, idx);
  if (!p || p < L->base || p >= L->top) return;
  VmValue v = L->top[-1];
  // Shifts the values from p up by one and puts the old top value into p.
  for (VmValue *q = L->top - 1; q > p; q--) *q = q[-1];
  *p = v;
}

void vm_replace(VmState *L, int idx) {
  // An empty frame does nothing. Any other call pops the top value, even when idx names nothing or
  // the value is dropped to keep the globals a table.
  if (L->top <= L->base) return;
  VmValue *o = index2adr(L, idx);
  if (o) {
    if (idx == VM_GLOBALSINDEX && !vm_istable(L->top - 1)) {
      // the globals stay a table
    } else {
      *o = L->top[-1];
    }
  }
  L->top--;
}

void vm_pushvalue(VmState *L, int idx) { push(L, *valueat(L, idx)); }

// ---- queries ----

int vm_type(VmState *L, int idx) {
  const VmValue *o = index2adr(L, idx);
  // VM_TNONE for an index that names nothing, as distinct from a nil value.
  return o ? o->tt : VM_TNONE;
}

int vm_isnumber(VmState *L, int idx) {
  VmValue n;
  const VmValue *o = index2adr(L, idx);
  return o && vm_tonumber_value(o, &n) != nullptr;
}

int vm_isstring(VmState *L, int idx) {
  int t = vm_type(L, idx);
  // Numbers count as strings because vm_tostring converts them.
  return t == VM_TSTRING || t == VM_TNUMBER;
}

int vm_iscfunction(VmState *L, int idx) {
  const VmValue *o = index2adr(L, idx);
  return o && vm_isfunction(o) && vm_clvalue(o)->isC;
}

int vm_isuserdata(VmState *L, int idx) {
  int t = vm_type(L, idx);
  return t == VM_TUSERDATA || t == VM_TLIGHTUSERDATA;
}

int vm_rawequal(VmState *L, int idx1, int idx2) {
  const VmValue *a = index2adr(L, idx1), *b = index2adr(L, idx2);
  return a && b && vm_rawequalobj(a, b);
}

int vm_equal(VmState *L, int idx1, int idx2) {
  const VmValue *a = index2adr(L, idx1), *b = index2adr(L, idx2);
  // Values of different types are unequal without any method call, so 1 and "1" compare false.
  if (!a || !b || a->tt != b->tt) return 0;
  VmValue x = *a, y = *b;  // a method call may move the stack
  return vm_equal_value(L, &x, &y);
}

int vm_lessthan(VmState *L, int idx1, int idx2, int casesensitive) {
  const VmValue *a = index2adr(L, idx1), *b = index2adr(L, idx2);
  if (!a || !b) return 0;
  VmValue x = *a, y = *b;
  return vm_lessthan_value(L, &x, &y, casesensitive);
}

double vm_tonumber(VmState *L, int idx) {
  VmValue n;
  const VmValue *o = index2adr(L, idx);
  // 0 for a value that does not convert, which cannot be told apart from a real 0 without
  // vm_isnumber.
  if (o && (o = vm_tonumber_value(o, &n)) != nullptr) return o->v.n;
  return 0;
}

int vm_toboolean(VmState *L, int idx) {
  const VmValue *o = index2adr(L, idx);
  if (!o) return 0;
  // Only nil and false are false; an index that names nothing also reads false.
  return !(vm_isnil(o) || (o->tt == VM_TBOOLEAN && o->v.b == 0));
}

const char *vm_tostring(VmState *L, int idx) {
  VmValue *o = index2adr(L, idx);
  if (!o) return nullptr;
  if (vm_isstring(o)) return vm_svalue(o)->data();
  // Numbers and nil are converted in place: the slot itself becomes a string. Other types give
  // null.
  if (o->tt != VM_TNUMBER && o->tt != VM_TNIL) return nullptr;
  vm_checkgc(L);
  o = index2adr(L, idx);  // the collection may have moved the stack
  vm_tostring_value(L, o);
  return vm_svalue(o)->data();
}

size_t vm_strlen(VmState *L, int idx) {
  const VmValue *o = index2adr(L, idx);
  if (!o) return 0;
  if (vm_isstring(o)) return vm_svalue(o)->len;
  // Length after the same in-place conversion; 0 for a value that cannot become a string.
  if (!vm_tostring(L, idx)) return 0;
  return vm_svalue(index2adr(L, idx))->len;
}

VmCFunction vm_tocfunction(VmState *L, int idx) {
  const VmValue *o = index2adr(L, idx);
  return o && vm_isfunction(o) && vm_clvalue(o)->isC ? vm_clvalue(o)->f : nullptr;
}

void *vm_touserdata(VmState *L, int idx) {
  const VmValue *o = index2adr(L, idx);
  if (!o) return nullptr;
  if (o->tt == VM_TUSERDATA) return vm_uvalue(o)->block();
  if (o->tt == VM_TLIGHTUSERDATA) return o->v.p;
  return nullptr;
}

const void *vm_topointer(VmState *L, int idx) {
  const VmValue *o = index2adr(L, idx);
  if (!o) return nullptr;
  switch (o->tt) {
    case VM_TTABLE:
    case VM_TFUNCTION:
    case VM_TTHREAD: return o->v.p;
    case VM_TUSERDATA:
    // Userdata gives its block and light userdata its pointer; tables, functions and threads give
    // their object's address, which serves only as an identity.
    case VM_TLIGHTUSERDATA: return vm_touserdata(L, idx);
    default: return nullptr;
  }
}

// ---- pushing ----

void vm_pushnil(VmState *L) {
  vm_setnil(L->top);
  api_incr_top(L);
}

void vm_pushnumber(VmState *L, double n) {
  vm_setnumber(L->top, n);
  api_incr_top(L);
}

void vm_pushlstring(VmState *L, const char *s, size_t len) {
  // The collector is given its chance before the new string exists, so the allocation cannot be
  // swept by that same check.
  vm_checkgc(L);
  vm_setstring(L->top, vm_newlstr(L, s, len));
  api_incr_top(L);
}

// A buffer that is not on the stack, for building a string. It is finished by vm_pushopenstring or
// dropped by vm_freeopenstring, and null means no memory.
char *vm_openstring(VmState *L, size_t len) {
  VmString *ts = vm_newopenstr(L, len);
  return ts ? ts->data() : nullptr;
}

char *vm_resizeopenstring(VmState *L, char *data, size_t len) {
  VmString *ts = vm_resizeopenstr(L, OpenStringOf(data), len);
  return ts ? ts->data() : nullptr;
}

void vm_pushopenstring(VmState *L, char *data, size_t len) {
  // The open string is outside the collector's lists, so a collection here cannot touch it.
  vm_checkgc(L);
  vm_setstring(L->top, vm_internopenstr(L, OpenStringOf(data), len));
  api_incr_top(L);
}

void vm_freeopenstring(VmState *L, char *data) { vm_freeopenstr(L, OpenStringOf(data)); }

void vm_pushstring(VmState *L, const char *s) {
  if (s == nullptr) vm_pushnil(L);
  else vm_pushlstring(L, s, std::strlen(s));
}

void vm_pushcclosure(VmState *L, VmCFunction fn, int n) {
  vm_checkgc(L);
  // The closure takes the n values on top, in order, as its upvalues, and takes the current
  // globals as its environment.
  VmClosure *cl = vm_newCclosure(L, n);
  cl->f = fn;
  cl->g = L->globals;
  L->top -= n;
  for (int i = 0; i < n; i++) cl->cupvalues()[i] = L->top[i];
  vm_setclosure(L->top, cl);
  api_incr_top(L);
}

void vm_pushboolean(VmState *L, int b) {
  vm_setboolean(L->top, b);
  api_incr_top(L);
}

void vm_pushlightuserdata(VmState *L, void *p) {
  vm_setlightud(L->top, p);
  api_incr_top(L);
}

void vm_newtable(VmState *L) {
  vm_checkgc(L);
  vm_newtable_nogc(L);
}

// Skips the collection check, for callers that cannot let a collection run at this point.
void vm_newtable_nogc(VmState *L) {
  vm_setgc(L->top, VM_TTABLE, vm_newtable_sized(L, 0, 0));
  api_incr_top(L);
}

uint32_t vm_newarray(VmState *L, size_t count) {
  // Keys 1 .. 2^VM_MAXBITS go to the array part; 0 and those above it to the hash part, which
  // is made larger than its keys (as a rehash would make it), so that no store fills it.
  const size_t inArray = count < 2 ? 0 : std::min(count - 1, size_t{1} << VM_MAXBITS);
  const size_t inHash = count - inArray;
  const int lnhash = inHash == 0 ? 0 : vm_log2(static_cast<uint32_t>(std::min(inHash, size_t{1} << 31))) + 1;
  // This is checked before anything is allocated or pushed, so an overflow leaves the stack as it
  // was.
  if (lnhash > VM_MAXBITS) return ERR_TABLEOVERFLOW;
  vm_checkgc(L);
  vm_setgc(L->top, VM_TTABLE, vm_newtable_sized(L, static_cast<int>(inArray), lnhash));
  api_incr_top(L);
  return 0;
}

void *vm_newuserdata(VmState *L, size_t size) {
  vm_checkgc(L);
  VmUserdata *u = vm_newudata(L, size);
  vm_setuserdata(L->top, u);
  api_incr_top(L);
  return u->block();
}

// Pushes copies of the running native closure's upvalues and returns their count; 0 at the base
// level.
int vm_pushupvalues(VmState *L) {
  VmClosure *func = curr_cfunc(L);
  if (!func) return 0;
  int n = func->nupvalues;
  vm_ensurestack(L, n);
  for (int i = 0; i < n; i++) push(L, func->cupvalues()[i]);
  return n;
}

// ---- tables ----

void vm_gettable(VmState *L, int idx) {
  // The table is copied and the key's slot kept as an offset, because a method call may move the
  // stack. The result replaces the key, and a miss gives nil.
  VmValue t = *valueat(L, idx);
  ptrdiff_t key = vm_savestack(L, L->top - 1);
  vm_gettable_value(L, t, L->top[-1], key, VM_GET_NILONMISS, nullptr);
}

void vm_rawget(VmState *L, int idx) {
  VmTable *h = tableat(L, idx);
  // The result replaces the key; a non-table gives nil.
  L->top[-1] = h ? *vm_gettable_raw(h, L->top - 1) : vm_nilobject;
}

void vm_rawgeti(VmState *L, int idx, int n) {
  VmTable *h = tableat(L, idx);
  push(L, h ? *vm_getnum(h, n) : vm_nilobject);
}

void vm_settable(VmState *L, int idx) {
  VmValue t = *valueat(L, idx);
  // Pops both key and value after storing, and may run methods.
  vm_settable_value(L, t, L->top[-2], L->top[-1], nullptr);
  L->top -= 2;
}

void vm_rawset(VmState *L, int idx) {
  VmTable *h = tableat(L, idx);
  // On a non-table, key and value are still popped and nothing is stored.
  if (h) *vm_settable_raw(L, h, L->top - 2) = L->top[-1];
  L->top -= 2;
}

void vm_rawseti(VmState *L, int idx, int n) {
  VmTable *h = tableat(L, idx);
  if (h) *vm_setnum(L, h, n) = L->top[-1];
  L->top--;
}

int vm_getmetatable(VmState *L, int objindex) {
  const VmValue *obj = valueat(L, objindex);
  VmTable *mt = nullptr;
  if (obj->tt == VM_TTABLE) mt = vm_hvalue(obj)->metatable;
  else if (obj->tt == VM_TUSERDATA) mt = vm_uvalue(obj)->metatable;
  // The default metatable is reported as none.
  if (mt == nullptr || mt == vm_hvalue(&G(L)->defaultmeta)) return 0;
  VmValue v;
  vm_setgc(&v, VM_TTABLE, mt);
  push(L, v);
  return 1;
}

int vm_setmetatable(VmState *L, int objindex) {
  VmValue *obj = index2adr(L, objindex);
  const VmValue *mtv = L->top - 1;
  // Nil installs the default metatable rather than none. Any other non-table value is refused, and
  // the value is popped either way.
  VmTable *mt = vm_isnil(mtv) ? vm_hvalue(&G(L)->defaultmeta) : (vm_istable(mtv) ? vm_hvalue(mtv) : nullptr);
  int res = 0;
  if (obj && mt) {
    if (obj->tt == VM_TTABLE) {
      vm_hvalue(obj)->metatable = mt;
      res = 1;
    } else if (obj->tt == VM_TUSERDATA) {
      vm_uvalue(obj)->metatable = mt;
      res = 1;
    }
  }
  L->top--;
  return res;
}

void vm_getfenv(VmState *L, int idx) {
  const VmValue *o = valueat(L, idx);
  // Native closures and non-functions report the current globals.
  if (vm_isfunction(o) && !vm_clvalue(o)->isC) push(L, vm_clvalue(o)->g);
  else push(L, L->globals);
}

int vm_setfenv(VmState *L, int idx) {
  VmValue *o = index2adr(L, idx);
  int res = 0;
  // Only a script closure takes a new environment, and only a table; the value is popped either
  // way.
  if (o && vm_isfunction(o) && !vm_clvalue(o)->isC && vm_istable(L->top - 1)) {
    vm_clvalue(o)->g = L->top[-1];
    res = 1;
  }
  L->top--;
  return res;
}

int vm_next(VmState *L, int idx) {
  // Expects the previous key on top (nil to start). It replaces that key with the next key and
  // value, or pops it at the end. A non-table pops the key and gives 0.
  VmTable *h = tableat(L, idx);
  if (!h) {
    L->top--;
    return 0;
  }
  vm_ensurestack(L, 1);
  int more = vm_tablenext(L, h, L->top - 1);
  if (more) api_incr_top(L);
  else L->top--;
  return more;
}

uint32_t vm_nextitem(VmState *L) {
  // Cuts the frame to the table and key arguments and returns the result count: 2 for the next
  // pair, or 1 for a lone nil at the end.
  vm_settop(L, 2);
  if (vm_next(L, 1)) return 2;
  vm_pushnil(L);
  return 1;
}

void vm_concat(VmState *L, int n) {
  // n values are replaced by their concatenation. One value is left as it is, and zero pushes an
  // empty string.
  if (n >= 2) {
    vm_checkgc(L);
    vm_concat_values(L, n, static_cast<int>(L->top - L->base) - 1);
    L->top -= n - 1;
  } else if (n == 0) {
    vm_pushlstring(L, "", 0);
  }
}

// ---- calls and chunks ----

uint32_t vm_call(VmState *L, int nargs, int nresults) {
  VmValue *func = L->top - (nargs + 1);
  return vm_docall(L, func, nresults);
}

uint32_t vm_pcall(VmState *L, int nargs, int nresults, int errfunc) {
  CallS c{vm_savestack(L, L->top - (nargs + 1)), nresults, 0};
  uint32_t status = vm_pcall_internal(L, f_call, &c, c.func, errfunc);
  // A failure of the protected run comes first; otherwise the code vm_docall returned inside it.
  return status ? status : c.code;
}

uint32_t vm_load(VmState *L, VmChunkReader reader, void *ud, const char *chunkname) {
  VmReader z;
  // An unnamed chunk is named "?".
  vm_zinit(&z, reader, ud, chunkname ? chunkname : "?");
  return vm_protectedparser(L, &z, 1);
}

uint32_t vm_loadbuffer(VmState *L, const char *buf, size_t size, const char *chunkname) {
  BufferReader r{buf, size};
  return vm_load(L, read_buffer, &r, chunkname);
}

VmProto *vm_toproto(VmState *L, int idx) {
  const VmValue *o = index2adr(L, idx);
  if (!o || !vm_isfunction(o) || vm_clvalue(o)->isC) return nullptr;
  return vm_clvalue(o)->p;
}

uint32_t vm_dump(VmState *L, int idx, VmChunkWriter writer, void *ud) {
  VmProto *f = vm_toproto(L, idx);
  // Native closures and non-functions give ERR_NOQMFUNC.
  if (!f) return ERR_NOQMFUNC;
  return vm_dumpproto(L, f, writer, ud);
}

// ---- collector ----

int vm_getgcthreshold(VmState *L) { return static_cast<int>(G(L)->GCthreshold >> 10); }
// Both values are read in units of 1024 bytes.
int vm_getgccount(VmState *L) { return static_cast<int>(G(L)->nblocks >> 10); }

void vm_setgcthreshold(VmState *L, int newthreshold) {
  // Below 4194304 the threshold times 1024 still fits in 32 bits. Any other value, negative
  // included, sets 4294967295, and the check after it can collect at once when the count is
  // already over the new threshold.
  if (newthreshold >= 0 && newthreshold < 4194304) G(L)->GCthreshold = static_cast<size_t>(newthreshold) << 10;
  else G(L)->GCthreshold = 4294967295u;
  vm_checkgc(L);
}

// ---- debug: upvalues ----

const char *vm_getupvalue(VmState *L, int funcindex, int n) {
  VmValue *val = nullptr;
  const char *name = aux_upvalue(L, funcindex, n, &val);
  if (name) push(L, *val);
  return name;
}

// Pops the top value into the upvalue; when no name comes back, nothing is popped.
const char *vm_setupvalue(VmState *L, int funcindex, int n) {
  VmValue *val = nullptr;
  const char *name = aux_upvalue(L, funcindex, n, &val);
  if (name) {
    L->top--;
    *val = *L->top;
  }
  return name;
}

// ---- failing, ending, calling back ----

uint32_t vm_getlasterror(VmState *L) { return G(L)->err.lastcode; }
int vm_getexitonerror(VmState *L) { return G(L)->err.exitonerror; }
void vm_setexitonerror(VmState *L, int on) { G(L)->err.exitonerror = on ? 1 : 0; }
int32_t vm_geterrorline(VmState *L) { return G(L)->err.line; }

void vm_seterrorplace(VmState *L, int32_t line, const char *funcname, const char *sourcename) {
  VmErrorState &err = G(L)->err;
  err.line = line;
  // A null name keeps the previous one, and a longer name is cut to the buffer.
  if (funcname) {
    std::strncpy(err.funcname, funcname, sizeof err.funcname - 1);
    err.funcname[sizeof err.funcname - 1] = 0;
  }
  if (sourcename) {
    std::strncpy(err.sourcename, sourcename, sizeof err.sourcename - 1);
    err.sourcename[sizeof err.sourcename - 1] = 0;
  }
}

void vm_keeperrorstate(VmState *L, void (*work)(void *ud), void *ud) {
  // The whole error state, including last code, line and callback depth, is copied and then
  // restored after work returns.
  VmErrorState kept = G(L)->err;
  work(ud);
  G(L)->err = kept;
}

int vm_endrequested(VmState *L) { return G(L)->endrequested; }

void vm_runperiodiccheck(VmState *L) {
  if (G(L)->periodic) G(L)->periodic(L);
}

void vm_setdebugprint(VmState *L, void (*print)(VmState *L, const char *text)) { G(L)->rt.debugprint = print; }
void vm_setlasterrorreader(VmState *L, VmCFunction f) { G(L)->rt.getlasterror = f; }
VmCFunction vm_getlasterrorreader(VmState *L) { return G(L)->rt.getlasterror; }
void (*vm_getdebugprint(VmState *L))(VmState *L, const char *text) { return G(L)->rt.debugprint; }

uint32_t vm_callback(VmState *L, int nargs, int nresults) {
  VmErrorState &err = G(L)->err;
  // The depth counts nested calls back into the script and is never taken below zero.
  err.callbackdepth++;
  uint32_t code = vm_call(L, nargs, nresults);
  if (err.callbackdepth > 0) err.callbackdepth--;
  return code;
}

uint32_t vm_pcallback(VmState *L, int nargs, int nresults) {
  VmErrorState &err = G(L)->err;
  err.callbackdepth++;
  uint32_t code = vm_pcall(L, nargs, nresults, 0);
  if (err.callbackdepth) err.callbackdepth--;
  return code;
}

uint32_t vm_callbackdepth(VmState *L) { return G(L)->err.callbackdepth; }

void vm_setgosubtarget(VmState *L, int32_t index) {
  // Stored as an offset from the current call site: index 40 at call site 25 gives 15.
  G(L)->pendinggosuboffset = index - G(L)->callsiteindex;
}

uint32_t vm_runprotected(VmState *L, void (*f)(VmState *L, void *ud), void *ud) {
  // Protected with the thread's current error handler, and the current top as the point to
  // restore.
  return vm_pcall_internal(L, f, ud, vm_savestack(L, L->top), L->errfunc);
}

namespace {
void callallfinalisers(VmState *, void *ud) { vm_callgctm(static_cast<VmState *>(ud)); }
}  // namespace

void vm_runfinalisers(VmState *L) {
  // Finalisers run on the main thread whichever thread asked.
  L = G(L)->mainthread;
  vm_closeupvals(L, L->stack);
  vm_separateudata(L);
  L->errfunc = 0;
  // A finaliser that fails leaves the rest of the list to the next round.
  do {
    // A failed finaliser leaves the call state where it stopped, so each round resets it to the
    // base level before trying again.
    L->ci = L->base_ci;
    L->base = L->top = L->ci->base;
    L->nCcalls = 0;
  } while (vm_rawrunprotected(L, callallfinalisers, L) != 0);
}

const char *vm_protosource(const VmProto *p) { return p && p->source ? p->source->data() : nullptr; }
