// Debug information: call levels, function descriptions, names of values and type errors.
#include "runtime/vm/vm_debug.h"

#include <cstdio>
#include <cstring>

#include "runtime/errcodes.h"
#include "runtime/vm/vm_api.h"
#include "runtime/vm/vm_func.h"
#include "runtime/vm/vm_opcodes.h"
#include "runtime/vm/vm_state.h"
#include "runtime/vm/vm_string.h"

namespace {

// A frame is a script frame unless its state carries VM_CI_C; only script frames have a saved pc
// and line info to read.
inline bool isscript(const VmCallInfo *ci) { return !(ci->state & VM_CI_C); }
// The running closure sits in the slot just below the frame's base, where the callee was placed
// for the call.
inline VmClosure *ci_func(const VmCallInfo *ci) { return vm_clvalue(ci->base - 1); }

// Fills the 'S' fields: a native closure gets source "=[C]" and line -1, and a script closure with
// lineDefined 0 is reported as the main chunk. short_src is rebuilt from source each time, limited
// to VM_IDSIZE.
void funcinfo(VmDebug *ar, const VmValue *func) {
  VmClosure *cl = vm_clvalue(func);
  if (cl->isC) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->what = "C";
  } else {
    // A prototype without a source string gets "=?", so vm_chunkid is never handed a null pointer.
    ar->source = cl->p->source ? cl->p->source->data() : "=?";
    ar->linedefined = cl->p->lineDefined;
    ar->what = ar->linedefined == 0 ? "main" : "Quenmoor";
  }
  vm_chunkid(ar->short_src, ar->source, VM_IDSIZE);
}

// Used when vm_getinfo has no function, which is a lost tail call (i_ci of 0 without '>'); the
// options parsed later only overwrite what they set.
void tailinfo(VmDebug *ar) {
  ar->name = nullptr;
  ar->namewhat = "";
  ar->what = "tail";
  ar->linedefined = ar->currentline = -1;
  ar->source = "=(tail call)";
  vm_chunkid(ar->short_src, ar->source, VM_IDSIZE);
  ar->nups = 0;
}

// c is an RK operand: only constants index p->k, at c - VM_MAXSTACK, and a bad index or non-string
// constant gives "?".
const char *kname(const VmProto *p, unsigned c) {
  if (vm_isK(c) && static_cast<int>(c - VM_MAXSTACK) < p->sizek && vm_isstring(&p->k[c - VM_MAXSTACK]))
    return vm_svalue(&p->k[c - VM_MAXSTACK])->data();
  return "?";
}

// The name under which the caller of ci called it: the register of its CALL instruction.
const char *getfuncname(VmState *L, VmCallInfo *ci, const char **name) {
  // No caller name when tail calls replaced the caller, at the bottom frame, or when the caller is
  // native and has no CALL instruction to read.
  if ((isscript(ci) && ci->tailcalls > 0) || ci == L->base_ci || !isscript(ci - 1)) return nullptr;
  ci--;
  // The caller's saved pc is the CALL that began ci; its register A held the callee, so that
  // register's name is the name used.
  int pc = vm_currentpc(L, ci);
  if (pc < 0) return nullptr;
  VmInstruction i = ci_func(ci)->p->code[pc];
  if (vm_getop(i) == OP_CALL || vm_getop(i) == OP_TAILCALL) return vm_getobjname(L, ci, static_cast<int>(vm_getA(i)), name);
  return nullptr;
}

// A global holding the function, searched from the last node to the first.
const char *globalname(VmState *L, const VmValue *f) {
  // Scans the hash nodes from the end, so when two globals hold the same function the one in the
  // higher node is reported.
  if (!vm_istable(&L->globals)) return nullptr;
  VmTable *h = vm_hvalue(&L->globals);
  for (int i = vm_sizenode(h) - 1; i >= 0; i--) {
    VmNode *n = &h->node[i];
    if (vm_isstring(&n->key) && vm_rawequalobj(&n->val, f)) return vm_svalue(&n->key)->data();
  }
  return nullptr;
}

}  // namespace

// savedpc points past the instruction being run, hence the -1: savedpc == ops + 5 gives pc 4.
int vm_currentpc(VmState *, VmCallInfo *ci) {
  if (!isscript(ci) || ci->savedpc == nullptr) return -1;
  return static_cast<int>(ci->savedpc - ci_func(ci)->p->ops) - 1;
}

int vm_currentline(VmState *L, VmCallInfo *ci) {
  int pc = vm_currentpc(L, ci);
  if (pc < 0) return -1;
  const VmProto *p = ci_func(ci)->p;
  if (p->sizelineinfo == 0) return 0;
  return pc < p->sizelineinfo ? p->lineinfo[pc] : 0;
}

// Each step down also uses up a script frame's lost tail calls. Level 1 with a top frame of
// tailcalls 1 ends at -1, a tail call.
int vm_getstack(VmState *L, int level, VmDebug *ar) {
  VmCallInfo *ci;
  for (ci = L->ci; level > 0 && ci > L->base_ci; ci--) {
    level--;
    if (isscript(ci)) level -= ci->tailcalls;  // lost tail calls count as levels
  }
  // A level inside lost tail calls (level < 0) stores i_ci 0, which vm_getinfo reports as "tail".
  if (level > 0 || ci == L->base_ci) return 0;
  ar->i_ci = level < 0 ? 0 : static_cast<int32_t>(ci - L->base_ci);
  return 1;
}

// A leading '>' pops the function from the stack top instead of using ar->i_ci; an unknown letter
// makes the result 0, but the other letters are still filled.
int vm_getinfo(VmState *L, const char *what, VmDebug *ar) {
  VmValue func;
  VmCallInfo *ci = nullptr;
  bool havefunc = true;
  if (*what == '>') {
    if (L->top <= L->base || !vm_isfunction(L->top - 1)) {
      G(L)->err.argnum = 1;
      vm_raise(L, ERR_FUNCEXPECTED);
    }
    func = L->top[-1];
    L->top--;
    what++;
  } else if (ar->i_ci != 0) {
    ci = L->base_ci + ar->i_ci;
    func = *(ci->base - 1);
  } else {
    havefunc = false;
    vm_setnil(&func);
  }
  int status = 1;
  if (!havefunc) tailinfo(ar);
  for (; *what; what++) {
    switch (*what) {
      case 'S':
        if (havefunc) funcinfo(ar, &func);
        break;
      // Only a frame has a current line, so '>' gives -1.
      case 'l': ar->currentline = ci ? vm_currentline(L, ci) : -1; break;
      case 'u': ar->nups = havefunc ? vm_clvalue(&func)->nupvalues : 0; break;
      case 'n': {
        ar->name = nullptr;
        // The caller's CALL instruction is tried first, then a global holding the function; a null
        // name with "" means none was found.
        ar->namewhat = ci ? getfuncname(L, ci, &ar->name) : nullptr;
        if (ar->namewhat == nullptr) {
          ar->name = havefunc ? globalname(L, &func) : nullptr;
          ar->namewhat = ar->name ? "global" : "";
        }
        break;
      }
      case 'f':
        // 'f' pushes the function (nil for a tail call), so one free slot is needed.
        vm_ensurestack(L, 1);
        *L->top++ = func;
        break;
      default: status = 0;
    }
  }
  return status;
}

// The pc of the last instruction before lastpc that wrote reg, or -1. Forward jumps within lastpc
// are followed so skipped code is not counted.
int vm_symbexec(const VmProto *pt, int lastpc, int reg) {
  int last = -1;
  for (int pc = 0; pc < lastpc && pc < pt->sizecode; pc++) {
    VmInstruction i = pt->code[pc];
    unsigned op = vm_getop(i);
    if (op >= VM_NUM_OPCODES) continue;
    int a = static_cast<int>(vm_getA(i));
    // JMP is left out because its A is not a register.
    if (op != OP_JMP && (vm_opmodes[op].flags & VM_OPF_SETA) && a == reg) last = pc;
    switch (op) {
      case OP_LOADNIL:
        // LOADNIL clears registers A through B, so any reg in that range was set by it.
        if (a <= reg && reg <= static_cast<int>(vm_getB(i))) last = pc;
        break;
      case OP_CALL:
      case OP_TAILCALL:
        // A call overwrites its function register and every register above with results.
        if (reg >= a) last = pc;
        break;
      case OP_SELF:
        if (reg == a + 1) last = pc;
        break;
      case OP_JMP: {
        int dest = pc + 1 + vm_getjump(i);
        // At pc 10 with jump 3, dest is 14; pc becomes 13 and the loop's increment lands on 14.
        if (pc < dest && dest <= lastpc) pc += vm_getjump(i);  // follow forward jumps only
        break;
      }
      case OP_CLOSURE: {
        unsigned bx = vm_getBx(i);
        // Skips the nups capture lines that follow CLOSURE; a Bx out of range skips nothing.
        if (static_cast<int>(bx) < pt->sizep) pc += pt->p[bx]->nups;  // its capture lines set nothing
        break;
      }
      default: break;
    }
  }
  return last;
}

// MOVE from a lower register restarts the search on that register; the guard caps the restarts.
const char *vm_getobjname(VmState *L, VmCallInfo *ci, int reg, const char **name) {
  for (int guard = 0; guard < VM_MAXSTACK && isscript(ci); guard++) {
    const VmProto *p = ci_func(ci)->p;
    int pc = vm_currentpc(L, ci);
    if (pc < 0) return nullptr;
    *name = vm_getlocalname(p, reg + 1, pc);
    if (*name) return "local";
    int at = vm_symbexec(p, pc, reg);
    if (at < 0) return nullptr;
    VmInstruction i = p->code[at];
    switch (vm_getop(i)) {
      case OP_GETGLOBAL: {
        unsigned g = vm_getBx(i);
        if (static_cast<int>(g) < p->sizek && vm_isstring(&p->k[g])) {
          *name = vm_svalue(&p->k[g])->data();
          return "global";
        }
        return nullptr;
      }
      case OP_MOVE: {
        int b = static_cast<int>(vm_getB(i));
        // Only moves from a lower register are followed, so each step lowers reg and the search
        // ends.
        if (b < static_cast<int>(vm_getA(i))) {
          reg = b;  // the value came from a lower register: name that one
          continue;
        }
        return nullptr;
      }
      case OP_GETTABLE:
        *name = kname(p, vm_getC(i));
        return "field";
      case OP_SELF:
        *name = kname(p, vm_getC(i));
        return "method";
      default: return nullptr;
    }
  }
  return nullptr;
}

void vm_typeerror(VmState *L, const VmValue *o, uint32_t code, const char *suffix) {
  const char *name = nullptr;
  const char *kind = nullptr;
  VmCallInfo *ci = L->ci;
  if (isscript(ci) && o >= ci->base && o < ci->top) kind = vm_getobjname(L, ci, static_cast<int>(o - ci->base), &name);
  std::snprintf(G(L)->err.argtext, sizeof G(L)->err.argtext, "%s%s", kind && name ? name : "??", suffix);
  vm_raise(L, code);
}

int vm_sethook(VmState *L, VmHook func, int mask, int count) {
  // A null hook or empty mask turns hooks off entirely.
  if (func == nullptr || mask == 0) {
    mask = 0;
    func = nullptr;
  }
  L->hook = func;
  L->basehookcount = count;
  L->hookcount = count;
  L->hookmask = static_cast<uint8_t>(mask);
  // The frames running now return past the hook; the ones begun later are marked as they start.
  if (mask & VM_MASKRET)
    for (VmCallInfo *ci = L->base_ci; ci <= L->ci; ci++) ci->state |= VM_CI_RETHOOK;
  vm_updatetrap(L);
  return 1;
}
