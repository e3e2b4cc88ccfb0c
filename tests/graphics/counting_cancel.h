// A cancel that never stops the work and counts how often it was asked: tests of banded work
// check with it that a long job polls between its bands.
#pragma once
#include "runtime/cancel.h"

inline qmCancel CountingCancel(int *polls) {
  return qmCancel{[](void *ud) {
                    ++*static_cast<int *>(ud);
                    return uint32_t(0);
                  },
                  polls};
}
