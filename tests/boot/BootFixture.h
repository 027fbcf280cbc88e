// What the boot manager's tests share: a boot with the driver's variable table in place, the
// variable store seeded with load options and orders made by the load-option builder, and the
// test-installed boot devices, Legacy BIOS and image services.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boot/options/BootOptions.h"
#include "platform/Platform.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/DriverVariableTable.h"
#include "tests/support/FakeBootDevices.h"
#include "tools/lib/LoadOptionBuilder.h"
#include "uefi/Guids.h"

namespace boottest {

using Bytes = std::vector<uint8_t>;
namespace dp = tools::dp;

// The attributes that UEFI gives its boot options and orders; the value is 7.
constexpr uint32_t kNvAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Low byte first, as the variables store their numbers: {1, 0x1234} becomes 01 00 34 12.
inline Bytes U16s(std::initializer_list<uint16_t> values) {
  Bytes bytes;
  for (uint16_t v : values) bytes.push_back(static_cast<uint8_t>(v)), bytes.push_back(static_cast<uint8_t>(v >> 8));
  return bytes;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A "LegacyDevOrder" group: the type, the length 2 + 2n, n entries.
inline Bytes Group(uint32_t type, std::initializer_list<uint16_t> entries) {
  Bytes bytes = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type >> 16),
                 static_cast<uint8_t>(type >> 24)};
  // The length counts itself and the entries but not the type before it. Three entries give 2 + 6
  // = 8, and the whole group takes 12 bytes.
  Bytes length = U16s({static_cast<uint16_t>(2 + 2 * entries.size())});
  Bytes values = U16s(entries);
  bytes.insert(bytes.end(), length.begin(), length.end());
  bytes.insert(bytes.end(), values.begin(), values.end());
  return bytes;
}

// Four upper-case digits with leading zeros, as UEFI names its load options: "Boot" and 0x1A give
// "Boot001A".
inline std::u16string OptionName(const char16_t* prefix, uint16_t number) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name = prefix;
  // Takes the digits from the highest four bits down to the lowest.
  for (int shift = 12; shift >= 0; shift -= 4) name.push_back(kHex[(number >> shift) & 0xF]);
  return name;
}

inline std::u16string Text(const CHAR16* text) { return text == nullptr ? u"(null)" : std::u16string(text); }

// Uses the platform's own boot service, so it needs the boot services to be there.
inline uint32_t Crc32(const Bytes& bytes) {
  UINT32 crc = 0;
  hosted::BootServices()->CalculateCrc32(bytes.data(), bytes.size(), &crc);
  return crc;
}

class BootTest : public driverboot::DriverTest {
 protected:
  // The base goes first, then the variable table. If the table cannot be placed, the failure here
  // keeps the test's body from running.
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(driverboot::PlaceDriverVariableTable());
  }

  // Writes to the store directly, not through SetVariable. A failed ASSERT leaves only this
  // helper, so the test itself goes on with the failure recorded.
  static void SeedGlobal(const std::u16string& name, const Bytes& value, uint32_t attributes = kNvAttributes) {
    ASSERT_EQ(hosted::variables::Seed(gEfiGlobalVariableGuid, name, attributes, value), EFI_SUCCESS);
  }
  static void SeedBoot(uint16_t number, const Bytes& option) { SeedGlobal(OptionName(u"Boot", number), option); }
  static void SeedDriver(uint16_t number, const Bytes& option) { SeedGlobal(OptionName(u"Driver", number), option); }
  static void SeedBootOrder(std::initializer_list<uint16_t> order) { SeedGlobal(u"BootOrder", U16s(order)); }
  static void SeedLegacyOrder(const Bytes& groups) {
    ASSERT_EQ(hosted::variables::Seed(gLegacyDevOrderGuid, u"LegacyDevOrder", kNvAttributes, groups), EFI_SUCCESS);
  }

  // A missing variable gives nullopt, which a test can tell from a stored value of no bytes.
  static std::optional<Bytes> Stored(const EFI_GUID& guid, const std::u16string& name) {
    auto found = hosted::variables::Find(guid, name);
    if (!found) return std::nullopt;
    return found->data;
  }
  static std::optional<Bytes> StoredGlobal(const std::u16string& name) { return Stored(gEfiGlobalVariableGuid, name); }

  // Takes the numbers in list order, so a test can compare the order as well as the content. With
  // a count of zero the list is not touched.
  static std::vector<uint16_t> ListedNumbers(const BootOptionRecord* list, UINTN count) {
    std::vector<uint16_t> numbers;
    for (UINTN i = 0; i < count; i++) numbers.push_back(list[i].Number);
    return numbers;
  }

  // An active UEFI option on a file of a SATA disk.
  static Bytes FileOption(std::u16string_view description, uint32_t attributes = kLoadOptionActive,
                          const Bytes& optionalData = {}) {
    // The disk is on SATA port 0; 0xFFFF means that no port multiplier lies between.
    return tools::LoadOption(attributes, description,
                             dp::Path({dp::Pci(0x1F, 2), dp::Sata(0, 0xFFFF, 0), dp::File(u"\\EFI\\OS\\LOADER.EFI")}),
                             optionalData);
  }
  // A legacy group option of that BBS device type.
  static Bytes LegacyOption(std::u16string_view description, uint16_t deviceType,
                            uint32_t attributes = kLoadOptionActive) {
    // The path is a single BBS node, which names a type of device and not a particular one.
    return tools::LoadOption(attributes, description, dp::Path({dp::Bbs(deviceType)}));
  }

  // These are built with the fixture, before SetUp, and destroyed after TearDown, so they last
  // through the whole test.
  fake::BootDevices devices;
  fake::LegacyBios legacyBios;
  fake::Images images;
};

}  // namespace boottest
