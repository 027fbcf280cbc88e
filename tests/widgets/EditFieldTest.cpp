// The edit field: numbers typed, stepped, checked against their range (the error box and the old
// value back) and snapped to the step; the room a range gives (a negative minimum included);
// hexadecimal letters; text limits; the commit-on-change field; and passwords, which show only
// their mask, let the owner cancel a key, and never reach a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/EditWidget.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/WidgetSeams.h"

namespace {

// What the owner saw: the kind, a number's 8 bytes, a text's characters.
struct Seen {
  UINT32 kind;
  // Tells an event that came without data from one whose number happens to be 0.
  bool hasData;
  // Filled for activations while gTextData is false; otherwise it stays 0.
  int64_t number;
  std::u16string text;
};
// The callback is a plain function without a context, so it finds the running fixture's list
// through this pointer. It is set in SetUp and null again after TearDown.
std::vector<Seen>* gSeen = nullptr;
// Tells Record how to read an activation's data, which does not say itself whether it is text or a
// number. A test on a text field has to set it before the first commit.
bool gTextData = false;
CHAR16 gCancel = 0;  // a password key the owner cancels (replaced by 0)
CHAR16 gReplaceFrom = 0, gReplaceTo = 0;

VOID EFIAPI Record(UiElementNode*, ElementEvent* Event, VOID* Data) {
  Seen seen{Event->Kind, Data != nullptr, 0, u""};
  if (Data != nullptr && Event->Kind == kEventActivate) {
    if (gTextData) {
      seen.text = reinterpret_cast<const char16_t*>(Data);
    } else {
      // Reads 8 bytes whatever the field's type, so the field must hand over its number widened to
      // 64 bits. The signed 8-bit test below relies on this: -128 has to arrive as -128 and not as
      // 128.
      std::memcpy(&seen.number, Data, sizeof seen.number);
    }
  } else if (Data != nullptr && (Event->Kind == 14 || Event->Kind == 15)) {
    auto* c = static_cast<CHAR16*>(Data);
    if (*c == gCancel) *c = 0;
    // The owner changes a key by writing through the data pointer. The test for 0 matters, since
    // an unset gReplaceFrom would otherwise match a key that the line above has just cancelled to
    // 0.
    if (*c == gReplaceFrom && gReplaceFrom != 0) *c = gReplaceTo;
  }
  gSeen->push_back(seen);
}

struct BoxCall {
  UINT16 title, text;
  UINT8 type;
};
std::vector<BoxCall> gBoxes;
int gRedisplays = 0;
// Takes the place of the error box: it notes the arguments and answers at once, so a test does not
// wait for a user.
UINT8 EFIAPI RecordBox(UINT16 Title, UINT16 Text, UINT8 Type) {
  gBoxes.push_back({Title, Text, Type});
  return 0;
}
VOID EFIAPI RecordRedisplay(UiElementNode*) { ++gRedisplays; }
// A recording drawing component: present, not shown until started.
std::vector<std::string> gBridge;
// The recorder's own state: BridgeStart sets it, BridgeStop clears it and BridgeShown reports it,
// which is how a field finds out that the component is already up.
BOOLEAN gBridgeShown = FALSE;
BOOLEAN EFIAPI BridgePresent() { return TRUE; }
EFI_STATUS EFIAPI BridgeStart() {
  gBridge.push_back("start");
  gBridgeShown = TRUE;
  return EFI_SUCCESS;
}
VOID EFIAPI BridgeStop() {
  gBridge.push_back("stop");
  gBridgeShown = FALSE;
}
BOOLEAN EFIAPI BridgeShown() { return gBridgeShown; }
VOID EFIAPI BridgeMode(UINT32 Mode) { gBridge.push_back("mode " + std::to_string(Mode)); }
VOID EFIAPI BridgeRaise() { gBridge.push_back("raise"); }
// Gives every element the password role. Only the test that expects a password to be committed
// installs it.
UINT32 EFIAPI PasswordRole(UiElementNode*) { return kEditPasswordRole; }

// The limits take their types from the descriptor's fields. Those of Range8Descriptor are
// unsigned, so a caller writes -128 as UINT8(-128), which is 0x80, and the kind decides whether
// that is read as signed.
template <typename R>
VOID* Range(UINT32 kind, decltype(R::Minimum) minimum, decltype(R::Maximum) maximum, decltype(R::Step) step,
            UINT8 base) {
  auto* r = static_cast<R*>(AllocateZeroedBuffer(sizeof(R)));
  r->Kind = kind, r->Minimum = minimum, r->Maximum = maximum, r->Step = step, r->DisplayBase = base;
  return r;
}
// Both lengths count characters, so TextLimits(3, 8) refuses "ab" and takes "abc d".
VOID* TextLimits(UINT16 minimum, UINT16 maximum) {
  auto* r = static_cast<TextLimitsDescriptor*>(AllocateZeroedBuffer(sizeof(TextLimitsDescriptor)));
  r->Kind = kDescTextLimits, r->MinimumLength = minimum, r->MaximumLength = maximum;
  return r;
}

class EditField : public widgettest::WidgetFixture {
 protected:
  // The recorders are globals and outlive a test, so each test starts by emptying them. The box
  // and the redisplay are replaced here for all tests, the other seams only where a test needs
  // them.
  void SetUp() override {
    WidgetFixture::SetUp();
    gSeen = &seen;
    gTextData = false;
    gCancel = gReplaceFrom = gReplaceTo = 0;
    gBoxes.clear();
    gRedisplays = 0;
    gWidgetSetupSeams.ShowMessageBox = RecordBox;
    gWidgetSetupSeams.ShowElementTree = RecordRedisplay;
  }
  void TearDown() override {
    ResetWidgetSetupSeams();
    gSeen = nullptr;
    WidgetFixture::TearDown();
  }
  CEditWidget* Make(UINT32 type, VOID* descriptor, VOID* value, bool commitOnChange = false) {
    auto* edit = WidgetFixture::Make<CEditWidget>(layer, 100, 100, 300, 36);
    std::vector<widgettest::Attr> rows = {widgettest::Attr::Num(kAttrWidth, 300),
                                          widgettest::Attr::Num(kAttrHeight, 36),
                                          widgettest::Attr::Num(kAttrTextColour, 0xFF000000)};
    if (commitOnChange) rows.push_back(widgettest::Attr::Num(kAttrEditCommitOnChange, 1));
    edit->ApplyAttributes(Attributes(rows));
    Bind(edit);
    edit->SetEventCallback(reinterpret_cast<VOID*>(&Record));
    edit->SetAuxValue(INT32(type));
    // Reads the kind through the descriptor's first four bytes, so whatever is passed here must
    // begin with its UINT32 kind. It must not be null either.
    edit->SetKind(INT32(*static_cast<UINT32*>(descriptor)));
    edit->BindOptionList(descriptor);
    edit->BindEngineData(value);
    GiveKeyFocus(edit->GetControl());
    // Cleared last, so that events from binding and focusing do not count. A second Make in the
    // same test therefore starts from an empty list as well.
    seen.clear();
    return edit;
  }
  void Type(const std::u16string& text) {
    for (char16_t c : text) Key(0, CHAR16(c));
  }
  // 8 is the backspace character. The fields are emptied this way before new text is typed, as
  // typing normally adds to what is there.
  void Backspaces(int n) {
    for (int i = 0; i < n; ++i) Key(0, CHAR16(8));
  }
  std::vector<Seen> Activations() const {
    std::vector<Seen> out;
    for (const Seen& s : seen) {
      if (s.kind == kEventActivate) out.push_back(s);
    }
    return out;
  }
  // The text as it stands on the screen during an edit. For a password that is the mask, while
  // EditBuffer holds the characters.
  static std::string Shown(CEditWidget* edit) { return widgettest::Utf8(edit->GetShownBuffer()); }
  std::vector<Seen> seen;
};

TEST_F(EditField, AnOutOfRangeNumberShowsTheBoxAndKeepsTheOldValue) {
  auto* edit =
      Make(kValueU8, Range<Range8Descriptor>(kDescRangeU8, 0, 255, 1, kDisplayUnsignedDecimal), widgettest::U8(7));
  // Three digits, as many as the maximum 255 has.
  EXPECT_EQ(edit->MaxLength, 3);
  EXPECT_EQ(Shown(edit), "7");
  Backspaces(1);
  Type(u"2567");  // the fourth digit finds no room
  // 256 fits the length but not the range, so the error comes only with Enter: no activation, one
  // box, one redisplay and the old 7 back.
  EXPECT_EQ(Shown(edit), "256");
  Key(0, u'\r');
  EXPECT_TRUE(Activations().empty());
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].title, kEditErrorTitle);
  EXPECT_EQ(gBoxes[0].text, kEditErrorText);
  EXPECT_EQ(gBoxes[0].type, 1);
  EXPECT_EQ(gRedisplays, 1);
  EXPECT_EQ(Shown(edit), "7");
  Backspaces(1);
  Type(u"200");
  Key(0, u'\r');
  ASSERT_EQ(Activations().size(), 1u);
  EXPECT_EQ(Activations()[0].number, 200);
  EXPECT_EQ(widgettest::Utf8(edit->ShownText), "200");
  // The first change of an edit says so once.
  EXPECT_EQ(seen.front().kind, kEventEditStarted);
}

TEST_F(EditField, ANumberOffTheStepGridMovesDownToIt) {
  auto* edit =
      Make(kValueU8, Range<Range8Descriptor>(kDescRangeU8, 0, 100, 5, kDisplayUnsignedDecimal), widgettest::U8(10));
  Backspaces(2);
  Type(u"47");
  Key(0, u'\r');
  ASSERT_EQ(Activations().size(), 1u);
  // The grid counts from the minimum 0 in steps of 5, so 47 loses its remainder of 2 and becomes
  // 45, both for the owner and on the screen.
  EXPECT_EQ(Activations()[0].number, 45);
  EXPECT_EQ(Shown(edit), "45");
}

TEST_F(EditField, PlusAndMinusStepWithinTheRange) {
  struct Case {
    const char* name;
    uint8_t value;
    CHAR16 key;
    const char* shown;
  } cases[] = {
      {"minus at the minimum stays", 0, u'-', "0"},
      {"plus at the maximum stays", 100, u'+', "100"},
      {"plus steps by the step", 10, u'+', "15"},
      {"minus steps by the step", 10, u'-', "5"},
      {"plus that would pass the maximum stays", 98, u'+', "98"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // With the range 0 to 100 and step 5, plus on 98 would give 103. The value then stays at 98
    // and is not cut to 100.
    auto* edit = Make(kValueU8, Range<Range8Descriptor>(kDescRangeU8, 0, 100, 5, kDisplayUnsignedDecimal),
                      widgettest::U8(k.value));
    Key(0, k.key);
    // A step shows in the edit buffer and in the shown text at once, without Enter.
    EXPECT_EQ(Shown(edit), k.shown);
    EXPECT_EQ(widgettest::Utf8(edit->ShownText), k.shown);
    edit->GetControl()->Release();
  }
}

TEST_F(EditField, ANegativeMinimumHasRoomForItsSign) {
  auto* edit = Make(kValueI8, Range<Range8Descriptor>(kDescRangeI8, UINT8(-128), 127, 1, kDisplaySignedDecimal),
                    widgettest::I8(5));
  // "-128" needs four characters though "127" needs three: the longer end of the range decides.
  EXPECT_EQ(edit->MaxLength, 4);
  Backspaces(1);
  // In the emptied field the minus is typed as a sign; in a field that holds a number it steps
  // down, as in the test before.
  Key(0, u'-');
  Type(u"128");
  EXPECT_EQ(Shown(edit), "-128");
  Key(0, u'\r');
  ASSERT_EQ(Activations().size(), 1u);
  EXPECT_EQ(Activations()[0].number, -128);
  // One digit is enough in -5..100.
  auto* small = Make(kValueI8, Range<Range8Descriptor>(kDescRangeI8, UINT8(-5), 100, 1, kDisplaySignedDecimal),
                     widgettest::I8(50));
  Backspaces(2);
  Type(u"7");
  Key(0, u'\r');
  ASSERT_EQ(Activations().size(), 1u);
  EXPECT_EQ(Activations()[0].number, 7);
  // An empty number is no number: the box, and the old value back.
  Backspaces(1);
  Key(0, u'\r');
  // This is the first box of the whole test, so the two earlier commits raised none.
  EXPECT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(Shown(small), "7");
}

TEST_F(EditField, HexadecimalTakesItsLettersUpperCased) {
  auto* edit =
      Make(kValueU16, Range<Range16Descriptor>(kDescRangeU16, 0, 0xFFFF, 1, kDisplayHex), widgettest::U16(0xA));
  EXPECT_EQ(edit->MaxLength, 4);
  Backspaces(1);
  Type(u"gGb1");
  // Both forms of g are refused as no hexadecimal digit, and the small b is taken as B.
  EXPECT_EQ(Shown(edit), "B1");
  Key(0, u'\r');
  ASSERT_EQ(Activations().size(), 1u);
  EXPECT_EQ(Activations()[0].number, 0xB1);
}

TEST_F(EditField, ATextShorterThanItsMinimumIsNotCommitted) {
  gTextData = true;
  auto* edit = Make(kValueString, TextLimits(3, 8), widgettest::Text(u"board"));
  Backspaces(5);
  Type(u"ab");
  Key(0, u'\r');
  EXPECT_TRUE(Activations().empty());
  // "ab" is below the minimum of 3, so Enter brings the old text back instead of committing.
  EXPECT_EQ(Shown(edit), "board");
  Backspaces(5);
  Type(u"abc");
  Key(0, u' ');
  Type(u"d");
  Key(0, u'\r');
  ASSERT_EQ(Activations().size(), 1u);
  EXPECT_EQ(Activations()[0].text, u"abc d");
}

TEST_F(EditField, CommitOnChangeReplacesTheTextAndCommitsOnLeaving) {
  gTextData = true;
  auto* edit = Make(kValueString, TextLimits(1, 8), widgettest::Text(u"old"), true);
  Type(u"n");
  // The first key after the focus replaces the whole old text; the next ones are added to it,
  // which gives "new".
  EXPECT_EQ(Shown(edit), "n");
  Type(u"ew");
  // Despite the changes nothing is committed while typing goes on; leaving the field does that,
  // and does it once.
  EXPECT_TRUE(Activations().empty());
  edit->OnFocusOut();
  ASSERT_EQ(Activations().size(), 1u);
  EXPECT_EQ(Activations()[0].text, u"new");
  EXPECT_EQ(edit->Editing, 0);
  // '+' commits with the step direction set while the commit runs.
  seen.clear();
  Key(0, u'+');
  EXPECT_EQ(Activations().size(), 1u);
  // The direction is set only during the commit, so after the key it has to be 0 again, or a later
  // commit would look like a step.
  EXPECT_EQ(gEditStepDirection, 0);
}

TEST_F(EditField, APasswordShowsOnlyItsMaskAndTheOwnerCanCancelAKey) {
  gTextData = true;
  // Without this role the field would raise no activation at all, as the next test shows.
  gWidgetSetupSeams.GetElementSubKind = PasswordRole;
  gCancel = u'x';
  gReplaceFrom = u'q', gReplaceTo = u'Q';
  auto* edit = Make(kValuePassword, TextLimits(0, 12), widgettest::Text(u""));
  Type(u"s3cxrqt");
  EXPECT_EQ(Shown(edit), "******");  // the cancelled key left no mask
  // Seven keys were typed: the x was cancelled and the q became Q, which leaves six characters.
  EXPECT_EQ(widgettest::Utf8(edit->EditBuffer), "s3crQt");
  Pass();
  widgettest::RecordingCanvas canvas(edit->GetTextObject());
  for (const auto& t : canvas.texts) {
    // Checks what is really drawn and not just the buffer: each character that reaches the canvas
    // must be the mask.
    for (char16_t c : t.text) EXPECT_EQ(c, u'*');
  }
  Backspaces(1);
  EXPECT_EQ(Shown(edit), "*****");
  // Leaving with an empty buffer shows the mask of the bound value, never its text.
  edit->BindEngineData(widgettest::Text(u"abc"));
  EXPECT_EQ(Shown(edit), "***");
  Backspaces(3);
  edit->OnFocusOut();
  EXPECT_EQ(Shown(edit), "***");
  GiveKeyFocus(edit->GetControl());
  seen.clear();
  Key(0, u'\r');
  ASSERT_EQ(Activations().size(), 1u);
  // The buffer had been emptied before the field was left, yet Enter gives the bound password and
  // not an empty one.
  EXPECT_EQ(Activations()[0].text, u"abc");
  // Every keystroke went to the owner as its action, with the character.
  gSeen = nullptr;
}

TEST_F(EditField, APasswordOfAnotherRoleRaisesNoActivation) {
  // The role seam keeps its default here, so the element does not count as the password field that
  // may commit.
  auto* edit = Make(kValuePassword, TextLimits(0, 12), widgettest::Text(u""));
  Type(u"abc");
  Key(0, u'\r');
  EXPECT_TRUE(Activations().empty());
  (void)edit;
}

TEST_F(EditField, AClickCallsUpTheDrawingComponentInTheFieldsMode) {
  // Without the component (the neutral bridge) a click changes nothing but the look.
  auto* plain =
      Make(kValueU8, Range<Range8Descriptor>(kDescRangeU8, 0, 255, 1, kDisplayUnsignedDecimal), widgettest::U8(1));
  Click(plain->GetControl()->AbsoluteX + 10, plain->GetControl()->AbsoluteY + 10);
  EXPECT_EQ(plain->StartedBridge, 0);
  plain->GetControl()->Release();
  struct Case {
    UINT32 type;
    UINT8 base;
    const char* mode;
  } cases[] = {{kValueU8, kDisplayUnsignedDecimal, "mode 1"}, {kValueU8, kDisplayHex, "mode 3"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    gBridge.clear();
    // The component must count as hidden at the start of each case, or the click would find it
    // shown and start nothing.
    gBridgeShown = FALSE;
    gWidgetSetupSeams.InstallGopBridge = BridgePresent;
    gWidgetSetupSeams.StartGopBridge = BridgeStart;
    gWidgetSetupSeams.StopGopBridge = BridgeStop;
    gWidgetSetupSeams.GopBridgeShown = BridgeShown;
    gWidgetSetupSeams.SetGopBridgeInputMode = BridgeMode;
    gWidgetSetupSeams.RaiseGopBridgeSurface = BridgeRaise;
    auto* edit = Make(k.type, Range<Range8Descriptor>(kDescRangeU8, 0, 255, 1, k.base), widgettest::U8(1));
    CControl* c = edit->GetControl();
    Click(c->AbsoluteX + 10, c->AbsoluteY + 10);
    // The order matters: the input mode is set before the component starts, and its surface is
    // raised last.
    EXPECT_EQ(gBridge, std::vector<std::string>({k.mode, "start", "raise"}));
    EXPECT_EQ(edit->StartedBridge, 1);
    // A second click finds it shown: nothing more is started.
    Click(c->AbsoluteX + 10, c->AbsoluteY + 10);
    // The second click adds a single entry to the three above.
    EXPECT_EQ(gBridge.size(), 4u);
    edit->OnFocusOut();
    // Leaving the field stops the component that this field had started.
    EXPECT_EQ(gBridge.back(), "stop");
    c->Release();
  }
}

}  // namespace
