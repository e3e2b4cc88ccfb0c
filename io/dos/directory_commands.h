// Handlers of the dos library's names and directories: existence and attributes, listings,
// the current directory, path parts, volumes, programs and the environment
// (directory_commands.cpp).
#pragma once
#include <cstdint>

struct VmState;

uint32_t DosExists(VmState *L);
uint32_t DosFileSize(VmState *L);
uint32_t DosIsDirectory(VmState *L);
uint32_t DosGetFileAttributes(VmState *L);
uint32_t DosSetFileAttributes(VmState *L);
uint32_t DosReadDirectory(VmState *L);
uint32_t DosOpenDirectory(VmState *L);
uint32_t DosNextDirectoryEntry(VmState *L);
uint32_t DosCloseDirectory(VmState *L);
uint32_t DosMakeDirectory(VmState *L);
uint32_t DosChangeDirectory(VmState *L);
uint32_t DosGetCurrentDirectory(VmState *L);
uint32_t DosFullPath(VmState *L);
uint32_t DosPathPart(VmState *L);
uint32_t DosFilePart(VmState *L);
uint32_t DosRename(VmState *L);
uint32_t DosMatchPattern(VmState *L);
uint32_t DosGetVolumeInfo(VmState *L);
uint32_t DosGetVolumeName(VmState *L);
uint32_t DosGetTempFileName(VmState *L);
uint32_t DosExecute(VmState *L);
uint32_t DosRun(VmState *L);
uint32_t DosGetEnv(VmState *L);
uint32_t DosSetEnv(VmState *L);
uint32_t DosUnsetEnv(VmState *L);
