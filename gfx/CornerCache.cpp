/*
 * Keeps copies of rasterised corner spans in a fixed table of entries, so that a repeated shape
 * can be answered from memory. A lookup scans the table by hash, then by the full key, and hands
 * out pointers into the entry's own block. Storing evicts by last use until both a free entry and
 * enough byte budget exist. Lookups and stores share one tick counter, which orders entries by
 * age, and the byte total must follow every block stored or dropped.
 */
#include "gfx/CornerCache.h"

#include <cstring>

namespace gfx {

namespace {

// One kept band: its key and one block holding its rows, then its spans.
struct Entry {
  CornerKey key;
  uint64_t hash;
  uint64_t lastUse;
  void* block;  // null when the entry is free
  size_t bytes;
  int32_t rowCount;
  int32_t spanCount;
};

Entry gEntries[kCornerCacheEntries] = {};
size_t gBytes = 0;
uint64_t gTick = 0;
uint64_t gHits = 0;

uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

// Hashes field by field, so padding bytes in the key never count. The clip's halves pass through
// uint32_t first: a left of -1 would otherwise sign-extend and swamp top.
uint64_t HashKey(const CornerKey& k) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int32_t i = 0; i < CornerKey::Points; ++i) {
    h = Mix(h, uint64_t(k.points[i].x));
    h = Mix(h, uint64_t(k.points[i].y));
    h = Mix(h, uint64_t(uint8_t(k.tags[i])));
  }
  h = Mix(h, uint64_t(uint32_t(k.clip.left)) | uint64_t(uint32_t(k.clip.top)) << 32);
  return Mix(h, uint64_t(uint32_t(k.clip.right)) | uint64_t(uint32_t(k.clip.bottom)) << 32);
}

bool SameKey(const CornerKey& a, const CornerKey& b) {
  for (int32_t i = 0; i < CornerKey::Points; ++i) {
    if (a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y || a.tags[i] != b.tags[i]) return false;
  }
  return a.clip.left == b.clip.left && a.clip.top == b.clip.top && a.clip.right == b.clip.right &&
         a.clip.bottom == b.clip.bottom;
}

void Drop(Entry* e) {
  Release(e->block);
  gBytes -= e->bytes;
  *e = Entry{};
}

}  // namespace

bool FindCornerSpans(const CornerKey& key, KeptSpans* out) {
  const uint64_t hash = HashKey(key);
  for (Entry& e : gEntries) {
    // The hash only rejects quickly; equal hashes still need the full comparison.
    if (e.block == nullptr || e.hash != hash || !SameKey(e.key, key)) continue;
    e.lastUse = ++gTick;
    ++gHits;
    out->rows = static_cast<const KeptRow*>(e.block);
    out->rowCount = e.rowCount;
    // Spans start right after the last row, the layout KeepCornerSpans writes.
    out->spans = reinterpret_cast<const FT_Span*>(out->rows + e.rowCount);
    return true;
  }
  return false;
}

void KeepCornerSpans(const CornerKey& key, const KeptRow* rows, int32_t rowCount, const FT_Span* spans,
                     int32_t spanCount) {
  if (rowCount < 0 || spanCount < 0) return;
  const size_t rowBytes = sizeof(KeptRow) * size_t(rowCount), bytes = rowBytes + sizeof(FT_Span) * size_t(spanCount);
  if (bytes > kCornerEntryBytes) return;
  // The least recently used give way until the band fits in an entry and in the budget.
  for (;;) {
    Entry* free = nullptr;
    Entry* oldest = nullptr;
    for (Entry& e : gEntries) {
      if (e.block == nullptr) {
        if (free == nullptr) free = &e;
      } else if (oldest == nullptr || e.lastUse < oldest->lastUse) {
        oldest = &e;
      }
    }
    // With 250000 bytes held, a 20000-byte band exceeds the budget of 262144, so the oldest
    // entries go until at most 242144 remain. An entry's limit is an eighth of the budget, so this
    // ends.
    if (free != nullptr && gBytes + bytes <= kCornerCacheBytes) {
      // A band without rows or spans still gets one byte, because a null block marks a free entry.
      void* block = Allocate(bytes == 0 ? 1 : bytes);
      if (block == nullptr) return;
      if (rowBytes != 0) std::memcpy(block, rows, rowBytes);
      if (spanCount != 0) std::memcpy(static_cast<uint8_t*>(block) + rowBytes, spans, bytes - rowBytes);
      free->key = key;
      free->hash = HashKey(key);
      free->lastUse = ++gTick;
      free->block = block;
      free->bytes = bytes;
      free->rowCount = rowCount;
      free->spanCount = spanCount;
      gBytes += bytes;
      return;
    }
    if (oldest == nullptr) return;
    Drop(oldest);
  }
}

void FreeCornerCache() {
  for (Entry& e : gEntries) {
    if (e.block != nullptr) Drop(&e);
  }
  gBytes = 0;
  gTick = 0;
  gHits = 0;
}

CornerCacheStats GetCornerCacheStats() {
  CornerCacheStats s = {0, gBytes, gHits};
  for (const Entry& e : gEntries) s.entries += e.block != nullptr;
  return s;
}

}  // namespace gfx
