// HII String through the service tables: look-ups by id and language, the block formats, new and
// changed strings and their export, languages, and the test controls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/hii/Hii.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiDatabase.h"
#include "uefi/Protocol/HiiString.h"

namespace {

// The two GUIDs differ so that a list and its reimported copy can sit in the database side by side
// and still be addressed separately.
constexpr EFI_GUID kList = {0x51515151, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kCopy = {0x52525252, 0x0002, 0x4002, {1, 2, 3, 4, 5, 6, 7, 8}};

// Only reinterprets the bytes in place, so the vector has to outlive every use of the returned
// pointer.
const EFI_HII_PACKAGE_LIST_HEADER* AsList(const tools::Bytes& bytes) {
  return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data());
}

// A string package of hand-written blocks (the END block is added).
tools::Bytes BlockPackage(const char* language, const tools::Bytes& blocks) {
  // Built without any strings, the package is a header followed by a single END byte. Dropping
  // that byte lets the caller's blocks follow the header directly.
  tools::Bytes package = tools::StringPackageBuilder(language).Package();
  package.pop_back();  // its END block
  tools::PutBytes(package, blocks);
  tools::PutU8(package, EFI_HII_SIBT_END);
  // The header written by the builder still describes the empty package, so the length has to be
  // set again once the blocks and the END byte are in place.
  SetHiiPackageHeader(package.data(), static_cast<UINT32>(package.size()), EFI_HII_PACKAGE_STRINGS);
  return package;
}

// Ids 1..308 in every block form.
tools::Bytes AllBlockForms() {
  // No block stores its own id. A reader counts from 1, adding one for a string or a duplicate and
  // the stated count for a skip, while font and extension blocks add nothing. Inserting or
  // removing a block here therefore shifts all later ids and the tables that expect them.
  tools::Bytes b;
  tools::PutU8(b, EFI_HII_SIBT_STRING_UCS2_FONT);
  tools::PutU8(b, 1);
  tools::PutUtf16(b, u"One");  // 1
  tools::PutU8(b, EFI_HII_SIBT_STRINGS_UCS2_FONT);
  tools::PutU8(b, 2);
  // One font identifier and a 16-bit count of 2 serve the whole run, so the two texts that follow
  // carry neither.
  tools::PutU16(b, 2);
  tools::PutUtf16(b, u"Two");          // 2
  tools::PutUtf16(b, u"Three");        // 3
  tools::PutU8(b, EFI_HII_SIBT_EXT2);  // a font block
  tools::PutU8(b, EFI_HII_SIBT_FONT);
  // The length covers the whole block: type 1, second type 1, length 2, font id 1, size 2, style 4
  // and an empty name of one 16-bit NUL, 1 + 1 + 2 + 1 + 2 + 4 + 2 = 13.
  tools::PutU16(b, 13);
  tools::PutU8(b, 1);
  tools::PutU16(b, 19);
  tools::PutU32(b, 0);
  tools::PutU16(b, 0);
  tools::PutU8(b, EFI_HII_SIBT_DUPLICATE);
  // The duplicate stores the id it repeats instead of a text, so id 4 reads as "One".
  tools::PutU16(b, 1);  // 4
  tools::PutU8(b, EFI_HII_SIBT_EXT1);
  tools::PutU8(b, 0x99);
  // The 8-bit length counts the block's own three bytes. A reader that misjudged it would take the
  // wrong byte for the next block type and lose all ids from 5 on.
  tools::PutU8(b, 3);
  tools::PutU8(b, EFI_HII_SIBT_SKIP2);
  // 300 does not fit the 8-bit count of a SKIP1 block. Starting at 5, the last skipped id is 5 +
  // 300 - 1 = 304.
  tools::PutU16(b, 300);  // 5..304
  tools::PutU8(b, EFI_HII_SIBT_STRING_SCSU);
  tools::PutAscii(b, "Abc");  // 305
  tools::PutU8(b, EFI_HII_SIBT_STRINGS_SCSU);
  tools::PutU16(b, 2);
  // Written as raw bytes because 0xE9 is not ASCII. In SCSU's initial state this one byte stands
  // for U+00E9, and the explicit 0 ends the text.
  tools::PutBytes(b, {'d', 0xE9, 0});  // 306
  tools::PutAscii(b, "e");             // 307
  tools::PutU8(b, EFI_HII_SIBT_EXT4);
  tools::PutU8(b, 0x98);
  // This extension form has a 32-bit length, so an empty block is 1 + 1 + 4 = 6 bytes long.
  tools::PutU32(b, 6);
  tools::PutU8(b, EFI_HII_SIBT_SKIP1);
  // A count of zero must leave the running id alone, which makes the next string 308 and not 309.
  tools::PutU8(b, 0);  // no ids
  tools::PutU8(b, EFI_HII_SIBT_STRING_UCS2);
  tools::PutUtf16(b, u"Last");  // 308
  return b;
}

class HiiStringTest : public ::testing::Test {
 protected:
  // Starts a fresh platform and fetches both protocols the way a driver would, through
  // LocateProtocol. A failed ASSERT here keeps the test body from running with null protocol
  // pointers.
  void SetUp() override {
    hosted::PlatformStart(hosted::PlatformOptions());
    void* found = nullptr;
    ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found), EFI_SUCCESS);
    db = static_cast<EFI_HII_DATABASE_PROTOCOL*>(found);
    ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &found), EFI_SUCCESS);
    hs = static_cast<EFI_HII_STRING_PROTOCOL*>(found);
  }
  void TearDown() override { hosted::PlatformStop(); }

  // EXPECT is used because ASSERT cannot return from a function that yields a value. A failed add
  // is recorded and the test goes on with whatever handle it got.
  EFI_HII_HANDLE Add(const tools::Bytes& list) {
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(db->NewPackageList(db, AsList(list), nullptr, &handle), EFI_SUCCESS);
    return handle;
  }

  // en-US: 1, 2, 10 (a skip between); fr-FR: 1, 2.
  EFI_HII_HANDLE AddTwoLanguages() {
    // The highest ids differ on purpose, 10 in English and 2 in French, so tests can tell the next
    // id of the list, 11, from the next id of one language.
    return Add(
        tools::PackageListBuilder(kList)
            .Add(tools::StringPackageBuilder("en-US").Set(1, u"English").Set(2, u"Main").Set(10, u"Boot").Package())
            .Add(tools::StringPackageBuilder("fr-FR").Set(1, u"Fran\u00E7ais").Set(2, u"Principal").Package())
            .Build());
  }

  // Runs one look-up with a fixed buffer and empties the text unless the call succeeded, so a
  // table row can compare status and text without a special case for failures.
  EFI_STATUS Get(EFI_HII_HANDLE handle, const char* language, EFI_STRING_ID id, std::u16string* text) {
    CHAR16 buffer[256];
    // The size is in bytes, 512 here, not in characters.
    UINTN size = sizeof(buffer);
    EFI_STATUS status = hs->GetString(hs, language, handle, id, buffer, &size, nullptr);
    text->assign(status == EFI_SUCCESS ? buffer : u"");
    return status;
  }

  // Exports in two calls: a null buffer with size 0 must fail but report the bytes needed, and the
  // second call fills a vector of exactly that size.
  tools::Bytes Export(EFI_HII_HANDLE handle) {
    UINTN size = 0;
    EXPECT_EQ(db->ExportPackageLists(db, handle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    tools::Bytes out(size);
    EXPECT_EQ(db->ExportPackageLists(db, handle, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(out.data())),
              EFI_SUCCESS);
    return out;
  }

  // The exported list again as a new list, under another GUID.
  EFI_HII_HANDLE Reimport(EFI_HII_HANDLE handle) {
    tools::Bytes copy = Export(handle);
    // The package list header begins with its GUID, so overwriting the first 16 bytes renames the
    // list and leaves everything after them untouched.
    std::memcpy(copy.data(), &kCopy, sizeof(kCopy));
    return Add(copy);
  }

  std::string Languages(EFI_HII_HANDLE handle) {
    char buffer[128];
    UINTN size = sizeof(buffer);
    EXPECT_EQ(hs->GetLanguages(hs, handle, buffer, &size), EFI_SUCCESS);
    return buffer;
  }

  // Both interfaces belong to the running platform and must not be used after TearDown.
  EFI_HII_DATABASE_PROTOCOL* db = nullptr;
  EFI_HII_STRING_PROTOCOL* hs = nullptr;
};

// One expected look-up. Rows that expect a failure carry an empty text, which is what Get leaves
// behind in that case.
struct LookUp {
  const char* language;
  EFI_STRING_ID id;
  EFI_STATUS status;
  const char16_t* text;
};

TEST_F(HiiStringTest, LooksUpByIdInEachLanguage) {
  EFI_HII_HANDLE handle = AddTwoLanguages();
  // The rows keep two failures apart. An id that some other language holds, or a language the list
  // lacks, gives EFI_INVALID_LANGUAGE, while an id without a text in any language gives
  // EFI_NOT_FOUND. The "EN-us" row shows that letter case does not matter in a code.
  const LookUp cases[] = {
      {"en-US", 1, EFI_SUCCESS, u"English"},    {"fr-FR", 1, EFI_SUCCESS, u"Fran\u00E7ais"},
      {"en-US", 10, EFI_SUCCESS, u"Boot"},      {"EN-us", 2, EFI_SUCCESS, u"Main"},
      {"en-US", 5, EFI_NOT_FOUND, u""},          // skipped in every language
      {"fr-FR", 10, EFI_INVALID_LANGUAGE, u""},  // held in English only
      {"de-DE", 1, EFI_INVALID_LANGUAGE, u""},   // a language the list lacks
      {"en", 1, EFI_INVALID_LANGUAGE, u""},      // codes match whole
      {"en-US", 11, EFI_NOT_FOUND, u""},        {"en-US", 0, EFI_NOT_FOUND, u""},
  };
  for (const LookUp& c : cases) {
    std::u16string text;
    EXPECT_EQ(Get(handle, c.language, c.id, &text), c.status) << c.language << " " << c.id;
    EXPECT_EQ(text, c.text) << c.language << " " << c.id;
  }
  std::u16string text;
  EXPECT_EQ(Get(reinterpret_cast<EFI_HII_HANDLE>(0x777770), "en-US", 1, &text), EFI_NOT_FOUND);
}

TEST_F(HiiStringTest, GetStringSizeHandshake) {
  EFI_HII_HANDLE handle = AddTwoLanguages();
  const UINTN needed = sizeof(u"English");  // 16 bytes with the NUL
  // Shared by all rows, of which one succeeds. The check after the loop therefore also shows that
  // the later failing rows left the text alone.
  CHAR16 buffer[32];
  struct Case {
    const char* name;
    const char* language;
    bool buffer;
    UINTN size;
    bool nullSize;
    EFI_STATUS expected;
    UINTN sizeAfter;
  } cases[] = {
      {"size query", "en-US", false, 0, false, EFI_BUFFER_TOO_SMALL, needed},
      {"one short", "en-US", true, needed - 1, false, EFI_BUFFER_TOO_SMALL, needed},
      {"exact", "en-US", true, needed, false, EFI_SUCCESS, needed},
      {"size without buffer", "en-US", false, 8, false, EFI_INVALID_PARAMETER, 8},
      {"no language", nullptr, true, 64, false, EFI_INVALID_PARAMETER, 64},
      {"no size", "en-US", true, 0, true, EFI_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    // Set anew for each row because GetString writes the needed size back through it.
    UINTN size = c.size;
    EXPECT_EQ(
        hs->GetString(hs, c.language, handle, 1, c.buffer ? buffer : nullptr, c.nullSize ? nullptr : &size, nullptr),
        c.expected)
        << c.name;
    // A buffer that is too small gets the needed 16 bytes reported, whereas a bad parameter leaves
    // the size as it was passed.
    EXPECT_EQ(size, c.sizeAfter) << c.name;
  }
  EXPECT_EQ(std::u16string(buffer), u"English");

  // The other answer to a size query that callers must handle.
  hosted::hii::SetSizeQueryMode(hosted::hii::SizeQuery::InvalidParameter);
  UINTN size = 0;
  EXPECT_EQ(hs->GetString(hs, "en-US", handle, 1, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  // With the plain query refused, a caller has to offer a real buffer to learn the size. One
  // CHAR16, 2 bytes, is too small for the text and still brings back the needed 16.
  CHAR16 tiny[1];
  size = sizeof(tiny);
  EXPECT_EQ(hs->GetString(hs, "en-US", handle, 1, tiny, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, needed);
}

TEST_F(HiiStringTest, ReadsEveryBlockForm) {
  EFI_HII_HANDLE handle = Add(tools::PackageListBuilder(kList).Add(BlockPackage("en-US", AllBlockForms())).Build());
  // Ids 5 and 304 are the two ends of the skip, and 309 is the first id past the last string. The
  // ids from 305 on come out right only if the extension blocks and both skips were stepped over
  // correctly.
  const LookUp cases[] = {
      {"en-US", 1, EFI_SUCCESS, u"One"},   {"en-US", 2, EFI_SUCCESS, u"Two"},
      {"en-US", 3, EFI_SUCCESS, u"Three"}, {"en-US", 4, EFI_SUCCESS, u"One"},
      {"en-US", 5, EFI_NOT_FOUND, u""},    {"en-US", 304, EFI_NOT_FOUND, u""},
      {"en-US", 305, EFI_SUCCESS, u"Abc"}, {"en-US", 306, EFI_SUCCESS, u"d\u00E9"},
      {"en-US", 307, EFI_SUCCESS, u"e"},   {"en-US", 308, EFI_SUCCESS, u"Last"},
      {"en-US", 309, EFI_NOT_FOUND, u""},
  };
  for (const LookUp& c : cases) {
    std::u16string text;
    EXPECT_EQ(Get(handle, c.language, c.id, &text), c.status) << c.id;
    EXPECT_EQ(text, c.text) << c.id;
  }
}

TEST_F(HiiStringTest, SetStringRewritesThePackageFaithfully) {
  tools::Bytes list = tools::PackageListBuilder(kList).Add(BlockPackage("en-US", AllBlockForms())).Build();
  EFI_HII_HANDLE handle = Add(list);
  EXPECT_EQ(Export(handle), list) << "untouched packages are exported as they came";

  // The changes are applied one after another, so each works on the package the previous one left.
  // Setting 100 splits the skip 5..304: 95 ids before it and 204 after it stay without a text, and
  // 95 + 1 + 204 is still 300, which keeps 305 in place.
  struct Change {
    EFI_STRING_ID id;
    const char16_t* text;
  } changes[] = {
      {1, u"Uno"},      // a single string with a font; its duplicate keeps the old text
      {3, u"Tres"},     // the end of a run
      {100, u"Cien"},   // inside a skip
      {306, u"D"},      // the start of an SCSU run
      {308, u"Final"},  // the last string
  };
  for (const Change& c : changes) ASSERT_EQ(hs->SetString(hs, handle, c.id, "en-US", c.text, nullptr), EFI_SUCCESS);
  // SetString fills ids the list already has and does not extend it. A new id comes from
  // NewString.
  EXPECT_EQ(hs->SetString(hs, handle, 309, "en-US", u"Nuevo", nullptr), EFI_NOT_FOUND) << "past the list's ids";

  const LookUp expected[] = {
      {"en-US", 1, EFI_SUCCESS, u"Uno"},  {"en-US", 2, EFI_SUCCESS, u"Two"},     {"en-US", 3, EFI_SUCCESS, u"Tres"},
      {"en-US", 4, EFI_SUCCESS, u"One"},  {"en-US", 99, EFI_NOT_FOUND, u""},     {"en-US", 100, EFI_SUCCESS, u"Cien"},
      {"en-US", 101, EFI_NOT_FOUND, u""}, {"en-US", 305, EFI_SUCCESS, u"Abc"},   {"en-US", 306, EFI_SUCCESS, u"D"},
      {"en-US", 307, EFI_SUCCESS, u"e"},  {"en-US", 308, EFI_SUCCESS, u"Final"}, {"en-US", 309, EFI_NOT_FOUND, u""},
  };
  EFI_HII_HANDLE copy = Reimport(handle);
  // Running the same table over the copy checks the exported blocks as well as the answers of the
  // live list.
  for (EFI_HII_HANDLE h : {handle, copy}) {
    for (const LookUp& c : expected) {
      std::u16string text;
      EXPECT_EQ(Get(h, c.language, c.id, &text), c.status) << c.id;
      EXPECT_EQ(text, c.text) << c.id;
    }
  }
  // The rewritten package, read back, is exported as read.
  tools::Bytes once = Export(handle);
  tools::Bytes again = Export(copy);
  // Reimport changed the GUID, so the original is put back before the two exports are compared
  // byte for byte.
  std::memcpy(again.data(), &kList, sizeof(kList));
  EXPECT_EQ(again, once);
}

TEST_F(HiiStringTest, NewStringTakesTheNextIdOfTheListInOneLanguage) {
  EFI_HII_HANDLE handle = AddTwoLanguages();
  EFI_STRING_ID id = 0;
  ASSERT_EQ(hs->NewString(hs, handle, &id, "fr-FR", nullptr, u"Quitter", nullptr), EFI_SUCCESS);
  // English reaches 10 and French 2, so French gets 11 and not 3. An id thus means the same string
  // in all languages of the list.
  EXPECT_EQ(id, 11) << "one past the highest id of any language";
  std::u16string text;
  EXPECT_EQ(Get(handle, "fr-FR", 11, &text), EFI_SUCCESS);
  EXPECT_EQ(text, u"Quitter");
  EXPECT_EQ(Get(handle, "en-US", 11, &text), EFI_INVALID_LANGUAGE) << "reserved, without an English text";
  // NewString in French already raised the list's highest id to 11, so SetString can fill in the
  // English text without taking another id.
  ASSERT_EQ(hs->SetString(hs, handle, 11, "en-US", u"Exit", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(handle, "en-US", 11, &text), EFI_SUCCESS);
  EXPECT_EQ(text, u"Exit");
  // French had ids up to 2: the ids between are skipped there.
  EXPECT_EQ(Get(handle, "fr-FR", 10, &text), EFI_INVALID_LANGUAGE);

  ASSERT_EQ(hs->NewString(hs, handle, &id, "en-US", nullptr, u"Save", nullptr), EFI_SUCCESS);
  EXPECT_EQ(id, 12);

  // A language the list lacks gets a package of its own.
  ASSERT_EQ(hs->NewString(hs, handle, &id, "de-DE", nullptr, u"Speichern", nullptr), EFI_SUCCESS);
  EXPECT_EQ(id, 13);
  // The package created for German goes behind the existing ones, and the language order follows
  // the packages.
  EXPECT_EQ(Languages(handle), "en-US;fr-FR;de-DE");

  EFI_HII_HANDLE copy = Reimport(handle);
  // Id 1 has texts in English and French, so asking for it in German gives EFI_INVALID_LANGUAGE
  // and not EFI_NOT_FOUND.
  const LookUp expected[] = {
      {"fr-FR", 11, EFI_SUCCESS, u"Quitter"},  {"en-US", 11, EFI_SUCCESS, u"Exit"},
      {"en-US", 12, EFI_SUCCESS, u"Save"},     {"de-DE", 13, EFI_SUCCESS, u"Speichern"},
      {"de-DE", 1, EFI_INVALID_LANGUAGE, u""}, {"fr-FR", 2, EFI_SUCCESS, u"Principal"},
  };
  for (const LookUp& c : expected) {
    EXPECT_EQ(Get(copy, c.language, c.id, &text), c.status) << c.language << " " << c.id;
    EXPECT_EQ(text, c.text) << c.language << " " << c.id;
  }
}

TEST_F(HiiStringTest, NewAndSetStringStatuses) {
  EFI_HII_HANDLE handle = AddTwoLanguages();
  auto* unknown = reinterpret_cast<EFI_HII_HANDLE>(0x777770);
  EFI_STRING_ID id = 0;
  // The service calls run while the array is being filled, from top to bottom and on the same
  // list. Since no NewString row succeeds, 11 stays past the highest id. The last row does change
  // the list, so rows that depend on the old state belong above it.
  struct Case {
    const char* name;
    EFI_STATUS status;
    EFI_STATUS expected;
  } cases[] = {
      {"new: no id out", hs->NewString(hs, handle, nullptr, "en-US", nullptr, u"x", nullptr), EFI_INVALID_PARAMETER},
      {"new: no language", hs->NewString(hs, handle, &id, nullptr, nullptr, u"x", nullptr), EFI_INVALID_PARAMETER},
      {"new: no text", hs->NewString(hs, handle, &id, "en-US", nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER},
      {"new: unknown list", hs->NewString(hs, unknown, &id, "en-US", nullptr, u"x", nullptr), EFI_NOT_FOUND},
      {"set: no language", hs->SetString(hs, handle, 1, nullptr, u"x", nullptr), EFI_INVALID_PARAMETER},
      {"set: no text", hs->SetString(hs, handle, 1, "en-US", nullptr, nullptr), EFI_INVALID_PARAMETER},
      {"set: unknown list", hs->SetString(hs, unknown, 1, "en-US", u"x", nullptr), EFI_NOT_FOUND},
      {"set: id 0", hs->SetString(hs, handle, 0, "en-US", u"x", nullptr), EFI_NOT_FOUND},
      {"set: past the highest id", hs->SetString(hs, handle, 11, "en-US", u"x", nullptr), EFI_NOT_FOUND},
      {"set: language the list lacks", hs->SetString(hs, handle, 1, "de-DE", u"x", nullptr), EFI_NOT_FOUND},
      {"set: id held in another language", hs->SetString(hs, handle, 10, "fr-FR", u"D\u00E9marrage", nullptr),
       EFI_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.name;
}

TEST_F(HiiStringTest, RefusedIdsFailUntilCleared) {
  EFI_HII_HANDLE handle = AddTwoLanguages();
  // Without a status argument the refusal answers EFI_OUT_OF_RESOURCES, as the SetString below
  // shows. The next call names a status of its own.
  hosted::hii::RefuseString("fr-FR", 11);
  hosted::hii::RefuseString("en-US", 12, EFI_DEVICE_ERROR);

  // A new English string takes 11; French refuses that id, so French takes a new id of its own.
  EFI_STRING_ID id = 0;
  ASSERT_EQ(hs->NewString(hs, handle, &id, "en-US", nullptr, u"Exit", nullptr), EFI_SUCCESS);
  ASSERT_EQ(id, 11);
  EXPECT_EQ(hs->SetString(hs, handle, 11, "fr-FR", u"Quitter", nullptr), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(hs->NewString(hs, handle, &id, "fr-FR", nullptr, u"Quitter", nullptr), EFI_SUCCESS);
  // The English string already took 11, so the list's next id is 12, which is refused in English
  // but not in French.
  ASSERT_EQ(id, 12);
  EXPECT_EQ(hs->SetString(hs, handle, 12, "en-US", u"Exit", nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(hs->NewString(hs, handle, &id, "en-US", nullptr, u"x", nullptr), EFI_SUCCESS) << "13 is not refused";

  // Refusing the next id refuses NewString in that language.
  hosted::hii::RefuseString("en-US", 14);
  EXPECT_EQ(hs->NewString(hs, handle, &id, "en-US", nullptr, u"y", nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(hs->NewString(hs, handle, &id, "fr-FR", nullptr, u"y", nullptr), EFI_SUCCESS);
  // The refused English call used up no id: 13 was the last one given out, and French still
  // receives 14.
  EXPECT_EQ(id, 14);

  hosted::hii::ClearStringFaults();
  // The same call failed before the faults were cleared. The id itself had stayed valid in the
  // list.
  EXPECT_EQ(hs->SetString(hs, handle, 11, "fr-FR", u"Quitter", nullptr), EFI_SUCCESS);
  std::u16string text;
  EXPECT_EQ(Get(handle, "fr-FR", 11, &text), EFI_SUCCESS);
  EXPECT_EQ(text, u"Quitter");
}

TEST_F(HiiStringTest, LanguagesAndSecondaryLanguages) {
  EFI_HII_HANDLE handle = Add(tools::PackageListBuilder(kList)
                                  .Add(tools::StringPackageBuilder("en-US;en-GB").Set(1, u"Colour").Package())
                                  .Add(tools::StringPackageBuilder("ja-JP").Set(1, u"\u8272").Package())
                                  .Add(tools::StringPackageBuilder("en-US").Set(2, u"again").Package())
                                  .Build());
  // Packages with the same primary language are named once, at the place of the first. The
  // secondary code en-GB is left out.
  const std::string all = "en-US;ja-JP";
  char buffer[64];
  UINTN size = 0;
  EXPECT_EQ(hs->GetLanguages(hs, handle, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, all.size() + 1);
  // Eleven bytes hold the characters of "en-US;ja-JP" but not the closing NUL, so the call must
  // still fail.
  size = all.size();
  EXPECT_EQ(hs->GetLanguages(hs, handle, buffer, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Languages(handle), all);
  // A nonzero size promises a buffer, so a null pointer with it is a parameter error and not a
  // size query.
  size = 8;
  EXPECT_EQ(hs->GetLanguages(hs, handle, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hs->GetLanguages(hs, handle, buffer, nullptr), EFI_INVALID_PARAMETER);
  size = sizeof(buffer);
  EXPECT_EQ(hs->GetLanguages(hs, reinterpret_cast<EFI_HII_HANDLE>(0x777770), buffer, &size), EFI_NOT_FOUND);

  // The size goes in as capacity and comes back changed, so it is reset before each call.
  size = sizeof(buffer);
  EXPECT_EQ(hs->GetSecondaryLanguages(hs, handle, "en-US", buffer, &size), EFI_SUCCESS);
  EXPECT_EQ(std::string(buffer), "en-GB");
  size = sizeof(buffer);
  EXPECT_EQ(hs->GetSecondaryLanguages(hs, handle, "ja-JP", buffer, &size), EFI_SUCCESS);
  // A known language without secondary ones succeeds with an empty text, while a language the list
  // lacks is an error.
  EXPECT_EQ(std::string(buffer), "");
  size = sizeof(buffer);
  EXPECT_EQ(hs->GetSecondaryLanguages(hs, handle, "de-DE", buffer, &size), EFI_INVALID_LANGUAGE);

  // A list without strings has no languages.
  EFI_HII_HANDLE bare = Add(tools::PackageListBuilder(kCopy).Build());
  EXPECT_EQ(Languages(bare), "");
}

}  // namespace
