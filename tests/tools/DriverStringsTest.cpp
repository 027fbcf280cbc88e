// The driver's own string package list, as the build generates it from the catalogue: every
// language carries the same ids, the translations keep the format directives and line breaks
// of the English texts, and the texts other parts rely on are exact.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "uefi/HiiPackages.h"

namespace {

// Loads the generated package list from the build directory and checks its structure and its
// texts. SetUp reads the whole file and Parse walks it package by package, turning each string
// package into a map from id to text. The tests then compare these maps with one another or with
// fixed expectations. The first package serves as the English reference, so the order of packages
// in the file matters. A structural error in Parse is fatal and keeps the test body from running.
constexpr const char* kPackageListPath = FWSETUP_BINARY_DIR "/DriverStrings.hpk";
constexpr EFI_GUID kDriverStringsGuid = {0x5D9A3F4E, 0x7C21, 0x4E88, {0xB0, 0xA6, 0x19, 0xF3, 0xC7, 0xD2, 0x4E, 0x61}};

// The order is part of the expectation: packages are compared with this list by index.
const char* const kLanguages[] = {"en-US", "fr-FR", "de-DE", "es-ES", "it-IT", "pt-BR", "ru-RU", "zh-Hans", "ja-JP"};

// The map is sorted by id, which lets two languages be walked side by side.
struct StringPackage {
  std::string language;
  UINT16 languageNameId = 0;
  std::map<UINT16, std::u16string> strings;
};

// Copies the bytes because a package can start at any offset, where a direct 32-bit access could
// be misaligned. The value is taken in the host's byte order, and the four bytes must lie within
// the buffer.
uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value;
  memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

uint16_t Read16(const std::vector<uint8_t>& bytes, size_t at) {
  uint16_t value;
  memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Walks the string blocks of one package; only the block kinds the generator writes are
// accepted, so an unexpected block fails the test instead of being skipped.
::testing::AssertionResult ParseStringBlocks(const std::vector<uint8_t>& bytes, size_t at, size_t end,
                                             StringPackage& package) {
  // Blocks carry no ids; they follow from position, starting at 1. A string takes the current id
  // and moves on by one, a skip only adds its count: string, SKIP1 of 1, string gives ids 1 and 3.
  // The counter is wider than 16 bits so that an overrun shows up instead of wrapping to 0.
  UINT32 id = 1;
  while (at < end) {
    const uint8_t kind = bytes[at++];
    switch (kind) {
      // END is the only successful way out; whatever follows it inside the package is not
      // examined.
      case EFI_HII_SIBT_END: return ::testing::AssertionSuccess();
      case EFI_HII_SIBT_SKIP1:
        if (at + 1 > end) return ::testing::AssertionFailure() << "truncated SKIP1";
        id += bytes[at];
        at += 1;
        break;
      case EFI_HII_SIBT_SKIP2:
        if (at + 2 > end) return ::testing::AssertionFailure() << "truncated SKIP2";
        id += Read16(bytes, at);
        at += 2;
        break;
      case EFI_HII_SIBT_STRING_UCS2: {
        std::u16string text;
        for (;;) {
          // Checked for every unit, so a string without its terminator can't run on into the next
          // package.
          if (at + 2 > end) return ::testing::AssertionFailure() << "unterminated string " << id;
          const char16_t unit = Read16(bytes, at);
          at += 2;
          // An immediate terminator gives an empty text, which is still stored and uses up an id,
          // unlike a skip.
          if (unit == 0) break;
          text.push_back(unit);
        }
        // Has to come before the cast below, which would cut 0x10000 down to id 0.
        if (id > 0xFFFF) return ::testing::AssertionFailure() << "string id beyond 0xFFFF";
        package.strings[static_cast<UINT16>(id)] = text;
        ++id;
        break;
      }
      default: return ::testing::AssertionFailure() << "unexpected block 0x" << std::hex << int(kind);
    }
  }
  // Reached when the blocks fill the package exactly without END, or when a skip or string ends
  // right at its limit.
  return ::testing::AssertionFailure() << "string blocks without END";
}

class DriverStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(kPackageListPath, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << kPackageListPath;
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    // An ASSERT inside Parse returns from Parse only; this wrapper passes the failure on so that
    // SetUp stops too.
    ASSERT_NO_FATAL_FAILURE(Parse());
  }

  void Parse() {
    ASSERT_GE(bytes_.size(), sizeof(EFI_HII_PACKAGE_LIST_HEADER));
    EFI_HII_PACKAGE_LIST_HEADER list;
    memcpy(&list, bytes_.data(), sizeof list);
    ASSERT_EQ(0, memcmp(&list.PackageListGuid, &kDriverStringsGuid, sizeof(EFI_GUID)));
    // The length in the header must be the file size, so both a cut file and one with extra bytes
    // fail.
    ASSERT_EQ(list.PackageLength, bytes_.size());

    size_t at = sizeof list;
    bool sawEnd = false;
    while (at < bytes_.size()) {
      // The 4-byte package header must lie within the file before its length and type are read.
      ASSERT_LE(at + 4, bytes_.size());
      const UINT32 length = HiiPackageLength(bytes_.data() + at);
      const UINT8 type = HiiPackageType(bytes_.data() + at);
      // The length includes the header itself. A length of 0 would also leave the position
      // unchanged and the loop would never end.
      ASSERT_GE(length, 4u);
      ASSERT_LE(at + length, bytes_.size());
      if (type == EFI_HII_PACKAGE_END) {
        ASSERT_EQ(length, 4u);
        ASSERT_EQ(at + length, bytes_.size()) << "bytes after the END package";
        sawEnd = true;
        break;
      }
      ASSERT_EQ(type, EFI_HII_PACKAGE_STRINGS);
      const UINT32 headerSize = Read32(bytes_, at + 4);
      const UINT32 stringInfoOffset = Read32(bytes_, at + 8);
      // There must be room for at least one byte of language code after the fixed fields.
      ASSERT_GT(headerSize, offsetof(EFI_HII_STRING_PACKAGE_HDR, Language));
      ASSERT_LE(stringInfoOffset, length);
      ASSERT_GE(stringInfoOffset, headerSize);

      StringPackage package;
      package.languageNameId = Read16(bytes_, at + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName));
      const size_t codeAt = at + offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
      const size_t codeEnd = at + headerSize;
      for (size_t i = codeAt; i < codeEnd && bytes_[i] != 0; ++i) package.language.push_back(char(bytes_[i]));
      // The code and its terminator must end exactly where the header ends: "en-US" needs 5 + 1
      // bytes. Padding or a missing terminator fails here.
      ASSERT_EQ(codeAt + package.language.size() + 1, codeEnd) << "language code must fill the header";
      ASSERT_TRUE(ParseStringBlocks(bytes_, at + stringInfoOffset, at + length, package)) << package.language;
      packages_.push_back(package);
      at += length;
    }
    // The loop also ends when the last string package reaches the end of the file, so the END
    // package has to be checked separately.
    ASSERT_TRUE(sawEnd);
  }

  // Relies on the file order, and needs at least one parsed package.
  const StringPackage& English() const { return packages_.front(); }

  std::vector<uint8_t> bytes_;
  std::vector<StringPackage> packages_;
};

// The conversions the engine's formatter knows, with their flags, width and size prefix.
std::vector<std::u16string> FormatDirectives(const std::u16string& text) {
  std::vector<std::u16string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    // Steps over flags, then width digits, then one optional l, and takes the next character as
    // the conversion, whatever it is. "%02x" is found whole, with 0 as flag and 2 as width. A
    // percent sign in prose counts too: "50% off" yields "% o", since a space is a flag.
    size_t j = i + 1;
    while (j < text.size() && (text[j] == u'-' || text[j] == u'0' || text[j] == u'+' || text[j] == u' ')) ++j;
    while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') ++j;
    if (j < text.size() && text[j] == u'l') ++j;
    // A percent sign with no conversion before the end of the text yields nothing.
    if (j < text.size()) {
      found.push_back(text.substr(i, j - i + 1));
      // Continues after the conversion, so "%%" is one directive and its second sign does not
      // start another.
      i = j;
    }
  }
  return found;
}

size_t CountOf(const std::u16string& text, const std::u16string& piece) {
  size_t count = 0;
  // Matches don't overlap, since the search resumes after the piece just found. The piece must not
  // be empty, or the position would never advance.
  for (size_t at = text.find(piece); at != std::u16string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

TEST_F(DriverStringsTest, HasTheNineLanguagesInOrder) {
  ASSERT_EQ(packages_.size(), std::size(kLanguages));
  for (size_t i = 0; i < packages_.size(); ++i) {
    EXPECT_EQ(packages_[i].language, kLanguages[i]);
    // Id 1 holds the language's own name, which a later test checks.
    EXPECT_EQ(packages_[i].languageNameId, 1);
  }
}

TEST_F(DriverStringsTest, EveryLanguageHasTheSameIds) {
  ASSERT_FALSE(packages_.empty());
  for (const StringPackage& package : packages_) {
    // Equal sizes are required first because the loop below tests only the English iterator for
    // its end; a shorter map would be walked past its last entry.
    ASSERT_EQ(package.strings.size(), English().strings.size()) << package.language;
    auto a = package.strings.begin();
    for (auto b = English().strings.begin(); b != English().strings.end(); ++a, ++b)
      ASSERT_EQ(a->first, b->first) << package.language;
  }
}

TEST_F(DriverStringsTest, IdsOutsideTheCatalogueAreStepped) {
  // Gaps in the catalogue come out as skips, not as empty strings.
  const UINT16 absent[] = {0x0002, 0x0007, 0x0037, 0x0080, 0x0100, 0x02A2};
  // Several pairs sit on the edge of a gap, such as 0x0037 absent and 0x0038 present. A stored
  // empty text would count as present, so the absent ids must have no entry at all.
  const UINT16 present[] = {0x0001, 0x0003, 0x0038, 0x0081, 0x01F7, 0x02A1};
  for (const StringPackage& package : packages_) {
    for (UINT16 id : absent) EXPECT_EQ(package.strings.count(id), 0u) << package.language << " id " << id;
    for (UINT16 id : present) EXPECT_EQ(package.strings.count(id), 1u) << package.language << " id " << id;
  }
}

TEST_F(DriverStringsTest, TranslationsKeepDirectivesAndLineBreaks) {
  for (const StringPackage& package : packages_) {
    for (const auto& [id, english] : English().strings) {
      // A translation without this id makes at() throw, which fails the test.
      const std::u16string& text = package.strings.at(id);
      std::vector<std::u16string> expected = FormatDirectives(english);
      std::vector<std::u16string> actual = FormatDirectives(text);
      // The lists are compared in order, so a translation that swaps two different directives
      // fails even though it contains both. Arguments are matched to directives by position.
      EXPECT_EQ(actual, expected) << package.language << " id 0x" << std::hex << id;
      // Only the number of breaks has to agree; their places may differ with the wording. The same
      // holds for the escape sequences below.
      EXPECT_EQ(CountOf(text, u"\r\n"), CountOf(english, u"\r\n")) << package.language << " id 0x" << std::hex << id;
      EXPECT_EQ(CountOf(text, u"\x1b["), CountOf(english, u"\x1b[")) << package.language << " id 0x" << std::hex << id;
      if (id == 1) continue;  // each language's own name
      // Edge spaces matter where a text is joined to another: "Clear Old " ends in one, so each
      // translation must as well. Only their presence is compared, not how many there are. The
      // empty checks come first because front() and back() need at least one character.
      const bool englishLeads = !english.empty() && english.front() == u' ';
      const bool englishTrails = !english.empty() && english.back() == u' ';
      EXPECT_EQ(!text.empty() && text.front() == u' ', englishLeads) << package.language << " id 0x" << std::hex << id;
      EXPECT_EQ(!text.empty() && text.back() == u' ', englishTrails) << package.language << " id 0x" << std::hex << id;
    }
  }
}

TEST_F(DriverStringsTest, LanguageNamesAreTheirOwn) {
  const char16_t* const names[] = {u"English",   u"Français", u"Deutsch",  u"Español", u"Italiano",
                                   u"Português", u"Русский",  u"简体中文", u"日本語"};
  // The names stand in the same order as the packages, so equal counts are needed before indexing.
  ASSERT_EQ(packages_.size(), std::size(names));
  for (size_t i = 0; i < packages_.size(); ++i)
    EXPECT_EQ(packages_[i].strings.at(1), names[i]) << packages_[i].language;
}

TEST_F(DriverStringsTest, EnglishTextsThatOthersRelyOn) {
  struct Case {
    UINT16 id;
    const char16_t* text;
  };
  // Ids are written in decimal or hex; 503 is the 0x01F7 of the gap test. Texts are compared unit
  // for unit, including spelling, double spaces and trailing spaces. Id 0x250 must exist with an
  // empty text, which is not the same as being absent.
  const Case cases[] = {
      {503, u"Edit Box"},
      {504, u"Please input.............."},
      {0x05, u"Enabled"},
      {0x06, u"Disabled"},
      {0x12, u"No option to boot to."},
      {0x38, u"Ok"},
      {0x39, u"Cancel"},
      {0x53, u"Enter Setup"},
      {0x8F, u"Clear Old "},
      {0x60, u"Mac: %a"},
      {0x7D, u"Proceed with Sytem Reboot"},
      {0x250, u""},
      {0x25C, u"Server connection failed.\r\nPlease check your connection and try again."},
      {0x49,
       u"The Secure Boot is enabled to prevent untrusted operating systems from loading during the system "
       u"start-up. To launch the EFI shell, please disable the secure boot option or acquire digital signature "
       u"for  the EFI shell file and store it in a USB flash drive."},
  };
  for (const Case& c : cases) {
    auto found = English().strings.find(c.id);
    // Stops before the lookup result is dereferenced, which is not allowed for the end iterator.
    ASSERT_NE(found, English().strings.end()) << "id " << c.id;
    EXPECT_EQ(found->second, c.text) << "id " << c.id;
  }
}

}  // namespace
