// HII String protocol: strings of package lists by id and language.
#pragma once

#include "uefi/HiiPackages.h"
#include "uefi/Protocol/HiiFont.h"

// Stores and fetches text by package list, string id and language. NewString hands out the id,
// which then stands for the same message in each language; GetString reads one translation and
// SetString replaces it. GetLanguages supplies the codes that the other calls accept as Language.
struct EFI_HII_STRING_PROTOCOL;

// Sizes are in bytes, the terminating NUL included. Languages are ASCII codes such as "en-US".
typedef EFI_STATUS(EFIAPI* EFI_HII_NEW_STRING)(IN const EFI_HII_STRING_PROTOCOL* This, IN EFI_HII_HANDLE PackageList,
                                               OUT EFI_STRING_ID* StringId, IN const CHAR8* Language,
                                               IN const CHAR16* LanguageName OPTIONAL, IN const CHAR16* String,
                                               IN const EFI_FONT_INFO* StringFontInfo OPTIONAL);
// Language comes before PackageList here, the reverse of NewString and SetString. A StringSize
// that is too small fails with EFI_BUFFER_TOO_SMALL and returns the size needed: "OK" takes 6
// bytes.
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_STRING)(IN const EFI_HII_STRING_PROTOCOL* This, IN const CHAR8* Language,
                                               IN EFI_HII_HANDLE PackageList, IN EFI_STRING_ID StringId,
                                               OUT CHAR16* String, IN OUT UINTN* StringSize,
                                               OUT EFI_FONT_INFO** StringFontInfo OPTIONAL);
// Changes the text of an existing id only; an unknown id is an error, not a request to create one.
typedef EFI_STATUS(EFIAPI* EFI_HII_SET_STRING)(IN const EFI_HII_STRING_PROTOCOL* This, IN EFI_HII_HANDLE PackageList,
                                               IN EFI_STRING_ID StringId, IN const CHAR8* Language,
                                               IN const CHAR16* String,
                                               IN const EFI_FONT_INFO* StringFontInfo OPTIONAL);
// The languages of the list's string packages, separated by ';'.
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_LANGUAGES)(IN const EFI_HII_STRING_PROTOCOL* This, IN EFI_HII_HANDLE PackageList,
                                                  IN OUT CHAR8* Languages, IN OUT UINTN* LanguagesSize);
// Sizes count CHAR8 here, so a list such as "fr;de" needs 6 bytes with its NUL.
typedef EFI_STATUS(EFIAPI* EFI_HII_GET_2ND_LANGUAGES)(IN const EFI_HII_STRING_PROTOCOL* This,
                                                      IN EFI_HII_HANDLE PackageList, IN const CHAR8* PrimaryLanguage,
                                                      IN OUT CHAR8* SecondaryLanguages,
                                                      IN OUT UINTN* SecondaryLanguagesSize);

// Callers find each function by its position, so the order must not change.
struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
