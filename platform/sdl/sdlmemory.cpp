// SDL's allocations through the player's own functions, so that the pictures SDL makes itself
// hear a quit. A window's surface (a gigabyte for a window of 16384 x 16384 under the dummy
// driver) is allocated and then cleared by SDL in one call, which no quit check can cut: the
// first touch of each page is most of that time. A block that large is first backed with large
// pages where the system offers them and written here in bands, the quit request looked at
// before each; on a quit the block is given back and SDL is told there is no memory, so that its
// caller gives up and the command ends at its next check. SDL's own clear then runs over pages
// already in place.
#include <cstdlib>
#include <cstring>

#include "platform/memory.h"
#include "platform/process.h"
#include "platform/sdl/sdl_internal.h"

namespace {

// Blocks from this size on are prepared in bands: smaller ones are cleared by SDL in less time
// than a quit may wait.
constexpr size_t kLargeBlock = size_t(64) << 20;
constexpr size_t kBand = size_t(16) << 20;

// The block's pages written in bands (zeros, as SDL clears what it allocates); false when a quit
// came first, the block then freed.
bool TouchInBands(void *block, size_t size) {
  MemAdviseLargePages(block, size);
  auto *bytes = static_cast<uint8_t *>(block);
  for (size_t done = 0; done < size; done += kBand) {
    if (IsQuitRequested()) {
      std::free(block);
      return false;
    }
    std::memset(bytes + done, 0, size - done < kBand ? size - done : kBand);
  }
  return true;
}

void *SdlMalloc(size_t size) {
  void *block = std::malloc(size);
  if (!block || size < kLargeBlock) return block;
  return TouchInBands(block, size) ? block : nullptr;
}

void *SdlCalloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  const size_t bytes = count * size;
  if (bytes < kLargeBlock) return std::calloc(count, size);
  // Written whole here anyway: zeroed by the bands.
  void *block = std::malloc(bytes);
  if (!block) return nullptr;
  return TouchInBands(block, bytes) ? block : nullptr;
}

void *SdlRealloc(void *block, size_t size) { return std::realloc(block, size); }

void SdlFree(void *block) { std::free(block); }

}  // namespace

void UseQuitAwareSdlAllocator() {
  // SDL's default functions are the C library's too, so a block SDL allocated before this call
  // is freed the same way after it.
  static bool installed = false;
  if (installed) return;
  installed = SDL_SetMemoryFunctions(SdlMalloc, SdlCalloc, SdlRealloc, SdlFree) == 0;
}
