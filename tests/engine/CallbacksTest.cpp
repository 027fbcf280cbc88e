// The in-callback flag around external calls and the callback-context stack; the question
// callbacks and action requests through the board's recording driver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "board/forms/FormStrings.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/FormValues.h"
#include "engine/session/Callbacks.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakeFormsUi.h"
#include "tests/support/RecorderHost.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiString.h"

namespace {

// The flag and the context stack are driver globals: a boot per case, so the teardown resets them.
using CallbackContextTest = driverboot::DriverTest;
using InCallbackFlagTest = driverboot::DriverTest;

// Made-up handle values for the stack, which these tests only compare. Handle(0) would be null,
// and pushing a null handle means pop.
EFI_HII_HANDLE Handle(UINTN n) { return reinterpret_cast<EFI_HII_HANDLE>(n); }

// Pushing a null handle removes the top entry, or gives EFI_NOT_FOUND when the stack is empty. The
// refused eleventh push must not disturb the entries: the first one read back is still Handle(10)
// with index 100.
TEST_F(CallbackContextTest, TenNestedContextsAndNoMore) {
  EXPECT_EQ(GetCurrentCallbackContext(), nullptr);
  EXPECT_EQ(PushCallbackContext(nullptr, 0), EFI_NOT_FOUND);
  for (UINTN i = 1; i <= kCallbackContextDepth; ++i)
    ASSERT_EQ(PushCallbackContext(Handle(i), static_cast<UINT32>(i * 10)), EFI_SUCCESS);
  EXPECT_EQ(PushCallbackContext(Handle(99), 990), EFI_OUT_OF_RESOURCES);
  // Counts down to 1 and stops at 0, so the unsigned index does not wrap.
  for (UINTN i = kCallbackContextDepth; i >= 1; --i) {
    const CallbackContext* top = GetCurrentCallbackContext();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->HiiHandle, Handle(i));
    EXPECT_EQ(top->VariableIndex, i * 10);
    ASSERT_EQ(PushCallbackContext(nullptr, 0), EFI_SUCCESS);
  }
  EXPECT_EQ(GetCurrentCallbackContext(), nullptr);
  EXPECT_EQ(GetCallbackContextDepth(), 0u);
}

TEST_F(InCallbackFlagTest, StaysSetOnlyWhenSetBeforeAndStillSet) {
  // After the call the flag is set only if it was set before and nothing cleared it in between. So
  // {1, 0} ends as 1 and {1, 1} as 0: restoring the saved value blindly would bring back a flag
  // that was cleared inside.
  struct Case {
    BOOLEAN before;
    BOOLEAN clearedInside;
    BOOLEAN after;
  } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 0}};
  for (const Case& c : cases) {
    InCallbackFlag = c.before;
    BOOLEAN wasSet = EnterExternalCall();
    EXPECT_EQ(InCallbackFlag, 1);
    if (c.clearedInside) InCallbackFlag = 0;
    RestoreInCallbackFlag(wasSet);
    EXPECT_EQ(InCallbackFlag, c.after) << int(c.before) << int(c.clearedInside);
  }
}

// ---- question callbacks through the board's recorder -------------------------------------------

using namespace board::forms;
using recorderhost::Cache;
using recorderhost::Cached;
using recorderhost::DataIndex;
using recorderhost::Question;
using recorderhost::VarIndex;
using Bytes = std::vector<UINT8>;

class RecorderCallbackTest : public driverboot::DriverTest {
 protected:
  // Body runs inside the boot, with the demo's drivers and the setup driver started.
  void InBoot(const std::function<void()>& body) {
    // A fatal check in this lambda returns from the lambda only. That skips the body, the failure
    // is still recorded, and the boot still ends as Returned.
    hosted::BootEnd end = hosted::RunBoot([&] {
      ASSERT_EQ(recorderhost::StartDemo(), EFI_SUCCESS);
      ASSERT_NE(DataIndex(), UINT32_MAX);
      ASSERT_NE(VarIndex(), UINT32_MAX);
      body();
    });
    EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
  }
  static EFI_STATUS Change(EFI_QUESTION_ID id) { return RunQuestionCallback(Question(id), id, kCallbackSelectChange); }
  // Copies one question's calls in the order they were made, so for a changed question index 0 is
  // CHANGING and index 1 is CHANGED.
  static std::vector<CallbackRecord> CallsOf(EFI_QUESTION_ID id) {
    std::vector<CallbackRecord> calls;
    for (const CallbackRecord& record : RecorderLog())
      if (record.question == id) calls.push_back(record);
    return calls;
  }
  // The string's text in one of the recorder's languages.
  static std::u16string TextIn(const char* language, EFI_STRING_ID id) {
    void* found = nullptr;
    PlatformServices.BootServices->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &found);
    auto* strings = static_cast<EFI_HII_STRING_PROTOCOL*>(found);
    // Starts as a question mark: if GetString fails without writing, the result cannot pass for
    // the empty string the tests look for.
    CHAR16 text[64] = {u'?', 0};
    UINTN size = sizeof text;
    strings->GetString(strings, language, HiiHandle(Driver::Recorder), id, text, &size, nullptr);
    return text;
  }
  static std::u16string Text(const Bytes& field) {
    // The bytes are copied out because the field need not be aligned for 16-bit characters. The
    // text is cut at the first zero, so padding is not compared.
    std::u16string text(field.size() / 2, u'\0');
    std::memcpy(text.data(), field.data(), text.size() * 2);
    return text.substr(0, text.find(u'\0'));
  }
};

// Where a question's value lives, and the bytes a case puts there.
struct Placed {
  EFI_QUESTION_ID question;
  bool inVariable;  // RecorderVar, else RecorderData
  UINTN offset;
  Bytes bytes;
};

TEST_F(RecorderCallbackTest, EachQuestionOpHandsItsTypeAndValue) {
  // The numeric's bytes 0x09, 0x03 are 777, and the date's 0xE9, 0x07 are the year 2025. The
  // action hands its config string id, 0x0200, low byte first. The reference hands zeros and is
  // the one row without a CHANGED call.
  struct Case {
    Placed value;
    UINT8 type;
    Bytes seen;           // the bytes the driver is handed (empty: the case looks at text)
    std::u16string text;  // a STRING's text
    bool changed;         // a CHANGED call follows
  } cases[] = {
      {{kRecorderOneOf, false, 0, {2}}, EFI_IFR_TYPE_NUM_SIZE_8, {2}, u"", true},
      {{kRecorderNumeric, false, 2, {0x09, 0x03}}, EFI_IFR_TYPE_NUM_SIZE_16, {0x09, 0x03}, u"", true},
      {{kRecorderCheckbox, false, 4, {1}}, EFI_IFR_TYPE_BOOLEAN, {1}, u"", true},
      {{kRecorderString, false, 6, recorderhost::TextField(u"Hello", 16)}, EFI_IFR_TYPE_STRING, {}, u"Hello", true},
      {{kRecorderAction, false, 0, {}}, kActionCallbackValueType, {0x00, 0x02}, u"", true},  // its config string 0x200
      {{kRecorderDate, false, 22, {0xE9, 0x07, 3, 14}}, EFI_IFR_TYPE_DATE, {0xE9, 0x07, 3, 14}, u"", true},
      {{kRecorderTime, true, 0, {23, 59, 58}}, EFI_IFR_TYPE_TIME, {23, 59, 58}, u"", true},
      {{kRecorderPassword, true, 4, recorderhost::TextField(u"Pa55", 12)}, EFI_IFR_TYPE_STRING, {}, u"Pa55", true},
      {{kRecorderOrder, true, 16, {3, 1, 4, 2}}, EFI_IFR_TYPE_BUFFER, {3, 1, 4, 2}, u"", true},
      {{kRecorderRef, false, 0, {}}, EFI_IFR_TYPE_REF, Bytes(sizeof(EFI_HII_REF), 0), u"", false},
  };
  InBoot([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value.question);
      ASSERT_NE(Question(c.value.question), nullptr);
      if (!c.value.bytes.empty()) Cache(c.value.inVariable ? VarIndex() : DataIndex(), c.value.offset, c.value.bytes);
      RecorderLog().clear();
      EXPECT_EQ(Change(c.value.question), EFI_SUCCESS);
      std::vector<CallbackRecord> calls = CallsOf(c.value.question);
      ASSERT_EQ(calls.size(), c.changed ? 2u : 1u);
      EXPECT_EQ(calls[0].action, EFI_BROWSER_ACTION_CHANGING);
      if (c.changed) { EXPECT_EQ(calls[1].action, EFI_BROWSER_ACTION_CHANGED); }
      for (const CallbackRecord& call : calls) {
        EXPECT_EQ(call.type, c.type);
        // For a string the value holds only a string id, so the text that was recorded during the
        // call is compared. By now the string behind the id has been emptied.
        if (c.type == EFI_IFR_TYPE_STRING) {
          EXPECT_EQ(call.text, c.text);
        } else {
          EXPECT_EQ(call.bytes, c.seen);
        }
      }
      if (c.type != EFI_IFR_TYPE_STRING) continue;
      // The driver saw the text; afterwards no language of the package holds it any more.
      for (const char* language : kLanguages) EXPECT_EQ(TextIn(language, calls[0].value.string), u"") << language;
      // Emptying the string must not reach the cached field, which still holds the text.
      EXPECT_EQ(Text(Cached(c.value.inVariable ? VarIndex() : DataIndex(), c.value.offset, c.value.bytes.size())),
                c.text);
    }
  });
}

TEST_F(RecorderCallbackTest, ADriverThatChangesTheValueInChangingGetsItIntoTheCacheAndIntoChanged) {
  EFI_IFR_TYPE_VALUE u16{}, time{};
  const UINT16 kDriversNumber = 777;
  // The members of the union all begin at its first byte, so a copy to that address sets the
  // number or the time, and the rest stays zero.
  std::memcpy(&u16, &kDriversNumber, sizeof kDriversNumber);
  const UINT8 kDriversTime[] = {1, 2, 3};
  std::memcpy(&time, kDriversTime, sizeof kDriversTime);
  // The driver's answer replaces the cached value before CHANGED is sent, so both carry it: the
  // numeric goes in as 5 and comes back as 777, bytes 0x09, 0x03. The ordered list answers through
  // its buffer and the string through its text, not through the value union.
  struct Case {
    Placed value;
    CallbackFault answer;
    Bytes cached;  // what the cache holds afterwards, and CHANGED carries
  } cases[] = {
      {{kRecorderNumeric, false, 2, {5, 0}},
       {.question = kRecorderNumeric, .action = EFI_BROWSER_ACTION_CHANGING, .changeValue = true, .value = u16},
       {0x09, 0x03}},
      {{kRecorderTime, true, 0, {9, 9, 9}},
       {.question = kRecorderTime, .action = EFI_BROWSER_ACTION_CHANGING, .changeValue = true, .value = time},
       {1, 2, 3}},
      {{kRecorderOrder, true, 16, {1, 2, 3, 4}},
       {.question = kRecorderOrder, .action = EFI_BROWSER_ACTION_CHANGING, .changeValue = true, .buffer = {4, 3, 2, 1}},
       {4, 3, 2, 1}},
      {{kRecorderString, false, 6, recorderhost::TextField(u"typed", 16)},
       {.question = kRecorderString, .action = EFI_BROWSER_ACTION_CHANGING, .changeValue = true, .text = u"Driver"},
       recorderhost::TextField(u"Driver", 16)},
  };
  InBoot([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value.question);
      const UINT32 index = c.value.inVariable ? VarIndex() : DataIndex();
      Cache(index, c.value.offset, c.value.bytes);
      RecorderLog().clear();
      RecorderFaults() = {c.answer};
      EXPECT_EQ(Change(c.value.question), EFI_SUCCESS);
      EXPECT_EQ(Cached(index, c.value.offset, c.cached.size()), c.cached);
      std::vector<CallbackRecord> calls = CallsOf(c.value.question);
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[1].action, EFI_BROWSER_ACTION_CHANGED);
      if (calls[1].type == EFI_IFR_TYPE_STRING) {
        EXPECT_EQ(calls[1].text, u"Driver");
      } else {
        EXPECT_EQ(calls[1].bytes, c.cached);
      }
    }
  });
}

TEST_F(RecorderCallbackTest, WhatTheDriverAnswersDecidesBetweenTheNewAndTheOldValue) {
  const Bytes kOld = {5, 0}, kNew = {6, 0};
  // Success keeps 6 and is followed by CHANGED. EFI_NOT_FOUND keeps 6 but ends the exchange there.
  // The other two errors put 5 back. In each row the caller gets the driver's status.
  struct Case {
    EFI_STATUS answer;
    Bytes cached;
    bool changed;
  } cases[] = {
      {EFI_SUCCESS, kNew, true},
      {EFI_NOT_FOUND, kNew, false},  // the value is taken, the driver hears no more of it
      {EFI_DEVICE_ERROR, kOld, false},
      {EFI_UNSUPPORTED, kOld, false},
  };
  InBoot([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.answer);
      // As a UI changes a value: the old one kept, the new one cached, then the callback.
      Cache(DataIndex(), 2, kOld);
      // Must come before the new value is cached: this copy is what an error restores, and taken
      // later it would hold 6.
      SaveControlOldValue(Question(kRecorderNumeric));
      Cache(DataIndex(), 2, kNew);
      RecorderLog().clear();
      RecorderFaults() = {{.question = kRecorderNumeric, .action = EFI_BROWSER_ACTION_CHANGING, .status = c.answer}};
      EXPECT_EQ(Change(kRecorderNumeric), c.answer);
      std::vector<CallbackRecord> calls = CallsOf(kRecorderNumeric);
      ASSERT_EQ(calls.size(), c.changed ? 2u : 1u);
      EXPECT_EQ(calls[0].bytes, kNew) << "the driver sees the new value";
      EXPECT_EQ(Cached(DataIndex(), 2, 2), c.cached);
    }
  });
}

TEST_F(RecorderCallbackTest, ARefusedPasswordLeavesTheOldFieldAndTheTypedTextIsGoneEverywhere) {
  InBoot([&] {
    const UINT32 var = VarIndex();
    const Bytes kOld = recorderhost::TextField(u"old", 12);
    Cache(var, 4, kOld);
    // The password editor hands over what was typed, then stores it.
    SaveControlOldString(Question(kRecorderPassword), u"n3w!");
    // Taken while the cache still holds the old password, since the refused callback restores the
    // field from this copy.
    SaveControlOldValue(Question(kRecorderPassword));
    Cache(var, 4, recorderhost::TextField(u"n3w!", 12));
    RecorderFaults() = {{.question = kRecorderPassword, .status = EFI_ACCESS_DENIED}};
    EXPECT_EQ(Change(kRecorderPassword), EFI_ACCESS_DENIED);
    std::vector<CallbackRecord> calls = CallsOf(kRecorderPassword);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, u"n3w!");
    // All twelve bytes are compared, so the fourth typed character cannot remain behind the
    // shorter old text.
    EXPECT_EQ(Cached(var, 4, 12), kOld);
    for (const char* language : kLanguages) EXPECT_EQ(TextIn(language, calls[0].value.string), u"") << language;
  });
}

TEST_F(RecorderCallbackTest, FormOpenHandsEveryCallbackQuestionAnEmptyUndefinedValueAndTakesNothing) {
  // The answer set up below offers all ones, so a value taken over from a form-open call would
  // show in the cache.
  EFI_IFR_TYPE_VALUE ones;
  std::memset(&ones, 0xFF, sizeof ones);
  InBoot([&] {
    Cache(DataIndex(), 2, {5, 0});
    // Snapshots of both whole stores, because comparing one field would miss a write to another
    // question's bytes.
    const Bytes data = Cached(DataIndex(), 0, kRecorderStoreSize);
    const Bytes var = Cached(VarIndex(), 0, kRecorderVariableSize);
    RecorderFaults() = {{.action = EFI_BROWSER_ACTION_FORM_OPEN, .changeValue = true, .value = ones}};
    RunCallbacksForAllControls(kCallbackSelectFormOpen);
    const EFI_QUESTION_ID expected[] = {kRecorderOneOf,  kRecorderNumeric, kRecorderCheckbox, kRecorderString,
                                        kRecorderAction, kRecorderTime,    kRecorderPassword, kRecorderOrder,
                                        kRecorderRef,    kRecorderDate};
    // The order of the calls is not checked. Ten records in total and exactly one for each of the
    // ten listed ids mean that no question was missed or called twice.
    ASSERT_EQ(RecorderLog().size(), std::size(expected));
    for (EFI_QUESTION_ID id : expected) {
      std::vector<CallbackRecord> calls = CallsOf(id);
      ASSERT_EQ(calls.size(), 1u) << id;
      EXPECT_EQ(calls[0].action, EFI_BROWSER_ACTION_FORM_OPEN);
      EXPECT_EQ(calls[0].type, EFI_IFR_TYPE_UNDEFINED);
      // The driver gets a pointer to a zeroed value, not a null pointer, and the check below
      // covers the whole union.
      EXPECT_TRUE(calls[0].hadValue);
      EXPECT_EQ(
          Bytes(reinterpret_cast<const UINT8*>(&calls[0].value), reinterpret_cast<const UINT8*>(&calls[0].value + 1)),
          Bytes(sizeof(EFI_IFR_TYPE_VALUE), 0));
    }
    EXPECT_EQ(Cached(DataIndex(), 0, kRecorderStoreSize), data);
    EXPECT_EQ(Cached(VarIndex(), 0, kRecorderVariableSize), var);
    EXPECT_FALSE(DriverCallbackFlag);
    EXPECT_FALSE(InCallbackFlag);
  });
}

TEST_F(RecorderCallbackTest, AnEleventhNestedContextGetsNoCallback) {
  InBoot([&] {
    // Fills the stack, so the context the callback needs for itself would be the eleventh.
    for (UINTN i = 1; i <= kCallbackContextDepth; ++i)
      ASSERT_EQ(PushCallbackContext(reinterpret_cast<EFI_HII_HANDLE>(i), 0), EFI_SUCCESS);
    EXPECT_EQ(Change(kRecorderNumeric), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(RecorderLog().empty());
    // The failed push must not be followed by a pop, which would take away an entry of the caller.
    // The loop after this drains the stack by pushing null handles.
    EXPECT_EQ(GetCallbackContextDepth(), kCallbackContextDepth);
    while (GetCallbackContextDepth() != 0) PushCallbackContext(nullptr, 0);
  });
}

TEST_F(RecorderCallbackTest, APressedActionHandsItsPromptInItsOwnContext) {
  InBoot([&] {
    SetupControlRecord* action = Question(kRecorderAction);
    ASSERT_NE(action, nullptr);
    // Bytes 2 and 3 of the opcode, low byte first, are the prompt's string id. Change on the same
    // question hands the config string id 0x0200 instead and sends a CHANGED call too.
    const UINT16 prompt = static_cast<UINT16>(action->QuestionOp[2] | action->QuestionOp[3] << 8);
    EXPECT_EQ(InvokeActionCallback(action, kRecorderAction), EFI_SUCCESS);
    ASSERT_EQ(RecorderLog().size(), 1u);
    EXPECT_EQ(RecorderLog()[0].action, EFI_BROWSER_ACTION_CHANGING);
    EXPECT_EQ(RecorderLog()[0].type, kActionCallbackValueType);
    EXPECT_EQ(RecorderLog()[0].bytes, Bytes({UINT8(prompt), UINT8(prompt >> 8)}));
    EXPECT_EQ(GetCallbackContextDepth(), 0u);
    EXPECT_FALSE(InCallbackFlag);
  });
}

// ---- action requests ---------------------------------------------------------------------------

using UiOp = fakes::FakeFormsUi::Op;

TEST_F(RecorderCallbackTest, EachActionRequestOfACallbackIsCarriedOut) {
  // With kApplied the pending values reach the stores and stay cached. With kDiscarded the cache
  // goes back to the stored zeros. With kNone the stores keep their zeros and the cache keeps the
  // pending values.
  enum Effect { kNone, kApplied, kDiscarded };
  // The two form-exit requests have both an effect on the values and a UI call. Reset, submit and
  // exit only reach the UI, and reconnect does nothing that shows here.
  struct Case {
    EFI_BROWSER_ACTION_REQUEST request;
    std::vector<UiOp> ui;
    Effect effect;
  } cases[] = {
      {EFI_BROWSER_ACTION_REQUEST_RESET, {UiOp::ConfirmResetWithoutSaving}, kNone},
      {EFI_BROWSER_ACTION_REQUEST_SUBMIT, {UiOp::ConfirmSaveChangesAndExit}, kNone},
      {EFI_BROWSER_ACTION_REQUEST_EXIT, {UiOp::ConfirmDiscardChangesAndExit}, kNone},
      {EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT, {UiOp::OpenHotKeyPage}, kApplied},
      {EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT, {UiOp::OpenHotKeyPage}, kDiscarded},
      {EFI_BROWSER_ACTION_REQUEST_FORM_APPLY, {}, kApplied},
      {EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD, {}, kDiscarded},
      {EFI_BROWSER_ACTION_REQUEST_RECONNECT, {}, kNone},
  };
  InBoot([&] {
    const UINT32 first = recorderhost::Page(kRecorderForm), details = recorderhost::Page(kRecorderDetailsForm);
    ASSERT_NE(first, UINT32_MAX);
    ASSERT_NE(details, UINT32_MAX);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.request);
      // Every row starts from zeroed stores; values applied by an earlier row would otherwise look
      // like an effect of this one.
      recorderhost::ResetStores();
      // Pending values on the form shown and on the form it links to.
      Cache(DataIndex(), 0, {2});
      Cache(DataIndex(), 29, {77});
      Cache(VarIndex(), 24, {0x34, 0x12});
      // The requests act on the form shown and the one it links to, so this has to name the first
      // form before the callback runs.
      CurrentPageId = first;
      RecorderRoutes().clear();
      fakes::FakeFormsUi ui;
      RecorderFaults() = {{.question = kRecorderAction, .action = EFI_BROWSER_ACTION_CHANGED, .request = c.request}};
      EXPECT_EQ(Change(kRecorderAction), EFI_SUCCESS);

      std::vector<UiOp> ops;
      for (const auto& call : ui.calls) ops.push_back(call.op);
      EXPECT_EQ(ops, c.ui);
      const bool applied = c.effect == kApplied;
      // The values arrive in the driver's stores only when applied; the 16-bit one, 0x1234, is
      // stored as 0x34, 0x12.
      EXPECT_EQ(RecorderStore()[0], applied ? 2 : 0);
      EXPECT_EQ(RecorderStore()[29], applied ? 77 : 0);
      const Bytes stored = recorderhost::StoredVariable();
      ASSERT_EQ(stored.size(), kRecorderVariableSize);
      EXPECT_EQ(Bytes(stored.begin() + 24, stored.begin() + 26), applied ? Bytes({0x34, 0x12}) : Bytes({0, 0}));
      EXPECT_EQ(RecorderRoutes().empty(), !applied);
      // Applying leaves the values in the cache, now equal to the stored ones. Only a discard
      // takes them out.
      const bool pending = c.effect != kDiscarded;
      EXPECT_EQ(Cached(DataIndex(), 0, 1), Bytes({UINT8(pending ? 2 : 0)}));
      EXPECT_EQ(Cached(DataIndex(), 29, 1), Bytes({UINT8(pending ? 77 : 0)}));
      EXPECT_EQ(Cached(VarIndex(), 24, 2), pending ? Bytes({0x34, 0x12}) : Bytes({0, 0}));
      // The visited pages are forgotten after every request.
      EXPECT_FALSE(IsPageVisited(first));
      EXPECT_FALSE(IsPageVisited(details));
    }
  });
}

TEST_F(RecorderCallbackTest, ADiscardRequestKeepsTheValueTheDriverLeftOutOfTheCache) {
  EFI_IFR_TYPE_VALUE u16{};
  const UINT16 kDriversNumber = 777;
  std::memcpy(&u16, &kDriversNumber, sizeof kDriversNumber);
  InBoot([&] {
    recorderhost::ResetStores();
    CurrentPageId = recorderhost::Page(kRecorderForm);
    Cache(DataIndex(), 2, {5, 0});
    // One answer both changes the value and asks for a discard. Neither the 5 cached before nor
    // the driver's 777 may be left: the cache ends at the stored 0, and nothing is routed to the
    // driver.
    RecorderFaults() = {{.question = kRecorderNumeric,
                         .action = EFI_BROWSER_ACTION_CHANGING,
                         .changeValue = true,
                         .value = u16,
                         .request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD}};
    EXPECT_EQ(Change(kRecorderNumeric), EFI_SUCCESS);
    EXPECT_EQ(Cached(DataIndex(), 2, 2), Bytes({0, 0}));
    EXPECT_TRUE(RecorderRoutes().empty());
  });
}

TEST_F(RecorderCallbackTest, ASecondApplyRequestInALaterCallbackAppliesTheFormsAgain) {
  InBoot([&] {
    recorderhost::ResetStores();
    CurrentPageId = recorderhost::Page(kRecorderForm);
    // Stays set for both calls below, so each CHANGED call makes the same request.
    RecorderFaults() = {{.question = kRecorderAction,
                         .action = EFI_BROWSER_ACTION_CHANGED,
                         .request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY}};
    RecorderRoutes().clear();
    EXPECT_EQ(Change(kRecorderAction), EFI_SUCCESS);
    const size_t once = RecorderRoutes().size();
    EXPECT_NE(once, 0u);
    EXPECT_EQ(Change(kRecorderAction), EFI_SUCCESS);
    // The second apply routes as often as the first although no value changed in between, so a
    // repeated request must not be dropped as already handled.
    EXPECT_EQ(RecorderRoutes().size(), 2 * once);
  });
}

}  // namespace
