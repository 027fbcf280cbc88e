// The POST screen's pictures in the running platform: the quiet-boot logo with the board's badges
// and the boot graphics table the operating system reads, the text-mode logo above the POST
// messages, images placed by alignment and clipped, mode choice, captures and the progress bar,
// all checked in the frame buffer, the text grid and the ACPI tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "SetupGuids.h"
#include "board/BootProtocols.h"
#include "boot/BoardHooks.h"
#include "boot/options/BootManager.h"
#include "boot/post/LogoGraphics.h"
#include "boot/post/PostManager.h"
#include "boot/post/PostScreen.h"
#include "engine/base/BaseLib.h"
#include "gfx/codecs/BmpDecoder.h"
#include "platform/acpi/Acpi.h"
#include "platform/console/Console.h"
#include "tests/support/BootTestHost.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"
#include "uefi/Guids.h"

namespace {

constexpr EFI_GUID kPasswordRecordGuid = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
constexpr UINT32 kNvBsRt = 7;

uint8_t Sum(const std::vector<uint8_t>& bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

uint32_t U32At(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::vector<hosted::acpi::Table> Bgrts() {
  std::vector<hosted::acpi::Table> found;
  for (const auto& t : hosted::acpi::Tables())
    if (t.signature == "BGRT") found.push_back(t);
  return found;
}

// The pixels of a rectangle of the frame buffer, as blt pixels with the reserved byte cleared.
std::vector<uint32_t> ScreenArea(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  std::vector<uint32_t> area;
  for (uint32_t r = 0; r < h; r++)
    for (uint32_t c = 0; c < w; c++) area.push_back(hosted::console::PixelAt(x + c, y + r) & 0xFFFFFF);
  return area;
}

bool AnyLit(const std::vector<uint32_t>& pixels) {
  for (uint32_t p : pixels)
    if (p != 0) return true;
  return false;
}

class LogoGraphicsTest : public boothost::BootTest {
 protected:
  // The four consoles arrive as a boot-device selection connects them; the POST screen is set up.
  void ConnectConsoles() {
    boothost::ArriveConsoles();
    ASSERT_NE(PostScreenFlags[kPostScreenFlagsSetUp], 0) << "the POST screen is set up";
  }
  static void SeedQuietBoot(UINT8 mode) {
    std::vector<UINT8> record(81, 0);
    record[80] = mode;
    boothost::SetVariable(kPasswordRecordGuid, u"QAVKROSetup", kNvBsRt, record);
  }
  static void SeedPromptControl(UINT8 prompt) {
    std::vector<UINT8> items(29, 1);
    items[7] = prompt;
    boothost::SetVariable(gBoardItemControlVariableGuid, u"SIBoardItemControl", kNvBsRt, items);
  }
};

// ---- the quiet-boot screen and the boot graphics table -----------------------------------------

TEST_F(LogoGraphicsTest, TheFullScreenLogoIsPublishedAsABootGraphicsTableTheSystemCanRead) {
  SeedQuietBoot(2);
  hosted::RunBoot([&] {
    StartDemoDriver();
    ConnectConsoles();
    EXPECT_EQ(BootPhase, kBootPhaseQuietBoot);
    EXPECT_TRUE(hosted::console::GraphicsModeActive());
    // Mode 2 takes the panel's native size.
    EXPECT_EQ(hosted::console::ScreenWidth(), 1920u);
    EXPECT_EQ(hosted::console::ScreenHeight(), 1080u);

    auto tables = Bgrts();
    ASSERT_EQ(tables.size(), 1u);
    const auto t = tables[0];
    ASSERT_EQ(t.bytes.size(), 56u);
    EXPECT_TRUE(t.checksumGiven) << "the table sums to 0 as built";
    EXPECT_EQ(Sum(t.bytes), 0);
    EXPECT_EQ(t.bytes[8], 1) << "revision";
    EXPECT_EQ(t.bytes[36], 1) << "version";
    EXPECT_EQ(t.bytes[38], 1) << "displayed";
    EXPECT_EQ(t.bytes[39], 0) << "a bitmap";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t.bytes[10]), 6), "QUIVAR");

    // The image is a BMP that decodes to what the screen shows at the table's offsets.
    UINT64 address = 0;
    std::memcpy(&address, &t.bytes[40], 8);
    const uint32_t x = U32At(&t.bytes[48]), y = U32At(&t.bytes[52]);
    const auto* bmp = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(bmp[0], 'B');
    const uint32_t fileSize = U32At(bmp + 2);
    const uint32_t width = U32At(bmp + 18), height = U32At(bmp + 22);
    EXPECT_EQ(fileSize, 54 + ((width * 3 + 3) & ~3u) * height);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
    UINTN bltSize = 0, w = 0, h = 0;
    ASSERT_EQ(ConvertBmpToBlt(bmp, fileSize, &blt, &bltSize, &h, &w), EFI_SUCCESS);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    // The box holds the logo, scaled into 40 % of the screen (400 x 240 to 720 x 432) at 38.2 %
    // of its height, and the two badges 24 pixels in from the bottom corners.
    EXPECT_EQ(y, 1080u * 382 / 1000 - 432 / 2);
    EXPECT_EQ(x, 24u);
    EXPECT_EQ(width, 1920u - 2 * 24);
    EXPECT_EQ(y + height, 1080u - 24);
    // Above the prompt (drawn after the capture) the image is what the screen shows.
    const uint32_t rows = 1080 - 60 - 19 - y;
    std::vector<uint32_t> decoded;
    for (UINTN i = 0; i < w * rows; i++) decoded.push_back(blt[i].Blue | blt[i].Green << 8 | blt[i].Red << 16);
    PlatformServices.BootServices->FreePool(blt);
    const auto shown = ScreenArea(x, y, width, rows);
    EXPECT_TRUE(AnyLit(ScreenArea((1920 - 720) / 2, y, 720, 432))) << "the logo is on the screen";
    EXPECT_EQ(decoded, shown);

    // The press-key prompt under it, in grey.
    bool grey = false;
    for (uint32_t px : ScreenArea(0, 1080 - 60 - 19, 1920, 19)) grey = grey || px == 0x989898;
    EXPECT_TRUE(grey);

    // Leaving the logo marks the table as no longer displayed, twice over with a right checksum.
    InvalidateBootLogoTable();
    InvalidateBootLogoTable();
    tables = Bgrts();
    ASSERT_EQ(tables.size(), 1u) << "the changed copy replaces the table";
    EXPECT_NE(tables[0].key, t.key);
    EXPECT_EQ(tables[0].bytes[38], 0);
    EXPECT_TRUE(tables[0].checksumGiven);
    EXPECT_EQ(Sum(tables[0].bytes), 0);

    RemoveBootLogoTable();
    EXPECT_TRUE(Bgrts().empty());
    EXPECT_EQ(BootGraphicsTable, nullptr);
  });
}

TEST_F(LogoGraphicsTest, TheQuietBootModesAndTheBoardsChoicesDecideWhatIsDrawnAndPublished) {
  struct Case {
    const char* name;
    UINT8 mode;
    bool badging;
    std::vector<uint8_t> badBadge;  // a badge that does not decode
    bool hidePrompt;
    bool table, prompt;
  } cases[] = {
      {"logo without a table", 1, true, {}, false, false, true},
      {"full screen", 2, true, {}, false, true, true},
      {"no badges", 2, false, {}, false, true, true},
      {"an undecodable badge", 2, true, {'B', 'M', 1, 2, 3}, false, false, false},
      {"the board hides the prompt", 2, true, {}, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& board = board::protocols::Config();
    const auto saved = board;
    board.badging = c.badging;
    if (!c.badBadge.empty()) board.badges.push_back({{}, c.badBadge, OemBadgingFormatBmp, 0, 0, 0});
    driverboot::Stop();
    driverboot::Start();
    SeedQuietBoot(c.mode);
    if (c.hidePrompt) SeedPromptControl(0);
    hosted::RunBoot([&] {
      StartDemoDriver();
      ConnectConsoles();
      EXPECT_EQ(Bgrts().size(), c.table ? 1u : 0u);
      const uint32_t W = hosted::console::ScreenWidth(), H = hosted::console::ScreenHeight();
      bool grey = false;
      for (uint32_t px : ScreenArea(0, H - 60 - 19, W, 19)) grey = grey || px == 0x989898;
      EXPECT_EQ(grey, c.prompt);
      if (c.mode == 1) {
        // Centred at its own size, above the middle: the 400 x 240 logo at 38.2 % of the height.
        EXPECT_EQ(W, 1024u) << "mode 1 keeps the display mode";
        EXPECT_TRUE(AnyLit(ScreenArea((W - 400) / 2, H * 382 / 1000 - 120, 400, 240)));
        EXPECT_EQ(QuietLogoWidth, 400u);
        EXPECT_EQ(QuietLogoHeight, 240u);
      }
    });
    board = saved;
  }
}

// ---- the text-mode POST screen -----------------------------------------------------------------

TEST_F(LogoGraphicsTest, TheTextModeLogoStaysAboveThePostMessages) {
  SeedQuietBoot(0);
  hosted::RunBoot([&] {
    StartDemoDriver();
    ConnectConsoles();
    EXPECT_FALSE(hosted::console::GraphicsModeActive());
    EXPECT_EQ(BootPhase, kBootPhaseLogo);
    // The 76-pixel logo takes four rows of 19 pixels; the messages start below it.
    EXPECT_EQ(PostAreaTop, 4u);
    const uint32_t left = hosted::console::GridLeft(), top = hosted::console::GridTop();
    const auto logo = ScreenArea(left, top, 200, 76);
    ASSERT_TRUE(AnyLit(logo)) << "the logo is drawn in the grid's top-left corner";

    EXPECT_EQ(PostManager.DisplayPostMessage(const_cast<CHAR16*>(u"Memory test passed")), EFI_SUCCESS);
    for (int i = 0; i < 40; i++) PostManager.DisplayPostMessage(const_cast<CHAR16*>(u"line"));
    EXPECT_NE(hosted::console::TextGridString().find("line"), std::string::npos);
    EXPECT_EQ(ScreenArea(left, top, 200, 76), logo) << "messages and scrolling leave the logo alone";
  });
}

// ---- placement, modes, captures ----------------------------------------------------------------

TEST_F(LogoGraphicsTest, ABitmapIsPlacedByItsAlignmentAndClippedToTheScreen) {
  // A 40 x 20 red bitmap on the 1024 x 768 screen.
  struct Case {
    UINT32 alignment;
    INT64 x, y;
    UINTN w, h;
    int left, top;  // the drawn rectangle's corner
    int width, height;
  } cases[] = {
      {0, 10, 20, 40, 20, 10, 20, 40, 20},
      {1, 10, 20, 40, 20, 492, 20, 40, 20},
      {2, 10, 20, 40, 20, 974, 20, 40, 20},
      {3, 10, 20, 40, 20, 974, 374, 40, 20},
      {4, 10, 20, 40, 20, 974, 728, 40, 20},
      {5, 10, 20, 40, 20, 492, 728, 40, 20},
      {6, 10, 20, 40, 20, 10, 728, 40, 20},
      {7, 10, 20, 40, 20, 10, 374, 40, 20},
      {8, 10, 20, 40, 20, 492, 768 * 382 / 1000 - 10, 40, 20},
      {9, 10, 20, 40, 20, 10, 20, 40, 20},
      // Wider than the screen at alignment 2: from X = 0, its left 86 columns skipped, its right
      // edge still 10 pixels in.
      {2, 10, 20, 1100, 20, 0, 20, 1014, 20},
      // Past the bottom-right corner: cut to what lies on the screen.
      {0, 1000, 760, 40, 20, 1000, 760, 24, 8},
      // Large at alignment 8: centred in both directions.
      {8, 0, 0, 600, 400, 212, 184, 600, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "alignment " << c.alignment << " " << c.w << "x" << c.h);
    driverboot::Stop();
    driverboot::Start();
    hosted::RunBoot([&] {
      StartDemoDriver();
      FindGraphicsOutput();
      ClearGraphicsScreen();
      std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> red(c.w * c.h, {0, 0, 0xFF, 0});
      LogoBoundsCounter = 1;
      DrawBitmapAligned(red.data(), c.alignment, c.w, c.h, c.x, c.y, c.w);
      LogoBoundsCounter = 0;
      EXPECT_EQ(LogoBox.X0, static_cast<UINT64>(c.left));
      EXPECT_EQ(LogoBox.Y0, static_cast<UINT64>(c.top));
      EXPECT_EQ(LogoBox.X1 - LogoBox.X0, static_cast<UINT64>(c.width));
      EXPECT_EQ(LogoBox.Y1 - LogoBox.Y0, static_cast<UINT64>(c.height));
      EXPECT_EQ(hosted::console::PixelAt(c.left, c.top), 0xFF0000u);
      EXPECT_EQ(hosted::console::PixelAt(c.left + c.width - 1, c.top + c.height - 1), 0xFF0000u);
      if (c.left > 0) { EXPECT_EQ(hosted::console::PixelAt(c.left - 1, c.top), 0u); }
      if (c.top > 0) { EXPECT_EQ(hosted::console::PixelAt(c.left, c.top - 1), 0u); }
    });
  }
}

TEST_F(LogoGraphicsTest, TheClosestModeIsSetAndATieGoesToTheLaterMode) {
  // The platform's modes: 1024 x 768, 800 x 600, 1280 x 1024, 1920 x 1080.
  struct Case {
    UINT32 w, h;
    uint32_t expectW, expectH;
  } cases[] = {
      {1920, 1080, 1920, 1080},
      {1300, 1000, 1280, 1024},
      {912, 684, 800, 600},  // 196 from 1024 x 768 and from 800 x 600
      {10, 10, 800, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    hosted::RunBoot([&] {
      StartDemoDriver();
      FindGraphicsOutput();
      EXPECT_EQ(SelectBestGopMode(c.w, c.h), EFI_SUCCESS);
      EXPECT_EQ(hosted::console::ScreenWidth(), c.expectW);
      EXPECT_EQ(hosted::console::ScreenHeight(), c.expectH);
    });
  }
}

TEST_F(LogoGraphicsTest, TheLogoCaptureRefusesEmptyAndInvertedBoxesAndPadsItsRows) {
  hosted::RunBoot([&] {
    StartDemoDriver();
    FindGraphicsOutput();
    struct Case {
      LogoBounds box;
      bool captured;
    } cases[] = {
        {{10, 10, 10, 20}, false},  // empty
        {{10, 10, 20, 10}, false},  // empty
        {{30, 10, 20, 20}, false},  // inverted
        {{10, 30, 20, 20}, false},  // inverted
        {{0, 0, 5, 3}, true},
    };
    for (const auto& c : cases) {
      LogoBox = c.box;
      UINTN size = 0;
      UINT8* bmp = CaptureLogoAreaAsBmp(&size);
      EXPECT_EQ(bmp != nullptr, c.captured);
      if (bmp == nullptr) continue;
      // Five pixels: 15 data bytes and one of padding per row.
      EXPECT_EQ(size, 54u + 16u * 3);
      EXPECT_EQ(U32At(bmp + 34), 16u * 3);
      EXPECT_EQ(U32At(bmp + 2), size);
      PlatformServices.BootServices->FreePool(bmp);
    }
    LogoBox = {};
  });
}

TEST_F(LogoGraphicsTest, ScalingFollowsTheFixedPointFormulaAndEmptySizesDoNothing) {
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL source[2] = {{0, 0, 0, 0}, {200, 100, 40, 0}};
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL out[4] = {};
  ScaleImageBilinear(source, 2, 1, out, 4, 1);
  // Steps of 128/256: 0, 1/2, then the last column's right neighbour is itself.
  const UINT8 blue[4] = {0, 100, 200, 200};
  for (int i = 0; i < 4; i++) EXPECT_EQ(out[i].Blue, blue[i]) << i;
  EXPECT_EQ(out[1].Green, 50);
  EXPECT_EQ(out[1].Red, 20);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL untouched[1] = {{1, 2, 3, 4}};
  ScaleImageBilinear(source, 0, 1, untouched, 1, 1);
  ScaleImageBilinear(source, 2, 1, untouched, 0, 1);
  EXPECT_EQ(untouched[0].Blue, 1);
}

TEST_F(LogoGraphicsTest, TheProgressBarRefusesNoStepsAndStopsDrawingPastItsWidth) {
  SeedQuietBoot(1);
  hosted::RunBoot([&] {
    StartDemoDriver();
    ConnectConsoles();
    EXPECT_EQ(PostManager.InitProgressBar(100, 700, 200, 10, 0), EFI_INVALID_PARAMETER);
    ASSERT_EQ(PostManager.InitProgressBar(100, 700, 200, 10, 4), EFI_SUCCESS);
    PostProgressBar()->Visible = 1;
    const uint32_t grey = 0xC0C0C0;
    for (int step = 1; step <= 4; step++) {
      PostManager.SetProgressBarPosition();
      // The fill reaches step × 50 pixels; the frame is grey too, so look inside it.
      EXPECT_EQ(hosted::console::PixelAt(100 + step * 50 - 3, 705), grey) << step;
      if (step < 4) { EXPECT_EQ(hosted::console::PixelAt(100 + step * 50 + 3, 705), 0u) << step; }
    }
    BltFillRectangle(0, 690, 1024, 30, {0x11, 0x22, 0x33, 0});
    PostManager.SetProgressBarPosition();
    EXPECT_EQ(hosted::console::PixelAt(150, 705), 0x332211u) << "past its width the bar is not drawn";
  });
}

TEST_F(LogoGraphicsTest, TheBoardsImageIsShownAtItsPlaceAndTheBoardIsToldSo) {
  hosted::RunBoot([&] {
    StartDemoDriver();
    FindGraphicsOutput();
    ClearGraphicsScreen();
    EXPECT_EQ(ShowBoardImage(nullptr), EFI_SUCCESS);
    // The 180 x 90 picture at 40, 40.
    EXPECT_TRUE(AnyLit(ScreenArea(40, 40, 180, 90)));
    EXPECT_FALSE(AnyLit(ScreenArea(0, 0, 1024, 39)));
    bool done = false;
    for (const auto& line : boothost::Events("board.call"))
      done = done || line.find("BoardImage.Done") != std::string::npos;
    EXPECT_TRUE(done);
  });
}

}  // namespace
