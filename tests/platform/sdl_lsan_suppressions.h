// Include in exactly one file of each test program that starts the desktop layer.
#pragma once

// Only what libraries below the desktop keep for themselves is suppressed, by their name (their
// stacks stop in them: they are built without frame pointers):
// - the message bus library, whose connection the desktop library's start keeps until the
//   process ends; our code never calls it;
// - the font configuration library, whose caches hold their blocks by offsets the leak check
//   cannot follow; our code frees every pattern, set and list it asks it for.
// Nothing of the desktop library or the window system's is suppressed: a block they made for our
// code and that our code lost is a leak of ours.
extern "C" __attribute__((used)) const char *__lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
