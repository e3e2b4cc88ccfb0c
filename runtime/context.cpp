/*
 * Binds one qmPlayerContext to the VM's global state and builds cancel tokens whose polls run one
 * of the context's event hooks, then read the VM's end flag. OpenPlayerContext must run before the
 * other functions can find a context. ClosePlayerContext tears down in order: the scene through
 * the context's own freeScene, then the object registry, then the binding.
 */
#include "runtime/context.h"

#include <new>

#include "runtime/errcodes.h"
#include "runtime/objlist.h"
#include "runtime/vm/vm_state.h"

qmPlayerContext *GetPlayerContext(VmState *L) { return static_cast<qmPlayerContext *>(G(L)->context); }

qmScene *GetScene(VmState *L) {
  qmPlayerContext *ctx = L ? GetPlayerContext(L) : nullptr;
  return ctx ? ctx->scene : nullptr;
}

namespace {
// Runs the context's hook (quit check or pump), then answers whether the script is to end.
template <void (*qmPlayerContext::*hook)(VmState *)>
uint32_t PollWith(void *ud) {
  auto *L = static_cast<VmState *>(ud);
  // A null context or a null hook only skips the hook; the end flag is still read.
  if (qmPlayerContext *ctx = GetPlayerContext(L); ctx && ctx->*hook) (ctx->*hook)(L);
  return G(L)->endrequested ? uint32_t(ERR_USERABORT) : 0;
}
}  // namespace

qmCancel CommandCancel(VmState *L) { return qmCancel{PollWith<&qmPlayerContext::pollQuit>, L}; }
qmCancel FrameLoopCancel(VmState *L) { return qmCancel{PollWith<&qmPlayerContext::serviceEvents>, L}; }
qmCancel FramePaceCancel(VmState *L) {
  qmPlayerContext *ctx = GetPlayerContext(L);
  // Without a serviceFrame hook, the frame loop's pump pass stands in.
  if (ctx && ctx->serviceFrame) return qmCancel{PollWith<&qmPlayerContext::serviceFrame>, L};
  return FrameLoopCancel(L);
}

uint32_t OpenPlayerContext(VmState *L) {
  if (G(L)->context) return 0;  // already bound: the runtime support started twice
  auto *ctx = new (std::nothrow) qmPlayerContext{};
  if (ctx == nullptr) return ERR_MEM;
  // If the registry cannot be made, the half-built context is deleted, so nothing stays bound.
  if (uint32_t code = NewObjectRegistry(L, &ctx->objects)) {
    delete ctx;
    return code;
  }
  G(L)->context = ctx;
  return 0;
}

void ClosePlayerContext(VmState *L) {
  qmPlayerContext *ctx = GetPlayerContext(L);
  if (ctx == nullptr) return;
  // The scene is freed only when both the scene and its freeing hook are set.
  if (ctx->scene && ctx->freeScene) ctx->freeScene(ctx->scene);
  FreeObjectRegistry(ctx->objects);
  delete ctx;
  G(L)->context = nullptr;
}
