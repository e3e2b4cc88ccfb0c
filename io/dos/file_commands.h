// Handlers of the dos library's file objects: opening, reading and writing them, their position
// and mode, whole files as strings and the FileLines iterator (file_commands.cpp).
#pragma once
#include <cstdint>

struct VmState;

uint32_t DosOpenFile(VmState *L);
uint32_t DosCloseFile(VmState *L);
uint32_t DosEof(VmState *L);
uint32_t DosReadChr(VmState *L);
uint32_t DosReadShort(VmState *L);
uint32_t DosReadInt(VmState *L);
uint32_t DosReadFloat(VmState *L);
uint32_t DosReadString(VmState *L);
uint32_t DosReadLine(VmState *L);
uint32_t DosWriteChr(VmState *L);
uint32_t DosWriteShort(VmState *L);
uint32_t DosWriteInt(VmState *L);
uint32_t DosWriteFloat(VmState *L);
uint32_t DosWriteString(VmState *L);
uint32_t DosWriteLine(VmState *L);
uint32_t DosSeek(VmState *L);
uint32_t DosFilePos(VmState *L);
uint32_t DosFileLength(VmState *L);
uint32_t DosFlushFile(VmState *L);
uint32_t DosSetIOMode(VmState *L);
uint32_t DosFileToString(VmState *L);
uint32_t DosStringToFile(VmState *L);
uint32_t DosFileLines(VmState *L);
