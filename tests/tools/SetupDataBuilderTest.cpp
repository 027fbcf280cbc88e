// The setup-data builder, read back byte by byte: the tables in the driver's order, 8-aligned,
// offsets counted from the right base, control records with their slots and defaults, and the
// text description of the build program.
#include "tools/lib/SetupDataBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using tools::Bytes;
using tools::ReadU16;
using tools::ReadU32;
using tools::ReadU64;

// The three formset GUIDs differ only in their last byte, so an entry written in the wrong place
// is still noticed.
const EFI_GUID kFormset = tools::GuidFromText("0C5E8A31-6B2F-4D17-A9E0-3F41B27C8D55");
const EFI_GUID kSecond = tools::GuidFromText("0C5E8A31-6B2F-4D17-A9E0-3F41B27C8D56");
const EFI_GUID kThird = tools::GuidFromText("0C5E8A31-6B2F-4D17-A9E0-3F41B27C8D57");
const EFI_GUID kVariable = tools::GuidFromText("9E2D4C70-1A3B-4F58-8C61-D2E3F4A5B6C7");

// The range from at to at + length must lie within bytes; nothing here checks it. The casts give
// the iterators the signed offsets they work with.
Bytes Slice(const Bytes& bytes, size_t at, size_t length) {
  return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
}

// Reads up to the first zero unit, so it relies on the text being terminated; the terminator
// itself is left out.
std::u16string Utf16At(const Bytes& bytes, size_t at) {
  std::u16string text;
  for (uint16_t unit; (unit = ReadU16(bytes, at)) != 0; at += 2) text.push_back(unit);
  return text;
}

// The common input of the layout tests. Its default bytes run from 1 to 8 without repeats, so each
// slot can be told apart when read back. It has a page without controls beside one with two, and
// one special control given by paths beside one given by kind. Tests that change it take a fresh
// copy.
tools::SetupDataDescription Sample() {
  tools::SetupDataDescription d;
  d.formsetGuid = kFormset;
  // With a value width of 2, each default has to supply exactly two bytes; a different length is
  // refused by the builder.
  tools::SetupControl numeric{.variableIndex = 1,
                              .questionId = 0x20,
                              .controlType = kControlNumeric,
                              .pageId = 1,
                              .questionOpOffset = 0x90,
                              .conditionOpOffset = 0x10,
                              .valueWidth = 2,
                              .manufacturingDefault = {0x01, 0x02},
                              .standardDefault = {0x03, 0x04},
                              .defaults = {{0, {0x05, 0x06}}, {1, {0x07, 0x08}}}};
  tools::SetupControl subtitle{.controlType = kControlSubtitle, .pageId = 1};
  d.pages = {{.pageId = 0}, {.formId = 7, .pageId = 1, .flags = kPageFlagModal, .controls = {numeric, subtitle}}};
  d.variables = {{.guid = kVariable, .name = u"Setup", .attributes = 7, .varStoreId = 0xF000, .size = 81}};
  d.specialControls = {{.variableGuid = kVariable, .paths = u"\\A|\\B", .flags = 4},
                       {.variableGuid = kSecond, .flags = 1, .kind = 2}};
  d.formsets = {
      {.guid = kFormset}, {.guid = kSecond, .packageLength = 0x111}, {.guid = kThird, .packageLength = 0x222}};
  return d;
}

TEST(SetupDataBuilderTest, TablesInOrderEachAligned) {
  tools::SetupDataPlacement at;
  Bytes data = tools::BuildSetupData(Sample(), &at);
  EXPECT_EQ(Slice(data, kSetupHeaderFormsetGuid, 16), tools::GuidBytes(kFormset));
  // These are the header fields that hold the table offsets, listed in the order in which the
  // tables must lie in the data.
  const uint32_t order[] = {kSetupHeaderScreenStrings,  kSetupHeaderPageTable,      kSetupHeaderControlArea,
                            kSetupHeaderVariableTable,  kSetupHeaderPackageLengths, kSetupHeaderSpecialControls,
                            kSetupHeaderFormsetGuidList};
  // Starting from the header's size means the first table may not overlap the header.
  uint32_t previous = sizeof(SetupDataHeader);
  for (uint32_t field : order) {
    uint32_t offset = ReadU32(data, field);
    EXPECT_GE(offset, previous) << std::hex << field;
    EXPECT_EQ(offset % 8, 0u) << std::hex << field;
    EXPECT_LT(offset, data.size());
    previous = offset;
  }
  EXPECT_EQ(data.size() % 8, 0u);
  EXPECT_EQ(at.size, data.size());

  // Screen strings: the driver's defaults 3 and 4.
  EXPECT_EQ(ReadU16(data, ReadU32(data, kSetupHeaderScreenStrings) + 8), 3);
  EXPECT_EQ(ReadU16(data, ReadU32(data, kSetupHeaderScreenStrings) + 10), 4);

  // Recorded package lengths: rows for entries 1 and 2, ending where the special controls begin.
  uint32_t lengths = ReadU32(data, kSetupHeaderPackageLengths);
  // Two rows of 8 bytes each. The first formset sets no package length and has no row, so entry 1
  // is at the start and entry 2 at +8.
  EXPECT_EQ(ReadU32(data, kSetupHeaderSpecialControls) - lengths, 16u);
  EXPECT_EQ(ReadU32(data, lengths), 0x111u);
  EXPECT_EQ(ReadU32(data, lengths + 8), 0x222u);
}

TEST(SetupDataBuilderTest, PagesAndControlsAtTheirOffsets) {
  Bytes data = tools::BuildSetupData(Sample());
  uint32_t table = ReadU32(data, kSetupHeaderPageTable);
  uint32_t area = ReadU32(data, kSetupHeaderControlArea);
  // The page table is a 32-bit count followed by one 32-bit offset for each page.
  ASSERT_EQ(ReadU32(data, table), 2u);
  uint32_t empty = ReadU32(data, table + 4);  // from the setup-data start
  EXPECT_EQ(ReadU32(data, empty + 28), 0u);
  EXPECT_EQ(ReadU32(data, table + 8) - empty, 32u);  // a page without controls is 32 bytes

  uint32_t page = ReadU32(data, table + 8);
  EXPECT_EQ(page % 8, 0u);
  EXPECT_EQ(ReadU16(data, page + 10), 7);
  EXPECT_EQ(ReadU16(data, page + 16), 1);
  EXPECT_EQ(ReadU32(data, page + 20), kPageFlagModal);
  ASSERT_EQ(ReadU32(data, page + 28), 2u);
  // The control offsets follow the page's fixed 32 bytes, whose last field, at 28, is their count.
  uint32_t first = ReadU32(data, page + 32), second = ReadU32(data, page + 36);  // from the control area
  EXPECT_EQ(first, 0u);
  // The second record starts after the first one's size, for two default entries of width 2,
  // rounded up to a multiple of 8.
  EXPECT_EQ(second, tools::AlignUp(SetupControlRecordSize(2, 2), 8));

  // Adding the start of the control area turns the page's relative offset into a position in the
  // data.
  uint32_t numeric = area + first;
  EXPECT_EQ(ReadU32(data, numeric + 8), 1u);
  EXPECT_EQ(ReadU16(data, numeric + 12), 0x20);
  EXPECT_EQ(data[numeric + 16], 2);  // default entries
  EXPECT_EQ(ReadU16(data, numeric + 20), kControlNumeric);
  // The sample names no destination, which is written as a value of its own; zero would not do,
  // since it is the id of a page here.
  EXPECT_EQ(ReadU16(data, numeric + 24), kNoDestinationPage);
  EXPECT_EQ(ReadU64(data, numeric + 40), 0x90u);
  EXPECT_EQ(ReadU64(data, numeric + 48), 0x10u);
  EXPECT_EQ(ReadU16(data, numeric + 56), 2);
  EXPECT_EQ(ReadU16(data, numeric + 58), 2);
  // The manufacturing default 1, 2 comes first, then the standard default 3, 4. Each further entry
  // is a 16-bit id followed by its value: id 0 with 5, 6 and id 1 with 7, 8. That makes 2 + 2 + 2
  // * (2 + 2) = 12 bytes.
  EXPECT_EQ(Slice(data, numeric + 64, 12), (Bytes{1, 2, 3, 4, 0, 0, 5, 6, 1, 0, 7, 8}));
  EXPECT_EQ(ReadU16(data, area + second + 20), kControlSubtitle);
}

TEST(SetupDataBuilderTest, OffsetsOfTheOtherTablesCountFromTheirOwnStart) {
  tools::SetupDataPlacement at;
  Bytes data = tools::BuildSetupData(Sample(), &at);

  uint32_t variables = ReadU32(data, kSetupHeaderVariableTable);
  ASSERT_EQ(ReadU32(data, variables), 1u);
  // Entry offsets count from the start of this table, unlike the page offsets, which count from
  // the start of the data. The placement returned by the builder holds the position already added
  // up.
  uint32_t variable = variables + ReadU32(data, variables + 4);
  EXPECT_EQ(variable, at.variables[0]);
  EXPECT_EQ(Slice(data, variable, 16), tools::GuidBytes(kVariable));
  // The name lies between 16 and 96, so it has 80 bytes, or 40 UTF-16 units with the terminator.
  EXPECT_EQ(Utf16At(data, variable + 16), u"Setup");
  EXPECT_EQ(ReadU32(data, variable + 96), 7u);
  EXPECT_EQ(ReadU32(data, variable + 100), 0xF000u);
  EXPECT_EQ(ReadU64(data, variable + 112), 0u);
  EXPECT_EQ(ReadU16(data, variable + 120), 81);

  uint32_t specials = ReadU32(data, kSetupHeaderSpecialControls);
  ASSERT_EQ(ReadU32(data, specials), 2u);
  uint32_t paths = specials + ReadU32(data, specials + 4);
  uint32_t byKind = specials + ReadU32(data, specials + 8);
  EXPECT_EQ(byKind - paths, sizeof(SpecialControlRecord));
  EXPECT_EQ(Utf16At(data, paths + 16), u"\\A|\\B");
  // The flags are read as a single byte, while the kind at 100 is a 32-bit field.
  EXPECT_EQ(data[paths + 96], 4);
  EXPECT_EQ(data[byKind + 96], 1);
  EXPECT_EQ(ReadU32(data, byKind + 100), 2u);

  // Formset entries lie one after another from the first offset.
  uint32_t formsets = ReadU32(data, kSetupHeaderFormsetGuidList);
  ASSERT_EQ(ReadU32(data, formsets), 3u);
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(ReadU32(data, formsets + 4 + 4 * i), ReadU32(data, formsets + 4) + 20 * i);
  }
  // Entries are 20 bytes apart and begin with their GUID, so the third is 40 bytes after the
  // first.
  EXPECT_EQ(Slice(data, formsets + ReadU32(data, formsets + 4) + 40, 16), tools::GuidBytes(kThird));
}

TEST(SetupDataBuilderTest, FieldsThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*spoil)(tools::SetupDataDescription&);
  } cases[] = {
      {"a 40-character name", [](tools::SetupDataDescription& d) { d.variables[0].name = std::u16string(40, u'x'); }},
      {"a 40-unit path list",
       [](tools::SetupDataDescription& d) { d.specialControls[0].paths = std::u16string(40, u'p'); }},
      {"a default of the wrong width",
       [](tools::SetupDataDescription& d) { d.pages[1].controls[0].standardDefault = {1}; }},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case keeps one spoiled field from causing the next refusal.
    tools::SetupDataDescription d = Sample();
    c.spoil(d);
    EXPECT_THROW(tools::BuildSetupData(d), std::invalid_argument) << c.what;
  }
  tools::SetupDataDescription d = Sample();
  // The longest name that fits: 39 units and the terminator fill the 40-unit field, so 40
  // characters is the first length refused.
  d.variables[0].name = std::u16string(39, u'x');
  EXPECT_NO_THROW(tools::BuildSetupData(d));
}

TEST(SetupDataBuilderTest, TextDescription) {
  // A # starts a comment at the beginning of a line or after the fields. The numbers following a
  // formset's GUID are class, subclass and package length, and may be left out. Numbers are
  // accepted in decimal and in hex, and attributes, varstore, flags and paths are given as
  // key=value.
  const char* text =
      "# built-in setup data\n"
      "formset-guid 0C5E8A31-6B2F-4D17-A9E0-3F41B27C8D55\n"
      "title 0x30\n"
      "formset 0C5E8A31-6B2F-4D17-A9E0-3F41B27C8D55\n"
      "formset 0C5E8A31-6B2F-4D17-A9E0-3F41B27C8D56 1 2 0x400   # a second formset\n"
      "variable 9E2D4C70-1A3B-4F58-8C61-D2E3F4A5B6C7 Setup 81 attributes=7 varstore=0xF000 flags=0x1000\n"
      "special 9E2D4C70-1A3B-4F58-8C61-D2E3F4A5B6C7 4 paths=\\EFI\\A.EFI|\\EFI\\B.EFI\n";
  tools::SetupDataDescription d;
  std::string error;
  ASSERT_TRUE(tools::ParseSetupDataDescription(text, &d, &error)) << error;
  EXPECT_EQ(tools::GuidBytes(d.formsetGuid), tools::GuidBytes(kFormset));
  EXPECT_EQ(d.titleStringId, 0x30);
  // The text does not mention the version string, so the description keeps its default of 4.
  EXPECT_EQ(d.versionStringId, 4);
  ASSERT_EQ(d.formsets.size(), 2u);
  EXPECT_EQ(d.formsets[1].classId, 1);
  EXPECT_EQ(d.formsets[1].subclass, 2);
  EXPECT_EQ(d.formsets[1].packageLength, 0x400u);
  ASSERT_EQ(d.variables.size(), 1u);
  EXPECT_EQ(d.variables[0].name, u"Setup");
  EXPECT_EQ(d.variables[0].size, 81);
  EXPECT_EQ(d.variables[0].varStoreId, 0xF000);
  EXPECT_EQ(d.variables[0].flags, kVariableFlagEfiVarstore);
  ASSERT_EQ(d.specialControls.size(), 1u);
  EXPECT_EQ(d.specialControls[0].paths, u"\\EFI\\A.EFI|\\EFI\\B.EFI");
  EXPECT_EQ(d.specialControls[0].flags, 4);
}

TEST(SetupDataBuilderTest, TextDescriptionErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"title 3\npage 1\n", "line 2"},
      {"formset not-a-guid\n", "line 1"},
      {"\n\nvariable 9E2D4C70-1A3B-4F58-8C61-D2E3F4A5B6C7 Setup\n", "line 3"},
      {"variable 9E2D4C70-1A3B-4F58-8C61-D2E3F4A5B6C7 Setup 0x10000\n", "line 1"},
      {"variable 9E2D4C70-1A3B-4F58-8C61-D2E3F4A5B6C7 Setup 8 colour=red\n", "line 1"},
      {"variable 9E2D4C70-1A3B-4F58-8C61-D2E3F4A5B6C7 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN 8\n", "line 1"},
      {"special 9E2D4C70-1A3B-4F58-8C61-D2E3F4A5B6C7 0x100\n", "line 1"},
      {"title 12abc\n", "line 1"},
  };
  for (const Case& c : cases) {
    tools::SetupDataDescription d;
    d.titleStringId = 99;
    std::string error;
    EXPECT_FALSE(tools::ParseSetupDataDescription(c.text, &d, &error)) << c.text;
    // rfind with position 0 can match only at the very start, so the message has to begin with the
    // line number.
    EXPECT_EQ(error.rfind(c.line, 0), 0u) << error;
    EXPECT_EQ(d.titleStringId, 99) << "a failed parse leaves the description alone";
  }
}

}  // namespace
