// The engine's default hook members: colour outputs, the click map, the page-visibility rules
// over a page table, and the page-order list for the boot flow.
#include "engine/hooks/HookDefaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "engine/base/KeyMap.h"
#include "engine/model/SetupData.h"
#include "platform/Platform.h"
#include "tests/engine/CountedPool.h"
#include "tests/support/DriverBoot.h"

namespace {

// Checks the engine's default hook members through the globals they read. Colour and click cases
// call the hook entry points and compare what comes back. Visibility cases lay out a page table in
// memory, aim SetupData at it, run ApplyPageVisibilityRules and read the changed records in place.
// List cases either hand BuildPageOrderList a table directly or set the BootFlow variable and go
// through ApplyPageVisibilityRules, which builds the list as well. ColorScheme, SetupData and
// PageOrderList are shared between cases, so what a case changes must be put back or freed before
// the next one.
constexpr const EFI_GUID& kSetupFormset = gSetupFormsetGuid;
constexpr EFI_GUID kOtherNonRootFormset = {
    0x941BC855, 0xBF7E, 0x4FCB, {0x88, 0x2F, 0x7A, 0xEA, 0xD1, 0x5C, 0x9D, 0x47}};
// Meets no rule: form 0x2713 is relinked to the root under kSetupFormset but keeps parent 4 under
// this GUID, so formset and form must both match.
constexpr EFI_GUID kForeignFormset = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Equals the all-zero row that ends a rule table, which is why a page of this formset with form 0
// is a case of its own.
constexpr EFI_GUID kZeroGuid = {};

// ---- colour scheme -----------------------------------------------------------------------------

// The table is a driver global: each case runs in a boot, so the teardown puts it back.
using ColorSchemeTest = driverboot::DriverTest;

TEST_F(ColorSchemeTest, EveryOutputGetsItsDefault) {
  // Matched to the outputs by position, so reordering the driver's table breaks this test even
  // when the set of colours stays the same.
  const UINT8 expected[kColorSchemeOutputs] = {0x70, 0x08, 0x70, 0x01, 0x70, 0x0F, 0x70, 0x01,
                                               0x70, 0x0F, 0x01, 0x10, 0x0F, 0x0F, 0x10};
  UINT8 values[kColorSchemeOutputs];
  // 0xEE is none of the defaults, so an output that was not written shows up as a mismatch.
  std::memset(values, 0xEE, sizeof(values));
  UINT8* outputs[kColorSchemeOutputs];
  for (UINTN i = 0; i < kColorSchemeOutputs; i++) outputs[i] = &values[i];
  EXPECT_EQ(HookGetColorScheme(outputs), 0u);
  for (UINTN i = 0; i < kColorSchemeOutputs; i++) EXPECT_EQ(values[i], expected[i]) << "output " << i + 1;
}

TEST_F(ColorSchemeTest, OnlyTheGivenOutputsAreWritten) {
  // One byte more than there are outputs; values[15] stands guard behind the last one.
  UINT8 values[kColorSchemeOutputs + 1];
  std::memset(values, 0xEE, sizeof(values));
  // A null pointer marks an output the caller does not want. The 13 nulls in front must be
  // skipped, not taken as the end of the list.
  UINT8* outputs[kColorSchemeOutputs] = {};
  outputs[13] = &values[13];
  outputs[14] = &values[14];
  EXPECT_EQ(HookGetColorScheme(outputs), 0u);
  EXPECT_EQ(values[13], 0x0F);
  EXPECT_EQ(values[14], 0x10);
  for (UINTN i = 0; i < 13; i++) EXPECT_EQ(values[i], 0xEE) << i;
  EXPECT_EQ(values[15], 0xEE);
}

TEST_F(ColorSchemeTest, ChangesToTheTableAreHandedOut) {
  // The default here is 0x70, so 0x1F can come only from a look at the table at call time.
  ColorScheme[2] = 0x1F;
  UINT8 value = 0;
  UINT8* outputs[kColorSchemeOutputs] = {};
  outputs[2] = &value;
  HookGetColorScheme(outputs);
  EXPECT_EQ(value, 0x1F);
}

// ---- click map ---------------------------------------------------------------------------------

TEST(ClickMap, KindsGiveTheirActions) {
  // Kinds 3, 5, 7 and 8 are gaps between kinds with an action, and 10 lies just past the last of
  // them. 0xFFFFFFFF catches a signed bound check, where it would pass as -1 and index in front of
  // the table.
  struct {
    UINT32 Kind;
    UINT32 Action;
  } const cases[] = {
      {0, KeyActionNone},   {1, KeyActionAbort},      {2, KeyActionClick},      {3, KeyActionNone},
      {4, KeyActionSelect}, {5, KeyActionNone},       {6, KeyActionClickKind6}, {7, KeyActionNone},
      {8, KeyActionNone},   {9, KeyActionClickKind9}, {10, KeyActionNone},      {0xFFFFFFFF, KeyActionNone},
  };
  for (const auto& c : cases) {
    // The record lies at an odd address, as click data inside another record may.
    alignas(8) UINT8 bytes[1 + sizeof(ClickRecord)] = {};
    ClickRecord record = {7, 30, static_cast<UINT32>(c.Kind)};
    // Copied bytewise because bytes + 1 is odd by construction, and a ClickRecord may not be
    // written through a misaligned pointer.
    std::memcpy(bytes + 1, &record, sizeof(record));
    EXPECT_EQ(HookClickToAction(bytes + 1), c.Action) << "kind " << c.Kind;
  }
  EXPECT_EQ(HookClickToAction(nullptr), KeyActionNone);
}

// ---- page visibility ---------------------------------------------------------------------------

struct TestPage {
  const EFI_GUID* Formset;  // null: a formset index outside the list
  UINT16 FormId;
  UINT64 Handle;
  // Parent and Flags are what the page holds before the rules run; the two Expected fields are
  // what it must hold afterwards.
  UINT16 Parent;
  UINT32 Flags;
  UINT16 ExpectedParent;
  UINT32 ExpectedFlags;
  const char* Name;
};

// Builds a page table and formset list in one buffer and points the setup data at it.
class PageTables {
 public:
  // Buffer layout: page count, page offsets, padding, page records, then the formset list with its
  // own count and offsets, then the GUID entries. Sizes are worked out first because SetupData
  // gets raw pointers into bytes_, which must not grow afterwards.
  explicit PageTables(const std::vector<TestPage>& pages) {
    // Formsets: the distinct GUIDs in first-use order.
    for (const TestPage& page : pages) {
      if (page.Formset == nullptr) continue;
      bool known = false;
      for (const EFI_GUID& g : formsets_) known = known || std::memcmp(&g, page.Formset, sizeof(EFI_GUID)) == 0;
      if (!known) formsets_.push_back(*page.Formset);
    }
    UINTN pageTableSize = 4 + 4 * pages.size();
    // Rounds up to a multiple of 8 so that the records are aligned: ten pages take 4 + 40 = 44
    // bytes, and the records start at 48.
    UINTN pagesStart = (pageTableSize + 7) & ~UINTN{7};
    UINTN formsetListStart = pagesStart + pages.size() * sizeof(SetupPageRecord);
    UINTN formsetEntriesStart = formsetListStart + 4 + 4 * formsets_.size();
    bytes_.assign(formsetEntriesStart + formsets_.size() * sizeof(FormsetGuidEntry) + 8, 0);
    Put32(0, static_cast<UINT32>(pages.size()));
    for (UINTN i = 0; i < pages.size(); i++) {
      // Page offsets count from PageBase, which is the start of this buffer.
      Put32(4 + 4 * i, static_cast<UINT32>(pagesStart + i * sizeof(SetupPageRecord)));
      SetupPageRecord record{};
      record.HiiHandle = pages[i].Handle;
      // 0x7FFF is far beyond the few formsets listed here, so looking up this page's GUID has to
      // fail.
      record.FormsetIndex = static_cast<UINT16>(pages[i].Formset == nullptr ? 0x7FFF : IndexOf(*pages[i].Formset));
      record.FormId = pages[i].FormId;
      record.PageId = static_cast<UINT16>(i);
      record.ParentPageId = pages[i].Parent;
      record.Flags = pages[i].Flags;
      std::memcpy(&bytes_[pagesStart + i * sizeof(SetupPageRecord)], &record, sizeof(record));
    }
    Put32(formsetListStart, static_cast<UINT32>(formsets_.size()));
    for (UINTN i = 0; i < formsets_.size(); i++) {
      // Unlike the page offsets, these count from the start of the formset list itself.
      Put32(formsetListStart + 4 + 4 * i,
            static_cast<UINT32>(formsetEntriesStart - formsetListStart + i * sizeof(FormsetGuidEntry)));
      FormsetGuidEntry entry{formsets_[i], 0, 0};
      std::memcpy(&bytes_[formsetEntriesStart + i * sizeof(FormsetGuidEntry)], &entry, sizeof(entry));
    }
    // The whole structure is saved, since the destructor puts it back in one assignment. The
    // object must therefore live until the last use of the tables.
    saved_ = SetupData;
    SetupData.PageBase = bytes_.data();
    SetupData.PageTable = bytes_.data();
    SetupData.FormsetGuidList = bytes_.data() + formsetListStart;
    SetupData.FirstFormsetGuidEntry = reinterpret_cast<FormsetGuidEntry*>(bytes_.data() + formsetEntriesStart);
  }
  ~PageTables() { SetupData = saved_; }

  SetupPageRecord* Page(UINTN index) {
    SetupPageRecord* record = nullptr;
    EXPECT_EQ(GetPageRecord(index, &record), EFI_SUCCESS);
    return record;
  }

 private:
  void Put32(UINTN at, UINT32 value) { std::memcpy(&bytes_[at], &value, 4); }
  // The 0 at the end is not reached from the constructor, which has listed each page's GUID before
  // it asks.
  UINTN IndexOf(const EFI_GUID& guid) {
    for (UINTN i = 0; i < formsets_.size(); i++) {
      if (std::memcmp(&formsets_[i], &guid, sizeof(guid)) == 0) return i;
    }
    return 0;
  }
  std::vector<EFI_GUID> formsets_;
  std::vector<UINT8> bytes_;
  SetupDataTables saved_{};
};

// Gives each case a booted driver with working runtime services, so that the boot flow can be set
// the way the engine reads it, as a variable.
class RunningPlatform : public driverboot::DriverTest {
 protected:
  // Attribute 2 is boot-service access without the non-volatile bit. A failed write ends only this
  // helper; the calling test goes on.
  void SetBootFlow(UINT32 value) {
    ASSERT_EQ(
        PlatformServices.RuntimeServices->SetVariable(
            const_cast<CHAR16*>(u"BootFlow"), const_cast<EFI_GUID*>(&gBootFlowVariableGuid), 2, sizeof(value), &value),
        EFI_SUCCESS);
  }
};

using PageVisibility = RunningPlatform;

constexpr UINT32 kExternal = 0x20;
constexpr UINT32 kNotRoot = 0x01;
constexpr UINT32 kModal = 0x10;

// Two independent rule sets act here. Root links set the parent to 0 and leave the flags alone;
// non-root rows clear 0x20, set 0x01 and leave the parent alone. Page 0x2723 with 0x30 thus ends
// as 0x11, its modal bit kept. Form 0 in a rule is an exact id and no wildcard, since form 1 of
// the same formset is unchanged.
TEST_F(PageVisibility, TablesSetParentsAndFlags) {
  const std::vector<TestPage> pages = {
      {&kSetupFormset, 0x2713, 0x100, 4, kExternal, 0, kExternal, "root link"},
      {&kSetupFormset, 0x2722, 0x200, 4, 0, 0, 0, "root link, any handle"},
      {&kForeignFormset, 0x2713, 0x100, 4, kExternal, 4, kExternal, "same form of another formset"},
      {&kSetupFormset, 0x2712, 0x100, 4, kExternal, 4, kExternal, "form not listed"},
      {&kSetupFormset, 0x2723, 0x100, 2, kExternal | kModal, 2, kNotRoot | kModal, "non-root page"},
      {&kSetupFormset, 0x2711, 0x300, 2, 0, 2, kNotRoot, "non-root page without the external flag"},
      {&kOtherNonRootFormset, 0, 0x100, 3, kExternal, 3, kNotRoot, "non-root formset, form 0"},
      {&kOtherNonRootFormset, 1, 0x100, 3, kExternal, 3, kExternal, "non-root formset, another form"},
      {&kZeroGuid, 0, 0, 5, kExternal, 0, kNotRoot, "form 0 of the zero formset meets both end rows"},
      {nullptr, 0x2723, 0x100, 2, kExternal, 2, kExternal, "formset index outside the list"},
  };
  PageTables tables(pages);
  EXPECT_EQ(ApplyPageVisibilityRules(), EFI_SUCCESS);
  for (UINTN i = 0; i < pages.size(); i++) {
    SetupPageRecord* page = tables.Page(i);
    EXPECT_EQ(page->ParentPageId, pages[i].ExpectedParent) << pages[i].Name;
    EXPECT_EQ(page->Flags, pages[i].ExpectedFlags) << pages[i].Name;
    EXPECT_EQ(page->FormId, pages[i].FormId) << pages[i].Name;
  }
}

TEST_F(PageVisibility, WithoutPagesOnlyTheListIsMade) {
  SetupDataTables saved = SetupData;
  // No page table means no rules to apply, which still counts as success and must not keep the
  // page-order list from being built.
  SetupData.PageTable = nullptr;
  EXPECT_EQ(ApplyPageVisibilityRules(), EFI_SUCCESS);
  EXPECT_TRUE(PageOrderList.Built);
  EXPECT_FALSE(PageOrderList.Active);  // the configuration's table has no group
  EXPECT_EQ(PageOrderList.Count, 0u);
  SetupData = saved;
}

// ---- page-order list ---------------------------------------------------------------------------

PageMatchRow Marker(UINT16 bootFlow) { return {gPageOrderMarkerGuid, bootFlow, {}, 0}; }
// Rows share one layout: the field that holds the form id here holds the boot flow in a marker
// row.
PageMatchRow Form(UINT16 formId, UINT64 handle = 0) { return {kSetupFormset, formId, {}, handle}; }
constexpr PageMatchRow kEnd = {};

// Only the first marker decides. Its group is taken when its boot flow matches or is 0; with a
// first marker of 1 and boot flow 4, the group for 4 further on is ignored. Boot flow 0x10003 must
// not match marker 3, as it would if it were cut to 16 bits.
TEST(PageOrderList, FirstGroupForTheBootFlow) {
  struct Case {
    const char* Name;
    std::vector<PageMatchRow> Table;
    UINT32 BootFlow;
    std::vector<UINT16> Forms;  // copied rows, by form id
  };
  const Case cases[] = {
      {"group of the boot flow", {Marker(3), Form(0x10), Form(0x11, 0x99), kEnd}, 3, {0x10, 0x11}},
      {"group of another boot flow", {Marker(3), Form(0x10), kEnd}, 4, {}},
      {"group for boot flow 0 as the fallback", {Marker(0), Form(0x10), Marker(5), Form(0x20), kEnd}, 4, {0x10}},
      {"group for boot flow 0 itself", {Marker(0), Form(0x10), Form(0x12), kEnd}, 0, {0x10, 0x12}},
      {"a later group is never looked at", {Marker(1), Form(0x10), Marker(4), Form(0x20), kEnd}, 4, {}},
      {"empty group", {Marker(3), kEnd, Form(0x10)}, 3, {}},
      {"first row not a marker", {Form(0x10), Marker(3), Form(0x11), kEnd}, 3, {}},
      {"the table's end ends the group", {Marker(2), Form(0x10), Form(0x11)}, 2, {0x10, 0x11}},
      {"all zero", {kEnd}, 0, {}},
      {"boot flow beyond 16 bits", {Marker(3), Form(0x10), kEnd}, 0x10003, {}},
  };
  for (const Case& c : cases) {
    counted::Pool pool;
    EXPECT_EQ(BuildPageOrderList(c.Table.data(), c.Table.size(), c.BootFlow), EFI_SUCCESS) << c.Name;
    EXPECT_TRUE(PageOrderList.Built) << c.Name;
    // Built says that the table was looked at, Active that rows were found; an empty group sets
    // the first without the second.
    EXPECT_EQ(PageOrderList.Active, c.Forms.empty() ? FALSE : TRUE) << c.Name;
    ASSERT_EQ(PageOrderList.Count, c.Forms.size()) << c.Name;
    for (UINTN i = 0; i < c.Forms.size(); i++) {
      EXPECT_EQ(PageOrderList.Rows[i].FormId, c.Forms[i]) << c.Name;
      // The 1 skips the marker, which is not copied. Comparing whole rows also covers the handle,
      // such as 0x99 in the first case.
      EXPECT_EQ(std::memcmp(&PageOrderList.Rows[i], &c.Table[1 + i], sizeof(PageMatchRow)), 0) << c.Name;
    }
    FreePageOrderList();
    // Equal counts show that building and freeing leave nothing allocated, also for the cases
    // without a group.
    EXPECT_EQ(counted::gFrees, counted::gAllocations) << c.Name;
  }
}

using PageOrderFromBootFlow = RunningPlatform;

TEST_F(PageOrderFromBootFlow, BuiltOncePerBootFromTheVariable) {
  const PageMatchRow table[] = {Marker(3), Form(0x10), Form(0x11), kEnd};
  PageOrderTable = table;
  PageOrderTableRowCount = 4;
  SetBootFlow(3);
  ApplyPageVisibilityRules();
  ASSERT_TRUE(PageOrderList.Active);
  EXPECT_EQ(PageOrderList.Count, 2u);

  // Another boot flow later in the same boot changes nothing.
  SetBootFlow(4);
  // The table has no group for boot flow 4, so a rebuild would leave the list inactive with 0
  // rows. Keeping 2 rows proves that the second call reused the list.
  ApplyPageVisibilityRules();
  EXPECT_TRUE(PageOrderList.Active);
  EXPECT_EQ(PageOrderList.Count, 2u);
}

TEST_F(PageOrderFromBootFlow, AnAbsentVariableIsBootFlowZero) {
  const PageMatchRow table[] = {Marker(0), Form(0x10), kEnd};
  PageOrderTable = table;
  PageOrderTableRowCount = 3;
  // No SetBootFlow comes before this call, so the marker for 0 matches through the missing
  // variable.
  ApplyPageVisibilityRules();
  EXPECT_TRUE(PageOrderList.Active);
  EXPECT_EQ(PageOrderList.Count, 1u);
}

}  // namespace
