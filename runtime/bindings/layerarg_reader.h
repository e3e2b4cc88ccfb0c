// A layer named by a command's argument: its position in the picture drawing goes to, or its name.
#pragma once
#include <cstdint>

struct VmState;

// A layer argument: a position (truncated, not range-checked) or the position of the first
// layer of that name. Like the other argument readers it raises: ERR_FINDLAYER for a name no
// layer has, ERR_STRORNUM for another type, ERR_NUMEXPECTED for a number beyond 32 bits.
int32_t GetLayerArg(VmState *L, int i);

struct qmBGPic;
// The same for the layers of a given picture: GetLayerStyle under a Select* output looks a
// name up among the display's own layers, not among those of the selected target.
int32_t GetLayerArg(VmState *L, int i, const qmBGPic *picture);
