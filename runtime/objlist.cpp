/*
 * Keeps each type's objects of a run in a doubly linked list, in the order they were added. Two
 * lookups sit beside the lists: per-type maps from the script's number, and one map over all types
 * from automatic handles, which are record addresses. SetObjectHeader prepares a record and
 * AddObject indexes and appends it. RemoveObject unlinks a record and drops its index entry, while
 * UnindexObject hides it from both lookups but leaves it listed. The VmState overloads reach the
 * registry through the player context.
 */
#include "runtime/objlist.h"

#include <new>
#include <unordered_map>

#include "platform/memory.h"
#include "runtime/context.h"
#include "runtime/errcodes.h"
#include "runtime/errmessages.h"
#include "runtime/vm/vm_api.h"

struct qmObjectList {
  qmObjectHeader *head = nullptr, *tail = nullptr;
  uint32_t count = 0;
  std::unordered_map<uint32_t, qmObjectHeader *> byId;  // objects with a number of the script's
};

struct qmObjectRegistry {
  // Indexed by type from 1 to kObjectTypeCount; entry 0 is never used.
  qmObjectList lists[kObjectTypeCount + 1];
  std::unordered_map<uintptr_t, qmObjectHeader *> byHandle;  // automatic ids of every type
  VmState *owner = nullptr;
};

namespace {

qmObjectList *ListOf(const qmObjectRegistry *r, uint32_t type) {
  if (r == nullptr || type < 1 || type > kObjectTypeCount) return nullptr;
  return const_cast<qmObjectList *>(&r->lists[type]);
}

}  // namespace

qmObjectRegistry *ObjectRegistryOf(VmState *L) {
  qmPlayerContext *ctx = L ? GetPlayerContext(L) : nullptr;
  return ctx ? ctx->objects : nullptr;
}

uint32_t NewObjectRegistry(VmState *owner, qmObjectRegistry **out) {
  *out = new (std::nothrow) qmObjectRegistry;
  if (*out == nullptr) return ERR_MEM;
  (*out)->owner = owner;
  return 0;
}

VmState *ObjectRegistryOwner(const qmObjectRegistry *registry) { return registry ? registry->owner : nullptr; }

uint32_t MissingObjectError(const qmObjectId *id, uint32_t notFoundCode) {
  // An automatic id has no number to report. A numbered id is recorded as the error number before
  // notFoundCode is returned.
  if (id->handle) return ERR_FINDARRAY;
  SetErrorNumber(id->id);
  return notFoundCode;
}

void FreeObjectRegistry(qmObjectRegistry *registry) { delete registry; }

uint32_t AddObject(qmObjectRegistry *r, qmObjectHeader *object) {
  qmObjectList *list = ListOf(r, object->type);
  if (list == nullptr) return ERR_FINDARRAY;
  // Indexing before linking means an allocation failure changes nothing. emplace keeps an existing
  // entry, so with a repeated number the earlier record stays the one found.
  try {
    if (object->handle) r->byHandle.emplace(object->handle, object);
    else list->byId.emplace(object->id, object);
  } catch (const std::bad_alloc &) {
    return ERR_MEM;
  }
  object->next = nullptr;
  object->prev = list->tail;
  if (list->tail) list->tail->next = object;
  else list->head = object;
  list->tail = object;
  list->count++;
  return 0;
}

uint32_t ListNewObject(qmObjectRegistry *r, qmObjectHeader *header, void *record, qmObjectId *id) {
  // Any failure frees the record and is reported as ERR_MEM. On success the id gets the handle
  // SetObjectHeader chose, which is 0 for a numbered record.
  if (AddObject(r, header) != 0) {
    MemFree(record);
    return ERR_MEM;
  }
  id->handle = header->handle;
  return 0;
}

namespace {

bool Listed(const qmObjectList *list, const qmObjectHeader *object) {
  // Relies on unlisted records having prev cleared by SetObjectHeader or RemoveObject.
  return list->head == object || object->prev != nullptr;
}

// Takes the record out of the lookup that finds it, if that one does.
void DropFromIndex(qmObjectRegistry *r, qmObjectList *list, qmObjectHeader *object) {
  if (object->handle) {
    auto it = r->byHandle.find(object->handle);
    if (it != r->byHandle.end() && it->second == object) r->byHandle.erase(it);
    return;
  }
  auto it = list->byId.find(object->id);
  if (it == list->byId.end() || it->second != object) return;
  list->byId.erase(it);
  // A younger record with the same number takes over the index.
  for (qmObjectHeader *o = list->head; o; o = o->next)
    if (o != object && o->handle == 0 && o->id == object->id) {
      list->byId.emplace(o->id, o);  // the slot was just freed: no allocation can fail here
      break;
    }
}

}  // namespace

void RemoveObject(qmObjectRegistry *r, qmObjectHeader *object) {
  qmObjectList *list = ListOf(r, object->type);
  if (list == nullptr || !Listed(list, object)) return;
  if (object->prev) object->prev->next = object->next;
  else list->head = object->next;
  if (object->next) object->next->prev = object->prev;
  else list->tail = object->prev;
  object->next = object->prev = nullptr;
  list->count--;
  DropFromIndex(r, list, object);
}

void UnindexObject(qmObjectRegistry *r, qmObjectHeader *object) {
  qmObjectList *list = ListOf(r, object->type);
  if (list == nullptr || !Listed(list, object)) return;
  DropFromIndex(r, list, object);
  // The new handle is never put into byHandle, so the record stays listed and counted but no
  // lookup finds it.
  object->id = 0;
  object->handle = reinterpret_cast<uintptr_t>(object);
}

qmObjectHeader *FindObject(const qmObjectRegistry *r, uint32_t type, const qmObjectId *id) {
  qmObjectList *list = ListOf(r, type);
  if (list == nullptr) return nullptr;
  // Handles span all types, so a hit of another type gives null.
  if (id->handle) {
    auto it = r->byHandle.find(id->handle);
    return it != r->byHandle.end() && it->second->type == type ? it->second : nullptr;
  }
  auto it = list->byId.find(id->id);
  return it != list->byId.end() ? it->second : nullptr;
}

qmObjectHeader *FirstObject(const qmObjectRegistry *r, uint32_t type) {
  qmObjectList *list = ListOf(r, type);
  return list ? list->head : nullptr;
}

uint32_t CountObjectsOfType(const qmObjectRegistry *r, uint32_t type) {
  qmObjectList *list = ListOf(r, type);
  return list ? list->count : 0;
}

int32_t GetObjectTypeByHandle(const qmObjectRegistry *r, uintptr_t handle) {
  if (handle == 0 || r == nullptr) return -1;
  auto it = r->byHandle.find(handle);
  return it != r->byHandle.end() ? int32_t(it->second->type) : -1;
}

uint32_t AddObject(VmState *L, qmObjectHeader *object) { return AddObject(ObjectRegistryOf(L), object); }
void RemoveObject(VmState *L, qmObjectHeader *object) { RemoveObject(ObjectRegistryOf(L), object); }
void UnindexObject(VmState *L, qmObjectHeader *object) { UnindexObject(ObjectRegistryOf(L), object); }
qmObjectHeader *FindObject(VmState *L, uint32_t type, const qmObjectId *id) {
  return FindObject(ObjectRegistryOf(L), type, id);
}
qmObjectHeader *FirstObject(VmState *L, uint32_t type) { return FirstObject(ObjectRegistryOf(L), type); }
uint32_t CountObjectsOfType(VmState *L, uint32_t type) { return CountObjectsOfType(ObjectRegistryOf(L), type); }
int32_t GetObjectTypeByHandle(VmState *L, uintptr_t handle) {
  return GetObjectTypeByHandle(ObjectRegistryOf(L), handle);
}

uint32_t ListObjectsOfType(VmState *L, uint32_t type) {
  uint32_t n = 0;
  // Writes into the table just below the pushed value, from key 0 in list order. Example: two
  // records give keys 0 and 1 and a result of 2.
  for (qmObjectHeader *o = FirstObject(L, type); o; o = o->next) {
    if (o->handle) vm_pushlightuserdata(L, reinterpret_cast<void *>(o->handle));
    else vm_pushnumber(L, o->id);
    vm_rawseti(L, -2, int(n++));
  }
  return n;
}

void SetObjectHeader(qmObjectHeader *header, uint32_t type, const qmObjectId *id) {
  header->type = type;
  header->id = id->id;
  // A nonzero handle asks for an automatic id, which becomes the header's own address. Cleared
  // links keep Listed false until AddObject.
  header->handle = id->handle ? reinterpret_cast<uintptr_t>(header) : 0;
  header->next = header->prev = nullptr;
}
