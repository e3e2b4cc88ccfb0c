/*
 * Reads the "filters" list of an options table into filter slots indexed by position in
 * kFilterInfo, and reads the separate tint keys. ReadFilterTable walks the list from index 0 to
 * the first nil. ReadFilterEntry matches each entry's name to a slot and sets its enable state and
 * priority, and ReadFilterArgs fills the slot's integer and float parameters from "args". The
 * stack is restored after each entry, also on error.
 */
#include "runtime/bindings/filters_reader.h"

#include <cmath>
#include <string>

#include "runtime/cmdargs.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/auxlib.h"
#include "runtime/strutil.h"
#include "runtime/vm/vm_api.h"

namespace {

// The filter's parameters from the "args" list on the stack top; unlisted ones keep the defaults.
uint32_t ReadFilterArgs(VmState *L, int32_t index, qmFilterSlot *slot) {
  const qmFilterInfo &info = kFilterInfo[index];
  // Integer and float parameters go to separate arrays, each filled in parameter order.
  int32_t ni = 0, nf = 0;
  for (int32_t k = 0; k < info.paramCount; k++) {
    vm_rawgeti(L, -1, k);
    const int type = vm_type(L, -1);
    if (type == VM_TNIL) {
      vm_pop(L, 1);
      // A nil ends the list early; later parameters keep the defaults set before the call.
      break;
    }
    double v = 0;
    int isPercent = 0;
    if (type == VM_TNUMBER) {
      v = vm_tonumber(L, -1);
    } else if (type == VM_TSTRING && info.kinds[k] == FPARAM_LEVEL &&
               ParsePercentText(vm_tostring(L, -1), &v, &isPercent) && isPercent) {
      // A percent string is scaled to 0..255: 50 percent gives 127.5, which is truncated to 127
      // below.
      v = 255 * v / 100;
    } else {
      vm_pop(L, 1);
      SetErrorArgument("args");
      return ERR_NUMTABLEARG;
    }
    vm_pop(L, 1);
    if (info.kinds[k] == FPARAM_FLOAT) {
      slot->floatParams[nf++] = float(v);
    } else if (info.kinds[k] == FPARAM_LEVEL) {
      if (std::isnan(v)) {
        SetErrorArgument("args");
        return ERR_NUMTABLEARG;
      }
      // Levels are clamped, so -5 becomes 0 and 300 becomes 255.
      slot->params[ni++] = v < 0 ? 0 : v > 255 ? 255 : int32_t(v);
    } else if (!NumberToInt32(v, &slot->params[ni++])) {
      SetErrorArgument("args");
      return ERR_NUMTABLEARG;
    }
  }
  return 0;
}

// One entry {name, disable, priority, args}, on the stack top, at list index i.
uint32_t ReadFilterEntry(VmState *L, int32_t i, qmFilterSlot *filters) {
  const int entry = vm_gettop(L);
  if (vm_type(L, entry) != VM_TTABLE) {
    SetErrorArgument("filters");
    return ERR_TABEXPECTED2;
  }
  PushOptionField(L, entry, "name");
  const int nameType = vm_type(L, -1);
  if (nameType == VM_TNIL) {
    vm_pop(L, 1);
    SetErrorArgument(std::to_string(i).c_str());
    return ERR_NOFILTERNAME;
  }
  if (nameType != VM_TSTRING) {
    vm_pop(L, 1);
    SetErrorArgument("name");
    return ERR_STRTABLEARG;
  }
  int32_t index = -1;
  const char *name = vm_tostring(L, -1);
  for (int32_t k = 0; k < kFilterSlotCount; k++)
    if (Stricmp(name, kFilterInfo[k].name) == 0) index = k;
  if (index < 0) {
    SetErrorArgument(name);
    vm_pop(L, 1);
    return ERR_UNKNOWNFILTER;
  }
  vm_pop(L, 1);
  qmFilterSlot &slot = filters[index];
  double disable = 0;
  if (GetFieldNumber(L, entry, "disable", &disable, nullptr) && disable != 0) {
    slot.enabled = 0;  // priority and parameters stay for a later enable
    return 0;
  }
  slot.enabled = 1;
  double priority = 0;
  GetFieldNumber(L, entry, "priority", &priority, nullptr);
  slot.priority = uint8_t(FieldToClampedInt32(L, "priority", priority, 0, 255));
  // Defaults are reset on each enable, so parameters missing from args never carry over.
  SetFilterDefaults(&slot, index);
  PushOptionField(L, entry, "args");
  uint32_t code = 0;
  if (vm_type(L, -1) == VM_TTABLE) code = ReadFilterArgs(L, index, &slot);
  else if (vm_type(L, -1) != VM_TNIL && kFilterInfo[index].paramCount) code = ERR_TABEXPECTED;
  vm_pop(L, 1);
  return code;
}

}  // namespace

uint32_t ReadFilterTable(VmState *L, int32_t table, qmFilterSlot *filters, int32_t *given) {
  // The index is made absolute because the pushes below shift relative indexes.
  table = vm_absindex(L, table);
  PushOptionField(L, table, "filters");
  const int list = vm_gettop(L);
  if (vm_type(L, list) == VM_TNIL) {
    vm_pop(L, 1);
    return 0;
  }
  if (vm_type(L, list) != VM_TTABLE) {
    vm_pop(L, 1);
    SetErrorArgument("filters");
    return ERR_TABEXPECTED2;
  }
  uint32_t code = 0;
  for (int32_t i = 0; !code; i++) {
    vm_rawgeti(L, list, i);
    if (vm_type(L, -1) == VM_TNIL) {
      vm_pop(L, 1);
      break;
    }
    code = ReadFilterEntry(L, i, filters);
    // Drops whatever the entry left on the stack, keeping the list on top even after an error.
    vm_settop(L, list);
  }
  vm_settop(L, list - 1);
  // given is set only on success, also for an empty list.
  if (!code && given) *given = 1;
  return code;
}

void ReadTintOptions(VmState *L, int32_t table, qmFilterSlot *filters) {
  qmFilterSlot &tint = filters[kTintFilterSlot];
  double level = 0;
  if (GetFieldNumberOrPercent(L, table, "tint", 255, 0, &level, nullptr, nullptr)) {
    tint.params[1] = FieldToClampedInt32(L, "tint", level, 0, 255);
    // A level of 0 disables the tint; tintcolor alone leaves the enable state as it is.
    tint.enabled = tint.params[1] != 0;
  }
  uint32_t color = 0;
  if (GetFieldUInt(L, table, "tintcolor", &color, nullptr)) tint.params[0] = int32_t(color);
}
