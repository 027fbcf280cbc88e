// What a drive answers about itself, in the layouts the standards give: ATA IDENTIFY DEVICE and
// IDENTIFY PACKET DEVICE (512 bytes, strings as byte-swapped words, word 255 the checksum), the
// NVMe Identify Controller data (4096 bytes) and SCSI standard INQUIRY data (36 bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/storage/Storage.h"

namespace hosted::storage {

std::vector<uint8_t> AtaIdentify(const Drive& drive);
std::vector<uint8_t> AtapiIdentify(const Drive& drive);
std::vector<uint8_t> NvmeIdentifyController(const Drive& drive, uint16_t vendorId, uint32_t namespaces);
// peripheralType 0 for a disk, 5 for an optical drive.
std::vector<uint8_t> ScsiInquiry(const Drive& drive, uint8_t peripheralType, const std::string& vendor);

}  // namespace hosted::storage
