// A lower-bound search over a sorted array that starts at a hint and gallops outward: the views
// ask about a page's controls in order, so the next answer lies near the last one and costs a few
// steps instead of a search of the whole array.
#pragma once

#include "uefi/UefiBase.h"

// The first index of [0, Count) whose entry is not below the probe (Count when all are), where
// IsBelow(i) tells whether entry i sorts below the probe and is monotone over the array.
template <typename Below>
UINTN LowerBoundNear(UINTN Count, UINTN Hint, Below IsBelow) {
  if (Count == 0) return 0;
  if (Hint >= Count) Hint = Count - 1;
  UINTN low = 0;
  UINTN high = Count;  // the answer lies in [low, high]
  UINTN step = 1;
  if (IsBelow(Hint)) {
    low = Hint + 1;  // entry low - 1 is below
    while (low + step <= Count && IsBelow(low + step - 1)) {
      low += step;
      step *= 2;
    }
    high = low + step <= Count ? low + step - 1 : Count;
  } else {
    high = Hint;  // entry high is not below
    while (high >= step && !IsBelow(high - step)) {
      high -= step;
      step *= 2;
    }
    low = high >= step ? high - step + 1 : 0;
  }
  while (low < high) {
    UINTN mid = low + (high - low) / 2;
    if (IsBelow(mid)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}
