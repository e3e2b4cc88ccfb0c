/*
 * Every hook here has an empty body; OpenConsoleOutput returns 0.
 */
#include "platform/hooks.h"

void ApplyPlatformOptions() {}

uint32_t OpenConsoleOutput() { return 0; }

void CloseConsoleOutput() {}

void PrepareAudioThread() {}

void FlushPlatformInput(qmDisplay *) {}
