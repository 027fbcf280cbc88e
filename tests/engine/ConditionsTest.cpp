// Condition levels of parsed controls from their nested scopes and the access rule, and REF
// targets bound after the page table is packed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "EngineServices.h"
#include "engine/ifr/IfrExpression.h"
#include "engine/ifr/IfrParser.h"
#include "engine/ifr/ParserVarstores.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/FormsetPackages.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/IfrBuilder.h"
#include "uefi/Guids.h"

namespace {

constexpr EFI_GUID kFormset = {0x5EED0130, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kOther = {0x5EED0130, 0x0002, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};

// Each test builds IFR opcodes in memory, passes the finished packages to ParseAndPack, then reads
// the packed records back by page and control index. Nothing is published to the HII database
// here; the package entries are filled in by hand.
class ConditionsTest : public driverboot::DriverTest {
 protected:
  // Parses each package as its own package list, then packs the tables. The entries and the
  // package copies are pool memory, as the full parse makes them: the forms model frees them.
  void ParseAndPack(const std::vector<tools::Bytes>& packages) {
    std::vector<FormsetPackageEntry> entries(packages.size());
    for (size_t i = 0; i < packages.size(); i++) {
      entries[i].FormPackage = driverboot::PoolCopy(packages[i]);
      // Each package gets its own non-null handle, 0x40000 for the first and 0x50000 for the
      // second, so two formsets are never taken for one list.
      entries[i].HiiHandle = 0x40000 + 0x10000 * i;
    }
    FormsetPackageEntries = driverboot::PoolCopy(entries);
    FormsetPackageCount = entries.size();
    for (UINTN i = 0; i < FormsetPackageCount; i++) ASSERT_EQ(ParseFormPackage(&FormsetPackageEntries[i]), EFI_SUCCESS);
    ASSERT_EQ(PackFormsetGuidList(), EFI_SUCCESS);
    ASSERT_EQ(PackVariableTable(), EFI_SUCCESS);
    ASSERT_EQ(PackPageTable(), EFI_SUCCESS);
  }
  // gtest allows ASSERT only in functions returning void, so a failed lookup is reported with
  // EXPECT, and the pointer starts as null rather than indeterminate.
  SetupControlRecord* Control(UINT32 page, UINT32 index) {
    SetupControlRecord* c = nullptr;
    EXPECT_EQ(GetPageControl(page, index, &c), EFI_SUCCESS);
    return c;
  }
};

// Leaves the formset's scope open: the caller adds the forms and closes it with the last End().
tools::IfrBuilder Begin(const EFI_GUID& guid = kFormset) {
  tools::IfrBuilder ifr;
  ifr.FormSet(guid, 1, 2, {gEfiHiiPlatformSetupFormsetGuid});
  return ifr;
}

// Opens the condition's scope and gives it a constant as its expression, but does not close it.
// Whatever the caller adds next is nested inside until a matching End().
tools::IfrBuilder& Cond(tools::IfrBuilder& b, UINT8 op, bool value) {
  if (op == EFI_IFR_SUPPRESS_IF_OP) b.SuppressIf();
  if (op == EFI_IFR_GRAY_OUT_IF_OP) b.GrayOutIf();
  if (op == EFI_IFR_DISABLE_IF_OP) b.DisableIf();
  return value ? b.True() : b.False();
}

// Suppression outranks graying out whichever scope is outside, and a false condition adds nothing.
// In the last case two constants with no operator between them stand where one boolean result is
// needed, so the condition fails to evaluate and the text stays active.
TEST_F(ConditionsTest, NestedConditionLevels) {
  struct Case {
    const char* name;
    std::function<void(tools::IfrBuilder&)> body;  // the form's ops; the control is the last one
    UINT8 level;
  } cases[] = {
      {"GRAY_OUT_IF true around SUPPRESS_IF false",
       [](auto& b) {
         // The inner Cond call runs first, so GRAY_OUT_IF is the outer scope. The first End()
         // closes SUPPRESS_IF and the second GRAY_OUT_IF.
         Cond(Cond(b, EFI_IFR_GRAY_OUT_IF_OP, true), EFI_IFR_SUPPRESS_IF_OP, false).Text(5, 0, 0).End().End();
       },
       kConditionGrayedOut},
      {"GRAY_OUT_IF true around SUPPRESS_IF true",
       [](auto& b) {
         Cond(Cond(b, EFI_IFR_GRAY_OUT_IF_OP, true), EFI_IFR_SUPPRESS_IF_OP, true).Text(5, 0, 0).End().End();
       },
       kConditionSuppressed},
      {"SUPPRESS_IF false around GRAY_OUT_IF true",
       [](auto& b) {
         Cond(Cond(b, EFI_IFR_SUPPRESS_IF_OP, false), EFI_IFR_GRAY_OUT_IF_OP, true).Text(5, 0, 0).End().End();
       },
       kConditionGrayedOut},
      {"DISABLE_IF true", [](auto& b) { Cond(b, EFI_IFR_DISABLE_IF_OP, true).Text(5, 0, 0).End(); },
       kConditionSuppressed},
      {"SUPPRESS_IF false", [](auto& b) { Cond(b, EFI_IFR_SUPPRESS_IF_OP, false).Text(5, 0, 0).End(); },
       kConditionActive},
      {"a scope closed before the control gives it nothing",
       [](auto& b) {
         Cond(b, EFI_IFR_GRAY_OUT_IF_OP, false).Text(4, 0, 0).End();
         Cond(b, EFI_IFR_SUPPRESS_IF_OP, true).End();
         b.Text(5, 0, 0);
       },
       kConditionActive},
      {"an empty scope closed before the control inside an outer one gives it nothing",
       [](auto& b) {
         Cond(b, EFI_IFR_GRAY_OUT_IF_OP, false);
         // This condition is true, so if its state outlived its scope the text below would come
         // out suppressed instead of active.
         Cond(b, EFI_IFR_SUPPRESS_IF_OP, true).End();
         b.Text(5, 0, 0).End();
       },
       kConditionActive},
      {"a check closed before the control leaves the control's own conditions in force",
       [](auto& b) {
         // The End() here closes only the check; GRAY_OUT_IF stays open until the second End() of
         // the next line.
         Cond(b, EFI_IFR_GRAY_OUT_IF_OP, false).NoSubmitIf(20).True().End();
         Cond(b, EFI_IFR_SUPPRESS_IF_OP, true).Text(5, 0, 0).End().End();
       },
       kConditionSuppressed},
      {"a failing outermost condition counts as false and does not run past the form",
       [](auto& b) { b.SuppressIf().Uint8(1).Uint8(2).Text(5, 0, 0).End(); }, kConditionActive},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools::IfrBuilder ifr = Begin();
    ifr.Form(1, 3);
    c.body(ifr);
    ifr.End().End();
    ParseAndPack({ifr.FormsPackage()});
    UINT32 count = 0;
    ASSERT_EQ(GetPageControlCount(1, &count), EFI_SUCCESS);
    // With no controls, count - 1 would wrap round to 0xFFFFFFFF.
    ASSERT_GT(count, 0u);
    EXPECT_EQ(GetControlConditionState(Control(1, count - 1)), c.level);
    // The next case parses from empty tables, so its form is page 1 again. SetUp comes last
    // because gtest runs its own TearDown after the test body.
    TearDown();
    SetUp();
  }
}

TEST_F(ConditionsTest, ChecksFailAloneAndAreMaskedInsideAConditionScope) {
  tools::IfrBuilder ifr = Begin();
  ifr.Form(1, 3);
  // The first End() closes the check, the second the question. Checks are controls of their own:
  // the questions have indexes 0 and 2, their checks 1 and 3.
  ifr.Numeric({.questionId = 1}, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1, true).InconsistentIf(20).True().End().End();
  ifr.Numeric({.questionId = 2}, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1, true);
  // SUPPRESS_IF takes no control index. Its being false makes no difference: merely standing
  // inside a condition's scope keeps the true check from reporting as inconsistent.
  Cond(ifr, EFI_IFR_SUPPRESS_IF_OP, false).InconsistentIf(20).True().End().End().End();
  ifr.End().End();
  ParseAndPack({ifr.FormsPackage()});
  EXPECT_EQ(Control(1, 1)->ControlType, kControlInconsistentIf);
  EXPECT_EQ(GetControlConditionState(Control(1, 1)), kConditionInconsistent);
  EXPECT_EQ(Control(1, 3)->ControlType, kControlInconsistentIf);
  EXPECT_EQ(GetControlConditionState(Control(1, 3)), kConditionActive);
}

TEST_F(ConditionsTest, AccessRuleReplacesTheConditions) {
  tools::IfrBuilder ifr = Begin();
  ifr.Form(1, 3);
  Cond(ifr, EFI_IFR_SUPPRESS_IF_OP, true).Text(5, 0, 0).End().End().End();
  ParseAndPack({ifr.FormsPackage()});
  SetupControlRecord* text = Control(1, 0);
  // The text sits under a true SUPPRESS_IF, so the active results show that access bits override
  // it. Bits 3 suppress for user 1 but not for user 2; bits 0 set no rule, and the condition
  // decides again.
  struct Case {
    UINT32 bits;
    UINT32 user;
    UINT8 level;
  } cases[] = {{3, 1, kConditionSuppressed},
               {2, 1, kConditionGrayedOut},
               {1, 1, kConditionActive},
               {3, 2, kConditionActive},
               {0, 1, kConditionSuppressed}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.bits * 10 + c.user);
    // The access value sits one bit up in Flags, so 3 is stored as 6; the other flags are kept.
    text->Flags = (text->Flags & ~kControlFlagAccessMask) | (c.bits << 1);
    UserAccessLevel = c.user;
    EXPECT_EQ(GetControlConditionState(text), c.level);
  }
  // The level is a global that would carry over into later tests. The loop uses only EXPECT, so
  // this line is reached even when a case fails.
  UserAccessLevel = 0;
}

TEST_F(ConditionsTest, RefTargetsAcrossFormsetsMakeNoParentCycle) {
  tools::IfrBuilder a = Begin(kFormset);
  // Both formsets have a form with id 1, so only the GUID in the REF3 tells them apart. This one
  // points at a formset that is parsed later, whose page does not exist yet.
  a.Form(1, 3).Ref3({.questionId = 1}, 1, 1, kOther).Ref2({.questionId = 2}, 99, 2).End().End();
  tools::IfrBuilder b = Begin(kOther);
  b.Form(1, 4).Ref3({.questionId = 3}, 1, 3, kFormset).End().End();
  ParseAndPack({a.FormsPackage(), b.FormsPackage()});
  // Page 1 is formset A's form, page 2 formset B's.
  EXPECT_EQ(Control(1, 0)->DestinationPageId, 2);
  EXPECT_EQ(Control(1, 1)->DestinationPageId, 0);  // REF2 to a missing form keeps the parser's
  EXPECT_EQ(Control(2, 0)->DestinationPageId, 1);
  SetupPageRecord* p1 = nullptr;
  SetupPageRecord* p2 = nullptr;
  ASSERT_EQ(GetPageRecord(1, &p1), EFI_SUCCESS);
  ASSERT_EQ(GetPageRecord(2, &p2), EFI_SUCCESS);
  // The two forms refer to each other, but only one may become the other's parent. Together the
  // two checks demand exactly one such link without fixing its direction.
  EXPECT_FALSE(p1->ParentPageId == 2 && p2->ParentPageId == 1);
  EXPECT_TRUE(p1->ParentPageId == 2 || p2->ParentPageId == 1);
}

}  // namespace
