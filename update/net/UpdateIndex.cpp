/*
 * Turns the tagged text of an update index into a fixed table of releases whose texts live in pool
 * memory. AnalyzeIdx walks the text tag by tag and hands the rest of the text from a tag on to
 * ParseReleaseDate or GetPath, which read no further than the end of that line; GetPath leaves the
 * cutting and widening to SplitPathName. The search helpers take a length instead of relying on a
 * terminator and return that length for "not found", so a caller compares the result with the
 * bound it passed in. Each table entry owns its two texts.
 */
#include "update/net/UpdateIndex.h"

#include "engine/base/BaseLib.h"

namespace {

// The first Pattern in Text[From, Length), or Length.
UINTN Find(const CHAR8* Text, UINTN Length, UINTN From, const CHAR8* Pattern) {
  UINTN n = 0;
  while (Pattern[n] != 0) ++n;
  // Adding n to at, rather than subtracting it from Length, keeps a pattern longer than the text
  // from wrapping the unsigned bound: the loop then does not run.
  for (UINTN at = From; at + n <= Length; ++at) {
    UINTN i = 0;
    while (i < n && Text[at + i] == Pattern[i]) ++i;
    if (i == n) return at;
  }
  return Length;
}

UINTN LineEnd(const CHAR8* Text, UINTN Length, UINTN From) {
  UINTN at = From;
  while (at < Length && Text[at] != '\n') ++at;
  return at;
}

UINTN SkipBlanks(const CHAR8* Text, UINTN Length, UINTN At) {
  while (At < Length && (Text[At] == ' ' || Text[At] == '\t')) ++At;
  return At;
}

// The leading decimal digits of Text[At, End), saturating; none give 0.
UINT64 Number(const CHAR8* Text, UINTN At, UINTN End) {
  UINT64 value = 0;
  for (; At < End && Text[At] >= '0' && Text[At] <= '9'; ++At) {
    UINT64 digit = static_cast<UINT64>(Text[At] - '0');
    // The test comes before the multiplication, so the value cannot wrap; once at the maximum it
    // stays there for every further digit.
    value = value > (~0ull - digit) / 10 ? ~0ull : value * 10 + digit;
  }
  return value;
}

CHAR16* Widen(const CHAR8* Text, UINTN Length) {
  CHAR16* wide = static_cast<CHAR16*>(AllocateBuffer((Length + 1) * sizeof(CHAR16)));
  if (wide == nullptr) return nullptr;
  // Going through UINT8 keeps a byte above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not
  // 0xFFE9.
  for (UINTN i = 0; i < Length; ++i) wide[i] = static_cast<UINT8>(Text[i]);
  wide[Length] = 0;
  return wide;
}

CHAR16* Duplicate(const CHAR16* Text) {
  if (Text == nullptr) return nullptr;
  UINTN n = 0;
  while (Text[n] != 0) ++n;
  CHAR16* copy = static_cast<CHAR16*>(AllocateBuffer((n + 1) * sizeof(CHAR16)));
  if (copy != nullptr)
    for (UINTN i = 0; i <= n; ++i) copy[i] = Text[i];
  return copy;
}

}  // namespace

INTN SplitPathName(const CHAR8* Path, UINTN Length, CHAR8 Separator, CHAR16** Directory, CHAR16** Name) {
  // Length stands for "no separator", as no index reaches it; the directory is then empty and the
  // whole text is the name. For "\fw\a.bin" last is 3, which gives "\fw" and "a.bin".
  UINTN last = Length;
  for (UINTN i = 0; i < Length; ++i)
    if (Path[i] == Separator) last = i;
  UINTN nameStart = last == Length ? 0 : last + 1;
  UINTN directoryLength = last == Length ? 0 : last;
  UINTN nameLength = Length - nameStart;
  // Only the CR of a CR LF line end goes; a bare LF keeps every character of the name.
  if (nameLength > 0 && Path[nameStart + nameLength - 1] == '\r') --nameLength;
  CHAR16* directory = Widen(Path, directoryLength);
  CHAR16* name = Widen(Path + nameStart, nameLength);
  if (directory == nullptr || name == nullptr) {
    FreePoolAndClear(&directory);
    FreePoolAndClear(&name);
    return -1;
  }
  *Directory = directory;
  *Name = name;
  return 0;
}

VOID ParseReleaseDate(const CHAR8* Text, UINTN Length, IndexEntry* Entry) {
  UINTN end = LineEnd(Text, Length, 0);
  constexpr UINTN kTag = 14;  // "<release-date>"
  UINTN at = SkipBlanks(Text, end, end < kTag ? end : kTag);
  UINTN slash = Find(Text, end, at, "/");
  if (slash == end) return;
  Entry->ReleaseDate.Day = static_cast<UINT8>(Number(Text, at, slash));
  at = slash + 1;
  slash = Find(Text, end, at, "/");
  if (slash == end) return;
  Entry->ReleaseDate.Month = static_cast<UINT8>(Number(Text, at, slash));
  // 2000 + 48 is 2048, a multiple of 256, so the low byte is the year less 2000: 2024 gives 2072,
  // and its low byte is 24.
  Entry->ReleaseDate.Year = static_cast<UINT16>((Number(Text, slash + 1, end) + 48) & 0xFF);
}

VOID GetPath(const CHAR8* Text, UINTN Length, IndexEntry* Entry) {
  UINTN end = LineEnd(Text, Length, 0);
  CHAR8 separator = '\\';
  UINTN start = Find(Text, end, 0, "\\");
  if (start == end) {
    separator = '/';
    start = Find(Text, end, 0, "/");
    if (start == end) return;
  }
  CHAR16* directory = nullptr;
  CHAR16* name = nullptr;
  if (SplitPathName(Text + start, end - start, separator, &directory, &name) != 0) return;
  // The old texts go only after the split has succeeded, so a failed allocation leaves the entry
  // as it was.
  FreePoolAndClear(&Entry->ROMPath);
  FreePoolAndClear(&Entry->Name);
  Entry->ROMPath = directory;
  Entry->Name = name;
}

VOID AnalyzeIdx(const CHAR8* Text, UINTN Length, IndexEntry** Table, UINT8* Count) {
  *Count = 0;
  IndexEntry* table = static_cast<IndexEntry*>(AllocateZeroedBuffer(kIndexEntryCount * sizeof(IndexEntry)));
  *Table = table;
  if (table == nullptr) return;
  table[0].Version = kIndexNoVersion;
  UINTN cursor = 0;
  UINTN i = 0;
  for (; i < kIndexEntryCount; ++i) {
    UINTN version = Find(Text, Length, cursor, "<version>");
    if (version == Length) break;
    UINTN at = SkipBlanks(Text, Length, version + 9);
    UINT64 value = Number(Text, at, LineEnd(Text, Length, at));
    UINTN date = Find(Text, Length, version, "<release-date>");
    // A release without its date or path ends the parsing, so i counts the complete releases
    // before it and table[i] stays unwritten.
    if (date == Length) break;
    UINTN path = Find(Text, Length, date, "<path>");
    if (path == Length) break;
    IndexEntry entry{};
    entry.Version = value;
    ParseReleaseDate(Text + date, Length - date, &entry);
    GetPath(Text + path, Length - path, &entry);
    FreePoolAndClear(&table[i].Name);
    FreePoolAndClear(&table[i].ROMPath);
    table[i] = entry;
    cursor = path;
  }
  *Count = static_cast<UINT8>(i);
  // The summary: version and file of the same, highest complete release.
  UINTN best = 0;
  for (UINTN k = 1; k < i; ++k)
    if (table[k].Version > table[best].Version) best = k;
  if (i == 0) {
    table[0].Version = kIndexNoVersion;
  } else if (best != 0) {
    table[0].Version = table[best].Version;
    table[0].ReleaseDate = table[best].ReleaseDate;
    // Entry 0 gets its own copies because the best entry keeps its texts; sharing the pointers
    // would make FreeIndexTable free them twice.
    CHAR16* name = Duplicate(table[best].Name);
    CHAR16* path = Duplicate(table[best].ROMPath);
    FreePoolAndClear(&table[0].Name);
    FreePoolAndClear(&table[0].ROMPath);
    table[0].Name = name;
    table[0].ROMPath = path;
  }
}

VOID FreeIndexTable(IndexEntry** Table) {
  if (*Table == nullptr) return;
  // All entries are walked, not just the counted ones: the table was allocated zeroed, so an
  // unused entry holds null texts.
  for (UINTN i = 0; i < kIndexEntryCount; ++i) {
    FreePoolAndClear(&(*Table)[i].Name);
    FreePoolAndClear(&(*Table)[i].ROMPath);
  }
  FreePoolAndClear(Table);
}
