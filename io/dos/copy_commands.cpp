// The dos library's handlers of copying and deleting;
// lib_dos.cpp keeps the command table.
#include "io/dos/copy_commands.h"

#include "io/dos/filewalk.h"
#include "io/dos/dosargs.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/vm/vm_api.h"

namespace {

// Carries the VM and the stack positions of the script's callback and user data into AskScript
// through the walk callback's void pointer. It lives on the handler's stack, so it outlives the
// walk that handler starts.
struct WalkContext {
  VmState *L;
  int callback;  // stack position
  int userData;  // stack position, 0 for none
};

// Builds a table describing one walk message and calls the script's callback with it. The answer
// is read as a number; isNumber is 0 when the result was not numeric. A failing call returns its
// code with the result unread.
uint32_t AskScript(void *ud, const qmWalkMessage *m, double *answer, int *isNumber) {
  auto *w = static_cast<WalkContext *>(ud);
  VmState *L = w->L;
  vm_newtable(L);
  SetFieldNumber(L, "action", m->action);
  if (m->source) SetFieldString(L, "source", m->source);
  if (m->destination) SetFieldString(L, "destination", m->destination);
  if (m->file) SetFieldString(L, "file", m->file);
  // The copied and filesize fields are sent only with status messages that name a source.
  if (m->action == COPYFILE_STATUS && m->source) {
    SetFieldNumber(L, "copied", m->copied);
    SetFieldNumber(L, "filesize", m->fileSize);
  }
  // User data, when present, is copied into the table under "userdata" by its stack position.
  if (w->userData) {
    vm_pushstring(L, "userdata");
    vm_pushvalue(L, w->userData);
    vm_settable(L, -3);
  }
  if (uint32_t code = CallWithTable(L, w->callback)) return code;
  uint32_t notNumber;
  *answer = vm_checknumber_code(L, -1, &notNumber);
  *isNumber = notNumber == 0;
  // The callback's result is popped, leaving the stack as it was before the table was built.
  vm_pop(L, 1);
  return 0;
}

// The callback at position i (Nil or absent: none) and the user data after it.
bool WalkCallbackArgs(VmState *L, int i, WalkContext *w, qmWalkCallback *cb) {
  *w = {L, 0, 0};
  // User data is whatever sits just after the callback slot, and it is recorded even when no
  // callback is given.
  if (vm_gettop(L) >= i + 1) w->userData = i + 1;
  // Nil or absent means no callback: cb is left unset and the caller passes null instead.
  if (vm_isnoneornil(L, i)) return false;
  vm_checkfunction(L, i);
  w->callback = i;
  *cb = {AskScript, w};
  return true;
}

const char *OptionalPatterns(VmState *L, int i) {
  if (vm_isnoneornil(L, i)) return nullptr;
  return vm_checkstring(L, i, nullptr);
}

// A stop the callback asked for is success; a quit request is not.
uint32_t Absorbed(VmState *L, uint32_t code) { return code == ERR_USERABORT && !QuitRequested(L) ? 0 : code; }
}  // namespace

uint32_t DosCopyFile(VmState *L) {
  CheckArgCount(L, 2, 7);
  const char *source = vm_checkstring(L, 1, nullptr);
  const char *destination = vm_checkstring(L, 2, nullptr);
  const char *newName = vm_isnoneornil(L, 3) ? nullptr : vm_checkstring(L, 3, nullptr);
  WalkContext w;
  qmWalkCallback cb;
  bool hasCallback = WalkCallbackArgs(L, 4, &w, &cb);
  const char *patterns = OptionalPatterns(L, 6);
  bool filter = vm_optflag(L, 7, true);
  // Only two empty names are refused; a single empty name is passed on to CopyFiles.
  if (!source[0] && !destination[0]) return ERR_WRONGUSAGE;
  qmCopyRequest r{source, destination, newName, patterns, filter, hasCallback ? &cb : nullptr, CommandCancel(L)};
  return Absorbed(L, CopyFiles(&r));
}

uint32_t DosDeleteFile(VmState *L) {
  CheckArgCount(L, 1, 5);
  const char *name = vm_checkstring(L, 1, nullptr);
  WalkContext w;
  qmWalkCallback cb;
  bool hasCallback = WalkCallbackArgs(L, 2, &w, &cb);
  const char *patterns = OptionalPatterns(L, 4);
  bool filter = vm_optflag(L, 5, true);
  // An empty name or a virtual name cannot be deleted.
  if (!name[0] || IsVirtual(name)) return ERR_WRONGUSAGE;
  qmDeleteRequest r{name, patterns, filter, hasCallback ? &cb : nullptr, CommandCancel(L)};
  return Absorbed(L, DeleteFiles(&r));
}
