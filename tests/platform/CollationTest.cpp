// Unicode Collation (both versions): matching, comparison, case and FAT names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "uefi/Guids.h"

namespace {

// Fetches the protocol straight from the implementation, so the tests that use it need no started
// platform.
EFI_UNICODE_COLLATION_PROTOCOL* Collation() { return hosted::config::Collation2(); }

// The strings are taken by value because the protocol wants writable, NUL-terminated CHAR16
// buffers, which a literal cannot supply.
bool Match(std::u16string string, std::u16string pattern) {
  return Collation()->MetaiMatch(Collation(), string.data(), pattern.data()) != FALSE;
}

TEST(Collation, MetaiMatchTable) {
  struct Case {
    const char16_t* string;
    const char16_t* pattern;
    bool match;
  };
  // A pattern must cover the whole string, so Boot001 and Boot00010 both fail on length. Case is
  // ignored in literals, sets and ranges, and a hyphen just before the closing bracket stands for
  // itself. The rows with several stars need retries: in "abcabd" the star of "*ab?" first stops
  // at the leading "ab", which leaves text over, and must move on to the second.
  const Case cases[] = {
      {u"Boot0001", u"boot[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", true},
      {u"Boot00AF", u"boot[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", true},
      {u"Boot000G", u"boot[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", false},
      {u"Boot001", u"boot[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", false},
      {u"Boot00010", u"boot[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", false},
      {u"Key0A0b", u"Key[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", true},
      {u"DRIVER0002", u"Driver[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", true},
      {u"", u"", true},
      {u"", u"*", true},
      {u"a", u"", false},
      {u"", u"?", false},
      {u"abc", u"a?c", true},
      {u"abc", u"a??c", false},
      {u"BOOTX64.EFI", u"*.efi", true},
      {u"BOOTX64.EFIX", u"*.efi", false},
      {u"abcabd", u"*ab?", true},
      {u"mississippi", u"m*iss*ppi", true},
      {u"mississippi", u"m*iss*ppx", false},
      {u"x", u"**x**", true},
      {u"b", u"[abc]", true},
      {u"B", u"[abc]", true},
      {u"d", u"[abc]", false},
      {u"M", u"[a-z]", true},
      {u"-", u"[a-]", true},
      {u"a", u"[abc", false},  // a set without its end matches nothing
      {u"file7.txt", u"file[0-9].*", true},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hosted::Utf16ToUtf8(c.string) + " ~ " + hosted::Utf16ToUtf8(c.pattern));
    EXPECT_EQ(Match(c.string, c.pattern), c.match);
  }
}

TEST(Collation, StriCollIgnoresCase) {
  struct Case {
    std::u16string a, b;
    int sign;
  };
  const Case cases[] = {
      {u"Boot", u"BOOT", 0}, {u"abc", u"abd", -1}, {u"abd", u"ABC", 1}, {u"ab", u"abc", -1}, {u"", u"", 0},
  };
  for (Case c : cases) {
    INTN r = Collation()->StriColl(Collation(), c.a.data(), c.b.data());
    // Only the sign is compared, since the size of the result carries no meaning. A string that is
    // a prefix of the other sorts first.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << hosted::Utf16ToUtf8(c.a.c_str()) << " / "
                                         << hosted::Utf16ToUtf8(c.b.c_str());
  }
}

TEST(Collation, CaseConversion) {
  // Pairs of both cases from Latin, Greek and Cyrillic check that letters are converted and that
  // those already in the right case stay. The digits and the hyphen must pass through unchanged.
  std::u16string text = u"Setup \u00E9\u00C0 \u0101\u0100 \u03B1\u0391 \u0436\u0416 1-2";
  std::u16string upper = text, lower = text;
  Collation()->StrUpr(Collation(), upper.data());
  Collation()->StrLwr(Collation(), lower.data());
  EXPECT_EQ(upper, u"SETUP \u00C9\u00C0 \u0100\u0100 \u0391\u0391 \u0416\u0416 1-2");
  EXPECT_EQ(lower, u"setup \u00E9\u00E0 \u0101\u0101 \u03B1\u03B1 \u0436\u0436 1-2");
}

TEST(Collation, FatNames) {
  char fat[11];
  // The filler shows which bytes the call wrote. When the name fills the size no terminator is
  // expected, so the result is read as exactly 8 characters.
  std::memset(fat, 'x', sizeof fat);
  std::u16string name = u"boot x64.efi";
  EXPECT_EQ(Collation()->StrToFat(Collation(), name.data(), 8, fat), FALSE);
  EXPECT_EQ(std::string(fat, 8), "BOOTX64E");  // '.' and ' ' left out, cut at the size
  std::u16string odd = u"a+b";
  std::memset(fat, 'x', sizeof fat);
  // TRUE reports that a character had to be replaced: '+' is not allowed in a FAT name and becomes
  // '_'. The string comparison also proves that a NUL was written after the third character, over
  // the filler.
  EXPECT_EQ(Collation()->StrToFat(Collation(), odd.data(), 8, fat), TRUE);
  EXPECT_STREQ(fat, "A_B");

  char oem[] = {'R', 'E', 'A', 'D', 'M', 'E', ' ', ' ', 'T', 'X', 'T'};
  CHAR16 out[12];
  // The size of 8 takes the name part without the extension. Trailing spaces are kept, and a
  // terminator is added.
  Collation()->FatToStr(Collation(), 8, oem, out);
  EXPECT_EQ(std::u16string(out), u"README  ");
  char shortName[] = {'A', 'B', 0, 'Z'};
  // Conversion stops at the NUL although the size allows four characters, so the Z is not reached.
  Collation()->FatToStr(Collation(), 4, shortName, out);
  EXPECT_EQ(std::u16string(out), u"AB");
}

TEST(Collation, BothVersionsInstalledWithTheirLanguages) {
  EFI_BOOT_SERVICES* bs = hosted::PlatformStart(hosted::PlatformOptions{})->BootServices;
  struct Case {
    const EFI_GUID* guid;
    const char* languages;
  };
  // Both GUIDs share one interface type and differ in the form of the language code: "en" for the
  // newer protocol and "eng" for the older.
  for (Case c : {Case{&gEfiUnicodeCollation2ProtocolGuid, "en"}, Case{&gEfiUnicodeCollationProtocolGuid, "eng"}}) {
    void* found = nullptr;
    ASSERT_EQ(bs->LocateProtocol(c.guid, nullptr, &found), EFI_SUCCESS);
    auto* collation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL*>(found);
    EXPECT_STREQ(collation->SupportedLanguages, c.languages);
    std::u16string s = u"Boot0001", p = u"BOOT*";
    EXPECT_TRUE(collation->MetaiMatch(collation, s.data(), p.data()));
  }
  hosted::PlatformStop();
}

}  // namespace
