// Unicode Collation of the hosted platform: one implementation behind the second version
// (language "en") and the first one (language "eng"). Case folding covers ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic, which is what names and patterns of a board use.
#include <cstring>

#include "platform/core/Services.h"
#include "platform/hii/ConfigRouting.h"

namespace hosted::config {
namespace {

// Folding maps one code unit to one code unit, so strings can be changed in place. A character
// outside the ranges below comes back unchanged.
CHAR16 ToUpper(CHAR16 c) {
  if (c >= u'a' && c <= u'z') return static_cast<CHAR16>(c - 0x20);
  // 0xF7 is the division sign, which sits among the letters but has no upper case.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<CHAR16>(c - 0x20);
  // The capital of 0xFF lies outside Latin-1, so the plain subtraction of 0x20 cannot reach it.
  if (c == 0xFF) return 0x178;
  // The excluded codes have no partner next to them in this block, so stepping by one would turn
  // them into an unrelated letter.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Pairs: even upper, odd lower, except 0x139..0x148 and 0x179..0x17E where odd is upper.
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // For example 0x101 is odd and becomes 0x100, while 0x13A lies in an odd-upper range and
    // becomes 0x139.
    if (oddUpper ? (c % 2 == 0) : (c % 2 == 1)) return static_cast<CHAR16>(c - 1);
    return c;
  }
  // Final sigma, 0x3C2, is left alone because subtracting 0x20 would give 0x3A2, which is no
  // letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<CHAR16>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<CHAR16>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<CHAR16>(c - 0x50);
  return c;
}

CHAR16 ToLower(CHAR16 c) {
  if (c >= u'A' && c <= u'Z') return static_cast<CHAR16>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<CHAR16>(c + 0x20);
  // This must come before the Extended-A pairs: 0x178 is even and would otherwise become 0x179.
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddUpper ? (c % 2 == 1) : (c % 2 == 0)) return static_cast<CHAR16>(c + 1);
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<CHAR16>(c + 0x20);
  if (c >= 0x410 && c <= 0x42F) return static_cast<CHAR16>(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return static_cast<CHAR16>(c + 0x50);
  return c;
}

bool SameLetter(CHAR16 a, CHAR16 b) { return a == b || ToUpper(a) == ToUpper(b) || ToLower(a) == ToLower(b); }

bool InRange(CHAR16 c, CHAR16 low, CHAR16 high) {
  CHAR16 l = ToLower(c), u = ToUpper(c);
  // The range is tried as written and with both ends folded each way. 'B' falls in [a-c] through
  // its lower case, while '_' falls in [A-z] only by the unfolded test.
  return (c >= low && c <= high) || (l >= ToLower(low) && l <= ToLower(high)) ||
         (u >= ToUpper(low) && u <= ToUpper(high));
}

// Does the pattern element at *p match c? Moves *p past the element. A set without its ']'
// matches nothing.
bool ElementMatches(const CHAR16* pattern, size_t* p, CHAR16 c) {
  CHAR16 first = pattern[*p];
  if (first == u'?') {
    ++*p;
    return true;
  }
  if (first != u'[') {
    ++*p;
    return SameLetter(first, c);
  }
  size_t q = *p + 1;
  bool matched = false;
  // The scan goes on after a hit, because the caller needs the position behind the closing ']'.
  while (pattern[q] && pattern[q] != u']') {
    CHAR16 low = pattern[q];
    // A '-' directly before ']' is not a range: "[a-]" matches 'a' or '-'. The tests run left to
    // right, so the terminator is not passed.
    if (pattern[q + 1] == u'-' && pattern[q + 2] && pattern[q + 2] != u']') {
      if (InRange(c, low, pattern[q + 2])) matched = true;
      q += 3;
    } else {
      if (SameLetter(low, c)) matched = true;
      ++q;
    }
  }
  if (!pattern[q]) {
    *p = q;
    return false;
  }
  *p = q + 1;
  return matched;
}

// Only the latest '*' is remembered; on a mismatch it takes in one more character and matching
// resumes behind it. "abcbc" against "*bc" retries from positions 1, 2 and 3, and succeeds at 3.
bool Match(const CHAR16* string, const CHAR16* pattern) {
  size_t s = 0, p = 0;
  bool haveStar = false;
  size_t starP = 0, starS = 0;
  while (string[s]) {
    if (pattern[p] == u'*') {
      haveStar = true;
      starP = ++p;
      starS = s;
      continue;
    }
    // A pattern that is used up while characters remain falls through to the retry below.
    if (pattern[p]) {
      size_t q = p;
      if (ElementMatches(pattern, &q, string[s])) {
        p = q;
        ++s;
        continue;
      }
    }
    if (!haveStar) return false;
    p = starP;
    s = ++starS;
  }
  while (pattern[p] == u'*') ++p;
  return pattern[p] == 0;
}

bool FatCharacter(CHAR16 c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  // The range test comes first so that the cast to char cannot lose bits. strchr also finds the
  // terminator, so callers must not pass 0.
  return c < 0x80 && std::strchr("$%'-_@~`!(){}^#&", static_cast<char>(c)) != nullptr;
}

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* s1, CHAR16* s2) {
  ServiceEntry entry("Collation.StriColl", kActs);
  while (*s1 && ToUpper(*s1) == ToUpper(*s2)) ++s1, ++s2;
  // The terminator takes part in the difference, so a string that is a prefix of the other sorts
  // first: "ab" against "ABC" gives 0 - 'C'.
  return static_cast<INTN>(ToUpper(*s1)) - static_cast<INTN>(ToUpper(*s2));
}

BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String, CHAR16* Pattern) {
  ServiceEntry entry("Collation.MetaiMatch", kActs);
  return Match(String, Pattern) ? TRUE : FALSE;
}

VOID EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* Str) {
  ServiceEntry entry("Collation.StrLwr", kActs);
  for (; *Str; ++Str) *Str = ToLower(*Str);
}

VOID EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* Str) {
  ServiceEntry entry("Collation.StrUpr", kActs);
  for (; *Str; ++Str) *Str = ToUpper(*Str);
}

VOID EFIAPI FatToStr(EFI_UNICODE_COLLATION_PROTOCOL* This, UINTN FatSize, CHAR8* Fat, CHAR16* String) {
  ServiceEntry entry("Collation.FatToStr", kActs);
  // String needs room for FatSize + 1 characters. The cast through UINT8 keeps bytes from 0x80 up
  // positive: 0xE9 becomes 0x00E9.
  for (; FatSize && *Fat; --FatSize, ++Fat) *String++ = static_cast<CHAR16>(static_cast<UINT8>(*Fat));
  *String = 0;
}

// Letters are upper-cased; '.' and ' ' are left out (they have no place in an 8.3 component);
// anything else without an OEM form becomes '_'. A NUL follows when room is left.
BOOLEAN EFIAPI StrToFat(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String, UINTN FatSize, CHAR8* Fat) {
  ServiceEntry entry("Collation.StrToFat", kActs);
  BOOLEAN replaced = FALSE;
  // Skipped characters do not use up FatSize: "a b.c" fills three bytes, "ABC".
  for (; *String && FatSize; ++String) {
    CHAR16 c = ToUpper(*String);
    if (c == u'.' || c == u' ') continue;
    if (FatCharacter(c)) {
      *Fat++ = static_cast<CHAR8>(c);
    } else {
      *Fat++ = '_';
      replaced = TRUE;
    }
    --FatSize;
  }
  // An output that is exactly full gets no terminator, so the caller must go by FatSize.
  if (FatSize) *Fat = 0;
  return replaced;
}

// These arrays are not const because the protocol's language member is a plain CHAR8 pointer.
CHAR8 kLanguages2[] = "en";
CHAR8 kLanguages1[] = "eng";

EFI_UNICODE_COLLATION_PROTOCOL gCollation2 = {StriColl, MetaiMatch, StrLwr, StrUpr, FatToStr, StrToFat, kLanguages2};
EFI_UNICODE_COLLATION_PROTOCOL gCollation1 = {StriColl, MetaiMatch, StrLwr, StrUpr, FatToStr, StrToFat, kLanguages1};

}  // namespace

EFI_UNICODE_COLLATION_PROTOCOL* Collation2() { return &gCollation2; }
EFI_UNICODE_COLLATION_PROTOCOL* Collation() { return &gCollation1; }
// Gives other units the same folding that the protocol members compare with.
CHAR16 FoldToUpper(CHAR16 c) { return ToUpper(c); }

}  // namespace hosted::config
