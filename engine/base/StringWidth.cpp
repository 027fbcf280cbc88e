/*
 * Measures HII strings in text cells: the text is fetched in the current language as a pool copy,
 * its pixel width is divided and the copy is freed. The line-by-line measurement cuts that copy at
 * its line breaks and keeps the largest result. The writer walks the language table and carries
 * the id from row to row, so an earlier answer decides the id of later rows.
 */
#include "engine/base/StringWidth.h"

#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"

namespace {

// Pixel widths are divided by this, rounding down: 37 pixels give 1 cell.
constexpr UINTN kCellHeight = 19;

}  // namespace

UINTN GetStringCellWidth(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId) {
  if (StringId == INVALID_STRING_ID) return 0;
  CHAR16* text = GetStringInCurrentLanguage(Handle, StringId, nullptr);
  if (text == nullptr) return 0;
  UINTN cells = GetStringPixelWidth(text) / kCellHeight;
  FreePoolAndClear(&text);
  return cells;
}

UINTN GetWidestLineCellWidth(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId) {
  if (StringId == INVALID_STRING_ID) return 0;
  CHAR16* text = GetStringInCurrentLanguage(Handle, StringId, nullptr);
  if (text == nullptr) return 0;
  UINTN widest = 0;
  CHAR16* line = text;
  for (CHAR16* unit = text;; unit++) {
    BOOLEAN lineBreak = unit[0] == u'\r' && unit[1] == u'\n';
    if (!lineBreak && *unit != 0) continue;
    // Taken before the NUL is written, which would make every line look like the last.
    BOOLEAN last = *unit == 0;
    *unit = 0;  // the copy is ours: end the line in place
    UINTN cells = GetStringPixelWidth(line) / kCellHeight;
    if (cells > widest) widest = cells;
    if (last) break;
    unit++;  // past the line feed
    line = unit + 1;
  }
  FreePoolAndClear(&text);
  return widest;
}

EFI_STRING_ID SetStringAllLanguages(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16* Text) {
  EFI_STRING_ID current = StringId;
  for (UINTN row = 0; row < LanguageTable.Count && LanguageTable.Rows != nullptr; row++) {
    EFI_STRING_ID answer = SetStringForLanguage(Handle, current, LanguageTable.Rows[row].WideCode, Text);
    if (answer != INVALID_STRING_ID) current = answer;
  }
  return current;
}
