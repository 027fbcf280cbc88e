/*
 * Builds the table of platform languages, one row per code with its ASCII and UTF-16 forms, its
 * display name and a string id for that name. BuildLanguageTable clears the old table, collects
 * the codes and adds all rows before it looks up names, because NewStringInAllLanguages walks the
 * finished table. The driver's string packages must be registered in DriverHiiHandle beforehand
 * for the names to be found.
 */
#include "engine/hii/LanguageTable.h"

#include <cstring>

#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "uefi/Guids.h"

LanguageTableRecord LanguageTable;

namespace {

constexpr EFI_STRING_ID kLanguageNameId = 1;  // each language's own name in the driver's package

BOOLEAN EndsCode(CHAR8 c) { return c == 0 || c == ';'; }

// Appends the row for Length characters of Code; a row that cannot be made is left out.
VOID AddRow(const CHAR8* Code, UINTN Length) {
  // The slot after the last counted row. Count grows only once both codes exist, so a failed row's
  // slot is reused by the next one.
  LanguageEntry* row = &LanguageTable.Rows[LanguageTable.Count];
  memset(row, 0, sizeof(*row));
  row->NameStringId = INVALID_STRING_ID;
  row->AsciiCode = static_cast<CHAR8*>(AllocateZeroedBuffer(Length + 1));
  if (row->AsciiCode == nullptr) return;
  memcpy(row->AsciiCode, Code, Length);
  row->WideCode = AsciiToWideDup(row->AsciiCode);
  if (row->WideCode == nullptr) {
    FreePoolAndClear(&row->AsciiCode);
    return;
  }
  LanguageTable.Count++;
}

}  // namespace

VOID FreeLanguageTable() {
  for (UINTN i = 0; i < LanguageTable.Count && LanguageTable.Rows != nullptr; i++) {
    FreePoolAndClear(&LanguageTable.Rows[i].AsciiCode);
    FreePoolAndClear(&LanguageTable.Rows[i].WideCode);
    FreePoolAndClear(&LanguageTable.Rows[i].Name);
  }
  FreePoolAndClear(&LanguageTable.Rows);
  // Count goes back to zero together with the rows, so freeing twice or freeing an empty table is
  // harmless.
  LanguageTable = {};
}

VOID BuildLanguageTable() {
  FreeLanguageTable();

  // The codes: "PlatformLangCodes" split at ';', else "PlatformLang" whole, else "en-US".
  CHAR8* value =
      static_cast<CHAR8*>(GetVariableAllocated(u"PlatformLangCodes", &gEfiGlobalVariableGuid, nullptr, nullptr));
  // Counts non-empty codes by the same rule as the filling loop below, so the rows cannot
  // overflow: "en-US;;fr-FR;" gives 2.
  UINTN count = 0;
  for (const CHAR8* code = value; code != nullptr && *code != 0;) {
    if (!EndsCode(*code)) count++;
    while (!EndsCode(*code)) code++;
    if (*code == ';') code++;
  }
  // A value made only of separators counts as absent and leads to the fallbacks as well.
  BOOLEAN split = count != 0;
  if (!split) {
    FreePoolAndClear(&value);
    value = static_cast<CHAR8*>(GetVariableAllocated(u"PlatformLang", &gEfiGlobalVariableGuid, nullptr, nullptr));
    if (value == nullptr || value[0] == 0) {
      FreePoolAndClear(&value);
      value = DuplicateAsciiString("en-US");
    }
    count = 1;
  }
  if (value == nullptr) return;
  LanguageTable.Rows = static_cast<LanguageEntry*>(AllocateZeroedBuffer(count * sizeof(LanguageEntry)));
  if (LanguageTable.Rows == nullptr) {
    FreePoolAndClear(&value);
    return;
  }
  if (split) {
    for (const CHAR8* code = value; *code != 0;) {
      UINTN length = 0;
      while (!EndsCode(code[length])) length++;
      if (length != 0) AddRow(code, length);
      code += length;
      if (*code == ';') code++;
    }
  } else {
    AddRow(value, strlen(value));
  }
  FreePoolAndClear(&value);

  // The names, once every row is there: each is added under one id valid in all the rows.
  for (UINTN i = 0; i < LanguageTable.Count; i++) {
    LanguageEntry* row = &LanguageTable.Rows[i];
    // Passing the row's own code keeps this look-up away from the current-language cache.
    row->Name = GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, kLanguageNameId, row->WideCode);
    // A row without a name keeps INVALID_STRING_ID from AddRow.
    if (row->Name != nullptr) row->NameStringId = NewStringInAllLanguages(DriverHiiHandle, row->Name);
  }
}
