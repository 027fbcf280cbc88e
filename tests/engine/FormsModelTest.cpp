// The forms model's tables: page-record buffers, control storage with freed-slot reuse, the page
// and control look-ups over joined tables, the limit box of the variable table, the cache resize
// when packing, and the split and join of the joined tables.
#include "engine/model/FormsModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/model/FormsetPackages.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "tests/engine/CountedPool.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakePostManager.h"
#include "tools/lib/SetupDataBuilder.h"

namespace {

// The two GUIDs differ in their last byte only, so a look-up that compared less than the whole
// GUID would mix them up.
constexpr EFI_GUID kGuidA = {0x2E0C4A11, 0x7B3D, 0x4F20, {0x91, 0x5A, 0x6C, 0x0D, 0x11, 0x22, 0x33, 0x01}};
constexpr EFI_GUID kGuidB = {0x2E0C4A11, 0x7B3D, 0x4F20, {0x91, 0x5A, 0x6C, 0x0D, 0x11, 0x22, 0x33, 0x02}};
// Any nonzero value will do: a zero handle marks a control slot as free and makes a page's
// controls unreachable.
constexpr UINT64 kHandle = 0x1000;

// A control record in 8-aligned memory.
struct Control {
  // Declared as 64-bit words for their alignment; the byte size is rounded up to whole words,
  // while the size member keeps the exact length that the store and the comparisons use.
  std::vector<uint64_t> words;
  UINTN size;
  Control(UINT16 slotWidth, UINT8 defaults, UINT16 questionId, UINT64 handle = kHandle)
      : words((SetupControlRecordSize(slotWidth, defaults) + 7) / 8),
        size(SetupControlRecordSize(slotWidth, defaults)) {
    record()->HiiHandle = handle;
    record()->SlotWidth = slotWidth;
    record()->ValueWidth = slotWidth;
    record()->DefaultCount = defaults;
    record()->QuestionId = questionId;
    record()->ControlType = kControlCheckbox;
    record()->DestinationPageId = kNoDestinationPage;
    // Gives the slots a recognisable pattern that starts at the low byte of the question id, so
    // question 300 begins with 44. Tests use it to see that the bytes after the record head were
    // copied too.
    for (UINTN i = 0; i < 2u * slotWidth; i++) record()->Slots[i] = static_cast<UINT8>(questionId + i);
  }
  SetupControlRecord* record() { return reinterpret_cast<SetupControlRecord*>(words.data()); }
};

// A page record head with room for Count control offsets.
struct Page {
  std::vector<uint64_t> words;
  // 32 bytes of head and 4 per control offset, rounded up to words, with one word to spare: three
  // controls need 44 bytes and get 7 words, or 56 bytes.
  explicit Page(UINT16 pageId, UINT32 count = 0, UINT64 handle = kHandle) : words((32 + 4 * count + 7) / 8 + 1) {
    record()->HiiHandle = handle;
    record()->PageId = pageId;
    // Kept apart from the page id, so that a test can tell which of the two a look-up returned:
    // page 2 has form 0x102.
    record()->FormId = static_cast<UINT16>(0x100 + pageId);
    record()->ControlCount = count;
  }
  SetupPageRecord* record() { return reinterpret_cast<SetupPageRecord*>(words.data()); }
  // Follows the count in the record, so the count must be right before the record is appended.
  UINTN size() { return 32 + 4 * record()->ControlCount; }
};

// Copying stops one character short of the array, and the zeroed record supplies the terminator
// even for a name that is too long.
SetupVariableRecord Variable(UINT16 size, const char16_t* name) {
  SetupVariableRecord v = {};
  v.Guid = kGuidA;
  for (UINTN i = 0; name[i] != 0 && i + 1 < kVariableNameChars; i++) v.Name[i] = name[i];
  v.Size = size;
  return v;
}

class FormsModelTest : public driverboot::DriverTest {
 protected:
  // The start value is no plausible offset; 0 would not do, since the first control stored in an
  // empty blob really lies there.
  UINT32 Store(Control& control) {
    UINT32 offset = 0xFFFFFFFF;
    EXPECT_EQ(StoreControlRecord(control.record(), control.size, &offset), EFI_SUCCESS);
    return offset;
  }

  // A parse of pages 1..Counts.size(): page i gets Counts[i-1] controls, each stored in the blob;
  // page 0 links nothing. Then the three packs.
  void BuildAndPack(const std::vector<UINT32>& counts, UINT32 variables = 2) {
    // Page 0 goes into its own growing buffer instead of through AppendPageRecord. Its zero handle
    // is what later makes a control look-up on it answer EFI_NOT_FOUND.
    Page root(0, 0, 0);
    ASSERT_EQ(AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, root.record(),
                             root.size()),
              EFI_SUCCESS);
    for (UINTN p = 0; p < counts.size(); p++) {
      Page page(static_cast<UINT16>(p + 1), counts[p]);
      for (UINT32 c = 0; c < counts[p]; c++) {
        // Slot widths cycle through 1, 2, 3 and default counts through 0, 1, so neighbouring
        // records differ in size. The question id names page and position: the third control of
        // page 3 is 302, with width 3.
        Control control(static_cast<UINT16>(1 + c % 3), static_cast<UINT8>(c % 2),
                        static_cast<UINT16>(100 * (p + 1) + c));
        control.record()->PageId = static_cast<UINT16>(p + 1);
        // The control has to be stored first, because the page record refers to it by its blob
        // offset and must be complete when it is appended.
        page.record()->ControlOffsets[c] = Store(control);
      }
      ASSERT_EQ(AppendPageRecord(page.record(), page.size()), EFI_SUCCESS);
    }
    for (UINT32 v = 0; v < variables; v++) {
      // Sizes run 4, 5, 6 and so on, so a record's size tells its index although all names are
      // equal.
      SetupVariableRecord record = Variable(static_cast<UINT16>(4 + v), u"Var");
      ASSERT_EQ(AppendVariableRecord(&record), EFI_SUCCESS);
    }
    UINT16 index = 0;
    ASSERT_EQ(FindOrAddFormsetGuid(&kGuidA, 0, 0, &index), EFI_SUCCESS);
    ASSERT_EQ(FindOrAddFormsetGuid(&kGuidB, 1, 2, &index), EFI_SUCCESS);
    ASSERT_EQ(PackFormsetGuidList(), EFI_SUCCESS);
    ASSERT_EQ(PackVariableTable(), EFI_SUCCESS);
    ASSERT_EQ(PackPageTable(), EFI_SUCCESS);
  }
};

// AppendToBuffer is the only call made on the buffer, yet the record's ControlCount must rise with
// each offset. The first append places the record, and every later one adds a 4-byte link and
// counts it in the head. With three controls to start with, the links begin at byte 44 and 40 of
// them end at byte 204.
TEST_F(FormsModelTest, PageBufferTakesTheRecordThenOneControlOffsetPerCall) {
  struct Case {
    UINT32 controls;
    UINTN firstUsed;  // where the first appended offset goes
  } cases[] = {{0, 32}, {1, 36}, {3, 44}};
  for (const Case& c : cases) {
    Page page(0, c.controls, 0);
    for (UINT32 i = 0; i < c.controls; i++) page.record()->ControlOffsets[i] = 8 * (i + 1);
    UINT8* buffer = nullptr;
    UINTN capacity = 0;
    UINTN used = 0;
    ASSERT_EQ(AppendToBuffer(&buffer, &capacity, &used, page.record(), page.size()), EFI_SUCCESS);
    EXPECT_EQ(used, c.firstUsed) << c.controls;
    for (UINT32 link = 0; link < 40; link++) {  // enough to grow the buffer more than once
      // Link values start at 0x48, above the 8, 16 and 24 already in the record, so an overwritten
      // or shifted entry shows.
      UINT32 offset = 0x48 + 8 * link;
      ASSERT_EQ(AppendToBuffer(&buffer, &capacity, &used, &offset, sizeof(offset)), EFI_SUCCESS);
    }
    // Taken only after the last append, since growing the buffer can move it.
    auto* record = reinterpret_cast<SetupPageRecord*>(buffer);
    EXPECT_EQ(record->ControlCount, c.controls + 40);
    EXPECT_EQ(used, c.firstUsed + 40 * 4);
    EXPECT_GE(capacity, used);
    UINT32 first = 0;
    std::memcpy(&first, buffer + c.firstUsed, sizeof(first));
    EXPECT_EQ(first, 0x48u) << c.controls;
    for (UINT32 i = 0; i < c.controls; i++) EXPECT_EQ(record->ControlOffsets[i], 8 * (i + 1));
    // For the case with three controls this is entry 42, which holds 0x48 + 312 = 0x180.
    EXPECT_EQ(record->ControlOffsets[c.controls + 39], 0x48u + 8 * 39);
    FreePoolAndClear(&buffer);
  }
}

TEST_F(FormsModelTest, ControlsAreStoredEightAlignedAndReachedThroughTheirPages) {
  BuildAndPack({3, 0, 5});
  // Three parsed pages and the root page.
  EXPECT_EQ(GetPageCount(), 4u);
  // Packing has also switched the pointers that readers go through to the new tables and to the
  // control blob.
  EXPECT_EQ(SetupData.PageTable, JoinedTables.PageTable);
  EXPECT_EQ(SetupData.ControlArea, ControlBlob);
  EXPECT_EQ(ControlBlobUsed % 8, 0u);

  UINT32 count = 0;
  ASSERT_EQ(GetPageControlCount(3, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 5u);
  for (UINT32 c = 0; c < count; c++) {
    SetupControlRecord* control = nullptr;
    ASSERT_EQ(GetPageControl(3, c, &control), EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<UINTN>(control) % 8, 0u);
    EXPECT_EQ(control->QuestionId, 300 + c);
    EXPECT_EQ(control->PageId, 3);
    EXPECT_EQ(control->SlotWidth, 1 + c % 3);
    // The id wraps to one byte here just as it did when the pattern was written: 300 becomes 44.
    EXPECT_EQ(control->Slots[0], static_cast<UINT8>(300 + c));  // the slot bytes came along
  }
  SetupPageRecord* page = nullptr;
  ASSERT_EQ(GetPageRecord(2, &page), EFI_SUCCESS);
  EXPECT_EQ(page->ControlCount, 0u);
  EXPECT_EQ(page->FormId, 0x102);
  EXPECT_EQ(reinterpret_cast<UINTN>(page) % 8, 0u);
}

TEST_F(FormsModelTest, PageControlLookUpRefusals) {
  SetupControlRecord* control = nullptr;
  // A missing table has its own status, distinct from the one for an index out of range, so this
  // check must come before the build.
  EXPECT_EQ(GetPageControl(1, 0, &control), EFI_NOT_READY);  // no page table at all
  BuildAndPack({2, 1});
  struct Case {
    UINTN page, index;
    EFI_STATUS expected;
  } cases[] = {
      {1, 0, EFI_SUCCESS},           {1, 1, EFI_SUCCESS},           {1, 2, EFI_INVALID_PARAMETER},  // index = count
      {2, 1, EFI_INVALID_PARAMETER}, {3, 0, EFI_INVALID_PARAMETER},                                 // no such page
      {0, 0, EFI_NOT_FOUND},  // the root page has no handle
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the check below proves that a refused look-up leaves the caller's
    // pointer alone.
    control = nullptr;
    EXPECT_EQ(GetPageControl(c.page, c.index, &control), c.expected) << c.page << "/" << c.index;
    EXPECT_EQ(control != nullptr, c.expected == EFI_SUCCESS);
  }
}

TEST_F(FormsModelTest, FreedSlotsAreReusedOnlyWhileARemovalIsPendingAndNeverAtOffsetZero) {
  // The first two have the same record size and the third a smaller one; reuse depends on the size
  // matching.
  Control first(2, 1, 1), second(2, 1, 2), small(1, 0, 3);
  ASSERT_EQ(Store(first), 0u);
  UINT32 secondAt = Store(second);
  UINT32 smallAt = Store(small);
  // Each record takes its size rounded up to a multiple of 8, so the next one starts aligned.
  EXPECT_EQ(secondAt, (first.size + 7) / 8 * 8);
  // The package of all three went away.
  for (UINT32 at : {0u, secondAt, smallAt}) reinterpret_cast<SetupControlRecord*>(ControlBlob + at)->HiiHandle = 0;

  struct Case {
    BOOLEAN pending;
    UINT16 slotWidth;
    UINT8 defaults;
    bool reuses;
    UINT32 expectedAt;  // when reused
  } cases[] = {
      {FALSE, 2, 1, false, 0},                               // no removal pending: always at the end
      {TRUE, 2, 1, true, secondAt},                          // same size: the first free slot after offset 0
      {TRUE, 1, 0, true, smallAt},  {TRUE, 3, 0, false, 0},  // no free slot of that size
      {TRUE, 2, 1, false, 0},                                // the second one is taken now, the one at 0 is never used
  };
  // The cases share one blob and depend on their order. Each stored control carries a nonzero
  // handle, so a slot that is reused stops being free. That is why the last case, with the same
  // size as the second, finds nothing and goes to the end.
  for (const Case& c : cases) {
    PackageRemovalPending = c.pending;
    Control fresh(c.slotWidth, c.defaults, 50);
    UINT32 end = ControlBlobUsed;
    UINT32 at = Store(fresh);
    if (c.reuses) {
      EXPECT_EQ(at, c.expectedAt);
      // Reuse writes over an existing slot and leaves the used size as it was.
      EXPECT_EQ(ControlBlobUsed, end);
    } else {
      EXPECT_EQ(at, end);
      EXPECT_EQ(ControlBlobUsed, end + (fresh.size + 7) / 8 * 8);
    }
    EXPECT_EQ(std::memcmp(ControlBlob + at, fresh.record(), fresh.size), 0);
  }
  PackageRemovalPending = FALSE;
  // The free slot at offset 0 was passed over to the end, although its size matched and a removal
  // was pending.
  EXPECT_EQ(reinterpret_cast<SetupControlRecord*>(ControlBlob)->HiiHandle, 0u);
}

TEST_F(FormsModelTest, ManyControlsKeepTheirOffsetsWhileTheBlobGrows) {
  // Offsets are kept rather than pointers, because the blob can move each time it grows.
  std::vector<UINT32> offsets;
  for (UINT16 i = 0; i < 2000; i++) {
    // Eight widths and four default counts give records of many sizes, so a misplaced copy would
    // show up as a wrong id or width.
    Control control(static_cast<UINT16>(1 + i % 8), static_cast<UINT8>(i % 4), i);
    offsets.push_back(Store(control));
  }
  EXPECT_GE(ControlBlobCapacity, ControlBlobUsed);
  // The blob is read back only after all the stores, so every record has been through each later
  // growth.
  for (UINT16 i = 0; i < 2000; i++) {
    auto* control = reinterpret_cast<SetupControlRecord*>(ControlBlob + offsets[i]);
    EXPECT_EQ(offsets[i] % 8, 0u);
    ASSERT_EQ(control->QuestionId, i);
    EXPECT_EQ(control->SlotWidth, 1 + i % 8);
  }
}

TEST_F(FormsModelTest, EveryVariableFromTheThreeHundredthShowsTheLimitBoxAndStays) {
  fakes::FakePostManager post;
  ASSERT_EQ(post.Install(), EFI_SUCCESS);
  for (UINT32 i = 0; i < 303; i++) {
    // The size equals the index, which lets the checks below recognise single records after
    // packing.
    SetupVariableRecord record = Variable(static_cast<UINT16>(i), u"Many");
    ASSERT_EQ(AppendVariableRecord(&record), EFI_SUCCESS);
    // Every append from the limit on adds one box. Taking the limit as the 300 of the test's name,
    // i = 298 expects none, i = 299 one and i = 302 four. The append itself still succeeds.
    size_t expectedBoxes = i + 1 >= kMaxSupportedVariables ? i + 2 - kMaxSupportedVariables : 0;
    ASSERT_EQ(post.BoxesOf(11).size(), expectedBoxes) << i;
  }
  for (const auto& box : post.BoxesOf(11)) EXPECT_TRUE(box.text == u"Reached KRO Maximum supported variables");
  ASSERT_EQ(GetParseVariableCount(), 303u);
  EXPECT_EQ(GetParseVariableRecord(302)->Size, 302);
  ASSERT_EQ(PackVariableTable(), EFI_SUCCESS);
  EXPECT_EQ(GetVariableCount(), 303u);
  EXPECT_EQ(GetVariableRecord(299)->Size, 299);
  // An index equal to the count is already outside the table and gives null, not a record.
  EXPECT_EQ(GetVariableRecord(303), nullptr);
  post.Uninstall();
}

TEST_F(FormsModelTest, PackingResizesTheCachesOnlyWhenTheVariableCountChanged) {
  BuildAndPack({1}, 3);
  // The three sets are made by hand to match the three packed variables; otherwise the first case
  // would not start from equal counts.
  VariableCache = AllocateVariableSet(3);
  StandardDefaults = AllocateVariableSet(3);
  ManufacturingDefaults = AllocateVariableSet(3);
  ASSERT_NE(VariableCache, nullptr);
  // Only entry 1 gets contents, so a resize has something to carry over while the entries around
  // it stay empty.
  VariableCache[1].Buffer = static_cast<UINT8*>(AllocateZeroedBuffer(4));
  VariableCache[1].Size = 4;
  // The old addresses show whether a set was replaced: with an unchanged count the very same
  // arrays must still be in place.
  VariableCacheEntry* cache = VariableCache;
  VariableCacheEntry* standard = StandardDefaults;
  VariableCacheEntry* manufacturing = ManufacturingDefaults;

  // The second case builds on the first: three variables plus two appended make five.
  struct Case {
    UINT32 appended;  // records appended to the unpacked table
    UINT32 expectedCount;
    bool resized;
  } cases[] = {{0, 3, false}, {2, 5, true}};
  for (const Case& c : cases) {
    // Copied before the unpack, because the packs put new pointers into JoinedTables and this copy
    // is then the only way to free the old tables.
    JoinedFormsTables previous = JoinedTables;
    ASSERT_EQ(UnpackTablesForParse(), EFI_SUCCESS);
    for (UINT32 i = 0; i < c.appended; i++) {
      SetupVariableRecord record = Variable(8, u"New");
      ASSERT_EQ(AppendVariableRecord(&record), EFI_SUCCESS);
    }
    ASSERT_EQ(PackFormsetGuidList(), EFI_SUCCESS);
    ASSERT_EQ(PackVariableTable(), EFI_SUCCESS);
    ASSERT_EQ(PackPageTable(), EFI_SUCCESS);
    FreeJoinedTables(&previous);
    EXPECT_EQ(GetVariableCount(), c.expectedCount);
    EXPECT_EQ(VariableSetCount(VariableCache), c.expectedCount);
    EXPECT_EQ(VariableSetCount(StandardDefaults), c.expectedCount);
    EXPECT_EQ(VariableSetCount(ManufacturingDefaults), c.expectedCount);
    if (!c.resized) {
      EXPECT_EQ(VariableCache, cache);
      EXPECT_EQ(StandardDefaults, standard);
      EXPECT_EQ(ManufacturingDefaults, manufacturing);
    }
    EXPECT_EQ(VariableCache[1].Size, 4u);  // kept across a resize
    // After the resize this is entry 4, a new one, which starts without a buffer; before it, entry
    // 2, which never had one.
    EXPECT_EQ(VariableCache[c.expectedCount - 1].Buffer, nullptr);
  }
}

TEST_F(FormsModelTest, UnpackThenPackGivesByteIdenticalTables) {
  EXPECT_EQ(UnpackTablesForParse(), EFI_NOT_READY);  // nothing parsed yet
  BuildAndPack({3, 0, 1, 7}, 5);
  auto copy = [](const UINT8* table, UINTN size) { return std::vector<UINT8>(table, table + size); };
  // The bytes are copied out because the original tables are freed before the comparison.
  std::vector<UINT8> pages = copy(JoinedTables.PageTable, JoinedTables.PageTableSize);
  std::vector<UINT8> variables = copy(JoinedTables.VariableTable, JoinedTables.VariableTableSize);
  std::vector<UINT8> formsets = copy(JoinedTables.FormsetGuidList, JoinedTables.FormsetGuidListSize);

  JoinedFormsTables previous = JoinedTables;
  ASSERT_EQ(UnpackTablesForParse(), EFI_SUCCESS);
  EXPECT_EQ(SetupData.PageTable, previous.PageTable);  // readers keep the old tables meanwhile
  // The counts 3, 0, 1, 7 and the root give five pages, the last with seven controls; the fifth
  // variable has size 4 + 4 = 8.
  EXPECT_EQ(GetParsePageCount(), 5u);
  EXPECT_EQ(GetParsePageRecord(4)->ControlCount, 7u);
  EXPECT_EQ(GetParseVariableRecord(4)->Size, 8);
  UINT16 index = 0;
  ASSERT_EQ(FindOrAddFormsetGuid(&kGuidB, 1, 2, &index), EFI_SUCCESS);  // found, not added
  EXPECT_EQ(index, 1);
  ASSERT_EQ(PackFormsetGuidList(), EFI_SUCCESS);
  ASSERT_EQ(PackVariableTable(), EFI_SUCCESS);
  ASSERT_EQ(PackPageTable(), EFI_SUCCESS);
  // Compared while the old table is still allocated, so a different address proves that packing
  // built a new one instead of writing over what readers were using.
  EXPECT_NE(JoinedTables.PageTable, previous.PageTable);
  FreeJoinedTables(&previous);
  // Freeing also clears the pointers in the copy, so it holds no stale addresses.
  EXPECT_EQ(previous.PageTable, nullptr);

  EXPECT_EQ(copy(JoinedTables.PageTable, JoinedTables.PageTableSize), pages);
  EXPECT_EQ(copy(JoinedTables.VariableTable, JoinedTables.VariableTableSize), variables);
  EXPECT_EQ(copy(JoinedTables.FormsetGuidList, JoinedTables.FormsetGuidListSize), formsets);
  EXPECT_EQ(ParseTables.PageOffsets, nullptr);  // the buffers are gone after the packs
  EXPECT_EQ(ParseTables.VariableData, nullptr);

  // The joined layout as readers see it: page 0 right after the offsets, the GUID entries an array.
  auto* table = reinterpret_cast<OffsetTable*>(SetupData.PageTable);
  EXPECT_EQ(table->Offsets[0] % 8, 0u);
  // The count and the offsets take 4 bytes each, so with five pages the first record cannot start
  // before byte 24.
  EXPECT_GE(table->Offsets[0], 4u + 4 * table->Count);
  ASSERT_NE(SetupData.FirstFormsetGuidEntry, nullptr);
  EXPECT_EQ(std::memcmp(&SetupData.FirstFormsetGuidEntry[1].Guid, &kGuidB, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(SetupData.FirstFormsetGuidEntry[1].Subclass, 2);
}

// All three fields together form the key. The list starts empty and keeps its order, so each new
// combination gets the next index and a repeated one gets its old index back.
TEST_F(FormsModelTest, FormsetGuidsAreFoundByGuidClassAndSubclass) {
  struct Case {
    const EFI_GUID* guid;
    UINT16 classId, subclass;
    UINT16 expected;
  } cases[] = {
      {&kGuidA, 0, 0, 0}, {&kGuidB, 0, 0, 1}, {&kGuidA, 0, 0, 0},
      {&kGuidA, 1, 0, 2}, {&kGuidA, 1, 5, 3}, {&kGuidB, 0, 0, 1},
  };
  for (const Case& c : cases) {
    // A value that no case expects, so an index that was not written cannot pass.
    UINT16 index = 0xFFFF;
    ASSERT_EQ(FindOrAddFormsetGuid(c.guid, c.classId, c.subclass, &index), EFI_SUCCESS);
    EXPECT_EQ(index, c.expected);
  }
  EXPECT_EQ(GetParseFormsetCount(), 4u);
  // Adding does no look-up: the same entry goes in twice and raises the count from 4 to 6.
  FormsetGuidEntry entry = {kGuidB, 7, 8};
  ASSERT_EQ(AddFormsetGuid(&entry), EFI_SUCCESS);  // added even when present
  ASSERT_EQ(AddFormsetGuid(&entry), EFI_SUCCESS);
  EXPECT_EQ(GetParseFormsetCount(), 6u);
}

TEST_F(FormsModelTest, FreeingTheParsedTablesPointsBackAtTheSetupData) {
  tools::SetupDataDescription d;
  d.formsetGuid = kGuidA;
  // Two pages and one variable, unlike the four and four of the parse below, so the counts alone
  // tell which tables are current.
  d.pages = {{.pageId = 0}, {.formId = 2, .pageId = 1, .controls = {{.questionId = 7, .pageId = 1}}}};
  d.variables = {{.guid = kGuidA, .name = u"Setup", .size = 16}};
  d.formsets = {{.guid = kGuidA}};
  ASSERT_NE(driverboot::PlaceSetupData(tools::BuildSetupData(d)), nullptr);
  ASSERT_EQ(ParseSetupDataHeader(), EFI_SUCCESS);
  // Snapshot of the reader pointers while they still lead into the placed setup data; they are
  // compared with it after the parsed tables are gone.
  SetupDataTables before = SetupData;
  EXPECT_EQ(GetPageCount(), 2u);
  EXPECT_EQ(GetVariableCount(), 1u);

  BuildAndPack({1, 1, 1}, 4);
  FormsetPackageEntries = static_cast<FormsetPackageEntry*>(AllocateZeroedBuffer(2 * sizeof(FormsetPackageEntry)));
  FormsetPackageCount = 2;
  FormsetPackageEntries[0].FormPackage = static_cast<UINT8*>(AllocateZeroedBuffer(16));
  GeneratedRootFormset = static_cast<UINT8*>(AllocateZeroedBuffer(27));
  // Entry 1 and GeneratedRootFormset now hold the same buffer, while entry 0 has one of its own.
  // Releasing the shared buffer through both would free it twice.
  FormsetPackageEntries[1].FormPackage = GeneratedRootFormset;
  EXPECT_EQ(GetPageCount(), 4u);
  EXPECT_EQ(GetVariableCount(), 4u);
  EXPECT_TRUE(HaveParsedTables());

  FreeParsedTables();
  EXPECT_FALSE(HaveParsedTables());
  EXPECT_EQ(SetupData.PageTable, before.PageTable);
  EXPECT_EQ(SetupData.PageBase, before.PageBase);
  EXPECT_EQ(SetupData.ControlArea, before.ControlArea);
  EXPECT_EQ(SetupData.VariableTable, before.VariableTable);
  EXPECT_EQ(SetupData.FirstFormsetGuidEntry, before.FirstFormsetGuidEntry);
  // The counts come from the setup data again, so the look-ups work as they did before the parse.
  EXPECT_EQ(GetPageCount(), 2u);
  EXPECT_EQ(GetVariableCount(), 1u);
  EXPECT_EQ(FormsetPackageEntries, nullptr);
  EXPECT_EQ(FormsetPackageCount, 0u);
  EXPECT_EQ(GeneratedRootFormset, nullptr);
  EXPECT_EQ(ControlBlob, nullptr);
  EXPECT_EQ(ControlBlobUsed, 0u);
}

// Out of memory at any step of a re-parse: the tables readers see stay the ones of the last
// successful parse, and freeing the kept copy never frees a table that is still current.
TEST(FormsModelMemoryTest, FailedUnpackOrPackLeavesTheCurrentTables) {
  // A pool whose allocations can be made to fail and are counted, so the test can break a re-parse
  // at a chosen step and balance the books at the end.
  counted::Pool pool;
  Page root(0, 0, 0);
  ASSERT_EQ(AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, root.record(),
                           root.size()),
            EFI_SUCCESS);
  Control control(1, 0, 9);
  Page page(1, 1);
  ASSERT_EQ(StoreControlRecord(control.record(), control.size, &page.record()->ControlOffsets[0]), EFI_SUCCESS);
  ASSERT_EQ(AppendPageRecord(page.record(), page.size()), EFI_SUCCESS);
  SetupVariableRecord variable = Variable(4, u"Setup");
  ASSERT_EQ(AppendVariableRecord(&variable), EFI_SUCCESS);
  ASSERT_EQ(PackFormsetGuidList(), EFI_SUCCESS);
  ASSERT_EQ(PackVariableTable(), EFI_SUCCESS);
  ASSERT_EQ(PackPageTable(), EFI_SUCCESS);
  // Used only to compare addresses after the failures; the copy that gets freed is taken
  // separately below.
  const JoinedFormsTables parsed = JoinedTables;

  counted::gFailAllocations = true;
  EXPECT_EQ(UnpackTablesForParse(), EFI_OUT_OF_RESOURCES);
  // An unpack that fails must not leave half-filled parse buffers behind, which a later parse
  // would append to.
  EXPECT_EQ(ParseTables.PageOffsets, nullptr);
  EXPECT_EQ(ParseTables.Page0, nullptr);
  EXPECT_EQ(ParseTables.VariableOffsets, nullptr);
  Control large(2100, 0, 10);  // beyond the blob's first capacity
  UINT32 offset = 0;
  EXPECT_EQ(StoreControlRecord(large.record(), large.size, &offset), EFI_OUT_OF_RESOURCES);
  // The failed store did not move the end of the blob: it still holds just the one small control,
  // rounded up to 8 bytes.
  EXPECT_EQ(ControlBlobUsed, 8u * ((control.size + 7) / 8));

  counted::gFailAllocations = false;
  JoinedFormsTables previous = JoinedTables;
  ASSERT_EQ(UnpackTablesForParse(), EFI_SUCCESS);
  SetupVariableRecord added = Variable(2, u"Added");
  ASSERT_EQ(AppendVariableRecord(&added), EFI_SUCCESS);
  // This pack still succeeds, so the joined tables are mixed from here on: a new formset list
  // beside the old variable and page tables.
  ASSERT_EQ(PackFormsetGuidList(), EFI_SUCCESS);
  counted::gFailAllocations = true;
  EXPECT_EQ(PackVariableTable(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PackPageTable(), EFI_OUT_OF_RESOURCES);
  counted::gFailAllocations = false;
  // A failed pack leaves the reader pointers on the last good tables, so the added variable is not
  // visible yet.
  EXPECT_EQ(SetupData.VariableTable, parsed.VariableTable);
  EXPECT_EQ(SetupData.PageTable, parsed.PageTable);
  EXPECT_EQ(GetVariableCount(), 1u);
  EXPECT_EQ(GetParseVariableCount(), 2u);  // the buffers wait for another try

  FreeJoinedTables(&previous);  // only the replaced formset list goes
  SetupControlRecord* found = nullptr;
  // The copy just freed still shared its page and variable tables with JoinedTables; these
  // look-ups would read freed memory if they had gone with it.
  ASSERT_EQ(GetPageControl(1, 0, &found), EFI_SUCCESS);
  EXPECT_EQ(found->QuestionId, 9);
  EXPECT_EQ(GetVariableRecord(0)->Size, 4);
  // The failed packs left their parse buffers filled, so these too must be released here for the
  // two counts to match.
  FreeParsedTables();
  EXPECT_EQ(counted::gAllocations, counted::gFrees);
}

}  // namespace
