// The board's protocols around POST and the boot, called as the POST screen and the boot path call
// them: what each gives back, that each call is in the event log, and the chipset registers the
// legacy-region code reaches through the HAL.
#include "board/BootProtocols.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Hal.h"
#include "board/Board.h"
#include "engine/base/BaseLib.h"
#include "gfx/codecs/BmpDecoder.h"
#include "platform/Platform.h"
#include "platform/chipset/Chipset.h"
#include "platform/core/EventLog.h"
#include "tests/support/DriverBoot.h"

namespace {

namespace protocols = board::protocols;

// Each test starts on a running platform with the "demo" board installed by SetUp. A test that
// needs other settings has to stop the driver, change protocols::Config(), start it and call
// BootBoard() again, in that order.
class BootProtocolsTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    BootBoard();
  }
  // Config() hands out one shared Settings object, so it is put back to its defaults here.
  // Otherwise a switch turned off by one test would still be off in the next.
  void TearDown() override {
    driverboot::DriverTest::TearDown();
    protocols::Config() = protocols::Settings();
  }
  // A failed ASSERT_TRUE returns only from the lambda, so the test body still runs after it and
  // the failure then shows again in Locate().
  void BootBoard() {
    hosted::RunBoot([] {
      board::BoardInstance instance;
      ASSERT_TRUE(board::InstallBoard("demo", &instance));
    });
  }
  // The cast is unchecked: T has to be the interface type published under guid. The status check
  // is an EXPECT because ASSERT cannot be used in a function that returns a value.
  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    VOID* found = nullptr;
    EXPECT_EQ(hosted::BootServices()->LocateProtocol(&guid, nullptr, &found), EFI_SUCCESS);
    return static_cast<T*>(found);
  }
  // Matches the text of the log lines, so it depends on the order and spacing of the "kind" and
  // "member" fields. The closing quote makes it match whole member names, and a line adds at most
  // one to the count.
  static size_t Calls(const std::string& member) {
    size_t n = 0;
    for (const std::string& line : hosted::EventLog::Lines())
      n += line.find("\"kind\": \"board.call\", \"member\": \"" + member + "\"") != std::string::npos;
    return n;
  }
};

TEST_F(BootProtocolsTest, BadgingGivesEachBadgeOnceAndTheyDecode) {
  auto* badging = Locate<OEM_BADGING_PROTOCOL>(gOemBadgingProtocolGuid);
  ASSERT_NE(badging, nullptr);
  // The cursor of the enumeration: GetImage moves it on with each badge, so it must keep its value
  // between rounds. It ends at 2 after two badges.
  UINT32 instance = 0;
  struct Got {
    UINT32 alignment;
    UINTN x, y, width, height;
  };
  std::vector<Got> got;
  for (;;) {
    UINT32 format = 0xFF, alignment = 0;
    UINT8* image = nullptr;
    UINTN size = 0, x = 0, y = 0;
    const EFI_STATUS status = badging->GetImage(badging, &instance, &format, &image, &size, &alignment, &x, &y);
    // EFI_NOT_FOUND is the normal end of the list, so it is tested before the assertion that takes
    // other statuses for failures.
    if (status == EFI_NOT_FOUND) break;
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(format, static_cast<UINT32>(OemBadgingFormatBmp));
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
    UINTN bltSize = 0, width = 0, height = 0;
    // The decoder takes height before width. With blt null and bltSize 0 it allocates the pixel
    // buffer itself.
    EXPECT_EQ(ConvertBmpToBlt(image, size, &blt, &bltSize, &height, &width), EFI_SUCCESS);
    got.push_back({alignment, x, y, width, height});
    // Both buffers are freed in each round. That is possible because got keeps only numbers and no
    // pointer into either of them.
    FreePoolAndClear(&blt);
    FreePoolAndClear(&image);  // the caller's to free
    // Stops a provider that never answers EFI_NOT_FOUND from looping forever: the test fails once
    // a tenth badge is stored.
    ASSERT_LT(got.size(), 10u);
  }
  // An ASSERT, because the lines below index got[0] and got[1].
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].alignment, 4u);
  EXPECT_EQ(got[1].alignment, 6u);
  EXPECT_EQ(got[0].width, 97u);
  EXPECT_EQ(got[1].height, 48u);
  EXPECT_EQ(instance, 2u);
  // Two calls that gave a badge and the third that ended the list: a call answering EFI_NOT_FOUND
  // is logged too.
  EXPECT_EQ(Calls("OemBadging.GetImage"), 3u);
}

TEST_F(BootProtocolsTest, AnUndecodableBadgeIsHandedOutAsItIs) {
  driverboot::Stop();
  // Five bytes with a valid "BM" signature but far too few for the BMP headers. GetImage still
  // succeeds below, so decoding errors are left for the caller to meet.
  protocols::Config().badges = {{{}, {'B', 'M', 1, 2, 3}, OemBadgingFormatBmp, 0, 0, 0}};
  ASSERT_NE(driverboot::Start(), nullptr);
  BootBoard();
  auto* badging = Locate<OEM_BADGING_PROTOCOL>(gOemBadgingProtocolGuid);
  UINT32 instance = 0, format = 0, alignment = 0;
  UINT8* image = nullptr;
  UINTN size = 0, x = 0, y = 0;
  ASSERT_EQ(badging->GetImage(badging, &instance, &format, &image, &size, &alignment, &x, &y), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
  UINTN bltSize = 0, width = 0, height = 0;
  EXPECT_EQ(ConvertBmpToBlt(image, size, &blt, &bltSize, &height, &width), EFI_UNSUPPORTED);
  FreePoolAndClear(&image);
}

TEST_F(BootProtocolsTest, TheBoardImageIsAWholeBmpThatStaysTheBoards) {
  auto* board = Locate<BOARD_IMAGE_PROTOCOL>(gBoardImageProtocolGuid);
  UINTN x = 0, y = 0;
  UINT8* image = nullptr;
  ASSERT_EQ(board->GetImage(board, &x, &y, &image), EFI_SUCCESS);
  EXPECT_EQ(x, 40u);
  EXPECT_EQ(y, 40u);
  // An ASSERT, since the size field read next means something only in a BMP.
  ASSERT_TRUE(image[0] == 'B' && image[1] == 'M');
  UINT32 fileSize = 0;
  // GetImage returns no length, so it is taken from the BMP header, which keeps the file size in
  // the four bytes at offset 2. The copy avoids an unaligned UINT32 read.
  std::memcpy(&fileSize, image + 2, 4);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
  UINTN bltSize = 0, width = 0, height = 0;
  EXPECT_EQ(ConvertBmpToBlt(image, fileSize, &blt, &bltSize, &height, &width), EFI_SUCCESS);
  // Byte 28 is the low byte of the BMP's bits-per-pixel field.
  EXPECT_EQ(image[28], 32);
  // Only the decoded pixels are freed. The image is given back through Done() and must not go to
  // FreePool.
  FreePoolAndClear(&blt);
  EXPECT_EQ(board->Done(board), EFI_SUCCESS);
  EXPECT_EQ(Calls("BoardImage.GetImage"), 1u);
  EXPECT_EQ(Calls("BoardImage.Done"), 1u);
}

TEST_F(BootProtocolsTest, PlacementCopiesAlignedBlocksIntoTheLegacyRegion) {
  auto* placement = Locate<LEGACY_TABLE_PLACEMENT_PROTOCOL>(gLegacyTablePlacementProtocolGuid);
  // The literal fills the first bytes and the rest of the 36 are zero; sizeof passes the full 36,
  // not the string length.
  const char rsdp[36] = "RSD PTR ";
  const char marker[5] = {'I', 'F', 'E', '$', 0};
  LEGACY_TABLE_PLACEMENT_RECORD first{}, second{};
  ASSERT_EQ(placement->Place(placement, rsdp, 16, sizeof rsdp, &first), EFI_SUCCESS);
  ASSERT_EQ(placement->Place(placement, marker, 16, sizeof marker, &second), EFI_SUCCESS);
  const std::vector<uint8_t>& region = protocols::LegacyRegion();
  // Alignment is measured from the start of the region, because the region is a vector that may
  // lie at any host address.
  const uint64_t base = reinterpret_cast<uintptr_t>(region.data());
  EXPECT_EQ(first.Size, 36u);
  EXPECT_EQ((first.Address - base) % 16, 0u);
  EXPECT_EQ((second.Address - base) % 16, 0u);
  // The first block ends 36 bytes after its start, so with 16-byte alignment the second can begin
  // no earlier than 48 bytes after it.
  EXPECT_GE(second.Address, first.Address + 36);
  EXPECT_EQ(std::memcmp(region.data() + (second.Address - base), "IFE$", 5), 0);
  EXPECT_EQ(protocols::Placements().size(), 2u);
  // 3 is not a power of two and is refused as an alignment. The next call asks for the whole
  // region, which cannot fit once two blocks are in it.
  EXPECT_EQ(placement->Place(placement, rsdp, 3, sizeof rsdp, &first), EFI_INVALID_PARAMETER);
  EXPECT_EQ(placement->Place(placement, rsdp, 16, protocols::kLegacyRegionSize, &first), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(placement->Reserved(placement), EFI_UNSUPPORTED);
  // Four calls were made but two are counted: the refused ones leave no event, unlike GetImage at
  // the end of its list.
  EXPECT_EQ(Calls("LegacyTablePlacement.Place"), 2u);
}

TEST_F(BootProtocolsTest, TheSmallProtocolsAnswerAsConfigured) {
  auto* loader = Locate<OS_LOADER_PROTOCOL>(gOsLoaderProtocolGuid);
  OS_LOADER_RECORD record{};
  ASSERT_EQ(loader->GetRecord(loader, &record), EFI_SUCCESS);
  EXPECT_EQ(record.Enabled, 0);
  EXPECT_EQ(std::u16string(record.Directory), u"TESTOS");
  EXPECT_FALSE(loader->StartDirectly(loader));
  EXPECT_EQ(loader->SetupEntry(loader), EFI_SUCCESS);

  auto* notify = Locate<BOOT_NOTIFY_PROTOCOL>(gBootNotifyProtocolGuid);
  EXPECT_EQ(notify->BeforeBoot(), EFI_SUCCESS);
  EXPECT_EQ(notify->AfterBoot(), EFI_SUCCESS);

  auto* key = Locate<BOARD_KEY_PROTOCOL>(gBoardKeyProtocolGuid);
  EXPECT_EQ(key->Poll(key, 0), EFI_SUCCESS);

  auto* registers = Locate<BOARD_REGISTER_PROTOCOL>(gBoardRegisterProtocolGuid);
  UINT8 value = 0;
  ASSERT_EQ(registers->Read(registers, 0x83B0, &value), EFI_SUCCESS);
  // Only the low four bits and bit 7 are checked; 0x85, for one, would satisfy both lines.
  EXPECT_EQ(value & 0x0F, 5);
  EXPECT_EQ(value >> 7, 1);
  EXPECT_EQ(registers->Read(registers, 0x1234, &value), EFI_NOT_FOUND);

  auto* version = Locate<FIRMWARE_VERSION_PROTOCOL>(gFirmwareVersionProtocolGuid);
  const CHAR8* data = nullptr;
  UINT64 size = 0;
  ASSERT_EQ(version->GetItem(kFirmwareVersionItem, &data, &size), EFI_SUCCESS);
  // The string is built from the returned length, so the test does not rely on a terminator after
  // the data.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "3.04.0417.2026");
  EXPECT_EQ(version->GetItem(17, &data, &size), EFI_NOT_FOUND);
  EXPECT_EQ(version->Reserved[0](version), EFI_UNSUPPORTED);

  // The reset request and the TPM record are plain data published under a GUID. Their fields are
  // read directly, so they have no member in the log check below.
  auto* reset = Locate<BOARD_RESET_REQUEST>(gBoardResetRequestProtocolGuid);
  EXPECT_EQ(reset->Requested, 0);
  auto* tpm = Locate<BOARD_TPM_RECORD>(gBoardTpmRecordGuid);
  EXPECT_EQ(tpm->Value, 0x15u);
  EXPECT_EQ(tpm->Bytes[23], 2);

  for (const char* member :
       {"OsLoader.GetRecord", "OsLoader.StartDirectly", "OsLoader.SetupEntry", "BootNotify.BeforeBoot",
        "BootNotify.AfterBoot", "BoardKey.Poll", "BoardRegister.Read", "FirmwareVersion.GetItem"}) {
    // At least one rather than exactly one, as some members, such as BoardRegister.Read, are
    // called twice above.
    EXPECT_GE(Calls(member), 1u) << member;
  }
}

TEST_F(BootProtocolsTest, ProtocolsTheBoardLeavesOutAreAbsent) {
  driverboot::Stop();
  protocols::Settings& c = protocols::Config();
  // Ten switches for the ten GUIDs looked up below. A protocol added to the settings needs its
  // switch here and its GUID in the loop.
  c.badging = c.boardImage = c.resetRequest = c.legacyPlacement = c.osLoader = false;
  c.bootNotify = c.boardKey = c.registers = c.tpmRecord = c.versionProvider = false;
  ASSERT_NE(driverboot::Start(), nullptr);
  BootBoard();
  for (const EFI_GUID* guid :
       {&gOemBadgingProtocolGuid, &gBoardImageProtocolGuid, &gBoardResetRequestProtocolGuid,
        &gLegacyTablePlacementProtocolGuid, &gOsLoaderProtocolGuid, &gBootNotifyProtocolGuid, &gBoardKeyProtocolGuid,
        &gBoardRegisterProtocolGuid, &gBoardTpmRecordGuid, &gFirmwareVersionProtocolGuid}) {
    VOID* found = nullptr;
    EXPECT_EQ(hosted::BootServices()->LocateProtocol(guid, nullptr, &found), EFI_NOT_FOUND);
  }
}

TEST_F(BootProtocolsTest, LegacyRegionRegistersAreReachedThroughTheHal) {
  EXPECT_EQ(AsmReadMsr64(protocols::kSystemConfigMsr), protocols::Config().systemConfigMsr);
  EXPECT_EQ(MmioRead8(protocols::kTpmRegisterAddress), protocols::Config().tpmRegister);
  // Opening the region as the boot path does: the MTRRs saved and written, then put back, in order.
  hosted::chipset::ClearAccessLog();
  const UINT64 config = AsmReadMsr64(protocols::kSystemConfigMsr);
  // Sets bits 18 and 19 and keeps the others. The value read before is held in config, so that the
  // last write can restore it exactly.
  AsmWriteMsr64(protocols::kSystemConfigMsr, config | 0xC0000);
  UINT64 saved[4];
  // The fixed-range MTRRs for the 4 KB pages from E0000 to FFFFF, upper half first. The expected
  // list below depends on this order.
  const UINT32 order[4] = {0x26E, 0x26F, 0x26C, 0x26D};
  for (int i = 0; i < 4; ++i) saved[i] = AsmReadMsr64(order[i]);
  // Each register holds one type byte for each of its eight pages, so the same byte is repeated
  // eight times.
  for (int i = 0; i < 4; ++i) AsmWriteMsr64(order[i], 0x1818181818181818ULL);
  for (int i = 0; i < 4; ++i) AsmWriteMsr64(order[i], saved[i]);
  AsmWriteMsr64(protocols::kSystemConfigMsr, config);
  std::vector<uint64_t> writes;
  // The log holds reads as well, so only MSR writes are kept.
  for (const hosted::chipset::Access& a : hosted::chipset::AccessLog())
    if (a.space == hosted::chipset::Space::Msr && a.write) writes.push_back(a.address);
  // Ten writes: the system register opened, four MTRRs changed, the same four restored, and the
  // system register closed last.
  EXPECT_EQ(writes,
            (std::vector<uint64_t>{0xC0010010, 0x26E, 0x26F, 0x26C, 0x26D, 0x26E, 0x26F, 0x26C, 0x26D, 0xC0010010}));
  // fixedMtrrs starts at 0x26C, so index 0 is the third register in the order used above.
  EXPECT_EQ(hosted::chipset::Msr(0x26C), protocols::Config().fixedMtrrs[0]);
  EXPECT_EQ(hosted::chipset::Msr(protocols::kSystemConfigMsr), protocols::Config().systemConfigMsr);
}

}  // namespace
