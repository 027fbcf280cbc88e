// The partition tables the partition driver reads: GPT (primary, else the backup), MBR primary
// entries, and the El Torito boot catalogue of an optical medium. Every table comes from the
// medium, so every count, offset and range is checked against the medium before use.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "uefi/UefiBase.h"

namespace hosted::storage {

struct Partition {
  enum Kind : uint8_t { Gpt, Mbr, ElTorito } kind = Gpt;
  // GPT and MBR: the hard-drive node's partition number (GPT entry index + 1, MBR slot 1-4);
  // El Torito: the boot entry (0 for the initial/default entry, then 1, 2 ... in catalogue order).
  uint32_t number = 0;
  uint64_t start = 0;          // in the medium's blocks
  uint64_t blocks = 0;         // at least 1
  uint8_t signature[16] = {};  // GPT: the partition's unique GUID; MBR: the disk signature, then zeros
  uint8_t mbrType = 0;         // the hard-drive node's fields (0 for El Torito)
  uint8_t signatureType = 0;
  EFI_GUID typeGuid{};  // GPT
  uint8_t osType = 0;   // MBR
};

// Reads `count` whole blocks at `lba`; false when the medium cannot.
using BlockReader = std::function<bool(uint64_t lba, uint64_t count, uint8_t* out)>;

// The largest entry array of a GPT that is read (the standard's minimum is 16 KiB).
constexpr uint64_t kMaxGptEntryBytes = 1 << 20;

// The partitions of a medium of blockSize-byte blocks 0..lastBlock, in table order: El Torito
// when the blocks are 2048 bytes and the medium carries a boot record; else a GPT behind a
// protective MBR; else the primary entries of an MBR. Extended partitions and entries that leave
// the medium or overlap an earlier one are left out.
std::vector<Partition> FindPartitions(const BlockReader& read, uint32_t blockSize, uint64_t lastBlock);

// The parts on their own, for tests and fuzzing.
std::vector<Partition> FindGptPartitions(const BlockReader& read, uint32_t blockSize, uint64_t lastBlock);
std::vector<Partition> FindMbrPartitions(const BlockReader& read, uint32_t blockSize, uint64_t lastBlock);
std::vector<Partition> FindElToritoImages(const BlockReader& read, uint32_t blockSize, uint64_t lastBlock);

}  // namespace hosted::storage
