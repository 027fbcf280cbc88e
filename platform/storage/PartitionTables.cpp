/*
 * Turns the first blocks of a medium, and for a backup GPT its last, into a list of partitions.
 * FindPartitions tries three parsers in turn and keeps the first list that is not empty. Each
 * parser reads through ReadBlocks, which holds every request to the medium and to a size limit,
 * and then checks signatures, checksums and ranges before it believes a field. A bad table gives
 * an empty list and a bad entry is dropped alone, with no error reported in either case. Nothing
 * is kept between calls.
 */
#include "platform/storage/PartitionTables.h"

#include <cstring>

#include "platform/core/Services.h"

namespace hosted::storage {
namespace {

constexpr uint64_t kGptSignature = 0x5452415020494645ULL;  // "EFI PART"
// Reaches just past the last field read, the array checksum at bytes 88 to 91.
constexpr uint32_t kGptHeaderMinSize = 92;
constexpr uint32_t kGptEntryMinSize = 128;
constexpr uint8_t kMbrProtective = 0xEE;
constexpr uint32_t kCdBlockSize = 2048;
constexpr uint64_t kBootRecordSector = 17;
constexpr uint32_t kCatalogEntrySize = 32;

// Copied rather than cast, because table fields may lie at unaligned addresses. The bytes are
// taken in host order, so this and the two below expect a little-endian host, as the tables are.
uint16_t U16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint64_t U64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool ReadBlocks(const BlockReader& read, uint64_t lba, uint64_t count, uint64_t lastBlock, uint32_t blockSize,
                std::vector<uint8_t>* out) {
  // Written as a subtraction so that large values cannot wrap: with lastBlock 99 and lba 98, two
  // blocks pass and three do not.
  if (count == 0 || lba > lastBlock || count > lastBlock - lba + 1) return false;
  // Limits the memory a count from the medium can claim. With 512-byte blocks that is 2049; the
  // extra block leaves room for an array rounded up to whole blocks.
  if (count > kMaxGptEntryBytes / blockSize + 1) return false;
  out->assign(count * blockSize, 0);
  return read(lba, count, out->data());
}

// [start, start + blocks) overlaps none of the partitions taken before.
bool Overlaps(const std::vector<Partition>& taken, uint64_t start, uint64_t blocks) {
  // Returns true at the first taken range that shares a block with the new one. Ranges that only
  // touch do not count: 100..199 leaves 200 free. Callers check ranges against the medium first,
  // which keeps the sums small.
  for (const Partition& p : taken)
    if (start < p.start + p.blocks && p.start < start + blocks) return true;
  return false;
}

// ---- GPT -----------------------------------------------------------------------------------------

struct GptHeader {
  uint64_t myLba = 0;
  uint64_t alternateLba = 0;
  uint64_t firstUsable = 0;
  uint64_t lastUsable = 0;
  uint64_t entriesLba = 0;
  uint32_t entryCount = 0;
  uint32_t entrySize = 0;
  uint32_t entriesCrc = 0;
};

// Accepts a header only after its signature, checksum and ranges hold. h is filled before the last
// checks, so its contents mean nothing when this returns false.
bool ReadGptHeader(const BlockReader& read, uint64_t lba, uint32_t blockSize, uint64_t lastBlock, GptHeader* h) {
  std::vector<uint8_t> block;
  if (!ReadBlocks(read, lba, 1, lastBlock, blockSize, &block)) return false;
  const uint8_t* b = block.data();
  uint32_t headerSize = U32(b + 12);
  // Bytes 10 and 11 are the major half of the revision. headerSize is held to one block here
  // because the copy below trusts it.
  if (U64(b) != kGptSignature || U16(b + 10) != 1 || headerSize < kGptHeaderMinSize || headerSize > blockSize)
    return false;
  std::vector<uint8_t> copy(b, b + headerSize);
  // The checksum was computed with its own field as zero, so the copy gets the same.
  std::memset(copy.data() + 16, 0, 4);
  if (misc::Crc32(copy.data(), copy.size()) != U32(b + 16)) return false;
  h->myLba = U64(b + 24);
  h->alternateLba = U64(b + 32);
  h->firstUsable = U64(b + 40);
  h->lastUsable = U64(b + 48);
  h->entriesLba = U64(b + 72);
  h->entryCount = U32(b + 80);
  h->entrySize = U32(b + 84);
  h->entriesCrc = U32(b + 88);
  // A header names the block it lies in; one copied to another place is refused.
  if (h->myLba != lba || h->firstUsable > h->lastUsable || h->lastUsable > lastBlock || h->firstUsable < 2)
    return false;
  if (h->entrySize < kGptEntryMinSize || h->entrySize % kGptEntryMinSize != 0 || h->entryCount == 0) return false;
  // Widened first, as the product of two 32-bit values can exceed 32 bits. The usual 128 entries
  // of 128 bytes make 16384 bytes, or 32 blocks of 512.
  uint64_t bytes = static_cast<uint64_t>(h->entryCount) * h->entrySize;
  if (bytes > kMaxGptEntryBytes) return false;
  uint64_t entryBlocks = (bytes + blockSize - 1) / blockSize;
  // The array lies on the medium, apart from the header and from the space partitions may use.
  if (h->entriesLba < 2 || h->entriesLba > lastBlock || entryBlocks > lastBlock - h->entriesLba + 1) return false;
  uint64_t entriesEnd = h->entriesLba + entryBlocks - 1;
  // Holds for an array on either side of the usable space: blocks 2..33 pass when firstUsable is
  // 34 and fail when it is 33.
  if (h->entriesLba <= h->lastUsable && entriesEnd >= h->firstUsable) return false;
  if (h->myLba >= h->entriesLba && h->myLba <= entriesEnd) return false;
  return true;
}

std::vector<Partition> GptEntries(const BlockReader& read, const GptHeader& h, uint32_t blockSize, uint64_t lastBlock) {
  std::vector<Partition> found;
  uint64_t bytes = static_cast<uint64_t>(h.entryCount) * h.entrySize;
  std::vector<uint8_t> array;
  if (!ReadBlocks(read, h.entriesLba, (bytes + blockSize - 1) / blockSize, lastBlock, blockSize, &array)) return found;
  // Covers exactly the entries, not the padding that fills the last block.
  if (misc::Crc32(array.data(), bytes) != h.entriesCrc) return found;
  static constexpr uint8_t kUnused[16] = {};
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    // Steps by the header's entry size, which may be larger than the fields read here.
    const uint8_t* e = array.data() + static_cast<size_t>(i) * h.entrySize;
    // An all-zero type GUID marks a free slot.
    if (std::memcmp(e, kUnused, 16) == 0) continue;
    uint64_t first = U64(e + 32), last = U64(e + 40);
    if (first < h.firstUsable || last > h.lastUsable || first > last) continue;
    if (Overlaps(found, first, last - first + 1)) continue;
    Partition p;
    p.kind = Partition::Gpt;
    // Numbers follow the slot, so used slots 0 and 2 give 1 and 3.
    p.number = i + 1;
    p.start = first;
    p.blocks = last - first + 1;
    std::memcpy(p.signature, e + 16, 16);
    std::memcpy(&p.typeGuid, e, sizeof p.typeGuid);
    p.mbrType = 2;        // GPT
    p.signatureType = 2;  // GUID
    found.push_back(p);
  }
  return found;
}

// ---- MBR -----------------------------------------------------------------------------------------

struct MbrEntry {
  uint8_t boot = 0;
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t blocks = 0;
};

// The four primary entries of a block 0 that carries the boot signature and only boot indicators
// 0x00 or 0x80 (a volume's boot sector has code where the entries would be).
bool ReadMbr(const BlockReader& read, uint32_t blockSize, uint64_t lastBlock, MbrEntry entries[4],
             uint32_t* signature) {
  std::vector<uint8_t> block;
  // The signature is read at bytes 510 and 511, so smaller blocks are refused.
  if (blockSize < 512 || !ReadBlocks(read, 0, 1, lastBlock, blockSize, &block)) return false;
  const uint8_t* b = block.data();
  if (b[510] != 0x55 || b[511] != 0xAA) return false;
  for (int i = 0; i < 4; ++i) {
    // The four slots start at 446, 462, 478 and 494 and end at 510, where the signature begins.
    const uint8_t* e = b + 446 + 16 * i;
    if (e[0] != 0x00 && e[0] != 0x80) return false;
    entries[i] = MbrEntry{e[0], e[4], U32(e + 8), U32(e + 12)};
  }
  *signature = U32(b + 440);
  return true;
}

// These types only contain other partitions; FindMbrPartitions skips them and does not look
// inside.
bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// ---- El Torito -------------------------------------------------------------------------------------

void AddBootImage(const uint8_t* e, uint32_t number, uint64_t lastBlock, std::vector<Partition>* found) {
  if (e[0] != 0x88 || (e[1] & 0x0F) != 0) return;  // bootable, no emulation
  uint16_t sectors = U16(e + 6);                   // 512-byte virtual sectors
  uint32_t rba = U32(e + 8);
  if (sectors == 0 || rba == 0) return;
  // Rounds up to whole CD blocks: 4 sectors fill one, 5 need two.
  uint64_t blocks = (static_cast<uint64_t>(sectors) * 512 + kCdBlockSize - 1) / kCdBlockSize;
  if (rba > lastBlock || blocks > lastBlock - rba + 1 || Overlaps(*found, rba, blocks)) return;
  Partition p;
  p.kind = Partition::ElTorito;
  p.number = number;
  p.start = rba;
  p.blocks = blocks;
  found->push_back(p);
}

}  // namespace

std::vector<Partition> FindGptPartitions(const BlockReader& read, uint32_t blockSize, uint64_t lastBlock) {
  std::vector<Partition> none;
  MbrEntry mbr[4];
  uint32_t signature = 0;
  // A GPT needs at least the MBR, a primary header and a backup header, so three blocks.
  if (lastBlock < 2 || !ReadMbr(read, blockSize, lastBlock, mbr, &signature)) return none;
  bool protective = false;
  for (const MbrEntry& e : mbr) protective = protective || e.type == kMbrProtective;
  if (!protective) return none;
  GptHeader header;
  if (ReadGptHeader(read, 1, blockSize, lastBlock, &header)) {
    std::vector<Partition> found = GptEntries(read, header, blockSize, lastBlock);
    // A primary header whose array fails its check leaves the backup to answer.
    if (!found.empty()) return found;
  }
  // The backup is looked for in the last block, not where the primary says, since the primary may
  // be the part that is damaged.
  if (ReadGptHeader(read, lastBlock, blockSize, lastBlock, &header))
    return GptEntries(read, header, blockSize, lastBlock);
  return none;
}

std::vector<Partition> FindMbrPartitions(const BlockReader& read, uint32_t blockSize, uint64_t lastBlock) {
  std::vector<Partition> found;
  MbrEntry mbr[4];
  uint32_t signature = 0;
  if (!ReadMbr(read, blockSize, lastBlock, mbr, &signature)) return found;
  // Otherwise the protective entry would itself appear as a partition.
  for (const MbrEntry& e : mbr)
    if (e.type == kMbrProtective) return found;  // a GPT disk whose tables did not hold
  for (uint32_t i = 0; i < 4; ++i) {
    const MbrEntry& e = mbr[i];
    // A start of 0 would take in the MBR's own block.
    if (e.type == 0 || e.blocks == 0 || e.start == 0 || IsExtended(e.type)) continue;
    if (e.start > lastBlock || e.blocks > lastBlock - e.start + 1 || Overlaps(found, e.start, e.blocks)) continue;
    Partition p;
    p.kind = Partition::Mbr;
    p.number = i + 1;
    p.start = e.start;
    p.blocks = e.blocks;
    std::memcpy(p.signature, &signature, sizeof signature);
    p.mbrType = 1;        // PC-AT
    p.signatureType = 1;  // MBR
    p.osType = e.type;
    found.push_back(p);
  }
  return found;
}

std::vector<Partition> FindElToritoImages(const BlockReader& read, uint32_t blockSize, uint64_t lastBlock) {
  std::vector<Partition> found;
  if (blockSize != kCdBlockSize) return found;
  std::vector<uint8_t> record;
  if (!ReadBlocks(read, kBootRecordSector, 1, lastBlock, blockSize, &record)) return found;
  // The array is zero-filled behind its 23 characters, so the comparison also requires the field's
  // 9 padding bytes to be zero.
  static constexpr char kSystem[32] = "EL TORITO SPECIFICATION";
  if (record[0] != 0 || std::memcmp(record.data() + 1, "CD001", 5) != 0 || record[6] != 1 ||
      std::memcmp(record.data() + 7, kSystem, sizeof kSystem) != 0)
    return found;
  std::vector<uint8_t> catalog;
  // The catalogue's block number comes from the medium; ReadBlocks refuses one that lies outside
  // it.
  if (!ReadBlocks(read, U32(record.data() + 0x47), 1, lastBlock, blockSize, &catalog)) return found;
  const uint8_t* c = catalog.data();
  // The validation entry: header id 1, key 55 AA, its 16 words summing to zero.
  uint16_t sum = 0;
  // Cut to 16 bits at each step, as the sum is defined to wrap.
  for (uint32_t i = 0; i < kCatalogEntrySize; i += 2) sum = static_cast<uint16_t>(sum + U16(c + i));
  if (c[0] != 1 || c[0x1E] != 0x55 || c[0x1F] != 0xAA || sum != 0) return found;
  AddBootImage(c + kCatalogEntrySize, 0, lastBlock, &found);
  // Section headers (0x90, the last 0x91) each followed by their entries; extensions (0x44)
  // belong to the entry before them. The walk stays inside the catalogue's block.
  uint32_t number = 1;
  uint32_t at = 2 * kCatalogEntrySize;
  while (at + kCatalogEntrySize <= kCdBlockSize) {
    const uint8_t* header = c + at;
    if (header[0] != 0x90 && header[0] != 0x91) break;
    bool last = header[0] == 0x91;
    uint16_t entries = U16(header + 2);
    at += kCatalogEntrySize;
    // The count comes from the medium, so the end of the block limits the loop as well.
    for (uint16_t n = 0; n < entries && at + kCatalogEntrySize <= kCdBlockSize; ++n) {
      // The number advances even when the image is dropped, so later images keep their catalogue
      // position.
      AddBootImage(c + at, number++, lastBlock, &found);
      at += kCatalogEntrySize;
      while (at + kCatalogEntrySize <= kCdBlockSize && c[at] == 0x44) at += kCatalogEntrySize;
    }
    if (last) break;
  }
  return found;
}

std::vector<Partition> FindPartitions(const BlockReader& read, uint32_t blockSize, uint64_t lastBlock) {
  // ReadBlocks divides by the block size.
  if (blockSize == 0) return {};
  // Tried first because an optical image may also carry an MBR or GPT for use on a disk.
  std::vector<Partition> found = FindElToritoImages(read, blockSize, lastBlock);
  if (found.empty()) found = FindGptPartitions(read, blockSize, lastBlock);
  if (found.empty()) found = FindMbrPartitions(read, blockSize, lastBlock);
  return found;
}

}  // namespace hosted::storage
