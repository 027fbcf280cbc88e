// The system's languages: one row per code of "PlatformLangCodes", in the variable's order. The
// platform-language setting (variable index 1) is shown to the pages as a row index of it.
#pragma once

#include "uefi/HiiPackages.h"

struct LanguageEntry {
  CHAR8* AsciiCode;            // owned
  CHAR16* WideCode;            // owned
  CHAR16* Name;                // owned: string 1 of the driver's package in this language; null when missing
  EFI_STRING_ID NameStringId;  // the id under which Name was added to the driver's package in every
                               // language; 0xFFFF when it could not be added
};

struct LanguageTableRecord {
  UINTN Count;
  LanguageEntry* Rows;
};

extern LanguageTableRecord LanguageTable;

// Builds the table from "PlatformLangCodes"; without it, one row of "PlatformLang"; without that
// too, one row "en-US". Empty codes of the list are skipped. A table built before is freed first.
VOID BuildLanguageTable();
// Frees every row and empties the table.
VOID FreeLanguageTable();
