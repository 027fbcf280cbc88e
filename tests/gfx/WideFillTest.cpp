// A row filled with one pixel value, through the 32-byte stores and through whichever path the
// machine takes: every pixel of the row and not one beside it, at every length up to past the
// long-row threshold and from every alignment of a 32-byte store.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gfx/Pixels.h"

namespace {

TEST(WideFill, EveryPixelOfTheRowAndNoneBesideIt) {
  constexpr uint32_t kGuard = 0xDEADBEEF, kValue = 0xFF3060A0;
  std::vector<uint32_t> buffer(700 + 64);
  const int32_t lengths[] = {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 255, 256, 257, 263, 300, 511, 512, 600, 641};
  for (bool wide : {true, false}) {
    for (int32_t length : lengths) {
      for (int32_t start = 0; start < 16; ++start) {
        SCOPED_TRACE(testing::Message() << (wide ? "32-byte stores" : "the machine's path") << ", " << length
                                        << " pixels from " << start);
        // A 32-byte aligned base, so each start is another alignment of the row.
        uint32_t* base = buffer.data();
        while ((reinterpret_cast<uintptr_t>(base) & 31) != 0) ++base;
        for (int32_t i = 0; i < length + 40; ++i) base[i] = kGuard;
        uint32_t* row = base + start;
        if (wide && gfx::WideStoresAvailable()) {
          gfx::FillRowWide(row, kValue, length);
        } else {
          gfx::FillRow(row, kValue, length);
        }
        int32_t wrong = 0;
        for (int32_t i = 0; i < length + 40; ++i) {
          const bool inRow = i >= start && i < start + length;
          wrong += base[i] != (inRow ? kValue : kGuard);
        }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
}

}  // namespace
