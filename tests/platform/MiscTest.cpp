/*
 * Checks the platform's smaller services through the tables a driver would use: CRC-32, the
 * configuration table, the HOB list and the status code protocol. The fixture starts a platform
 * before each test and stops it afterwards, and the tests reach the services through st and bs.
 * The HOB settings live outside the platform and take effect at a start, so a test changes them
 * first, starts again and then looks the list up in the configuration table. Status codes have no
 * result to inspect beyond their return value, so those tests search the event log for the lines
 * that a report adds.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "StatusCodeVariableData.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "uefi/Guids.h"
#include "uefi/PiHob.h"
#include "uefi/Protocol/StatusCode.h"

namespace {

constexpr EFI_GUID kTableA = {0xA1A1A1A1, 0x0001, 0x0002, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kTableB = {0xB2B2B2B2, 0x0003, 0x0004, {2, 2, 2, 2, 2, 2, 2, 2}};

class MiscTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override {
    hosted::PlatformStop();
    // The settings outlive the platform, so without this reset the boot mode and capsules of one
    // test would reach the next one.
    hosted::misc::Hobs() = hosted::misc::HobSettings();
  }
  // Apart from SetUp, the HOB test calls this for each case. It fetches both pointers again,
  // because the tables of an earlier start must not be used after a new one.
  void Start() {
    st = hosted::PlatformStart(hosted::PlatformOptions{});
    bs = st->BootServices;
  }

  // Walks the live table, so the result reflects the latest install or removal. Null means that
  // the GUID is not listed.
  void* FindTable(const EFI_GUID& guid) {
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
      if (st->ConfigurationTable[i].VendorGuid == guid) return st->ConfigurationTable[i].VendorTable;
    }
    return nullptr;
  }

  // A table's CRC is computed with its own CRC field set to zero. The field is cleared in a copy,
  // so the live table that the services use is not disturbed.
  bool SystemTableCrcHolds() {
    EFI_SYSTEM_TABLE copy;
    std::memcpy(&copy, st, sizeof copy);
    copy.Hdr.CRC32 = 0;
    return hosted::misc::Crc32(&copy, sizeof copy) == st->Hdr.CRC32;
  }

  EFI_SYSTEM_TABLE* st = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
};

// The CRC-32 of the standard, one bit at a time: the definition the service is checked against.
uint32_t BitwiseCrc32(const uint8_t* data, size_t size) {
  // The register starts with all bits set and is inverted at the end, so leading zero bytes change
  // the sum.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    c ^= data[i];
    // Handles the lowest bit first, with the polynomial in its reflected form. For "a" (0x61) the
    // register becomes 0xFFFFFF9E; its low bit is 0, so the first step just shifts it to
    // 0x7FFFFFCF.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
  }
  return c ^ 0xFFFFFFFFu;
}

TEST_F(MiscTest, Crc32IsTheStandardsCrc) {
  std::vector<uint8_t> zeros(32, 0x00), ones(32, 0xFF), counting(256);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
  // The sizes of the texts leave out the terminating NUL.
  struct Known {
    const void* data;
    size_t size;
    uint32_t crc;
  } known[] = {
      {"a", 1, 0xE8B7BE43u},
      {"123456789", 9, 0xCBF43926u},  // the usual check value
      {zeros.data(), zeros.size(), 0x190A55ADu},
      {ones.data(), ones.size(), 0xFF6CAB0Bu},
      {"The quick brown fox jumps over the lazy dog", 43, 0x414FA339u},
      {counting.data(), counting.size(), 0x29058C73u},
  };
  for (const Known& k : known) {
    SCOPED_TRACE(k.size);
    EXPECT_EQ(hosted::misc::Crc32(k.data, k.size), k.crc);
    UINT32 got = 0;
    // The exported function and the boot service are both checked, so a difference between them
    // shows as well.
    ASSERT_EQ(bs->CalculateCrc32(k.data, k.size, &got), EFI_SUCCESS);
    EXPECT_EQ(got, k.crc);
  }

  // Every length and alignment around the word and block steps of a fast routine.
  std::vector<uint8_t> big(100'000);
  // The second term changes every 128 bytes. Without it the data would repeat every 256 bytes, and
  // a routine that read the wrong block could still give the right sum.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + (i >> 7));
  for (size_t offset = 0; offset < 9; ++offset) {
    // The last size reaches exactly to the end of the buffer from each offset, so the longest run
    // covers the tail without reading past it.
    for (size_t size : {size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{15}, size_t{16}, size_t{31}, size_t{63},
                        size_t{64}, size_t{65}, size_t{4093}, big.size() - offset}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", size " << size);
      UINT32 got = 0;
      ASSERT_EQ(bs->CalculateCrc32(big.data() + offset, size, &got), EFI_SUCCESS);
      EXPECT_EQ(got, BitwiseCrc32(big.data() + offset, size));
    }
  }

  // The output is left alone when the call is refused.
  UINT32 out = 0x5A5A5A5A;
  EXPECT_EQ(bs->CalculateCrc32(nullptr, 4, &out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CalculateCrc32("abc", 0, &out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CalculateCrc32("abc", 3, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(out, 0x5A5A5A5Au);
}

// The service's own short-data loop and zlib's, which takes longer data, give zlib's sum at every
// length up to past the change between them, from every byte of a word and over noise and ones.
TEST_F(MiscTest, Crc32IsZlibsAtEveryLengthAndAlignment) {
  // The furthest read is offset 15 plus size 4100, which is 4115 bytes and stays inside the
  // buffer.
  std::vector<uint8_t> noise(4200), ones(4200, 0xFF);
  uint32_t x = 0x12345678u;
  for (uint8_t& b : noise) {
    // A linear congruential generator with a fixed seed gives the same noise in every run, so a
    // failure can be repeated. The top byte is used because the low bits of such a generator
    // repeat after short periods.
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  // Each length from 1 to 1100, then a few around 2048 and 4096: 1105 sizes, tried at 16 offsets
  // over two buffers.
  std::vector<size_t> sizes;
  for (size_t size = 1; size <= 1100; ++size) sizes.push_back(size);
  for (size_t size : {2047, 2048, 4095, 4096, 4100}) sizes.push_back(size);
  for (const std::vector<uint8_t>* data : {&noise, &ones}) {
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t size : sizes) {
        const uint8_t* p = data->data() + offset;
        const auto zlib = static_cast<uint32_t>(crc32_z(0, p, size));
        UINT32 got = 0;
        // These are assertions and not expectations, so a broken routine stops at the first wrong
        // length and does not report thousands of them.
        ASSERT_EQ(bs->CalculateCrc32(p, size, &got), EFI_SUCCESS);
        ASSERT_EQ(got, zlib) << "offset " << offset << ", size " << size;
        ASSERT_EQ(hosted::misc::Crc32(p, size), zlib) << "offset " << offset << ", size " << size;
      }
    }
  }
}

TEST_F(MiscTest, ServiceTablesCarryValidCrcs) {
  EXPECT_TRUE(SystemTableCrcHolds());
  // The same rule as for the system table: the sum is taken over a copy whose CRC field is zero.
  EFI_BOOT_SERVICES copy;
  std::memcpy(&copy, bs, sizeof copy);
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(hosted::misc::Crc32(&copy, sizeof copy), bs->Hdr.CRC32);
}

TEST_F(MiscTest, ConfigurationTableAddReplaceRemove) {
  int a = 1, a2 = 2, b = 3;
  // Counts are compared relative to this, so the test does not depend on how many tables a start
  // installs.
  UINTN base = st->NumberOfTableEntries;  // the HOB list is already there
  // The steps run against one live table, and each relies on what the earlier ones left, so their
  // order matters. The entry counts above the base go 1, 2, 2, 1, 1, 1, 0: a replacement adds no
  // entry, and the second removal of the same GUID and the null GUID change nothing.
  struct Step {
    const EFI_GUID* guid;
    void* table;
    EFI_STATUS status;
    UINTN entries;  // beyond the base ones
    void* expectA;
    void* expectB;
  } steps[] = {
      {&kTableA, &a, EFI_SUCCESS, 1, &a, nullptr},
      {&kTableB, &b, EFI_SUCCESS, 2, &a, &b},
      {&kTableA, &a2, EFI_SUCCESS, 2, &a2, &b},  // replaced in place
      {&kTableA, nullptr, EFI_SUCCESS, 1, nullptr, &b},
      {&kTableA, nullptr, EFI_NOT_FOUND, 1, nullptr, &b},
      {nullptr, &a, EFI_INVALID_PARAMETER, 1, nullptr, &b},
      {&kTableB, nullptr, EFI_SUCCESS, 0, nullptr, nullptr},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    EXPECT_EQ(bs->InstallConfigurationTable(s.guid, s.table), s.status);
    EXPECT_EQ(st->NumberOfTableEntries, base + s.entries);
    EXPECT_EQ(FindTable(kTableA), s.expectA);
    EXPECT_EQ(FindTable(kTableB), s.expectB);
    EXPECT_NE(FindTable(gEfiHobListGuid), nullptr);
    // The entry count is a field of the system table, so each install or removal that changes it
    // must also renew the CRC.
    EXPECT_TRUE(SystemTableCrcHolds());
  }
}

TEST_F(MiscTest, InstallingATableSignalsItsGroup) {
  int seen = 0;
  // The lambda captures nothing, so that it converts to a plain EFIAPI function pointer; the
  // counter reaches it through the event's context.
  auto count = [](EFI_EVENT, void* context) EFIAPI { ++*static_cast<int*>(context); };
  EFI_EVENT event = nullptr;
  // The event joins the group named by kTableA. Installing a table signals the group with the
  // table's GUID, so kTableB leaves the counter at 0 and kTableA raises it to 1.
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, count, &seen, &kTableA, &event), EFI_SUCCESS);
  int table = 0;
  ASSERT_EQ(bs->InstallConfigurationTable(&kTableB, &table), EFI_SUCCESS);
  EXPECT_EQ(seen, 0);
  ASSERT_EQ(bs->InstallConfigurationTable(&kTableA, &table), EFI_SUCCESS);
  EXPECT_EQ(seen, 1);
}

TEST_F(MiscTest, HobListCarriesBootModeAndCapsules) {
  // The middle case mixes a capsule of 5 bytes, which is no multiple of the HOB alignment, with
  // one of 5000. The last case has a single capsule of length zero, which must still get its own
  // HOB with a base address.
  struct Case {
    uint32_t bootMode;
    std::vector<std::vector<uint8_t>> capsules;
  } cases[] = {
      {BOOT_WITH_FULL_CONFIGURATION, {}},
      {BOOT_ON_FLASH_UPDATE, {{1, 2, 3, 4, 5}, std::vector<uint8_t>(5000, 0xC5)}},
      {BOOT_IN_RECOVERY_MODE, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bootMode);
    // Both settings must be in place before Start, because the list is built during the start.
    hosted::misc::Hobs().bootMode = c.bootMode;
    hosted::misc::Hobs().capsules = c.capsules;
    Start();
    const auto* hob = static_cast<const uint8_t*>(FindTable(gEfiHobListGuid));
    ASSERT_NE(hob, nullptr);
    // HOBs must lie on 8-byte boundaries.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(hob) % 8, 0u);

    EFI_HOB_HANDOFF_INFO_TABLE handoff;
    std::memcpy(&handoff, hob, sizeof handoff);
    EXPECT_EQ(handoff.Header.HobType, EFI_HOB_TYPE_HANDOFF);
    uint32_t modeAt12;
    // Reads the boot mode at its raw offset, after the 8-byte header and the 4-byte version, so a
    // padding error in the structure cannot hide behind the same structure on both sides.
    std::memcpy(&modeAt12, hob + 12, 4);
    EXPECT_EQ(modeAt12, c.bootMode);

    size_t capsule = 0;
    const uint8_t* p = hob;
    // Walks the list by each header's length up to the end marker. The bound of 100 stops the walk
    // if a damaged list has no marker.
    for (int guard = 0; guard < 100; ++guard) {
      EFI_HOB_GENERIC_HEADER header;
      std::memcpy(&header, p, sizeof header);
      if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
        // The handoff block records where the list ends, and that address must be the end marker
        // itself, not the byte after it.
        EXPECT_EQ(reinterpret_cast<uint64_t>(p), handoff.EfiEndOfHobList);
        break;
      }
      // A shorter length, above all zero, would leave the walk standing still or put it inside a
      // header.
      ASSERT_GE(header.HobLength, sizeof header);
      if (header.HobType == EFI_HOB_TYPE_UEFI_CAPSULE) {
        EFI_HOB_UEFI_CAPSULE hob;
        std::memcpy(&hob, p, sizeof hob);
        // Must come before the index below, since a list with more capsules than expected would
        // read past the vector.
        ASSERT_LT(capsule, c.capsules.size());
        const auto& want = c.capsules[capsule++];
        ASSERT_EQ(hob.Length, want.size());
        EXPECT_NE(hob.BaseAddress, 0u);
        // An empty vector may give a null data pointer, which memcmp must not receive even for
        // zero bytes.
        if (!want.empty()) {
          EXPECT_NE(reinterpret_cast<const uint8_t*>(hob.BaseAddress), want.data());  // a copy
          EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(hob.BaseAddress), want.data(), want.size()), 0);
        }
      }
      p += header.HobLength;
    }
    // Catches capsules missing from the list, which the loop alone would not notice.
    EXPECT_EQ(capsule, c.capsules.size());
  }
}

TEST_F(MiscTest, StatusCodeProtocolLogsReports) {
  if (!bs->LocateProtocol) GTEST_SKIP() << "protocol database not built yet";
  EFI_STATUS_CODE_PROTOCOL* statusCode = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, reinterpret_cast<void**>(&statusCode)),
            EFI_SUCCESS);
  ASSERT_NE(statusCode, nullptr);
  EXPECT_EQ(statusCode->ReportStatusCode(EFI_PROGRESS_CODE, 0x03050007, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(statusCode->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x01020003, 2, &kTableA, nullptr),
            EFI_SUCCESS);
  std::vector<std::string> reports;
  // Filters by kind, because a report can add lines of other kinds too: the first value, sent as
  // progress, is also logged as the setup's entry.
  for (const std::string& line : hosted::EventLog::Lines()) {
    if (line.find("\"kind\": \"status\"") != std::string::npos) reports.push_back(line);
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("\"type\": \"0x1\", \"value\": \"0x3050007\", \"instance\": 0"), std::string::npos)
      << reports[0];
  // The type is the error code 2 combined with the major severity in the top bit, giving
  // 0x80000002. The log prints hex without leading zeros, so 0x01020003 appears as 0x1020003.
  EXPECT_NE(reports[1].find("\"type\": \"0x80000002\", \"value\": \"0x1020003\", \"instance\": 2"), std::string::npos)
      << reports[1];
}

TEST_F(MiscTest, AStatusCodeAboutAVariableNamesItInTheLog) {
  if (!bs->LocateProtocol) GTEST_SKIP() << "protocol database not built yet";
  EFI_STATUS_CODE_PROTOCOL* statusCode = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, reinterpret_cast<void**>(&statusCode)),
            EFI_SUCCESS);
  // Builds a record with its name. The structure starts zeroed, which supplies the NUL the loop
  // does not copy, so the name must be shorter than the Name array. Header.Size counts the data
  // after the header, and each case then overwrites it.
  auto record = [](const char16_t* name) {
    StatusCodeVariableData data{};
    data.Header.HeaderSize = sizeof data.Header;
    data.Header.Size = sizeof data - sizeof data.Header;
    data.Header.Type = gStatusCodeVariableDataGuid;
    data.VendorGuid = kTableA;
    for (size_t i = 0; name[i] != 0; i++) data.Name[i] = name[i];
    return data;
  };
  // The size is what the listener may read: 16 bytes of vendor GUID, then the name. "Key0001" with
  // its NUL takes 8 * 2 = 16 bytes, so 32 is just enough. With 24, four characters of "Boot0003"
  // fit and no NUL, so no name may be shown although the bytes behind it exist.
  struct Case {
    const char* what;
    StatusCodeVariableData data;
    UINT16 size;        // Header.Size as sent
    bool otherType;     // a data type the listener does not know
    const char* shown;  // the "variable" field, null for none
  } cases[] = {
      {"a whole record", record(u"Boot0003"), 80, false, "\"variable\": \"Boot0003\", \"vendor\": \""},
      {"a size that ends at the name's NUL", record(u"Key0001"), 16 + 16, false, "\"variable\": \"Key0001\""},
      {"a size that cuts the name before its NUL", record(u"Boot0003"), 16 + 8, false, nullptr},
      {"another data type", record(u"Boot0003"), 80, true, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.data.Header.Size = c.size;
    // The contents stay a valid variable record, so the type alone must make the listener pass
    // over it.
    if (c.otherType) c.data.Header.Type = kTableB;
    size_t before = hosted::EventLog::Lines().size();
    EXPECT_EQ(statusCode->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03051002, 0, nullptr, &c.data.Header),
              EFI_SUCCESS);
    const std::vector<std::string>& lines = hosted::EventLog::Lines();
    // A record that cannot be used still leaves its status line; it merely lacks the variable
    // field.
    ASSERT_EQ(lines.size(), before + 1);
    const std::string& line = lines.back();
    EXPECT_NE(line.find("\"kind\": \"status\""), std::string::npos) << line;
    if (c.shown != nullptr) {
      EXPECT_NE(line.find(c.shown), std::string::npos) << line;
    } else {
      EXPECT_EQ(line.find("\"variable\""), std::string::npos) << line;
    }
  }
}

TEST_F(MiscTest, TheSetupsProgressCodesAreLoggedAsItsEntryAndExit) {
  if (!bs->LocateProtocol) GTEST_SKIP() << "protocol database not built yet";
  EFI_STATUS_CODE_PROTOCOL* statusCode = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, reinterpret_cast<void**>(&statusCode)),
            EFI_SUCCESS);
  // Type and value decide together. An error with the entry's value or a progress code one above
  // the exit's value must log neither event.
  struct Case {
    EFI_STATUS_CODE_TYPE type;
    EFI_STATUS_CODE_VALUE value;
    const char* logged;  // the event kind, or null
  } cases[] = {
      {EFI_PROGRESS_CODE, 0x03050007, "setup.enter"},
      {EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03050007, nullptr},  // the same value as an error is none
      {EFI_PROGRESS_CODE, 0x03051001, nullptr},                 // a boot option's launch
      {EFI_PROGRESS_CODE, 0x03058000, "setup.exit"},            // the first OEM operation: left the setup
      {EFI_ERROR_CODE | EFI_ERROR_MINOR, 0x03058000, nullptr},
      {EFI_PROGRESS_CODE, 0x03058001, nullptr},
  };
  // Counts lines of exactly this kind; the closing quote in the pattern keeps a longer kind name
  // from matching.
  auto count = [](const char* kind) {
    size_t n = 0;
    for (const std::string& line : hosted::EventLog::Lines())
      if (line.find(std::string("\"kind\": \"") + kind + "\"") != std::string::npos) n++;
    return n;
  };
  for (const Case& c : cases) {
    // The log keeps the lines of the earlier cases, so each case is judged by the difference. Both
    // kinds are checked each time, so an entry that is also logged as an exit fails.
    const size_t enters = count("setup.enter"), exits = count("setup.exit");
    EXPECT_EQ(statusCode->ReportStatusCode(c.type, c.value, 0, nullptr, nullptr), EFI_SUCCESS);
    const bool enter = c.logged != nullptr && std::string(c.logged) == "setup.enter";
    const bool exit = c.logged != nullptr && std::string(c.logged) == "setup.exit";
    EXPECT_EQ(count("setup.enter") - enters, enter ? 1u : 0u) << std::hex << c.type << " " << c.value;
    EXPECT_EQ(count("setup.exit") - exits, exit ? 1u : 0u) << std::hex << c.type << " " << c.value;
  }
}

}  // namespace
