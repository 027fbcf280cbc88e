// The content of simulated disks: partition tables (GPT with its protective MBR and backup, MBR,
// an El Torito boot catalogue) and host-folder volume records, written as byte runs at offsets of
// a medium. Independent of the platform's partition reader, so that each checks the other.
//
//   tools::DiskImage disk(512, 1 << 21);
//   tools::WriteGpt(disk, diskGuid, {{tools::kGptEspType, espGuid, 2048, 206847}});
//   disk.Put(2048 * 512, tools::HostFolderVolumeRecord("esp", "EFI", 1));
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lib/Bytes.h"

namespace tools {

struct DiskImage {
  DiskImage(uint32_t blockSize, uint64_t blocks) : blockSize(blockSize), blocks(blocks) {}
  uint32_t blockSize;
  uint64_t blocks;
  std::map<uint64_t, Bytes> runs;  // by byte offset; later runs are written over earlier ones
  void Put(uint64_t offset, Bytes bytes) { runs[offset] = std::move(bytes); }
  void PutBlock(uint64_t lba, Bytes bytes) { Put(lba * blockSize, std::move(bytes)); }
  // The medium's bytes in [offset, offset + size), the runs laid over zeros (for tests).
  Bytes Read(uint64_t offset, size_t size) const;
};

// GPT partition types the board uses.
extern const EFI_GUID kGptEspType;        // EFI system partition
extern const EFI_GUID kGptLinuxDataType;  // a Linux file system's data

struct GptPartitionSpec {
  EFI_GUID type{};
  EFI_GUID unique{};
  uint64_t firstLba = 0;
  uint64_t lastLba = 0;
  uint64_t attributes = 0;
  std::u16string name;
};

// The layout the standard describes: protective MBR at 0, header at 1, entryCount 128-byte
// entries from 2; the backup entries end just before the backup header in the last block.
// Usable blocks run from after the primary entries to before the backup entries.
void WriteGpt(DiskImage& disk, const EFI_GUID& diskGuid, const std::vector<GptPartitionSpec>& partitions,
              uint32_t entryCount = 128);
// The first and last usable block of a GPT of that many entries on the disk.
uint64_t GptFirstUsable(const DiskImage& disk, uint32_t entryCount = 128);
uint64_t GptLastUsable(const DiskImage& disk, uint32_t entryCount = 128);

struct MbrPartitionSpec {
  uint8_t type = 0;
  uint32_t firstLba = 0;
  uint32_t blocks = 0;
  bool bootable = false;
};
// Up to four primary entries (more throws std::invalid_argument).
void WriteMbr(DiskImage& disk, uint32_t diskSignature, const std::vector<MbrPartitionSpec>& partitions);

struct ElToritoImageSpec {
  uint32_t loadRba = 0;      // in 2048-byte blocks
  uint16_t sectorCount = 0;  // in 512-byte sectors
};
// An ISO 9660 primary descriptor (16), the El Torito boot record (17) and the terminator (18), and
// the catalogue at catalogRba: the first image is the initial/default entry, the others one EFI
// section. The disk's blocks must be 2048 bytes.
void WriteElTorito(DiskImage& disk, uint32_t catalogRba, const std::vector<ElToritoImageSpec>& images);

// The first 512 bytes of a host-folder volume (the layout is in platform/storage/Storage.h).
Bytes HostFolderVolumeRecord(std::string_view name, std::string_view label, uint32_t serial);

}  // namespace tools
