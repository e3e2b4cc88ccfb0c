// A watch beside the main thread for what a running script cannot see while one command holds
// it: a quit request (a signal), and the passing of time. It calls its tick from its own thread:
// at once when a quit is requested, and every few milliseconds besides.
#pragma once
#include <cstdint>

struct qmQuitWatch;

// tick(ud, quit) runs on the watch's thread: quit is 1 for the tick a quit request brought, else
// 0. Null when the thread cannot start.
qmQuitWatch *StartQuitWatch(void (*tick)(void *ud, int quit), void *ud, uint32_t everyMs);
// Ends the watch and waits for its thread; no tick runs after it returns. Null is ignored.
void StopQuitWatch(qmQuitWatch *watch);
