/*
 * Turns the player's path names into what the system wants and back. NormalizePath copies a name
 * into the caller's buffer, expanding "PROGDIR:" through GetExecutablePath and turning backslashes
 * into slashes. ToFileSystemPath does the same slash change on a fresh allocation in the system's
 * spelling. FromFileSystemName accepts UTF-8 only when it fits Latin-1 whole.
 */
#include "platform/path.h"

#include <unistd.h>

#include <cstring>

#include "platform/memory.h"
#include "platform/systemtext.h"

namespace {

bool IsChunkName(const char *path) { return std::strncmp(path, ":::chunk", 8) == 0; }

}  // namespace

const char *NormalizePath(const char *path, char *buffer) {
  size_t len = std::strlen(path);
  if (len > kMaxPathLength) return path;
  if (IsChunkName(path)) {
    std::memcpy(buffer, path, len + 1);
    return buffer;
  }
  size_t at = 0;
  if (std::strncmp(path, "PROGDIR:", 8) == 0) {
    // The executable's folder, joined with the rest by a "/" unless it ends in a separator.
    GetExecutablePath(buffer);
    char *slash = std::strrchr(buffer, '/');
    at = slash ? size_t(slash - buffer) : 0;
    // For example, "/opt/q/player" gives at = 6, a "/" is written there, and "PROGDIR:data"
    // becomes "/opt/q/data".
    if (at > 0 && buffer[at - 1] != '/' && buffer[at - 1] != '\\') buffer[at++] = '/';
    path += 8;
    len -= 8;
    if (at + len > kMaxPathLength) return path - 8;
  }
  std::memcpy(buffer + at, path, len + 1);
  for (char *p = buffer; *p; p++)
    if (*p == '\\') *p = '/';
  return buffer;
}

char *ToFileSystemPath(const char *path) {
  size_t len = std::strlen(path);
  if (len > kMaxPathLength) return nullptr;
  // Each byte may take two bytes in the system's spelling, plus one for the terminator.
  size_t size = 2 * len + 1;
  auto *result = static_cast<char *>(MemAlloc(static_cast<uint32_t>(size), 0));
  if (!result) return nullptr;
  TextToSystem(path, result, size);
  for (char *p = result; *p; p++)
    if (*p == '\\') *p = '/';
  return result;
}

int FromFileSystemName(const char *utf8, char *out, size_t size) {
  auto *s = reinterpret_cast<const unsigned char *>(utf8);
  size_t n = 0;
  while (*s) {
    uint32_t cp;
    size_t len = DecodeUtf8(s, &cp);
    if (len == 0 || cp > 0xFF || n + 1 >= size) return 0;
    out[n++] = static_cast<char>(cp);
    s += len;
  }
  // An empty text skips the loop, so a zero size is caught here before the terminator is written.
  if (size == 0) return 0;
  out[n] = 0;
  return 1;
}

void GetExecutablePath(char *out) {
  char system[kMaxPathLength + 1];
  // readlink adds no terminator and gives -1 on failure, so the next line ends the text at n or at
  // 0.
  ssize_t n = readlink("/proc/self/exe", system, kMaxPathLength);
  system[n > 0 ? n : 0] = 0;
  TextFromSystem(system, out, kMaxPathLength + 1);
}
