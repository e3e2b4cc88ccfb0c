// WaitEvent and CheckEvent, and the interpreter's periodic event check, on the dispatcher of
// runtime/eventdispatch.h.
#pragma once
#include <cstdint>

#include "runtime/eventdispatch.h"

struct VmState;

// The id of the owner display, when there is one.
void FillDisplayId(VmState *L, qmEventMessage *msg);
// The body of WaitEvent (wait set) and CheckEvent.
uint32_t WaitOrCheckEvent(VmState *L, int wait);
// The interpreter's periodic event check: the throttled platform pump (a clock read and a flag
// test unless a few milliseconds passed or a wake-up is pending). A quit request sets the
// interpreter's end flag.
void ServiceEvents(VmState *L);
// The pass before a frame of a command that plays: ServiceEvents, then, when the rest of the
// current frame is long (a low frame-rate limit), a wait through it with the pump running. The
// last milliseconds are left to the frame's own sleep, which keeps the pace.
void ServiceFrame(VmState *L);
// What a command polls in the middle of its work: a quit signal, or a close box (or the desktop's
// quit) that no close-window handler takes, waiting in the system's queue, sets the end flag. The
// pump does not run: the queue is only looked through (every few milliseconds), every event in
// it stays for the dispatcher in its order.
void PollQuitRequest(VmState *L);
