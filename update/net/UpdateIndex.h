// The update index: per board model, the firmware releases the download server offers, each as
// three tagged lines ("<version>", "<release-date>" D/M/Y, "<path>" of the release's file).
#pragma once

#include "uefi/UefiSpec.h"

constexpr UINTN kIndexEntryCount = 20;
// The version entry 0 carries when the index holds no complete release.
constexpr UINT64 kIndexNoVersion = 315;

struct IndexEntry {
  CHAR8* Module_name;  // never set
  CHAR16* Name;        // file name of the release
  UINT64 Version;
  EFI_TIME ReleaseDate;  // Year = year - 2000, Month, Day; the rest 0
  CHAR16* ROMPath;       // directory of the file on the server, no trailing separator
};
static_assert(sizeof(IndexEntry) == 48);
static_assert(offsetof(IndexEntry, ReleaseDate) == 24);
static_assert(offsetof(IndexEntry, ROMPath) == 40);

// Builds the 20-entry table (pool memory, *Table, null when it cannot be allocated) from Length
// bytes of Text (not terminated) and gives the number of complete releases in *Count. Entry 0 is
// the summary: the version, directory and name of the highest complete release (315 and no path
// when there is none).
VOID AnalyzeIdx(const CHAR8* Text, UINTN Length, IndexEntry** Table, UINT8* Count);
// Day/Month/Year from the line at Text (the "<release-date>" tag), within Length bytes.
VOID ParseReleaseDate(const CHAR8* Text, UINTN Length, IndexEntry* Entry);
// ROMPath and Name from the line at Text (the "<path>" tag): the path starts at the line's first
// "\", or its first "/" when it has none; an entry with neither stays unchanged.
VOID GetPath(const CHAR8* Text, UINTN Length, IndexEntry* Entry);
// Splits Length bytes of Path at the last Separator into fresh UTF-16 copies: the directory before
// it and the name after it, less a trailing CR. 0, or -1 when a copy cannot be allocated.
INTN SplitPathName(const CHAR8* Path, UINTN Length, CHAR8 Separator, CHAR16** Directory, CHAR16** Name);
// Frees the table's texts and the table, and clears *Table.
VOID FreeIndexTable(IndexEntry** Table);
