// The choices of the order pages as a page would show them: the options written behind a position
// control's question (their texts in the HII database, their flags and values), the "Disabled"
// choice with the list's marker, a legacy position moved onto its group, the language choices in
// the driver's own package, the names kept until a value is modified, and the value a legacy
// position swaps with when it moves.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "boot/options/BootOptions.h"
#include "boot/options/LegacyOrder.h"
#include "boot/pages/OrderPages.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "engine/model/QuestionAccess.h"
#include "engine/values/VariableCache.h"
#include "platform/variables/VariableStore.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/DriverVariableTable.h"
#include "tests/support/MessageBoxTestHost.h"
#include "tools/lib/IfrBuilder.h"
#include "uefi/Guids.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The marker is also the value of the "Disabled" choice, so it must differ from the option numbers
// in use. The driver list has another marker, which makes a builder that takes the wrong list's
// marker fail the comparison.
constexpr UINT16 M = 0xFFF0;   // the boot marker of these lists
constexpr UINT16 DM = 0xFFEE;  // the driver marker
// The template's text exists to be replaced: the expected choices contain it nowhere, so a
// template option left in a list would show up as an extra entry.
constexpr EFI_STRING_ID kPrompt = 1, kHelp = 2, kTemplateText = 3;

// In flags, 0x01 marks a two-byte value and 0x10 the default option, so 0x11 is the default
// choice. The defaulted comparison lets whole lists be checked at once.
struct Choice {
  std::u16string text;
  UINT8 flags;
  UINT16 value;
  bool operator==(const Choice&) const = default;
};

// Copies the string before freeing the pool buffer. An id without a text gives "(none)", so a bad
// id fails a comparison instead of crashing the test.
std::u16string Text(EFI_HII_HANDLE handle, EFI_STRING_ID id) {
  CHAR16* text = GetStringInCurrentLanguage(handle, id, nullptr);
  std::u16string copy = text != nullptr ? std::u16string(text) : u"(none)";
  FreePoolAndClear(&text);
  return copy;
}

// Copied bytewise because fields inside packed form opcodes need not be aligned for a 16-bit read.
UINT16 U16At(const UINT8* bytes) {
  UINT16 v;
  memcpy(&v, bytes, 2);
  return v;
}

EFI_HII_HANDLE HandleOf(const SetupControlRecord& control) {
  return reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(control.HiiHandle));
}

// The option ops behind the control's question, up to the END that closes them (which must be a
// plain two-byte END).
std::vector<Choice> Choices(const SetupControlRecord& control, bool* ended = nullptr) {
  std::vector<Choice> choices;
  // The walk starts right after the question's own opcode and moves on by each opcode's stated
  // length. In an option opcode the string id is at byte 2, the flags at 4 and the value at 6.
  const UINT8* op = control.QuestionOp + IfrOpLength(control.QuestionOp);
  while (op[0] == EFI_IFR_ONE_OF_OPTION_OP) {
    choices.push_back({Text(HandleOf(control), U16At(op + 2)), op[4], U16At(op + 6)});
    op += IfrOpLength(op);
  }
  if (ended != nullptr) *ended = op[0] == EFI_IFR_END_OP && op[1] == 2;
  return choices;
}

BootOptionRecord Option(UINT16 number, const std::u16string& name) {
  BootOptionRecord r{};
  r.Number = number;
  r.Attributes = kLoadOptionActive;
  // The size includes the terminator. The text lives in pool memory because the code that owns an
  // option record frees its description there, as the renaming test does by hand.
  r.Description = reinterpret_cast<CHAR16*>(driverboot::PoolCopy(name.c_str(), (name.size() + 1) * sizeof(CHAR16)));
  return r;
}

// Builds a record that owns three pool blocks: description, path and device list. A test that
// keeps the record outside the option list has to free all three itself.
BootOptionRecord LegacyGroup(UINT16 number, UINT64 offset, std::initializer_list<UINT16> devices) {
  static const Bytes kBbsPath = {5, 1, 8, 0, 2, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  BootOptionRecord r = Option(number, u"Hard disks");
  r.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(driverboot::PoolCopy(kBbsPath.data(), kBbsPath.size()));
  r.LegacyOrderOffset = offset;
  std::vector<LegacyDeviceEntry> list;
  // The name is "Disk " plus one digit made from the device number, so device 3 is "Disk 3";
  // numbers above 9 would give other characters.
  for (UINT16 d : devices) list.push_back({d, {u'D', u'i', u's', u'k', u' ', static_cast<CHAR16>(u'0' + d)}});
  r.LegacyDeviceCount = static_cast<UINT16>(devices.size());
  r.LegacyDevices = driverboot::PoolCopy(list);
  return r;
}

class OrderPagesTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The language codes must be stored before BuildLanguageTable reads them. One code is seeded,
    // which is why the language question later offers exactly one choice.
    ASSERT_EQ(
        hosted::variables::Seed(gEfiGlobalVariableGuid, u"PlatformLangCodes", 7, Bytes{'e', 'n', '-', 'U', 'S', 0}),
        EFI_SUCCESS);
    msgboxhost::InstallDriverStrings();
    BuildLanguageTable();
    // These strings form a package separate from the driver's, so the tests can tell whether an id
    // was created in the question's package or in another.
    strings = msgboxhost::InstallStrings(
        {{kPrompt, u"Boot Option #%d"}, {kHelp, u"Sets the boot order."}, {kTemplateText, u"template"}});
  }
  // The option lists as the option scan leaves them.
  static void GiveLists() {
    // The numbers 4, 2, 7 are neither sorted nor equal to their positions, so a builder that
    // stored the index instead of the option number would be noticed.
    BootOptionList = driverboot::PoolCopy(
        std::vector<BootOptionRecord>{Option(4, u"Windows"), Option(2, u"Debian"), Option(7, u"Shell")});
    BootOptionCount = 3;
    BootDisabledMarker = M;
    DriverOptionList = driverboot::PoolCopy(std::vector<BootOptionRecord>{Option(1, u"RAID"), Option(3, u"NIC")});
    DriverOptionCount = 2;
    DriverDisabledMarker = DM;
  }

  // A one-of position control of variable 7 at storage offset Offset, its template option behind it.
  SetupControlRecord Control(UINT16 offset = 0, bool withTemplate = true) {
    tools::IfrBuilder ifr;
    ifr.OneOf({.prompt = kPrompt, .help = kHelp, .questionId = 0x500, .varStoreId = 1, .varStoreInfo = offset},
              EFI_IFR_NUMERIC_SIZE_2);
    if (withTemplate) ifr.OneOfOption(kTemplateText, 0, tools::IfrValue::U16(0));
    ifr.End();
    // The record keeps a bare pointer into these bytes, so they are held by the fixture until the
    // test ends. When the outer vector grows it moves the inner ones, whose buffers stay put, and
    // pointers given out earlier remain valid.
    ops.push_back(ifr.Ops());
    SetupControlRecord c{};
    c.HiiHandle = reinterpret_cast<UINT64>(strings);
    c.VariableIndex = kVarBootOrder;
    c.ControlType = kControlOneOf;
    c.QuestionOp = ops.back().data();
    return c;
  }

  EFI_HII_HANDLE strings = nullptr;
  std::vector<Bytes> ops;
};

TEST_F(OrderPagesTest, EveryPositionOffersEveryOptionAndDisabled) {
  struct Case {
    const char* what;
    EFI_STATUS (*build)(SetupControlRecord*, UINTN);
    UINTN defaultIndex;
    std::vector<Choice> choices;
  };
  // The default index counts positions in the list, not option numbers: index 1 selects Debian,
  // whose number is 2, and gives it flags 0x11. "Disabled" comes last and carries the marker of
  // its own list.
  const Case cases[] = {
      {"boot order, control #2",
       BuildBootOrderList,
       1,
       {{u"Windows", 0x01, 4}, {u"Debian", 0x11, 2}, {u"Shell", 0x01, 7}, {u"Disabled", 0x01, M}}},
      {"driver order, control #1",
       BuildDriverOrderList,
       0,
       {{u"RAID", 0x11, 1}, {u"NIC", 0x01, 3}, {u"Disabled", 0x01, DM}}},
  };
  GiveLists();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetupControlRecord control = Control();
    const UINT8* original = control.QuestionOp;
    ASSERT_EQ(c.build(&control, c.defaultIndex), EFI_SUCCESS);
    // The original opcodes have no room for more options and belong to the form, so the record
    // must end up pointing to a new block.
    EXPECT_NE(control.QuestionOp, original) << "written into a copy";
    bool ended = false;
    EXPECT_EQ(Choices(control, &ended), c.choices);
    EXPECT_TRUE(ended) << "the list is closed";
    EXPECT_EQ(Text(strings, control.HelpStringId), u"Sets the boot order.");
    // A second build replaces the copy (the first is freed: the leak checker sees it).
    ASSERT_EQ(c.build(&control, c.defaultIndex), EFI_SUCCESS);
    EXPECT_EQ(Choices(control), c.choices);
  }
}

// New options are modelled on the template behind the question. Without one the build fails, and
// the record must be left byte for byte as it was, so that the page can still show it.
TEST_F(OrderPagesTest, AQuestionWithoutAnOptionToCopyIsLeftAlone) {
  SetupControlRecord control = Control(0, false);
  const SetupControlRecord before = control;
  EXPECT_EQ(BuildBootOrderList(&control, 0), EFI_NOT_FOUND);
  EXPECT_EQ(memcmp(&control, &before, sizeof control), 0);
  CurrentLegacyGroup = nullptr;
  EXPECT_EQ(BuildLegacyGroupOrderList(&control, 0), EFI_NOT_FOUND) << "no group chosen";
}

TEST_F(OrderPagesTest, ALegacyPositionOffersTheGroupsDevicesAndLandsOnItsEntries) {
  BootOptionList = driverboot::PoolCopy(std::vector<BootOptionRecord>{LegacyGroup(9, 12, {3, 5})});
  BootOptionCount = 1;
  BootDisabledMarker = M;
  CurrentLegacyGroup = &BootOptionList[0];
  // Entries are two bytes wide, so storage offset 2 is position 1; the same index is passed as the
  // default and marks Disk 5.
  SetupControlRecord control = Control(2);  // position 1
  ASSERT_EQ(BuildLegacyGroupOrderList(&control, 1), EFI_SUCCESS);
  EXPECT_EQ(Choices(control),
            (std::vector<Choice>{{u"Disk 3", 0x01, 3}, {u"Disk 5", 0x11, 5}, {u"Disabled", 0x01, M}}));
  // Byte 10 of the question opcode is its storage offset. The position's own 2, the group's start
  // at 12 and the six bytes before a group's entries add up to 20, so the question now edits the
  // chosen group's data.
  EXPECT_EQ(U16At(control.QuestionOp + 10), 2 + 12 + 6) << "the group's second entry";
}

TEST_F(OrderPagesTest, NamesKeepTheirIdsUntilAValueIsModified) {
  GiveLists();
  SetupControlRecord control = Control();
  ASSERT_EQ(BuildBootOrderList(&control, 0), EFI_SUCCESS);
  // This is the string id inside the first option opcode. Comparing it with a later lookup shows
  // whether strings are reused rather than added anew on each build.
  const EFI_STRING_ID first = U16At(control.QuestionOp + IfrOpLength(control.QuestionOp) + 2);
  EXPECT_EQ(GetBootOptionStringId(strings, 0), first) << "the same id for the same package";

  // A renamed option keeps its id; the text follows.
  FreePoolAndClear(&BootOptionList[0].Description);
  static const CHAR16 kRenamed[] = u"Windows Boot Manager";
  // The old description was freed just before, so the record again owns a single pool block.
  // Reusing the id means its text has to be updated, which the next comparison checks.
  BootOptionList[0].Description = reinterpret_cast<CHAR16*>(driverboot::PoolCopy(kRenamed, sizeof kRenamed));
  ASSERT_EQ(BuildBootOrderList(&control, 0), EFI_SUCCESS);
  EXPECT_EQ(Choices(control)[0], (Choice{u"Windows Boot Manager", 0x11, 4}));
  EXPECT_EQ(U16At(control.QuestionOp + IfrOpLength(control.QuestionOp) + 2), first);

  // Another package gets strings of its own; a modified value starts new ones.
  EFI_HII_HANDLE other = msgboxhost::InstallStrings({{1, u"x"}});
  const EFI_STRING_ID elsewhere = GetBootOptionStringId(other, 1);
  EXPECT_EQ(Text(other, elsewhere), u"Debian");
  // Reuse does not extend to this other package: asking twice for the same option gives two ids,
  // though both show the same name.
  EXPECT_NE(GetBootOptionStringId(other, 1), elsewhere);
  ModifiedFlag = 1;
  // Once a value is modified, even the package and option that had a kept id get a new one.
  EXPECT_NE(GetBootOptionStringId(strings, 0), first);
  // The driver list has two entries, so index 2 is the first one outside it and must not be read.
  EXPECT_EQ(GetDriverOptionStringId(strings, 2), INVALID_STRING_ID) << "past the list";
}

TEST_F(OrderPagesTest, TheLanguageQuestionOffersTheLanguagesInTheDriversPackage) {
  SetupControlRecord control = Control();
  control.VariableIndex = kVarPlatformLang;
  ASSERT_EQ(FillLanguageOptions(&control), EFI_SUCCESS);
  // A string id means something only within its package. Since the language names are in the
  // driver's package, the record's handle changes, and prompt and help need new ids there as well.
  EXPECT_EQ(HandleOf(control), DriverHiiHandle);
  ASSERT_EQ(LanguageTable.Count, 1u);
  std::vector<Choice> choices = Choices(control);
  ASSERT_EQ(choices.size(), 1u) << "no Disabled";
  EXPECT_EQ(choices[0].flags, 0x01);
  // The value is the row in the language table, here 0, and not a marker or an option number.
  EXPECT_EQ(choices[0].value, 0);
  EXPECT_EQ(choices[0].text, std::u16string(LanguageTable.Rows[0].Name));
  EXPECT_EQ(Text(DriverHiiHandle, U16At(control.QuestionOp + 2)), u"Boot Option #%d") << "the prompt moved along";
  EXPECT_EQ(Text(DriverHiiHandle, control.HelpStringId), u"Sets the boot order.");
}

TEST_F(OrderPagesTest, AMovedLegacyPositionSwapsWithItsNeighbour) {
  ASSERT_TRUE(driverboot::PlaceDriverVariableTable());
  BootDisabledMarker = M;
  struct Case {
    std::vector<UINT16> group;
    UINTN position;
    bool up;
    UINT16 expected;
  };
  // The value returned is the neighbour's entry, or the position's own when there is nothing to
  // swap with. In 3, 4, M moving position 1 down meets the marker and gives 4 again; in 3, M, M
  // position 1 is itself disabled and gives M.
  const Case cases[] = {
      {{3, 4, 5}, 0, true, 3},                                                       // the first moves up onto itself
      {{3, 4, 5}, 1, true, 3},  {{3, 4, 5}, 1, false, 5}, {{3, 4, 5}, 2, false, 5},  // the last stays
      {{3, 4, M}, 1, false, 4},                                                      // before a marker
      {{3, M, M}, 1, true, M},                                                       // a disabled position
      {{3, M, 5}, 2, true, 5},  // after a device disabled in place: M would take this one out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << (c.up ? " up" : " down"));
    // The group is four type bytes, a two-byte length and the entries, low byte first. The length
    // counts itself, so three entries give 2 + 6 = 8.
    Bytes image = {2, 0, 0, 0, static_cast<uint8_t>(2 + 2 * c.group.size()), 0};
    for (UINT16 e : c.group) image.insert(image.end(), {static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8)});
    ASSERT_EQ(hosted::variables::Seed(gLegacyDevOrderGuid, u"LegacyDevOrder", 7, image), EFI_SUCCESS);
    // The cache still holds the previous case's group, so it is dropped and rebuilt after the new
    // variable is stored; in another order the lookup would read old entries.
    FreeVariableCaches();
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    BootOptionRecord group = LegacyGroup(9, 0, {3, 4, 5});
    CurrentLegacyGroup = &group;
    // The entries begin at byte 6. Moves up are given the odd second byte of an entry, so position
    // 1 is 9 for up and 8 for down, and both must resolve to the same entry.
    SetupControlRecord control = Control(static_cast<UINT16>(6 + 2 * c.position + (c.up ? 1 : 0)));
    UINT16 value = 0;
    EXPECT_EQ(GetAdjacentLegacyEntry(&control, c.up, &value), EFI_SUCCESS);
    EXPECT_EQ(value, c.expected);
    // Offset 12 is the first byte behind the three entries, where the lookup must refuse and not
    // read on.
    SetupControlRecord outside = Control(6 + 2 * 3);
    EXPECT_EQ(GetAdjacentLegacyEntry(&outside, c.up, &value), EFI_INVALID_PARAMETER);
    // The group is a local variable, so the global pointer to it is cleared before the record's
    // memory is freed and the record itself goes away.
    CurrentLegacyGroup = nullptr;
    FreePoolAndClear(&group.Description);
    FreePoolAndClear(&group.FilePath);
    FreePoolAndClear(&group.LegacyDevices);
  }
}

}  // namespace
