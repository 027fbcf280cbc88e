// The character-cell classes: slot order of every method table, base-first creation, the destroy
// flag, the action reader's ticks and keys, the timed key read, hot-key shift matching.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "tests/support/TextTestHost.h"
#include "textui/ControlMethods.h"
#include "textui/ReadKey.h"
#include "textui/TextAction.h"
#include "textui/TextControl.h"
#include "textui/TextHotClick.h"
#include "textui/TextHotKey.h"
#include "textui/TextMemo.h"
#include "textui/TextMessageBox.h"
#include "textui/TextObject.h"
#include "textui/TextPasswordControl.h"
#include "textui/TextPopup.h"
#include "textui/TextPopupEdit.h"
#include "textui/TextPopupList.h"
#include "textui/TextStringControl.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace input = hosted::console::input;
using texthost::kMillisecond;

namespace {

// Drives the text classes through their method tables on a hosted platform that is started before
// each test and stopped after it. Objects are handled as untyped pointers whose first field is the
// table, and they go through create, initialize, set callback, handle action and destroy in that
// order. Input reaches a control as an action record, filled either by the action reader from
// ticks and keys or by hand in the hot-key tests. Pool counts taken before and after show what a
// create or destroy allocates or frees, and the hosted clock shows how long a read waited.
class TextControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { texthost::Start(); }
  void TearDown() override { texthost::Stop(); }
};

// Turns a function pointer of whatever signature into one plain pointer type, so that slots of
// different types can share a single table. C++ leaves this conversion to the platform, which has
// to support it.
template <typename T>
const void* Fn(T function) {
  return reinterpret_cast<const void*>(function);
}

// Only the two addresses are compared; the two strings just label a failure.
struct Slot {
  const char* table;
  const char* name;
  const void* actual;
  const void* expected;
};

TEST_F(TextControlsTest, EveryTableHoldsItsOperationsInSlotOrder) {
  const ControlMethods& o = TextObjectMethods;
  const ControlMethods& c = TextControlMethods;
  const ControlMethods& k = TextHotKeyMethods;
  const ControlMethods& h = TextHotClickMethods;
  const ControlMethods& p = TextPopupMethods;
  // The edit's table holds the common slots in Base and adds SetMaskMode and SetText behind them,
  // so those two are read from the outer table further down.
  const ControlMethods& e = TextPopupEditMethods.Base;
  const TextActionMethods& a = TextActionMethodTable;
  // Slots are read by field name, and the number in a row's label is not checked against the
  // field's offset. The casts pick the ReturnSuccess or ReturnUnsupported that has the slot's
  // signature, because one name serves several slot types. When a class overrides a slot, its row
  // here has to change with it.
  const Slot slots[] = {
      {"TextObject", "0 create", Fn(o.Create), Fn(TextObjectCreate)},
      {"TextObject", "1 TextObjectDestroy", Fn(o.Destroy), Fn(TextObjectDestroy)},
      {"TextObject", "2 ReturnSuccess", Fn(o.Initialize), Fn(static_cast<TEXT_INITIALIZE>(ReturnSuccess))},
      {"TextObject", "3 ReturnSuccess", Fn(o.Draw), Fn(static_cast<TEXT_DRAW>(ReturnSuccess))},
      {"TextObject", "4 ReturnUnsupported", Fn(o.HandleAction), Fn(static_cast<TEXT_HANDLE_ACTION>(ReturnUnsupported))},
      {"TextObject", "5 TextObjectSetCallback", Fn(o.SetCallback), Fn(TextObjectSetCallback)},
      {"TextHotKey", "0 create", Fn(k.Create), Fn(TextHotKeyCreate)},
      {"TextHotKey", "1 TextHotKeyDestroy", Fn(k.Destroy), Fn(TextHotKeyDestroy)},
      {"TextHotKey", "2 TextHotKeyInitialize", Fn(k.Initialize), Fn(TextHotKeyInitialize)},
      {"TextHotKey", "3 ReturnSuccess", Fn(k.Draw), Fn(static_cast<TEXT_DRAW>(ReturnSuccess))},
      {"TextHotKey", "4 TextHotKeyHandleAction", Fn(k.HandleAction), Fn(TextHotKeyHandleAction)},
      {"TextHotKey", "5 TextControlSetCallback", Fn(k.SetCallback), Fn(TextControlSetCallback)},
      {"TextHotClick", "0 create", Fn(h.Create), Fn(TextHotClickCreate)},
      {"TextHotClick", "1 TextHotKeyDestroy", Fn(h.Destroy), Fn(TextHotKeyDestroy)},
      {"TextHotClick", "2 TextHotClickInitialize", Fn(h.Initialize), Fn(TextHotClickInitialize)},
      {"TextHotClick", "3 ReturnSuccess", Fn(h.Draw), Fn(static_cast<TEXT_DRAW>(ReturnSuccess))},
      {"TextHotClick", "4 TextHotClickHandleAction", Fn(h.HandleAction), Fn(TextHotClickHandleAction)},
      {"TextHotClick", "5 TextControlSetCallback", Fn(h.SetCallback), Fn(TextControlSetCallback)},
      {"TextControl", "0 create", Fn(c.Create), Fn(TextControlCreate)},
      {"TextControl", "1 TextControlDestroy", Fn(c.Destroy), Fn(TextControlDestroy)},
      {"TextControl", "2 TextControlInitialize", Fn(c.Initialize), Fn(TextControlInitialize)},
      {"TextControl", "3 ReturnSuccess", Fn(c.Draw), Fn(static_cast<TEXT_DRAW>(ReturnSuccess))},
      {"TextControl", "4 ReturnUnsupported", Fn(c.HandleAction),
       Fn(static_cast<TEXT_HANDLE_ACTION>(ReturnUnsupported))},
      {"TextControl", "5 TextControlSetCallback", Fn(c.SetCallback), Fn(TextControlSetCallback)},
      {"TextControl", "6 ReturnUnsupported", Fn(c.SetFocus), Fn(static_cast<TEXT_SET_FLAG>(ReturnUnsupported))},
      {"TextControl", "7 TextControlSetPosition", Fn(c.SetPosition), Fn(TextControlSetPosition)},
      {"TextControl", "8 TextControlSetDimensions", Fn(c.SetDimensions), Fn(TextControlSetDimensions)},
      {"TextControl", "9 TextControlSetAttributes", Fn(c.SetAttributes), Fn(TextControlSetAttributes)},
      {"TextAction", "0 create", Fn(a.Create), Fn(TextActionCreate)},
      {"TextAction", "1 TextActionDestroy", Fn(a.Destroy), Fn(TextActionDestroy)},
      {"TextAction", "2 GetAction", Fn(a.GetAction), Fn(TextActionGetAction)},
      {"TextAction", "3 ClearAction", Fn(a.ClearAction), Fn(TextActionClear)},
      {"TextPopup", "0 create", Fn(p.Create), Fn(TextPopupCreate)},
      {"TextPopup", "1 TextPopupDestroy", Fn(p.Destroy), Fn(TextPopupDestroy)},
      {"TextPopup", "2 TextPopupInitialize", Fn(p.Initialize), Fn(TextPopupInitialize)},
      {"TextPopup", "3 TextPopupDraw", Fn(p.Draw), Fn(TextPopupDraw)},
      {"TextPopup", "4 ReturnUnsupported", Fn(p.HandleAction), Fn(static_cast<TEXT_HANDLE_ACTION>(ReturnUnsupported))},
      {"TextPopup", "5 TextPopupSetCallback", Fn(p.SetCallback), Fn(TextPopupSetCallback)},
      {"TextPopup", "6 ReturnSuccess", Fn(p.SetFocus), Fn(static_cast<TEXT_SET_FLAG>(ReturnSuccess))},
      {"TextPopup", "7 the control's SetPosition", Fn(p.SetPosition), Fn(TextControlSetPosition)},
      {"TextPopup", "8 the control's SetDimensions", Fn(p.SetDimensions), Fn(TextControlSetDimensions)},
      {"TextPopup", "9 the control's SetAttributes", Fn(p.SetAttributes), Fn(TextControlSetAttributes)},
      {"TextPopup", "10 ReturnUnsupported", Fn(p.GetHeight), Fn(static_cast<TEXT_GET_HEIGHT>(ReturnUnsupported))},
      {"TextPopupEdit", "0 create", Fn(e.Create), Fn(TextPopupEditCreate)},
      {"TextPopupEdit", "1 TextPopupEditDestroy", Fn(e.Destroy), Fn(TextPopupEditDestroy)},
      {"TextPopupEdit", "2 TextPopupEditInitialize", Fn(e.Initialize), Fn(TextPopupEditInitialize)},
      {"TextPopupEdit", "3 TextPopupEditDraw", Fn(e.Draw), Fn(TextPopupEditDraw)},
      {"TextPopupEdit", "4 TextPopupEditHandleAction", Fn(e.HandleAction), Fn(TextPopupEditHandleAction)},
      {"TextPopupEdit", "5 TextPopupSetCallback", Fn(e.SetCallback), Fn(TextPopupSetCallback)},
      {"TextPopupEdit", "6 TextPopupEditSetFocus", Fn(e.SetFocus), Fn(TextPopupEditSetFocus)},
      {"TextPopupEdit", "7 TextPopupSetPosition", Fn(e.SetPosition), Fn(TextPopupSetPosition)},
      {"TextPopupEdit", "8 TextPopupEditSetDimensions", Fn(e.SetDimensions), Fn(TextPopupEditSetDimensions)},
      {"TextPopupEdit", "9 the control's SetAttributes", Fn(e.SetAttributes), Fn(TextControlSetAttributes)},
      {"TextPopupEdit", "10 ReturnUnsupported", Fn(e.GetHeight), Fn(static_cast<TEXT_GET_HEIGHT>(ReturnUnsupported))},
      {"TextPopupEdit", "11 TextPopupEditSetMaskMode", Fn(TextPopupEditMethods.SetMaskMode),
       Fn(TextPopupEditSetMaskMode)},
      {"TextPopupEdit", "12 TextPopupEditSetText", Fn(TextPopupEditMethods.SetText), Fn(TextPopupEditSetText)},
  };
  for (const Slot& slot : slots) { EXPECT_EQ(slot.actual, slot.expected) << slot.table << " slot " << slot.name; }
}

TEST_F(TextControlsTest, CreateOnAnObjectStoresTheTableOnlyAndDestroyFreesOnlyWhenFlagged) {
  // A null pointer asks the create for a new record; a non-null one, as used further down, makes
  // it set up the record it is given.
  VOID* object = nullptr;
  ASSERT_EQ(TextPopupEditMethods.Base.Create(&object), EFI_SUCCESS);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(MethodsOf(object), &TextPopupEditMethods.Base);

  // Counted while the object is already live, so a second create that allocated anything would
  // raise the number.
  const size_t blocks = hosted::pool::LiveBlocks();
  VOID* same = object;
  // Without clearing the table first, the check after the second create would pass on the pointer
  // left by the first one.
  static_cast<TextObject*>(object)->Methods = nullptr;
  ASSERT_EQ(TextPopupEditCreate(&same), EFI_SUCCESS);
  EXPECT_EQ(same, object);
  EXPECT_EQ(MethodsOf(object), &TextPopupEditMethods.Base);
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks);

  // Without the flag the object stays allocated; a null object is accepted.
  ASSERT_EQ(MethodsOf(object)->Destroy(object, FALSE), EFI_SUCCESS);
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks);
  // Called by name because a null object has no table to go through.
  EXPECT_EQ(TextPopupEditDestroy(nullptr, TRUE), EFI_SUCCESS);
  // This call goes through the object's table again, so the unflagged destroy before it must have
  // left the table pointer in place.
  ASSERT_EQ(MethodsOf(object)->Destroy(object, TRUE), EFI_SUCCESS);
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks - 1);
}

TEST_F(TextControlsTest, EveryClassCreatesARecordOfItsSizeWithItsTable) {
  // The tables have different types, hence the untyped pointer. The hot click is destroyed by the
  // hot key's function, and the message box row adds the size of a memo because its create makes
  // one as well.
  struct Case {
    const char* name;
    TEXT_CREATE create;
    const void* table;
    size_t bytes;  // what a create from nothing allocates
    TEXT_DESTROY destroy;
  } cases[] = {
      {"TextObject", TextObjectCreate, &TextObjectMethods, sizeof(TextObject), TextObjectDestroy},
      {"TextControl", TextControlCreate, &TextControlMethods, sizeof(TextControl), TextControlDestroy},
      {"TextAction", TextActionCreate, &TextActionMethodTable, sizeof(TextAction), TextActionDestroy},
      {"TextHotKey", TextHotKeyCreate, &TextHotKeyMethods, sizeof(TextHotKey), TextHotKeyDestroy},
      {"TextHotClick", TextHotClickCreate, &TextHotClickMethods, sizeof(TextHotClick), TextHotKeyDestroy},
      {"TextPopup", TextPopupCreate, &TextPopupMethods, sizeof(TextPopup), TextPopupDestroy},
      {"TextPopupEdit", TextPopupEditCreate, &TextPopupEditMethods, sizeof(TextPopupEdit), TextPopupEditDestroy},
      {"TextMessageBox", TextMessageBoxCreate, &TextMessageBoxMethods, sizeof(TextMessageBox) + sizeof(TextMemo),
       TextMessageBoxDestroy},
      {"TextPopupList", TextPopupListCreate, &TextPopupListMethods, sizeof(TextPopupList), TextPopupListDestroy},
      {"TextMemo", TextMemoCreate, &TextMemoMethods, sizeof(TextMemo), TextMemoDestroy},
      {"TextStringControl", TextStringControlCreate, &TextStringControlMethods, sizeof(TextStringControl),
       TextStringControlDestroy},
      {"TextPasswordControl", TextPasswordControlCreate, &TextPasswordControlMethods, sizeof(TextPasswordControl),
       TextPasswordControlDestroy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = hosted::pool::LiveBytes();
    VOID* object = nullptr;
    ASSERT_EQ(c.create(&object), EFI_SUCCESS);
    ASSERT_NE(object, nullptr);
    // Reads the first pointer of the record without knowing its class, which works only while each
    // class keeps its table at offset 0.
    EXPECT_EQ(*static_cast<const void**>(object), c.table);
    EXPECT_EQ(hosted::pool::LiveBytes() - before, c.bytes);
    // The record is zero beyond its table, up to what the create itself sets up (the action
    // reader's timer, the message box's memo).
    const UINT8* bytes = static_cast<const UINT8*>(object);
    // The limit drops to the offset of the first field that the create fills in; fields from there
    // on are not examined.
    size_t checked = c.bytes;
    if (c.create == TextMessageBoxCreate) checked = offsetof(TextMessageBox, Memo);
    if (c.create == TextActionCreate) checked = offsetof(TextAction, TimerEvent);
    // Starts behind the table pointer, which is not zero. The assertion ends the whole test at the
    // first stray byte instead of reporting hundreds of them.
    for (size_t i = sizeof(VOID*); i < checked; i++) ASSERT_EQ(bytes[i], 0) << "byte " << i;

    *static_cast<const void**>(object) = nullptr;
    // The table was just cleared, so the second create has to store it again. The byte count must
    // stay the same too, which for the message box means that no second memo is made.
    VOID* same = object;
    ASSERT_EQ(c.create(&same), EFI_SUCCESS);
    EXPECT_EQ(same, object);
    EXPECT_EQ(*static_cast<const void**>(object), c.table) << "the table is stored again";
    EXPECT_EQ(hosted::pool::LiveBytes() - before, c.bytes) << "nothing more is allocated";
    ASSERT_EQ(c.destroy(object, TRUE), EFI_SUCCESS);
    // Back to the starting count, so for the message box a single destroy has to release the memo
    // along with the box.
    EXPECT_EQ(hosted::pool::LiveBytes(), before);
  }
}

TEST_F(TextControlsTest, ControlTakesOnlyCompleteRecordsAndNonZeroAttributes) {
  VOID* object = nullptr;
  ASSERT_EQ(TextControlCreate(&object), EFI_SUCCESS);
  TextControl* control = static_cast<TextControl*>(object);
  UINT8 op[16] = {0x1C, 16};
  // Zeroed, so the first attempt has a handle and a question op but no flags. The second has the
  // flag but no op, and only the third has both.
  SetupControlRecord record{};
  record.HiiHandle = 7;
  record.QuestionOp = op;
  EXPECT_EQ(control->Object.Methods->Initialize(object, &record), EFI_UNSUPPORTED) << "flags bit 0 missing";
  // The handle is still 0 although the record carried 7, so a refused record is not copied even in
  // part.
  EXPECT_EQ(control->Record.HiiHandle, 0u);
  record.Flags = 1;
  record.QuestionOp = nullptr;
  EXPECT_EQ(control->Object.Methods->Initialize(object, &record), EFI_UNSUPPORTED) << "no question op";
  record.QuestionOp = op;
  ASSERT_EQ(control->Object.Methods->Initialize(object, &record), EFI_SUCCESS);
  EXPECT_EQ(control->Record.HiiHandle, 7u);
  // The control keeps the caller's pointer and not a copy of the op's bytes, so the op has to
  // outlive the control's use of it.
  EXPECT_EQ(control->Record.QuestionOp, op);

  control->Object.Methods->SetAttributes(object, 0x0F, 0x10);
  // A zero attribute means "keep the present one": the first changes from 0x0F to 0x0E while the
  // second stays 0x10.
  control->Object.Methods->SetAttributes(object, 0x0E, 0);
  EXPECT_EQ(control->FirstAttribute, 0x0E);
  EXPECT_EQ(control->SecondAttribute, 0x10);
  EXPECT_EQ(control->Object.Methods->SetFocus(object, TRUE), EFI_UNSUPPORTED);
  control->Object.Methods->Destroy(object, TRUE);
}

// ---- the action reader ---------------------------------------------------------------------------

struct ActionFixture : TextControlsTest {
  void SetUp() override {
    // The host has to be running before the action reader is created, because the create sets up a
    // timer.
    TextControlsTest::SetUp();
    VOID* object = nullptr;
    ASSERT_EQ(TextActionCreate(&object), EFI_SUCCESS);
    action = static_cast<TextAction*>(object);
    ASSERT_NE(action->TimerEvent, nullptr);
  }
  void TearDown() override {
    // Destroyed while the host still runs, since the reader owns a timer event; stopping the host
    // first would reverse the order of set-up.
    TextActionDestroy(action, TRUE);
    TextControlsTest::TearDown();
  }
  // Lets the platform's timers run for a while.
  static void Wait(uint64_t microseconds) { PlatformServices.BootServices->Stall(microseconds); }
  TextAction* action = nullptr;
};

TEST_F(ActionFixture, TicksBetweenReadsComeAsOneActionWithTheirCount) {
  // Drops any tick counted since the fixture was set up, so that the count below covers the wait
  // alone.
  action->TickCounter = 0;
  Wait(350'000);  // ticks at 0.1, 0.2 and 0.3 s
  ASSERT_EQ(action->Methods->GetAction(action), EFI_SUCCESS);
  EXPECT_EQ(action->Kind, TextActionTicks);
  UINT32 count = 0;
  // Data is a plain byte area whose meaning depends on Kind; copying it out avoids alignment and
  // aliasing trouble.
  memcpy(&count, action->Data, sizeof(count));
  EXPECT_EQ(count, 3u);
  // Reading hands the count over and starts it again from 0, so the same ticks are not reported
  // twice.
  EXPECT_EQ(action->TickCounter, 0u);
}

TEST_F(ActionFixture, PendingKeyStaysUntilClearedAndNoKeyIsUnsupported) {
  // The key is due 10 ms from now, so GetAction has to wait for it; that is well inside the 50 ms
  // an empty read takes.
  texthost::PressChar(u'q', 10 * kMillisecond);
  // With the count at 0, no earlier tick can be reported in place of the key.
  action->TickCounter = 0;
  ASSERT_EQ(action->Methods->GetAction(action), EFI_SUCCESS);
  ASSERT_EQ(action->Kind, TextActionKey);
  KeyEventRecord key;
  memcpy(&key, action->Data, sizeof(key));
  EXPECT_EQ(key.UnicodeChar, u'q');

  // At one tick per 0.1 s this wait counts at least two, so the next read has both a pending key
  // and ticks to choose from.
  Wait(250'000);  // ticks do not replace a pending key
  ASSERT_EQ(action->Methods->GetAction(action), EFI_SUCCESS);
  EXPECT_EQ(action->Kind, TextActionKey);

  ASSERT_EQ(action->Methods->ClearAction(action), EFI_SUCCESS);
  EXPECT_EQ(action->Kind, TextActionNone);
  EXPECT_GT(action->TickCounter, 0u) << "clearing keeps the counted ticks";
  // The ticks kept by the clear would otherwise come back as the next action, and the read would
  // not reach the case with nothing to report.
  action->TickCounter = 0;
  const uint64_t before = hosted::clock::Now();
  EXPECT_EQ(action->Methods->GetAction(action), EFI_UNSUPPORTED);
  EXPECT_EQ(action->Kind, TextActionNone);
  // With no key and no ticks the read gives up after 50 ms. The tolerance of 100 is in the clock's
  // own units, not milliseconds.
  EXPECT_NEAR(static_cast<double>(hosted::clock::Now() - before), 50.0 * kMillisecond, 100.0);
}

// ---- the timed key read --------------------------------------------------------------------------

TEST_F(TextControlsTest, KeyDueBeforeTheTimeOutIsReadOtherwiseNotReady) {
  // Times are offsets from the start of each row. The rows at 49 and 51 ms enclose the 50 ms
  // limit: the first returns as soon as its key is due, the second gives up at 50 ms without it.
  struct Case {
    uint64_t dueAfter;
    EFI_STATUS status;
    uint64_t waited;
  } cases[] = {
      {10 * kMillisecond, EFI_SUCCESS, 10 * kMillisecond},
      {49 * kMillisecond, EFI_SUCCESS, 49 * kMillisecond},
      {51 * kMillisecond, EFI_NOT_READY, 50 * kMillisecond},
      {200 * kMillisecond, EFI_NOT_READY, 50 * kMillisecond},
  };
  for (const Case& c : cases) {
    // A row that times out leaves its key waiting: the one due at 51 ms would otherwise be read by
    // the row after it.
    input::DropPressedKeys();
    input::ResetKeys();
    input::Key typed;
    typed.unicodeChar = u'x';
    // Taken before the key is queued, so that the due time and the measured wait are counted from
    // the same instant.
    const uint64_t start = hosted::clock::Now();
    input::PushKey(typed, start + c.dueAfter);
    KeyEventRecord key{};
    EXPECT_EQ(ReadKeyWithTimeout(&key), c.status) << c.dueAfter;
    // The platform's service calls take a few ticks of their own.
    EXPECT_NEAR(static_cast<double>(hosted::clock::Now() - start), static_cast<double>(c.waited), 100.0) << c.dueAfter;
    // The record is looked at only after a successful read; nothing is expected of it after a
    // time-out.
    if (c.status == EFI_SUCCESS) { EXPECT_EQ(key.UnicodeChar, u'x'); }
  }
}

TEST_F(TextControlsTest, KeysQueuedBehindTheReadKeyAreDropped) {
  // All three keys share one due time, so they are already waiting together when the first is
  // read.
  const uint64_t now = hosted::clock::Now();
  for (CHAR16 c : std::u16string(u"abc")) {
    input::Key typed;
    typed.unicodeChar = c;
    input::PushKey(typed, now);
  }
  KeyEventRecord key{};
  ASSERT_EQ(ReadKeyWithTimeout(&key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'a');
  // The read that returned the first key also emptied the queue, so the other two characters are
  // lost to later reads, and the next call times out.
  EXPECT_EQ(input::PressedKeys(), 0u);
  EXPECT_EQ(ReadKeyWithTimeout(&key), EFI_NOT_READY);
}

// ---- hot keys ------------------------------------------------------------------------------------

UINTN gFired = 0;
// Counts calls and ignores its arguments. It needs EFIAPI because the control calls it through a
// pointer of that calling convention. The counter is a global, so each user sets it to 0 before
// the action is handled.
VOID EFIAPI CountFiring(VOID* Context, VOID* Object, VOID* Cookie) { gFired++; }

TEST_F(TextControlsTest, HotKeyFiresOnItsKeyWithAMatchingShiftState) {
  constexpr UINT32 kValid = EFI_SHIFT_STATE_VALID;
  constexpr UINT32 kBothShift = EFI_LEFT_SHIFT_PRESSED | EFI_RIGHT_SHIFT_PRESSED;
  // The wanted state lists the modifiers that are allowed to satisfy the key. Naming both shift
  // keys accepts either one, naming the left one refuses the right, and naming none refuses a held
  // control key even though the character matches.
  struct Case {
    const char* name;
    UINT32 wanted;
    CHAR16 pressed;
    UINT32 held;
    bool fires;
  } cases[] = {
      {"both shift keys named, left held", kValid | kBothShift, u'S', kValid | EFI_LEFT_SHIFT_PRESSED, true},
      {"both shift keys named, right held", kValid | kBothShift, u'S', kValid | EFI_RIGHT_SHIFT_PRESSED, true},
      {"left shift named, right held", kValid | EFI_LEFT_SHIFT_PRESSED, u'S', kValid | EFI_RIGHT_SHIFT_PRESSED, false},
      {"no modifier named, none held", 0, u'S', 0, true},
      {"no modifier named, control held", 0, u'S', kValid | EFI_LEFT_CONTROL_PRESSED, false},
      {"another character", 0, u'T', 0, false},
  };
  for (const Case& c : cases) {
    VOID* object = nullptr;
    ASSERT_EQ(TextHotKeyCreate(&object), EFI_SUCCESS);
    // The last number is wider than 32 bits on purpose: 0x1'0000'0005 must be stored as 5, with
    // the upper half dropped.
    HotKeyRow row{0, u'S', c.wanted, nullptr, 0x1'0000'0005ull};
    ASSERT_EQ(MethodsOf(object)->Initialize(object, &row), EFI_SUCCESS);
    EXPECT_EQ(static_cast<TextHotKey*>(object)->Flag, 5u) << "the low 32 bits of the row's flag";
    MethodsOf(object)->SetCallback(object, nullptr, CountFiring, nullptr);

    // Filled by hand instead of through TextActionCreate, so no timer or key read is involved and
    // the hot key sees exactly the state in the row. The table pointer is set here as the create
    // would have stored it.
    TextAction action{};
    action.Methods = &TextActionMethodTable;
    action.Kind = TextActionKey;
    KeyEventRecord key{};
    key.UnicodeChar = c.pressed;
    key.KeyShiftState = c.held;
    memcpy(action.Data, &key, sizeof(key));
    gFired = 0;
    const EFI_STATUS status = MethodsOf(object)->HandleAction(object, &action);
    EXPECT_EQ(status, c.fires ? EFI_SUCCESS : EFI_UNSUPPORTED) << c.name;
    EXPECT_EQ(gFired, c.fires ? 1u : 0u) << c.name;
    // Clearing marks the key as used, so a control asked later does not act on it again. A key
    // that does not match must stay in the action for the others.
    EXPECT_EQ(action.Kind, c.fires ? TextActionNone : TextActionKey) << c.name << ": a firing clears the action";
    MethodsOf(object)->Destroy(object, TRUE);
  }
}

TEST_F(TextControlsTest, HotClickNeverFiresWithoutATextApplicationPage) {
  VOID* object = nullptr;
  ASSERT_EQ(TextHotClickCreate(&object), EFI_SUCCESS);
  HotClickRow row{0, 0, 99, 30, nullptr, 0};
  ASSERT_EQ(MethodsOf(object)->Initialize(object, &row), EFI_SUCCESS);
  // The callback is installed so that a firing would show in the counter; without one, a count of
  // 0 would prove nothing.
  MethodsOf(object)->SetCallback(object, nullptr, CountFiring, nullptr);
  TextAction action{};
  action.Methods = &TextActionMethodTable;
  action.Kind = TextActionClick;
  const UINT32 click[3] = {5, 5, 2};
  memcpy(action.Data, click, sizeof(click));
  gFired = 0;
  // The action is a click and the object is fully initialized, but this test sets up no page, so
  // the click must be declined and the callback left alone.
  EXPECT_EQ(MethodsOf(object)->HandleAction(object, &action), EFI_UNSUPPORTED);
  EXPECT_EQ(gFired, 0u);
  MethodsOf(object)->Destroy(object, TRUE);
}

}  // namespace
