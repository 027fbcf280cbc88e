/*
 * Reads, adds and measures HII strings, choosing a package language by its code. The fallback
 * readers fetch the package's language list, let MatchBestLanguage pick an entry and hand a copy
 * of it to GetString; SetStringForLanguage does its own prefix match before it calls NewString or
 * SetString. Two copies of the platform language live side by side, CurrentLanguageCache and
 * PlatformLanguageCopy, and refreshing one leaves the other as it was. Code that uses the global
 * protocol pointers runs LocateHiiProtocols first, while the fallback readers locate the string
 * protocol for themselves. ResetHiiStringsState drops all this state.
 */
#include "engine/hii/HiiStrings.h"

#include <cstdarg>
#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/LanguageTable.h"
#include "uefi/Guids.h"

// ---- state -------------------------------------------------------------------------------------

EFI_HII_HANDLE DriverHiiHandle = nullptr;

EFI_HII_FONT_PROTOCOL* HiiFontProtocol = nullptr;
EFI_HII_DATABASE_PROTOCOL* HiiDatabaseProtocol = nullptr;
EFI_HII_STRING_PROTOCOL* HiiStringProtocol = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL* HiiConfigRoutingProtocol = nullptr;

// A zero first byte means that nothing is cached. SetCurrentLanguageCache stores at most 39
// characters, so what it leaves here is always NUL-terminated.
CHAR8 CurrentLanguageCache[CURRENT_LANGUAGE_CACHE_SIZE];

namespace {

const CHAR8 kEnglish[] = "en-US";
// Passed to GetString as it stands: no package carries it, so it reaches the package's fallbacks.
const CHAR8 kDefaultLanguageCode[] = "DEFAULT_LANGUAGE_CODE";
const CHAR16 kPlatformLang[] = u"PlatformLang";
// One byte for each possible CHAR16 value, so a code unit indexes the cache without a range check.
constexpr UINTN kGlyphCacheSize = 0x10000;
constexpr UINTN kGlyphRowHeight = 19;
constexpr UINTN kLanguagesBufferSize = 4096;

CHAR8* PlatformLanguageCopy = nullptr;  // the library language cache
UINTN PlatformLanguageCopySize = 0;
// Allocated by the first GetStringPixelWidth and indexed by code unit. Zero means not measured
// yet, which is why the buffer has to start zeroed.
UINT8* GlyphWidthCache = nullptr;

// The alias is looked up at the time of the call, so it yields null until DriverHiiHandle is set.
// Other handles pass through unchanged, so resolving a handle twice does no harm.
EFI_HII_HANDLE Resolve(EFI_HII_HANDLE Handle) { return Handle == DRIVER_HII_HANDLE_ALIAS ? DriverHiiHandle : Handle; }

// The pointer is cleared first, so a failed look-up leaves null in a global instead of the address
// from an earlier call.
EFI_STATUS Locate(const EFI_GUID& Guid, VOID** Interface) {
  *Interface = nullptr;
  return PlatformServices.BootServices->LocateProtocol(&Guid, nullptr, Interface);
}

BOOLEAN EndsEntry(CHAR8 c) { return c == 0 || c == ';'; }

// A new copy of the list entry that starts at Entry, up to its ';' or NUL.
CHAR8* CopyEntry(const CHAR8* Entry) {
  UINTN length = 0;
  while (!EndsEntry(Entry[length])) length++;
  CHAR8* copy = static_cast<CHAR8*>(AllocateBuffer(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, Entry, length);
  copy[length] = 0;
  return copy;
}

// Whether the candidate matches the entry (see MatchBestLanguage); *UsedUp tells whether the whole
// candidate agreed.
BOOLEAN LanguageMatches(const CHAR8* Candidate, const CHAR8* Entry, BOOLEAN* UsedUp) {
  UINTN i = 0;
  while (!EndsEntry(Candidate[i]) && !EndsEntry(Entry[i]) && Candidate[i] == Entry[i]) i++;
  *UsedUp = EndsEntry(Candidate[i]);
  // An empty candidate has to be turned away here: it counts as used up at once and would
  // otherwise match every entry.
  if (i == 0) return FALSE;
  // The candidate is a prefix of the entry or equal to it, as "en" is of "en-US".
  if (*UsedUp) return TRUE;
  // The candidate's characters up to and including the first differing one hold a '-': the
  // primary subtag agreed.
  for (UINTN k = 0; k <= i; k++)
    if (Candidate[k] == '-') return TRUE;
  // No '-' was reached, so the primary subtags differ: "eng" against "en-US" stops at 'g' and
  // fails. "fr-CA" against "fr-FR" stops at 'C' with the '-' already passed and succeeds above.
  return FALSE;
}

// The shared body of the two fallback readers; AskedLanguage is optional.
EFI_STATUS GetStringWithCandidates(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR8* AskedLanguage,
                                   BOOLEAN RefreshPlatformLanguage, UINTN* Size, CHAR16* Buffer) {
  // A local pointer, so this path works without an earlier LocateHiiProtocols and leaves the
  // globals alone.
  EFI_HII_STRING_PROTOCOL* strings = nullptr;
  if (EFI_ERROR(Locate(gEfiHiiStringProtocolGuid, reinterpret_cast<VOID**>(&strings))) || strings == nullptr)
    return EFI_NOT_FOUND;
  // This is never null, as "en-US" stands in on failure. That matters because a null in the
  // candidate list below would end it early and hide the candidates after it.
  const CHAR8* platform = GetPlatformLanguageCached(RefreshPlatformLanguage);
  CHAR8* supported = GetSupportedLanguages(Handle);
  if (supported == nullptr) return EFI_NOT_FOUND;
  if (supported[0] == 0) {
    FreePoolAndClear(&supported);
    return EFI_NOT_FOUND;
  }
  // The supported list as last candidate makes the package's first language the final choice.
  CHAR8* chosen = AskedLanguage != nullptr
                      ? MatchBestLanguage(supported, AskedLanguage, platform, kEnglish, kEnglish, supported, nullptr)
                      : MatchBestLanguage(supported, platform, kEnglish, kEnglish, supported, nullptr);
  if (chosen == nullptr) {
    FreePoolAndClear(&supported);
    return EFI_NOT_FOUND;
  }
  EFI_STATUS status = strings->GetString(strings, chosen, Handle, StringId, Buffer, Size, nullptr);
  // GetStringAnyLanguage cuts the list into pieces, which is harmless here: the chosen code is a
  // separate copy and the list is only freed afterwards.
  if (status == EFI_INVALID_LANGUAGE) status = GetStringAnyLanguage(supported, strings, Handle, StringId, Size, Buffer);
  FreePoolAndClear(&chosen);
  FreePoolAndClear(&supported);
  return status;
}

// The language code of a row as the string routines take it.
const CHAR16* RowLanguage(UINTN Row) { return LanguageTable.Rows[Row].WideCode; }

}  // namespace

// ---- protocols ---------------------------------------------------------------------------------

EFI_STATUS LocateHiiProtocols() {
  // The first failure returns at once, leaving that pointer null and the later ones at their
  // former values. Callers here give up on any error, so even reading a string needs Font and
  // Configuration Routing to be present.
  EFI_STATUS status = Locate(gEfiHiiFontProtocolGuid, reinterpret_cast<VOID**>(&HiiFontProtocol));
  if (EFI_ERROR(status)) return status;
  status = Locate(gEfiHiiDatabaseProtocolGuid, reinterpret_cast<VOID**>(&HiiDatabaseProtocol));
  if (EFI_ERROR(status)) return status;
  status = Locate(gEfiHiiStringProtocolGuid, reinterpret_cast<VOID**>(&HiiStringProtocol));
  if (EFI_ERROR(status)) return status;
  // A kept pointer is not checked again; ResetHiiStringsState has to clear it before this protocol
  // is located anew.
  if (HiiConfigRoutingProtocol != nullptr) return EFI_SUCCESS;
  return Locate(gEfiHiiConfigRoutingProtocolGuid, reinterpret_cast<VOID**>(&HiiConfigRoutingProtocol));
}

EFI_STATUS LocateUnicodeCollation(EFI_UNICODE_COLLATION_PROTOCOL** Collation) {
  if (Collation == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = Locate(gEfiUnicodeCollation2ProtocolGuid, reinterpret_cast<VOID**>(Collation));
  if (!EFI_ERROR(status)) return status;
  return Locate(gEfiUnicodeCollationProtocolGuid, reinterpret_cast<VOID**>(Collation));
}

// ---- languages ---------------------------------------------------------------------------------

VOID SetCurrentLanguageCache(const CHAR8* Code) {
  memset(CurrentLanguageCache, 0, sizeof(CurrentLanguageCache));
  if (Code == nullptr) return;
  // The scan stops at 40 characters, so an unterminated code is not read further. A code of 39
  // characters fits with the NUL left by the clearing, one of 40 does not. Code must not point
  // into the cache itself, which is already zeroed by now.
  UINTN length = strnlen(Code, CURRENT_LANGUAGE_CACHE_SIZE);
  if (length < CURRENT_LANGUAGE_CACHE_SIZE) memcpy(CurrentLanguageCache, Code, length);
}

const CHAR8* GetPlatformLanguageCached(BOOLEAN Refresh) {
  if (PlatformLanguageCopy != nullptr && !Refresh) return PlatformLanguageCopy;
  UINTN size = PlatformLanguageCopySize;
  VOID* buffer = PlatformLanguageCopy;
  // The kept buffer and its size go in, and both are taken back before the status is examined, so
  // that the globals describe the buffer that now exists and the failure path frees the right one.
  EFI_STATUS status = GetVariableGrowing(kPlatformLang, &gEfiGlobalVariableGuid, nullptr, &size, &buffer);
  PlatformLanguageCopy = static_cast<CHAR8*>(buffer);
  PlatformLanguageCopySize = size;
  if (EFI_ERROR(status) || PlatformLanguageCopy == nullptr || size == 0) {
    FreePlatformLanguageCache();
    // The constant is returned but not kept: the copy stays null, so the next call tries the
    // variable again even without Refresh.
    return kEnglish;
  }
  // A value stored without its NUL gets one.
  if (memchr(PlatformLanguageCopy, 0, size) == nullptr) {
    CHAR8* terminated = static_cast<CHAR8*>(ReallocateBuffer(PlatformLanguageCopy, size, size + 1));
    if (terminated == nullptr) {
      FreePlatformLanguageCache();
      return kEnglish;
    }
    PlatformLanguageCopy = terminated;
    PlatformLanguageCopySize = size + 1;
  }
  return PlatformLanguageCopy;
}

VOID FreePlatformLanguageCache() {
  FreePoolAndClear(&PlatformLanguageCopy);
  PlatformLanguageCopySize = 0;
}

CHAR8* GetSupportedLanguages(EFI_HII_HANDLE Handle) {
  EFI_HII_STRING_PROTOCOL* strings = nullptr;
  if (EFI_ERROR(Locate(gEfiHiiStringProtocolGuid, reinterpret_cast<VOID**>(&strings))) || strings == nullptr)
    return nullptr;
  Handle = Resolve(Handle);
  UINTN size = 0;
  EFI_STATUS status = strings->GetLanguages(strings, Handle, nullptr, &size);
  // A size query without a buffer is expected to end in "too small" with the needed size; every
  // other answer, success included, counts as no list.
  if (status != EFI_BUFFER_TOO_SMALL || size == 0) return nullptr;
  // One spare zero byte keeps the list terminated whatever the protocol wrote.
  CHAR8* languages = static_cast<CHAR8*>(AllocateZeroedBuffer(size + 1));
  if (languages == nullptr) return nullptr;
  status = strings->GetLanguages(strings, Handle, languages, &size);
  // Clearing the pointer makes the return below yield null after a failure.
  if (EFI_ERROR(status)) FreePoolAndClear(&languages);
  return languages;
}

// The argument list must end in a null pointer. The loop step fetches one more argument even after
// a match, which is in bounds because the matching candidate was not the terminating null. With
// "en-US;fr-FR" and the candidates "de-DE" and "fr-CA", the first matches nothing and the second
// gives "fr-FR".
CHAR8* MatchBestLanguage(const CHAR8* Supported, ...) {
  if (Supported == nullptr) return nullptr;
  va_list candidates;
  va_start(candidates, Supported);
  const CHAR8* found = nullptr;
  for (const CHAR8* candidate = va_arg(candidates, const CHAR8*); candidate != nullptr && found == nullptr;
       candidate = va_arg(candidates, const CHAR8*)) {
    for (const CHAR8* entry = Supported;;) {
      BOOLEAN usedUp = FALSE;
      if (LanguageMatches(candidate, entry, &usedUp)) {
        found = entry;
        // Only a full prefix match ends the scan. After a mere subtag match it goes on, so a later
        // entry can still replace this one.
        if (usedUp) break;
      }
      while (!EndsEntry(*entry)) entry++;
      if (*entry == 0) break;
      entry++;
    }
  }
  va_end(candidates);
  return found != nullptr ? CopyEntry(found) : nullptr;
}

// ---- reading strings ---------------------------------------------------------------------------

EFI_STATUS GetStringLanguageFallback(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR8* Language, UINTN* Size,
                                     CHAR16* Buffer) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  return GetStringWithCandidates(Resolve(Handle), StringId, Language, FALSE, Size, Buffer);
}

EFI_STATUS GetStringPlatformLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, UINTN* Size, CHAR16* Buffer) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  return GetStringWithCandidates(Resolve(Handle), StringId, nullptr, TRUE, Size, Buffer);
}

EFI_STATUS GetHiiStringRetry(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, UINTN* Size, CHAR16** Buffer) {
  if (Size == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Without a buffer the caller's size means nothing, and zero makes the first call a pure size
  // query.
  if (*Buffer == nullptr) *Size = 0;
  EFI_STATUS status = GetStringPlatformLanguage(Handle, StringId, Size, *Buffer);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  FreePoolAndClear(Buffer);
  *Buffer = static_cast<CHAR16*>(AllocateBuffer(*Size));
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // If this second call fails, the new buffer stays in *Buffer, so the caller has to free it on
  // failure as well. Both calls read the platform language afresh.
  return GetStringPlatformLanguage(Handle, StringId, Size, *Buffer);
}

EFI_STATUS GetStringAnyLanguage(CHAR8* Languages, EFI_HII_STRING_PROTOCOL* Strings, EFI_HII_HANDLE Handle,
                                EFI_STRING_ID StringId, UINTN* Size, CHAR16* Buffer) {
  if (Languages == nullptr || Strings == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_NOT_FOUND;
  // A failed attempt may have changed *Size, so each language is asked with the caller's original
  // size.
  UINTN asked = *Size;
  for (CHAR8* entry = Languages; *entry != 0;) {
    CHAR8* end = entry;
    while (!EndsEntry(*end)) end++;
    // This has to be noted before the cut below overwrites the ';', or every entry would look like
    // the last one. "en-US;fr-FR" is asked first as "en-US", then as "fr-FR".
    BOOLEAN last = *end == 0;
    *end = 0;
    *Size = asked;
    status = Strings->GetString(Strings, entry, Handle, StringId, Buffer, Size, nullptr);
    // "Too small" ends the search too: it shows that this language has the string, and *Size now
    // holds its need.
    if (!EFI_ERROR(status) || status == EFI_BUFFER_TOO_SMALL) return status;
    if (last) break;
    entry = end + 1;
  }
  return status;
}

// 1. The protocols, and the driver's own handle for the alias.
// 2. The language: the one asked for, else the current-language cache, else "PlatformLang" (which
//    refills the cache when it fits).
// 3. The size in that language with the package's fallbacks; a protocol that refuses a size query
//    without a buffer is asked again with a 2-byte one.
// 4. No size: GetString directly in "DEFAULT_LANGUAGE_CODE", then in "en-US"; nothing: the empty
//    string of step 3 when one was made.
// 5. The string itself in the language that gave the size.
CHAR16* GetStringInCurrentLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16* Language) {
  if (EFI_ERROR(LocateHiiProtocols())) return nullptr;
  Handle = Resolve(Handle);

  CHAR8* owned = nullptr;
  const CHAR8* language = nullptr;
  if (Language != nullptr) {
    owned = WideToAsciiDup(Language);
    language = owned;
  } else if (CurrentLanguageCache[0] != 0) {
    language = CurrentLanguageCache;
  } else {
    // A value too long for the cache is used from the fresh copy and not kept.
    owned = static_cast<CHAR8*>(GetVariableAllocated(kPlatformLang, &gEfiGlobalVariableGuid, nullptr, nullptr));
    // A null value from a failed read merely empties the cache; the check below then returns null.
    SetCurrentLanguageCache(owned);
    language = owned;
  }
  if (language == nullptr) return nullptr;

  UINTN size = 0;
  CHAR16* empty = nullptr;
  const CHAR8* sizedBy = language;
  EFI_STATUS status = GetStringLanguageFallback(Handle, StringId, language, &size, nullptr);
  if (status == EFI_INVALID_PARAMETER) {
    // This zeroed buffer holds just a NUL. It serves as the non-null argument for the size queries
    // and doubles as the empty string returned when no size is found.
    empty = static_cast<CHAR16*>(AllocateZeroedBuffer(sizeof(CHAR16)));
    size = 0;
    status = GetStringLanguageFallback(Handle, StringId, language, &size, empty);
  }
  // An error with a nonzero size is the normal outcome of a size query, so only a zero size leads
  // to the direct attempts.
  if (EFI_ERROR(status) && size == 0) {
    const CHAR8* const direct[] = {kDefaultLanguageCode, kEnglish};
    for (const CHAR8* code : direct) {
      size = 0;
      status = HiiStringProtocol->GetString(HiiStringProtocol, code, Handle, StringId, empty, &size, nullptr);
      if (size != 0) {
        sizedBy = code;
        break;
      }
    }
  }
  if (size == 0) {
    FreePoolAndClear(&owned);
    // Null unless the 2-byte buffer was made above. Otherwise it passes to the caller, who frees
    // it.
    return empty;
  }
  // A size was found, so the placeholder is not returned and would leak if kept.
  FreePoolAndClear(&empty);

  CHAR16* text = static_cast<CHAR16*>(AllocateZeroedBuffer(size));
  if (text != nullptr) {
    status = GetStringLanguageFallback(Handle, StringId, sizedBy, &size, text);
    if (EFI_ERROR(status)) FreePoolAndClear(&text);
  }
  FreePoolAndClear(&owned);
  return text;
}

// ---- writing strings ---------------------------------------------------------------------------

EFI_STRING_ID SetStringForLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16* Language,
                                   const CHAR16* Text) {
  if (EFI_ERROR(LocateHiiProtocols()) || Text == nullptr || Language == nullptr) return INVALID_STRING_ID;
  Handle = Resolve(Handle);

  // A first guess that usually saves the second call; when the list is longer, the protocol puts
  // the needed size here for the retry. The extra zero byte in both allocations keeps the list
  // terminated.
  UINTN size = kLanguagesBufferSize;
  CHAR8* languages = static_cast<CHAR8*>(AllocateZeroedBuffer(size + 1));
  if (languages == nullptr) return INVALID_STRING_ID;
  EFI_STATUS status = HiiStringProtocol->GetLanguages(HiiStringProtocol, Handle, languages, &size);
  if (status == EFI_BUFFER_TOO_SMALL) {
    FreePoolAndClear(&languages);
    languages = static_cast<CHAR8*>(AllocateZeroedBuffer(size + 1));
    if (languages == nullptr) return INVALID_STRING_ID;
    status = HiiStringProtocol->GetLanguages(HiiStringProtocol, Handle, languages, &size);
  }
  CHAR8* code = WideToAsciiDup(Language);
  // Both buffers are tested together so that one exit can free them, whichever step failed.
  if (EFI_ERROR(status) || languages[0] == 0 || code == nullptr) {
    FreePoolAndClear(&languages);
    FreePoolAndClear(&code);
    return INVALID_STRING_ID;
  }

  // The first entry that begins with the code; else the code cut before its last '-', and again.
  CHAR8* chosen = nullptr;
  // "zh-Hant-TW" is tried with 10 characters, then as "zh-Hant" with 7, then as "zh" with 2; after
  // that no '-' is left, length reaches 0 and the loop ends.
  for (UINTN length = strlen(code); length != 0 && chosen == nullptr;) {
    for (CHAR8* entry = languages;;) {
      UINTN entryLength = 0;
      while (!EndsEntry(entry[entryLength])) entryLength++;
      // The length test comes first so that the comparison stays inside the entry. A match need
      // not end at a '-', so the code "en" also accepts an entry "eng".
      if (entryLength >= length && memcmp(entry, code, length) == 0) {
        chosen = CopyEntry(entry);
        break;
      }
      if (entry[entryLength] == 0) break;
      entry += entryLength + 1;
    }
    while (length != 0 && code[length - 1] != '-') length--;
    if (length != 0) length--;  // drop the '-' itself
  }
  FreePoolAndClear(&languages);
  FreePoolAndClear(&code);
  if (chosen == nullptr) return INVALID_STRING_ID;

  EFI_STRING_ID id = StringId;
  // Id 0 asks for a new string, whose id NewString stores in id; otherwise id keeps the caller's
  // value and is returned on success.
  if (StringId == 0)
    status = HiiStringProtocol->NewString(HiiStringProtocol, Handle, &id, chosen, nullptr, Text, nullptr);
  else
    status = HiiStringProtocol->SetString(HiiStringProtocol, Handle, StringId, chosen, Text, nullptr);
  FreePoolAndClear(&chosen);
  return EFI_ERROR(status) ? INVALID_STRING_ID : id;
}

EFI_STRING_ID NewStringInAllLanguages(EFI_HII_HANDLE Handle, const CHAR16* Text) {
  if (LanguageTable.Count == 0 || LanguageTable.Rows == nullptr) return INVALID_STRING_ID;
  // Row 0 has to succeed, since its id is the one offered to all the other rows.
  EFI_STRING_ID firstId = SetStringForLanguage(Handle, 0, RowLanguage(0), Text);
  if (firstId == INVALID_STRING_ID) return INVALID_STRING_ID;

  EFI_STRING_ID id = firstId;
  UINTN madeIn = 0;  // the row that made the id
  // Bounds the restarts: two languages that keep refusing each other's ids would otherwise loop
  // for ever.
  UINTN restarts = 0;
  for (UINTN row = 0; row < LanguageTable.Count; row++) {
    // This row received the text when it made the id. Suppose row 0 makes id 5 and row 2 refuses
    // it and makes 9: the loop restarts, rows 0 and 1 take 9, and row 2 is skipped here.
    if (row == madeIn) continue;
    if (SetStringForLanguage(Handle, id, RowLanguage(row), Text) != INVALID_STRING_ID) continue;
    // This language refuses the id: it makes one, and every other row takes that one instead.
    EFI_STRING_ID newId = SetStringForLanguage(Handle, 0, RowLanguage(row), Text);
    if (newId == INVALID_STRING_ID || ++restarts > LanguageTable.Count) return firstId;
    id = newId;
    madeIn = row;
    row = MAX_UINTN;  // the loop's increment starts over at row 0
  }
  return id;
}

VOID UpdateStringInAllLanguages(EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, const CHAR16* Text) {
  // StringId should be an existing id: with 0 each row would make a new string, and those ids
  // would be lost.
  for (UINTN row = 0; row < LanguageTable.Count && LanguageTable.Rows != nullptr; row++)
    SetStringForLanguage(Handle, StringId, RowLanguage(row), Text);
}

// ---- widths ------------------------------------------------------------------------------------

UINTN GetStringPixelWidth(const CHAR16* Text) {
  if (Text == nullptr) return 0;
  if (GlyphWidthCache == nullptr) {
    GlyphWidthCache = static_cast<UINT8*>(AllocateZeroedBuffer(kGlyphCacheSize));
    if (GlyphWidthCache == nullptr) return 0;
  }
  BOOLEAN located = FALSE;
  UINTN sum = 0;
  for (const CHAR16* unit = Text; *unit != 0; unit++) {
    UINT8 width = GlyphWidthCache[*unit];
    if (width == 0) {
      // Located at most once per call, and not at all when every width is cached. A failure ends
      // the loop, and the width summed so far is still returned.
      if (!located && EFI_ERROR(LocateHiiProtocols())) break;
      located = TRUE;
      EFI_IMAGE_OUTPUT* image = nullptr;
      EFI_STATUS status = HiiFontProtocol->GetGlyph(HiiFontProtocol, *unit, nullptr, &image, nullptr);
      CHAR16 measured = *unit;
      if (status == EFI_WARN_UNKNOWN_GLYPH) {
        // Measured as the blank; the unit itself stays unknown and is asked for again next time.
        if (image != nullptr) FreePoolAndClear(&image->Image.Bitmap);
        FreePoolAndClear(&image);
        measured = u' ';
        status = HiiFontProtocol->GetGlyph(HiiFontProtocol, measured, nullptr, &image, nullptr);
      }
      if (EFI_ERROR(status) || image == nullptr) {
        if (image != nullptr) FreePoolAndClear(&image->Image.Bitmap);
        FreePoolAndClear(&image);
        break;
      }
      width = static_cast<UINT8>(image->Width);
      // Stored under the unit really measured, so after an unknown glyph it is the blank's entry
      // that gets filled.
      GlyphWidthCache[measured] = width;
      // The bitmap is a separate allocation and must be freed before the image that points to it.
      FreePoolAndClear(&image->Image.Bitmap);
      FreePoolAndClear(&image);
    }
    sum += width;
  }
  // The division comes first and drops the remainder: widths adding up to 24 give 3 x 19 = 57, and
  // 20 gives 2 x 19 = 38.
  return sum / 8 * kGlyphRowHeight;
}

VOID FreeGlyphWidthCache() { FreePoolAndClear(&GlyphWidthCache); }

VOID ResetHiiStringsState() {
  FreePlatformLanguageCache();
  FreeGlyphWidthCache();
  memset(CurrentLanguageCache, 0, sizeof(CurrentLanguageCache));
  // The handle is only forgotten here; its packages are not removed from the HII database.
  DriverHiiHandle = nullptr;
  HiiFontProtocol = nullptr;
  HiiDatabaseProtocol = nullptr;
  HiiStringProtocol = nullptr;
  HiiConfigRoutingProtocol = nullptr;
}
