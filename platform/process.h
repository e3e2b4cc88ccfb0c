// Process start and end of the platform layer: the start-up check, the folder that stands for
// the application bundle, the argument string and document a desktop may hand over at launch,
// and the orderly shut-down.
#pragma once
#include <cstddef>
#include <cstdint>

// 0. Marks the layer initialised, takes the start time and turns SIGINT and SIGTERM into quit
// requests; a second such signal ends the process as if nothing had caught it.
uint32_t InitPlatform();
// Undoes InitPlatform; 0.
int ShutdownPlatform();

// A quit request from outside (SIGINT or SIGTERM, the desktop's quit): the event check ends the
// script with a user abort when it sees it. Async-signal-safe to set.
void RequestQuit();
int IsQuitRequested();
// For tests: forgets a quit request, so that the next test starts without one.
void ClearQuitRequest();
// A descriptor that turns readable once a quit is requested (and stays so until it is cleared),
// for a wait that must end on a quit; -1 when the system gave none.
int QuitWaitHandle();
// The sleep of every wait a script can make long: sleeps micros microseconds, or less when a
// quit is requested on the way (from any thread or a signal). 1 when a quit ended it, else 0.
int SleepUnlessQuit(uint64_t micros);

// A dialog that the desktop library shows from a child it forks itself (its message box, whose
// fork we do not make): between these two calls the next fork of the process makes that child,
// which then ends when the player does (a parent-death signal), and a quit request ends it at
// once, so that the wait for it returns. Begin answers 0 when the child cannot be watched.
int BeginModalChild();
void EndModalChild();

// The folder of the running executable: its resources live beside it (kMaxPathLength + 1 bytes).
void GetBundlePath(char *out);
// Desktops here pass no separate argument string: out is emptied.
void GetBundleArguments(uint32_t, uint32_t, char *out, size_t size);
// Documents arrive as ordinary arguments here: null.
const char *GetStartupDocument();
