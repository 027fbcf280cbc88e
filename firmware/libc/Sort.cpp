// qsort of the firmware C library: a heap sort, so that it needs neither recursion nor memory and
// stays O(n log n) on every input. Like any qsort it keeps no order among equal elements.
#include <cstdlib>

namespace {

using Compare = int (*)(const void*, const void*);

void Swap(unsigned char* a, unsigned char* b, size_t size) {
  for (size_t i = 0; i < size; i++) {
    unsigned char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// Moves element `root` down the heap of `count` elements until both children are not greater.
void SiftDown(unsigned char* base, size_t root, size_t count, size_t size, Compare compare) {
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && compare(base + child * size, base + (child + 1) * size) < 0) child++;
    if (compare(base + root * size, base + child * size) >= 0) return;
    Swap(base + root * size, base + child * size, size);
    root = child;
  }
}

}  // namespace

extern "C" void qsort(void* base, size_t count, size_t size, Compare compare) {
  if (count < 2 || size == 0) return;
  auto* bytes = static_cast<unsigned char*>(base);
  for (size_t i = count / 2; i-- > 0;) SiftDown(bytes, i, count, size, compare);
  for (size_t end = count - 1; end > 0; end--) {
    Swap(bytes, bytes + end * size, size);
    SiftDown(bytes, 0, end, size, compare);
  }
}
