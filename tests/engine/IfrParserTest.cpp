// The IFR form parser over builder fixtures: pages, control types, condition ops and link
// destinations; the checks after a question, refresh countdowns, rejected formsets, form maps,
// the read-only latch, the marked checkbox; and malformed ops that reject the package unread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "EngineServices.h"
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

constexpr EFI_GUID kFormset = {0x5EED0126, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
// Stands for a GUID without special meaning to the parser: a formset class that is refused, a GUID
// op that doesn't mark its checkbox, and a form map method that isn't the standard one.
constexpr EFI_GUID kOtherClass = {0x5EED0126, 0x0002, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
// The largest UINTN, which no op offset inside a package can equal.
constexpr UINTN kNone = ~static_cast<UINTN>(0);
EFI_HII_HANDLE const kHandle = reinterpret_cast<EFI_HII_HANDLE>(0x30000);

// One control as the parse should leave it. The destination has a default, so only REF rows need
// to name a page.
struct Expected {
  UINT16 type;
  UINTN condition;  // ops offset of the condition op, kNone for none
  UINT16 destination = kNoDestinationPage;
};

class IfrParserTest : public driverboot::DriverTest {
 protected:
  // Parses the package from an exactly sized pool buffer, so that any read past it is caught; the
  // entry list and the copy are the forms model's, as after the full parse.
  EFI_STATUS Parse(const tools::Bytes& bytes) {
    package_ = driverboot::PoolCopy(bytes);
    FormsetPackageEntry entry = {};
    entry.FormPackage = package_;
    entry.HiiHandle = reinterpret_cast<UINT64>(kHandle);
    FormsetPackageEntries = driverboot::PoolCopy(std::vector<FormsetPackageEntry>{entry});
    FormsetPackageCount = 1;
    // Passes the pool copy, not the local entry, so a test can read what the parse wrote, such as
    // Parsed, from FormsetPackageEntries[0].
    return ParseFormPackage(&FormsetPackageEntries[0]);
  }
  // Lists a page's controls in record order by adding each stored offset to ControlBlob. An
  // unknown page gives an empty list, so a test fails on its size check instead of on a null
  // record. The pointers lead into the blob and must not be used after TearDown.
  std::vector<SetupControlRecord*> Controls(UINT32 page) {
    std::vector<SetupControlRecord*> out;
    SetupPageRecord* record = GetParsePageRecord(page);
    if (record == nullptr) return out;
    for (UINT32 i = 0; i < record->ControlCount; i++) {
      out.push_back(reinterpret_cast<SetupControlRecord*>(ControlBlob + record->ControlOffsets[i]));
    }
    return out;
  }
  // Ops offset of a pointer into the package, kNone for null.
  UINTN OpsOffset(const UINT8* op) { return op == nullptr ? kNone : static_cast<UINTN>(op - package_) - 4; }

  // Base for OpsOffset, which also takes off the 4-byte package header: an op at package byte 4
  // has offset 0, the same count as the builder's Offset().
  UINT8* package_ = nullptr;
};

// Leaves the formset's scope open, so the caller adds the forms and then one End() of its own. The
// class GUID is needed: with another one or none, ParseFormPackage returns EFI_ABORTED.
tools::IfrBuilder Begin() {
  tools::IfrBuilder ifr;
  ifr.FormSet(kFormset, 1, 2, {gEfiHiiPlatformSetupFormsetGuid});
  return ifr;
}

tools::IfrQuestion Q(EFI_QUESTION_ID id) { return {.prompt = 10, .help = 11, .questionId = id}; }

// Each body writes forms and records the offset of the ops it cares about just before adding them.
// The expect function then builds its rows from those marks, so no offset is written by hand and a
// change to a body moves the expected values along with it.
TEST_F(IfrParserTest, FormsGivePagesControlsConditionsAndDestinations) {
  struct Case {
    const char* name;
    std::function<void(tools::IfrBuilder&, std::vector<UINTN>&)> body;       // marks: ops offsets
    std::function<std::vector<Expected>(const std::vector<UINTN>&)> expect;  // controls of page 1
  } cases[] = {
      {"a question under SUPPRESS_IF inside GRAY_OUT_IF has the outer condition",
       [](auto& b, auto& m) {
         b.Form(1, 3);
         // Marked before GRAY_OUT_IF is added, so m[0] is the outer condition's own op. The three
         // END ops below close SUPPRESS_IF, GRAY_OUT_IF and the form; the checkbox opens no scope.
         m.push_back(b.Offset());
         b.GrayOutIf().True().SuppressIf().False().Checkbox(Q(1), 0).End().End().End();
       },
       [](auto& m) {
         return std::vector<Expected>{{kControlCheckbox, m[0]}};
       }},
      {"a subtitle with nested texts yields each as a control",
       [](auto& b, auto&) { b.Form(1, 3).Subtitle(4, 0, 0, true).Text(5, 0, 0).Text(6, 0, 0).End().End(); },
       [](auto&) {
         return std::vector<Expected>{{kControlSubtitle, kNone}, {kControlText, kNone}, {kControlText, kNone}};
       }},
      {"a form inside a formset-level SUPPRESS_IF takes it for every control",
       [](auto& b, auto& m) {
         m.push_back(b.Offset());
         // The first text is also inside a GRAY_OUT_IF, yet it must report the formset-level op:
         // the outermost condition wins. The second text shows that closing the inner condition
         // doesn't clear the outer one.
         b.SuppressIf().True().Form(1, 3).GrayOutIf().True().Text(5, 0, 0).End().Text(6, 0, 0).End().End();
       },
       [](auto& m) {
         return std::vector<Expected>{{kControlText, m[0]}, {kControlText, m[0]}};
       }},
      {"the formset-level condition closes at its own END only",
       [](auto& b, auto& m) {
         // Two nested conditions with no form inside. The first END closes only GRAY_OUT_IF and
         // the second SUPPRESS_IF, so nothing may be left over for the form that follows.
         b.SuppressIf().True().GrayOutIf().True().End().End();
         b.Form(1, 3).Text(5, 0, 0).End();
       },
       [](auto&) {
         return std::vector<Expected>{{kControlText, kNone}};
       }},
      {"a REF to a missing form goes to page 0, to a form of the formset to its page",
       [](auto& b, auto&) { b.Form(1, 3).Ref(Q(2), 99).Ref(Q(3), 2).End().Form(2, 4).End(); },
       [](auto&) {
         return std::vector<Expected>{{kControlRef, kNone, 0}, {kControlRef, kNone, 2}};
       }},
      {"one check after its question",
       [](auto& b, auto& m) {
         // The numeric opens a scope, and the check is nested in it. The END ops close the check,
         // the question and the form, in that order.
         b.Form(1, 3).Numeric(Q(4), EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1, true);
         m.push_back(b.Offset());
         b.InconsistentIf(20).True().End().End().End();
       },
       [](auto& m) {
         // A check's condition is its own INCONSISTENT_IF op, while the numeric before it has
         // none.
         return std::vector<Expected>{{kControlNumeric, kNone}, {kControlInconsistentIf, m[0]}};
       }},
      {"both check kinds are each created twice",
       [](auto& b, auto& m) {
         b.Form(1, 3).Numeric(Q(4), EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1, true);
         m.push_back(b.Offset());
         b.InconsistentIf(20).True().End();
         m.push_back(b.Offset());
         b.NoSubmitIf(21).True().End().End().End();
       },
       [](auto& m) {
         // The pair is repeated as a group: INCONSISTENT_IF, NO_SUBMIT_IF, then both again, not
         // each one doubled in place. Both copies of a check point to the same op.
         return std::vector<Expected>{{kControlNumeric, kNone},
                                      {kControlInconsistentIf, m[0]},
                                      {kControlNoSubmitIf, m[1]},
                                      {kControlInconsistentIf, m[0]},
                                      {kControlNoSubmitIf, m[1]}};
       }},
      {"a RULE's expression is its own condition and not that of the next control",
       [](auto& b, auto& m) {
         b.Form(1, 3).Rule(7);
         // Marked after the RULE op, so m[0] is the TRUE that starts its expression. Other
         // conditions are identified by their own op, a rule by the op behind it.
         m.push_back(b.Offset());
         b.True().End().Text(5, 0, 0).End();
       },
       [](auto& m) {
         return std::vector<Expected>{{kControlRule, m[0]}, {kControlText, kNone}};
       }},
      {"a checkbox whose scope holds the marker GUID op is its own kind",
       [](auto& b, auto&) {
         // The two checkboxes differ only in the GUID inside their scope, so the second proves
         // that the GUID decides the kind and not the mere presence of a GUID op.
         b.Form(1, 3)
             .Checkbox(Q(5), 0, true)
             .GuidOp(gMarkedCheckboxGuid)
             .End()
             .Checkbox(Q(6), 0, true)
             .GuidOp(kOtherClass)
             .End()
             .End();
       },
       [](auto&) {
         return std::vector<Expected>{{kControlMarkedCheckbox, kNone}, {kControlCheckbox, kNone}};
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools::IfrBuilder ifr = Begin();
    std::vector<UINTN> marks;
    c.body(ifr, marks);
    // Closes the formset scope that Begin() opened; the bodies close only what they opened
    // themselves.
    ifr.End();
    ASSERT_EQ(Parse(ifr.FormsPackage()), EFI_SUCCESS);
    std::vector<Expected> expected = c.expect(marks);
    std::vector<SetupControlRecord*> controls = Controls(1);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(controls[i]->ControlType, expected[i].type);
      EXPECT_EQ(OpsOffset(controls[i]->ConditionOp), expected[i].condition);
      EXPECT_EQ(controls[i]->DestinationPageId, expected[i].destination);
      EXPECT_EQ(controls[i]->PageId, 1);
      EXPECT_EQ(controls[i]->HiiHandle, reinterpret_cast<UINT64>(kHandle));
      // Check controls carry no question op, even though they sit inside a question's scope.
      if (expected[i].type == kControlInconsistentIf || expected[i].type == kControlNoSubmitIf) {
        EXPECT_EQ(controls[i]->QuestionOp, nullptr);
      }
    }
    // Gives the next case fresh parser state. The framework calls SetUp before the test body and
    // TearDown after it, so this order keeps the calls paired.
    TearDown();
    SetUp();
  }
}

TEST_F(IfrParserTest, FormsetTopPageAndRootLinks) {
  tools::IfrBuilder ifr = Begin();
  // Two forms give three pages, because page 0 is the root. Form 1 becomes page 1 and form 2 page
  // 2.
  ifr.Form(1, 3).Ref(Q(1), 2).End().Form(2, 4).End().End();
  ASSERT_EQ(Parse(ifr.FormsPackage()), EFI_SUCCESS);
  EXPECT_TRUE(FormsetPackageEntries[0].Parsed);
  ASSERT_EQ(GetParsePageCount(), 3u);
  SetupPageRecord* top = GetParsePageRecord(1);
  // The form's own title is 3, so a 1 here can only come from the FORM_SET op.
  EXPECT_EQ(top->TitleStringId, 1);  // the formset's title
  EXPECT_EQ(top->Flags, kPageFlagNewFormsetTop | kPageFlagExternalFormset);
  EXPECT_EQ(GetParsePageRecord(2)->ParentPageId, 1);
  EXPECT_EQ(GetParsePageRecord(2)->FormId, 2);
  // Page 0: the placeholder offset 0, then the link to the formset's first page.
  SetupPageRecord* root = GetParsePageRecord(0);
  ASSERT_EQ(root->ControlCount, 2u);
  EXPECT_EQ(root->ControlOffsets[0], 0u);
  auto* link = reinterpret_cast<SetupControlRecord*>(ControlBlob + root->ControlOffsets[1]);
  EXPECT_EQ(link->ControlType, kControlRef);
  EXPECT_EQ(link->DestinationPageId, 1);
  EXPECT_EQ(RootLinkCount, 1u);
  // The formset without a "Setup" varstore got one.
  ASSERT_EQ(GetParseVariableCount(), 1u);
  // The size includes the terminator, 6 characters of 2 bytes, so a longer name that merely starts
  // with "Setup" fails too.
  EXPECT_EQ(std::memcmp(GetParseVariableRecord(0)->Name, u"Setup", sizeof(u"Setup")), 0);
}

TEST_F(IfrParserTest, FormIdMapBreaksParentCycles) {
  // Forms 2 and 3 refer to each other; the loop is hung below the first form.
  tools::IfrBuilder ifr = Begin();
  ifr.Form(1, 3).End().Form(2, 4).Ref(Q(1), 3).End().Form(3, 5).Ref(Q(2), 2).End().End();
  ASSERT_EQ(Parse(ifr.FormsPackage()), EFI_SUCCESS);
  ASSERT_EQ(GetParsePageCount(), 4u);
  UINT16 p2 = GetParsePageRecord(2)->ParentPageId;
  UINT16 p3 = GetParsePageRecord(3)->ParentPageId;
  // The loop may be cut at either form. Both results lead every page back to page 1: 3 to 2 to 1,
  // or 2 to 3 to 1.
  EXPECT_TRUE((p2 == 1 && p3 == 2) || (p2 == 3 && p3 == 1)) << p2 << " " << p3;
}

TEST_F(IfrParserTest, FlagsOfQuestionsAndPages) {
  tools::IfrBuilder ifr = Begin();
  // REFRESH sits in the first checkbox's scope and applies to that question. LOCKED comes between
  // the text and the second checkbox, so the text must stay writable and the checkbox become
  // read-only.
  ifr.Form(1, 3).ModalTag().Checkbox(Q(1), 0, true).Refresh(51).End().Text(5, 0, 0).Locked().Checkbox(Q(2), 0).End();
  // The standard method is second in the list, so a parser that looked only at the first method
  // would miss the flag.
  ifr.FormMap(2, {{7, kOtherClass}, {8, gStandardFormMapMethodGuid}}).End().End();
  ASSERT_EQ(Parse(ifr.FormsPackage()), EFI_SUCCESS);
  EXPECT_NE(GetParsePageRecord(1)->Flags & kPageFlagModal, 0u);
  auto controls = Controls(1);
  ASSERT_EQ(controls.size(), 5u);  // MODAL_TAG, checkbox, text, LOCKED, checkbox
  // The countdown lies in the flags from bit 8 up and isn't the plain interval: a REFRESH of 51
  // gives 255, the most a byte can hold.
  EXPECT_EQ((controls[1]->Flags & kControlFlagRefreshMask) >> 8, 255u);
  EXPECT_EQ(controls[2]->Flags & kControlFlagReadOnly, 0u);
  EXPECT_EQ(controls[3]->ControlType, kControlRootEntry);
  EXPECT_NE(controls[4]->Flags & kControlFlagReadOnly, 0u);
  SetupPageRecord* map = GetParsePageRecord(2);
  EXPECT_NE(map->Flags & kPageFlagStandardFormMap, 0u);
  EXPECT_EQ(map->FormId, 2);
}

TEST_F(IfrParserTest, RefusedPackages) {
  struct Case {
    const char* name;
    std::function<tools::Bytes()> package;
    EFI_STATUS expect;
  } cases[] = {
      {"another class GUID",
       [] {
         tools::IfrBuilder b;
         b.FormSet(kFormset, 1, 2, {kOtherClass}).Form(1, 3).Text(4, 0, 0).End().End();
         return b.FormsPackage();
       },
       EFI_ABORTED},
      {"no class GUID",
       [] {
         tools::IfrBuilder b;
         b.FormSet(kFormset, 1, 2).Form(1, 3).End().End();
         return b.FormsPackage();
       },
       EFI_ABORTED},
      {"not a FORMS package",
       [] {
         tools::Bytes b = Begin().End().FormsPackage();
         // Byte 3 of the package header is the type, after the 24-bit length.
         b[3] = EFI_HII_PACKAGE_STRINGS;
         return b;
       },
       EFI_UNSUPPORTED},
      {"a short FORM_MAP",
       [] {
         tools::IfrBuilder b = Begin();
         // Length 6 covers the 2-byte op header, the form id and 2 more bytes, too few for one
         // method entry of a title and a GUID. The raw END closes the scope opened by bit 0x80.
         b.OpWithLengthByte(EFI_IFR_FORM_MAP_OP, 0x80 | 6, {1, 0, 0, 0}).Raw({EFI_IFR_END_OP, 2}).End();
         return b.FormsPackageUnchecked();
       },
       EFI_INVALID_PARAMETER},
      {"an op of length 0",
       [] {
         tools::IfrBuilder b = Begin();
         // A walk that advances by the op's length would never get past this op.
         b.Form(1, 3).OpWithLengthByte(EFI_IFR_TEXT_OP, 0).End().End();
         return b.FormsPackageUnchecked();
       },
       EFI_VOLUME_CORRUPTED},
      {"an op running past the package",
       [] {
         tools::IfrBuilder b = Begin();
         // The op claims 127 bytes, but the package ends after 6 of them.
         b.Form(1, 3).OpWithLengthByte(EFI_IFR_TEXT_OP, 0x7F, {1, 0, 2, 0});
         return b.FormsPackageUnchecked();
       },
       EFI_VOLUME_CORRUPTED},
      {"a question shorter than its header",
       [] {
         tools::IfrBuilder b = Begin();
         // The 8 bytes hold the op header, prompt, help and question id, and stop before the
         // varstore id.
         b.Form(1, 3).OpWithLengthByte(EFI_IFR_CHECKBOX_OP, 8, {1, 0, 2, 0, 3, 0}).End().End();
         return b.FormsPackageUnchecked();
       },
       EFI_VOLUME_CORRUPTED},
      {"a truncated FORM_SET",
       [] {
         tools::IfrBuilder b;
         // Ten bytes end halfway through the formset GUID: 2 of op header and 8 of the GUID's 16.
         b.Raw({EFI_IFR_FORM_SET_OP, 0x80 | 10, 1, 2, 3, 4, 5, 6, 7, 8});
         return b.FormsPackageUnchecked();
       },
       EFI_VOLUME_CORRUPTED},
      {"a malformed op after the formset's END",
       [] {
         tools::IfrBuilder b = Begin();
         b.Form(1, 3).Text(4, 0, 0).End().End().OpWithLengthByte(EFI_IFR_TEXT_OP, 0x7F, {1, 0});
         return b.FormsPackageUnchecked();
       },
       EFI_VOLUME_CORRUPTED},
      {"an op after the formset's END, which the parse would pass over",
       [] {
         tools::IfrBuilder b = Begin();
         b.Form(1, 3).Text(4, 0, 0).End().End().Text(5, 0, 0);
         return b.FormsPackageUnchecked();
       },
       EFI_VOLUME_CORRUPTED},
      {"a FORM_SET without its scope bit",
       [] {
         tools::Bytes formSet = Begin().Ops();
         // Byte 1 holds the length in its low 7 bits and the scope flag in bit 7. With the flag
         // cleared, each form still closes itself, and the last END has no open scope to match.
         formSet[1] &= 0x7F;
         tools::IfrBuilder b;
         b.Raw(formSet).Form(1, 3).Text(4, 0, 0).End().Form(2, 3).Text(5, 0, 0).End().Raw({EFI_IFR_END_OP, 2});
         return b.FormsPackageUnchecked();
       },
       EFI_VOLUME_CORRUPTED},
      {"a REF cut inside its form id",
       [] {
         tools::IfrBuilder b = Begin();
         // A whole REF has 15 bytes, with the form id in bytes 13 and 14. Cutting it to 14 keeps
         // only the id's first byte.
         b.Form(1, 3).Ref(Q(1), 2).CutLastOp(14).End().End();
         return b.FormsPackageUnchecked();
       },
       EFI_VOLUME_CORRUPTED},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.package()), c.expect);
    // A refused package may leave page 0 at most, and no page of its forms. The short FORM_MAP,
    // the one case with EFI_INVALID_PARAMETER, is exempt from this.
    if (c.expect != EFI_INVALID_PARAMETER) { EXPECT_LE(GetParsePageCount(), 1u); }
    TearDown();
    SetUp();
  }
}

// A RULE whose op ends where the package ends has no expression: its condition stays unset, and
// the condition state of every control (one referring to the rule among them) reads nothing past
// the package, which Parse keeps in an exactly sized buffer.
TEST_F(IfrParserTest, ARuleEndingAtThePackageEndHasNoCondition) {
  struct Case {
    const char* name;
    std::function<void(tools::IfrBuilder&)> body;  // the forms, the last op a RULE
    size_t controls;
  } cases[] = {
      {"the RULE alone", [](auto& b) { b.Form(1, 3).Rule(1); }, 1},
      {"a condition refers to the RULE",
       [](auto& b) { b.Form(1, 3).SuppressIf().RuleRef(1).Text(5, 0, 0).End().Rule(1); }, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    tools::IfrBuilder ifr = Begin();
    c.body(ifr);
    tools::Bytes bytes = ifr.FormsPackageUnchecked();
    // A RULE op has 3 bytes, its header and the rule id, so its opcode must be third from the end.
    // This guards the fixture: any op added behind the rule would defeat the test.
    ASSERT_EQ(bytes[bytes.size() - 3], EFI_IFR_RULE_OP);
    ASSERT_EQ(Parse(bytes), EFI_SUCCESS);
    std::vector<SetupControlRecord*> controls = Controls(1);
    ASSERT_EQ(controls.size(), c.controls);
    // The RULE is the last op, so its control is the last on the page.
    SetupControlRecord* rule = controls.back();
    EXPECT_EQ(rule->ControlType, kControlRule);
    EXPECT_EQ(rule->ConditionOp, nullptr);
    for (SetupControlRecord* control : controls) EXPECT_EQ(GetControlConditionState(control), kConditionActive);
    TearDown();
    SetUp();
  }
}

TEST_F(IfrParserTest, RefreshIdQuestionGetsAnEventGroup) {
  constexpr EFI_GUID kGroup = {0x5EED0126, 0x0009, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
  tools::IfrBuilder ifr = Begin();
  // REFRESH_ID must be inside the question's scope, hence the checkbox opens one. The END ops
  // close the checkbox, the form and the formset.
  ifr.Form(1, 3).Checkbox(Q(1), 0, true).RefreshId(kGroup).End().End().End();
  ASSERT_EQ(Parse(ifr.FormsPackage()), EFI_SUCCESS);
  auto controls = Controls(1);
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_NE(controls[0]->Flags & kControlFlagRefreshEvent, 0u);
  ASSERT_EQ(RefreshEventCount, 1u);
  EXPECT_EQ(RefreshEvents[0].Control->QuestionId, 1);
  // Events are closed by HII handle, here the one that Parse put into the package entry.
  CloseRefreshEvents(kHandle);
  EXPECT_EQ(RefreshEventCount, 0u);
}

}  // namespace
