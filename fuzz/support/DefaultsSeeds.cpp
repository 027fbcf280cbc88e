/*
 * Lays out byte images for three kinds of fuzz input: variable stores, saved user defaults and
 * pairs of boot orders. It also describes the variable table that the user defaults are restored
 * against. Small helpers write the records and groups field by field, and the seed functions
 * combine them into well-formed inputs and purposely inconsistent ones. The user default records
 * repeat indexes, GUIDs, names and sizes from UserDefaultsVariableTable, so the two have to change
 * together.
 */
#include "fuzz/support/DefaultsSeeds.h"

#include <cstring>

#include "SetupGuids.h"
#include "tools/lib/NvarStoreBuilder.h"
#include "uefi/Guids.h"

namespace fuzzseeds {
namespace {

constexpr EFI_GUID kOtherGuid = {0x0E5C4B21, 0x7A93, 0x4D18, {0xB2, 0x6F, 0x33, 0x81, 0xC4, 0x0D, 0x9E, 0x57}};

// The layout is index (4 bytes), data size (2), GUID (16), name field (80), then the data: a
// Timeout record with 2 data bytes takes 104. The name may have at most 39 characters, so that the
// copy stays within the field and a zero still ends it.
tools::Bytes UserRecord(uint32_t index, const EFI_GUID& guid, const std::u16string& name, const tools::Bytes& data) {
  tools::Bytes record;
  tools::PutU32(record, index);
  tools::PutU16(record, static_cast<uint16_t>(data.size()));
  tools::PutGuid(record, guid);
  tools::Bytes field(80, 0);
  std::memcpy(field.data(), name.data(), name.size() * 2);
  tools::PutBytes(record, field);
  tools::PutBytes(record, data);
  return record;
}

// The records follow the 4-byte count back to back, without padding.
tools::Bytes UserRecords(std::initializer_list<tools::Bytes> records) {
  tools::Bytes all;
  tools::PutU32(all, static_cast<uint32_t>(records.size()));
  for (const tools::Bytes& r : records) tools::PutBytes(all, r);
  return all;
}

// The length counts its own two bytes and the entries, but not the type. Group(2, {1, 3}) stores
// type 2, length 6 and the two entries, 10 bytes in all.
tools::Bytes Group(uint32_t type, std::initializer_list<uint16_t> entries) {
  tools::Bytes bytes;
  tools::PutU32(bytes, type);
  tools::PutU16(bytes, static_cast<uint16_t>(2 + 2 * entries.size()));
  for (uint16_t e : entries) tools::PutU16(bytes, e);
  return bytes;
}

// No length or separator is written between the two orders.
tools::Bytes Pair(uint8_t bbsCount, const tools::Bytes& current, const tools::Bytes& defaults) {
  tools::Bytes input = {bbsCount};
  tools::PutBytes(input, current);
  tools::PutBytes(input, defaults);
  return input;
}

}  // namespace

Seeds NvarStoreSeeds() {
  Seeds seeds;
  {
    tools::NvarStoreBuilder b;
    size_t setup = b.Add(gSetupVariableGuid, u"Setup", tools::Bytes(24, 0x11));
    b.Add(gPasswordVariableGuid, u"QAVKROSetup", tools::Bytes(81, 0));
    // The new versions come after the password variable, so the entries of Setup are not
    // neighbours. The different fill bytes show which version was read.
    b.AddVersion(setup, tools::Bytes(24, 0x22));
    b.AddVersion(setup, tools::Bytes(24, 0x33), {.checksum = true});
    seeds.emplace_back("chain", b.Build(512));
  }
  {
    tools::NvarStoreBuilder b;
    b.Add(gSetupVariableGuid, u"Setup", {1, 2, 3}, {.asciiName = false, .inlineGuid = true});
    b.Add(kOtherGuid, u"S", {4}, {.checksum = true});
    b.Add(kOtherGuid, u"Bad", {5}, {.checksum = true, .wrongChecksum = true});
    seeds.emplace_back("names-and-checksums", b.Build());
  }
  {
    tools::NvarStoreBuilder b;
    // All entries here use one GUID, so index 40 refers to none of them. The next two entries
    // carry an odd link and an odd trailer size, and the last is an ordinary one behind them.
    b.Add(gSetupVariableGuid, u"Setup", {1}, {.guidIndex = 40});
    b.Add(gSetupVariableGuid, u"Setup", {2}, {.next = 3});
    b.Add(gSetupVariableGuid, u"Setup", {3}, {.checksum = true, .trailerSize = 200});
    b.Add(gSetupVariableGuid, u"S", {6});
    seeds.emplace_back("damaged", b.Build());
  }
  tools::Bytes whole = tools::BuildNvarStore({{gSetupVariableGuid, u"Setup", tools::Bytes(40, 0x44)},
                                              {gPasswordVariableGuid, u"QAVKROSetup", tools::Bytes(81, 0)}});
  // The two variables hold 121 data bytes between them, so a cut at 70 falls inside the store.
  seeds.emplace_back("truncated", tools::Bytes(whole.begin(), whole.begin() + 70));
  seeds.emplace_back("whole", whole);
  return seeds;
}

tools::SetupDataDescription UserDefaultsVariableTable() {
  tools::SetupDataDescription d;
  d.formsetGuid = kOtherGuid;
  d.formsets = {{.guid = kOtherGuid}};
  const EFI_GUID userDefaults = {0x850656D1, 0x670F, 0x4CD9, {0xB3, 0xA7, 0xCF, 0x36, 0x20, 0xCC, 0xC2, 0x8C}};
  const EFI_GUID pageLinks = {0x60ACFFFD, 0x6DDC, 0x43BC, {0xAD, 0xC5, 0x44, 0x4E, 0xEE, 0xC0, 0xFB, 0x93}};
  const EFI_GUID diskSecurity = {0x3DD0DE67, 0x02D7, 0x4129, {0x91, 0x4A, 0x9F, 0x37, 0x7C, 0xC3, 0x4B, 0x0D}};
  // The position in this list is the variable's index, which the seeds and the UserDefaultsRecord
  // target rely on: 3 is the stored record itself, 5 the passwords and 6 the disk security data. A
  // new entry belongs at the end.
  d.variables = {
      {.guid = gSetupVariableGuid, .name = u"Setup", .attributes = 7, .size = 455},
      {.guid = gEfiGlobalVariableGuid, .name = u"PlatformLang", .attributes = 7, .size = 6},
      {.guid = gEfiGlobalVariableGuid, .name = u"Timeout", .attributes = 7, .size = 2},
      {.guid = userDefaults, .name = u"UserDefaults", .attributes = 7, .size = 4},
      {.guid = pageLinks, .name = u"SetupPageLinks", .attributes = 2, .flags = 0x02, .size = 2},
      {.guid = gPasswordVariableGuid, .name = u"QAVKROSetup", .attributes = 7, .size = 81},
      {.guid = diskSecurity, .name = u"IDESecDev", .attributes = 2, .size = 146},
      {.guid = gEfiGlobalVariableGuid, .name = u"BootOrder", .attributes = 7, .size = 2},
  };
  // Fills indexes 8 to 15, with the index also serving as name suffix and size: Engine9 is
  // variable 9 and has 9 bytes.
  for (int i = 8; i < 16; i++) {
    std::string text = "Engine" + std::to_string(i);
    d.variables.push_back({.guid = kOtherGuid,
                           .name = std::u16string(text.begin(), text.end()),
                           .attributes = 7,
                           .size = static_cast<uint16_t>(i)});
  }
  return d;
}

Seeds UserDefaultsSeeds() {
  Seeds seeds;
  // The target seeds this variable with letters, so zeros restored over its first 80 bytes would
  // show.
  tools::Bytes passwords(81, 0);
  passwords[80] = 1;
  // Each index agrees with the table, but PlatformLang brings 3 bytes where the table gives 6.
  seeds.emplace_back("whole", UserRecords({UserRecord(1, gEfiGlobalVariableGuid, u"PlatformLang", {'e', 'n', 0}),
                                           UserRecord(2, gEfiGlobalVariableGuid, u"Timeout", {5, 0}),
                                           UserRecord(5, gPasswordVariableGuid, u"QAVKROSetup", passwords),
                                           UserRecord(9, kOtherGuid, u"Engine9", tools::Bytes(9, 0x99))}));
  // The indexes disagree with the names: 40 lies past the 16 variables, and 3 is UserDefaults
  // while Engine12 is at 12.
  seeds.emplace_back("moved", UserRecords({UserRecord(40, gEfiGlobalVariableGuid, u"Timeout", {6, 0}),
                                           UserRecord(3, kOtherGuid, u"Engine12", tools::Bytes(12, 0x12))}));
  tools::Bytes cut = UserRecords({UserRecord(2, gEfiGlobalVariableGuid, u"Timeout", {7, 0}),
                                  UserRecord(10, kOtherGuid, u"Engine10", tools::Bytes(10, 0x10))});
  // The last record keeps 5 of its 10 data bytes, while its size field still says 10 and the count
  // still says 2.
  cut.resize(cut.size() - 5);
  seeds.emplace_back("cut", cut);
  return seeds;
}

Seeds LegacyOrderSeeds() {
  Seeds seeds;
  // Together the groups use entries 0 to 4 once each, which fits the count of 5. Two of them share
  // type 2, so only their entries tell them apart.
  tools::Bytes cd = Group(3, {2}), usb = Group(2, {1, 3}), sata = Group(2, {0, 4});
  auto join = [](std::initializer_list<tools::Bytes> parts) {
    tools::Bytes all;
    for (const tools::Bytes& p : parts) tools::PutBytes(all, p);
    return all;
  };
  seeds.emplace_back("reordered", Pair(5, join({cd, usb, sata}), join({sata, usb, cd})));
  // Entry 2 is in a group of type 1 in the current order but of type 3 in the defaults.
  seeds.emplace_back("unmatched", Pair(5, join({Group(1, {2}), sata}), join({cd, sata})));
  // The last group claims a length of 90 with only four bytes after the length field. The count of
  // 2 is also too low for entries 2 and 4.
  seeds.emplace_back("bad-length", Pair(2, join({cd, sata}), join({cd, tools::Bytes{2, 0, 0, 0, 90, 0, 0, 0, 0, 0}})));
  return seeds;
}

}  // namespace fuzzseeds
