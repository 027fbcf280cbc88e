// The formset package table (filled by the forms model) and the formset title look-up.
#include "engine/model/FormsetPackages.h"

#include <cstring>

// Looks up the package entry by its HII handle, then walks the ops of its form package one by one
// up to the first FORM_SET long enough to hold both string ids.
FormsetPackageEntry* FormsetPackageEntries;
UINTN FormsetPackageCount;

namespace {

// FORM_SET: op header (2), GUID (16), title (2), help (2), ...
constexpr UINTN kFormSetTitleOffset = 18;
constexpr UINTN kFormSetHelpOffset = 20;
// The help id's 2 bytes start at 20, so 22 is the shortest op that holds both ids.
constexpr UINTN kFormSetMinimumLength = 22;
constexpr UINTN kPackageHeaderSize = 4;

}  // namespace

EFI_STATUS GetFormsetTitleAndHelp(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID* Title, EFI_STRING_ID* Help) {
  const FormsetPackageEntry* entry = nullptr;
  for (UINTN i = 0; i < FormsetPackageCount && FormsetPackageEntries != nullptr; i++) {
    if (FormsetPackageEntries[i].HiiHandle == reinterpret_cast<UINT64>(HiiHandle)) {
      entry = &FormsetPackageEntries[i];
      break;
    }
  }
  if (entry == nullptr) return EFI_INVALID_PARAMETER;

  const UINT8* package = entry->FormPackage;
  if (package == nullptr || HiiPackageType(package) != EFI_HII_PACKAGE_FORMS) return EFI_NOT_FOUND;
  UINTN length = HiiPackageLength(package);
  // The subtraction is unsigned: with a length of 0 it wraps to a huge value, and only the second
  // test ends the loop.
  for (UINTN offset = kPackageHeaderSize; length - offset >= sizeof(EFI_IFR_OP_HEADER) && offset < length;) {
    EFI_IFR_OP_HEADER op;
    memcpy(&op, package + offset, sizeof op);
    UINTN opLength = IfrOpLength(&op);
    // An op length of 0 would keep the walk in place forever, and one beyond the remaining bytes
    // would let the copies below read past the package.
    if (opLength < sizeof op || opLength > length - offset) break;
    if (op.OpCode == EFI_IFR_FORM_SET_OP && opLength >= kFormSetMinimumLength) {
      EFI_STRING_ID title;
      EFI_STRING_ID help;
      memcpy(&title, package + offset + kFormSetTitleOffset, sizeof title);
      memcpy(&help, package + offset + kFormSetHelpOffset, sizeof help);
      // Either output may be null, and both stay untouched on failure.
      if (Title != nullptr) *Title = title;
      if (Help != nullptr) *Help = help;
      return EFI_SUCCESS;
    }
    offset += opLength;
  }
  return EFI_NOT_FOUND;
}
