// HII strings and languages: strings fetched by id in the current language with a fixed fallback
// order, language codes matched against a package list's languages, strings added or updated in
// every language of the language table, and the pixel width of a text.
//
// Every routine that takes a package list handle also takes DRIVER_HII_HANDLE_ALIAS for the
// driver's own strings. Returned strings are fresh pool buffers owned by the caller.
#pragma once

#include "uefi/HiiPackages.h"
#include "uefi/Protocol/HiiConfigRouting.h"
#include "uefi/Protocol/HiiDatabase.h"
#include "uefi/Protocol/HiiFont.h"
#include "uefi/Protocol/HiiString.h"
#include "uefi/Protocol/UnicodeCollation.h"

// The HII handle of the driver's own string packages (nine languages).
extern EFI_HII_HANDLE DriverHiiHandle;
// The handle value that stands for DriverHiiHandle.
#define DRIVER_HII_HANDLE_ALIAS ((EFI_HII_HANDLE)(INTN)-1)

// The string id that no routine hands out: "no string".
constexpr EFI_STRING_ID INVALID_STRING_ID = 0xFFFF;

// ---- HII protocols -----------------------------------------------------------------------------

// Font, Database and String are located again on every LocateHiiProtocols; Configuration Routing
// once, then kept.
extern EFI_HII_FONT_PROTOCOL* HiiFontProtocol;
extern EFI_HII_DATABASE_PROTOCOL* HiiDatabaseProtocol;
extern EFI_HII_STRING_PROTOCOL* HiiStringProtocol;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL* HiiConfigRoutingProtocol;

// Locates Font, Database and String (the first failure is returned), then Configuration Routing
// while it has not been found yet (its status is returned).
EFI_STATUS LocateHiiProtocols();

// ---- current language --------------------------------------------------------------------------

constexpr UINTN CURRENT_LANGUAGE_CACHE_SIZE = 40;
// The ASCII "PlatformLang" as last read by GetStringInCurrentLanguage, or the code the user chose
// last; all zeros until then. A code that does not fit with its NUL is never kept here.
extern CHAR8 CurrentLanguageCache[CURRENT_LANGUAGE_CACHE_SIZE];
// Puts Code into the cache (cleared first); a null code, or one of 40 characters or more, leaves
// the cache empty, so that the next look-up reads "PlatformLang" again.
VOID SetCurrentLanguageCache(const CHAR8* Code);

// The library's own copy of "PlatformLang", read when nothing is kept yet or Refresh is set;
// "en-US" when the variable cannot be read. The text stays valid until the next refresh.
const CHAR8* GetPlatformLanguageCached(BOOLEAN Refresh);
// Frees the library's copy of "PlatformLang".
VOID FreePlatformLanguageCache();

// ---- reading strings ---------------------------------------------------------------------------

// The string in Language (UTF-16, optional), else in the current language, with the package's
// fallbacks; null when there is no language or no string. See the algorithm in HiiStrings.cpp.
CHAR16* GetStringInCurrentLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16* Language);
// HII String GetString in the package language that best matches Language, the platform language,
// "en-US" or, last, the package's first language; any language of the package when the chosen
// one lacks the string. *Size and Buffer as for GetString.
EFI_STATUS GetStringLanguageFallback(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR8* Language, UINTN* Size,
                                     CHAR16* Buffer);
// The same with the freshly read platform language as first choice.
EFI_STATUS GetStringPlatformLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, UINTN* Size, CHAR16* Buffer);
// GetStringPlatformLanguage into *Buffer of *Size bytes, replacing the buffer by one of the needed
// size and asking once more when it is too small. A null *Buffer starts with size 0.
EFI_STATUS GetHiiStringRetry(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, UINTN* Size, CHAR16** Buffer);
// The package list's languages as a new ASCII ';'-separated list, or null.
CHAR8* GetSupportedLanguages(EFI_HII_HANDLE Handle);
// For each candidate (ASCII, ended by ';' or NUL) up to the terminating null, the entry of the
// ';'-separated Supported list it matches: the first entry that the candidate is a prefix of, else
// the last one that shares its primary subtag. The first candidate with a match decides; a new copy
// of its entry is returned, or null.
CHAR8* MatchBestLanguage(const CHAR8* Supported, ...);
// GetString in each language of the ';'-separated list in turn until one answers with the string or
// its size; the list is cut at each ';' on the way. The last status is returned.
EFI_STATUS GetStringAnyLanguage(CHAR8* Languages, EFI_HII_STRING_PROTOCOL* Strings, EFI_HII_HANDLE Handle,
                                EFI_STRING_ID StringId, UINTN* Size, CHAR16* Buffer);

// ---- writing strings ---------------------------------------------------------------------------

// Sets the text under StringId (0: a new id) in the package language that Language names (the first
// one that begins with the code, else with the code cut at its last '-', and so on). Returns the
// id, or INVALID_STRING_ID.
EFI_STRING_ID SetStringForLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16* Language,
                                   const CHAR16* Text);
// A new id that holds Text in every language of the language table, or INVALID_STRING_ID. A
// language that refuses the id gets a new one, which the other rows then take; when it can take
// neither, or after one such restart per row, the first id is returned.
EFI_STRING_ID NewStringInAllLanguages(EFI_HII_HANDLE Handle, const CHAR16* Text);
// SetStringForLanguage with StringId for every row of the language table; results ignored.
VOID UpdateStringInAllLanguages(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16* Text);

// ---- collation and widths ----------------------------------------------------------------------

// Unicode Collation 2, else the first-version Unicode Collation protocol.
EFI_STATUS LocateUnicodeCollation(EFI_UNICODE_COLLATION_PROTOCOL** Collation);

// The width of Text as the boxes count pixels: (sum of glyph widths / 8) x 19, so that dividing by
// 19 gives text cells; 0 for a null text. Glyph widths are cached per code unit; a unit the font
// lacks is measured as the blank and asked for again at its next use.
UINTN GetStringPixelWidth(const CHAR16* Text);
// Frees the glyph-width cache (the driver's cleanup).
VOID FreeGlyphWidthCache();
// Frees the language and glyph caches and forgets the HII protocols and the driver's handle (the driver's teardown).
VOID ResetHiiStringsState();
