/*
 * Maps a target's name to a list of named inputs in the layout that target reads. StorageSeeds
 * compares the name exactly and calls one maker per target; an unknown name gives an empty list.
 * Partition tables are written into a disk image in memory and then flattened behind a selector
 * byte, while the other inputs are assembled directly as bytes or come from a tools helper.
 */
#include "fuzz/support/StorageSeeds.h"

#include <cstring>

#include "tools/lib/DiskImageBuilder.h"
#include "uefi/Protocol/SimpleFileSystem.h"

namespace fuzzseeds {
namespace {

using Seeds = std::vector<std::pair<std::string, tools::Bytes>>;

// A PartitionTable input: the block-size selector (0: 512, 1: 2048, 2: 4096), then the medium.
tools::Bytes Medium(uint8_t selector, const tools::DiskImage& disk) {
  // The selector is not checked against disk.blockSize, so the caller must pass the matching pair,
  // such as 2 with 4096-byte blocks. A disk of 64 blocks of 512 bytes gives 1 + 32768 bytes.
  tools::Bytes out{selector};
  tools::Bytes bytes = disk.Read(0, disk.blocks * disk.blockSize);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Seeds PartitionTables() {
  Seeds seeds;
  const EFI_GUID disk = tools::GuidFromText("11111111-2222-4333-8444-555555555555");
  const EFI_GUID a = tools::GuidFromText("AAAAAAAA-0001-4000-8000-000000000001");
  const EFI_GUID b = tools::GuidFromText("AAAAAAAA-0002-4000-8000-000000000002");
  {
    tools::DiskImage d(512, 64);
    tools::WriteGpt(d, disk, {{tools::kGptEspType, a, 8, 20, 0, u"esp"}, {tools::kGptLinuxDataType, b, 21, 50, 0, u""}},
                    8);
    seeds.emplace_back("gpt-two", Medium(0, d));
    tools::Bytes broken = Medium(0, d);
    broken[1 + 512 + 20] ^= 0xFF;  // the primary header's CRC: the backup answers
    seeds.emplace_back("gpt-primary-broken", broken);
  }
  {
    tools::DiskImage d(4096, 16);
    tools::WriteGpt(d, disk, {{tools::kGptEspType, a, 3, 12, 0, u"esp"}}, 4);
    seeds.emplace_back("gpt-4k", Medium(2, d));
  }
  {
    tools::DiskImage d(512, 64);
    tools::WriteMbr(d, 0x12345678,
                    {{0x0C, 2, 10, true}, {0x05, 12, 10, false}, {0x83, 30, 40, false}, {0x07, 40, 4, false}});
    seeds.emplace_back("mbr-four", Medium(0, d));
  }
  {
    tools::DiskImage d(2048, 24);
    tools::WriteElTorito(d, 19, {{20, 4}, {21, 8}, {23, 1}});
    seeds.emplace_back("el-torito", Medium(1, d));
  }
  return seeds;
}

tools::Bytes FileInfoRecord(const std::u16string& name, UINT64 size, UINT64 attribute) {
  EFI_FILE_INFO record{};
  // The name counts with its terminator, two bytes a character: LOADER.EFI adds (10 + 1) * 2 = 22
  // bytes to the fixed part.
  record.Size = SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * 2;
  record.FileSize = size;
  record.Attribute = attribute;
  record.ModificationTime = EFI_TIME{2027, 1, 1, 12, 30, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  tools::Bytes out(record.Size, 0);
  // Only the fixed part is copied from the struct, because the name has to start right behind it.
  // The fields not set above go out as zeros.
  std::memcpy(out.data(), &record, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(out.data() + SIZE_OF_EFI_FILE_INFO, name.c_str(), (name.size() + 1) * 2);
  return out;
}

Seeds FileInfos() {
  Seeds seeds;
  seeds.emplace_back("file", FileInfoRecord(u"LOADER.EFI", 4096, EFI_FILE_ARCHIVE));
  seeds.emplace_back("directory", FileInfoRecord(u"EFI", 0, EFI_FILE_DIRECTORY));
  tools::Bytes fs(SIZE_OF_EFI_FILE_SYSTEM_INFO, 0);
  // The 10 bytes are the label's four characters and a terminator, two bytes each. The patch sets
  // the low half of the 64-bit size; the high half is already 0.
  tools::PatchU32(fs, 0, SIZE_OF_EFI_FILE_SYSTEM_INFO + 10);
  tools::PutUtf16(fs, u"DISK");
  seeds.emplace_back("file-system", fs);
  tools::Bytes label;
  tools::PutUtf16(label, u"BOOTSTICK");
  seeds.emplace_back("label", label);
  return seeds;
}

Seeds FileNames() {
  Seeds seeds;
  // Adds no terminator, so the length of the input alone marks the end of the name.
  auto ucs2 = [](const std::u16string& text) {
    tools::Bytes out;
    for (char16_t c : text) tools::PutU16(out, c);
    return out;
  };
  seeds.emplace_back("absolute", ucs2(u"\\EFI\\BOOT\\BOOTX64.EFI"));
  // Starts with a parent step, then enters two names and goes up three times, one more than it
  // entered. The names end in a dot and in spaces.
  seeds.emplace_back("dots", ucs2(u"..\\.\\a.\\b  \\..\\..\\..\\c"));
  seeds.emplace_back("refused", ucs2(u"ok\\no*pe\\x"));
  // Nine bytes, an odd number, so this input does not divide into whole 16-bit characters.
  seeds.emplace_back("utf8-host", tools::Bytes{'c', 'a', 'f', 0xC3, 0xA9, '.', 't', 'x', 't'});
  return seeds;
}

Seeds VolumeRecords() {
  return {{"record", tools::HostFolderVolumeRecord("usb-stick", "BOOTSTICK", 7)},
          {"record-short-name", tools::HostFolderVolumeRecord("a", "", 0)}};
}

}  // namespace

std::vector<std::pair<std::string, tools::Bytes>> StorageSeeds(const std::string& target) {
  if (target == "PartitionTable") return PartitionTables();
  if (target == "FileInfo") return FileInfos();
  if (target == "FileName") return FileNames();
  if (target == "VolumeRecord") return VolumeRecords();
  return {};
}

}  // namespace fuzzseeds
