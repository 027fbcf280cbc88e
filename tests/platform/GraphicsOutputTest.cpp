// Graphics output of the console handle: modes, block transfers and the PNG of the frame buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#ifdef FWSETUP_HAVE_LIBPNG
#include <png.h>
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/ConsoleControl.h"

namespace {

namespace console = hosted::console;

// Boots the hosted platform anew for each test and drives the console's graphics output as a UEFI
// client would, through the protocol that boot services hand out. The tests paint the frame buffer
// with known values, call the protocol, then compare pixels, mode records and returned status with
// values worked out separately. The frame buffer, the mode in force and the console settings are
// shared state, so a boot has to come before any of them is used, and the settings are put back
// after the platform stops.
class GraphicsOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(); }
  // The console settings outlive the boot (the simulator's --mode holds for all its boots): a
  // case that changes them puts them back.
  void TearDown() override {
    hosted::PlatformStop();
    console::Config() = console::Settings();
  }

  void Boot() {
    hosted::PlatformStart(hosted::PlatformOptions());
    // Installs the consoles only when the platform start left no valid handle. Either way the
    // protocol lookup below finds an instance that belongs to this boot.
    if (!hosted::handles::IsHandle(console::Handle())) {  // a platform start without its consoles
      console::Reset();
      console::Install(hosted::BootServices(), hosted::SystemTable());
    }
    void* found = nullptr;
    // A failure here during SetUp makes GoogleTest skip the test body, so no case runs with a null
    // gop.
    ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, nullptr, &found), EFI_SUCCESS);
    gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(found);
  }

  // Every pixel its own value, so that a misplaced copy shows.
  static uint32_t Pattern(UINTN x, UINTN y) { return static_cast<uint32_t>(0x01000000 + y * 4096 + x); }
  // Rows are 4096 apart in value, more than any screen width used here, so no two pixels are
  // equal: (100, 100) holds 0x01064064. The leading 01 also keeps every value different from 0,
  // the cleared pixel. The loops follow the current mode's size.
  void PaintPattern() {
    for (uint32_t y = 0; y < console::ScreenHeight(); ++y) {
      for (uint32_t x = 0; x < console::ScreenWidth(); ++x) {
        console::FrameBuffer()[y * console::ScreenWidth() + x] = Pattern(x, y);
      }
    }
  }

  // Belongs to the current boot. Boot() looks it up again, so a test that restarts the platform
  // must go through Boot() before using it.
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
};

TEST_F(GraphicsOutputTest, OneConsoleHandleCarriesTheOutputProtocolsAndADevicePath) {
  EFI_HANDLE handle = console::Handle();
  ASSERT_NE(handle, nullptr);
  const EFI_GUID* guids[] = {&gEfiGraphicsOutputProtocolGuid, &gEfiSimpleTextOutProtocolGuid,
                             &gEfiConsoleControlProtocolGuid, &gEfiDevicePathProtocolGuid};
  for (const EFI_GUID* guid : guids) {
    void* interface = nullptr;
    EXPECT_EQ(hosted::BootServices()->HandleProtocol(handle, guid, &interface), EFI_SUCCESS);
    EXPECT_NE(interface, nullptr);
  }
  EXPECT_EQ(hosted::SystemTable()->ConsoleOutHandle, handle);
  EXPECT_EQ(hosted::SystemTable()->ConOut, console::TextOutput());
  EXPECT_EQ(hosted::SystemTable()->StdErr, console::TextOutput());

  // The header's checksum is defined over the table with its own CRC32 field set to 0. The field
  // is zeroed in a copy so that the live table keeps the sum it is compared with. Changing the
  // console pointers changes the bytes summed, so the stored sum has to be computed afresh after
  // installation.
  EFI_SYSTEM_TABLE copy = *hosted::SystemTable();
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(hosted::misc::Crc32(&copy, sizeof(copy)), hosted::SystemTable()->Hdr.CRC32) << "the table's sum follows";

  // Installing again in the same boot changes nothing.
  console::Install(hosted::BootServices(), hosted::SystemTable());
  EXPECT_EQ(console::Handle(), handle);
}

TEST_F(GraphicsOutputTest, ModeListAndRecords) {
  // The index is the mode number, so the order of the entries is checked along with the sizes.
  struct Expected {
    uint32_t width, height;
  } expected[] = {{1024, 768}, {800, 600}, {1280, 1024}, {1920, 1080}};
  ASSERT_EQ(gop->Mode->MaxMode, 4u);
  EXPECT_EQ(gop->Mode->Mode, 0u);
  // Taken before the loop: each QueryMode below is paired with a FreePool, so the count must come
  // back to this value.
  size_t blocks = hosted::pool::LiveBlocks();
  for (UINT32 mode = 0; mode < 4; ++mode) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    ASSERT_EQ(gop->QueryMode(gop, mode, &size, &info), EFI_SUCCESS);
    EXPECT_EQ(size, sizeof(*info));
    EXPECT_EQ(info->HorizontalResolution, expected[mode].width);
    EXPECT_EQ(info->VerticalResolution, expected[mode].height);
    EXPECT_EQ(info->PixelsPerScanLine, expected[mode].width);
    EXPECT_EQ(info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
    hosted::BootServices()->FreePool(info);
  }
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks) << "QueryMode's record is pool the caller frees";
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  // Mode numbers run from 0 to MaxMode - 1, so 4 is the first one refused.
  EXPECT_EQ(gop->QueryMode(gop, 4, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->QueryMode(gop, 0, nullptr, &info), EFI_INVALID_PARAMETER);

  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1024u);
  EXPECT_EQ(gop->Mode->SizeOfInfo, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  EXPECT_EQ(gop->Mode->FrameBufferSize, 1024u * 768 * 4);
  // The base address published to clients is the very memory that FrameBuffer() returns, so the
  // tests can write pixels directly and have the protocol see them.
  EXPECT_EQ(gop->Mode->FrameBufferBase, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(console::FrameBuffer()));
}

TEST_F(GraphicsOutputTest, SetModeChangesTheRecordsAndClearsTheScreen) {
  console::TextOutput()->EnableCursor(console::TextOutput(), FALSE);  // no underline in the cleared screen
  PaintPattern();
  // Emptied just before the mode change, so that a line from the boot cannot satisfy the search
  // below.
  hosted::EventLog::Clear();
  ASSERT_EQ(gop->SetMode(gop, 3), EFI_SUCCESS);
  EXPECT_EQ(gop->Mode->Mode, 3u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1920u);
  EXPECT_EQ(gop->Mode->Info->VerticalResolution, 1080u);
  // The frame buffer is read below as 1920 x 1080 pixels: only when it is that large.
  ASSERT_EQ(gop->Mode->FrameBufferSize, 1920u * 1080 * 4);
  ASSERT_EQ(console::ScreenWidth(), 1920u);
  bool black = true;
  // Gathers the result over 2,073,600 pixels into one flag, so a failure is reported once. The
  // comparison covers all 32 bits, the reserved byte included.
  for (size_t i = 0; i < 1920u * 1080; ++i) black = black && console::FrameBuffer()[i] == 0;
  EXPECT_TRUE(black);

  bool logged = false;
  for (const std::string& line : hosted::EventLog::Lines()) {
    // All three texts have to be in the same line; matches scattered over several lines do not
    // count.
    logged = logged || (line.find("\"console.mode\"") != std::string::npos &&
                        line.find("\"graphics\"") != std::string::npos && line.find("1920") != std::string::npos);
  }
  EXPECT_TRUE(logged);

  // The same mode again still gives a clear screen.
  PaintPattern();
  ASSERT_EQ(gop->SetMode(gop, 3), EFI_SUCCESS);
  EXPECT_EQ(console::PixelAt(100, 100), 0u);

  // SetMode answers EFI_UNSUPPORTED for a mode number past the list, where QueryMode answers
  // EFI_INVALID_PARAMETER. The refused call must leave mode 3 in force.
  EXPECT_EQ(gop->SetMode(gop, 4), EFI_UNSUPPORTED);
  EXPECT_EQ(gop->Mode->Mode, 3u);
}

TEST_F(GraphicsOutputTest, TheSimulatorsModeComesFirst) {
  // The resolutions are chosen between the stop and the new boot, because the mode list is checked
  // as that boot presents it.
  hosted::PlatformStop();
  console::SelectStartResolution(1280, 1024);
  console::SelectStartResolution(640, 480);
  Boot();
  // The latest choice comes first and the earlier one second. 1280 x 1024 was already in the list
  // and moves forward without a second entry, while 640 x 480 is new, so four modes become five.
  struct Expected {
    uint32_t width, height;
  } expected[] = {{640, 480}, {1280, 1024}, {1024, 768}, {800, 600}, {1920, 1080}};
  ASSERT_EQ(gop->Mode->MaxMode, 5u);
  EXPECT_EQ(console::ScreenWidth(), 640u);
  for (UINT32 mode = 0; mode < 5; ++mode) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    ASSERT_EQ(gop->QueryMode(gop, mode, &size, &info), EFI_SUCCESS);
    EXPECT_EQ(info->HorizontalResolution, expected[mode].width) << mode;
    EXPECT_EQ(info->VerticalResolution, expected[mode].height) << mode;
    hosted::BootServices()->FreePool(info);
  }
}

// Valid transfers: what lands where, with everything else left alone.
TEST_F(GraphicsOutputTest, BltOperations) {
  constexpr UINTN kBufferWidth = 40, kBufferHeight = 30;
  // The leading B0 sets the buffer's values apart from the screen's, which start with 01, so a
  // pixel that was not copied is recognised.
  auto bufferPattern = [](UINTN x, UINTN y) { return static_cast<uint32_t>(0xB0000000 + y * 256 + x); };
  constexpr uint32_t kUntouched = 0xEEEEEEEE;
  constexpr uint32_t kFill = 0x00123456;
  // Whether a coordinate pair refers to the screen or to the buffer depends on the operation: sx,
  // sy lie in the buffer for EfiBltBufferToVideo, and dx, dy lie in it for EfiBltVideoToBltBuffer.
  struct Case {
    const char* name;
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION op;
    UINTN sx, sy, dx, dy, w, h;
    UINTN delta;  // bytes; 0: Width pixels
  } cases[] = {
      {"fill", EfiBltVideoFill, 0, 0, 10, 20, 30, 5, 0},
      {"fill whole screen", EfiBltVideoFill, 0, 0, 0, 0, 1024, 768, 0},
      {"fill bottom-right pixel", EfiBltVideoFill, 0, 0, 1023, 767, 1, 1, 0},
      {"to buffer, packed", EfiBltVideoToBltBuffer, 100, 200, 0, 0, 7, 4, 0},
      {"to buffer, delta and offset", EfiBltVideoToBltBuffer, 1000, 760, 3, 5, 24, 8, kBufferWidth * 4},
      {"to video, packed", EfiBltBufferToVideo, 0, 0, 500, 300, 8, 6, 0},
      {"to video, delta and offset", EfiBltBufferToVideo, 2, 1, 1020, 764, 4, 4, kBufferWidth * 4},
      {"to video, the whole screen", EfiBltBufferToVideo, 0, 0, 0, 0, 1024, 768, 0},
      {"to video, the whole screen from inside a wider buffer", EfiBltBufferToVideo, 3, 2, 0, 0, 1024, 768,
       (1024 + 8) * 4},
      {"video to video, apart", EfiBltVideoToVideo, 0, 0, 500, 500, 20, 10, 0},
      {"video to video, overlapping down", EfiBltVideoToVideo, 10, 10, 12, 15, 30, 20, 0},
      {"video to video, overlapping up", EfiBltVideoToVideo, 12, 15, 10, 10, 30, 20, 0},
      {"video to video, overlapping right in a row", EfiBltVideoToVideo, 10, 10, 13, 10, 30, 1, 0},
      {"video to video, overlapping left", EfiBltVideoToVideo, 13, 10, 10, 10, 30, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaintPattern();
    // Delta is the length of a buffer row in bytes, at 4 bytes a pixel: (1024 + 8) * 4 gives rows
    // of 1032 pixels. With delta 0 the rows are packed and the buffer is exactly w by h.
    const UINTN bufferWidth = c.delta ? c.delta / 4 : c.w;
    // Counts the source rows only: offset 2 and height 768 give 770 rows. A case that writes into
    // the buffer with a delta must therefore also keep dy + h within this height, as 5 + 8 = 13
    // does, and dx + w within the row.
    const UINTN bufferHeight = c.delta ? std::max(kBufferHeight, c.sy + c.h) : c.h;
    std::vector<uint32_t> buffer(bufferWidth * bufferHeight);
    for (UINTN y = 0; y < bufferHeight; ++y) {
      for (UINTN x = 0; x < bufferWidth; ++x) {
        buffer[y * bufferWidth + x] = c.op == EfiBltVideoToBltBuffer ? kUntouched : bufferPattern(x, y);
      }
    }
    // A fill takes its colour from the first buffer pixel alone. The others keep the buffer
    // pattern, so reading further would show up on the screen.
    if (c.op == EfiBltVideoFill) buffer[0] = kFill;
    auto* blt = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(buffer.data());
    ASSERT_EQ(gop->Blt(gop, blt, c.op, c.sx, c.sy, c.dx, c.dy, c.w, c.h, c.delta), EFI_SUCCESS);

    auto inDestination = [&](UINTN x, UINTN y) { return x >= c.dx && x < c.dx + c.w && y >= c.dy && y < c.dy + c.h; };
    // Here the destination is the buffer, and all of it is checked. With offset (3, 5), buffer
    // pixel (3, 5) must hold screen pixel (1000, 760), while (2, 5) must still hold kUntouched.
    if (c.op == EfiBltVideoToBltBuffer) {
      size_t wrong = 0;
      for (UINTN y = 0; y < bufferHeight; ++y) {
        for (UINTN x = 0; x < bufferWidth; ++x) {
          uint32_t want = inDestination(x, y) ? Pattern(c.sx + x - c.dx, c.sy + y - c.dy) : kUntouched;
          wrong += buffer[y * bufferWidth + x] != want;
        }
      }
      EXPECT_EQ(wrong, 0u);
      continue;
    }
    size_t wrong = 0;
    for (UINTN y = 0; y < 768; ++y) {
      for (UINTN x = 0; x < 1024; ++x) {
        uint32_t want = Pattern(x, y);
        if (inDestination(x, y)) {
          // Maps a destination pixel back to its source as it was before the transfer, which is
          // what tests overlapping copies. In "overlapping down", pixel (20, 25) must hold
          // Pattern(18, 20), yet (18, 20) is itself in the destination: copying rows from the top
          // would overwrite it first and deliver Pattern(16, 15).
          UINTN fx = c.sx + x - c.dx, fy = c.sy + y - c.dy;
          want = c.op == EfiBltVideoFill       ? kFill
                 : c.op == EfiBltBufferToVideo ? bufferPattern(fx, fy)
                                               : Pattern(fx, fy);
        }
        wrong += console::PixelAt(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) != want;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Rectangles that reach past the screen, and malformed calls, change nothing.
TEST_F(GraphicsOutputTest, BltRefusesRectanglesOutsideTheScreen) {
  // Three below the wrap to 0, so adding a small offset overflows: 10 + kHuge is 7. A bounds check
  // that simply adds start and size would accept such a rectangle.
  constexpr UINTN kHuge = ~UINTN(0) - 2;
  struct Case {
    const char* name;
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION op;
    UINTN sx, sy, dx, dy, w, h;
    bool nullBuffer;
  } cases[] = {
      {"fill one past the right edge", EfiBltVideoFill, 0, 0, 1000, 0, 25, 1, false},
      {"fill one past the bottom", EfiBltVideoFill, 0, 0, 0, 760, 1, 9, false},
      {"fill starting past the screen", EfiBltVideoFill, 0, 0, 1024, 0, 1, 1, false},
      {"fill with a wrapping width", EfiBltVideoFill, 0, 0, 10, 0, kHuge, 1, false},
      {"fill of width 0", EfiBltVideoFill, 0, 0, 0, 0, 0, 5, false},
      {"fill of height 0", EfiBltVideoFill, 0, 0, 0, 0, 5, 0, false},
      {"fill without a pixel", EfiBltVideoFill, 0, 0, 0, 0, 5, 5, true},
      {"to buffer from past the right edge", EfiBltVideoToBltBuffer, 1020, 0, 0, 0, 5, 1, false},
      {"to buffer from past the bottom", EfiBltVideoToBltBuffer, 0, 768, 0, 0, 1, 1, false},
      {"to buffer with a wrapping start", EfiBltVideoToBltBuffer, kHuge, 0, 0, 0, 4, 1, false},
      {"to buffer without a buffer", EfiBltVideoToBltBuffer, 0, 0, 0, 0, 4, 1, true},
      {"to video past the right edge", EfiBltBufferToVideo, 0, 0, 1021, 0, 4, 1, false},
      {"to video past the bottom", EfiBltBufferToVideo, 0, 0, 0, 765, 1, 4, false},
      {"to video with a wrapping height", EfiBltBufferToVideo, 0, 0, 0, 10, 1, kHuge, false},
      {"to video without a buffer", EfiBltBufferToVideo, 0, 0, 0, 0, 4, 1, true},
      {"video to video from outside", EfiBltVideoToVideo, 1021, 0, 0, 0, 4, 1, false},
      {"video to video to outside", EfiBltVideoToVideo, 0, 0, 0, 767, 1, 2, false},
      {"unknown operation", EfiGraphicsOutputBltOperationMax, 0, 0, 0, 0, 1, 1, false},
  };
  PaintPattern();
  // A copy of the whole screen in the boot mode, 1024 x 768. Comparing after every case lets the
  // trace name the call that drew something.
  std::vector<uint32_t> before(console::FrameBuffer(), console::FrameBuffer() + 1024 * 768);
  std::vector<uint32_t> buffer(16, 0x00ABCDEF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* blt = c.nullBuffer ? nullptr : reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(buffer.data());
    EXPECT_EQ(gop->Blt(gop, blt, c.op, c.sx, c.sy, c.dx, c.dy, c.w, c.h, 0), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), console::FrameBuffer()));
  }
  for (uint32_t pixel : buffer) EXPECT_EQ(pixel, 0x00ABCDEFu) << "nothing was read into the buffer";
}

TEST_F(GraphicsOutputTest, PngOfTheFrameBufferReadsBackTheSame) {
#ifndef FWSETUP_HAVE_LIBPNG
  GTEST_SKIP() << "built without libpng";
#else
  ASSERT_EQ(gop->SetMode(gop, 1), EFI_SUCCESS);
  ASSERT_EQ(console::ScreenWidth(), 800u);  // the frame buffer is written as 800 x 600 pixels
  ASSERT_EQ(console::ScreenHeight(), 600u);
  for (uint32_t y = 0; y < 600; ++y) {
    for (uint32_t x = 0; x < 800; ++x) {
      // The casts keep the low 8 bits, so pixel (300, 5) gets the channels 44, 5 and 41. Three
      // different gradients make swapped channels or shifted rows visible.
      console::FrameBuffer()[y * 800 + x] =
          console::Bgrx(static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y));
    }
  }
  // A name of this process's own: the case also runs in the shuffled run of the whole program.
  std::string path = ::testing::TempDir() + "/console-frame-" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(console::WritePng(path));

  png_image image{};
  // libpng's simplified API wants the structure zeroed and its version set before the first call.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0);
  ASSERT_EQ(image.width, 800u);
  ASSERT_EQ(image.height, 600u);
  // Set between the two read calls: the first fills in width and height, and the second converts
  // to this format. PNG_IMAGE_SIZE depends on it too, giving 800 * 600 * 3 = 1,440,000 bytes.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which the index computed below relies on.
  ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0);
  size_t wrong = 0;
  for (uint32_t y = 0; y < 600; ++y) {
    for (uint32_t x = 0; x < 800; ++x) {
      const png_byte* p = &pixels[(y * 800 + x) * 3];
      // Packs the three bytes through the same Bgrx call that painted the frame, so the whole
      // 32-bit pixel can be compared.
      wrong += console::Bgrx(p[0], p[1], p[2]) != console::PixelAt(x, y);
    }
  }
  EXPECT_EQ(wrong, 0u);
  std::remove(path.c_str());

  // A path whose folder does not exist must be reported through the return value.
  EXPECT_FALSE(console::WritePng(::testing::TempDir() + "/no-such-folder/frame.png"));
#endif
}

}  // namespace
