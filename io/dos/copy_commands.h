// Handlers of the dos library's CopyFile and DeleteFile, which ask the script's callback
// about each file (copy_commands.cpp).
#pragma once
#include <cstdint>

struct VmState;

uint32_t DosCopyFile(VmState *L);
uint32_t DosDeleteFile(VmState *L);
