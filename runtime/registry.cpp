/*
 * Keeps the command tables that libraries register in a linked list, puts commands into script
 * tables as lower-cased native closures, and stores constants and label indexes in the VM
 * registry's "constants", "userconstants" and "labels" tables under lower-cased names. Every list
 * operation goes through Commands(), which resolves to the run's bound head or to the module's
 * own, so BindCommandRegistry has to come before registering or freeing for the run's list to be
 * the one changed. Lookups ignore case, and the dump functions write the command and constant
 * lists to files.
 */
#include "runtime/registry.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/file.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "runtime/strutil.h"
#include "runtime/vm/vm_api.h"

namespace {

// The command tables of the run being played: the list's head lives in the run's context and is
// bound by the runtime support; without a run (tools, the registry's own tests) a head of the
// module's own stands in.
qmCommandTableRef *gOwnCommands = nullptr;
// Points at a head held in the run's context, so appends and frees through Commands() change that
// head directly.
qmCommandTableRef **gBoundCommands = nullptr;

// Returns a reference to the head pointer itself, so AppendNode and FreeCommandRegistry can write
// a new head through it.
qmCommandTableRef *&Commands() { return gBoundCommands ? *gBoundCommands : gOwnCommands; }

// A lower-cased copy of name; names longer than the buffer are cut (no command or constant is
// that long).
struct LowerName {
  // Holds 255 characters and the terminator; a longer name is stored and looked up cut to that
  // length.
  char text[256];
  explicit LowerName(const char *name) {
    CopyString(text, name, sizeof text);
    // Lower-casing on both store and lookup makes "DrawLine" and "drawline" the same key.
    StrToLower(text);
  }
};

// Walks to the end each time, which keeps registration order; FindRegisteredCommandName and
// DumpCommandList depend on that order.
template <typename Node>
void AppendNode(Node **head, Node *node) {
  while (*head) head = &(*head)->next;
  *head = node;
}

// Pushes registry[name]; creates it as a new table when missing or not a table.
void PushRegistryTable(VmState *L, const char *name, bool create) {
  // With create false a missing or non-table value is left pushed as it is; either way exactly one
  // value is pushed, and callers check its type and pop it.
  vm_pushstring(L, name);
  vm_rawget(L, VM_REGISTRYINDEX);
  if (vm_type(L, -1) == VM_TTABLE || !create) return;
  vm_pop(L, 1);
  vm_newtable(L);
  vm_pushstring(L, name);
  // The copy is consumed by rawset, which leaves the new table on top for the caller.
  vm_pushvalue(L, -2);
  vm_rawset(L, VM_REGISTRYINDEX);
}

}  // namespace

// Stack on entry is [..., u1..un]. With a library, globals[library] is fetched or made and moved
// below the upvalues, giving [..., T, u1..un]. For each row, pushing index -(n+1) n times copies
// u1..un in order, because each push moves the next upvalue to that depth. The closure then takes
// those copies, and T is at -(n+3) under name and closure. For example, with nup 2, T sits at -5.
void vm_openlib(VmState *L, const char *library, const qmCommandEntry *table, int nup) {
  if (library) {
    vm_pushstring(L, library);
    vm_gettable(L, VM_GLOBALSINDEX);
    if (vm_type(L, -1) != VM_TTABLE) {
      vm_pop(L, 1);
      vm_newtable(L);
      vm_pushstring(L, library);
      vm_pushvalue(L, -2);
      vm_settable(L, VM_GLOBALSINDEX);
    }
    vm_insert(L, -(nup + 1));
  }
  // A later row whose lower-cased name matches an earlier one replaces that closure.
  for (const qmCommandEntry *row = table; row->name; row++) {
    LowerName name(row->name);
    vm_pushstring(L, name.text);
    for (int i = 0; i < nup; i++) vm_pushvalue(L, -(nup + 1));
    vm_pushcclosure(L, row->handler, nup);
    vm_settable(L, -(nup + 3));
  }
  vm_pop(L, nup);
  if (library) vm_pop(L, 1);
}

// The library name is cut to 63 characters, and a null library is stored as an empty string. Only
// the node is allocated: the table stays the library's own and has to outlive the registration.
uint32_t RegisterCommandTable(const qmCommandEntry *table, const char *library) {
  auto *node = static_cast<qmCommandTableRef *>(MemAlloc(sizeof(qmCommandTableRef), 1));
  if (node == nullptr) return ERR_MEM;
  node->table = table;
  CopyString(node->library, library ? library : "", sizeof node->library);
  AppendNode(&Commands(), node);
  return 0;
}

// The first match in registration order wins. The result points into the library's table, not into
// a copy.
const char *FindRegisteredCommandName(const char *name) {
  for (const qmCommandTableRef *ref = Commands(); ref; ref = ref->next)
    for (const qmCommandEntry *row = ref->table; row->name; row++)
      if (Stricmp(row->name, name) == 0) return row->name;
  return nullptr;
}

const qmCommandTableRef *GetCommandRegistry() { return Commands(); }

// Nodes appended to the module's own list before binding stay on that list.
void BindCommandRegistry(qmCommandTableRef **head) { gBoundCommands = head; }

// Frees the nodes only, never the command tables they refer to; the head is cleared afterwards so
// the list reads as empty.
void FreeCommandRegistry() {
  qmCommandTableRef *&head = Commands();
  for (qmCommandTableRef *n = head; n;) {
    qmCommandTableRef *next = n->next;
    MemFree(n);
    n = next;
  }
  head = nullptr;
}

// Rows with text are stored as strings and their value is ignored. Rawset bypasses metamethods,
// and a duplicate name keeps the last row.
void vm_registerconstants(VmState *L, const qmConstantEntry *table, int user) {
  PushRegistryTable(L, user ? "userconstants" : "constants", true);
  for (const qmConstantEntry *row = table; row->name; row++) {
    LowerName name(row->name);
    vm_pushstring(L, name.text);
    if (row->text) vm_pushstring(L, row->text);
    else vm_pushnumber(L, row->value);
    vm_rawset(L, -3);
  }
  vm_pop(L, 1);
}

// "constants" is searched first, so a built-in constant hides a user constant with the same
// lower-cased name. A string leaves *number untouched. Either path pops everything it pushed.
int vm_getconstant(VmState *L, const char *name, const char **text, double *number) {
  LowerName key(name);
  for (const char *table : {"constants", "userconstants"}) {
    PushRegistryTable(L, table, false);
    if (vm_type(L, -1) != VM_TTABLE) {
      vm_pop(L, 1);
      continue;
    }
    vm_pushstring(L, key.text);
    vm_rawget(L, -2);
    int type = vm_type(L, -1);
    if (type == VM_TNIL) {
      vm_pop(L, 2);
      continue;
    }
    if (type == VM_TNUMBER) {
      if (text) *text = nullptr;
      if (number) *number = vm_tonumber(L, -1);
    } else if (type == VM_TSTRING) {
      // The string stays alive in the registry table after the pop.
      if (text) *text = vm_tostring(L, -1);
    }
    vm_pop(L, 2);
    return 1;
  }
  return 0;
}

// -1 when there is no labels table or the entry is not a number; a stored number is truncated to
// int32.
int32_t GetLabelIndex(VmState *L, const char *name) {
  PushRegistryTable(L, "labels", false);
  int32_t index = -1;
  if (vm_type(L, -1) == VM_TTABLE) {
    LowerName key(name);
    vm_pushstring(L, key.text);
    vm_rawget(L, -2);
    if (vm_type(L, -1) == VM_TNUMBER) index = int32_t(vm_tonumber(L, -1));
    vm_pop(L, 1);
  }
  vm_pop(L, 1);
  return index;
}

// Creates the labels table on first use; setting a name again overwrites its index.
void SetLabelIndex(VmState *L, const char *name, int32_t index) {
  PushRegistryTable(L, "labels", true);
  LowerName key(name);
  vm_pushstring(L, key.text);
  vm_pushnumber(L, index);
  vm_rawset(L, -3);
  vm_pop(L, 1);
}

// Writes "::library", the row count, then one name per line for each table, and ends with "::end",
// so a reader knows how many names follow each header.
int DumpCommandList(const char *fileName) {
  FILE *f = OpenStdioFile(fileName, "w");
  if (f == nullptr) return 0;
  for (const qmCommandTableRef *ref = Commands(); ref; ref = ref->next) {
    unsigned long count = 0;
    for (const qmCommandEntry *row = ref->table; row->name; row++) count++;
    std::fprintf(f, "::%s\n%lu\n", ref->library, count);
    for (const qmCommandEntry *row = ref->table; row->name; row++) std::fprintf(f, "%s\n", row->name);
  }
  std::fputs("::end\n", f);
  // The error flag is read before fclose because fclose reports only its own flush and close
  // failures.
  bool failed = std::ferror(f) != 0;
  return std::fclose(f) == 0 && !failed;
}

// Only the built-in "constants" table is written, and only its string keys; the order is the
// table's traversal order.
int DumpConstantList(VmState *L, const char *fileName) {
  FILE *f = OpenStdioFile(fileName, "w");
  if (f == nullptr) return 0;
  PushRegistryTable(L, "constants", false);
  if (vm_type(L, -1) == VM_TTABLE) {
    vm_pushnil(L);
    while (vm_next(L, -2)) {
      if (vm_type(L, -2) == VM_TSTRING) std::fprintf(f, "%s\n", vm_tostring(L, -2));
      // Pops the value and keeps the key, which vm_next needs in order to continue.
      vm_pop(L, 1);
    }
  }
  // Pops the table, or the non-table value PushRegistryTable left there.
  vm_pop(L, 1);
  bool failed = std::ferror(f) != 0;
  return std::fclose(f) == 0 && !failed;
}
