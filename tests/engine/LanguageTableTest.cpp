// The language table through the hosted platform: its codes from "PlatformLangCodes", from
// "PlatformLang" alone or the en-US default, and each language's name added in every language.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"

namespace {

constexpr EFI_GUID kDriverStrings = {0x5EED0125, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
// Used both to create and to delete the variables, so a deletion names the same attributes the
// variable was stored with.
constexpr UINT32 kGlobalAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A language the driver has strings for, with the language's own name for itself.
struct Language {
  const char* code;
  std::u16string name;  // string 1
};
// These are the only languages with a string package. A code outside this list, such as de-DE
// below, can still get a table row but has no name of its own here.
const Language kDriverLanguages[] = {{"en-US", u"English"}, {"fr-FR", u"Français"}, {"ja-JP", u"日本語"}};

// Each test boots the platform, registers the driver's strings, sets the language variables and
// builds the table. TearDown() then compares the pool with the count taken at the end of SetUp(),
// so each test is a leak check too.
class LanguageTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EFI_SYSTEM_TABLE* st = driverboot::Start();
    VOID* found = nullptr;
    ASSERT_EQ(st->BootServices->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &found), EFI_SUCCESS);
    strings = static_cast<EFI_HII_STRING_PROTOCOL*>(found);
    ASSERT_EQ(st->BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found), EFI_SUCCESS);
    auto* db = static_cast<EFI_HII_DATABASE_PROTOCOL*>(found);

    // The driver's own strings: each language's name under id 1, and one more string.
    tools::PackageListBuilder list(kDriverStrings);
    // One package per language, all using ids 1 and 2. That makes 3 the first free id, which the
    // id check in NamesAddedInEveryLanguage depends on.
    for (const Language& language : kDriverLanguages)
      list.Add(tools::StringPackageBuilder(language.code).LanguageName(1).Set(1, language.name).Set(2, u"x").Package());
    tools::Bytes bytes = list.Build();
    ASSERT_EQ(db->NewPackageList(db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data()), nullptr,
                                 &DriverHiiHandle),
              EFI_SUCCESS);
    // Counted after the package list is registered, so that the blocks held for it belong to the
    // baseline and not to the engine.
    liveBlocks = hosted::pool::LiveBlocks();
  }

  void TearDown() override {
    // The order matters: the engine gives up its memory first, the count is compared while the
    // platform still runs, and only then is the platform stopped.
    driverboot::Teardown();
    EXPECT_EQ(hosted::pool::LiveBlocks(), liveBlocks) << "the engine freed what it allocated";
    driverboot::Stop();
  }

  void SetGlobal(const CHAR16* name, const char* value) {
    // A null value leaves the variable as it is; it does not delete one that is already stored.
    if (value == nullptr) return;
    // The size includes the terminating NUL, so "en-US" is stored as 6 bytes.
    ASSERT_EQ(EngineServices.RuntimeServices->SetVariable(name, &gEfiGlobalVariableGuid, kGlobalAttributes,
                                                          std::strlen(value) + 1, const_cast<char*>(value)),
              EFI_SUCCESS);
  }

  // Reads a string back through the HII protocol rather than the table, to show what the driver's
  // package list really holds. A failed read returns a text that matches no expected name, so the
  // comparison fails with a readable message.
  std::u16string Stored(const char* language, EFI_STRING_ID id) {
    CHAR16 buffer[128];
    // The protocol takes this size in bytes, not characters: 256 here.
    UINTN size = sizeof buffer;
    if (EFI_ERROR(strings->GetString(strings, language, DriverHiiHandle, id, buffer, &size, nullptr)))
      return u"<error>";
    return buffer;
  }

  EFI_HII_STRING_PROTOCOL* strings = nullptr;
  size_t liveBlocks = 0;
};

// Widens character by character, which is right only for ASCII such as language codes.
std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

TEST_F(LanguageTableTest, CodesFromTheVariables) {
  struct Case {
    const char* what;
    const char* platformLangCodes;  // nullptr: absent
    const char* platformLang;
    // Expected codes in row order. In the first case the list starts with ja-JP although
    // PlatformLang is en-US, so the current language is not moved to the front.
    std::vector<const char*> rows;
  } cases[] = {
      {"codes in the variable's order", "ja-JP;en-US;fr-FR", "en-US", {"ja-JP", "en-US", "fr-FR"}},
      {"empty codes left out", "en-US;;fr-FR;", nullptr, {"en-US", "fr-FR"}},
      {"PlatformLang alone", nullptr, "fr-FR", {"fr-FR"}},
      {"an empty list counts as absent", "", "ja-JP", {"ja-JP"}},
      {"the default", nullptr, nullptr, {"en-US"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case in a fresh store.
    EngineServices.RuntimeServices->SetVariable(u"PlatformLangCodes", &gEfiGlobalVariableGuid, kGlobalAttributes, 0,
                                                nullptr);
    // A size of 0 deletes the variable. The status is ignored, as there may be nothing to delete.
    // Without this step the last case would still find the ja-JP of the case before it and never
    // reach the en-US default.
    EngineServices.RuntimeServices->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, kGlobalAttributes, 0,
                                                nullptr);
    SetGlobal(u"PlatformLangCodes", c.platformLangCodes);
    SetGlobal(u"PlatformLang", c.platformLang);
    // Called once per case with no FreeLanguageTable() between, so rows that a rebuild dropped
    // without freeing would show in the block count of TearDown().
    BuildLanguageTable();
    // Stops the test on a wrong count, before the loop indexes rows that may not exist.
    ASSERT_EQ(LanguageTable.Count, c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_STREQ(LanguageTable.Rows[i].AsciiCode, c.rows[i]);
      EXPECT_EQ(std::u16string(LanguageTable.Rows[i].WideCode), Wide(c.rows[i]));
    }
  }
}

TEST_F(LanguageTableTest, NamesAddedInEveryLanguage) {
  SetGlobal(u"PlatformLangCodes", "en-US;fr-FR;ja-JP;de-DE");
  SetGlobal(u"PlatformLang", "en-US");
  BuildLanguageTable();
  ASSERT_EQ(LanguageTable.Count, 4u);
  const std::u16string expected[] = {u"English", u"Français", u"日本語", u"English"};  // de-DE: no German strings
  std::vector<EFI_STRING_ID> ids;
  for (size_t i = 0; i < LanguageTable.Count; ++i) {
    const LanguageEntry& row = LanguageTable.Rows[i];
    SCOPED_TRACE(row.AsciiCode);
    ASSERT_NE(row.Name, nullptr);
    EXPECT_EQ(std::u16string(row.Name), expected[i]);
    ASSERT_NE(row.NameStringId, INVALID_STRING_ID);
    // The name reads the same in every language of the driver's package.
    for (const Language& language : kDriverLanguages) EXPECT_EQ(Stored(language.code, row.NameStringId), expected[i]);
    ids.push_back(row.NameStringId);
  }
  // The four names take the next free ids in row order. Each name has one id shared by all the
  // driver's languages, and de-DE gets its own id 6 even though its text equals that of id 3.
  EXPECT_EQ(ids, (std::vector<EFI_STRING_ID>{3, 4, 5, 6}));
}

TEST_F(LanguageTableTest, RebuiltFromScratch) {
  SetGlobal(u"PlatformLangCodes", "en-US;fr-FR");
  BuildLanguageTable();
  ASSERT_EQ(LanguageTable.Count, 2u);
  SetGlobal(u"PlatformLangCodes", "ja-JP");
  BuildLanguageTable();
  // One row, not three: the second build replaces the two earlier rows instead of adding to them.
  ASSERT_EQ(LanguageTable.Count, 1u);
  EXPECT_STREQ(LanguageTable.Rows[0].AsciiCode, "ja-JP");
  EXPECT_EQ(std::u16string(LanguageTable.Rows[0].Name), u"日本語");
  // Freeing also resets the count and the pointer, so the table reads as empty rather than
  // pointing at released rows.
  FreeLanguageTable();
  EXPECT_EQ(LanguageTable.Count, 0u);
  EXPECT_EQ(LanguageTable.Rows, nullptr);
}

}  // namespace
