// The firmware C library's routines, compiled from their sources for this machine and renamed
// (fwlibc_memcpy ...), so that they run beside the host's own: copies and moves over every overlap,
// fills, compares, searches, and qsort against std::sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

extern "C" {
void* fwlibc_memcpy(void* destination, const void* source, size_t size);
void* fwlibc_memmove(void* destination, const void* source, size_t size);
void* fwlibc_memset(void* destination, int value, size_t size);
int fwlibc_memcmp(const void* a, const void* b, size_t size);
void* fwlibc_memchr(const void* buffer, int value, size_t size);
size_t fwlibc_strlen(const char* text);
size_t fwlibc_strnlen(const char* text, size_t limit);
int fwlibc_strcmp(const char* a, const char* b);
int fwlibc_strncmp(const char* a, const char* b, size_t limit);
char* fwlibc_strstr(const char* text, const char* part);
void fwlibc_qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));
}

namespace {

// Since 7 has no common factor with 256, i * 7 + 1 repeats only after 256 bytes. The 48-byte and
// 32-byte buffers used here therefore hold distinct values, and a byte copied from the wrong place
// shows.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// Every length up to past two words, from every start and to every destination of a small
// buffer, overlapping or not, forward and back; memcpy only where the ranges do not overlap.
TEST(FirmwareLibc, CopiesAndMovesMatchAByteByByteModel) {
  constexpr size_t kSize = 48;
  for (size_t length = 0; length <= 20; length++) {
    for (size_t from = 0; from + length <= kSize; from++) {
      for (size_t to = 0; to + length <= kSize; to++) {
        std::vector<uint8_t> model = Pattern(kSize), moved = model;
        // The model goes through a separate copy of the source range, so overlap cannot disturb
        // it. The whole 48-byte buffers are compared afterwards, which also catches a write just
        // before or after the destination.
        std::vector<uint8_t> copy(model.begin() + from, model.begin() + from + length);
        std::copy(copy.begin(), copy.end(), model.begin() + to);
        ASSERT_EQ(fwlibc_memmove(moved.data() + to, moved.data() + from, length), moved.data() + to);
        ASSERT_EQ(moved, model) << "memmove " << length << " bytes from " << from << " to " << to;
        // The ranges may touch but not overlap. With length 4 and from 0, to 4 qualifies and to 3
        // does not. A length of 0 qualifies for each pair of offsets, so empty copies are tried as
        // well.
        if (from + length <= to || to + length <= from) {
          std::vector<uint8_t> copied = Pattern(kSize);
          fwlibc_memcpy(copied.data() + to, copied.data() + from, length);
          ASSERT_EQ(copied, model) << "memcpy " << length << " bytes from " << from << " to " << to;
        }
      }
    }
  }
}

TEST(FirmwareLibc, FillsComparesAndSearches) {
  for (size_t length = 0; length <= 19; length++) {
    // Starts 0 to 7 cover each alignment within an eight-byte word. The furthest fill ends at 7 +
    // 19 = 26, inside the 32 bytes. The pattern holds no 0xA5 in its first 32 bytes, so a byte the
    // fill misses differs from the model.
    for (size_t start = 0; start < 8; start++) {
      std::vector<uint8_t> bytes = Pattern(32), model = bytes;
      std::fill(model.begin() + start, model.begin() + start + length, uint8_t{0xA5});
      fwlibc_memset(bytes.data() + start, 0x1A5, length);  // only the low byte counts
      ASSERT_EQ(bytes, model) << length << " bytes at " << start;
    }
  }
  // Both vectors of a case must have the same length, because the size passed to the compare is
  // that of a. The ten-byte case differs only in its last byte, past the first eight, so a compare
  // that stops after one word would call it equal.
  struct Compare {
    std::vector<uint8_t> a, b;
    int sign;
  } compares[] = {
      {{}, {}, 0},
      {{1, 2, 3}, {1, 2, 3}, 0},
      {{1, 2, 3}, {1, 2, 4}, -1},
      {{0x80}, {0x7F}, 1},  // bytes compare unsigned
      {{9, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {9, 0, 0, 0, 0, 0, 0, 0, 0, 2}, -1},
  };
  for (const Compare& c : compares) {
    int r = fwlibc_memcmp(c.a.data(), c.b.data(), c.a.size());
    // Only the sign of the result is specified, so it is reduced to -1, 0 or 1 before the
    // comparison.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  // The array is 16 bytes: eight letters, the inner NUL at index 8, "hidden" from index 9 and the
  // closing NUL. A search over 9 bytes ends on the inner NUL, and so must miss the h that a search
  // over 16 finds.
  const char text[] = "firmware\0hidden";
  EXPECT_EQ(fwlibc_memchr(text, 'w', sizeof text), text + 4);
  EXPECT_EQ(fwlibc_memchr(text, 'h', sizeof text), text + 9) << "past a NUL";
  EXPECT_EQ(fwlibc_memchr(text, 'h', 9), nullptr) << "not past the length";
  EXPECT_EQ(fwlibc_memchr(text, 0x100 | 'f', 3), text) << "only the low byte counts";
  EXPECT_EQ(fwlibc_strlen(text), 8u);
  EXPECT_EQ(fwlibc_strlen(""), 0u);
  EXPECT_EQ(fwlibc_strnlen(text, 5), 5u);
  EXPECT_EQ(fwlibc_strnlen(text, 100), 8u);
}

// The string compares against the host's, by sign, and substring search at every place.
TEST(FirmwareLibc, StringComparesAndSearchMatchTheHost) {
  // The limit applies to strncmp alone; strcmp sees the whole strings. "sfnt" and "smooth" are
  // equal at limit 1 and differ at 2, where f comes before m. The \xff case gives the opposite
  // sign if characters are compared as signed.
  struct Case {
    const char *a, *b;
    size_t limit;
  } cases[] = {{"truetype", "truetype", 8},
               {"sfnt", "smooth", 1},
               {"sfnt", "smooth", 2},
               {"", "a", 5},
               {"a", "", 5},
               {"\xff", "a", 1},
               {"abc", "abd", 2},
               {"abc", "abd", 3}};
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(fwlibc_strcmp(c.a, c.b)), sign(std::strcmp(c.a, c.b))) << c.a << " " << c.b;
    EXPECT_EQ(sign(fwlibc_strncmp(c.a, c.b, c.limit)), sign(std::strncmp(c.a, c.b, c.limit))) << c.a << " " << c.b;
  }
  const char hay[] = "glyf loca glyph";
  // "glyph" must recover from the partial match "gly" at index 0 and be found at 10. "glyphs" runs
  // into the end of the text and gives null, and the empty needle gives the start of the text. The
  // pointers themselves are compared.
  for (const char* needle : {"glyf", "glyph", "loca", "a g", "", "glyphs", "x"}) {
    EXPECT_EQ(fwlibc_strstr(hay, needle), std::strstr(hay, needle)) << needle;
  }
}

struct Record {
  uint16_t key;
  uint8_t payload;
};
// The two fields take three bytes and alignment adds a fourth, so elements are compared field by
// field below and not as raw memory.
static_assert(sizeof(Record) == 4);

int CompareRecords(const void* a, const void* b) {
  const Record* x = static_cast<const Record*>(a);
  const Record* y = static_cast<const Record*>(b);
  return x->key < y->key ? -1 : x->key > y->key ? 1 : 0;
}

// Both bytes are promoted to int, so the difference lies between -255 and 255 and cannot overflow.
int CompareBytes(const void* a, const void* b) {
  return *static_cast<const uint8_t*>(a) - *static_cast<const uint8_t*>(b);
}

TEST(FirmwareLibc, QsortOrdersEveryInputAndKeepsEveryElement) {
  std::mt19937 random(11);
  for (size_t count : {0, 1, 2, 3, 7, 64, 1000}) {
    for (int keys : {2, 1000}) {  // many equal keys, and few
      std::vector<Record> records(count);
      for (size_t i = 0; i < count; i++) records[i] = {static_cast<uint16_t>(random() % keys), static_cast<uint8_t>(i)};
      std::vector<Record> sorted = records;
      fwlibc_qsort(sorted.data(), sorted.size(), sizeof(Record), CompareRecords);
      ASSERT_TRUE(
          std::is_sorted(sorted.begin(), sorted.end(), [](const Record& a, const Record& b) { return a.key < b.key; }))
          << count << " records";
      // qsort may leave records of equal key in any order. Sorting both lists by key and then
      // payload gives them one common order, so the element-by-element comparison fails only if a
      // record was lost, doubled or altered.
      auto order = [](const Record& a, const Record& b) {
        return std::tie(a.key, a.payload) < std::tie(b.key, b.payload);
      };
      std::sort(records.begin(), records.end(), order);
      std::sort(sorted.begin(), sorted.end(), order);
      ASSERT_TRUE(std::equal(records.begin(), records.end(), sorted.begin(), sorted.end(),
                             [](const Record& a, const Record& b) { return a.key == b.key && a.payload == b.payload; }))
          << "the same elements, " << count << " records";
    }
  }
  // Already ordered, reversed, and odd element sizes.
  std::vector<uint8_t> ascending(300), descending(300);
  // The byte elements wrap after 255, so the 300 entries run from 0 to 255 and then from 0 to 43.
  // The second vector holds the same sequence read from its end.
  std::iota(ascending.begin(), ascending.end(), 0);
  std::iota(descending.rbegin(), descending.rend(), 0);
  for (std::vector<uint8_t>* v : {&ascending, &descending}) {
    fwlibc_qsort(v->data(), v->size(), 1, CompareBytes);
    EXPECT_TRUE(std::is_sorted(v->begin(), v->end()));
  }
  uint8_t triples[] = {9, 9, 9, 1, 1, 1, 5, 5, 5};
  // The comparison reads only the first byte of each three-byte element, so the other two come out
  // right only if whole elements are moved.
  fwlibc_qsort(triples, 3, 3, CompareBytes);
  EXPECT_EQ(std::vector<uint8_t>(triples, triples + 9), (std::vector<uint8_t>{1, 1, 1, 5, 5, 5, 9, 9, 9}));
}

}  // namespace
