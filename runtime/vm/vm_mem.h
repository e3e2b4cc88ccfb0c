// The VM's only allocator: the system's realloc with byte accounting.
#pragma once
#include <cstddef>
#include <cstdint>

struct VmState;

// Frees for nsize 0; ERR_MEM above 0xFFFFFFFC, beyond G(L)->memlimit or when realloc fails
// (raised at the current call, or nullptr when L is null, i.e. for the state's own records).
void *vm_realloc(VmState *L, void *block, size_t osize, size_t nsize);
// Resizes a block that its owner fills as it grows (a string read in place), with the same
// accounting as vm_realloc: the allocator resizes it, so large blocks move by remapping, not by
// copying. No 2 MB pages are asked for: the block is written once, front to back, and zeroing
// whole 2 MB pages on first touch costs more than it saves. nullptr, nothing raised and the old
// block unchanged, when memory is short or the memory limit would be passed.
void *vm_regrow(VmState *L, void *block, size_t osize, size_t nsize);

// Resizes the array part of a table, with the same accounting and errors as vm_realloc.
// Parts of a megabyte and more live in mappings of their own: growing one moves its pages
// instead of copying them, and the pages added come from the kernel cleared. *cleared (when
// given) tells whether the bytes from osize to nsize are zero already (zero bytes are nil values).
void *vm_arrayrealloc(VmState *L, void *block, size_t osize, size_t nsize, bool *cleared);

// Grows an array part that stays with the system allocator, mostly where it is, for an owner
// that looks at the values and clears the added bytes itself: the resized block, or nullptr
// (nothing raised, the block unchanged) when the part would grow into a mapping of its own,
// when the memory limit would be passed or when memory is short. The added bytes are not
// cleared. The owner grows the part by vm_arrayrealloc after a nullptr, which raises as usual.
void *vm_arraygrow(VmState *L, void *block, size_t osize, size_t nsize);

template <typename T>
T *vm_newvector(VmState *L, size_t n) {
  return static_cast<T *>(vm_realloc(L, nullptr, 0, n * sizeof(T)));
}
template <typename T>
T *vm_reallocvector(VmState *L, T *v, size_t oldn, size_t n) {
  return static_cast<T *>(vm_realloc(L, v, oldn * sizeof(T), n * sizeof(T)));
}
template <typename T>
void vm_freearray(VmState *L, T *v, size_t n) {
  vm_realloc(L, v, n * sizeof(T), 0);
}

// Short strings come and go by the thousand: their blocks are kept on free lists by size
// class (16, 32, 48 or 64 bytes, up to a limit for each) and handed out again, with the same
// accounting and ceiling as vm_realloc. vm_freesmall takes only blocks of vm_allocsmall: a
// block of up to VM_SMALLBYTES bytes made otherwise has no room for its class's full size. Under
// AddressSanitizer every block goes back to the system allocator, so that its checks still
// see each one, and vm_freesmall stops the program on a block that is not of its class's size.
constexpr int VM_SMALLCLASSES = 4;
constexpr size_t VM_SMALLBYTES = VM_SMALLCLASSES * 16;
struct VmSmallPool {
  void *free[VM_SMALLCLASSES];
  uint32_t count[VM_SMALLCLASSES];
};
void *vm_allocsmall(VmState *L, size_t size);
void vm_freesmall(VmState *L, void *block, size_t size);
// Returns the kept blocks to the system (at state close).
void vm_drainsmall(VmSmallPool *pool);

