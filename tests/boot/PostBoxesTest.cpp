// The POST-time boxes as a board driver opens them through the post-manager protocol, seen on the
// console's text grid while they wait for keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "boot/options/BootManager.h"
#include "boot/post/PostBoxes.h"
#include "boot/post/PostManager.h"
#include "boot/post/PostScreen.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "tests/support/BootTestHost.h"
#include "tests/support/MessageBoxTestHost.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextOut.h"

namespace {

// EFI scan codes. A key here carries either a scan code or a character with the other left at 0,
// so {kScanEsc, 0} and {0, u'\r'} are both complete key presses.
constexpr UINT16 kScanUp = 0x01;
constexpr UINT16 kScanDown = 0x02;
constexpr UINT16 kScanHome = 0x05;
constexpr UINT16 kScanEnd = 0x06;
constexpr UINT16 kScanF1 = 0x0B;
constexpr UINT16 kScanRight = 0x03;
constexpr UINT16 kScanEsc = 0x17;

// Runs each test body inside a hosted boot with the driver started, the text POST screen drawn and
// the console grid recorded at key waits, so a test can look at a box that is gone again by the
// time the call returns.
class PostBoxesTest : public boothost::BootTest {
 protected:
  // A board driver's view: the protocol as LocateProtocol gives it.
  void Run(const std::function<void(PostManagerProtocol*)>& body) {
    // The driver has to start before LocateProtocol can find its protocol. ASSERT_EQ returns from
    // this lambda alone, so when the lookup fails the body is skipped and never sees a null pm.
    hosted::RunBoot([&] {
      StartDemoDriver();
      msgboxhost::WatchScreenAtKeys();
      InitPostScreen();
      PostManagerProtocol* pm = nullptr;
      ASSERT_EQ(PlatformServices.BootServices->LocateProtocol(&gPostManagerProtocolGuid, nullptr,
                                                              reinterpret_cast<VOID**>(&pm)),
                EFI_SUCCESS);
      body(pm);
    });
  }
  // Queues a key for a later moment of the hosted clock. The box calls block until they are
  // answered, so keys are queued before the call. The delay counts from the clock at this call,
  // not from the previous key.
  static void Press(UINT16 scan, CHAR16 character, uint64_t afterMs) {
    boothost::PressKey(scan, character, hosted::clock::Now() + afterMs * boothost::kMs);
  }
  // The grid recorded at the latest key wait, or an empty string when nothing waited for a key;
  // back() on an empty vector would be undefined.
  static std::string LastScreen() {
    const auto& screens = msgboxhost::ScreensAtKeys();
    return screens.empty() ? "" : screens.back();
  }
};

// The answer is the zero-based position of the button. With type 2, Right moves the highlight from
// button 0 to button 1 and Enter returns 1; with type 3, Esc returns 1 without any move.
TEST_F(PostBoxesTest, AMessageBoxShowsItsTextsAndAnswersTheChosenButton) {
  struct Case {
    UINT8 type;
    std::vector<std::pair<UINT16, CHAR16>> keys;
    UINT8 chosen;
  } cases[] = {
      {1, {{0, u'\r'}}, 0},                   // Ok
      {2, {{kScanRight, 0}, {0, u'\r'}}, 1},  // Cancel
      {3, {{kScanEsc, 0}}, 1},                // Esc is the second button
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // The driver is restarted for each case because Run starts it again, and each message box
    // should meet a fresh POST screen.
    driverboot::Stop();
    driverboot::Start();
    Run([&](PostManagerProtocol* pm) {
      // The increment happens before the value is passed, so the first key is due at 200 ms, the
      // second at 300 ms.
      uint64_t at = 100;
      for (auto [scan, ch] : c.keys) Press(scan, ch, at += 100);
      // 0xEE is no button position, so an answer that was never written cannot pass for button 0.
      UINT8 chosen = 0xEE;
      EXPECT_EQ(pm->DisplayMessageBox(const_cast<CHAR16*>(u"Board Notice"), const_cast<CHAR16*>(u"Fan speed low"),
                                      c.type, &chosen),
                EFI_SUCCESS);
      EXPECT_EQ(chosen, c.chosen);
      // Recorded while the box waited for its last key, so the title and text are looked for while
      // it was still open.
      const std::string grid = LastScreen();
      EXPECT_FALSE(msgboxhost::RowsWith(grid, "Board Notice").empty()) << grid;
      EXPECT_FALSE(msgboxhost::RowsWith(grid, "Fan speed low").empty()) << grid;
    });
  }
}

// Refused calls must leave the answer untouched and never reach a key wait. The accepted calls
// then show the two ways out: a legend key, which is handed back in the last argument, and a
// button, which is handed back as its position.
TEST_F(PostBoxesTest, TheLegendBoxRefusesBadCallsAndEndsOnALegendKey) {
  Run([&](PostManagerProtocol* pm) {
    // Type 4 takes its buttons from the caller's ids. Five of them are one more row of the table
    // below: the arguments are well formed, so the refusal is EFI_UNSUPPORTED and not
    // EFI_INVALID_PARAMETER.
    UINT16 buttons[5] = {0x10, 0x11, 0x12, 0x13, 0x14};
    LegendKey f1 = {kScanF1, 0, 0};
    CHAR16* title = const_cast<CHAR16*>(u"Update");
    CHAR16* text = const_cast<CHAR16*>(u"Flash the new image?");
    // One row for each broken rule. A count without its array is refused both for button ids and
    // for legend keys, even with type 1, which needs no ids from the caller.
    struct Refusal {
      const char* name;
      CHAR16* title;
      CHAR16* text;
      UINT8 type;
      UINT16* ids;
      UINT16 count;
      LegendKey* keys;
      UINT16 keyCount;
      EFI_STATUS status;
    } refusals[] = {
        {"no title", nullptr, text, 1, nullptr, 0, nullptr, 0, EFI_INVALID_PARAMETER},
        {"no text", title, nullptr, 1, nullptr, 0, nullptr, 0, EFI_INVALID_PARAMETER},
        {"custom without ids", title, text, 4, nullptr, 0, nullptr, 0, EFI_INVALID_PARAMETER},
        {"a count without ids", title, text, 1, nullptr, 2, nullptr, 0, EFI_INVALID_PARAMETER},
        {"legend count without keys", title, text, 1, nullptr, 0, nullptr, 1, EFI_INVALID_PARAMETER},
        {"five custom buttons", title, text, 4, buttons, 5, nullptr, 0, EFI_UNSUPPORTED},
    };
    for (const auto& r : refusals) {
      // Reset for each row, so that a refusal that writes an answer is reported under its own
      // name.
      UINT8 chosen = 0xEE;
      EXPECT_EQ(pm->DisplayMessageBoxEx(r.title, r.text, nullptr, 0, r.type, r.ids, r.count, r.keys, r.keyCount,
                                        &chosen, nullptr),
                r.status)
          << r.name;
      EXPECT_EQ(chosen, 0xEE) << r.name;
    }
    EXPECT_TRUE(msgboxhost::ScreensAtKeys().empty()) << "nothing was shown";

    // A legend key ends the box and comes back; no button was chosen. The extra line stands in the
    // bottom border of a box without buttons.
    Press(0, u'x', 100);
    // The 'x' due at 100 ms is no legend key and there is no button to choose, so the box has to
    // pass over it and still be waiting when F1 comes at 200 ms.
    Press(kScanF1, 0, 200);
    UINT8 chosen = 0xEE;
    LegendKey got = {};
    EXPECT_EQ(pm->DisplayMessageBoxEx(title, text, const_cast<CHAR16*>(u"F1: details"), 0, 0, nullptr, 0, &f1, 1,
                                      &chosen, &got),
              EFI_SUCCESS);
    // F1 comes back through got, while chosen keeps 0xEE: a caller tells the two endings apart by
    // which output was written.
    EXPECT_EQ(got.ScanCode, kScanF1);
    EXPECT_EQ(chosen, 0xEE);
    // The box stays on the POST screen until something draws over it.
    const std::string grid = hosted::console::TextGridString();
    EXPECT_NE(grid.find("Flash the new image?"), std::string::npos) << grid;
    EXPECT_NE(grid.find("F1: details"), std::string::npos) << grid;

    // Without a legend key Enter chooses the selected button.
    Press(kScanRight, 0, 200);
    Press(0, u'\r', 300);
    EXPECT_EQ(pm->DisplayMessageBoxEx(title, text, nullptr, 0, 2, nullptr, 0, &f1, 1, &chosen, &got), EFI_SUCCESS);
    EXPECT_EQ(chosen, 1);
  });
}

// The first argument selects the operation: 1 opens, 2 updates, 3 closes. The box outlives each
// call, and the caller carries it from one to the next in the box pointer, so the order of the
// calls matters.
TEST_F(PostBoxesTest, AProgressBoxOpensUpdatesAndClosesAcrossCalls) {
  Run([&](PostManagerProtocol* pm) {
    VOID* box = nullptr;
    EXPECT_EQ(pm->DisplayProgressBox(2, nullptr, nullptr, nullptr, 10, &box, nullptr), EFI_UNSUPPORTED)
        << "no box to update";
    // Asserted, not just expected, because the update and close below work on the box this call
    // hands out.
    ASSERT_EQ(pm->DisplayProgressBox(1, const_cast<CHAR16*>(u"Flashing"), const_cast<CHAR16*>(u"Block 1 of 4"), nullptr,
                                     0, &box, nullptr),
              EFI_SUCCESS);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(hosted::console::TextGridString().find("Flashing"), std::string::npos);
    EXPECT_EQ(pm->DisplayProgressBox(2, nullptr, const_cast<CHAR16*>(u"Block 3 of 4"), nullptr, 75, &box, nullptr),
              EFI_SUCCESS);
    // Kept for the comparison after operation 7, which must succeed and leave the grid identical.
    const std::string grid = hosted::console::TextGridString();
    EXPECT_NE(grid.find("Block 3 of 4"), std::string::npos) << grid;
    EXPECT_NE(grid.find("75"), std::string::npos) << grid;
    EXPECT_EQ(pm->DisplayProgressBox(7, nullptr, nullptr, nullptr, 0, &box, nullptr), EFI_SUCCESS);
    EXPECT_EQ(hosted::console::TextGridString(), grid) << "operation 7 does nothing";
    // Closing also clears the caller's pointer, so a finished box cannot be passed in again by
    // mistake.
    EXPECT_EQ(pm->DisplayProgressBox(3, nullptr, nullptr, nullptr, 0, &box, nullptr), EFI_SUCCESS);
    EXPECT_EQ(box, nullptr);
  });
}

// No key is queued here: the box has to close while the driver does nothing but stall.
// ShownInfoBox is non-null as long as an info box is up.
TEST_F(PostBoxesTest, AnInfoBoxClosesItselfWhenItsTimeIsUp) {
  Run([&](PostManagerProtocol* pm) {
    EFI_EVENT event = nullptr;
    ASSERT_EQ(pm->DisplayInfoBox(const_cast<CHAR16*>(u"Note"), const_cast<CHAR16*>(u"Cooling down"), 2, &event),
              EFI_SUCCESS);
    EXPECT_NE(event, nullptr);
    EXPECT_NE(hosted::console::TextGridString().find("Cooling down"), std::string::npos);
    // The box takes its time in seconds, Stall in microseconds. After 1 s the 2 s box must still
    // be up; another 1.5 s makes 2.5 s, past its end.
    PlatformServices.BootServices->Stall(1'000'000);
    EXPECT_NE(ShownInfoBox, nullptr) << "after 1 s";
    PlatformServices.BootServices->Stall(1'500'000);
    EXPECT_EQ(ShownInfoBox, nullptr) << "after 2.5 s";
    // A box without a time stays.
    ASSERT_EQ(pm->DisplayInfoBox(const_cast<CHAR16*>(u"Note"), const_cast<CHAR16*>(u"Stays"), 0, nullptr), EFI_SUCCESS);
    // A time of 0 means no limit, so 5 s later the box is still there. This call also passes no
    // event pointer, which is accepted.
    PlatformServices.BootServices->Stall(5'000'000);
    EXPECT_NE(ShownInfoBox, nullptr);
  });
}

// ---- the popup menu ------------------------------------------------------------------------------

// Item callbacks of the menu tests: one counts its calls and disables its own item, so that the
// menu moves the highlight on.
PopupMenuItem* gMenuItems = nullptr;
// A global because the callbacks have no access to the test's locals. It is set to 0 before each
// menu opens.
int gCallbackRuns = 0;
EFI_STATUS EFIAPI DisableOwnItem(UINT64 UserData, VOID*, UINT16* Selection, UINTN) {
  ++gCallbackRuns;
  // UserData holds the item's index, so the callback can find its own entry. The write goes into
  // the same array the menu was given, and the menu is expected to notice the new kind once the
  // callback returns.
  gMenuItems[UserData].Kind = kPopupItemDisabled;
  EXPECT_EQ(*Selection, UserData);
  return EFI_SUCCESS;
}
// Leaves its item enabled, so the highlight stays put and a second Enter runs it again.
EFI_STATUS EFIAPI CountOnly(UINT64, VOID*, UINT16*, UINTN) {
  ++gCallbackRuns;
  return EFI_SUCCESS;
}

struct KeyPress {
  UINT16 scan;
  CHAR16 character;
};

// Starts from a zeroed item, so the defaults give a visible one without hot key or callback, and
// choosing it ends the menu. Item(0) makes a separator and Item(1) a hidden item, both by the text
// id alone.
PopupMenuItem Item(EFI_STRING_ID id, UINT8 kind = kPopupItemNormal, CHAR16 hotKey = 0,
                   POPUP_MENU_ITEM_CALLBACK callback = nullptr, UINT64 userData = 0) {
  PopupMenuItem item = {};
  item.TextStringId = id;
  item.Kind = kind;
  item.HotKeyChar = hotKey;
  item.Callback = callback;
  item.UserData = userData;
  return item;
}

// Drives the menu with queued keys and compares status, final selection and number of callback
// runs, then checks that the menu hid what it should and gave the screen back.
TEST_F(PostBoxesTest, ThePopupMenuChoosesAnItemByArrowsEnterAndHotKeysAndLeavesOnEsc) {
  // 0x10 and 0x11 are the title and the legend. 0x23 and 0x24 belong to items that must stay
  // hidden, so their texts showing up in the grid is a failure.
  const std::map<EFI_STRING_ID, std::u16string> strings = {{0x10, u"Choose a fan profile"},
                                                           {0x11, u"Up/Down: move, Enter: choose"},
                                                           {0x20, u"Silent"},
                                                           {0x21, u"Balanced"},
                                                           {0x22, u"Turbo"},
                                                           {0x23, u"Service mode"},
                                                           {0x24, u"Quit now"}};
  struct Case {
    const char* name;
    std::vector<PopupMenuItem> items;
    // The index where the highlight starts. If that item cannot be chosen the menu moves on: with
    // item 0 disabled and item 1 a separator it starts on 2, and Down then gives 3.
    UINT16 selection;  // in
    std::vector<KeyPress> keys;
    EFI_STATUS status;
    // The index written back, on EFI_ABORTED as well. Down then Esc leaves 1, the highlight. The
    // closing hot key 'q' sits on item 1, yet the selection stays at the highlighted 2.
    UINT16 chosen;
    // Enter on an item with a callback runs it and keeps the menu open. DisableOwnItem runs once,
    // the highlight moves to item 1 and the second Enter chooses it. CountOnly runs for two
    // Enters, then Down and Enter choose item 1.
    int callbackRuns;
  } cases[] = {
      {"down and enter", {Item(0x20), Item(0x21), Item(0x22)}, 0, {{kScanDown, 0}, {0, u'\r'}}, EFI_SUCCESS, 1, 0},
      {"up wraps to the last", {Item(0x20), Item(0x21), Item(0x22)}, 0, {{kScanUp, 0}, {0, u'\r'}}, EFI_SUCCESS, 2, 0},
      {"esc leaves the highlight in the selection",
       {Item(0x20), Item(0x21), Item(0x22)},
       0,
       {{kScanDown, 0}, {kScanEsc, 0}},
       EFI_ABORTED,
       1,
       0},
      {"a disabled start and a separator are passed over",
       {Item(0x20, kPopupItemDisabled), Item(0), Item(0x21), Item(0x22)},
       0,
       {{kScanDown, 0}, {0, u'\r'}},
       EFI_SUCCESS,
       3,
       0},
      {"a hidden item is chosen by its hot key",
       {Item(0x20), Item(0x23, kPopupItemHotKeyOnly, u's'), Item(0x21)},
       0,
       {{0, u's'}},
       EFI_SUCCESS,
       1,
       0},
      {"text id 1 hides an item too", {Item(1, kPopupItemNormal, u'x'), Item(0x21)}, 0, {{0, u'x'}}, EFI_SUCCESS, 0, 0},
      {"a closing hot key aborts",
       {Item(0x20), Item(0x24, kPopupItemHotKeyClose, u'q'), Item(0x21)},
       2,
       {{0, u'q'}},
       EFI_ABORTED,
       2,
       0},
      {"a callback that disables its item moves the highlight on, the menu stays",
       {Item(0x20, kPopupItemNormal, 0, DisableOwnItem, 0), Item(0x21), Item(0x22)},
       0,
       {{0, u'\r'}, {0, u'\r'}},
       EFI_SUCCESS,
       1,
       1},
      {"a callback keeps the menu until an item without one is chosen",
       {Item(0x20, kPopupItemNormal, 0, CountOnly), Item(0x21)},
       0,
       {{0, u'\r'}, {0, u'\r'}, {kScanDown, 0}, {0, u'\r'}},
       EFI_SUCCESS,
       1,
       2},
  };
  // One boot for every case: each menu ends on its last key and puts the screen back.
  Run([&](PostManagerProtocol* pm) {
    BootPhase = kBootPhaseOptionsScanned;  // the menu is offered once the boot manager scanned the options
    EFI_HII_HANDLE handle = msgboxhost::InstallStrings(strings);
    // Not const, because the menu takes a writable item array and DisableOwnItem changes a kind in
    // it.
    for (auto& c : cases) {
      SCOPED_TRACE(c.name);
      msgboxhost::WatchScreenAtKeys();  // this case's screens only
      // Must be the array passed to DisplayPopupMenu below, or the callback would disable an item
      // the menu does not read.
      gMenuItems = c.items.data();
      gCallbackRuns = 0;
      uint64_t at = 100;
      for (const KeyPress& k : c.keys) Press(k.scan, k.character, at += 100);
      UINT16 selection = c.selection;
      EXPECT_EQ(
          pm->DisplayPopupMenu(handle, 0x10, 0x11, c.items.data(), static_cast<UINT16>(c.items.size()), &selection),
          c.status);
      EXPECT_EQ(selection, c.chosen);
      EXPECT_EQ(gCallbackRuns, c.callbackRuns);
      // While it waited for its first key the menu showed its title, legend and shown items only.
      ASSERT_FALSE(msgboxhost::ScreensAtKeys().empty());
      const std::string grid = msgboxhost::ScreensAtKeys().front();
      EXPECT_FALSE(msgboxhost::RowsWith(grid, "Choose a fan profile").empty()) << grid;
      EXPECT_FALSE(msgboxhost::RowsWith(grid, "Up/Down: move, Enter: choose").empty()) << grid;
      EXPECT_TRUE(msgboxhost::RowsWith(grid, "Service mode").empty()) << grid;
      EXPECT_TRUE(msgboxhost::RowsWith(grid, "Quit now").empty()) << grid;
      // The screen under the menu is back.
      EXPECT_EQ(hosted::console::TextGridString().find("Choose a fan profile"), std::string::npos);
    }
  });
}

TEST_F(PostBoxesTest, APopupMenuWithNothingToShowIsRefused) {
  Run([&](PostManagerProtocol* pm) {
    EFI_HII_HANDLE handle = msgboxhost::InstallStrings({{0x20, u"Hidden"}});
    // The ways an item stays off the screen: a hot key that chooses, a hot key that closes, and
    // text id 1. A menu of nothing but these would leave the user in front of an empty box.
    PopupMenuItem hidden[] = {Item(0x20, kPopupItemHotKeyOnly, u'h'), Item(0x20, kPopupItemHotKeyClose, u'q'), Item(1)};
    PopupMenuItem shown[] = {Item(0x20)};
    // 7 lies outside all the lists here, so a refused call that writes a selection is noticed at
    // the end.
    UINT16 selection = 7;
    // The list holds a normal item, so it gives no reason to refuse; the status depends on the
    // boot phase alone.
    EXPECT_EQ(pm->DisplayPopupMenu(handle, 0, 0, shown, 1, &selection), EFI_NOT_READY)
        << "before the boot manager scanned the options";
    BootPhase = kBootPhaseOptionsScanned;
    // A null list or a null selection is an invalid parameter, while a valid pointer with count 0
    // is treated like a list of hidden items and is merely unsupported.
    struct Case {
      const char* name;
      PopupMenuItem* items;
      UINT16 count;
      UINT16* selection;
      EFI_STATUS status;
    } cases[] = {
        {"only hidden items", hidden, 3, &selection, EFI_UNSUPPORTED},
        {"an empty list", hidden, 0, &selection, EFI_UNSUPPORTED},
        {"no items", nullptr, 3, &selection, EFI_INVALID_PARAMETER},
        {"no selection", hidden, 3, nullptr, EFI_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(pm->DisplayPopupMenu(handle, 0, 0, c.items, c.count, c.selection), c.status) << c.name;
    }
    EXPECT_EQ(selection, 7);
    EXPECT_TRUE(msgboxhost::ScreensAtKeys().empty()) << "nothing was shown";
  });
}

// ---- the text-entry box ------------------------------------------------------------------------

BOOLEAN EFIAPI EvenDigitsOnly(UINT16 Index, CHAR16 Character, CHAR16* Text) {
  // The one validated field in the cases below is the first of its box, hence index 0.
  EXPECT_EQ(Index, 0);
  EXPECT_NE(Text, nullptr);
  // Of the typed 1, 2, 3 and 4 this lets 2 and 4 through, so the field ends as "24".
  return Character >= u'0' && Character <= u'9' && (Character - u'0') % 2 == 0;
}

// Typing changes what the box shows; the callers' buffers change when Enter on the last field
// accepts the whole box. Enter on an earlier field just moves on to the next one.
TEST_F(PostBoxesTest, TheTextEntryBoxFiltersBoundsAndReturnsEveryFieldOnEnterOnTheLastOne) {
  const std::map<EFI_STRING_ID, std::u16string> strings = {
      {0x30, u"Network boot setup"}, {0x31, u"Port"}, {0x32, u"Secret"}, {0x33, u"Host name"}};
  struct Field {
    EFI_STRING_ID prompt;
    // Counts characters without the terminating NUL. It is also the drawn width: "71" in a field
    // of 4 shows as [71  ].
    UINT8 maxLength;
    UINT8 kind;
    UINT8 masked;
    std::u16string initial;
  };
  struct Case {
    const char* name;
    std::vector<Field> fields;
    // In the first case 'a' is dropped by the digit field, Enter moves on, '9' is dropped by the
    // letter field and 'w' by its limit of 3, leaving "71" and "xyz". In the third, End and Home
    // jump to the last and first field, and Tab goes to the next like Down.
    std::vector<KeyPress> keys;
    EFI_STATUS status;
    // The buffers after the call. Esc discards the edits: the first field already showed "808",
    // yet its buffer still holds "80".
    std::vector<std::u16string> results;
    std::vector<std::string> shown;  // on the screen before the last key
  } cases[] = {
      {"digits and a masked letter field, each bounded",
       {{0x31, 4, kTextEntryDigits, 0, u""}, {0x32, 3, kTextEntryLetters, 1, u""}},
       {{0, u'a'}, {0, u'7'}, {0, u'1'}, {0, u'\r'}, {0, u'x'}, {0, u'9'}, {0, u'y'}, {0, u'z'}, {0, u'w'}, {0, u'\r'}},
       EFI_SUCCESS,
       {u"71", u"xyz"},
       {"Port  [71  ]", "Secret  [***]", "Network boot setup"}},
      {"esc leaves the buffers as they were",
       {{0x31, 4, kTextEntryDigits, 0, u"80"}, {0x33, 8, 0, 0, u"host"}},
       {{0, u'8'}, {kScanDown, 0}, {0, u'!'}, {kScanEsc, 0}},
       EFI_ABORTED,
       {u"80", u"host"},
       {"Port  [808 ]", "Host name  [host!   ]"}},
      {"arrows, home and end move between the fields",
       {{0x31, 2, 3, 0, u""}, {0x32, 2, 3, 0, u""}, {0x33, 2, 3, 0, u""}},
       {{kScanEnd, 0},
        {0, u'c'},
        {kScanHome, 0},
        {0, u'a'},
        {kScanDown, 0},
        {kScanUp, 0},
        {0, u'1'},
        {0, u'\t'},
        {0, u'b'},
        {kScanEnd, 0},
        {0, u'\r'}},
       EFI_SUCCESS,
       {u"a1", u"b", u"c"},
       {"Port  [a1]"}},
      {"a validated field asks the caller for each character",
       {{0x31, 5, kTextEntryValidated, 0, u""}},
       {{0, u'1'}, {0, u'2'}, {0, u'3'}, {0, u'4'}, {0, u'\r'}},
       EFI_SUCCESS,
       {u"24"},
       {}},
      {"an initial text longer than the field is cut and terminated",
       {{0x31, 4, 0, 0, u"123456789"}},
       {{0, u'0'}, {0, u'\r'}},
       EFI_SUCCESS,
       {u"1234"},
       {"Port  [1234]"}},
  };
  // One boot for every case: each box ends on its last key and puts the screen back.
  Run([&](PostManagerProtocol* pm) {
    EFI_HII_HANDLE handle = msgboxhost::InstallStrings(strings);
    for (auto& c : cases) {
      SCOPED_TRACE(c.name);
      msgboxhost::WatchScreenAtKeys();  // this case's screens only
      // Each buffer holds the field's length and a NUL, then a guard the box must not reach.
      std::vector<std::vector<CHAR16>> buffers;
      std::vector<TextEntryItem> items;
      for (const Field& f : c.fields) {
        // For a field of 4 this makes 9 characters: 4 for the text, 1 for the NUL and 4 guard
        // characters.
        std::vector<CHAR16> buffer(f.maxLength + 1 + 4, u'#');
        const size_t n = std::min<size_t>(f.initial.size(), f.maxLength);
        std::copy(f.initial.begin(), f.initial.begin() + n, buffer.begin());
        buffer[n] = 0;
        // A caller's initial text longer than its field runs on into the guard.
        if (f.initial.size() > f.maxLength) {
          std::copy(f.initial.begin(), f.initial.begin() + f.maxLength, buffer.begin());
          // Overwrites the NUL set above. With "123456789" in a field of 4 the buffer becomes
          // "12345####" and holds no NUL at all, so the box has to stop reading at MaxLength. On
          // Enter it must write "1234" with a NUL at index 4.
          buffer[f.maxLength] = f.initial[f.maxLength];
        }
        buffers.push_back(buffer);
      }
      // A second loop, run when buffers has stopped growing, because each item points straight
      // into its buffer and the box writes its results there.
      for (size_t i = 0; i < c.fields.size(); i++) {
        TextEntryItem item = {};
        item.PromptStringId = c.fields[i].prompt;
        item.MaxLength = c.fields[i].maxLength;
        item.InputKind = c.fields[i].kind;
        item.Masked = c.fields[i].masked;
        item.Text = buffers[i].data();
        items.push_back(item);
      }
      uint64_t at = 100;
      for (const KeyPress& k : c.keys) Press(k.scan, k.character, at += 100);
      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = PlatformServices.SystemTable->ConOut;
      // Copied before the call, since Mode is the console's live state and would show the value
      // after the box.
      const BOOLEAN cursorBefore = conOut->Mode->CursorVisible;
      EXPECT_EQ(pm->DisplayTextEntryBox(handle, 0x30, items.data(), static_cast<UINT16>(items.size()), EvenDigitsOnly),
                c.status);
      EXPECT_EQ(conOut->Mode->CursorVisible, cursorBefore) << "the cursor as the console had it";
      for (size_t i = 0; i < c.fields.size(); i++) {
        // Builds the string up to the first NUL, so this also depends on the box having terminated
        // the field.
        EXPECT_EQ(std::u16string(buffers[i].data()), c.results[i]) << i;
        EXPECT_EQ(buffers[i].back(), u'#') << "the guard after field " << i;
      }
      // The grid from before the last key took effect, which is why the Esc case can still see the
      // discarded edits.
      const std::string grid = LastScreen();
      for (const std::string& text : c.shown) EXPECT_FALSE(msgboxhost::RowsWith(grid, text).empty()) << text << grid;
      EXPECT_EQ(hosted::console::TextGridString().find("Network boot setup"), std::string::npos)
          << "the screen under the box is back";
    }
  });
}

TEST_F(PostBoxesTest, ATextEntryBoxThatCannotBeShownIsRefusedBeforeAnythingIsDrawn) {
  Run([&](PostManagerProtocol* pm) {
    EFI_HII_HANDLE handle = msgboxhost::InstallStrings({{0x31, u"Port"}});
    // Room for the longest field below, 200 characters and a NUL, so the wide field is refused for
    // its width and not for its buffer.
    CHAR16 text[256] = u"kept";
    TextEntryItem fits = {0x31, 8, 0, 0, {}, text};
    TextEntryItem wide = {0x31, 200, 0, 0, {}, text};
    TextEntryItem noBuffer = {0x31, 8, 0, 0, {}, nullptr};
    TextEntryItem noLength = {0x31, 0, 0, 0, {}, text};
    // The bad field comes second: the whole list has to be checked before the first, good field is
    // drawn.
    TextEntryItem twoOk[] = {fits, noBuffer};
    // All 40 fields share one buffer, which does no harm because the box must be refused before
    // any editing.
    std::vector<TextEntryItem> tall(40, fits);
    // Size and missing strings give EFI_UNSUPPORTED, bad fields EFI_INVALID_PARAMETER. A count of
    // 0 belongs to the second group here, unlike the popup menu's empty list.
    struct Case {
      const char* name;
      EFI_HII_HANDLE handle;
      TextEntryItem* items;
      UINT16 count;
      EFI_STATUS status;
    } cases[] = {
        {"no package", nullptr, &fits, 1, EFI_UNSUPPORTED},
        {"wider than the screen", handle, &wide, 1, EFI_UNSUPPORTED},
        {"taller than the screen", handle, tall.data(), 40, EFI_UNSUPPORTED},
        {"a field without a buffer", handle, twoOk, 2, EFI_INVALID_PARAMETER},
        {"a field without a length", handle, &noLength, 1, EFI_INVALID_PARAMETER},
        {"no fields", handle, &fits, 0, EFI_INVALID_PARAMETER},
    };
    // Taken once the POST screen is up, so anything a refused call leaves on the grid shows as a
    // difference.
    const std::string before = hosted::console::TextGridString();
    for (const auto& c : cases) {
      EXPECT_EQ(pm->DisplayTextEntryBox(c.handle, 0xFFFF, c.items, c.count, nullptr), c.status) << c.name;
    }
    EXPECT_EQ(std::u16string(text), u"kept");
    EXPECT_TRUE(msgboxhost::ScreensAtKeys().empty());
    EXPECT_EQ(hosted::console::TextGridString(), before);
  });
}

}  // namespace
