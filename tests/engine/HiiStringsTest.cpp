// HII strings through the hosted platform: the language fallbacks, language matching, strings set
// in one or every language, and widths measured with the console font.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringWidth.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/hii/Hii.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace {

constexpr EFI_GUID kListGuid = {0x5EED0104, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr UINT32 kGlobalAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// One string package per language: language, then id → text.
using Packages = std::vector<std::pair<std::string, std::map<EFI_STRING_ID, std::u16string>>>;

std::u16string Take(CHAR16* text) {
  std::u16string result = text != nullptr ? std::u16string(text) : u"<null>";
  FreePoolAndClear(&text);
  return result;
}

// Calls the tests watch: the languages GetString was asked for, how many GetLanguages calls fail
// before they work again, and the code units GetGlyph was asked for.
struct Watch {
  EFI_HII_GET_STRING getString = nullptr;
  EFI_HII_GET_LANGUAGES getLanguages = nullptr;
  EFI_HII_GET_GLYPH getGlyph = nullptr;
  std::vector<std::string> asked;
  int failLanguages = 0;
  std::vector<CHAR16> glyphs;
};
Watch gWatch;

EFI_STATUS EFIAPI WatchedGetString(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language,
                                   EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CHAR16* String,
                                   UINTN* StringSize, EFI_FONT_INFO** StringFontInfo) {
  gWatch.asked.push_back(Language != nullptr ? Language : "<null>");
  return gWatch.getString(This, Language, PackageList, StringId, String, StringSize, StringFontInfo);
}

EFI_STATUS EFIAPI WatchedGetLanguages(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, CHAR8* Languages,
                                      UINTN* LanguagesSize) {
  if (gWatch.failLanguages > 0) {
    gWatch.failLanguages--;
    return EFI_NOT_FOUND;
  }
  return gWatch.getLanguages(This, PackageList, Languages, LanguagesSize);
}

EFI_STATUS EFIAPI WatchedGetGlyph(const EFI_HII_FONT_PROTOCOL* This, CHAR16 Char,
                                  const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN* Baseline) {
  gWatch.glyphs.push_back(Char);
  return gWatch.getGlyph(This, Char, StringInfo, Blt, Baseline);
}

class HiiStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EFI_SYSTEM_TABLE* st = driverboot::Start();
    VOID* found = nullptr;
    ASSERT_EQ(st->BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found), EFI_SUCCESS);
    db = static_cast<EFI_HII_DATABASE_PROTOCOL*>(found);
    ASSERT_EQ(st->BootServices->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &found), EFI_SUCCESS);
    strings = static_cast<EFI_HII_STRING_PROTOCOL*>(found);
    ASSERT_EQ(st->BootServices->LocateProtocol(&gEfiHiiFontProtocolGuid, nullptr, &found), EFI_SUCCESS);
    font = static_cast<EFI_HII_FONT_PROTOCOL*>(found);
    gWatch = Watch();
    liveBlocks = hosted::pool::LiveBlocks();
  }

  void TearDown() override {
    if (gWatch.getString != nullptr) strings->GetString = gWatch.getString;
    if (gWatch.getLanguages != nullptr) strings->GetLanguages = gWatch.getLanguages;
    if (gWatch.getGlyph != nullptr) font->GetGlyph = gWatch.getGlyph;
    driverboot::Teardown();
    EXPECT_EQ(hosted::pool::LiveBlocks(), liveBlocks) << "the engine freed what it allocated";
    driverboot::Stop();
  }

  EFI_HII_HANDLE Register(const Packages& packages) {
    EFI_GUID guid = kListGuid;
    guid.Data1 += registered++;  // the database takes one list per GUID
    tools::PackageListBuilder list(guid);
    for (auto& [language, texts] : packages) {
      tools::StringPackageBuilder builder(language);
      for (auto& [id, text] : texts) builder.Set(id, text);
      list.Add(builder.Package());
    }
    tools::Bytes bytes = list.Build();
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(
        db->NewPackageList(db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data()), nullptr, &handle),
        EFI_SUCCESS);
    return handle;
  }

  // A global variable holding ASCII text with its NUL; null deletes it.
  void SetGlobal(const CHAR16* name, const char* value) {
    EFI_STATUS status = EngineServices.RuntimeServices->SetVariable(name, &gEfiGlobalVariableGuid, kGlobalAttributes,
                                                                    value != nullptr ? std::strlen(value) + 1 : 0,
                                                                    const_cast<char*>(value));
    if (value != nullptr) { ASSERT_EQ(status, EFI_SUCCESS); }
  }

  // A new PlatformLang, with both language caches forgotten.
  void SetPlatformLanguage(const char* value) {
    SetGlobal(u"PlatformLang", value);
    SetCurrentLanguageCache(nullptr);
    FreePlatformLanguageCache();
  }

  // The text that the package itself holds under id in one language, or "<status>".
  std::u16string Stored(EFI_HII_HANDLE handle, const char* language, EFI_STRING_ID id) {
    CHAR16 buffer[256];
    UINTN size = sizeof buffer;
    EFI_STATUS status = strings->GetString(strings, language, handle, id, buffer, &size, nullptr);
    if (EFI_ERROR(status)) return u"<error>";
    return buffer;
  }

  void BuildTable(const char* codes) {
    SetGlobal(u"PlatformLangCodes", codes);
    BuildLanguageTable();
    ASSERT_GT(LanguageTable.Count, 0u);
  }

  void WatchStrings() {
    gWatch.getString = strings->GetString;
    gWatch.getLanguages = strings->GetLanguages;
    strings->GetString = WatchedGetString;
    strings->GetLanguages = WatchedGetLanguages;
  }

  void WatchGlyphs() {
    gWatch.getGlyph = font->GetGlyph;
    font->GetGlyph = WatchedGetGlyph;
  }

  EFI_HII_DATABASE_PROTOCOL* db = nullptr;
  EFI_HII_STRING_PROTOCOL* strings = nullptr;
  EFI_HII_FONT_PROTOCOL* font = nullptr;
  UINT32 registered = 0;
  size_t liveBlocks = 0;
};

const Packages kEnglishFrench = {{"en-US", {{1, u"Hello"}, {2, u"Only English"}}},
                                 {"fr-FR", {{1, u"Bonjour"}, {3, u"Seulement en français"}}}};

// ---- reading in the current language -------------------------------------------------------------

TEST_F(HiiStringsTest, FallbackOrder) {
  struct Case {
    const char* platformLang;
    Packages packages;
    EFI_STRING_ID id;
    std::u16string expected;
  } cases[] = {
      {"fr-FR", kEnglishFrench, 1, u"Bonjour"},
      {"de-DE", kEnglishFrench, 1, u"Hello"},
      {"de-DE", {{"ja-JP", {{1, u"こんにちは"}}}}, 1, u"こんにちは"},
      {"fr", kEnglishFrench, 1, u"Bonjour"},                                           // a prefix of the package's code
      {"fr-CA", kEnglishFrench, 1, u"Bonjour"},                                        // the primary subtag agrees
      {"de-DE", {{"it-IT", {{1, u"Ciao"}}}, {"fr-FR", {{1, u"Salut"}}}}, 1, u"Ciao"},  // first language
      {"fr-FR", kEnglishFrench, 2, u"Only English"},  // missing in French: any language that has it
      {"en-US", kEnglishFrench, 3, u"Seulement en français"},
      {"fr-FR", kEnglishFrench, 9, u"<null>"},  // in no language
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platformLang);
    SetPlatformLanguage(c.platformLang);
    EFI_HII_HANDLE handle = Register(c.packages);
    EXPECT_EQ(Take(GetStringInCurrentLanguage(handle, c.id, nullptr)), c.expected);
  }
}

TEST_F(HiiStringsTest, LanguageAskedForAndDriverAlias) {
  SetPlatformLanguage("en-US");
  DriverHiiHandle = Register(kEnglishFrench);
  EFI_HII_HANDLE other = Register({{"en-US", {{1, u"Other"}}}});
  EXPECT_EQ(Take(GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, 1, u"fr-FR")), u"Bonjour");
  EXPECT_EQ(Take(GetStringInCurrentLanguage(DRIVER_HII_HANDLE_ALIAS, 1, nullptr)), u"Hello");
  EXPECT_EQ(Take(GetStringInCurrentLanguage(other, 1, u"fr-FR")), u"Other");
}

TEST_F(HiiStringsTest, CurrentLanguageIsReadOnceThenKept) {
  EFI_HII_HANDLE handle = Register(kEnglishFrench);
  EXPECT_EQ(Take(GetStringInCurrentLanguage(handle, 1, nullptr)), u"<null>") << "no PlatformLang, no language";
  SetPlatformLanguage("fr-FR");
  EXPECT_EQ(Take(GetStringInCurrentLanguage(handle, 1, nullptr)), u"Bonjour");
  EXPECT_STREQ(CurrentLanguageCache, "fr-FR");
  // The variable is not read again; the setup's language choice goes into the cache.
  SetGlobal(u"PlatformLang", "en-US");
  EXPECT_EQ(Take(GetStringInCurrentLanguage(handle, 1, nullptr)), u"Bonjour");
  SetCurrentLanguageCache("en-US");
  EXPECT_EQ(Take(GetStringInCurrentLanguage(handle, 1, nullptr)), u"Hello");
}

TEST_F(HiiStringsTest, PlatformLangLongerThanTheCache) {
  EFI_HII_HANDLE handle = Register(kEnglishFrench);
  struct Case {
    size_t length;
    bool cached;
  } cases[] = {{39, true}, {40, false}, {200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string value = "fr-FR-x-";
    value.resize(c.length, 'q');
    SetPlatformLanguage(value.c_str());
    EXPECT_EQ(Take(GetStringInCurrentLanguage(handle, 1, nullptr)), u"Bonjour");
    EXPECT_EQ(CurrentLanguageCache[CURRENT_LANGUAGE_CACHE_SIZE - 1], 0);
    EXPECT_EQ(std::string(CurrentLanguageCache), c.cached ? value : "");
  }
}

TEST_F(HiiStringsTest, LiteralAndEnglishFallbacks) {
  // The package's language list cannot be read the first time, so the fallback reader finds no
  // size and the direct look-ups run; the string is then read through the fallbacks again.
  struct Case {
    const char* what;
    Packages packages;
    std::u16string expected;
    std::vector<std::string> directCodes;  // GetString's languages after the size query failed
  } cases[] = {
      {"literal first",
       {{"fr-FR", {{1, u"Bonjour"}}}, {"en-US", {{1, u"Hello"}}}, {"DEFAULT_LANGUAGE_CODE", {{1, u"Default"}}}},
       u"Default",
       {"DEFAULT_LANGUAGE_CODE"}},
      {"then en-US", kEnglishFrench, u"Hello", {"DEFAULT_LANGUAGE_CODE", "en-US"}},
      {"neither", {{"fr-FR", {{1, u"Bonjour"}}}}, u"<null>", {"DEFAULT_LANGUAGE_CODE", "en-US"}},
  };
  WatchStrings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetPlatformLanguage("de-DE");
    EFI_HII_HANDLE handle = Register(c.packages);
    gWatch.asked.clear();
    gWatch.failLanguages = 1;
    std::u16string text = Take(GetStringInCurrentLanguage(handle, 1, nullptr));
    EXPECT_EQ(text, c.expected);
    std::vector<std::string> direct(gWatch.asked.begin(),
                                    gWatch.asked.begin() + std::min(gWatch.asked.size(), c.directCodes.size()));
    EXPECT_EQ(direct, c.directCodes);
  }
}

TEST_F(HiiStringsTest, SizeQueryRefusedWithoutBuffer) {
  // A String protocol that wants a buffer even for the size query.
  hosted::hii::SetSizeQueryMode(hosted::hii::SizeQuery::InvalidParameter);
  SetPlatformLanguage("fr-FR");
  EFI_HII_HANDLE handle = Register(kEnglishFrench);
  EXPECT_EQ(Take(GetStringInCurrentLanguage(handle, 1, nullptr)), u"Bonjour");
  // A string that no language has gives the empty string made for the query.
  EXPECT_EQ(Take(GetStringInCurrentLanguage(handle, 9, nullptr)), u"");
}

TEST_F(HiiStringsTest, RetryGrowsTheBuffer) {
  SetPlatformLanguage("fr-FR");
  EFI_HII_HANDLE handle = Register(kEnglishFrench);
  CHAR16* buffer = static_cast<CHAR16*>(AllocateZeroedBuffer(4));
  UINTN size = 4;
  EXPECT_EQ(GetHiiStringRetry(handle, 1, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(size, sizeof(u"Bonjour"));
  EXPECT_EQ(Take(buffer), u"Bonjour");
  // The platform language is read afresh for this reader.
  SetGlobal(u"PlatformLang", "en-US");
  buffer = nullptr;
  size = 1000;  // ignored for a null buffer
  EXPECT_EQ(GetHiiStringRetry(handle, 1, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(Take(buffer), u"Hello");
}

TEST_F(HiiStringsTest, PlatformLanguageCopy) {
  EXPECT_STREQ(GetPlatformLanguageCached(FALSE), "en-US") << "absent";
  SetGlobal(u"PlatformLang", "ja-JP");
  EXPECT_STREQ(GetPlatformLanguageCached(FALSE), "ja-JP");
  SetGlobal(u"PlatformLang", "fr-FR");
  EXPECT_STREQ(GetPlatformLanguageCached(FALSE), "ja-JP") << "kept";
  EXPECT_STREQ(GetPlatformLanguageCached(TRUE), "fr-FR") << "refreshed";
  // A value stored without its NUL still reads as text.
  ASSERT_EQ(EngineServices.RuntimeServices->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, kGlobalAttributes, 5,
                                                        const_cast<char*>("de-DEXXX")),
            EFI_SUCCESS);
  EXPECT_STREQ(GetPlatformLanguageCached(TRUE), "de-DE");
}

// ---- language matching ---------------------------------------------------------------------------

TEST_F(HiiStringsTest, MatchBestLanguage) {
  struct Case {
    const char* supported;
    std::vector<const char*> candidates;
    const char* expected;  // nullptr: no match
  } cases[] = {
      {"en;fr", {"en-US"}, "en"},                 // no entry begins with en-US
      {"fr-FR;en-US", {"en"}, "en-US"},           // a candidate that is a prefix
      {"en-GB;en-US", {"en-US"}, "en-US"},        // a prefix wins over an earlier subtag match
      {"en-US;en-GB", {"en"}, "en-US"},           // the first prefix wins
      {"en-GB;en-AU;fr-FR", {"en-US"}, "en-AU"},  // else the last primary-subtag match
      {"zh-Hans;zh-Hant", {"zh-Hant"}, "zh-Hant"},
      {"fi;fr", {"fr"}, "fr"},          // one letter in common is not enough
      {"en-US", {"english"}, nullptr},  // no '-' up to the first difference
      {"fr-FR;de-DE", {"es-ES"}, nullptr},
      {"fr-FR;de-DE", {"es-ES", "de-DE"}, "de-DE"},        // the next candidate
      {"fr-FR;de-DE", {"es-ES", "fr-FR;de-DE"}, "fr-FR"},  // the list itself: its first entry
      {"fr-FR;;de-DE", {""}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.supported) + " <- " + c.candidates[0]);
    const CHAR8* k[3] = {};
    for (size_t i = 0; i < c.candidates.size(); ++i) k[i] = c.candidates[i];
    CHAR8* found = MatchBestLanguage(c.supported, k[0], k[1], k[2], nullptr);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found, c.expected);
    }
    FreePoolAndClear(&found);
  }
}

// ---- writing ---------------------------------------------------------------------------------------

TEST_F(HiiStringsTest, SetStringChoosesThePackageLanguage) {
  struct Case {
    const CHAR16* language;
    const char* storedIn;  // nullptr: refused
  } cases[] = {
      {u"fr-FR", "fr-FR"}, {u"fr", "fr-FR"},    {u"fr-CA", "fr-FR"}, {u"zh-Hans-CN", "zh-Hans"},
      {u"zh", "zh-Hans"},  {u"de-DE", nullptr}, {u"e", "en-US"},
  };
  EFI_HII_HANDLE handle = Register({{"en-US", {{1, u"One"}}}, {"fr-FR", {{1, u"Un"}}}, {"zh-Hans", {{1, u"一"}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language, c.language + std::char_traits<char16_t>::length(c.language)));
    EFI_STRING_ID id = SetStringForLanguage(handle, 0, c.language, u"New");
    if (c.storedIn == nullptr) {
      EXPECT_EQ(id, INVALID_STRING_ID);
      continue;
    }
    ASSERT_NE(id, INVALID_STRING_ID);
    EXPECT_EQ(Stored(handle, c.storedIn, id), u"New");
    EXPECT_EQ(SetStringForLanguage(handle, 1, c.language, u"Changed"), 1);
    EXPECT_EQ(Stored(handle, c.storedIn, 1), u"Changed");
  }
  EXPECT_EQ(SetStringForLanguage(handle, 1, u"fr-FR", nullptr), INVALID_STRING_ID);
  EXPECT_EQ(SetStringForLanguage(handle, 99, u"fr-FR", u"x"), INVALID_STRING_ID) << "no such id";
}

TEST_F(HiiStringsTest, NewStringInAllLanguagesAroundRefusals) {
  // Three rows; the package's highest id is 2, so the first new id is 3.
  struct Refusal {
    const char* language;
    EFI_STRING_ID id;
  };
  struct Case {
    const char* what;
    std::vector<Refusal> refusals;
    EFI_STRING_ID expected;
    bool everywhere;  // the id reads back in every row
  } cases[] = {
      {"no refusal", {}, 3, true},
      {"second language refuses", {{"fr-FR", 3}}, 4, true},
      {"last language refuses", {{"de-DE", 3}}, 4, true},
      {"refusals in turn", {{"fr-FR", 3}, {"de-DE", 4}, {"en-US", 5}}, 6, true},
      {"neither the id nor a new one", {{"fr-FR", 3}, {"fr-FR", 4}}, 3, false},
      {"one restart per row at most", {{"fr-FR", 3}, {"de-DE", 4}, {"en-US", 5}, {"fr-FR", 6}}, 3, false},
      {"first language refuses a new id", {{"en-US", 3}}, INVALID_STRING_ID, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EFI_HII_HANDLE handle = Register({{"en-US", {{1, u"One"}, {2, u"Two"}}},
                                      {"fr-FR", {{1, u"Un"}, {2, u"Deux"}}},
                                      {"de-DE", {{1, u"Eins"}, {2, u"Zwei"}}}});
    BuildTable("en-US;fr-FR;de-DE");
    hosted::hii::ClearStringFaults();
    for (const Refusal& r : c.refusals) hosted::hii::RefuseString(r.language, r.id);
    EFI_STRING_ID id = NewStringInAllLanguages(handle, u"Everywhere");
    EXPECT_EQ(id, c.expected);
    if (!c.everywhere) continue;
    for (const char* language : {"en-US", "fr-FR", "de-DE"}) EXPECT_EQ(Stored(handle, language, id), u"Everywhere");
  }
}

TEST_F(HiiStringsTest, SetAndUpdateInEveryLanguage) {
  EFI_HII_HANDLE handle = Register({{"en-US", {{1, u"One"}}}, {"fr-FR", {{1, u"Un"}}}, {"de-DE", {{1, u"Eins"}}}});
  BuildTable("en-US;fr-FR;de-DE");
  // Id 0: the first language allocates the id, the others reuse it.
  EFI_STRING_ID id = SetStringAllLanguages(handle, 0, u"Shared");
  EXPECT_EQ(id, 2);
  for (const char* language : {"en-US", "fr-FR", "de-DE"}) EXPECT_EQ(Stored(handle, language, id), u"Shared");

  // A row that refuses keeps the current id for the rows after it.
  hosted::hii::RefuseString("fr-FR", 3);
  EXPECT_EQ(SetStringAllLanguages(handle, 0, u"Gap"), 3);
  EXPECT_EQ(Stored(handle, "en-US", 3), u"Gap");
  EXPECT_EQ(Stored(handle, "fr-FR", 3), u"<error>");
  EXPECT_EQ(Stored(handle, "de-DE", 3), u"Gap");

  UpdateStringInAllLanguages(handle, 1, u"Updated");
  for (const char* language : {"en-US", "fr-FR", "de-DE"}) EXPECT_EQ(Stored(handle, language, 1), u"Updated");
}

// ---- widths ------------------------------------------------------------------------------------------

TEST_F(HiiStringsTest, PixelWidths) {
  ASSERT_TRUE(hosted::hii::ConsoleFontLoaded());
  struct Case {
    const CHAR16* text;
    UINTN pixels;
  } cases[] = {
      {u"ABCDEFGH", 152},                              // eight narrow glyphs of 8 pixels
      {u"A", 19},         {u"漢", 38},                 // a wide glyph is two cells
      {u"A漢B", 76},      {u"", 0},    {u"\x01", 19},  // no glyph: measured as the blank
  };
  for (const Case& c : cases) EXPECT_EQ(GetStringPixelWidth(c.text), c.pixels);
  EXPECT_EQ(GetStringPixelWidth(nullptr), 0u);
}

TEST_F(HiiStringsTest, GlyphsAreAskedForOnceUnlessUnknown) {
  WatchGlyphs();
  EXPECT_EQ(GetStringPixelWidth(u"AA\x01"), 57u);
  EXPECT_EQ(GetStringPixelWidth(u"A\x01 "), 57u);
  // 'A' and the blank once; the unknown unit at each use, each time followed by the blank.
  std::vector<CHAR16> expected = {u'A', 0x01, u' ', 0x01, u' '};
  EXPECT_EQ(gWatch.glyphs, expected);
}

TEST_F(HiiStringsTest, CellWidths) {
  ASSERT_TRUE(hosted::hii::ConsoleFontLoaded());
  SetPlatformLanguage("en-US");
  EFI_HII_HANDLE handle = Register({{"en-US",
                                     {{1, u"漢"},    // 38 pixels
                                      {2, u"ABCD"},  // 76
                                      {3, u"Short\r\nMuch longer line"},
                                      {4, u"Much longer line\r\nShort"},
                                      {5, u"One\rTwo\nThree"},  // no CR LF pair
                                      {6, u""}}}});
  struct Case {
    EFI_STRING_ID id;
    UINTN cells;
    UINTN widest;
  } cases[] = {
      {1, 2, 2}, {2, 4, 4}, {3, 23, 16}, {4, 23, 16}, {5, 13, 13}, {6, 0, 0}, {9, 0, 0}, {0xFFFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(GetStringCellWidth(handle, c.id), c.cells);
    EXPECT_EQ(GetWidestLineCellWidth(handle, c.id), c.widest);
  }
}

TEST_F(HiiStringsTest, MissingProtocolsGiveNothing) {
  // A protocol that is not there: located again on every call, so the calls fail.
  VOID* located = nullptr;
  EFI_BOOT_SERVICES* bs = EngineServices.BootServices;
  ASSERT_EQ(bs->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &located), EFI_SUCCESS);
  EFI_HANDLE hii = hosted::hii::ProtocolHandle();
  EFI_HII_HANDLE handle = Register(kEnglishFrench);
  SetPlatformLanguage("en-US");
  ASSERT_EQ(bs->UninstallProtocolInterface(hii, &gEfiHiiStringProtocolGuid, located), EFI_SUCCESS);
  EXPECT_EQ(Take(GetStringInCurrentLanguage(handle, 1, nullptr)), u"<null>");
  EXPECT_EQ(SetStringForLanguage(handle, 1, u"en-US", u"x"), INVALID_STRING_ID);
  EXPECT_EQ(CurrentLanguageCache[0], 0) << "nothing cached";
  ASSERT_EQ(bs->InstallProtocolInterface(&hii, &gEfiHiiStringProtocolGuid, EFI_NATIVE_INTERFACE, located), EFI_SUCCESS);
  EXPECT_EQ(Take(GetStringInCurrentLanguage(handle, 1, nullptr)), u"Hello");
}

TEST_F(HiiStringsTest, UnicodeCollation) {
  EFI_UNICODE_COLLATION_PROTOCOL* collation = nullptr;
  ASSERT_EQ(LocateUnicodeCollation(&collation), EFI_SUCCESS);
  ASSERT_NE(collation, nullptr);
  EXPECT_TRUE(collation->MetaiMatch(collation, const_cast<CHAR16*>(u"BOOT0001"), const_cast<CHAR16*>(u"boot[0-9]*")));
}

}  // namespace
