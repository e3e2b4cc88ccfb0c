/*
 * Turns a layer argument, a number or a layer name, into a layer position, raising on any other
 * type or an unknown name.
 */
#include "runtime/bindings/layerarg_reader.h"

#include "display/scene.h"
#include "layers/layer.h"
#include "runtime/cmdargs.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/vm/vm_api.h"

int32_t GetLayerArg(VmState *L, int i) { return GetLayerArg(L, i, GetScene(L)->picture); }

int32_t GetLayerArg(VmState *L, int i, const qmBGPic *picture) {
  const int type = vm_type(L, i);
  if (type == VM_TNUMBER) return vm_checkint32(L, i);
  if (type != VM_TSTRING) {
    SetErrorNumber(uint32_t(i));
    vm_raise(L, ERR_STRORNUM);
  }
  const char *name = vm_tostring(L, i);
  // A result of 0 counts as no layer of that name.
  if (const int32_t position = FindLayerByName(picture, name)) return position;
  SetErrorArgument(name);
  vm_raise(L, ERR_FINDLAYER);
}
