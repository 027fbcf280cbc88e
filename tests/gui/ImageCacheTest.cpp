// The image cache through the running platform: resource images by file and index routed to the
// board protocol's members (the two groups by position), decoded once and keyed by file and index
// together; firmware-volume files by GUID; file-port names with the placeholder; failures not
// cached; PNG files with their alpha; pixels stored under a name, with a replaced bitmap kept alive
// while a control holds it.
#include "gui/media/ImageCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BoardProtocols.h"
#include "SetupGuids.h"
#include "board/Board.h"
#include "gfx/Bitmap.h"
#include "platform/Platform.h"
#include "platform/storage/HostFileSystem.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/ImageBuilder.h"
#include "tools/lib/PngBuilder.h"
#include "uefi/Guids.h"

namespace {

namespace fs = std::filesystem;

// The two GUIDs differ in their first field alone, so a cache key that dropped or shortened the
// file part would mix up their images.
constexpr EFI_GUID kFileA = {0xA1, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kFileB = {0xB2, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// A solid 24-bit BMP of one colour.
tools::Bytes SolidBmp(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  // At() gives the pixel's bytes in red, green, blue order; the 24-bit encoding carries no alpha,
  // so the tests expect these images back with alpha 0xFF.
  tools::Picture picture(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = picture.At(x, y);
      p[0] = r, p[1] = g, p[2] = b;
    }
  return tools::EncodeBmp(picture, 24);
}

// One recorded request. For the plain member, group and position are filled with 0 and mean
// nothing, so check byGroup before reading them.
struct Call {
  bool byGroup;
  EFI_GUID file;
  UINT16 index;
  UINT32 group;
  UINT32 position;
};

// A board image-resource protocol that records its calls: file A's images are 4 wide, file B's 6,
// and index 9 is missing from both.
struct FakeResources {
  IMAGE_RESOURCE_PROTOCOL protocol{};
  std::vector<Call> calls;
  // Owns the bytes behind each pointer given out through Image, so they stay valid after the call
  // returns.
  std::vector<tools::Bytes> handed;
  static FakeResources* self;

  static EFI_STATUS Hand(const EFI_GUID* File, UINT16 Index, UINT8** Image, UINTN* Size) {
    // The callers record the request before coming here, so a failed one still counts in calls;
    // the failure test relies on that.
    if (Index == 9) return EFI_NOT_FOUND;
    // The whole GUID is compared, and whatever is not file A gets file B's picture. The differing
    // widths, 4 and 6, let a test tell from the decoded bitmap which file was really asked.
    const bool a = std::memcmp(File, &kFileA, sizeof kFileA) == 0;
    self->handed.push_back(a ? SolidBmp(4, 2, 200, 0, 0) : SolidBmp(6, 2, 0, 0, 200));
    *Image = self->handed.back().data();
    *Size = self->handed.back().size();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetImage(IMAGE_RESOURCE_PROTOCOL*, const EFI_GUID* File, UINT16 Index, UINT8** Image,
                                    UINTN* Size) {
    self->calls.push_back({false, *File, Index, 0, 0});
    return Hand(File, Index, Image, Size);
  }
  static EFI_STATUS EFIAPI GetImageByGroup(IMAGE_RESOURCE_PROTOCOL*, const EFI_GUID* File, UINT16 Index, UINT32 Group,
                                           UINT32 Position, UINT8** Image, UINTN* Size) {
    self->calls.push_back({true, *File, Index, Group, Position});
    return Hand(File, Index, Image, Size);
  }
};
// The protocol members are plain function pointers and ignore their This argument, so they find
// the recorder through this pointer. InstallResources must set it before the first image request
// of a test.
FakeResources* FakeResources::self = nullptr;

// Each test mounts just what it needs: the recording protocol, a host folder as a volume, both, or
// neither. Without a volume there is no invalid.png, so a failed load then has no placeholder to
// show.
class ImageCacheTest : public driverboot::DriverTest {
 protected:
  void InstallResources() {
    FakeResources::self = &fake_;
    // Room for 1000 images up front keeps the list from reallocating while pointers to its
    // elements' bytes are in use.
    fake_.handed.reserve(1000);
    fake_.protocol.GetImage = FakeResources::GetImage;
    fake_.protocol.GetImageByGroup = FakeResources::GetImageByGroup;
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(hosted::BootServices()->InstallProtocolInterface(&handle, &gImageResourceProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, &fake_.protocol),
              EFI_SUCCESS);
  }
  // A host-folder volume holding the files.
  void MountVolume(const std::vector<std::pair<std::string, tools::Bytes>>& files) {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/fwsetup-imagecache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    fs::create_directories(base_ / "vol");
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the
    // files are complete before the volume is mounted.
    for (const auto& [name, bytes] : files)
      std::ofstream(base_ / "vol" / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    hosted::storage::VolumeSetup setup;
    setup.name = "images";
    setup.folder = (base_ / "vol").string();
    // The label file lies beside the vol folder, not in it, so it does not turn up among the
    // volume's own files.
    setup.labelFile = (base_ / "label").string();
    setup.size = 16ULL << 20;
    volume_ = hosted::storage::MountHostVolume(setup);
    EFI_HANDLE handle = nullptr;
    // The protocol database keeps the interface pointers rather than copies, which is why the
    // volume and the path bytes are fixture members. The closing nullptr ends the variable
    // argument list.
    ASSERT_EQ(hosted::BootServices()->InstallMultipleProtocolInterfaces(&handle, &gEfiSimpleFileSystemProtocolGuid,
                                                                        hosted::storage::FileSystemProtocol(*volume_),
                                                                        &gEfiDevicePathProtocolGuid, path_, nullptr),
              EFI_SUCCESS);
  }
  // The platform goes down first, while the folder behind its volume still exists. base_ is empty
  // when no volume was mounted, and the error_code form keeps a failed removal from throwing.
  void TearDown() override {
    DriverTest::TearDown();
    std::error_code ignored;
    if (!base_.empty()) fs::remove_all(base_, ignored);
  }

  FakeResources fake_;
  fs::path base_;
  std::shared_ptr<hosted::storage::HostVolume> volume_;
  uint8_t path_[4] = {0x7F, 0xFF, 4, 0};
};

// The cases sit on the edges of two runs of 30 indices, 2385 to 2414 and 2415 to 2444. Position is
// the offset in the run: 2414 - 2385 = 29, and 2415 starts again at 0. Both runs are expected
// under group 28, while 2384 and 2445, just outside, go to the plain member.
TEST_F(ImageCacheTest, ResourceImagesGoToTheirMemberDecodeOnceAndKeyByFileAndIndex) {
  InstallResources();
  struct Case {
    UINT16 index;
    bool byGroup;
    UINT32 position;
  } cases[] = {
      {2385, true, 0},  {2414, true, 29}, {2415, true, 0},  {2444, true, 29},
      {2384, false, 0}, {2445, false, 0}, {2560, false, 0}, {1, false, 0},
  };
  for (const Case& c : cases) {
    // Emptied per case so that the count of 1 below covers this index's two loads of file A; file
    // B is loaded after that check because it adds a call.
    fake_.calls.clear();
    gfx::Bitmap* first = LoadBitmapByFvFile(&kFileA, 1, c.index);
    ASSERT_NE(first, nullptr) << c.index;
    EXPECT_EQ(LoadBitmapByFvFile(&kFileA, 1, c.index), first) << c.index;
    ASSERT_EQ(fake_.calls.size(), 1u) << c.index;  // decoded once
    EXPECT_EQ(fake_.calls[0].byGroup, c.byGroup) << c.index;
    EXPECT_EQ(fake_.calls[0].index, c.index);
    if (c.byGroup) {
      EXPECT_EQ(fake_.calls[0].group, 28u) << c.index;
      EXPECT_EQ(fake_.calls[0].position, c.position) << c.index;
    }
    // The same index of another file is another image.
    gfx::Bitmap* other = LoadBitmapByFvFile(&kFileB, 1, c.index);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first) << c.index;
    EXPECT_EQ(CachedBitmapWidth(first), 4);
    EXPECT_EQ(CachedBitmapWidth(other), 6);
    // 200 is 0xC8, and a pixel reads as 0xAARRGGBB, so file A's red is 0xFFC80000 and file B's
    // blue 0xFF0000C8.
    EXPECT_EQ(*first->getAddr32(0, 0), 0xFFC80000u);  // opaque red, as drawn
    EXPECT_EQ(*other->getAddr32(5, 1), 0xFF0000C8u);
  }
}

TEST_F(ImageCacheTest, FailuresGiveThePlaceholderAndAreNotCached) {
  InstallResources();
  // invalid.png is the placeholder's name, yet it holds BMP bytes here: the 3-pixel width expected
  // below shows that the content decides the decoder, not the extension.
  MountVolume({{"invalid.png", SolidBmp(3, 3, 0, 200, 0)}, {"pic.bmp", SolidBmp(5, 7, 1, 2, 3)}});
  gfx::Bitmap* placeholder = LoadBitmapByFvFile(&kFileA, 1, 9);
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(CachedBitmapWidth(placeholder), 3);
  EXPECT_EQ(LoadBitmapByFvFile(&kFileA, 1, 9), placeholder);
  // Two loads of index 9 make two requests, though both return the same placeholder bitmap: the
  // placeholder is kept, the failed key is not.
  EXPECT_EQ(fake_.calls.size(), 2u);  // asked again: nothing was kept
  EXPECT_EQ(LoadBitmapByFileName(u"file://missing.bmp"), placeholder);
  EXPECT_EQ(LoadBitmapByFileName(u"file://caf\u00e9.bmp"), placeholder);
  EXPECT_EQ(LoadBitmapFromBuffer(nullptr, 16, 2, 2, u"k"), placeholder);

  // Read after the failures, so the difference of 1 below belongs to pic.bmp alone, loaded twice.
  const UINTN decodes = ImageCacheDecodeCount();
  gfx::Bitmap* pic = LoadBitmapByFileName(u"FILE://pic.bmp");
  ASSERT_NE(pic, nullptr);
  EXPECT_NE(pic, placeholder);
  EXPECT_EQ(CachedBitmapWidth(pic), 5);
  EXPECT_EQ(CachedBitmapHeight(pic), 7);
  EXPECT_EQ(LoadBitmapByFileName(u"FILE://pic.bmp"), pic);
  EXPECT_EQ(ImageCacheDecodeCount(), decodes + 1);
}

TEST_F(ImageCacheTest, FirmwareVolumeFilesAreCachedByGuid) {
  hosted::RunBoot([] {
    board::BoardInstance instance;
    ASSERT_TRUE(board::InstallBoard("demo", &instance));
  });
  // An ASSERT inside the boot lambda leaves just the lambda, so a board that failed to install
  // shows up here as well.
  gfx::Bitmap* logo = LoadBitmapByFvFile(&gPostLogoFileGuid, 1, 0);
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(CachedBitmapWidth(logo), 200);
  EXPECT_EQ(CachedBitmapHeight(logo), 76);
  const UINTN decodes = ImageCacheDecodeCount();
  EXPECT_EQ(LoadBitmapByFvFile(&gPostLogoFileGuid, 1, 0), logo);
  EXPECT_EQ(ImageCacheDecodeCount(), decodes);
}

TEST_F(ImageCacheTest, PngFilesByNameKeepTheirAlphaAndADamagedOneGivesThePngPlaceholder) {
  // The placeholder: a 2 x 1 palette file; the icon: half-transparent red over a clear pixel.
  tools::PngPicture placeholder;
  placeholder.width = 2;
  placeholder.height = 1;
  placeholder.colour = tools::PngColour::Palette;
  placeholder.samples = {0, 1};
  // Red, green, blue triples: sample 0 picks (0, 200, 0) and sample 1 picks (0, 0, 200), which
  // read back as 0xFF00C800 and 0xFF0000C8 at the end of the test.
  placeholder.palette = {0, 200, 0, 0, 0, 200};
  tools::PngPicture icon;
  icon.width = 2;
  icon.height = 1;
  icon.samples = {255, 0, 0, 128, 0, 0, 0, 0};
  const tools::Bytes iconPng = tools::EncodePng(icon);
  MountVolume({{"invalid.png", tools::EncodePng(placeholder)},
               {"icon.png", iconPng},
               {"broken.png", tools::WithBadCrc(iconPng, "IDAT")}});

  const UINTN decodes = ImageCacheDecodeCount();
  gfx::Bitmap* shown = LoadBitmapByFileName(u"file://icon.png");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(CachedBitmapWidth(shown), 2);
  // Red is scaled by alpha: 255 x 128 / 255 = 128, so both the alpha and the red byte are 0x80.
  EXPECT_EQ(*shown->getAddr32(0, 0), 0x80800000u);  // premultiplied
  EXPECT_EQ(*shown->getAddr32(1, 0), 0u);
  EXPECT_FALSE(shown->isOpaque());
  EXPECT_EQ(LoadBitmapByFileName(u"file://icon.png"), shown);
  EXPECT_EQ(ImageCacheDecodeCount(), decodes + 1);

  gfx::Bitmap* stand = LoadBitmapByFileName(u"file://broken.png");
  ASSERT_NE(stand, nullptr);
  EXPECT_NE(stand, shown);
  EXPECT_EQ(CachedBitmapWidth(stand), 2);
  EXPECT_EQ(*stand->getAddr32(0, 0), 0xFF00C800u);
  EXPECT_EQ(*stand->getAddr32(1, 0), 0xFF0000C8u);
}

TEST_F(ImageCacheTest, TheBoardsCursorsComeAsTransparentPngImages) {
  hosted::RunBoot([] {
    board::BoardInstance instance;
    ASSERT_TRUE(board::InstallBoard("demo", &instance));
  });
  // These indices lie past both grouped runs, so they take the plain member's route.
  for (UINT16 index : {2560, 2561}) {
    gfx::Bitmap* cursor = LoadBitmapByFvFile(&gUiResourcesFileGuid, 1, index);
    ASSERT_NE(cursor, nullptr) << index;
    EXPECT_EQ(CachedBitmapWidth(cursor), 32) << index;
    EXPECT_EQ(CachedBitmapHeight(cursor), 32) << index;
    EXPECT_FALSE(cursor->isOpaque()) << index;
    EXPECT_EQ(*cursor->getAddr32(31, 31), 0u) << index;  // the far corner is clear
  }
}

TEST_F(ImageCacheTest, AReplacedPixelImageLivesWhileAControlShowsIt) {
  std::vector<uint32_t> red(4 * 3, 0xFFFF0000u), blue(4 * 3, 0xFF0000FFu);
  gfx::Bitmap* first = LoadBitmapFromBuffer(red.data(), red.size() * 4, 4, 3, u"screen");
  ASSERT_NE(first, nullptr);
  // This reference keeps the first bitmap alive when the next store under the same name pushes it
  // out of the cache.
  RetainCachedBitmap(first);  // a control shows it
  gfx::Bitmap* second = LoadBitmapFromBuffer(blue.data(), blue.size() * 4, 4, 3, u"screen");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(*first->getAddr32(3, 2), 0xFFFF0000u);  // still there for its control
  EXPECT_EQ(*second->getAddr32(3, 2), 0xFF0000FFu);
  // Gives up the last reference, so first must not be touched from here on.
  ReleaseCachedBitmap(first);  // freed now; the sanitizer sees any later use
  // The pair brings the count back to the cache's own reference, which must be enough to keep the
  // image.
  RetainCachedBitmap(second);
  ReleaseCachedBitmap(second);
  EXPECT_EQ(*second->getAddr32(0, 0), 0xFF0000FFu);  // the key's current image stays
  // Too few bytes for the size given, or no size: nothing is stored.
  EXPECT_EQ(LoadBitmapFromBuffer(blue.data(), 4 * 3 * 4 - 1, 4, 3, u"short"), nullptr);
  // The 48 bytes would suit 4 x 3, so the zero width is what refuses this one; the call before it
  // is one byte short, 47 of 48.
  EXPECT_EQ(LoadBitmapFromBuffer(blue.data(), 48, 0, 3, u"short"), nullptr);
}

TEST_F(ImageCacheTest, PixelImagesPastTheSizeCapAreNotStored) {
  // At most 16384 pixels a side and 2^24 in all, as for decoded pictures.
  struct Case {
    INT32 width, height;
    // 8192 x 2048 is exactly 2^24 and passes; one more row exceeds the total although both sides
    // are within 16384. The cases share one name, so a refused image must give null and not the
    // picture stored before it.
    bool stored;
  } cases[] = {{16384, 1, true}, {16385, 1, false}, {1, 16385, false}, {8192, 2048, true}, {8192, 2049, false}};
  for (const Case& c : cases) {
    // The buffer is always full size, so a refusal comes from the cap and not from missing bytes.
    std::vector<uint32_t> pixels(size_t(c.width) * size_t(c.height), 0xFF336699u);
    gfx::Bitmap* bitmap = LoadBitmapFromBuffer(pixels.data(), pixels.size() * 4, c.width, c.height, u"big");
    EXPECT_EQ(bitmap != nullptr, c.stored) << c.width << " x " << c.height;
    // The last pixel of the last row shows that the copy reached the end of the buffer.
    if (bitmap != nullptr) { EXPECT_EQ(*bitmap->getAddr32(c.width - 1, c.height - 1), 0xFF336699u); }
  }
}

}  // namespace
