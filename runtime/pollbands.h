// Long work over a count of units (bytes, pixels) done in bands with a cancel's poll before
// each band, so that a quit is heard within a band's time however large the count.
#pragma once
#include <cstdint>

#include "runtime/cancel.h"

// Runs step(done, n) over count units in bands of at most band units, polling c before each
// band; step answers 0 to go on or an error code. 0, the step's code or the poll's.
template <typename Step>
uint32_t PollInBands(const qmCancel &c, uint64_t count, uint64_t band, Step step) {
  for (uint64_t done = 0; done < count; done += band) {
    if (uint32_t code = PollCancel(c)) return code;
    if (uint32_t code = step(done, count - done < band ? count - done : band)) return code;
  }
  return 0;
}
