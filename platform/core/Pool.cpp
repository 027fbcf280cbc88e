// Pool and page memory of the hosted platform. Every block is tracked, so that a bad free is refused
// instead of corrupting the host heap, and whatever is still live at the end of a boot can be listed.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/core/EventLog.h"
#include "platform/core/Services.h"

namespace hosted::pool {
namespace {

// Freed memory is filled with this byte, so a read through a stale pointer gives 0xAFAFAFAF rather
// than old data that still looks plausible.
constexpr uint8_t kPoison = 0xAF;
// Callers must step through the memory map by the descriptor size they are given, not by sizeof.
constexpr UINTN kDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;
constexpr UINT32 kDescriptorVersion = 1;
constexpr UINT64 kMemoryWb = 0x0000000000000008ULL;
// The map describes the first megabyte as the usual low memory and hole; nothing is placed there.
constexpr EFI_PHYSICAL_ADDRESS kLowMemoryTop = 0x100000;
constexpr EFI_PHYSICAL_ADDRESS kLegacyHole = 0x9F000;

// Kept under the exact pointer that was handed out. The size is the requested one, which is 0 for
// a zero-size request although the host block has one byte.
struct Block {
  size_t size = 0;
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  uint64_t serial = 0;  // allocation number in this boot, to find a leak again
};

// Kept under the start address. A partial free can split one range into two, and both remainders
// keep the type and serial of the original allocation.
struct PageRange {
  UINTN pages = 0;
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  uint64_t serial = 0;
};

struct PoolState {
  std::unordered_map<void*, Block> blocks;
  std::map<EFI_PHYSICAL_ADDRESS, PageRange> pages;
  size_t liveBytes = 0;
  // Pool and page allocations share this counter, so their serials form one sequence.
  uint64_t serial = 0;
  // Changes with each successful allocation or free, pool blocks included although the map doesn't
  // list them. A caller must therefore fetch the map after its last allocation to hold a current
  // key.
  UINTN mapKey = 1;
};

PoolState& State() {
  static PoolState state;
  return state;
}

// Types above EfiMaxMemoryType are for the OEM (0x70000000..) and the OS loader (0x80000000..).
bool ValidType(UINT32 type) {
  // The gap between the standard types and the OEM range belongs to nobody. Conventional and
  // persistent memory are refused below because they describe memory in the map, not something a
  // caller may allocate as.
  if (type >= EfiMaxMemoryType && type < 0x70000000U) return false;
  return type != EfiConventionalMemory && type != EfiPersistentMemory;
}

void* PageBase(EFI_PHYSICAL_ADDRESS address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

// The whole span must still be mapped, since it is written before it is unmapped. The entries in
// the page map are left to the caller.
void ReleasePages(EFI_PHYSICAL_ADDRESS address, UINTN pages) {
  void* base = PageBase(address);
  std::memset(base, kPoison, pages * EFI_PAGE_SIZE);
  munmap(base, pages * EFI_PAGE_SIZE);
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
  ServiceEntry entry("AllocatePool", kActs);
  if (Buffer == nullptr || !ValidType(PoolType)) return EFI_INVALID_PARAMETER;
  if (Size > (UINTN{1} << 40)) return EFI_OUT_OF_RESOURCES;
  // A zero-size request still gets a block of its own that FreePool accepts.
  void* p = std::malloc(Size == 0 ? 1 : Size);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  PoolState& s = State();
  // The serial is incremented first, so the first allocation of a boot is number 1 and 0 is never
  // given out.
  s.blocks[p] = Block{Size, PoolType, ++s.serial};
  s.liveBytes += Size;
  ++s.mapKey;
  *Buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID* Buffer) {
  ServiceEntry entry("FreePool", kActs);
  PoolState& s = State();
  // Only the start of a live block matches, so a pointer into the middle of one is refused, as is
  // null.
  auto it = Buffer == nullptr ? s.blocks.end() : s.blocks.find(Buffer);
  if (it == s.blocks.end()) {
    LogEvent("pool.badFree").Bool("null", Buffer == nullptr);
    return EFI_INVALID_PARAMETER;
  }
  // Filling and accounting read the size through the iterator, so both come before the erase.
  std::memset(Buffer, kPoison, it->second.size);
  s.liveBytes -= it->second.size;
  s.blocks.erase(it);
  ++s.mapKey;
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS* Memory) {
  ServiceEntry entry("AllocatePages", kActs);
  if (Memory == nullptr || Type >= MaxAllocateType || !ValidType(MemoryType) || Pages == 0)
    return EFI_INVALID_PARAMETER;
  // With 4 KiB pages this is 2^40 bytes, the same ceiling as AllocatePool's, and it keeps the
  // multiplication below from overflowing.
  if (Pages > (UINTN{1} << 28)) return EFI_OUT_OF_RESOURCES;
  size_t length = Pages * EFI_PAGE_SIZE;
  void* p = MAP_FAILED;
  switch (Type) {
    case AllocateAnyPages: p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); break;
    case AllocateMaxAddress: {
      EFI_PHYSICAL_ADDRESS limit = *Memory;
      p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      // The limit is the highest address the last byte may have, hence the minus one: with a limit
      // of 0xFFFFFFFF, two pages at 0xFFFFE000 end exactly there and are accepted.
      if (p != MAP_FAILED && reinterpret_cast<uintptr_t>(p) + length - 1 > limit) {
        munmap(p, length);
        // The host places low mappings only on request.
        p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p != MAP_FAILED && reinterpret_cast<uintptr_t>(p) + length - 1 > limit) {
          munmap(p, length);
          return EFI_NOT_FOUND;
        }
      }
      break;
    }
    case AllocateAddress: {
      EFI_PHYSICAL_ADDRESS want = *Memory;
      if (want % EFI_PAGE_SIZE != 0 || want < kLowMemoryTop) return EFI_NOT_FOUND;
      // The flag makes the host fail instead of replacing a mapping that is already there, which
      // could belong to the host process itself.
      p = mmap(PageBase(want), length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1,
               0);
      // A kernel that doesn't know the flag takes the address as a mere hint and may map
      // elsewhere, so the result is compared with the request.
      if (p != MAP_FAILED && p != PageBase(want)) {
        munmap(p, length);
        return EFI_NOT_FOUND;
      }
      if (p == MAP_FAILED) return EFI_NOT_FOUND;
      break;
    }
    default: return EFI_INVALID_PARAMETER;
  }
  if (p == MAP_FAILED) return EFI_OUT_OF_RESOURCES;
  PoolState& s = State();
  EFI_PHYSICAL_ADDRESS address = reinterpret_cast<uintptr_t>(p);
  s.pages[address] = PageRange{Pages, MemoryType, ++s.serial};
  ++s.mapKey;
  *Memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  ServiceEntry entry("FreePages", kActs);
  if (Memory % EFI_PAGE_SIZE != 0 || Pages == 0) return EFI_INVALID_PARAMETER;
  PoolState& s = State();
  // Finds the first range starting above the address; the one before it is the only range that can
  // hold it.
  auto it = s.pages.upper_bound(Memory);
  if (it == s.pages.begin()) return EFI_NOT_FOUND;
  --it;
  EFI_PHYSICAL_ADDRESS start = it->first;
  // A copy, because the erase below invalidates the iterator while the remainders still need the
  // type and serial.
  PageRange range = it->second;
  EFI_PHYSICAL_ADDRESS end = start + range.pages * EFI_PAGE_SIZE;
  // Comparing the page count first keeps the multiplication small. Only one range is considered,
  // so a request reaching into an adjacent allocation is refused.
  if (Pages > (end - start) / EFI_PAGE_SIZE || Memory + Pages * EFI_PAGE_SIZE > end) return EFI_NOT_FOUND;
  // Freeing part of a range leaves the pages before and after it allocated.
  s.pages.erase(it);
  // For example, freeing 2 pages at 0x203000 from 8 pages at 0x200000 leaves 3 pages at 0x200000
  // and 3 pages at 0x205000.
  if (Memory > start) s.pages[start] = PageRange{(Memory - start) / EFI_PAGE_SIZE, range.type, range.serial};
  EFI_PHYSICAL_ADDRESS freedEnd = Memory + Pages * EFI_PAGE_SIZE;
  if (freedEnd < end) s.pages[freedEnd] = PageRange{(end - freedEnd) / EFI_PAGE_SIZE, range.type, range.serial};
  ReleasePages(Memory, Pages);
  ++s.mapKey;
  return EFI_SUCCESS;
}

void PutDescriptor(EFI_MEMORY_DESCRIPTOR* map, size_t index, UINT32 type, EFI_PHYSICAL_ADDRESS start, UINT64 pages) {
  EFI_MEMORY_DESCRIPTOR d{};
  d.Type = type;
  d.PhysicalStart = start;
  d.VirtualStart = 0;
  d.NumberOfPages = pages;
  d.Attribute = kMemoryWb;
  // The offset is counted in bytes, because indexing the typed pointer would step by sizeof and
  // miss the larger stride. The memset also clears the padding after each descriptor.
  uint8_t* at = reinterpret_cast<uint8_t*>(map) + index * kDescriptorSize;
  std::memset(at, 0, kDescriptorSize);
  std::memcpy(at, &d, sizeof(d));
}

// Low memory, the legacy hole, then every page allocation at its own address, in address order.
EFI_STATUS EFIAPI GetMemoryMap(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                               UINTN* DescriptorSize, UINT32* DescriptorVersion) {
  ServiceEntry entry("GetMemoryMap");
  if (MemoryMapSize == nullptr) return EFI_INVALID_PARAMETER;
  PoolState& s = State();
  // The two extra entries are the fixed low-memory ones written below.
  size_t count = 2 + s.pages.size();
  UINTN needed = count * kDescriptorSize;
  // Filled in before the size check, so a first call with a size of 0 already learns the stride
  // along with the needed size.
  if (DescriptorSize) *DescriptorSize = kDescriptorSize;
  if (DescriptorVersion) *DescriptorVersion = kDescriptorVersion;
  if (*MemoryMapSize < needed) {
    *MemoryMapSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr || MapKey == nullptr || DescriptorSize == nullptr || DescriptorVersion == nullptr)
    return EFI_INVALID_PARAMETER;
  // The hole starts at page 159 and is 97 pages long, so the two entries cover the 256 pages of
  // the first megabyte without a gap.
  PutDescriptor(MemoryMap, 0, EfiConventionalMemory, 0, kLegacyHole / EFI_PAGE_SIZE);
  PutDescriptor(MemoryMap, 1, EfiReservedMemoryType, kLegacyHole, (kLowMemoryTop - kLegacyHole) / EFI_PAGE_SIZE);
  size_t index = 2;
  for (const auto& [address, range] : s.pages) PutDescriptor(MemoryMap, index++, range.type, address, range.pages);
  *MemoryMapSize = needed;
  *MapKey = s.mapKey;
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
  ServiceEntry entry("CopyMem", kActs);
  // memmove, so the two areas may overlap. A zero length touches neither pointer.
  if (Length != 0) std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMem(VOID* Buffer, UINTN Size, UINT8 Value) {
  ServiceEntry entry("SetMem", kActs);
  if (Size != 0) std::memset(Buffer, Value, Size);
}

}  // namespace

void Install(EFI_BOOT_SERVICES* bs) {
  bs->AllocatePool = AllocatePool;
  bs->FreePool = FreePool;
  bs->AllocatePages = AllocatePages;
  bs->FreePages = FreePages;
  bs->GetMemoryMap = GetMemoryMap;
  bs->CopyMem = CopyMem;
  bs->SetMem = SetMem;
}

// Makes no service entry, so asking for the key neither moves time nor dispatches.
UINTN MapKey() { return State().mapKey; }

bool Extent(const void* address, size_t* bytes) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  // The blocks are unordered, so an address inside one is found by scanning them all; the ordered
  // page map below needs just one lookup.
  for (const auto& [p, block] : State().blocks) {
    const auto start = reinterpret_cast<uintptr_t>(p);
    // The first test keeps the subtraction from wrapping. An address 0x30 into a 0x100-byte block
    // yields 0xD0, and a zero-size block never matches.
    if (at >= start && at - start < block.size) {
      *bytes = block.size - (at - start);
      return true;
    }
  }
  const auto& pages = State().pages;
  auto it = pages.upper_bound(at);
  if (it == pages.begin()) return false;
  --it;
  const uint64_t length = it->second.pages * EFI_PAGE_SIZE;
  if (at - it->first >= length) return false;
  *bytes = static_cast<size_t>(length - (at - it->first));
  return true;
}

// Page ranges count as they stand now, so freeing the middle of one raises the number by one.
size_t LiveBlocks() { return State().blocks.size() + State().pages.size(); }

size_t LiveBytes() {
  size_t bytes = State().liveBytes;
  for (const auto& [address, range] : State().pages) bytes += range.pages * EFI_PAGE_SIZE;
  return bytes;
}

// Groups live allocations by size, in ascending order, and names the earliest serial of each
// group. Three 64-byte blocks with serials 12, 40 and 41 give one line: 3 pool blocks, first
// allocation #12.
std::string LeakReport() {
  struct Group {
    size_t count = 0;
    uint64_t firstSerial = UINT64_MAX;
  };
  std::map<size_t, Group> pools;
  std::map<size_t, Group> pageGroups;
  for (const auto& [p, block] : State().blocks) {
    Group& g = pools[block.size];
    ++g.count;
    if (block.serial < g.firstSerial) g.firstSerial = block.serial;
  }
  for (const auto& [address, range] : State().pages) {
    Group& g = pageGroups[range.pages];
    ++g.count;
    if (range.serial < g.firstSerial) g.firstSerial = range.serial;
  }
  std::string report;
  char line[128];
  for (const auto& [size, g] : pools) {
    std::snprintf(line, sizeof line, "%zu pool block%s of %zu bytes (first allocation #%llu)\n", g.count,
                  g.count == 1 ? "" : "s", size, static_cast<unsigned long long>(g.firstSerial));
    report += line;
  }
  for (const auto& [pages, g] : pageGroups) {
    std::snprintf(line, sizeof line, "%zu page range%s of %zu pages (first allocation #%llu)\n", g.count,
                  g.count == 1 ? "" : "s", pages, static_cast<unsigned long long>(g.firstSerial));
    report += line;
  }
  return report;
}

void Reset() {
  PoolState& s = State();
  // The memory of a finished boot is gone: poison it so that a stale pointer shows, then release it.
  for (auto& [p, block] : s.blocks) {
    std::memset(p, kPoison, block.size);
    std::free(p);
  }
  // The entries supply the addresses and lengths to release, so the maps are cleared only after
  // both loops.
  for (const auto& [address, range] : s.pages) ReleasePages(address, range.pages);
  s.blocks.clear();
  s.pages.clear();
  s.liveBytes = 0;
  // Numbering starts over with each boot, so a serial from a leak report can be looked for again
  // in a repeated run.
  s.serial = 0;
  // Moves on instead of returning to 1, so the key last given in the finished boot is no longer
  // current.
  ++s.mapKey;
}

}  // namespace hosted::pool
