/*
 * Builds on-disk structures as byte vectors and puts them into a DiskImage at their offsets, or
 * hands the bytes back for the caller to put. WriteGpt starts from the sector WriteMbr makes, then
 * finishes the entry array before the two headers, because both carry its CRC. A second Put at the
 * same offset replaces the earlier run entirely, which is how the protective MBR takes the place
 * of the empty one.
 */
#include "tools/lib/DiskImageBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tools/lib/Crc32.h"

namespace tools {

// Parsed during dynamic initialisation, so a static object in another source file can't rely on
// these in its own initialiser.
const EFI_GUID kGptEspType = GuidFromText("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
const EFI_GUID kGptLinuxDataType = GuidFromText("0FC63DAF-8483-4772-8E79-3D69D8477DE4");

Bytes DiskImage::Read(uint64_t offset, size_t size) const {
  Bytes out(size, 0);
  for (const auto& [at, bytes] : runs) {
    // Runs come in ascending offset order, so where two overlap the one starting higher wins,
    // whichever was put first. For a 512-byte run at 512, Read(1000, 100) copies bytes 1000 to
    // 1023 from run offset 488 and leaves the other 76 bytes zero.
    uint64_t begin = std::max(at, offset), end = std::min(at + bytes.size(), offset + size);
    if (begin < end) std::memcpy(out.data() + (begin - offset), bytes.data() + (begin - at), end - begin);
  }
  return out;
}

namespace {

uint64_t EntryBlocks(const DiskImage& disk, uint32_t entryCount) {
  // Rounded up to whole blocks: 128 entries take 16384 bytes, which is 32 blocks of 512 or 4 of
  // 4096.
  return (static_cast<uint64_t>(entryCount) * 128 + disk.blockSize - 1) / disk.blockSize;
}

Bytes GptHeader(const DiskImage& disk, const EFI_GUID& diskGuid, uint64_t myLba, uint64_t alternateLba,
                uint64_t entriesLba, uint32_t entryCount, uint32_t entriesCrc) {
  Bytes h;
  PutU64(h, 0x5452415020494645ULL);  // "EFI PART"
  PutU32(h, 0x00010000);
  PutU32(h, 92);
  PutU32(h, 0);  // header CRC, below
  PutU32(h, 0);
  PutU64(h, myLba);
  PutU64(h, alternateLba);
  PutU64(h, GptFirstUsable(disk, entryCount));
  PutU64(h, GptLastUsable(disk, entryCount));
  PutGuid(h, diskGuid);
  PutU64(h, entriesLba);
  PutU32(h, entryCount);
  PutU32(h, 128);
  PutU32(h, entriesCrc);
  // The CRC covers just the 92 header bytes with its own field still zero, so it must be computed
  // before the padding to a full block.
  PatchU32(h, 16, Crc32(h.data(), h.size()));
  h.resize(disk.blockSize, 0);
  return h;
}

}  // namespace

uint64_t GptFirstUsable(const DiskImage& disk, uint32_t entryCount) { return 2 + EntryBlocks(disk, entryCount); }
uint64_t GptLastUsable(const DiskImage& disk, uint32_t entryCount) {
  // Leaves out the last block's header and the backup entries before it: with 2097152 blocks of
  // 512 bytes and 128 entries, the last usable block is 2097118.
  return disk.blocks - 2 - EntryBlocks(disk, entryCount);
}

void WriteGpt(DiskImage& disk, const EFI_GUID& diskGuid, const std::vector<GptPartitionSpec>& partitions,
              uint32_t entryCount) {
  if (partitions.size() > entryCount) throw std::invalid_argument("more partitions than GPT entries");
  // The MBR's size field has 32 bits, so a larger disk is shown as 0xFFFFFFFF blocks.
  uint64_t protectiveSize = std::min<uint64_t>(disk.blocks - 1, 0xFFFFFFFFu);
  WriteMbr(disk, 0, {});
  Bytes mbr = disk.Read(0, 512);
  uint8_t* e = mbr.data() + 446;
  e[1] = 0x00;
  e[2] = 0x02;
  e[3] = 0x00;  // CHS of LBA 1
  e[4] = 0xEE;
  e[5] = e[6] = e[7] = 0xFF;
  for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<uint8_t>(1u >> (8 * i));
  for (int i = 0; i < 4; ++i) e[12 + i] = static_cast<uint8_t>(protectiveSize >> (8 * i));
  disk.Put(0, mbr);

  Bytes entries;
  for (const GptPartitionSpec& p : partitions) {
    size_t start = entries.size();
    PutGuid(entries, p.type);
    PutGuid(entries, p.unique);
    PutU64(entries, p.firstLba);
    PutU64(entries, p.lastLba);
    PutU64(entries, p.attributes);
    // The name field is 36 UTF-16 units: a longer name is cut, a shorter one padded with zeros.
    // That brings the entry to 16 + 16 + 24 + 72 = 128 bytes.
    for (size_t i = 0; i < 36; ++i) PutU16(entries, i < p.name.size() ? p.name[i] : 0);
    if (entries.size() - start != 128) throw std::logic_error("GPT entry size");
  }
  // Unused entries are zero and count towards the CRC, so the array gets its full size first.
  entries.resize(static_cast<size_t>(entryCount) * 128, 0);
  uint32_t entriesCrc = Crc32(entries.data(), entries.size());
  const uint64_t last = disk.blocks - 1;
  const uint64_t backupEntries = last - EntryBlocks(disk, entryCount);
  disk.PutBlock(1, GptHeader(disk, diskGuid, 1, last, 2, entryCount, entriesCrc));
  disk.PutBlock(2, entries);
  disk.PutBlock(backupEntries, entries);
  // The backup header swaps its own and the alternate block number and points to the backup
  // entries, so its header CRC differs from the primary's.
  disk.PutBlock(last, GptHeader(disk, diskGuid, last, 1, backupEntries, entryCount, entriesCrc));
}

void WriteMbr(DiskImage& disk, uint32_t diskSignature, const std::vector<MbrPartitionSpec>& partitions) {
  if (partitions.size() > 4) throw std::invalid_argument("an MBR holds four primary entries");
  Bytes mbr(512, 0);
  PatchU32(mbr, 440, diskSignature);
  for (size_t i = 0; i < partitions.size(); ++i) {
    uint8_t* e = mbr.data() + 446 + 16 * i;
    const MbrPartitionSpec& p = partitions[i];
    e[0] = p.bootable ? 0x80 : 0x00;
    e[1] = e[2] = e[3] = 0xFE;  // CHS beyond reach: the LBA fields count
    e[4] = p.type;
    e[5] = e[6] = e[7] = 0xFE;
    // Patching never resizes the vector, so the pointer e stays valid.
    PatchU32(mbr, 446 + 16 * i + 8, p.firstLba);
    PatchU32(mbr, 446 + 16 * i + 12, p.blocks);
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  disk.Put(0, mbr);
}

void WriteElTorito(DiskImage& disk, uint32_t catalogRba, const std::vector<ElToritoImageSpec>& images) {
  if (disk.blockSize != 2048) throw std::invalid_argument("El Torito needs 2048-byte blocks");
  if (images.empty()) throw std::invalid_argument("a boot catalogue needs an image");
  auto descriptor = [](uint8_t type) {
    Bytes d(2048, 0);
    d[0] = type;
    std::memcpy(d.data() + 1, "CD001", 5);
    d[6] = 1;
    return d;
  };
  disk.PutBlock(16, descriptor(1));
  Bytes record = descriptor(0);
  const char kSystem[] = "EL TORITO SPECIFICATION";
  std::memcpy(record.data() + 7, kSystem, sizeof kSystem - 1);
  PatchU32(record, 0x47, catalogRba);
  disk.PutBlock(17, record);
  disk.PutBlock(18, descriptor(255));

  Bytes catalog(2048, 0);
  catalog[0] = 1;     // validation entry
  catalog[1] = 0xEF;  // EFI
  catalog[0x1E] = 0x55;
  catalog[0x1F] = 0xAA;
  uint16_t sum = 0;
  for (size_t i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + ReadU16(catalog, i));
  // Makes the sixteen words of the validation entry add up to 0 modulo 65536. Here 0xEF01 + 0xAA55
  // wraps to 0x9956, so the checksum is 0x66AA; its field must still be zero while summing.
  PatchU16(catalog, 0x1C, static_cast<uint16_t>(0x10000 - sum));
  auto entry = [&](size_t at, const ElToritoImageSpec& image) {
    catalog[at] = 0x88;  // bootable, no emulation
    PatchU16(catalog, at + 6, image.sectorCount);
    PatchU32(catalog, at + 8, image.loadRba);
  };
  entry(32, images[0]);
  if (images.size() > 1) {
    // The block has 64 slots of 32 bytes. At the limit of 61 images the last entry starts at 64 +
    // 32 * 60 = 1984.
    if (3 + images.size() > 64) throw std::invalid_argument("too many images for one catalogue block");
    catalog[64] = 0x91;  // the last section header
    catalog[65] = 0xEF;
    PatchU16(catalog, 66, static_cast<uint16_t>(images.size() - 1));
    // Image 1 lands at 96, directly after the section header at 64.
    for (size_t i = 1; i < images.size(); ++i) entry(64 + 32 * i, images[i]);
  }
  disk.PutBlock(catalogRba, catalog);
}

Bytes HostFolderVolumeRecord(std::string_view name, std::string_view label, uint32_t serial) {
  // The name field spans bytes 16 to 79 and the label field 80 to 111, so these limits leave at
  // least one zero after each text.
  if (name.empty() || name.size() > 63 || label.size() > 31)
    throw std::invalid_argument("a volume name has 1 to 63 characters, a label at most 31");
  Bytes r(512, 0);
  r[0] = 0xEB;
  r[1] = 0x76;
  r[2] = 0x90;
  std::memcpy(r.data() + 3, "FWSIMHFS", 8);
  PatchU16(r, 11, 1);
  std::memcpy(r.data() + 16, name.data(), name.size());
  std::memcpy(r.data() + 80, label.data(), label.size());
  PatchU32(r, 112, serial);
  r[510] = 0x55;
  r[511] = 0xAA;
  return r;
}

}  // namespace tools
