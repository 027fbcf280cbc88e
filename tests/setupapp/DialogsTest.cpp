// The setup's dialogs on the running session, by keys and by pointer: a board driver's message box
// through the post manager's slot 4 (one centred Ok, Yes and No, Ok and Cancel, Escape), the
// question Escape asks on the backdrop and "Exit Without Saving" through the exit-action table
// (the boot goes on, nothing saved), Escape on the advanced page's start form (the same question),
// the function keys' Esc row on the advanced page (the changes and the session's language given
// back, the session goes on), the function keys on each kind of page, the popup
// selection with held-back entries, the progress box's line and the edit box.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "ValueDescriptor.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/FormsModel.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "platform/console/DrawnTexts.h"
#include "platform/core/EventLog.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementTree.h"
#include "setupapp/FunctionKeys.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/PopupDialogs.h"
#include "setupapp/SessionState.h"
#include "setupapp/SetupSession.h"
#include "tests/support/GraphicalSessionHost.h"

namespace {

using gsession::Host;
using gsession::PageKind;

// Looks the protocol up anew on each call and drops the lookup's status, so a failed lookup shows
// only as a null result. The callers use the pointer at once, and they call from callbacks that
// run inside the session.
PostManagerProtocol* PostManager() {
  PostManagerProtocol* pm = nullptr;
  PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gPostManagerProtocolGuid), nullptr,
                                                reinterpret_cast<VOID**>(&pm));
  return pm;
}

// A file that cannot be opened reads as an empty string, so a check that a text is present fails
// when its shot was never written.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The x of a text in a shot's texts (-1 when it is not there).
int TextX(const std::string& texts, const std::string& text) {
  // The closing quote is part of the pattern, so the whole text must match: asking for "Ok" does
  // not find a longer text that begins with it. The first match counts.
  const size_t at = texts.find("{\"text\": \"" + text + "\"");
  if (at == std::string::npos) return -1;
  // The x belongs to the same record because the search starts at the text found. The five
  // characters skipped are the key with its quotes, colon and space, and stoi stops at the first
  // character after the number.
  const size_t x = texts.find("\"x\": ", at);
  return std::stoi(texts.substr(x + 5));
}

// The setting the tests change: the first byte of the setup data's first variable.
constexpr UINT32 kChanged = kVarSetupRecord;

// Narrows the record's name character by character, so that it can be compared with the event
// log's lines. An index without a record gives an empty name.
std::string VariableName(UINT32 Index) {
  std::string name;
  if (const SetupVariableRecord* record = GetVariableRecord(Index))
    for (const CHAR16* c = record->Name; *c != 0; ++c) name += static_cast<char>(*c);
  return name;
}

// Both arguments are matched as substrings of a log line, and the kind must be the exact quoted
// value. The log may already hold writes of the same variable, so the tests compare a count taken
// before the action with one taken after it.
size_t CountEvents(const std::string& kind, const std::string& detail) {
  size_t n = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos && line.find(detail) != std::string::npos) ++n;
  return n;
}

// Another page than the advanced page: the backdrop alone, as while no page of the model stands.
VOID ShowBackdropAlone() {
  // The session opens on the advanced page, so its current page and record are cleared before the
  // backdrop is shown. The function keys that act on the advanced page are expected to do nothing
  // after this.
  SetupSession.CurrentPage = nullptr;
  SetupSession.CurrentRecord = nullptr;
  ShowBackdropPage();
}

// Each case asks for the box at 100 ms in a session of its own, and the script then answers it.
// Button 0 is Ok or Yes, button 1 is Cancel or No, and Escape counts as 1. The clicks follow from
// the layout: a first button at 520 and 130 wide has its centre at 520 + 65 = 585, and the second
// button's click lies 140 further right at 725.
TEST(Dialogs, ABoardDriversMessageBoxShowsGraphicallyAndAnswersByKeysAndByPointer) {
  struct Case {
    const char* what;
    UINT8 type;
    const char* script;  // after the box is up
    UINT8 answer;
    const char* ok;  // the first button's text
    int okX;         // where that text starts (its button at 480 or 520, 130 wide)
  } cases[] = {
      {"one Ok, by Tab and Enter", 1, "key TAB\nkey ENTER\n", 0, "Ok", 480},
      {"Ok and Cancel: Cancel by Tab, Right and Enter", 2, "key TAB\nkey RIGHT\nkey ENTER\n", 1, "Ok", 520},
      {"Ok and Cancel: Escape", 2, "key ESC\n", 1, "Ok", 520},
      {"Yes and No: Yes by a click", 3, "mouse 585 551\nclick\n", 0, "Yes", 520},
      {"Yes and No: No by a click", 3, "mouse 725 551\nclick\n", 1, "Yes", 520},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(PageKind::Backdrop);
    std::string error;
    // The keys after the second shot are for the page and not for the box: Escape brings the exit
    // question, and Tab and Enter answer it with Ok. That ends the session, since no callback of
    // this test does.
    ASSERT_TRUE(host.SetScript(std::string("wait 300ms\nuntil text \"Fan failure\" timeout 2s\nshot box\n") + c.script +
                                   "wait 300ms\nshot after\nkey ESC\nkey TAB\nkey ENTER\n",
                               &error))
        << error;
    // 0xEE is none of the expected answers, so a call that never writes its answer fails the
    // comparison below.
    UINT8 answer = 0xEE;
    EFI_STATUS status = EFI_NOT_STARTED;
    host.At(100, [&] {
      PostManagerProtocol* pm = PostManager();
      status =
          pm->DisplayMessageBox(const_cast<CHAR16*>(u"Board"), const_cast<CHAR16*>(u"Fan failure"), c.type, &answer);
    });
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(answer, c.answer);
    const std::string box = Read(host.stateDir() + "/box.texts.jsonl");
    EXPECT_NE(box.find("\"Board\""), std::string::npos) << box;
    const int x = TextX(box, c.ok);
    // The button's left edge is known but not the exact start of its centred text, so the text
    // only has to start inside the button: for Ok alone, between 480 and 610.
    EXPECT_GT(x, c.okX) << box;
    EXPECT_LT(x, c.okX + 130);
    // The comparison works both ways: Cancel must be there for type 2 and must be missing for
    // types 1 and 3. The next check does the same for No and type 3.
    EXPECT_EQ(box.find("\"Cancel\"") != std::string::npos, c.type == 2) << box;
    EXPECT_EQ(box.find("\"No\"") != std::string::npos, c.type == 3) << box;
    // Afterwards the box is gone: the backdrop again.
    EXPECT_EQ(Read(host.stateDir() + "/after.texts.jsonl").find("Fan failure"), std::string::npos);
    EXPECT_TRUE(host.Stop());
  }
}

// Each case changes a cached setting, brings up the question and answers it. Whether the session
// was left is seen from the callback at 1500 ms, which runs only while the session is still going.
// After Ok it must not run. After Cancel it runs and ends the session itself.
TEST(Dialogs, EscapeOnTheBackdropOrATopLevelFormAndTheExitActionOfDiscardLeaveForTheBootWithoutSaving) {
  struct Case {
    const char* what;
    bool throughTable;  // the exit item's action 2, else Escape
    bool onStartForm;   // Escape on the advanced page's start form (its back action), else on the backdrop
    const char* answer;
    bool left;
  } cases[] = {
      {"Escape, then Ok by keys", false, false, "key TAB\nkey ENTER\n", true},
      {"Escape, then Ok by a click", false, false, "mouse 585 551\nclick\n", true},
      {"Escape, then Cancel", false, false, "key TAB\nkey RIGHT\nkey ENTER\n", false},
      {"Escape on the start form, then Ok", false, true, "key TAB\nkey ENTER\n", true},
      {"Escape on the start form, then Cancel", false, true, "key TAB\nkey RIGHT\nkey ENTER\n", false},
      {"exit action 2, then Ok", true, false, "key TAB\nkey ENTER\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(PageKind::Backdrop);
    std::string error;
    // A case through the table sends no Escape, because its callback at 100 ms has already opened
    // the question by calling the row's handler.
    std::string script = std::string("wait 300ms\n") + (c.throughTable ? "" : "key ESC\n") +
                         "until text \"Quit without saving?\" timeout 2s\n" + c.answer + "wait 500ms\n";
    ASSERT_TRUE(host.SetScript(script, &error)) << error;
    UINT8 before = 0, changed = 0;
    bool running = false;
    std::string name;
    size_t writesBefore = 0;
    host.At(100, [&] {
      if (!c.onStartForm) ShowBackdropAlone();
      // The name and the count are taken before the setting is changed, so a write caused by the
      // change or by leaving would raise the count.
      name = VariableName(kChanged);
      writesBefore = CountEvents("variable.set", "\"name\": \"" + name + "\"");
      // A changed setting in the cache: discarding must not write it.
      ASSERT_EQ(GetCachedValue(kChanged, 0, 1, &before, FALSE), EFI_SUCCESS);
      // Flipping the lowest bit gives a value that differs from the stored one whatever that was:
      // 0 becomes 1, and 1 becomes 0.
      changed = static_cast<UINT8>(before ^ 1);
      ASSERT_EQ(SetCachedValue(kChanged, 0, 1, &changed), EFI_SUCCESS);
      if (c.throughTable) {
        // The table has no length. It ends at the row whose id, taken as a byte, is
        // kExitActionEnd, so that row must stay last.
        for (const ExitActionRow* row = FormsUi.ExitActions; static_cast<UINT8>(row->ActionId) != kExitActionEnd; ++row)
          if (row->ActionId == 2) row->Handler(nullptr);
      }
    });
    host.At(1500, [&] {
      running = true;
      host.EndSession();
    });
    // Both ways out are expected to end in a handoff: Ok through the question, Cancel through
    // EndSession at 1500 ms. The end's kind therefore cannot tell them apart, and the running flag
    // has to.
    const hosted::BootEnd end = host.RunThroughDel();
    EXPECT_EQ(end.kind, hosted::BootEnd::Handoff) << end.detail;
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_EQ(running, !c.left) << "Ok leaves at once, Cancel stays";
    // An ASSERT inside a callback leaves only that callback and not the test. An empty name here
    // means that the callback did not get as far as reading it, and the counts would then prove
    // nothing.
    ASSERT_FALSE(name.empty());
    // The count is checked only where the question's Ok ended the session. After Cancel the test
    // ends it by other means.
    if (c.left) {
      EXPECT_EQ(CountEvents("variable.set", "\"name\": \"" + name + "\""), writesBefore) << "nothing saved";
    }
    EXPECT_TRUE(host.Stop());
  }
}

// The change and the new language are both made before the key is sent, so one Ok has to undo
// both. The callback at 1500 ms reads the cache and the language while the session still stands,
// and only then ends it.
TEST(Dialogs, TheEscRowOfTheFunctionKeysOnTheAdvancedPageDiscardsGivesBackTheLanguageAndTheSessionGoesOn) {
  Host host(PageKind::Backdrop);
  std::string error;
  ASSERT_TRUE(
      // The question comes in the language chosen last.
      host.SetScript("wait 300ms\nuntil text \"Quitter sans enregistrer ?\" timeout 2s\nkey TAB\nkey ENTER\n", &error))
      << error;
  UINT8 before = 0, changed = 0, after = 0xEE;
  std::string entryLanguage, languageAfter;
  bool running = false;
  // The session opens on the advanced page; the key no widget took reaches the function keys.
  host.At(100, [&] {
    entryLanguage = reinterpret_cast<const char*>(SetupSession.EntryLanguage);
    ASSERT_EQ(GetCachedValue(kChanged, 0, 1, &before, FALSE), EFI_SUCCESS);
    changed = static_cast<UINT8>(before ^ 1);
    ASSERT_EQ(SetCachedValue(kChanged, 0, 1, &changed), EFI_SUCCESS);
    // The user chose another language in this session.
    SetCurrentLanguageCache("fr-FR");
    // The key goes straight to the function key dispatcher and not through the script. The record
    // is zeroed first, so it carries no character and no modifier, only UEFI's scan code for
    // Escape.
    KeyEventRecord esc = {};
    esc.ScanCode = 0x17;
    FormsUi.DispatchFunctionKey(&esc);
  });
  host.At(1500, [&] {
    // MainStop has to be read before EndSession is called in this same callback, so that it tells
    // what the question's Ok did and not what the test did.
    running = !GetEventManager()->MainStop;
    GetCachedValue(kChanged, 0, 1, &after, FALSE);
    languageAfter = reinterpret_cast<const char*>(CurrentLanguageCache);
    host.EndSession();
  });
  ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_TRUE(running) << "the session goes on";
  EXPECT_EQ(after, before) << "the change is discarded";
  EXPECT_FALSE(entryLanguage.empty());
  EXPECT_EQ(languageAfter, entryLanguage) << "the session's language is back";
  EXPECT_TRUE(host.Stop());
}

// The key is sent at about 300 ms and the shot taken some 400 ms later, well before the session is
// ended at 1200 ms. A question that came up is left unanswered, and EndSession has to end the
// session with it still open.
TEST(Dialogs, TheFunctionKeysActOnTheirPagesOnly) {
  struct Case {
    const char* what;
    bool advanced;  // the advanced page the session opens on stays, else the backdrop alone is shown
    const char* key;
    const char* shows;  // the question or notice that comes, or null for none
  } cases[] = {
      {"F1 on the advanced page", true, "F1", "General Help"},
      {"F2 on the advanced page", true, "F2", "Load Previous Values?"},
      {"F5 on the advanced page", true, "F5", "Load Optimized Defaults?"},
      {"Escape on the advanced page", true, "ESC", "Quit without saving?"},
      {"F1 on the backdrop", false, "F1", nullptr},
      {"F2 on the backdrop", false, "F2", nullptr},
      {"F5 on the backdrop", false, "F5", nullptr},
      {"F11 does nothing", true, "F11", nullptr},
      {"Shift+F1 is no F1", true, "SHIFT+F1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(PageKind::Backdrop);
    std::string error;
    ASSERT_TRUE(host.SetScript(std::string("wait 300ms\nkey ") + c.key + "\nwait 400ms\nshot keyed\n", &error))
        << error;
    host.At(100, [&] {
      if (!c.advanced) ShowBackdropAlone();
    });
    host.At(1200, [&] { host.EndSession(); });
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    const std::string texts = Read(host.stateDir() + "/keyed.texts.jsonl");
    if (c.shows != nullptr) {
      EXPECT_NE(texts.find(c.shows), std::string::npos) << texts;
    } else {
      // No text is expected, so the test looks for a button instead: a text that is exactly "Ok"
      // would mean that some box came up.
      EXPECT_EQ(texts.find("\"Ok\""), std::string::npos) << texts;
    }
    EXPECT_TRUE(host.Stop());
  }
}

// The answer is an index into the caller's array and not into the list on the screen. In the first
// case entry 1 is held back by its attribute and entry 2 has the hidden text, which leaves entries
// 0 and 3. Two Downs and Enter choose the second one shown, and the answer is 3. Entries with
// equal texts are answered with the first one's index, so the third case gives 0 although the
// second line was chosen.
TEST(Dialogs, APopupOffersTheEntriesNotHeldBackAndAnswersTheCallersIndex) {
  // Entry texts of the driver's own package: 0x53 "Enter Setup", 0x38 "Ok", 0x39 "Cancel", 0x3A
  // "Yes"; 1 is a hidden entry's.
  struct Case {
    const char* what;
    std::vector<std::pair<UINT16, UINT8>> entries;  // text id, attribute
    const char* keys;
    EFI_STATUS status;
    UINT16 selection;
  } cases[] = {
      {"the second offered entry is the caller's fourth",
       {{0x53, 0}, {0x38, 2}, {1, 0}, {0x3A, 0}},
       "key DOWN\nkey DOWN\nkey ENTER\n",
       EFI_SUCCESS,
       3},
      {"a click on the first entry", {{0x39, 3}, {0x53, 0}}, "mouse 300 334\nclick\n", EFI_SUCCESS, 1},
      {"two entries of one text: the first one's index",
       {{0x3A, 0}, {0x3A, 0}},
       "key DOWN\nkey DOWN\nkey ENTER\n",
       EFI_SUCCESS,
       0},
      {"Ok chooses nothing", {{0x53, 0}}, "mouse 565 655\nclick\n", EFI_UNSUPPORTED, 0xEE},
      {"Escape chooses nothing", {{0x53, 0}}, "key ESC\n", EFI_UNSUPPORTED, 0xEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(PageKind::Backdrop);
    std::string error;
    ASSERT_TRUE(host.SetScript(std::string("wait 300ms\nshot popup\n") + c.keys + "wait 300ms\n", &error)) << error;
    EFI_STATUS status = EFI_NOT_STARTED;
    // When nothing is chosen the call returns EFI_UNSUPPORTED and must leave the selection alone,
    // so those cases expect this starting value again.
    UINT16 selection = 0xEE;
    host.At(100, [&] {
      std::vector<PopupMenuItem> items(c.entries.size());
      for (size_t i = 0; i < items.size(); ++i)
        items[i].TextStringId = c.entries[i].first, items[i].Kind = c.entries[i].second;
      status = PostManager()->DisplayPopupMenu(nullptr, 0x4E, 0x52, items.data(), static_cast<UINT16>(items.size()),
                                               &selection);
      // The popup call returns only after it was answered or left, so the session can be ended
      // right behind it.
      host.EndSession();
    });
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(selection, c.selection);
    const std::string popup = Read(host.stateDir() + "/popup.texts.jsonl");
    EXPECT_NE(popup.find("Please select boot device:"), std::string::npos) << popup;
    // Held-back entries are not listed.
    for (const auto& [id, attribute] : c.entries) {
      // Skips the entries that were offered. Id 1 is looked at whatever its attribute, but it has
      // no text to search for, so the check below passes over it.
      if (attribute == 0 && id != 1) continue;
      // The popup has an Ok button of its own, clicked at x 565 above, so finding "Ok" alone would
      // prove nothing. The pattern therefore also asks for an x that starts with the digit 2, the
      // column where the list's entries stand.
      const char* text = id == 0x38 ? "\"Ok\", \"x\": 2" : id == 0x39 ? "\"Cancel\", \"x\": 2" : nullptr;
      if (text != nullptr) { EXPECT_EQ(popup.find(text), std::string::npos) << popup; }
    }
    EXPECT_TRUE(host.Stop());
  }
}

// With both entries held back a notice comes in place of the list, and its Ok still makes the call
// return EFI_UNSUPPORTED. The session is ended by a separate callback at 1200 ms and not right
// after the call, so that the script can still take its shot of the screen without the notice.
TEST(Dialogs, APopupWithNothingToOfferShowsTheNoticeAndChoosesNothing) {
  Host host(PageKind::Backdrop);
  std::string error;
  ASSERT_TRUE(
      host.SetScript("wait 300ms\nuntil text \"No Valid File Available in the Selected File System\" "
                     "timeout 2s\nkey TAB\nkey ENTER\nwait 300ms\nshot after\n",
                     &error))
      << error;
  EFI_STATUS status = EFI_NOT_STARTED;
  host.At(100, [&] {
    PopupMenuItem items[2] = {};
    items[0].TextStringId = 0x53, items[0].Kind = kPopupHeldBack;
    items[1].TextStringId = 0x38, items[1].Kind = kPopupHeldBackClose;
    UINT16 selection = 0;
    status = PostManager()->DisplayPopupMenu(nullptr, 0x78, 0xFFFF, items, 2, &selection);
  });
  host.At(1200, [&] { host.EndSession(); });
  ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_EQ(status, EFI_UNSUPPORTED);
  EXPECT_EQ(Read(host.stateDir() + "/after.texts.jsonl").find("No Valid File"), std::string::npos);
  EXPECT_TRUE(host.Stop());
}

// The whole life of the box runs within one callback, so each update must have drawn its line by
// the time it returns. The opening call fills in the box's handle, and the updates and the close
// pass it back; an update without one is refused.
TEST(Dialogs, TheProgressBoxShowsItsLineAndDotsAfterAHundred) {
  Host host(PageKind::Backdrop);
  std::vector<std::string> lines;
  host.At(100, [&] {
    PostManagerProtocol* pm = PostManager();
    VOID* box = nullptr;
    CHAR16* title = const_cast<CHAR16*>(u"Flashing");
    CHAR16* text = const_cast<CHAR16*>(u"Writing the image");
    ASSERT_EQ(pm->DisplayProgressBox(kProgressBoxOpen, title, text, nullptr, 0, &box, nullptr), EFI_SUCCESS);
    EXPECT_EQ(pm->DisplayProgressBox(kProgressBoxUpdate, title, text, nullptr, 50, nullptr, nullptr), EFI_UNSUPPORTED)
        << "an update without a box";
    // A value of 100 is shown as 99% with a tail of dots that grows with each further call. The
    // first 100 gives no dot, the next three give one, two and three, and the fifth starts again
    // with none.
    for (UINT64 percent : {45, 99, 100, 100, 100, 100, 100}) {
      ASSERT_EQ(pm->DisplayProgressBox(kProgressBoxUpdate, title, text, nullptr, percent, &box, nullptr), EFI_SUCCESS);
      const std::string screen = hosted::console::drawn::ScreenString();
      const size_t at = screen.find("Progress: ");
      // Keeps the text from "Progress: " to the end of its line. If the line is missing the whole
      // screen is kept instead, so the failed comparison shows what was there.
      lines.push_back(at == std::string::npos ? screen : screen.substr(at, screen.find('\n', at) - at));
      EXPECT_NE(screen.find("Writing the image"), std::string::npos);
    }
    EXPECT_EQ(pm->DisplayProgressBox(kProgressBoxClose, title, text, nullptr, 0, &box, nullptr), EFI_SUCCESS);
  });
  // The next passes show the page again.
  host.At(1000, [&] {
    EXPECT_EQ(hosted::console::drawn::ScreenString().find("Progress"), std::string::npos) << "closed";
    host.EndSession();
  });
  ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
  EXPECT_EQ(lines, (std::vector<std::string>{"Progress: 45%", "Progress: 99%", "Progress: 99%", "Progress: 99%.",
                                             "Progress: 99%..", "Progress: 99%...", "Progress: 99%"}));
  EXPECT_TRUE(host.Stop());
}

// The field starts with "old". The script gives it the focus, goes to the end and deletes three
// characters, so the typed text stands alone. The length passed is 4, so "abcdefgh" comes back as
// "abcd". Cancel must leave the caller's "old" although the field itself was emptied and typed
// into.
TEST(Dialogs, TheEditBoxShowsItsTextsAndGivesTheTypedTextBackWithinItsLength) {
  struct Case {
    const char* what;
    const char* keys;
    const char16_t* result;
  } cases[] = {
      {"typed and Enter", "type \"abc\"\nkey ENTER\n", u"abc"},
      {"typed beyond the length", "type \"abcdefgh\"\nkey ENTER\n", u"abcd"},
      {"typed and Ok by a click", "type \"xy\"\nmouse 535 543\nclick\n", u"xy"},
      {"typed and Cancel by a click", "type \"xy\"\nmouse 675 543\nclick\n", u"old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(PageKind::Backdrop);
    std::string error;
    // The field takes the keys once it has the focus: Tab gives it.
    ASSERT_TRUE(host.SetScript(std::string("wait 300ms\nshot edit\nkey TAB\nkey END\n") +
                                   "key BACKSPACE\nkey BACKSPACE\nkey BACKSPACE\n" + c.keys + "wait 300ms\n",
                               &error))
        << error;
    // The buffer is larger than the length of 4 given to the edit box, which leaves room for the
    // terminator that the comparison below relies on.
    CHAR16 value[16] = u"old";
    host.At(100, [&] {
      FormsUi.ShowEditBox(nullptr, 0, 0, value, 4);
      host.EndSession();
    });
    ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
    EXPECT_EQ(host.ScriptProblem(), "");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value)), std::u16string(c.result));
    const std::string edit = Read(host.stateDir() + "/edit.texts.jsonl");
    EXPECT_NE(edit.find("\"Edit Box\""), std::string::npos) << edit;
    EXPECT_NE(edit.find("Please input.............."), std::string::npos) << edit;
    EXPECT_TRUE(host.Stop());
  }
}

}  // namespace

namespace {

// Each case starts with a changed setting and a pending reset, then answers its questions with Ok.
// The third case shows that order matters: the save comes first, so leaving without saving
// afterwards still ends in a reset. Without a save before it, the same question drops the pending
// reset and the boot goes on.
TEST(Dialogs, TheExitQuestionsOkEndsTheSessionAsItsActionSays) {
  struct Case {
    const char* what;
    std::vector<VOID(EFIAPI*)()> openers;  // each question answered Ok in turn
    hosted::BootEnd::Kind end;
    bool saved;  // the changed setting reached the store
  } cases[] = {
      {"Reset Without Saving: a reset, nothing written", {ConfirmResetWithoutSaving}, hosted::BootEnd::Reset, false},
      {"Save & Exit Setup: saved, and the pending reset done",
       {ConfirmSaveChangesAndExit},
       hosted::BootEnd::Reset,
       true},
      {"Save Setup Values, then Exit Without Saving: the reset the save asked for stays",
       {ConfirmSaveValues, ConfirmDiscardChangesAndExit},
       hosted::BootEnd::Reset,
       true},
      {"Exit Without Saving alone cancels a pending reset",
       {ConfirmDiscardChangesAndExit},
       hosted::BootEnd::Handoff,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(PageKind::Backdrop);
    std::string script = "wait 300ms\n";
    // One Tab and Enter for each question, with a wait between them in which the next question can
    // open.
    for (size_t i = 0; i < c.openers.size(); ++i) script += "key TAB\nkey ENTER\nwait 300ms\n";
    std::string error;
    ASSERT_TRUE(host.SetScript(script, &error)) << error;
    std::string name;
    size_t writesBefore = 0;
    host.At(100, [&] {
      name = VariableName(kChanged);
      UINT8 value = 0;
      ASSERT_EQ(GetCachedValue(kChanged, 0, 1, &value, FALSE), EFI_SUCCESS);
      value ^= 1;
      ASSERT_EQ(SetCachedValue(kChanged, 0, 1, &value), EFI_SUCCESS);
      // A setting that asks for a reset was changed.
      ResetPendingFlag = 1;
      writesBefore = CountEvents("variable.set", "\"name\": \"" + name + "\"");
      c.openers[0]();
    });
    // The second question has to open after the first was answered at about 300 ms and before the
    // second pair of keys at about 600 ms, so 500 ms lies between the two. Moving one of these
    // times means moving the others.
    if (c.openers.size() > 1) host.At(500, [&] { c.openers[1](); });
    const hosted::BootEnd end = host.RunThroughDel();
    EXPECT_EQ(end.kind, c.end) << end.detail;
    EXPECT_EQ(host.ScriptProblem(), "");
    // A saved case needs at least one more write of the variable than before, and the other cases
    // must have none.
    EXPECT_EQ(CountEvents("variable.set", "\"name\": \"" + name + "\"") > writesBefore, c.saved);
    EXPECT_TRUE(host.Stop());
  }
}

}  // namespace

namespace {

// With a stored value of 0 the steps are: 1 is set and kept as the user default, 0 is set over it,
// and restoring must bring back 1. The second callback at 600 ms falls between the two answers, at
// about 300 ms and 900 ms, so each pair of keys meets its own question.
TEST(Dialogs, SavedUserDefaultsComeBackWhenRestored) {
  Host host(PageKind::Backdrop);
  std::string error;
  // Each question answered Ok by Tab and Enter.
  ASSERT_TRUE(host.SetScript("wait 300ms\nkey TAB\nkey ENTER\nwait 600ms\nkey TAB\nkey ENTER\n", &error)) << error;
  UINT8 saved = 0, restored = 0xEE, other = 0;
  host.At(100, [&] {
    ASSERT_EQ(GetCachedValue(kChanged, 0, 1, &saved, FALSE), EFI_SUCCESS);
    saved ^= 1;
    ASSERT_EQ(SetCachedValue(kChanged, 0, 1, &saved), EFI_SUCCESS);
    ConfirmSaveUserDefaults();
  });
  host.At(600, [&] {
    // Changed again after the user defaults were kept, then "Restore User Defaults?".
    other = static_cast<UINT8>(saved ^ 1);
    ASSERT_EQ(SetCachedValue(kChanged, 0, 1, &other), EFI_SUCCESS);
    ConfirmRestoreUserDefaults();
  });
  // Read from the cache while the session still runs, after the second answer and before the end
  // that turns into a reset.
  host.At(1500, [&] {
    GetCachedValue(kChanged, 0, 1, &restored, FALSE);
    host.EndSession();
  });
  // Restored user defaults ask for a reset at the session's end.
  host.RunSession();
  EXPECT_EQ(host.LastEnd().kind, hosted::BootEnd::Reset) << host.LastEnd().detail;
  EXPECT_EQ(restored, saved);
  EXPECT_TRUE(host.Stop());
}

}  // namespace

namespace {

// Another driver's message box, asked for from a timer while a box is up.
class SecondBox final : public CIntervalTimer {
 public:
  // Runs while the first box waits for its answer. The flag is set before the call and not after
  // it, so a later tick, or one that came during the call, does not ask for a second box again.
  void OnTimer() override {
    if (called) return;
    called = true;
    status = ShowMessageBoxText(const_cast<CHAR16*>(u"Second"), const_cast<CHAR16*>(u"Nested"), 1, &answer);
  }
  bool called = false;
  EFI_STATUS status = EFI_NOT_STARTED;
  UINT8 answer = 0xEE;
};

// The outer call returns only when the script has answered the first box, so the timer has to be
// added before it. The script waits another 300 ms once "First" is up, which gives the timer time
// to ask before the shot is taken.
TEST(Dialogs, AMessageBoxAskedForWhileOneIsUpIsRefused) {
  Host host(PageKind::Backdrop);
  std::string error;
  ASSERT_TRUE(host.SetScript("wait 300ms\nuntil text \"First\" timeout 2s\nwait 300ms\nshot both\nkey TAB\nkey ENTER\n",
                             &error))
      << error;
  SecondBox second;
  UINT8 first = 0xEE;
  host.At(100, [&] {
    AddIntervalTimer(GetEventManager(), &second, 200);
    ShowMessageBoxText(const_cast<CHAR16*>(u"First"), const_cast<CHAR16*>(u"Outer"), 1, &first);
    // The event manager was given a pointer to a local object, so the timer is taken out as soon
    // as the box is answered and before the session ends.
    RemoveIntervalTimer(GetEventManager(), &second);
    host.EndSession();
  });
  ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_TRUE(second.called);
  // A refusal is not reported through the status, which is still EFI_SUCCESS. The caller learns of
  // it only from the answer 1, the same value that Cancel or Escape gives.
  EXPECT_EQ(second.status, EFI_SUCCESS);
  EXPECT_EQ(second.answer, 1) << "refused: no Ok";
  EXPECT_EQ(first, 0) << "the first box keeps its own answer";
  const std::string both = Read(host.stateDir() + "/both.texts.jsonl");
  EXPECT_NE(both.find("Outer"), std::string::npos) << both;
  EXPECT_EQ(both.find("Nested"), std::string::npos) << both;
  EXPECT_TRUE(host.Stop());
}

}  // namespace
