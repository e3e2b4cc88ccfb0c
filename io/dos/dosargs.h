// What the dos library's handler files share (lib_dos.cpp): the run's dos state, file-object
// arguments, and the callback bracket the walking and patching commands call the script under.
#pragma once
#include <cstdint>

struct VmState;
struct qmDosState;
struct qmFileObject;

// The position Seek takes for the file's end, the script's EOF.
constexpr int32_t kDosEOF = -1;

// The library's state, or null for a finaliser at shut-down after the free (ERR_WRONGUSAGE).
uint32_t Dos(VmState *L, qmDosState **out);

// The file object named by argument i; for reading or writing, one opened that way.
uint32_t FileArg(VmState *L, int i, qmFileObject **out);
uint32_t ReadableFileArg(VmState *L, int i, qmFileObject **out);
uint32_t WritableFileArg(VmState *L, int i, qmFileObject **out);

bool IsVirtual(const char *name);

// True when the program is to stop: the End command, a close request or a quit signal.
bool QuitRequested(VmState *L);

// Calls the function at stack position fn with the table on the stack top (popped) under the
// callback bracket; leaves its one result on the stack. 0 or the callback's error.
uint32_t CallWithTable(VmState *L, int fn);
