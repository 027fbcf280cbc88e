// Console discovery and the POST screen in the running platform: the consoles arrive on new
// handles after the driver's start, as a boot-device selection connects them; the POST screen is
// set up once all four are there. Also the version strings the boot rewrites.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "board/BootProtocols.h"
#include "boot/options/BootManager.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostScreen.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "platform/console/Console.h"
#include "platform/core/Text.h"
#include "tests/support/BootTestHost.h"
#include "textui/TextScreen.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace {

// A display controller's path: one vendor hardware node, then the end.
const UINT8 kDisplayPath[] = {0x01, 0x04, 20,   0,    0x3C, 0x21, 0x5A, 0x77, 0x10, 0x4B, 0x4E, 0x2D,
                              0x9C, 0x11, 0x7A, 0x0E, 0x61, 0x20, 0x3B, 0x44, 0x7F, 0xFF, 4,    0};

enum Console { Gop, Control, TextIn, TextOut };

class PostScreenTest : public boothost::BootTest {
 protected:
  // One console protocol arrives on a new handle (the graphics output with a device path, unless
  // told otherwise); its notification runs at the next dispatch.
  void Arrive(Console which, bool withPath = true) {
    EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
    EFI_HANDLE handle = nullptr;
    switch (which) {
      case Gop:
        if (withPath) {
          ASSERT_EQ(bs->InstallProtocolInterface(&handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 const_cast<UINT8*>(kDisplayPath)),
                    EFI_SUCCESS);
        }
        ASSERT_EQ(bs->InstallProtocolInterface(&handle, &gEfiGraphicsOutputProtocolGuid, EFI_NATIVE_INTERFACE,
                                               hosted::console::GraphicsOutput()),
                  EFI_SUCCESS);
        break;
      case Control:
        ASSERT_EQ(bs->InstallProtocolInterface(&handle, &gEfiConsoleControlProtocolGuid, EFI_NATIVE_INTERFACE,
                                               hosted::console::ConsoleControl()),
                  EFI_SUCCESS);
        break;
      case TextIn:
        ASSERT_EQ(bs->InstallProtocolInterface(&handle, &gEfiSimpleTextInProtocolGuid, EFI_NATIVE_INTERFACE, conIn_),
                  EFI_SUCCESS);
        break;
      case TextOut:
        ASSERT_EQ(bs->InstallProtocolInterface(&handle, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE,
                                               PlatformServices.SystemTable->ConOut),
                  EFI_SUCCESS);
        break;
    }
    bs->Stall(1);
  }
  BOOLEAN SetUpDone() const { return PostScreenFlags[kPostScreenFlagsSetUp] != 0; }

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn_ = nullptr;
};

TEST_F(PostScreenTest, ThePostScreenWaitsForAllFourConsolesInAnyOrder) {
  const std::vector<std::vector<Console>> orders = {
      {Gop, Control, TextIn, TextOut},
      {TextOut, TextIn, Control, Gop},
      {Control, TextOut, Gop, TextIn},
      {TextIn, Gop, TextOut, Control},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order[0] * 1000 + order[1] * 100 + order[2] * 10 + order[3]);
    driverboot::Stop();
    driverboot::Start();
    boothost::SeedFullPasswordRecord();  // its quiet-boot byte 0: the text POST screen
    hosted::RunBoot([&] {
      StartDemoDriver();
      conIn_ = PlatformServices.SystemTable->ConIn;
      for (size_t i = 0; i < order.size(); i++) {
        EXPECT_FALSE(SetUpDone()) << "before console " << i;
        EXPECT_EQ(PostKeyTimer, nullptr);
        Arrive(order[i]);
      }
      EXPECT_TRUE(SetUpDone());
      EXPECT_EQ(ConsoleArrivalMask, kConsolesForPostScreen);
      EXPECT_EQ(ConsoleControl, hosted::console::ConsoleControl());
      EXPECT_EQ(PostGraphicsOutput, hosted::console::GraphicsOutput());
      EXPECT_NE(PostKeyTimer, nullptr) << "the POST keys are polled from now on";
      EXPECT_EQ(BootPhase, kBootPhaseLogo) << "the text POST screen is drawn";
      EXPECT_FALSE(hosted::console::GraphicsModeActive());
      // A second round of arrivals sets nothing up again.
      UINT64 phase = BootPhase;
      BootPhase = kBootPhaseOptionsScanned;
      Arrive(TextOut);
      EXPECT_EQ(BootPhase, kBootPhaseOptionsScanned);
      BootPhase = phase;
    });
  }
}

TEST_F(PostScreenTest, AGraphicsOutputWithoutADevicePathIsPassedOver) {
  hosted::RunBoot([&] {
    StartDemoDriver();
    conIn_ = PlatformServices.SystemTable->ConIn;
    Arrive(Gop, /*withPath=*/false);
    EXPECT_EQ(ConsoleArrivalMask & kConsoleGraphicsOutput, 0u);
    Arrive(Control);
    Arrive(TextIn);
    Arrive(TextOut);
    EXPECT_FALSE(SetUpDone());
    Arrive(Gop);
    EXPECT_TRUE(SetUpDone());
  });
}

TEST_F(PostScreenTest, TextInputCountsOnlyWithAConsoleInputAndThenReadsFromTheOutputsHandle) {
  hosted::RunBoot([&] {
    StartDemoDriver();
    EFI_SYSTEM_TABLE* st = PlatformServices.SystemTable;
    conIn_ = st->ConIn;
    Arrive(Gop);
    Arrive(Control);
    Arrive(TextOut);
    st->ConIn = nullptr;
    Arrive(TextIn);
    EXPECT_EQ(ConsoleArrivalMask & kConsoleTextInput, 0u);
    EXPECT_FALSE(SetUpDone());
    st->ConIn = conIn_;

    // Another handle for input, as a console splitter may have: the engine reads from the output's.
    EFI_HANDLE other = nullptr;
    PlatformServices.BootServices->InstallProtocolInterface(&other, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                            const_cast<UINT8*>(kDisplayPath));
    EFI_HANDLE outputs = st->ConsoleOutHandle;
    st->ConsoleInHandle = other;
    Arrive(TextIn);
    EXPECT_TRUE(SetUpDone());
    EXPECT_EQ(st->ConsoleInHandle, outputs);
    // The table's checksum follows the change.
    EFI_SYSTEM_TABLE copy;
    std::memcpy(&copy, st, sizeof copy);
    copy.Hdr.CRC32 = 0;
    UINT32 crc = 0;
    PlatformServices.BootServices->CalculateCrc32(&copy, copy.Hdr.HeaderSize, &crc);
    EXPECT_EQ(st->Hdr.CRC32, crc);
  });
}

TEST_F(PostScreenTest, AConsoleWhoseModeCannotBeReadGivesTheEightyByTwentyFourScreen) {
  hosted::RunBoot([&] {
    StartDemoDriver();
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
    EFI_TEXT_QUERY_MODE query = conOut->QueryMode;
    conOut->QueryMode = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN*, UINTN*)
                            EFIAPI -> EFI_STATUS { return EFI_DEVICE_ERROR; };
    InitPostScreen();
    conOut->QueryMode = query;
    EXPECT_EQ(ScreenColumns, 80u);
    EXPECT_EQ(ScreenRows, 24u);
  });
}

TEST_F(PostScreenTest, TheScreenTakesTheConsolesModeOrTheConsoleTakesTheScreens) {
  hosted::RunBoot([&] {
    StartDemoDriver();
    // The platform starts in its largest text mode; the screen's 100 x 31 fits inside it, so the
    // console is set to the screen's size.
    InitPostScreen();
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
    UINTN columns = 0, rows = 0;
    conOut->QueryMode(conOut, conOut->Mode->Mode, &columns, &rows);
    EXPECT_EQ(columns, ScreenColumns);
    EXPECT_EQ(rows, ScreenRows);
    EXPECT_EQ(hosted::console::Columns(), 100u);

    // A console in a smaller mode narrows the screen, and the messages written so far follow.
    conOut->SetMode(conOut, 0);
    ScreenColumns = 100;
    ScreenRows = 31;
    InitPostScreen();
    EXPECT_EQ(ScreenColumns, 80u);
    EXPECT_EQ(ScreenRows, 25u);
  });
}

// ---- version strings ---------------------------------------------------------------------------

struct VersionProvider {
  static inline std::string text;
  static inline EFI_STATUS answer = EFI_SUCCESS;
  static EFI_STATUS EFIAPI GetItem(UINT64 Item, const CHAR8** Data, UINT64* Size) {
    if (Item != 18) return EFI_NOT_FOUND;
    *Data = text.c_str();
    *Size = text.size();
    return answer;
  }
};

std::string DriverString(UINT16 id, const CHAR16* language) {
  CHAR16* text = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, id, language);
  std::string utf8 = hosted::Utf16ToUtf8(text);
  if (text != nullptr) PlatformServices.BootServices->FreePool(text);
  return utf8;
}

TEST_F(PostScreenTest, TheVersionLineComesFromTheBoardsProviderOrTheBuiltInVersion) {
  struct Case {
    const char* provided;  // null: no provider
    std::string english, french;
  } cases[] = {
      {"3.05.0042.2024", "Version 3.05.0042. Copyright (C) 2024", "Version 3.05.0042. Copyright (C) 2024"},
      {nullptr, "Version 2.17.1246. Copyright (C) 2019", "Version 2.17.1246. Copyright (C) 2019"},
      {"3.5", "Version 2.17.1246. Copyright (C) 2019", ""},             // too short
      {"3.0x.0042.2024", "Version 2.17.1246. Copyright (C) 2019", ""},  // not a digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provided ? c.provided : "no provider");
    // The case's provider stands in for the board's own.
    board::protocols::Config().versionProvider = false;
    driverboot::Stop();
    driverboot::Start();
    hosted::RunBoot([&] {
      StartDemoDriver();
      FIRMWARE_VERSION_PROTOCOL provider{};
      provider.GetItem = VersionProvider::GetItem;
      if (c.provided != nullptr) {
        VersionProvider::text = c.provided;
        EFI_HANDLE handle = nullptr;
        PlatformServices.BootServices->InstallProtocolInterface(&handle, &gFirmwareVersionProtocolGuid,
                                                                EFI_NATIVE_INTERFACE, &provider);
      }
      BuildLanguageTable();
      UpdateVersionStringsAtBoot();
      EXPECT_EQ(DriverString(4, u"en-US"), c.english);
      if (!c.french.empty()) { EXPECT_EQ(DriverString(4, u"fr-FR"), c.french); }
      EXPECT_EQ(DriverString(3, u"en-US"), "Setup Utility - Copyright (C) 2019");
      // The strings are rewritten in the database: a second rewrite finds nothing to fill in.
      UpdateVersionStringsAtBoot();
      EXPECT_EQ(DriverString(4, u"en-US"), c.english);
    });
  }
  board::protocols::Config().versionProvider = true;
}

TEST_F(PostScreenTest, OnlyTheHexConversionsOfTheTemplateAreFilledIn) {
  hosted::RunBoot([&] {
    const UINT32 values[] = {2, 0x17, 0x1246, 0x2019};
    struct Case {
      const char16_t* templateText;
      std::u16string expected;
    } cases[] = {
        {u"%x.%02x.%04x (%04X)", u"2.17.1246 (2019)"},
        {u"%s %d %% %x", u"%s %d %% 2"},               // only hex conversions take a value
        {u"%5x|%x%x%x%x%x", u"    2|1712462019%x%x"},  // no value is left for the last two
        {u"", u""},
    };
    for (const Case& c : cases) {
      CHAR16* out = FormatVersionTemplate(reinterpret_cast<const CHAR16*>(c.templateText), values, 4);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), c.expected);
      FreePoolAndClear(&out);
    }
  });
}

}  // namespace
