// The board's hooks around a UEFI and a legacy boot, run through their hook chains against the
// demo board's stand-ins: the legacy tables placed (and not, with "Exitflag"), the placed RSDP
// copy wiped inside the opened legacy region, and the OS loader started straight from a fixed
// disk when the board asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "board/Board.h"
#include "board/BootProtocols.h"
#include "boot/BoardHooks.h"
#include "boot/post/PostScreen.h"
#include "engine/hooks/HookList.h"
#include "platform/acpi/Acpi.h"
#include "platform/chipset/Chipset.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/image/Images.h"
#include "tests/support/BootTestHost.h"
#include "tests/support/MemoryVolume.h"
#include "tools/lib/ImageSigner.h"
#include "tools/lib/ScriptedImageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/BlockIo.h"

namespace {

namespace protocols = board::protocols;

// The configuration-table key under which the placement test installs its own SMBIOS entry point,
// for the hook to find.
constexpr EFI_GUID kSmbiosGuid = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// The length of an RSDP of ACPI 2.0 or later; the ACPI 1.0 structure is its first 20 bytes. Both
// the comparison with the placed copy and the check for zeros cover all 36 bytes.
constexpr size_t kRsdpSize = 36;
// Offset in the "Setup" variable of the byte that asks for the wipe, so the variable needs at
// least 439 bytes for it to exist.
constexpr size_t kWipeByte = 438;

class BoardHooksTest : public boothost::BootTest {
 protected:
  // The settings outlive a single test. Without this reset, a test that turned off the placement
  // would leave it off for the tests after it.
  void TearDown() override {
    boothost::BootTest::TearDown();
    protocols::Config() = protocols::Settings();
  }
  // The body runs as part of the hosted boot, after the driver and the POST screen are up. A
  // failed ASSERT in it leaves only the body, not the test around it.
  void Run(const std::function<void()>& body) {
    hosted::RunBoot([&] {
      StartDemoDriver();
      InitPostScreen();
      body();
    });
  }
  // Goes through the chain instead of calling a hook by name, so a hook that is not registered on
  // it shows up as a failed expectation.
  static void BeforeUefiBoot() { CallHookChain(HOOK_BEFORE_UEFI_BOOT, CancelBootTimeoutTimer); }
  static void BeforeLegacyBoot() { CallHookChain(HOOK_BEFORE_LEGACY_BOOT, EmptyHookFunction); }
  // The bytes placed in this boot, in order.
  static std::vector<std::vector<uint8_t>> Placed() {
    // Each block is a copy of the region's bytes at the time of the call. Two calls around a hook
    // can therefore be compared, even though the hook changes the region in place.
    std::vector<std::vector<uint8_t>> blocks;
    const auto& region = protocols::LegacyRegion();
    for (const auto& p : protocols::Placements())
      blocks.emplace_back(region.begin() + p.offset, region.begin() + p.offset + p.size);
    return blocks;
  }
  static std::vector<uint8_t> RsdpBytes() {
    const auto* rsdp = static_cast<const uint8_t*>(hosted::acpi::Rsdp());
    return {rsdp, rsdp + kRsdpSize};
  }
  // "Setup" as the board keeps it, with the byte that asks for the wipe.
  static void SetWipeByte(uint8_t value) {
    // Starts from the stored value, so that the other settings keep their bytes. A missing
    // variable counts as empty and becomes 439 bytes, zero except for the wipe byte; one that is
    // already long enough keeps its length.
    std::vector<uint8_t> setup =
        boothost::StoredVariable(gSetupVariableGuid, u"Setup").value_or(std::vector<uint8_t>{});
    if (setup.size() <= kWipeByte) setup.resize(kWipeByte + 1, 0);
    setup[kWipeByte] = value;
    // Attributes 7 are non-volatile, boot-service and runtime access (1 + 2 + 4).
    boothost::SetVariable(gSetupVariableGuid, u"Setup", 7, setup);
  }
  // Keeps the addresses of the register writes in their order and drops reads and values, so a
  // sequence can be compared as a plain list.
  static std::vector<uint64_t> MsrWrites() {
    std::vector<uint64_t> writes;
    for (const hosted::chipset::Access& a : hosted::chipset::AccessLog())
      if (a.space == hosted::chipset::Space::Msr && a.write) writes.push_back(a.address);
    return writes;
  }
};

TEST_F(BoardHooksTest, TheLegacyTablesArePlacedBeforeAUefiBootUnlessExitflagSaysNo) {
  // 31 bytes, as the 0x1F at offset 5 gives the entry point's length. It is declared outside the
  // loop because the configuration table refers to it by pointer during each boot.
  const std::vector<uint8_t> smbios = {'_', 'S', 'M', '_', 0x1F, 0x1F, 2,    8, 0, 0, 0, 0, 0, 0, 0,   0,
                                       '_', 'D', 'M', 'I', '_',  0,    0x40, 0, 0, 0, 0, 0, 0, 0, 0x28};
  struct Case {
    const char* name;
    bool smbios;
    bool exitFlag;
    bool placement;
    size_t blocks;
  } cases[] = {
      {"the RSDP and the marker", false, false, true, 2},
      {"and the SMBIOS entry point", true, false, true, 3},
      {"Exitflag: nothing placed", true, true, true, 0},
      {"a board without the placement", true, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a driver of its own, so that tables, variables and placements of the case
    // before do not count in this one.
    driverboot::Stop();
    driverboot::Start();
    // Back to the defaults first, then the one setting of the case, before Run starts the demo
    // driver.
    protocols::Config() = protocols::Settings();
    protocols::Config().legacyPlacement = c.placement;
    Run([&] {
      if (c.smbios) {
        ASSERT_EQ(PlatformServices.BootServices->InstallConfigurationTable(const_cast<EFI_GUID*>(&kSmbiosGuid),
                                                                           const_cast<uint8_t*>(smbios.data())),
                  EFI_SUCCESS);
      }
      // Set before the chain runs, since the hook decides on the placement at that time.
      // Attributes 3 are non-volatile and boot-service access.
      if (c.exitFlag) boothost::SetVariable(gLegacyTablePlacementProtocolGuid, u"Exitflag", 3, {1});
      BeforeUefiBoot();
      const auto blocks = c.placement ? Placed() : std::vector<std::vector<uint8_t>>{};
      ASSERT_EQ(blocks.size(), c.blocks);
      // Leaves the body here, because the checks below index blocks that do not exist when nothing
      // was placed.
      if (c.blocks == 0) return;
      EXPECT_EQ(blocks[0], RsdpBytes());
      // The marker is always the second block, right after the RSDP, and its closing zero byte is
      // part of it.
      EXPECT_EQ(blocks[1], (std::vector<uint8_t>{'I', 'F', 'E', '$', 0}));
      if (c.blocks > 2) { EXPECT_EQ(blocks[2], smbios); }
      // Systems that search low memory for the RSDP or the SMBIOS entry point look at 16-byte
      // boundaries only, so a copy anywhere else would not be found.
      for (const auto& p : protocols::Placements()) EXPECT_EQ(p.offset % 16, 0u);
    });
  }
}

TEST_F(BoardHooksTest, TheRsdpCopyIsWipedInsideTheOpenedLegacyRegionWhenSetupAsks) {
  struct Case {
    const char* name;
    bool placedBefore;
    uint8_t wipeByte;
    bool wiped;
  } cases[] = {
      {"asked for", true, 1, true},
      {"not asked for", true, 0, false},
      {"nothing was placed", false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driverboot::Stop();
    driverboot::Start();
    Run([&] {
      // Without this call there is no copy to wipe, and the lists before and after are both empty.
      if (c.placedBefore) BeforeUefiBoot();
      SetWipeByte(c.wipeByte);
      const auto before = Placed();
      // Cleared after the placement and the variable write, so the log holds only what the legacy
      // chain does.
      hosted::chipset::ClearAccessLog();
      BeforeLegacyBoot();
      const auto after = Placed();
      ASSERT_EQ(after.size(), before.size());
      if (c.wiped) {
        EXPECT_EQ(after[0], std::vector<uint8_t>(kRsdpSize, 0));
        EXPECT_EQ(after[1], before[1]) << "only the RSDP copy";
        // The region opened (system configuration, then the fixed-range registers saved and set),
        // and closed in the same order, the system configuration last.
        EXPECT_EQ(MsrWrites(), (std::vector<uint64_t>{0xC0010010, 0x26E, 0x26F, 0x26C, 0x26D, 0xC0010010, 0xC0010010,
                                                      0x26E, 0x26F, 0x26C, 0x26D, 0xC0010010}));
      } else {
        // Without a wipe the region must not even be opened: the bytes stay the same and no
        // register is written.
        EXPECT_EQ(after, before);
        EXPECT_TRUE(MsrWrites().empty());
      }
      // 0x26C to 0x26F are the fixed-range MTRRs for 0xE0000 to 0xFFFFF. They must hold the
      // board's values again after the chain, whether or not it opened the region.
      for (int i = 0; i < 4; i++) EXPECT_EQ(hosted::chipset::Msr(0x26C + i), protocols::Config().fixedMtrrs[i]);
      EXPECT_EQ(hosted::chipset::Msr(protocols::kSystemConfigMsr), protocols::Config().systemConfigMsr);
    });
  }
}

// A Block I/O whose media is removable, on a volume's handle.
struct RemovableMedia {
  // The protocol points at the media member of the same object, so an object must stay where it
  // was built. That is why the test keeps these behind unique_ptr in its vector.
  EFI_BLOCK_IO_MEDIA media{};
  EFI_BLOCK_IO_PROTOCOL blockIo{};
  explicit RemovableMedia(EFI_HANDLE handle) {
    media.RemovableMedia = TRUE;
    media.MediaPresent = TRUE;
    media.BlockSize = 512;
    blockIo.Media = &media;
    // The service takes a pointer to the handle. As the handle is not null, the protocol is added
    // to the volume's handle and no new one is made.
    EFI_HANDLE h = handle;
    EXPECT_EQ(PlatformServices.BootServices->InstallProtocolInterface(&h, &gEfiBlockIoProtocolGuid,
                                                                      EFI_NATIVE_INTERFACE, &blockIo),
              EFI_SUCCESS);
  }
};

TEST_F(BoardHooksTest, TheOsLoaderStartsFromAFixedDiskWhenTheBoardAsks) {
  const std::u16string kLoader = u"\\EFI\\TESTOS\\Boot\\bootmgfw.efi";
  // One volume with a loader: the text it prints, by which the screen shows that it ran, and the
  // name of the status it returns. Unless a case says otherwise, it is signed.
  struct Disk {
    bool removable;
    const char* says;
    const char* returns;
    bool signedByBoard = true;
  };
  struct Case {
    const char* name;
    // Both this and direct must be set for a loader to start; the last two cases turn off one of
    // them each.
    UINT8 enabled;
    bool direct;
    std::vector<Disk> disks;
    std::vector<std::string> started;  // what the started loaders printed, in order
  } cases[] = {
      {"the fixed disk's loader, not the removable one's",
       1,
       true,
       {{true, "removable loader", "EFI_SUCCESS"}, {false, "fixed loader", "EFI_SUCCESS"}},
       {"fixed loader"}},
      {"a loader that returns lets the next disk try",
       1,
       true,
       {{false, "first loader", "EFI_LOAD_ERROR"}, {false, "second loader", "EFI_LOAD_ERROR"}},
       {"first loader", "second loader"}},
      {"an unsigned loader is refused and unloaded, the next one starts",
       1,
       true,
       {{false, "unsigned loader", "EFI_SUCCESS", false}, {false, "signed loader", "EFI_SUCCESS"}},
       {"signed loader"}},
      {"the board does not ask", 1, false, {{false, "fixed loader", "EFI_SUCCESS"}}, {}},
      {"the record is off", 0, true, {{false, "fixed loader", "EFI_SUCCESS"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driverboot::Stop();
    driverboot::Start();
    protocols::Config() = protocols::Settings();
    protocols::Config().osLoaderRecord.Enabled = c.enabled;
    protocols::Config().startDirectly = c.direct;
    Run([&] {
      // The loaders are signed with the board's key, as the board's signing policy asks.
      const std::string keys = board::ImageSignerPath().substr(0, board::ImageSignerPath().rfind('/'));
      std::vector<std::unique_ptr<fake::MemoryVolume>> volumes;
      std::vector<std::unique_ptr<RemovableMedia>> media;
      uint32_t id = 40;
      for (const Disk& d : c.disks) {
        // For the fixed disk of the first case the script is: print "fixed loader\n", then return
        // EFI_SUCCESS.
        const std::string script = std::string("print \"") + d.says + "\\n\"\nreturn " + d.returns + "\n";
        tools::Bytes loader = tools::BuildScriptedImage(script);
        if (d.signedByBoard)
          loader = tools::SignPeImage(loader, keys + "/ImageSigning.key", keys + "/ImageSigning.crt");
        volumes.push_back(
            std::make_unique<fake::MemoryVolume>(std::map<std::u16string, tools::Bytes>{{kLoader, loader}}, id++));
        // Only a removable disk gets a Block I/O from the test; the volume just added is the last
        // in the list.
        if (d.removable) media.push_back(std::make_unique<RemovableMedia>(volumes.back()->Handle()));
      }
      // Drops the events of the driver's own start, so the starts and signals counted below come
      // from the chain.
      hosted::EventLog::Clear();
      const size_t imagesBefore = hosted::image::LoadedImages();
      BeforeUefiBoot();
      EXPECT_EQ(hosted::image::LoadedImages(), imagesBefore) << "no loader is left loaded";
      std::vector<std::string> started;
      for (const Disk& d : c.disks)
        if (hosted::console::TextGridString().find(d.says) != std::string::npos) started.push_back(d.says);
      // The grid shows them in no order; the starts do.
      const auto starts = boothost::Events("image.start");
      ASSERT_EQ(starts.size(), c.started.size());
      for (const auto& line : starts) EXPECT_NE(line.find("bootmgfw.efi"), std::string::npos) << line;
      std::sort(started.begin(), started.end());
      std::vector<std::string> expected = c.started;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(started, expected);
      // Each start is announced first.
      const std::string signal =
          hosted::GuidToString(EFI_GUID{0x3677770F, 0xEFB2, 0x43B2, {0xB8, 0xAE, 0xB3, 0x02, 0xE9, 0x60, 0x48, 0x82}});
      // The count must match exactly: two for the two loaders that return, one where the unsigned
      // loader is refused, and none where the board does not ask.
      size_t signals = 0;
      for (const auto& line : boothost::Events("signal")) signals += line.find(signal) != std::string::npos;
      EXPECT_EQ(signals, c.started.size());
    });
  }
}

}  // namespace
