// String packages: header, blocks, gaps as SKIP blocks, and one package per language.
#include "tools/lib/StringPackageBuilder.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {

using tools::Bytes;
using tools::StringPackageBuilder;

// Reads the blocks back the way a string database would: every string block takes the next id.
std::map<EFI_STRING_ID, std::u16string> DecodeBlocks(const Bytes& package, std::string* language) {
  std::map<EFI_STRING_ID, std::u16string> strings;
  // A package opens with a 4-byte header, then HdrSize at 4 and StringInfoOffset at 8. The blocks
  // follow the header directly, so both must hold the same number.
  const uint32_t hdrSize = tools::ReadU32(package, 4);
  const uint32_t infoOffset = tools::ReadU32(package, 8);
  EXPECT_EQ(hdrSize, infoOffset);
  // The fixed part takes 4 + 4 + 4 + 32 + 2 = 46 bytes, so the language text starts at 46. It has
  // no length field and is read up to its NUL, which is why the header size is checked as 46 plus
  // the text plus 1.
  language->assign(reinterpret_cast<const char*>(&package[46]));
  EXPECT_EQ(hdrSize, 46 + language->size() + 1);
  size_t at = infoOffset;
  // Ids start at 1, because 0 is not a valid string id. The counter is wider than EFI_STRING_ID,
  // so it can stand at 65536 once id 65535 has been stored.
  uint32_t id = 1;
  auto readString = [&]() {
    std::u16string text;
    for (uint16_t c; (c = tools::ReadU16(package, at)) != 0; at += 2) text += static_cast<char16_t>(c);
    // The loop stops on the terminator without passing it. Without this step the next block type
    // would be read from the two zero bytes.
    at += 2;
    return text;
  };
  while (true) {
    // The bounds-checked at() throws if the END block is absent, so a package without one fails
    // the test instead of being read past its end.
    const uint8_t type = package.at(at++);
    if (type == EFI_HII_SIBT_END) break;
    switch (type) {
      case EFI_HII_SIBT_STRING_UCS2: strings[static_cast<EFI_STRING_ID>(id++)] = readString(); break;
      case EFI_HII_SIBT_STRINGS_UCS2: {
        uint16_t count = tools::ReadU16(package, at);
        at += 2;
        while (count--) strings[static_cast<EFI_STRING_ID>(id++)] = readString();
        break;
      }
      // A skip moves the id on and stores nothing. After strings 1 and 2 the counter is 3, and
      // SKIP1 with 2 makes the next string number 5.
      case EFI_HII_SIBT_SKIP1: id += package.at(at++); break;
      case EFI_HII_SIBT_SKIP2:
        id += tools::ReadU16(package, at);
        at += 2;
        break;
      // A block of unknown type has an unknown length, so reading cannot go on behind it. The
      // strings found so far are returned.
      default: ADD_FAILURE() << "unexpected block " << int(type); return strings;
    }
  }
  // END must be the last byte; anything behind it would mean that the package length and the
  // blocks disagree.
  EXPECT_EQ(at, package.size());
  return strings;
}

TEST(StringPackageBuilder, MatchesHandAssembledPackage) {
  StringPackageBuilder en("en-US");
  en.LanguageName(1).Set(1, u"En").Set(2, u"A").Set(5, u"B");
  // The length fills the low 24 bits of the first word and the type its top byte, so 73 and type 4
  // read 49 00 00 04.
  Bytes expected = {0x49, 0x00, 0x00, 0x04,   // length 73, STRINGS
                    0x34, 0x00, 0x00, 0x00,   // HdrSize 52
                    0x34, 0x00, 0x00, 0x00};  // StringInfoOffset 52
  expected.resize(expected.size() + 32, 0);   // language window
  // The language name's id, 1, comes first, then the text with its NUL. These 8 bytes bring the
  // header to 12 + 32 + 8 = 52.
  for (uint8_t b : std::initializer_list<uint8_t>{0x01, 0x00, 'e', 'n', '-', 'U', 'S', 0x00}) expected.push_back(b);
  // Ids 1 and 2 form a run and share one block with a count. Id 5 stands alone behind a skip of 2
  // and gets a single-string block without a count.
  for (uint8_t b : std::initializer_list<uint8_t>{EFI_HII_SIBT_STRINGS_UCS2,
                                                  0x02,
                                                  0x00,
                                                  'E',
                                                  0,
                                                  'n',
                                                  0,
                                                  0,
                                                  0,
                                                  'A',
                                                  0,
                                                  0,
                                                  0,
                                                  EFI_HII_SIBT_SKIP1,
                                                  0x02,
                                                  EFI_HII_SIBT_STRING_UCS2,
                                                  'B',
                                                  0,
                                                  0,
                                                  0,
                                                  EFI_HII_SIBT_END})
    expected.push_back(b);
  // This checks the bytes written by hand before they judge the builder: 52 of header, 13 for the
  // run, 2 for the skip, 5 for the single string and 1 for END make 73.
  ASSERT_EQ(expected.size(), 0x49u);
  EXPECT_EQ(en.Package(), expected);
}

TEST(StringPackageBuilder, GapsOfEverySizeReadBack) {
  StringPackageBuilder b("fr-FR");
  b.LanguageName(3);
  // The gaps sit around the limit of a one-byte count. From 6 to 262 the skip is 262 - 7 = 255,
  // the largest SKIP1 can hold, while 519 to 40000 needs 39480. The last id is the highest that 16
  // bits allow.
  const EFI_STRING_ID ids[] = {3, 4, 5, 6, 262, 263, 264, 519, 40000, 65535};
  // Neighbouring ids get different letters, such as "sD" for 3 and "sE" for 4, so a string that
  // lands one id off is noticed.
  for (EFI_STRING_ID id : ids) b.Set(id, u"s" + std::u16string(1, static_cast<char16_t>(u'A' + id % 26)));
  for (auto runs : {StringPackageBuilder::Runs::Grouped, StringPackageBuilder::Runs::Single}) {
    const Bytes package = b.Package(runs);
    EXPECT_EQ(HiiPackageLength(package.data()), package.size());
    EXPECT_EQ(HiiPackageType(package.data()), EFI_HII_PACKAGE_STRINGS);
    EXPECT_EQ(tools::ReadU16(package, 44), 3);
    std::string language;
    EXPECT_EQ(DecodeBlocks(package, &language), b.Strings());
    EXPECT_EQ(language, "fr-FR");
  }
}

TEST(StringPackageBuilder, SingleBlocksAndGroupedRunsDiffer) {
  StringPackageBuilder b("en-US");
  b.Set(1, u"a").Set(2, u"b").Set(3, u"c");
  const Bytes grouped = b.Package(StringPackageBuilder::Runs::Grouped);
  const Bytes single = b.Package(StringPackageBuilder::Runs::Single);
  // The blocks start behind the fixed 46 bytes and "en-US" with its NUL.
  const size_t blocks = 46 + 6;
  EXPECT_EQ(grouped[blocks], EFI_HII_SIBT_STRINGS_UCS2);
  EXPECT_EQ(tools::ReadU16(grouped, blocks + 1), 3);
  EXPECT_EQ(single[blocks], EFI_HII_SIBT_STRING_UCS2);
  // A one-letter string in a block of its own takes 5 bytes: the type, two for the letter and two
  // for the terminator.
  EXPECT_EQ(single[blocks + 5], EFI_HII_SIBT_STRING_UCS2);
  EXPECT_EQ(single.size(), grouped.size());  // three one-byte headers against one of three bytes
}

// The id is the link between languages: both packages give 2 to the same message, so a lookup by
// id and language finds the right translation. Decoding with at(2) throws if the id is absent.
TEST(StringPackageBuilder, TwoLanguagesSameIds) {
  StringPackageBuilder en("en-US"), de("de-DE");
  en.LanguageName(1).Set(1, u"English").Set(2, u"Exit");
  de.LanguageName(1).Set(1, u"Deutsch").Set(2, u"Beenden");
  std::string le, ld;
  EXPECT_EQ(DecodeBlocks(en.Package(), &le).at(2), u"Exit");
  EXPECT_EQ(DecodeBlocks(de.Package(), &ld).at(2), u"Beenden");
  EXPECT_EQ(le, "en-US");
  EXPECT_EQ(ld, "de-DE");
}

TEST(StringPackageBuilder, RefusesIdZeroAndEmbeddedNul) {
  StringPackageBuilder b("en-US");
  EXPECT_THROW(b.Set(0, u"x"), std::invalid_argument);
  // The length is passed because a string built from the bare pointer would stop at the NUL and
  // hold just "a". In a package an inner NUL would end the string early, and its remainder would
  // be read as blocks.
  EXPECT_THROW(b.Set(1, std::u16string(u"a\0b", 3)), std::invalid_argument);
  EXPECT_THROW(StringPackageBuilder(""), std::invalid_argument);
}

// With no strings there is neither a string block nor a skip: 46 bytes, "en" with its NUL and the
// END byte make 50.
TEST(StringPackageBuilder, EmptyCatalogueIsHeaderAndEnd) {
  const Bytes package = StringPackageBuilder("en").Package();
  EXPECT_EQ(package.size(), 46u + 3 + 1);
  EXPECT_EQ(package.back(), EFI_HII_SIBT_END);
}

}  // namespace
