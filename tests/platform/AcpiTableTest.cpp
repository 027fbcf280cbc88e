// The ACPI table protocol and the tables it keeps: install with a key, the copy's checksum made
// right, uninstall by key, the RSDP of the configuration table leading to every installed table
// through the XSDT, and the event log's record of each change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/acpi/Acpi.h"
#include "platform/core/EventLog.h"
#include "uefi/Protocol/AcpiTable.h"

namespace {

class AcpiTableTest : public ::testing::Test {
 protected:
  // Every test starts a new platform, so no table or log line of an earlier test should be seen.
  void SetUp() override {
    st_ = hosted::PlatformStart(hosted::PlatformOptions());
    ASSERT_EQ(st_->BootServices->LocateProtocol(&gEfiAcpiTableProtocolGuid, nullptr, reinterpret_cast<VOID**>(&acpi_)),
              EFI_SUCCESS);
  }
  void TearDown() override { hosted::PlatformStop(); }

  // A table of that signature and length, its checksum right or not.
  static std::vector<uint8_t> Table(const char* signature, size_t length, bool checksumRight) {
    // Bytes past the 36-byte header keep the filler 0x11, which a test looks for later. The length
    // must be at least that of the header, which is copied over the front.
    std::vector<uint8_t> t(length, 0x11);
    EFI_ACPI_DESCRIPTION_HEADER h{};
    std::memcpy(&h.Signature, signature, 4);
    h.Length = static_cast<UINT32>(length);
    h.Revision = 1;
    // Six characters fill the field completely; it has no terminating zero.
    std::memcpy(h.OemId, "QUIVAR", 6);
    std::memcpy(t.data(), &h, sizeof h);
    uint8_t sum = 0;
    for (uint8_t b : t) sum = static_cast<uint8_t>(sum + b);
    // Byte 9 is the header's checksum, still zero while the sum was taken. A sum of 0x30 gives
    // 0xD0, which brings the total to 0 modulo 256; the wrong variant is one higher, 0xD1.
    t[9] = static_cast<uint8_t>(0 - sum + (checksumRight ? 0 : 1));
    return t;
  }

  // Adds modulo 256; an ACPI structure with a right checksum gives 0.
  static uint8_t Sum(const void* bytes, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(bytes)[i]);
    return sum;
  }

  // The signatures the XSDT of the configuration table's RSDP lists, each table's checksum checked.
  std::vector<std::string> Listed() {
    const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* rsdp = nullptr;
    for (UINTN i = 0; i < st_->NumberOfTableEntries; ++i) {
      if (st_->ConfigurationTable[i].VendorGuid == gEfiAcpi20TableGuid)
        rsdp = static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(st_->ConfigurationTable[i].VendorTable);
    }
    EXPECT_NE(rsdp, nullptr);
    // The ASSERT macros cannot be used in a function that returns a value, so a missing RSDP is
    // recorded above and ends the walk here.
    if (rsdp == nullptr) return {};
    EXPECT_EQ(std::memcmp(&rsdp->Signature, "RSD PTR ", 8), 0);
    EXPECT_EQ(rsdp->Revision, 2);
    // The RSDP has two checksums: one over its first 20 bytes, the ACPI 1.0 part, and one over the
    // whole structure.
    EXPECT_EQ(Sum(rsdp, 20), 0);
    EXPECT_EQ(Sum(rsdp, sizeof *rsdp), 0);
    const auto* xsdt = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(rsdp->XsdtAddress));
    EFI_ACPI_DESCRIPTION_HEADER h;
    std::memcpy(&h, xsdt, sizeof h);
    EXPECT_EQ(std::memcmp(&h.Signature, "XSDT", 4), 0);
    EXPECT_EQ(Sum(xsdt, h.Length), 0);
    std::vector<std::string> out;
    // The entries are 8-byte addresses right behind the 36-byte header. With two tables Length is
    // 52, so at takes 36 and 44 and stops at 52. Offset 36 is no multiple of 8, hence the copy
    // with memcpy.
    for (size_t at = sizeof h; at + 8 <= h.Length; at += 8) {
      uint64_t address = 0;
      std::memcpy(&address, xsdt + at, 8);
      const auto* table = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
      EFI_ACPI_DESCRIPTION_HEADER th;
      std::memcpy(&th, table, sizeof th);
      EXPECT_EQ(Sum(table, th.Length), 0);
      // The signature has no terminating zero, so exactly four characters are taken.
      out.emplace_back(reinterpret_cast<const char*>(table), 4);
    }
    return out;
  }

  static size_t Count(const std::string& needle) {
    size_t n = 0;
    // A line counts once however often the text occurs in it.
    for (const std::string& line : hosted::EventLog::Lines()) n += line.find(needle) != std::string::npos;
    return n;
  }

  EFI_SYSTEM_TABLE* st_ = nullptr;
  EFI_ACPI_TABLE_PROTOCOL* acpi_ = nullptr;
};

TEST_F(AcpiTableTest, InstalledTablesAreListedWithRightChecksumsUntilUninstalled) {
  // The RSDP and an XSDT without entries are there before any table is installed.
  EXPECT_TRUE(Listed().empty());
  std::vector<uint8_t> bgrt = Table("BGRT", 56, true);
  std::vector<uint8_t> wrong = Table("TEST", 40, false);
  UINTN bgrtKey = 0, testKey = 0;
  ASSERT_EQ(acpi_->InstallAcpiTable(acpi_, bgrt.data(), bgrt.size(), &bgrtKey), EFI_SUCCESS);
  ASSERT_EQ(acpi_->InstallAcpiTable(acpi_, wrong.data(), wrong.size(), &testKey), EFI_SUCCESS);
  EXPECT_NE(bgrtKey, testKey);
  // The tables are listed in the order of their installation.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"BGRT", "TEST"}));
  EXPECT_EQ(Count("\"kind\": \"acpi.install\", \"signature\": \"BGRT\""), 1u);
  EXPECT_EQ(Count("\"signature\": \"TEST\", \"key\": " + std::to_string(testKey) +
                  ", \"length\": 40, \"checksumValid\": false"),
            1u);

  // The copy is the caller's bytes, but for the checksum; the caller's buffer may change after.
  const std::vector<hosted::acpi::Table> tables = hosted::acpi::Tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].bytes, bgrt);
  EXPECT_TRUE(tables[0].checksumGiven);
  // checksumGiven tells whether the caller's checksum was right, not whether the copy's is: the
  // copy has been corrected by now.
  EXPECT_FALSE(tables[1].checksumGiven);
  // Table made this checksum one too high, so the corrected byte is one lower, modulo 256.
  EXPECT_EQ(tables[1].bytes[9], static_cast<uint8_t>(wrong[9] - 1));
  // Byte 38 lies behind the header, in the filler. The change also leaves the buffer's checksum
  // off by 0x44, so the later install of bgrt needs its copy corrected too.
  bgrt[38] = 0x55;
  EXPECT_EQ(hosted::acpi::Tables()[0].bytes[38], 0x11);

  EXPECT_EQ(acpi_->UninstallAcpiTable(acpi_, bgrtKey), EFI_SUCCESS);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"TEST"}));
  EXPECT_EQ(acpi_->UninstallAcpiTable(acpi_, bgrtKey), EFI_NOT_FOUND) << "a key is gone with its table";
  EXPECT_EQ(Count("\"kind\": \"acpi.uninstall\", \"signature\": \"BGRT\""), 1u);

  // A table installed again gets a key of its own.
  UINTN again = 0;
  ASSERT_EQ(acpi_->InstallAcpiTable(acpi_, bgrt.data(), bgrt.size(), &again), EFI_SUCCESS);
  // The key of the removed table is not given out again, so an old key cannot reach the new table.
  EXPECT_NE(again, bgrtKey);
  EXPECT_NE(again, testKey);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"TEST", "BGRT"}));
}

TEST_F(AcpiTableTest, MalformedCallsAreRefused) {
  std::vector<uint8_t> table = Table("BGRT", 56, true);
  UINTN key = 0;
  EXPECT_EQ(acpi_->InstallAcpiTable(acpi_, nullptr, 56, &key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(acpi_->InstallAcpiTable(acpi_, table.data(), 56, nullptr), EFI_INVALID_PARAMETER);
  // 20 bytes cannot hold the 36-byte header.
  EXPECT_EQ(acpi_->InstallAcpiTable(acpi_, table.data(), 20, &key), EFI_INVALID_PARAMETER) << "shorter than a header";
  // 48 bytes would hold a header, but the one in the buffer says 56.
  EXPECT_EQ(acpi_->InstallAcpiTable(acpi_, table.data(), 48, &key), EFI_INVALID_PARAMETER) << "length field differs";
  EXPECT_EQ(acpi_->UninstallAcpiTable(acpi_, 12345), EFI_NOT_FOUND);
  // None of the refused calls left a table behind.
  EXPECT_TRUE(hosted::acpi::Tables().empty());
}

}  // namespace
