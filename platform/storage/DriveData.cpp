/*
 * Builds a drive's identification data as zero-filled byte vectors of fixed length, so a field
 * that is not written reads as zero. The ATA and ATAPI builders address 16-bit words through
 * PutWord and PutAtaString, and call PutChecksum last because it sums what is already stored. The
 * NVMe and SCSI builders address bytes, use PutText for strings and carry no checksum. The helpers
 * do not check bounds, so each offset plus its field length has to stay inside the vector.
 */
#include "platform/storage/DriveData.h"

#include <algorithm>

namespace hosted::storage {
namespace {

// Low byte first: 0x85C0 at word 0 becomes the bytes C0 85.
void PutWord(std::vector<uint8_t>* data, size_t word, uint16_t value) {
  (*data)[2 * word] = static_cast<uint8_t>(value);
  (*data)[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

// An ATA string: padded with spaces to 2 * words characters, the first of each pair in the word's
// high byte.
void PutAtaString(std::vector<uint8_t>* data, size_t word, size_t words, const std::string& text) {
  // Text that is too long is cut without an error; an empty string gives a field of spaces.
  std::string padded = text.substr(0, 2 * words);
  padded.resize(2 * words, ' ');
  // "AB" makes the word 0x4142, which PutWord stores as 42 41, so each pair lies swapped in
  // memory.
  for (size_t i = 0; i < words; ++i)
    PutWord(data, word + i,
            static_cast<uint16_t>(static_cast<uint8_t>(padded[2 * i]) << 8 | static_cast<uint8_t>(padded[2 * i + 1])));
}

// Word 255: signature 0xA5 in the low byte, and a high byte that makes all 512 bytes sum to 0.
void PutChecksum(std::vector<uint8_t>* data) {
  (*data)[510] = 0xA5;
  uint8_t sum = 0;
  // Byte 510 must be set before this loop, which covers it. If all other bytes are 0 the sum is
  // 0xA5 and the last byte becomes 0x5B: together 0x100, which is 0 in eight bits.
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + (*data)[i]);
  (*data)[511] = static_cast<uint8_t>(-sum);
}

// Unlike PutAtaString this keeps the characters in reading order; the field has no terminator.
void PutText(std::vector<uint8_t>* data, size_t offset, size_t size, const std::string& text) {
  std::string padded = text.substr(0, size);
  padded.resize(size, ' ');
  std::copy(padded.begin(), padded.end(), data->begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

std::vector<uint8_t> AtaIdentify(const Drive& drive) {
  std::vector<uint8_t> data(512, 0);
  // Without a medium the count is 0, and so are words 60-61 and 100-103.
  uint64_t sectors = drive.medium ? drive.medium->Blocks() : 0;
  PutWord(&data, 0, drive.removable ? 0x0080 : 0x0040);
  PutAtaString(&data, 10, 10, drive.serial);
  PutAtaString(&data, 23, 4, drive.firmware);
  PutAtaString(&data, 27, 20, drive.model);
  PutWord(&data, 47, 0x8010);
  PutWord(&data, 49, 0x0300);  // LBA and DMA
  PutWord(&data, 53, 0x0006);
  // Clamped rather than truncated: 0x12345678 sectors give 0x0FFFFFFF here, while words 100-103
  // carry the full count.
  uint32_t lba28 = static_cast<uint32_t>(std::min<uint64_t>(sectors, 0x0FFFFFFF));
  PutWord(&data, 60, static_cast<uint16_t>(lba28));
  PutWord(&data, 61, static_cast<uint16_t>(lba28 >> 16));
  PutWord(&data, 75, 0x001F);
  PutWord(&data, 76, 0x010E);  // SATA 1.5, 3 and 6 Gb/s, native command queuing
  PutWord(&data, 80, 0x01F0);
  PutWord(&data, 83, 0x7400);  // 48-bit addresses
  PutWord(&data, 86, 0x3400);
  PutWord(&data, 87, 0x4000);
  // Least significant word first: 0x12345678 puts 0x5678 in word 100 and 0x1234 in word 101.
  for (size_t i = 0; i < 4; ++i) PutWord(&data, 100 + i, static_cast<uint16_t>(sectors >> (16 * i)));
  PutWord(&data, 106, 0x4000);
  PutWord(&data, 217, drive.solidState ? 0x0001 : 0x1C20);  // non-rotating, or 7200 rpm
  PutChecksum(&data);
  return data;
}

std::vector<uint8_t> AtapiIdentify(const Drive& drive) {
  std::vector<uint8_t> data(512, 0);
  PutWord(&data, 0, 0x85C0);  // ATAPI, CD-ROM device, removable, 12-byte packets
  PutAtaString(&data, 10, 10, drive.serial);
  PutAtaString(&data, 23, 4, drive.firmware);
  PutAtaString(&data, 27, 20, drive.model);
  PutWord(&data, 49, 0x0300);
  PutWord(&data, 53, 0x0006);
  PutWord(&data, 76, 0x0106);
  PutWord(&data, 80, 0x01F0);
  PutChecksum(&data);
  return data;
}

std::vector<uint8_t> NvmeIdentifyController(const Drive& drive, uint16_t vendorId, uint32_t namespaces) {
  std::vector<uint8_t> data(4096, 0);
  data[0] = static_cast<uint8_t>(vendorId);
  data[1] = static_cast<uint8_t>(vendorId >> 8);
  data[2] = data[0];  // the subsystem vendor
  data[3] = data[1];
  PutText(&data, 4, 20, drive.serial);
  PutText(&data, 24, 40, drive.model);
  PutText(&data, 64, 8, drive.firmware);
  for (size_t i = 0; i < 4; ++i) data[516 + i] = static_cast<uint8_t>(namespaces >> (8 * i));
  return data;
}

std::vector<uint8_t> ScsiInquiry(const Drive& drive, uint8_t peripheralType, const std::string& vendor) {
  std::vector<uint8_t> data(36, 0);
  data[0] = peripheralType;
  data[1] = drive.removable ? 0x80 : 0x00;
  data[2] = 0x06;  // SPC-4
  data[3] = 0x02;  // response data format
  // Counts the bytes after this one, 36 - 5 = 31, so it must change with the vector's length.
  data[4] = 31;    // additional length
  PutText(&data, 8, 8, vendor);
  PutText(&data, 16, 16, drive.model);
  PutText(&data, 32, 4, drive.firmware);
  return data;
}

}  // namespace hosted::storage
