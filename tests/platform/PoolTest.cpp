// Pool and page memory through the boot-services table of a running platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"

namespace {

namespace pool = hosted::pool;

// Every test gets a freshly started platform, calls the pool and page services through the `bs`
// table taken from that start, and checks the outcome against the allocator's own bookkeeping: the
// live block and byte counts, the leak report and the event log. Other modules may hold memory of
// their own, so the tests read those counts first and compare differences, not absolute values.
// Page ranges go through the same counts and report as pool blocks. The table belongs to the boot
// that SetUp started, so a test that restarts the platform must not go on using `bs`.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { bs = hosted::PlatformStart(hosted::PlatformOptions{})->BootServices; }
  void TearDown() override { hosted::PlatformStop(); }

  // The caller owns the block. A failure is only recorded, because gtest's ASSERT macros need a
  // void function, so callers that depend on the block check it for null themselves.
  void* Allocate(UINTN size) {
    void* p = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, size, &p), EFI_SUCCESS);
    return p;
  }

  EFI_BOOT_SERVICES* bs = nullptr;
};

size_t CountEvents(const char* kind) {
  // The needle includes the closing quote, so a kind that merely starts with the same text is not
  // counted.
  std::string needle = std::string("\"kind\": \"") + kind + "\"";
  size_t n = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

TEST_F(PoolTest, MemoryTypesAcceptedAndRefused) {
  struct Case {
    // Held as a plain integer so that values outside the enumeration, such as 0x6FFFFFFF just
    // below the OEM range, can be listed and cast at the call.
    UINT32 type;
    EFI_STATUS expected;
  } cases[] = {
      {EfiBootServicesData, EFI_SUCCESS},
      {EfiLoaderData, EFI_SUCCESS},
      {EfiRuntimeServicesData, EFI_SUCCESS},
      {EfiACPIReclaimMemory, EFI_SUCCESS},
      {0x70000000, EFI_SUCCESS},  // OEM range
      {0x80000000, EFI_SUCCESS},  // OS loader range
      {EfiConventionalMemory, EFI_INVALID_PARAMETER},
      {EfiPersistentMemory, EFI_INVALID_PARAMETER},
      {EfiMaxMemoryType, EFI_INVALID_PARAMETER},
      {0x6FFFFFFF, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    void* p = nullptr;
    EXPECT_EQ(bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(c.type), 32, &p), c.expected);
    if (c.expected == EFI_SUCCESS) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(bs->FreePool(p), EFI_SUCCESS);
    } else {
      // A refused call must leave the caller's pointer untouched.
      EXPECT_EQ(p, nullptr);
    }
    // Pages must accept and refuse exactly the same types as the pool.
    EFI_PHYSICAL_ADDRESS address = 0;
    EFI_STATUS pages = bs->AllocatePages(AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(c.type), 1, &address);
    EXPECT_EQ(pages, c.expected);
    if (pages == EFI_SUCCESS) { EXPECT_EQ(bs->FreePages(address, 1), EFI_SUCCESS); }
  }
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PoolTest, InvalidFreesAreRefusedAndChangeNothing) {
  char* block = static_cast<char*>(Allocate(64));
  int onStack = 0;
  size_t blocks = pool::LiveBlocks();
  size_t bytes = pool::LiveBytes();
  // Besides null and a foreign address, this tries a pointer inside the block and the one just
  // past its 64 bytes: only the exact start counts as a block.
  void* bad[] = {nullptr, &onStack, block + 1, block + 64};
  for (void* p : bad) EXPECT_EQ(bs->FreePool(p), EFI_INVALID_PARAMETER) << p;
  EXPECT_EQ(pool::LiveBlocks(), blocks);
  EXPECT_EQ(pool::LiveBytes(), bytes);

  EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(block), EFI_INVALID_PARAMETER);  // the second free of the same block
  // One less, not two: the repeated free must not be counted again.
  EXPECT_EQ(pool::LiveBlocks(), blocks - 1);
  // Four bad pointers plus the repeated free make five events; the one valid free logs none.
  EXPECT_EQ(CountEvents("pool.badFree"), 5u);
}

// Reads memory the sanitizer has already seen freed: the point is to see what the pool left there.
__attribute__((no_sanitize("address"))) bool FilledWith(const volatile uint8_t* p, size_t from, size_t to,
                                                        uint8_t value) {
  // The range is half open, so 32 to 256 checks 224 bytes. The pointer is volatile to keep the
  // compiler from dropping reads of freed memory.
  for (size_t i = from; i < to; ++i)
    if (p[i] != value) return false;
  return true;
}

TEST_F(PoolTest, FreedBlocksArePoisoned) {
  auto* p = static_cast<uint8_t*>(Allocate(256));
  // The block is first filled with a value other than 0xAF, so finding 0xAF later shows that the
  // free wrote it.
  std::memset(p, 0x11, 256);
  ASSERT_EQ(bs->FreePool(p), EFI_SUCCESS);
  // The host allocator may keep its own links in the first bytes of a freed block.
  EXPECT_TRUE(FilledWith(p, 32, 256, 0xAF));
}

TEST_F(PoolTest, ZeroSizeBlockIsARealBlock) {
  size_t base = pool::LiveBlocks();
  void* p = Allocate(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool::LiveBlocks(), base + 1);
  EXPECT_EQ(bs->FreePool(p), EFI_SUCCESS);
  EXPECT_EQ(pool::LiveBlocks(), base);
}

// The report lines of this test's own blocks (other modules may hold blocks of their own).
std::string ReportOf(const std::vector<std::string>& sizes) {
  // Walks the report line by line and keeps those whose size matches. The spaces around the size
  // matter: " of 7 " finds "1 page range of 7 pages" but not a group of 17 or 70.
  std::string report = pool::LeakReport(), mine;
  size_t at = 0;
  while (at < report.size()) {
    size_t end = report.find('\n', at);
    // The newline stays with the line, so the kept lines join up just as the expected strings are
    // written.
    std::string line = report.substr(at, end - at + 1);
    for (const std::string& size : sizes)
      if (line.find(" of " + size + " ") != std::string::npos) mine += line;
    at = end + 1;
  }
  return mine;
}

TEST_F(PoolTest, LeakReportGroupsLiveBlocksBySize) {
  size_t baseBlocks = pool::LiveBlocks(), baseBytes = pool::LiveBytes();
  // Allocation numbers run through the boot: find where this test's start.
  void* probe = Allocate(4099);
  // The report lists live blocks only, so the probe's line has to be read before the probe is
  // freed.
  std::string probeLine = ReportOf({"4099"});
  ASSERT_EQ(bs->FreePool(probe), EFI_SUCCESS);
  unsigned long long first = 0;
  ASSERT_EQ(std::sscanf(probeLine.c_str(), "1 pool block of 4099 bytes (first allocation #%llu)", &first), 1);
  // The probe took number `first`, so n(k) is the number of the k-th allocation after it.
  auto n = [first](int k) { return std::to_string(first + k); };

  // A braced list is evaluated left to right, which fixes the numbers: the 1031-byte blocks get
  // n(1), n(3) and n(4), the 2053-byte one n(2). The odd sizes make it unlikely that another
  // module's block joins a group.
  std::vector<void*> blocks = {Allocate(1031), Allocate(2053), Allocate(1031), Allocate(1031)};
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 7, &pages), EFI_SUCCESS);
  // Four pool blocks and one page range: a range counts as one block however many pages it has,
  // while its bytes count in full.
  EXPECT_EQ(pool::LiveBlocks(), baseBlocks + 5);
  EXPECT_EQ(pool::LiveBytes(), baseBytes + 3 * 1031 + 2053 + 7 * EFI_PAGE_SIZE);
  const std::vector<std::string> mine = {"1031", "2053", "7"};
  EXPECT_EQ(ReportOf(mine), "3 pool blocks of 1031 bytes (first allocation #" + n(1) + ")\n" +
                                "1 pool block of 2053 bytes (first allocation #" + n(2) + ")\n" +
                                "1 page range of 7 pages (first allocation #" + n(5) + ")\n");

  // This was n(1), so the oldest live block of its group becomes n(3). The group still comes
  // before the 2053-byte one at n(2), so the order does not follow the allocation numbers.
  ASSERT_EQ(bs->FreePool(blocks[0]), EFI_SUCCESS);
  EXPECT_EQ(ReportOf(mine), "2 pool blocks of 1031 bytes (first allocation #" + n(3) + ")\n" +
                                "1 pool block of 2053 bytes (first allocation #" + n(2) + ")\n" +
                                "1 page range of 7 pages (first allocation #" + n(5) + ")\n");

  for (size_t i = 1; i < blocks.size(); ++i) ASSERT_EQ(bs->FreePool(blocks[i]), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePages(pages, 7), EFI_SUCCESS);
  EXPECT_EQ(ReportOf(mine), "");
  EXPECT_EQ(pool::LiveBlocks(), baseBlocks);
  EXPECT_EQ(pool::LiveBytes(), baseBytes);
}

TEST_F(PoolTest, NextBootForgetsTheBlocksOfTheLast) {
  size_t base = pool::LiveBlocks();
  // Left unfreed on purpose, as is the next one.
  Allocate(40);
  Allocate(40);
  hosted::PlatformStop();
  hosted::PlatformStart(hosted::PlatformOptions{});
  EXPECT_EQ(pool::LiveBlocks(), base);
}

TEST_F(PoolTest, PagesAreFreedWholeOrInParts) {
  size_t blocks = pool::LiveBlocks();
  EFI_PHYSICAL_ADDRESS base = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 4, &base), EFI_SUCCESS);
  EXPECT_EQ(base % EFI_PAGE_SIZE, 0u);
  // Writes to every byte, to show that all four pages are really usable at the returned address.
  std::memset(reinterpret_cast<void*>(base), 0x5A, 4 * EFI_PAGE_SIZE);

  struct Case {
    EFI_PHYSICAL_ADDRESS address;
    UINTN pages;
    EFI_STATUS expected;
  } cases[] = {
      {base + 1, 1, EFI_INVALID_PARAMETER},          // not page-aligned
      {base, 0, EFI_INVALID_PARAMETER},              // no pages
      {base + 3 * EFI_PAGE_SIZE, 2, EFI_NOT_FOUND},  // runs past the range
      {base + EFI_PAGE_SIZE, 2, EFI_SUCCESS},        // the middle
      {base + EFI_PAGE_SIZE, 1, EFI_NOT_FOUND},      // already gone
      {base, 1, EFI_SUCCESS},
      {base + 3 * EFI_PAGE_SIZE, 1, EFI_SUCCESS},
      {base, 1, EFI_NOT_FOUND},
  };
  // The order of the cases matters, since each works on what the ones before left. Pages 1 and 2
  // go first, splitting the range, then page 0, then page 3.
  for (const Case& c : cases) {
    SCOPED_TRACE((c.address - base) / EFI_PAGE_SIZE);
    EXPECT_EQ(bs->FreePages(c.address, c.pages), c.expected);
  }
  // The range leaves the count once its last part is freed.
  EXPECT_EQ(pool::LiveBlocks(), blocks);
}

TEST_F(PoolTest, MaxAddressIsHonouredOrRefused) {
  EFI_PHYSICAL_ADDRESS address = 0xFFFFFFFF;
  EFI_STATUS status = bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 3, &address);
  // The host may have no free memory below 4 GB, so a refusal is allowed; an address above the
  // limit is not.
  ASSERT_TRUE(status == EFI_SUCCESS || status == EFI_NOT_FOUND);
  if (status == EFI_SUCCESS) {
    // The limit applies to the last byte of the range, not just to its start.
    EXPECT_LE(address + 3 * EFI_PAGE_SIZE - 1, 0xFFFFFFFFu);
    EXPECT_EQ(bs->FreePages(address, 3), EFI_SUCCESS);
  }
  EFI_PHYSICAL_ADDRESS low = 0x1000;  // inside the first megabyte, which the map keeps for itself
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &low), EFI_NOT_FOUND);
}

TEST_F(PoolTest, MemoryMapSizeHandshakeAndLayout) {
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 3, &pages), EFI_SUCCESS);

  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  // With a size of 0 the call fails but still reports the size needed and the descriptor size.
  ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  ASSERT_GE(descriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  ASSERT_EQ(size % descriptorSize, 0u);
  EXPECT_EQ(bs->GetMemoryMap(nullptr, nullptr, &key, &descriptorSize, &version), EFI_INVALID_PARAMETER);

  // The vector does not allocate through the boot services, so the map stays as it was between the
  // two calls and the size must match.
  std::vector<uint8_t> map(size);
  UINTN given = size;
  ASSERT_EQ(
      bs->GetMemoryMap(&given, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descriptorSize, &version),
      EFI_SUCCESS);
  EXPECT_EQ(given, size);
  EXPECT_EQ(version, 1u);

  bool sawPages = false;
  EFI_PHYSICAL_ADDRESS previousEnd = 0;
  // Steps by the reported descriptor size, which may be larger than the structure.
  for (size_t offset = 0; offset < given; offset += descriptorSize) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, map.data() + offset, sizeof d);
    EXPECT_EQ(d.PhysicalStart % EFI_PAGE_SIZE, 0u);
    EXPECT_GT(d.NumberOfPages, 0u);
    EXPECT_GE(d.PhysicalStart, previousEnd);  // sorted and not overlapping
    previousEnd = d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE;
    // The range must appear as a descriptor of its own, with its exact type and length.
    if (d.PhysicalStart == pages) {
      sawPages = true;
      EXPECT_EQ(d.Type, static_cast<UINT32>(EfiLoaderData));
      EXPECT_EQ(d.NumberOfPages, 3u);
    }
  }
  EXPECT_TRUE(sawPages);

  // Any allocation changes the map, and so its key.
  void* p = Allocate(16);
  UINTN again = size, newKey = 0;
  ASSERT_EQ(bs->GetMemoryMap(&again, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &newKey, &descriptorSize,
                             &version),
            EFI_SUCCESS);
  EXPECT_NE(newKey, key);
  bs->FreePool(p);
  bs->FreePages(pages, 3);
}

TEST_F(PoolTest, CopyMemHandlesOverlapBothWays) {
  struct Case {
    size_t to, from, length;
    const char* expected;
  } cases[] = {
      {2, 0, 5, "0101234789"},  // destination after source
      {0, 2, 5, "2345656789"},  // destination before source
      {3, 3, 4, "0123456789"},
      {0, 5, 0, "0123456789"},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh text. In the first, a plain forward copy would read bytes it had
    // already overwritten and give "0101010789".
    char text[] = "0123456789";
    bs->CopyMem(text + c.to, text + c.from, c.length);
    EXPECT_STREQ(text, c.expected);
  }
  char buffer[6] = "abcde";
  bs->SetMem(buffer + 1, 3, 'x');
  EXPECT_STREQ(buffer, "axxxe");
  // A length of zero must be accepted even with null pointers.
  bs->SetMem(nullptr, 0, 0);
  bs->CopyMem(nullptr, nullptr, 0);
}

}  // namespace
