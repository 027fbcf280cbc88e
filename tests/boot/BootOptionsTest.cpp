// The option scan on the running platform: Boot#### and Driver#### options from the variable
// store (malformed ones skipped without a byte read past them), the names it takes, the repaired
// orders and counters, the disabled markers, boot flow 7, the disk size in descriptions, and an
// enumeration that fails.
#include <gtest/gtest.h>

#include <cstring>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/options/KeyOptions.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/values/VariableCache.h"
#include "tests/boot/BootFixture.h"
#include "uefi/Protocol/UnicodeCollation.h"

namespace {

using namespace boottest;

// Seeds variables into a hosted store, runs ScanBootOptions and checks what the scan leaves
// behind. The scan fills global lists of boot and driver options with their counts and, outside
// the single-boot flow, writes repaired orders and counters back, so the tests look at both the
// globals and the store. Seeding has to come before the scan. The table-driven tests reseed or
// reset the store in each round, because variables outlast a scan. The tests near the end replace
// a runtime service or remove a protocol to reach the paths where nothing can be listed.
class BootOptionsTest : public BootTest {};

// ---- load options ------------------------------------------------------------------------------

TEST_F(BootOptionsTest, AWellFormedOptionBecomesARecordWithItsParts) {
  Bytes path = dp::Path({dp::Pci(0x1F, 2), dp::File(u"\\EFI\\OS\\LOADER.EFI")});
  Bytes data = {'c', 0, 'm', 0, 'd', 0};
  // The hidden bit does not keep an option out of the list; both attribute bits must arrive in the
  // record as stored.
  SeedBoot(0x00A1, tools::LoadOption(kLoadOptionActive | kLoadOptionHidden, u"Loader", path, data));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  ASSERT_EQ(BootOptionCount, 1u);
  const BootOptionRecord& record = BootOptionList[0];
  EXPECT_EQ(record.Number, 0x00A1);
  EXPECT_EQ(record.Attributes, kLoadOptionActive | kLoadOptionHidden);
  EXPECT_EQ(Text(record.Description), u"Loader");
  EXPECT_EQ(fake::PathBytes(record.FilePath), path);
  ASSERT_EQ(record.OptionalDataSize, data.size());
  EXPECT_EQ(Bytes(record.OptionalData, record.OptionalData + data.size()), data);
  // Comparing addresses shows that the lookup returns the list's own record and not a copy.
  EXPECT_EQ(FindBootOption(0x00A1), &record);
  EXPECT_EQ(FindBootOption(0x00A2), nullptr);
}

TEST_F(BootOptionsTest, MalformedOptionsAreSkipped) {
  const Bytes path = dp::Path({dp::Pci(0x1F, 2), dp::File(u"\\A.EFI")});
  // Four attribute bytes, a path list length of 8, then "AB" with no zero after it: a search for
  // the terminator has to stop at byte 10, the end of the option.
  Bytes noTerminator = {1, 0, 0, 0, 8, 0, 'A', 0, 'B', 0};
  Bytes tooLong = tools::LoadOption(1, u"Long", path);
  // Offset 4 is the low byte of the length, right after the 32-bit attributes. Writing one byte is
  // enough because this path is far shorter than 255 bytes.
  tooLong[4] = static_cast<uint8_t>(path.size() + 1);  // FilePathListLength one byte past the option
  Bytes endOutside = tools::LoadOption(1, u"End", path);
  // The option itself keeps its size, so the last 4 bytes now count as optional data. A walk
  // bounded by the option instead of the list would still find the end node and wrongly accept it.
  endOutside[4] = static_cast<uint8_t>(path.size() - 4);  // the end node lies past the list
  // The node claims 3 bytes, less than the 4 of its own type, subtype and length fields.
  Bytes shortNode = tools::LoadOption(1, u"Short", Bytes{0x01, 0x01, 3, 0, 0x7F, 0xFF, 4, 0});
  // The length bytes FF 7F give 32767, in a list of 8 bytes.
  Bytes hugeNode = tools::LoadOption(1, u"Huge", Bytes{0x04, 0x04, 0xFF, 0x7F, 0x7F, 0xFF, 4, 0});
  Bytes noEnd = tools::LoadOption(1, u"NoEnd", dp::Pci(0x1F, 2));
  // Length and end node are in order here, so the type alone has to cause the refusal.
  Bytes typeZero = tools::LoadOption(1, u"Zero", Bytes{0x00, 0x01, 4, 0, 0x7F, 0xFF, 4, 0});
  struct Case {
    const char* what;
    Bytes option;
  };
  const Case cases[] = {
      {"shorter than its header", {1, 0, 0, 0, 4}},
      {"header only", {1, 0, 0, 0, 4, 0}},
      {"a description without its terminator", noTerminator},
      {"a path list past the option", tooLong},
      {"a path whose end lies past its list", endOutside},
      {"an empty path list", tools::LoadOption(1, u"Empty", {})},
      {"a node shorter than its header", shortNode},
      {"a node longer than the list", hugeNode},
      {"a path without an end node", noEnd},
      {"a node of type 0", typeZero},
  };
  // The store is not reset between rounds. Seeding again replaces both options, and the order must
  // be seeded again because the previous scan has cut it down to option 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeedBoot(1, c.option);
    SeedBoot(2, tools::LoadOption(1, u"Good", path));
    SeedBootOrder({1, 2});
    ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
    // The good neighbour shows that a malformed option is passed over without ending the scan, and
    // that its number leaves the stored order too.
    EXPECT_EQ(ListedNumbers(BootOptionList, BootOptionCount), (std::vector<uint16_t>{2}));
    EXPECT_EQ(StoredGlobal(u"BootOrder"), U16s({2}));
  }
}

// A name counts when it is the prefix in any letter case followed by exactly four hex digits,
// under the global variable GUID. Three digits, five digits, a G or an x among them, or another
// vendor GUID make the scan ignore the variable, although the content is a valid option in each
// case.
TEST_F(BootOptionsTest, OptionsAreTakenByTheirNamesOnly) {
  const Bytes option = FileOption(u"x");
  struct Case {
    const char16_t* name;
    bool global;
    std::vector<uint16_t> boot, drivers;
  };
  const Case cases[] = {
      {u"BOOT0001", true, {1}, {}},   {u"boot00aF", true, {0xAF}, {}}, {u"Boot001", true, {}, {}},
      {u"Boot00001", true, {}, {}},   {u"Boot000G", true, {}, {}},     {u"Boot0005", false, {}, {}},
      {u"Driver0007", true, {}, {7}}, {u"Driver007", true, {}, {}},    {u"DRIVER000a", true, {}, {0xA}},
      {u"Bootx001", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    // Without a reset the options of earlier rounds would still be listed, since the cases use
    // different names.
    hosted::variables::Reset();
    const EFI_GUID other = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    ASSERT_EQ(hosted::variables::Seed(c.global ? gEfiGlobalVariableGuid : other, c.name, kNvAttributes, option),
              EFI_SUCCESS);
    ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
    EXPECT_EQ(ListedNumbers(BootOptionList, BootOptionCount), c.boot);
    EXPECT_EQ(ListedNumbers(DriverOptionList, DriverOptionCount), c.drivers);
  }
}

// Variable names are case-sensitive, so the store holds two variables, yet both names parse to
// number 1. The one enumerated first wins, and the number enters the order once.
TEST_F(BootOptionsTest, TwoNamesOfOneNumberGiveOneRecord) {
  SeedGlobal(u"Boot0001", FileOption(u"first"));
  SeedGlobal(u"BOOT0001", FileOption(u"second"));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  ASSERT_EQ(BootOptionCount, 1u);
  EXPECT_EQ(Text(BootOptionList[0].Description), u"first");
  EXPECT_EQ(StoredGlobal(u"BootOrder"), U16s({1}));
}

// ---- orders and counters -----------------------------------------------------------------------

TEST_F(BootOptionsTest, TheOrderKeepsItsActiveEntriesThenGainsTheMissingOptions) {
  // For the order {2, 9}: 2 is active and stays, 9 has no option and goes, the active 1 and 4
  // follow in enumeration order, and the inactive 3 comes last, giving {2, 1, 4, 3}. In the
  // odd-byte case, three bytes hold one whole entry, 4, and the trailing 2 is dropped.
  struct Case {
    const char* what;
    std::optional<Bytes> order;
    Bytes expected;
  };
  // Options 1 and 2 active, 3 inactive, 4 active; enumeration order 1, 3, 2, 4.
  const Case cases[] = {
      {"the documented case", U16s({2, 9}), U16s({2, 1, 4, 3})},
      {"an inactive entry loses its place", U16s({3, 4, 1}), U16s({4, 1, 2, 3})},
      {"an entry given twice is taken once", U16s({4, 4, 2}), U16s({4, 2, 1, 3})},
      {"no order: list order, inactive last", std::nullopt, U16s({1, 2, 4, 3})},
      {"an odd byte is no entry", Bytes{4, 0, 2}, U16s({4, 1, 2, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::variables::Reset();
    SeedBoot(1, FileOption(u"one"));
    SeedBoot(3, FileOption(u"three", 0));
    SeedBoot(2, FileOption(u"two"));
    SeedBoot(4, FileOption(u"four"));
    // With no value the variable stays absent, which is a different input from an empty order.
    if (c.order) SeedGlobal(u"BootOrder", *c.order);
    ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
    EXPECT_EQ(StoredGlobal(u"BootOrder"), c.expected);
    // The value cache follows what was written.
    ASSERT_NE(VariableCache, nullptr);
    // The range is built from the cached size, so a stale length fails the comparison as well as
    // stale content.
    Bytes cached(VariableCache[kVarBootOrder].Buffer,
                 VariableCache[kVarBootOrder].Buffer + VariableCache[kVarBootOrder].Size);
    EXPECT_EQ(cached, c.expected);
  }
}

TEST_F(BootOptionsTest, TheDriverOrderAndTheCountersFollowTheLists) {
  SeedBoot(1, FileOption(u"one"));
  SeedBoot(2, FileOption(u"two"));
  SeedDriver(5, FileOption(u"five", 0));
  SeedDriver(6, FileOption(u"six"));
  // Neither entry keeps its place: 5 is inactive and 8 has no option. The active 6 is added first
  // and 5 goes behind it.
  SeedGlobal(u"DriverOrder", U16s({5, 8}));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(StoredGlobal(u"DriverOrder"), U16s({6, 5}));
  // The counters are 16-bit values, and the driver count of 2 includes the inactive option 5.
  EXPECT_EQ(Stored(gBootManagerVariableGuid, u"BootManager"), U16s({2}));
  EXPECT_EQ(Stored(gDriverManagerVariableGuid, u"DriverManager"), U16s({2}));
  EXPECT_EQ(Stored(gBootNowCountVariableGuid, u"BootNowCount"), U16s({2}));
  auto counter = hosted::variables::Find(gBootManagerVariableGuid, u"BootManager");
  ASSERT_TRUE(counter);
  // An exact match: without the non-volatile and runtime bits the counter does not survive a reset
  // and cannot be read after boot services end.
  EXPECT_EQ(counter->attributes, static_cast<uint32_t>(EFI_VARIABLE_BOOTSERVICE_ACCESS));
}

// The marker is a number no option of its own list uses, found from 0xFFFF downwards. With 0xFFFE,
// 1 and 0xFFFF taken it is 0xFFFD. The unsorted seeding matters: one pass that lowers the marker
// on a match would see 0xFFFE too early and stop at 0xFFFE. Boot and driver numbers are searched
// separately.
TEST_F(BootOptionsTest, TheDisabledMarkersAreTheHighestUnusedNumbers) {
  struct Case {
    std::vector<uint16_t> boot, drivers;
    UINT16 bootMarker, driverMarker;
  };
  const Case cases[] = {
      {{}, {}, 0xFFFF, 0xFFFF},
      {{0, 1, 2, 0xFFFF}, {}, 0xFFFE, 0xFFFF},
      {{0xFFFE, 1, 0xFFFF}, {0xFFFF}, 0xFFFD, 0xFFFE},
  };
  for (const Case& c : cases) {
    hosted::variables::Reset();
    for (uint16_t n : c.boot) SeedBoot(n, FileOption(u"b"));
    for (uint16_t n : c.drivers) SeedDriver(n, FileOption(u"d"));
    ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
    EXPECT_EQ(BootDisabledMarker, c.bootMarker);
    EXPECT_EQ(DriverDisabledMarker, c.driverMarker);
  }
}

TEST_F(BootOptionsTest, UnderBootFlowSevenOnlyTheFirstCachedOptionIsRead) {
  SeedBoot(1, FileOption(u"one"));
  SeedBoot(3, FileOption(u"three"));
  SeedDriver(1, FileOption(u"driver"));
  // Option 3 leads although option 1 was seeded first, so the order and not the enumeration picks
  // the option. The 9 has no option and would be dropped by a repair.
  SeedBootOrder({3, 9, 1});
  UINT32 flow = kBootFlowSingleBoot;
  ASSERT_EQ(hosted::variables::Seed(gBootFlowVariableGuid, u"BootFlow", EFI_VARIABLE_BOOTSERVICE_ACCESS, &flow, 4),
            EFI_SUCCESS);
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(ListedNumbers(BootOptionList, BootOptionCount), (std::vector<uint16_t>{3}));
  EXPECT_EQ(DriverOptionCount, 0u);
  EXPECT_EQ(StoredGlobal(u"BootOrder"), U16s({3, 9, 1})) << "the order is not repaired";
  EXPECT_FALSE(Stored(gBootManagerVariableGuid, u"BootManager")) << "nor the counters written";
}

TEST_F(BootOptionsTest, AScanReplacesTheListsOfTheLastOne) {
  SeedBoot(1, FileOption(u"one"));
  SeedBoot(2, FileOption(u"two"));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  // A selection made before a scan does not carry over: the scan leaves no current legacy group,
  // so a group has to be selected anew afterwards.
  SelectLegacyGroupByIndex(0);
  ASSERT_TRUE(hosted::variables::Remove(gEfiGlobalVariableGuid, u"Boot0001"));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(ListedNumbers(BootOptionList, BootOptionCount), (std::vector<uint16_t>{2}));
  EXPECT_EQ(CurrentLegacyGroup, nullptr);
}

// ---- disk sizes --------------------------------------------------------------------------------

TEST_F(BootOptionsTest, DescriptionsOfDiskOptionsCarryTheDiskSize) {
  Bytes disk = dp::Path({dp::Pci(0x1F, 2), dp::Sata(1, 0xFFFF, 0)});
  Bytes partitionPath = dp::Path({dp::Pci(0x1F, 2), dp::Sata(1, 0xFFFF, 0), dp::HardDrive(1, 2048, 4096, {1, 2, 3})});
  EFI_HANDLE diskHandle = devices.Add(disk);
  // The argument is the last block's index, hence the minus one: 4194304 blocks of 512 bytes are
  // 2048 MiB.
  devices.AddBlockIo(diskHandle, false, 512, 2 * 1024 * 2048 - 1);  // 2048 MiB
  EFI_HANDLE partition = devices.Add(partitionPath);
  // 4096 blocks are 2 MiB, so a size taken from the partition instead of its disk would show up in
  // the description.
  devices.AddBlockIo(partition, true, 512, 4095);
  EFI_HANDLE absentDisk = devices.Add(dp::Path({dp::Pci(0x1F, 2), dp::Sata(2, 0xFFFF, 0)}));
  devices.AddBlockIo(absentDisk, false, 512, 100, false);

  // The partition path's 4-byte end node is cut off before the file node is appended; otherwise
  // the path would end at the partition.
  Bytes onPartition = Join({Bytes(partitionPath.begin(), partitionPath.end() - 4), dp::File(u"\\X.EFI"), dp::End()});
  SeedBoot(1, tools::LoadOption(1, u"Disk  ", onPartition));
  SeedBoot(2, tools::LoadOption(1, u"Empty", dp::Path({dp::Pci(0x1F, 2), dp::Sata(2, 0xFFFF, 0)})));
  SeedBoot(3, tools::LoadOption(1, u"Pci only", dp::Path({dp::Pci(0x1F, 2)})));
  SeedDriver(4, tools::LoadOption(1, u"Driver", onPartition));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(Text(FindBootOption(1)->Description), u"Disk (2048MB) ") << "the whole disk's size, blanks trimmed";
  EXPECT_EQ(Text(FindBootOption(2)->Description), u"Empty") << "no media";
  EXPECT_EQ(Text(FindBootOption(3)->Description), u"Pci only") << "no disk node";
  EXPECT_EQ(Text(FindDriverOption(4)->Description), u"Driver") << "driver options keep theirs";
}

// ---- the enumeration ---------------------------------------------------------------------------

EFI_STATUS gNextNameAnswer = EFI_SUCCESS;
unsigned gNextNameCalls = 0;
// Leaves Size untouched on purpose. After EFI_BUFFER_TOO_SMALL a caller that grows its buffer to
// the reported size gets no further, and would retry forever if it did not notice.
EFI_STATUS EFIAPI FailingNextName(UINTN* Size, CHAR16* Name, EFI_GUID* Guid) {
  ++gNextNameCalls;
  return gNextNameAnswer;
}

TEST_F(BootOptionsTest, AnEnumerationErrorEndsTheScanInsteadOfSpinning) {
  SeedBoot(1, FileOption(u"one"));
  // The service table is shared, so the original entry must be put back. The checks in the loop
  // are EXPECTs because a failing ASSERT would return before that happens.
  EFI_GET_NEXT_VARIABLE_NAME saved = hosted::RuntimeServices()->GetNextVariableName;
  hosted::RuntimeServices()->GetNextVariableName = FailingNextName;
  for (EFI_STATUS answer : {EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, EFI_BUFFER_TOO_SMALL}) {
    gNextNameAnswer = answer;
    gNextNameCalls = 0;
    EXPECT_EQ(ScanBootOptions(), EFI_SUCCESS);
    EXPECT_EQ(BootOptionCount, 0u);
    EXPECT_LE(gNextNameCalls, 2u);
  }
  hosted::RuntimeServices()->GetNextVariableName = saved;
}

TEST_F(BootOptionsTest, LongNamesGrowTheNameBuffer) {
  // With its terminator the name takes 122 bytes. It is seeded ahead of the boot option, so the
  // scan must get past it and carry on to find Boot0001.
  std::u16string longName(60, u'N');
  SeedGlobal(longName, {1});
  SeedBoot(1, FileOption(u"after the long name"));
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  EXPECT_EQ(ListedNumbers(BootOptionList, BootOptionCount), (std::vector<uint16_t>{1}));
}

TEST_F(BootOptionsTest, WithoutUnicodeCollationTheListsStayEmpty) {
  SeedBoot(1, FileOption(u"one"));
  // A first, successful scan fills the list, so the checks at the end show that a failing scan
  // also clears what an earlier one left.
  ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
  ASSERT_EQ(BootOptionCount, 1u);
  EFI_BOOT_SERVICES* bs = hosted::BootServices();
  // Both generations of the protocol have to go, since either could serve the scan.
  for (const EFI_GUID* guid : {&gEfiUnicodeCollation2ProtocolGuid, &gEfiUnicodeCollationProtocolGuid}) {
    EFI_HANDLE* handles = nullptr;
    UINTN count = 0;
    ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, guid, nullptr, &count, &handles), EFI_SUCCESS);
    for (UINTN i = 0; i < count; i++) {
      VOID* interface = nullptr;
      ASSERT_EQ(bs->HandleProtocol(handles[i], guid, &interface), EFI_SUCCESS);
      // Uninstalling needs the very interface pointer that was installed, which is why it is
      // fetched first.
      ASSERT_EQ(bs->UninstallProtocolInterface(handles[i], guid, interface), EFI_SUCCESS);
    }
    bs->FreePool(handles);
  }
  EXPECT_EQ(ScanBootOptions(), EFI_NOT_FOUND);
  EXPECT_EQ(BootOptionCount, 0u);
  EXPECT_EQ(BootOptionList, nullptr);
}

}  // namespace
