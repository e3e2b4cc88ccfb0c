/*
 * Holds the run's switches (event timeout, quiet, declarations, line info) and three hook lists in
 * a qmRuntimeTags record, and reaches it through Tags(): the bound record, or the module's own
 * when none is bound. Get/SetRuntimeTags walk a tag list ended by tag 0. They answer built-in tags
 * directly, with callback depth and exit-on-error kept in the VM's error state, and pass any other
 * tag to the hooks in the order they were added until one claims it. Hooks go into whichever
 * record is bound at that moment, so binding has to come first.
 */
#include "runtime/rttags.h"

#include <cstdio>
#include <new>

#include "platform/memory.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/vnames.h"
#include "runtime/vm/vm_state.h"

namespace {
template <typename Hook>
struct HookNode {
  // Each list is singly linked and appended at its tail.
  HookNode *next;
  Hook hook;
};
}  // namespace

struct qmRuntimeTags {
  // ClearTags restores these member initialisers as the start values.
  uint32_t eventTimeout = 1500;
  uint32_t quiet = 0;
  uint32_t declarations = 0;
  uint32_t lineInfo = 0;
  HookNode<qmSetTagHook> *setHooks = nullptr;
  HookNode<qmGetTagHook> *getHooks = nullptr;
  qmPluginHook *pluginHooks = nullptr;
};

namespace {

// The tags of the run being played, bound by the runtime support; without a run (the tags' own
// tests, start-up before the script state exists) a record of the module's own stands in.
qmRuntimeTags gOwnTags;
qmRuntimeTags *gBoundTags = nullptr;

// Each public call resolves the record through this at call time, so calls made before binding
// land on gOwnTags.
qmRuntimeTags &Tags() { return gBoundTags ? *gBoundTags : gOwnTags; }

template <typename Hook>
uint32_t AppendHook(HookNode<Hook> **head, Hook hook) {
  // Allocated with MemAlloc and released by FreeNodes with MemFree, never with delete.
  auto *node = static_cast<HookNode<Hook> *>(MemAlloc(sizeof(HookNode<Hook>), 1));
  if (node == nullptr) return ERR_MEM;
  node->hook = hook;
  while (*head) head = &(*head)->next;
  *head = node;
  return 0;
}

// Serves both HookNode and qmPluginHook, since each has a next member.
template <typename Node>
void FreeNodes(Node **head) {
  for (Node *n = *head; n;) {
    Node *next = n->next;
    MemFree(n);
    n = next;
  }
  *head = nullptr;
}

void ClearTags(qmRuntimeTags *t) {
  // The lists are freed before the reset below, because assigning the start values nulls their
  // heads and would lose the nodes.
  FreeNodes(&t->setHooks);
  FreeNodes(&t->getHooks);
  FreeNodes(&t->pluginHooks);
  *t = qmRuntimeTags{};
}

}  // namespace

// Returns null when there is no memory.
qmRuntimeTags *NewRuntimeTags() { return new (std::nothrow) qmRuntimeTags{}; }

void DeleteRuntimeTags(qmRuntimeTags *tags) {
  if (tags == nullptr) return;
  // Unbinding before the free sends later calls to the module's own record instead of the freed
  // one.
  if (gBoundTags == tags) gBoundTags = nullptr;
  ClearTags(tags);
  delete tags;
}

void BindRuntimeTags(qmRuntimeTags *tags) { gBoundTags = tags; }

uint32_t GetRuntimeTags(void *context, const qmTagItem *tags) {
  qmRuntimeTags &run = Tags();
  uint32_t answered = 0;
  VmErrorState *err = GetErrorState();
  for (const qmTagItem *t = tags; t->tag != 0; t++) {
    // For reading, each value is the address of a uintptr_t that receives the answer.
    auto *result = reinterpret_cast<uintptr_t *>(t->value);
    switch (t->tag) {
      case RTTAG_EVENTTIMEOUT: *result = run.eventTimeout; break;
      case RTTAG_QUIET: *result = run.quiet; break;
      case RTTAG_DECLARATIONS: *result = run.declarations; break;
      case RTTAG_CALLBACKDEPTH: *result = err->callbackdepth; break;
      case RTTAG_EXITONERROR: *result = err->exitonerror; break;
      default: {
        bool handled = false;
        // The first hook that returns nonzero claims the tag. A tag that no hook claims skips the
        // count and leaves its answer untouched.
        for (auto *h = run.getHooks; h && !handled; h = h->next) handled = h->hook(context, t->tag, result) != 0;
        if (!handled) continue;
      }
    }
    answered++;
  }
  return answered;
}

uint32_t SetRuntimeTags(void *context, const qmTagItem *tags) {
  qmRuntimeTags &run = Tags();
  uint32_t taken = 0;
  VmErrorState *err = GetErrorState();
  for (const qmTagItem *t = tags; t->tag != 0; t++) {
    switch (t->tag) {
      case RTTAG_EVENTTIMEOUT: run.eventTimeout = uint32_t(t->value); break;
      case RTTAG_QUIET: run.quiet = uint32_t(t->value); break;
      case RTTAG_DECLARATIONS: run.declarations = uint32_t(t->value); break;
      case RTTAG_CALLBACKDEPTH:
        // Works as a counter, not a setting: a nonzero value adds one and zero takes one off
        // without going below zero. For example, 1, 1, 0 leaves the depth at 1.
        if (t->value) err->callbackdepth++;
        else if (err->callbackdepth > 0) err->callbackdepth--;
        break;
      case RTTAG_EXITONERROR: err->exitonerror = t->value ? 1 : 0; break;
      case RTTAG_LINEINFO: run.lineInfo = uint32_t(t->value); break;
      default: {
        bool handled = false;
        for (auto *h = run.setHooks; h && !handled; h = h->next) handled = h->hook(context, t->tag, t->value) != 0;
        if (!handled) continue;
      }
    }
    taken++;
  }
  return taken;
}

uint32_t AddSetTagHook(qmSetTagHook hook) { return AppendHook(&Tags().setHooks, hook); }
uint32_t AddGetTagHook(qmGetTagHook hook) { return AppendHook(&Tags().getHooks, hook); }

int AddPluginHook(uint32_t kind, uintptr_t first, uintptr_t second) {
  // Only kind 0 is accepted; first and second are stored as given.
  if (kind != 0) return 0;
  auto *node = static_cast<qmPluginHook *>(MemAlloc(sizeof(qmPluginHook), 1));
  if (node == nullptr) return 0;
  node->kind = kind;
  node->first = first;
  node->second = second;
  qmPluginHook **head = &Tags().pluginHooks;
  while (*head) head = &(*head)->next;
  *head = node;
  return 1;
}

const qmPluginHook *GetPluginHooks() { return Tags().pluginHooks; }

uint32_t GetEventTimeout() { return Tags().eventTimeout; }
int IsQuiet() { return Tags().quiet != 0; }
int IsLineInfoOn() { return Tags().lineInfo != 0; }
bool DeclarationsRunning() { return Tags().declarations != 0; }

void PrintStatusMessage(const char *format, const char *name, int dots) {
  if (IsQuiet()) return;
  char shown[kChunkNameSize];
  // A null name prints the format with empty text.
  PrintStatusText(format, name ? ChunkDisplayName(name, shown, sizeof shown) : "", dots);
}

void PrintStatusText(const char *format, const char *text, int dots) {
  if (IsQuiet()) return;
  char line[kErrorMessageSize];
  FormatMessageText(format, text, 0, line, sizeof line);
  std::fputs(line, stdout);
  if (dots) std::fputs("...", stdout);
  // Flushing makes the line appear at once, including a line ended only by "..." with no newline.
  std::fflush(stdout);
}

// Acts on the bound record, or on the module's own when none is bound.
void ResetRuntimeTags() { ClearTags(&Tags()); }
