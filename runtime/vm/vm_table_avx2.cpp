// The array part's hole count, alone and while a grown part's new slots are cleared (runtime/vm/vm_table.cpp
// dispatches to them).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "runtime/vm/vm_object.h"

// A value's type is the first 32 bits of its 16 bytes, so lanes 0 and 4 of a 32-byte load hold
// the types of two values. Each load is compared whole against zero and only those two lanes of
// the sums are kept; four loads a step, their results added in pairs before the running sum.
__attribute__((target("avx2"))) int vm_countnils_avx2(const VmValue *a, int n) {
  static_assert(sizeof(VmValue) == 16 && offsetof(VmValue, tt) == 0 && VM_TNIL == 0, "the type leads each value");
  const __m256i zero = _mm256_setzero_si256();
  __m256i sum = zero;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i *p = reinterpret_cast<const __m256i *>(a + i);
    const __m256i c01 =
        _mm256_add_epi32(_mm256_cmpeq_epi32(_mm256_loadu_si256(p), zero), _mm256_cmpeq_epi32(_mm256_loadu_si256(p + 1), zero));
    const __m256i c23 = _mm256_add_epi32(_mm256_cmpeq_epi32(_mm256_loadu_si256(p + 2), zero),
                                         _mm256_cmpeq_epi32(_mm256_loadu_si256(p + 3), zero));
    sum = _mm256_sub_epi32(sum, _mm256_add_epi32(c01, c23));
  }
  int nils = _mm256_extract_epi32(sum, 0) + _mm256_extract_epi32(sum, 4);
  for (; i < n; i++) nils += a[i].tt == VM_TNIL;
  return nils;
}

// The same count over a[0..n) while clear[0..m) (m <= n, elsewhere) is cleared: the loads of the
// count and the stores of the clearing go through the processor side by side. The loads are
// first only folded into their least types (as unsigned numbers), one operation a load; a zero
// there means a hole, and a[0..n) is then counted exactly. The system allocator's blocks are
// 16-byte aligned: a first value off a 32-byte boundary is done alone, so that no store of the
// loop straddles two cache lines, nor any load when a and clear are an even count of values apart
// (a part of an even size and its new slots).
__attribute__((target("avx2"))) int vm_countnils_clearing_avx2(const VmValue *a, int n, VmValue *clear, int m) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i least0 = _mm256_set1_epi32(-1), least1 = least0;
  int i = 0;
  int head = 0;
  if (reinterpret_cast<uintptr_t>(clear) & 16) {
    clear[0] = VmValue{};
    head = a[0].tt == VM_TNIL;
    i = 1;
  }
  for (; i + 8 <= m; i += 8) {
    const __m256i *p = reinterpret_cast<const __m256i *>(a + i);
    __m256i *q = reinterpret_cast<__m256i *>(clear + i);
    least0 = _mm256_min_epu32(least0, _mm256_min_epu32(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1)));
    least1 = _mm256_min_epu32(least1, _mm256_min_epu32(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3)));
    _mm256_storeu_si256(q, zero);
    _mm256_storeu_si256(q + 1, zero);
    _mm256_storeu_si256(q + 2, zero);
    _mm256_storeu_si256(q + 3, zero);
  }
  for (int j = i; j < m; j++) clear[j] = VmValue{};
  const __m256i least = _mm256_cmpeq_epi32(_mm256_min_epu32(least0, least1), zero);
  if (_mm256_movemask_ps(_mm256_castsi256_ps(least)) & 0x11) return vm_countnils_avx2(a, n);
  return head + vm_countnils_avx2(a + i, n - i);
}
