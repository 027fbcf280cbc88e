// The lower-bound search from a hint: every array size up to 40 (with runs of equal keys), every
// hint (also past the end) and every probe give the answer of a plain lower bound.
#include "engine/base/NearSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(NearSearch, FindsTheLowerBoundFromAnyHint) {
  for (UINTN count = 0; count <= 40; count++) {
    std::vector<int> keys(count);
    for (UINTN i = 0; i < count; i++) keys[i] = static_cast<int>(i / 3) * 2;  // 0 0 0 2 2 2 4 ...
    for (int probe = -1; probe <= static_cast<int>(count); probe++) {
      UINTN expected = static_cast<UINTN>(std::lower_bound(keys.begin(), keys.end(), probe) - keys.begin());
      for (UINTN hint = 0; hint <= count + 1; hint++) {
        UINTN got = LowerBoundNear(count, hint, [&](UINTN i) { return keys[i] < probe; });
        ASSERT_EQ(got, expected) << "count " << count << ", probe " << probe << ", hint " << hint;
      }
    }
  }
}

}  // namespace
