/*
 * Makes typefaces from font bytes through FreeType, renders their glyphs into a cache, and tears
 * the kit's state down. The FreeType library is created on first need with the kit's allocator.
 * Live typefaces sit in a linked list so that the teardown can detach those still held. Glyphs are
 * keyed by typeface id, size, code point and anti-aliasing, and stay cached until a purge, even
 * past the end of their typeface.
 */
#include "gfx/Typeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <cstring>

#include "gfx/CornerCache.h"
#include "gfx/DrawObserver.h"
#include "gfx/Glyphs.h"
#include "gfx/Kit.h"
#include "gfx/Math.h"
#include "gfx/Pixels.h"

namespace gfx {

// One hinting mode for every glyph the kit loads: the auto-hinter at its normal strength, which
// snaps stems and advances to whole pixels and reports the lsb/rsb deltas text measurement adds.
static constexpr FT_Int32 LoadFlags = FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_NORMAL;

static constexpr uint32_t GlyphBuckets = 256;

static FT_Library gLibrary = nullptr;
// Static because the library keeps a pointer to it for its whole life.
static FT_MemoryRec_ gMemory = {};
static Typeface* gDefaultTypeface = nullptr;
static uint32_t gNextFaceId = 0;
static CachedGlyph* gGlyphs[GlyphBuckets] = {};
static Typeface* gTypefaces = nullptr;
static const DrawObserver* gDrawObserver = nullptr;

void SetDrawObserver(const DrawObserver* observer) { gDrawObserver = observer; }
const DrawObserver* GetDrawObserver() { return gDrawObserver; }

static void* FtAlloc(FT_Memory, long size) { return Reallocate(nullptr, size_t(size)); }
static void FtFree(FT_Memory, void* block) { Release(block); }
static void* FtRealloc(FT_Memory, long, long newSize, void* block) { return Reallocate(block, size_t(newSize)); }

void* GetFreeTypeLibrary() {
  if (gLibrary != nullptr) return gLibrary;
  gMemory.user = nullptr;
  gMemory.alloc = FtAlloc;
  gMemory.free = FtFree;
  gMemory.realloc = FtRealloc;
  FT_Library library = nullptr;
  if (FT_New_Library(&gMemory, &library) != 0) return nullptr;
  // FT_New_Library registers no modules itself; without this no font format could be opened.
  FT_Add_Default_Modules(library);
  gLibrary = library;
  return gLibrary;
}

int32_t TextSizeTo26Dot6(float size) {
  // 12 becomes 768. Anything under one pixel, such as 0.5 (32), is raised to 64.
  int32_t s = RoundToInt(double(size) * 64);
  return s < 64 ? 64 : s;
}

Typeface::~Typeface() {
  // The face before the bytes it reads (a borrowed block is its owner's to free, after this).
  if (face_ != nullptr) FT_Done_Face(static_cast<FT_Face>(face_));
  Release(bytes_);
  // A typeface detached by the teardown has null links and is not the head, so it leaves a newer
  // list alone.
  if (previous_ != nullptr)
    previous_->next_ = next_;
  else if (gTypefaces == this)
    gTypefaces = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
}

// A face over bytes; owned is the copy the face frees (null when the bytes are borrowed), freed
// here too when no face comes of them.
Typeface* Typeface::MakeOver(const uint8_t* bytes, size_t length, uint8_t* owned) {
  FT_Face face = nullptr;
  // FreeType does not copy the bytes; they must stay in place until the face is done.
  if (FT_New_Memory_Face(gLibrary, bytes, FT_Long(length), 0, &face) != 0) {
    Release(owned);
    return nullptr;
  }
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  Typeface* tf = new Typeface();
  if (tf == nullptr) {
    FT_Done_Face(face);
    Release(owned);
    return nullptr;
  }
  tf->face_ = face;
  tf->bytes_ = owned;
  // Ids start at 1, since 0 marks a detached typeface. Keying glyphs by id rather than address
  // keeps a new typeface at a reused address from finding old glyphs.
  tf->id_ = ++gNextFaceId;
  tf->next_ = gTypefaces;
  if (gTypefaces != nullptr) gTypefaces->previous_ = tf;
  gTypefaces = tf;
  return tf;
}

Typeface* Typeface::MakeFromStream(Stream* stream) {
  if (stream == nullptr || GetFreeTypeLibrary() == nullptr) return nullptr;
  size_t length = stream->getLength();
  // FreeType takes the length as a signed long, so one that turns negative is refused.
  if (length == 0 || long(length) < 0) return nullptr;
  uint8_t* bytes = static_cast<uint8_t*>(Allocate(length));
  if (bytes == nullptr) return nullptr;
  // Exact sizes only: a short read is a failure.
  if (!stream->rewind() || stream->read(bytes, length) != length) {
    Release(bytes);
    return nullptr;
  }
  // The typeface owns this copy, so the stream is not needed afterwards.
  return MakeOver(bytes, length, bytes);
}

Typeface* Typeface::MakeFromBorrowedBytes(const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0 || long(length) < 0 || GetFreeTypeLibrary() == nullptr) return nullptr;
  return MakeOver(static_cast<const uint8_t*>(bytes), length, nullptr);
}

Typeface* Typeface::RefDefault() { return SafeRef(gDefaultTypeface); }

void Typeface::SetDefault(Typeface* face) {
  // Reference first, release second, in case face is already the default.
  SafeRef(face);
  SafeUnref(gDefaultTypeface);
  gDefaultTypeface = face;
}

bool Typeface::selectSize(int32_t size26Dot6) {
  if (face_ == nullptr) return false;
  if (size_ == size26Dot6) return true;
  // At 72 dpi a point is a pixel, so 768 asks for 12 pixels; width 0 means the same as the height.
  if (FT_Set_Char_Size(static_cast<FT_Face>(face_), 0, size26Dot6, 72, 72) != 0) return false;
  // Recorded only on success. The early return above trusts it, so the face's size must not be
  // changed elsewhere.
  size_ = size26Dot6;
  return true;
}

static uint32_t GlyphHash(uint32_t faceId, int32_t size, uint32_t codePoint) {
  uint32_t h = faceId * 0x9E3779B1u ^ uint32_t(size) * 0x85EBCA77u ^ codePoint * 0xC2B2AE3Du;
  // The modulo keeps just the low 8 bits, so the shift folds higher ones into them. Anti-aliasing
  // is not hashed: both forms share a bucket and FindGlyph's comparison tells them apart.
  return (h ^ (h >> 15)) % GlyphBuckets;
}

// The result belongs to the cache and is valid until PurgeGlyphCache. Failures are not cached, so
// the next call tries again.
const CachedGlyph* FindGlyph(Typeface* tf, int32_t size, uint32_t codePoint, bool antiAlias) {
  if (tf == nullptr || tf->face() == nullptr) return nullptr;
  uint32_t bucket = GlyphHash(tf->uniqueId(), size, codePoint);
  for (CachedGlyph* g = gGlyphs[bucket]; g != nullptr; g = g->next) {
    if (g->faceId == tf->uniqueId() && g->size == size && g->codePoint == codePoint && g->antiAlias == antiAlias) {
      return g;
    }
  }
  if (!tf->selectSize(size)) return nullptr;
  FT_Face face = static_cast<FT_Face>(tf->face());
  // A code point the font lacks gives index 0, the font's missing-glyph shape, not a failure.
  FT_UInt index = FT_Get_Char_Index(face, codePoint);
  if (FT_Load_Glyph(face, index, LoadFlags) != 0) return nullptr;
  FT_GlyphSlot slot = face->glyph;
  if (FT_Render_Glyph(slot, antiAlias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return nullptr;
  const FT_Bitmap& bm = slot->bitmap;
  size_t pixels = size_t(bm.width) * bm.rows;
  // Header and image share one block, so a single Release frees both.
  CachedGlyph* g = static_cast<CachedGlyph*>(Allocate(sizeof(CachedGlyph) + pixels));
  if (g == nullptr) return nullptr;
  g->faceId = tf->uniqueId();
  g->size = size;
  g->codePoint = codePoint;
  g->antiAlias = antiAlias;
  g->metrics.advanceX = int32_t(slot->advance.x * 1024);  // 26.6 → 16.16
  g->metrics.lsbDelta = int32_t(slot->lsb_delta);
  g->metrics.rsbDelta = int32_t(slot->rsb_delta);
  g->metrics.width = int32_t(bm.width);
  g->metrics.height = int32_t(bm.rows);
  g->metrics.left = slot->bitmap_left;
  // FreeType counts up from the baseline to the top row; here y grows downwards, so 9 becomes -9.
  g->metrics.top = -slot->bitmap_top;
  g->image = reinterpret_cast<uint8_t*>(g + 1);
  for (uint32_t y = 0; y < bm.rows; ++y) {
    // Rows are pitch bytes apart in FreeType's bitmap, padding included, and pitch is signed; the
    // copy is packed at width bytes a row.
    const uint8_t* src = bm.buffer + ptrdiff_t(y) * bm.pitch;
    uint8_t* dst = g->image + size_t(y) * bm.width;
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      // One bit a pixel, highest bit first: x = 10 reads byte 1 with mask 0x20. Widened to 0 or
      // 255, so both modes cache one byte a pixel.
      for (uint32_t x = 0; x < bm.width; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
    } else {
      std::memcpy(dst, src, bm.width);
    }
  }
  g->next = gGlyphs[bucket];
  gGlyphs[bucket] = g;
  return g;
}

void PurgeGlyphCache() {
  for (uint32_t i = 0; i < GlyphBuckets; ++i) {
    CachedGlyph* g = gGlyphs[i];
    while (g != nullptr) {
      CachedGlyph* next = g->next;
      Release(g);
      g = next;
    }
    gGlyphs[i] = nullptr;
  }
}

void ResetGraphicsKitState() {
  // Has to go with the id counter below: ids start again at 1, and a glyph left here would answer
  // for a new typeface.
  PurgeGlyphCache();
  FreeBlurScratch();
  FreeCornerCache();
  ResetWideStores();
  // Released while the library still lives, because the destructor may have a face to end.
  SafeUnref(gDefaultTypeface);
  gDefaultTypeface = nullptr;
  // The library ends every face of it: a typeface still held forgets its own.
  for (Typeface* tf = gTypefaces; tf != nullptr;) {
    Typeface* next = tf->next_;
    // Null keeps the destructor from ending the face a second time, and makes selectSize and
    // FindGlyph fail from here on.
    tf->face_ = nullptr;
    tf->id_ = 0;
    tf->next_ = tf->previous_ = nullptr;
    tf = next;
  }
  gTypefaces = nullptr;
  if (gLibrary != nullptr) FT_Done_Library(gLibrary);
  gLibrary = nullptr;
  // Cleared only after the library is gone, which frees its memory through these callbacks.
  gMemory = {};
  gNextFaceId = 0;
  gDrawObserver = nullptr;
}

}  // namespace gfx
