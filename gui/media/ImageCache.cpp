/*
 * Decodes images from port files, firmware volume files, the image resource protocol and raw pixel
 * buffers, and caches the bitmaps in three tables, one for each kind of key. A load by name or
 * file looks in its table first and decodes on a miss; a load from a buffer copies the pixels anew
 * and replaces what the key named. A fourth table, keyed by bitmap pointer, owns the cached
 * bitmaps and deletes one when no entry names it and no control holds it. A load with no image to
 * give returns the shared placeholder. The reset deletes held bitmaps too.
 */
#include "gui/media/ImageCache.h"

#include <cstring>

#include "BoardProtocols.h"
#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/model/SetupData.h"
#include "gfx/Bitmap.h"
#include "gfx/codecs/BmpDecoder.h"
#include "gfx/codecs/ImageSize.h"
#include "gfx/codecs/JpegImageDecoder.h"
#include "gfx/codecs/PngDecoder.h"
#include "gui/media/FilePort.h"
#include "uefi/Guids.h"

static VOID FreeCachePool(VOID* Pointer) { FreePoolAndClear(&Pointer); }

// uthash over pool memory; a failed allocation leaves the table as it was and is reported.
#define HASH_NONFATAL_OOM 1
#define uthash_malloc(size) AllocateZeroedBuffer(size)
#define uthash_free(pointer, size) FreeCachePool(pointer)
// uthash runs this when an allocation fails, and HASH_ADD returns nothing, so the flag is the only
// sign of the failure; it must be cleared before an add and read after it.
#define uthash_nonfatal_oom(entry) (gImageCacheOutOfMemory = TRUE)
#include <uthash.h>

static BOOLEAN gImageCacheOutOfMemory = FALSE;

namespace {

constexpr UINTN kMaxNameCharacters = 255;  // names this long or longer are not taken
constexpr UINT16 kFirstGroupIndex = 2385;  // two groups of 30 images each
constexpr UINT16 kSecondGroupIndex = 2415;
constexpr UINT16 kGroupLength = 30;
constexpr UINT32 kImageGroup = 28;

// One bitmap and who holds it: the table entry that names it (while it is the current image of
// its key) and the controls that show it.
struct HeldBitmap {
  UT_hash_handle hh;
  gfx::Bitmap* Bitmap;  // key: the pointer
  UINT32 Holders;
  BOOLEAN Named;
};

// Keys: the name's characters; the file GUID and index (index 0: the file's RAW section).
struct ImageEntry {
  UT_hash_handle hh;
  // Room for 256 UTF-16 units, 512 bytes; a file key takes 18 of them, the GUID's 16 and the
  // index's 2.
  UINT8 Key[(kMaxNameCharacters + 1) * sizeof(CHAR16)];
  UINT32 KeyLength;
  gfx::Bitmap* Bitmap;
};

struct CImageCache {
  ImageEntry* ByName;
  ImageEntry* ByFile;
  ImageEntry* ByBuffer;
  HeldBitmap* Held;
  gfx::Bitmap* Placeholder;
  BOOLEAN PlaceholderTried;
  UINTN Decodes;
};

// The cache's one record, constant-initialised, so it is there from the start; its placeholder
// is decoded when a lookup first fails.
CImageCache gImageCache = {};

CImageCache* GetImageCache() { return &gImageCache; }

VOID DeleteBitmap(gfx::Bitmap* Bitmap) { delete Bitmap; }

HeldBitmap* FindHeld(gfx::Bitmap* Bitmap) {
  HeldBitmap* held = nullptr;
  HASH_FIND_PTR(GetImageCache()->Held, &Bitmap, held);
  return held;
}

VOID DropIfUnheld(HeldBitmap* Held) {
  if (Held->Holders != 0 || Held->Named) return;
  // Unlinked before it is freed, because uthash keeps its links inside the record. Callers must
  // not touch Held afterwards.
  HASH_DEL(GetImageCache()->Held, Held);
  DeleteBitmap(Held->Bitmap);
  FreePoolAndClear(&Held);
}

// A new entry for Bitmap under Key, and its holder record; false (the bitmap freed) when memory
// runs out.
BOOLEAN AddEntry(ImageEntry** Table, const VOID* Key, UINT32 KeyLength, gfx::Bitmap* Bitmap) {
  auto* entry = static_cast<ImageEntry*>(AllocateZeroedBuffer(sizeof(ImageEntry)));
  auto* held = static_cast<HeldBitmap*>(AllocateZeroedBuffer(sizeof(HeldBitmap)));
  if (entry == nullptr || held == nullptr || KeyLength > sizeof entry->Key) {
    FreePoolAndClear(&entry);
    FreePoolAndClear(&held);
    DeleteBitmap(Bitmap);
    return FALSE;
  }
  memcpy(entry->Key, Key, KeyLength);
  entry->KeyLength = KeyLength;
  entry->Bitmap = Bitmap;
  // Both keys are read from inside the records, so they must be filled in before the adds.
  held->Bitmap = Bitmap;
  held->Named = TRUE;
  gImageCacheOutOfMemory = FALSE;
  HASH_ADD(hh, *Table, Key, KeyLength, entry);
  BOOLEAN added = !gImageCacheOutOfMemory;
  if (added) {
    HASH_ADD_PTR(GetImageCache()->Held, Bitmap, held);
    if (gImageCacheOutOfMemory) {
      // Without a holder record nothing would own the bitmap, so the entry that already went in is
      // taken out again.
      HASH_DEL(*Table, entry);
      added = FALSE;
    }
  }
  if (!added) {
    FreePoolAndClear(&entry);
    FreePoolAndClear(&held);
    DeleteBitmap(Bitmap);
  }
  return added;
}

ImageEntry* FindEntry(ImageEntry* Table, const VOID* Key, UINT32 KeyLength) {
  ImageEntry* entry = nullptr;
  HASH_FIND(hh, Table, Key, KeyLength, entry);
  return entry;
}

// A bitmap of Width x Height, or null; past the decoders' bound (ImageSize.h) none.
gfx::Bitmap* NewBitmap(UINTN Width, UINTN Height) {
  if (Width == 0 || Height == 0 || !gfx::ImageSizeAllowed(Width, Height)) return nullptr;
  auto* bitmap = new gfx::Bitmap();
  if (bitmap == nullptr) return nullptr;
  bitmap->setConfig(gfx::Bitmap::ARGB8888Config, static_cast<int32_t>(Width), static_cast<int32_t>(Height));
  if (!bitmap->allocPixels()) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

gfx::Bitmap* FromBlt(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Blt, UINTN Width, UINTN Height) {
  gfx::Bitmap* bitmap = NewBitmap(Width, Height);
  if (bitmap == nullptr) return nullptr;
  for (UINTN y = 0; y < Height; ++y) {
    uint32_t* row = bitmap->getAddr32(0, static_cast<int32_t>(y));
    for (UINTN x = 0; x < Width; ++x) {
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p = Blt[y * Width + x];
      // The reserved byte is dropped and alpha set to full: red 0x12, green 0x34 and blue 0x56
      // give 0xFF123456.
      row[x] = 0xFF000000u | static_cast<uint32_t>(p.Red) << 16 | static_cast<uint32_t>(p.Green) << 8 | p.Blue;
    }
  }
  bitmap->setIsOpaque(true);
  return bitmap;
}

gfx::Bitmap* DecodeJpeg(const UINT8* Bytes, UINTN Size) {
  gfx::MemoryStream* stream = new gfx::MemoryStream(Bytes, Size);
  auto* bitmap = new gfx::Bitmap();
  gfx::CJpegImageDecoder decoder;
  const bool decoded = stream != nullptr && bitmap != nullptr &&
                       decoder.decode(stream, bitmap, gfx::CJpegImageDecoder::kDecodePixelsMode);
  gfx::SafeUnref(stream);
  if (!decoded) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

gfx::Bitmap* DecodeBmp(const UINT8* Bytes, UINTN Size) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = nullptr;
  UINTN bltSize = 0, height = 0, width = 0;
  if (EFI_ERROR(ConvertBmpToBlt(Bytes, Size, &blt, &bltSize, &height, &width))) return nullptr;
  gfx::Bitmap* bitmap = FromBlt(blt, width, height);
  FreePoolAndClear(&blt);
  return bitmap;
}

// Counts tries, not successes: failed decodes pass null through here, while a port file that does
// not open and a buffer copy are not counted.
gfx::Bitmap* Counted(gfx::Bitmap* Bitmap) {
  ++GetImageCache()->Decodes;
  return Bitmap;
}

// The file-port name of a UTF-16 name: ASCII only.
BOOLEAN NarrowName(const CHAR16* Name, char* Out, UINTN OutSize, UINTN* Length) {
  UINTN i = 0;
  for (; Name[i] != 0; ++i) {
    // One place is kept for the terminator: a 256-byte buffer takes 255 characters and refuses the
    // 256th.
    if (i + 1 >= OutSize || Name[i] >= 0x80) return FALSE;
    Out[i] = static_cast<char>(Name[i]);
  }
  Out[i] = 0;
  *Length = i;
  return TRUE;
}

gfx::Bitmap* DecodeImageFile(const char* Name) {
  FileLayerStream* stream = FileLayerOpen(Name, kFileLayerRead);
  if (stream == nullptr) return nullptr;
  gfx::Bitmap* bitmap = nullptr;
  const UINTN size = stream->Size;
  UINT8* bytes = size != 0 ? static_cast<UINT8*>(AllocateBuffer(size)) : nullptr;
  if (bytes != nullptr && FileLayerRead(stream, bytes, size) == size) bitmap = DecodeImageBytes(bytes, size);
  // The source bytes go right after the decode, so a decoder must leave a bitmap that owns its
  // pixels.
  FreePoolAndClear(&bytes);
  FileLayerClose(stream);
  return Counted(bitmap);
}

gfx::Bitmap* DecodeFvImageFile(const EFI_GUID* File) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr,
                                                                  &count, &handles))) {
    return Counted(nullptr);
  }
  VOID* section = nullptr;
  UINTN size = 0;
  gfx::Bitmap* bitmap = nullptr;
  if (!EFI_ERROR(ReadSectionFromVolumes(File, &section, &size, &count, &handles)) && section != nullptr) {
    bitmap = DecodeImageBytes(static_cast<const UINT8*>(section), size);
  }
  FreePoolAndClear(&section);
  FreePoolAndClear(&handles);
  return Counted(bitmap);
}

gfx::Bitmap* DecodeImageResource(const EFI_GUID* File, UINT16 Index) {
  VOID* found = nullptr;
  if (EFI_ERROR(PlatformServices.BootServices->LocateProtocol(&gImageResourceProtocolGuid, nullptr, &found)) ||
      found == nullptr) {
    return Counted(nullptr);
  }
  auto* protocol = static_cast<IMAGE_RESOURCE_PROTOCOL*>(found);
  UINT8* image = nullptr;
  UINTN size = 0;
  EFI_STATUS status;
  // Index 2384 is no group image: it goes to GetImage like every index outside the groups.
  if (Index >= kFirstGroupIndex && Index < kFirstGroupIndex + kGroupLength) {
    // 2386 asks for item 1 of this group; the next group starts right after item 29, so 2415 is
    // its item 0 and 2445 already goes to GetImage.
    status = protocol->GetImageByGroup(protocol, File, Index, kImageGroup, Index - kFirstGroupIndex, &image, &size);
  } else if (Index >= kSecondGroupIndex && Index < kSecondGroupIndex + kGroupLength) {
    status = protocol->GetImageByGroup(protocol, File, Index, kImageGroup, Index - kSecondGroupIndex, &image, &size);
  } else {
    status = protocol->GetImage(protocol, File, Index, &image, &size);
  }
  if (EFI_ERROR(status) || image == nullptr || size == 0) return Counted(nullptr);
  return Counted(DecodeImageBytes(image, size));
}

gfx::Bitmap* Placeholder() {
  CImageCache* cache = GetImageCache();
  if (!cache->PlaceholderTried) {
    // Set before the decode and kept on failure, so a missing placeholder is tried once and null
    // is returned from then on. The decode bypasses LoadBitmapByFileName, which would call back
    // here when it fails.
    cache->PlaceholderTried = TRUE;
    cache->Placeholder = DecodeImageFile(kPlaceholderImageName);
  }
  return cache->Placeholder;
}

VOID FreeTable(ImageEntry** Table) {
  ImageEntry* entry = nullptr;
  ImageEntry* next = nullptr;
  // HASH_ITER fetches the next entry beforehand, so the current one can be freed. The bitmaps
  // stay: their holder records own them.
  HASH_ITER(hh, *Table, entry, next) {
    HASH_DEL(*Table, entry);
    FreePoolAndClear(&entry);
  }
  *Table = nullptr;
}

}  // namespace

gfx::Bitmap* DecodePngImage(const UINT8* Bytes, UINTN Size) {
  auto* bitmap = new gfx::Bitmap();
  if (bitmap == nullptr) return nullptr;
  if (gfx::DecodePng(Bytes, Size, bitmap) != gfx::PngResult::Decoded) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

gfx::Bitmap* DecodeImageBytes(const UINT8* Bytes, UINTN Size) {
  static constexpr UINT8 kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (Bytes == nullptr || Size == 0) return nullptr;
  // Lengths are tested before the signature bytes are read. Anything that is neither JPEG nor PNG
  // goes to the BMP converter, which decides whether it is an image.
  if (Size >= 3 && Bytes[0] == 0xFF && Bytes[1] == 0xD8 && Bytes[2] == 0xFF) return DecodeJpeg(Bytes, Size);
  if (Size >= sizeof kPngSignature && memcmp(Bytes, kPngSignature, sizeof kPngSignature) == 0) {
    return DecodePngImage(Bytes, Size);
  }
  return DecodeBmp(Bytes, Size);
}

gfx::Bitmap* LoadBitmapByFileName(const CHAR16* Name) {
  if (Name == nullptr) return Placeholder();
  char narrow[kMaxNameCharacters + 1];
  UINTN length = 0;
  if (!NarrowName(Name, narrow, sizeof narrow, &length) || length == 0) return Placeholder();
  if (ImageEntry* entry = FindEntry(GetImageCache()->ByName, narrow, static_cast<UINT32>(length))) return entry->Bitmap;
  gfx::Bitmap* bitmap = DecodeImageFile(narrow);
  // AddEntry has freed the bitmap when it returns false, so it must not be used here. Failures are
  // not cached: the next call with this name tries the file again.
  if (bitmap == nullptr || !AddEntry(&GetImageCache()->ByName, narrow, static_cast<UINT32>(length), bitmap)) {
    return Placeholder();
  }
  return bitmap;
}

gfx::Bitmap* LoadBitmapByFvFile(const EFI_GUID* File, UINT32 Flag, UINT32 Index) {
  (void)Flag;
  // Refused before the narrowing: 0x10000 would turn into index 0 and fetch the file's section
  // instead.
  if (File == nullptr || Index > 0xFFFF) return Placeholder();
  UINT8 key[sizeof(EFI_GUID) + sizeof(UINT16)];
  memcpy(key, File, sizeof(EFI_GUID));
  const UINT16 index = static_cast<UINT16>(Index);
  memcpy(key + sizeof(EFI_GUID), &index, sizeof index);
  if (ImageEntry* entry = FindEntry(GetImageCache()->ByFile, key, sizeof key)) return entry->Bitmap;
  gfx::Bitmap* bitmap = index != 0 ? DecodeImageResource(File, index) : DecodeFvImageFile(File);
  if (bitmap == nullptr || !AddEntry(&GetImageCache()->ByFile, key, sizeof key, bitmap)) return Placeholder();
  return bitmap;
}

gfx::Bitmap* LoadBitmapFromBuffer(const VOID* Buffer, UINTN Size, INT32 Width, INT32 Height, const CHAR16* Name) {
  if (Buffer == nullptr || Size == 0 || Name == nullptr || Width <= 0 || Height <= 0) return Placeholder();
  UINTN length = 0;
  while (Name[length] != 0 && length <= kMaxNameCharacters) ++length;
  // The scan stops at 256, so an overlong name is refused without being read to its end; 255
  // characters make a key of 510 bytes, which fits the entry.
  if (length == 0 || length > kMaxNameCharacters) return Placeholder();
  const UINTN rowBytes = static_cast<UINTN>(Width) * 4;
  // Division keeps the check free of overflow: at Width 100 a row is 400 bytes, so 4000 bytes
  // allow a Height of 10 at most.
  if (Size / rowBytes < static_cast<UINTN>(Height)) return Placeholder();
  gfx::Bitmap* bitmap = NewBitmap(static_cast<UINTN>(Width), static_cast<UINTN>(Height));
  if (bitmap == nullptr) return Placeholder();
  for (INT32 y = 0; y < Height; ++y) {
    UINT32* row = bitmap->getAddr32(0, y);
    // Copied row by row through getAddr32, so the bitmap's row stride need not equal the source's.
    memcpy(row, static_cast<const UINT8*>(Buffer) + static_cast<UINTN>(y) * rowBytes, rowBytes);
    // Pixels from outside carry the frame buffer's reserved byte, not an alpha: they are opaque.
    for (INT32 x = 0; x < Width; ++x) row[x] |= 0xFF000000u;
  }
  const UINT32 keyLength = static_cast<UINT32>(length * sizeof(CHAR16));
  if (ImageEntry* entry = FindEntry(GetImageCache()->ByBuffer, Name, keyLength)) {
    // The image the key named before lives on while a control still shows it.
    auto* held = static_cast<HeldBitmap*>(AllocateZeroedBuffer(sizeof(HeldBitmap)));
    // When memory runs out here or in the add below, the key keeps its earlier image, and that is
    // returned in place of the placeholder.
    if (held == nullptr) {
      DeleteBitmap(bitmap);
      return entry->Bitmap;
    }
    held->Bitmap = bitmap;
    held->Named = TRUE;
    gImageCacheOutOfMemory = FALSE;
    // The new bitmap is registered before the old one is let go, so a failure leaves the entry
    // naming a live bitmap.
    HASH_ADD_PTR(GetImageCache()->Held, Bitmap, held);
    if (gImageCacheOutOfMemory) {
      FreePoolAndClear(&held);
      DeleteBitmap(bitmap);
      return entry->Bitmap;
    }
    if (HeldBitmap* old = FindHeld(entry->Bitmap)) {
      // A bitmap without holders is deleted now, else by its last release. A caller that kept the
      // earlier pointer without retaining it has lost it after this call.
      old->Named = FALSE;
      DropIfUnheld(old);
    }
    entry->Bitmap = bitmap;
    return bitmap;
  }
  if (!AddEntry(&GetImageCache()->ByBuffer, Name, keyLength, bitmap)) return Placeholder();
  return bitmap;
}

INT32 CachedBitmapWidth(const gfx::Bitmap* Bitmap) { return Bitmap != nullptr ? Bitmap->width() : 0; }
INT32 CachedBitmapHeight(const gfx::Bitmap* Bitmap) { return Bitmap != nullptr ? Bitmap->height() : 0; }

VOID RetainCachedBitmap(gfx::Bitmap* Bitmap) {
  if (Bitmap == nullptr) return;
  // The placeholder has no holder record, so retaining or releasing it changes nothing.
  if (HeldBitmap* held = FindHeld(Bitmap)) ++held->Holders;
}

VOID ReleaseCachedBitmap(gfx::Bitmap* Bitmap) {
  if (Bitmap == nullptr) return;
  HeldBitmap* held = FindHeld(Bitmap);
  // Surplus releases stop here, before the unsigned count could wrap below zero.
  if (held == nullptr || held->Holders == 0) return;
  --held->Holders;
  DropIfUnheld(held);
}

UINTN ImageCacheDecodeCount() { return GetImageCache()->Decodes; }

VOID ResetImageCacheState() {
  CImageCache* cache = GetImageCache();
  FreeTable(&cache->ByName);
  FreeTable(&cache->ByFile);
  FreeTable(&cache->ByBuffer);
  HeldBitmap* held = nullptr;
  HeldBitmap* next = nullptr;
  HASH_ITER(hh, cache->Held, held, next) {
    // Holder counts are not looked at: every bitmap left in the table goes, so a pointer kept past
    // the reset is dead.
    HASH_DEL(cache->Held, held);
    DeleteBitmap(held->Bitmap);
    FreePoolAndClear(&held);
  }
  // The placeholder is no table entry: its own bitmap.
  DeleteBitmap(cache->Placeholder);
  // Also clears PlaceholderTried and the decode count, so the next failed lookup decodes the
  // placeholder anew.
  gImageCache = {};
  gImageCacheOutOfMemory = FALSE;
}
