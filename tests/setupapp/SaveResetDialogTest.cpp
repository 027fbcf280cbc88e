// The save & reset dialog and the change log on the running setup of the demo board: the settings
// changed in the session (written into the value cache as the pages write them) are listed as
// "prompt [old]->[new]" before anything is saved; Ok, by the keys or the pointer, saves every
// setup variable, keeps the list with a timestamp in "BiosEventLog" and resets the machine; with
// no change nothing is kept but the save and the reset still happen; a save whose writes failed
// keeps the session. The "Last modified" popup shows the lines a save kept, and reads an
// OS-written "BiosEventLog" only within its bounds.
//
// The dialog is opened by its builder and shown over the session's backdrop (F10 and the exit
// item open it through the exit actions); its widgets' events go to its items' handlers as the
// element event handler routes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/variables/VariableStore.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/SaveResetDialog.h"
#include "tests/setupapp/DialogTestSupport.h"
#include "tests/support/GraphicalSessionHost.h"
#include "tests/support/ScreenCheck.h"

namespace {

using gsession::Host;
using gsession::PageKind;

constexpr UINT32 kListId = 0xA011;
constexpr UINT32 kOkId = 0xA012;
constexpr UINT32 kCancelId = 0xA013;
constexpr UINT32 kPopupListId = 0xA027;
constexpr UINT32 kPopupCancelId = 0xA028;

// Offsets of the demo board's "Setup" record.
constexpr UINTN kBootNumLock = 1;   // one-of: Off 0, On 1 (default)
constexpr UINTN kPostDelay = 6;     // decimal numeric, 0..10
constexpr UINTN kPciMmioBase = 60;  // hexadecimal numeric, 32 bits
constexpr UINTN kAssetTag = 304;    // string, 16 characters

void Write(UINTN Offset, const void* Bytes, UINTN Width) {
  ASSERT_EQ(SetCachedValue(kVarSetupRecord, Offset, Width, Bytes), EFI_SUCCESS);
}
void WriteU8(UINTN Offset, UINT8 Value) { Write(Offset, &Value, 1); }
void WriteU32(UINTN Offset, UINT32 Value) { Write(Offset, &Value, 4); }
void WriteText(UINTN Offset, const std::u16string& Text) {
  std::vector<CHAR16> field(16, 0);
  std::copy(Text.begin(), Text.end(), field.begin());
  Write(Offset, field.data(), 32);
}

std::vector<std::string> StoredLines() {
  std::vector<std::string> lines;
  auto found = hosted::variables::Find(gBiosEventLogVariableGuid, u"BiosEventLog");
  if (!found) return lines;
  std::string line;
  for (size_t i = 0; i + 1 < found->data.size(); i += 2) {
    const char16_t c = char16_t(found->data[i] | found->data[i + 1] << 8);
    if (c == 0) {
      lines.push_back(line);
      line.clear();
    } else {
      line += char(c);
    }
  }
  return lines;
}

// Writes of the setup record after the session opened (the board writes its defaults at the
// first start).
size_t SetupWrites() {
  size_t n = 0;
  bool inSession = false;
  for (const std::string& line : hosted::EventLog::Lines()) {
    inSession = inSession || line.find("\"kind\": \"setup.enter\"") != std::string::npos;
    if (inSession && line.find("\"kind\": \"variable.set\"") != std::string::npos &&
        line.find("\"Setup\"") != std::string::npos)
      ++n;
  }
  return n;
}

// Escape on the page asks "Quit without saving?": Ok leaves the session.
const std::string kLeaveAnswer = "until text \"Quit without saving?\" timeout 2s\nkey TAB\nkey ENTER\n";

// One session: Change runs in it, then the dialog opens over the backdrop with the focus on Ok;
// the script answers it. What the list showed comes back in *Listed.
struct Outcome {
  std::vector<std::string> listed;
  hosted::BootEnd end;
  std::vector<std::string> stored;
  size_t setupWrites = 0;
  bool hidden = false;  // the list no more on the screen after the answer
  std::string problem;  // what the script found wrong
};

Outcome RunDialog(const std::function<void()>& Change, const std::string& Script, int Openings = 1,
                  const std::function<void(Host&)>& Before = nullptr,
                  const std::function<void(Host&)>& After = nullptr) {
  Outcome run;
  Host host(PageKind::Backdrop);
  if (Before) Before(host);
  std::string error;
  EXPECT_TRUE(host.SetScript(Script, &error)) << error;
  UiElementNode* nodes = nullptr;
  host.At(100, [&] {
    if (Change) Change();
    for (int i = 0; i < Openings; ++i) {
      if (nodes != nullptr) {
        ReleaseElementWidgets(nodes);
        FreePageTreeNodes(&nodes);
      }
      ASSERT_EQ(BuildSaveResetDialog(&nodes), EFI_SUCCESS);
      dialogtest::ShowDialog(nodes, kOkId);
    }
  });
  host.At(400, [&] {
    dialogtest::Place list = dialogtest::PlaceOf(nodes, kListId);
    run.listed = dialogtest::ScreenTexts(&list);
  });
  host.At(1500, [&] { run.hidden = !dialogtest::OnScreen("Save configuration and reset?"); });
  host.RunSession();
  run.end = host.LastEnd();
  run.problem = host.ScriptProblem();
  run.stored = StoredLines();
  run.setupWrites = SetupWrites();
  if (After) After(host);
  host.Boot([&] {
    ReleaseElementWidgets(nodes);
    FreePageTreeNodes(&nodes);
  });
  EXPECT_TRUE(host.Stop()) << "the teardown gave back every buffer";
  return run;
}

// The texts of a texts dump whose top lies between Top and Bottom, as "text x".
std::vector<std::string> ButtonRow(const std::string& Texts, int Top, int Bottom) {
  std::vector<std::string> row;
  std::istringstream in(Texts);
  for (std::string line; std::getline(in, line);) {
    const size_t t = line.find("{\"text\": \""), x = line.find("\"x\": "), y = line.find("\"y\": ");
    if (t == std::string::npos || x == std::string::npos || y == std::string::npos) continue;
    const int top = std::stoi(line.substr(y + 5));
    if (top < Top || top > Bottom) continue;
    const size_t end = line.find('"', t + 10);
    row.push_back(line.substr(t + 10, end - t - 10) + " " + std::to_string(std::stoi(line.substr(x + 5))));
  }
  return row;
}

const std::string kNoChanges = "You have not made any changes to the BIOS settings.";

TEST(SaveResetDialog, TheListShowsEachChangedSettingAndOkKeepsItThenSavesAndResets) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> lines;  // listed and kept (after the timestamp); empty: no change
  };
  const std::vector<Case> cases = {
      {"no change", nullptr, {}},
      {"changed and changed back",
       [] {
         WriteU8(kBootNumLock, 0);
         WriteU8(kBootNumLock, 1);
       },
       {}},
      {"a one-of", [] { WriteU8(kBootNumLock, 0); }, {"Bootup NumLock State [On]->[Off]"}},
      {"a decimal and a hexadecimal numeric, in page order",
       [] {
         WriteU32(kPciMmioBase, 0xF0000000);
         WriteU8(kPostDelay, 5);
       },
       {"PCI MMIO Base [e0000000]->[f0000000]", "Start Screen Delay [0]->[5]"}},
      {"a string", [] { WriteText(kAssetTag, u"LAB-7"); }, {"Asset Tag []->[LAB-7]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = RunDialog(c.change, "wait 600ms\nkey ENTER\n");
    EXPECT_EQ(run.listed, c.lines.empty() ? std::vector<std::string>{kNoChanges} : c.lines);
    EXPECT_EQ(run.end.kind, hosted::BootEnd::Reset) << run.end.detail;
    EXPECT_GE(run.setupWrites, 1u) << "the save wrote the setup record";
    if (c.lines.empty()) {
      EXPECT_TRUE(run.stored.empty()) << "no \"BiosEventLog\" without a change";
      continue;
    }
    ASSERT_EQ(run.stored.size(), c.lines.size() + 1);
    EXPECT_EQ(run.stored[0].size(), 21u) << run.stored[0];
    EXPECT_EQ(run.stored[0].front(), '[');
    EXPECT_EQ(run.stored[0][5], '/') << "the year in four digits first: " << run.stored[0];
    EXPECT_EQ(std::vector<std::string>(run.stored.begin() + 1, run.stored.end()), c.lines);
  }
}

TEST(SaveResetDialog, OkByThePointerAndADialogOpenedTwiceListAndKeepEachChangeOnce) {
  const Outcome run = RunDialog([] { WriteU8(kBootNumLock, 0); }, "mouse 563 611\nwait 600ms\nclick\n", 2);
  EXPECT_EQ(run.listed, (std::vector<std::string>{"Bootup NumLock State [On]->[Off]"}));
  EXPECT_EQ(run.end.kind, hosted::BootEnd::Reset) << run.end.detail;
  EXPECT_EQ(run.stored.size(), 2u) << "one timestamp, one line";
}

TEST(SaveResetDialog, CancelByThePointerLeavesTheSessionAndTheStoreAsTheyWere) {
  // Cancel, then Escape on the page and Ok on its question: the session ends without a save or a
  // reset.
  const Outcome run = RunDialog([] { WriteU8(kBootNumLock, 0); },
                                "mouse 703 611\nwait 600ms\nclick\nwait 1500ms\nkey ESC\n" + kLeaveAnswer);
  EXPECT_TRUE(run.hidden) << "the dialog went with Cancel";
  EXPECT_EQ(run.problem, "");
  EXPECT_EQ(run.end.kind, hosted::BootEnd::Returned) << run.end.detail;
  EXPECT_TRUE(run.stored.empty());
  EXPECT_EQ(run.setupWrites, 0u);
}

TEST(SaveResetDialog, EnteredSavedTornDownAndEnteredAgainInOneProcessEachRoundIsTheFirst) {
  std::vector<Outcome> rounds;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    rounds.push_back(RunDialog([] { WriteU8(kBootNumLock, 0); }, "wait 600ms\nkey ENTER\n"));
    EXPECT_EQ(rounds.back().end.kind, hosted::BootEnd::Reset);
  }
  EXPECT_EQ(rounds[0].listed, rounds[1].listed);
  ASSERT_EQ(rounds[0].stored.size(), 2u);
  ASSERT_EQ(rounds[1].stored.size(), 2u);
  EXPECT_EQ(rounds[0].stored[1], rounds[1].stored[1]) << "the second round's log holds its own change alone";
  EXPECT_EQ(rounds[0].setupWrites, rounds[1].setupWrites);
}

TEST(SaveResetDialog, ASaveWhoseWritesFailedStaysInSetupKeepsNoLogAndOkAgainSaves) {
  // The first Ok's save fails: the setup's box tells it ("ERROR", one Ok), Ok on the box brings
  // the dialog back, and its Ok saves and resets.
  const std::string kFailed = "Not every setting could be saved";
  bool boxUp = false, keptNothing = false, dialogAgain = false, boxGone = false;
  std::string boxTexts;
  uint32_t band = 0;
  const Outcome run = RunDialog(
      [] {
        WriteU8(kBootNumLock, 0);
        hosted::variables::FailNextSet(EFI_DEVICE_ERROR, u"Setup");
      },
      "wait 600ms\nkey ENTER\nuntil text \"" + kFailed +
          "\" timeout 2s\nwait 100ms\nshot box\nkey TAB\nkey "
          "ENTER\nwait 900ms\nkey ENTER\n",
      1,
      [&](Host& host) {
        for (uint64_t at = 650; at < 4000; at += 50)
          host.At(at, [&] {
            if (SetupDialogs.MessageBoxOpen && dialogtest::OnScreen(kFailed)) {
              boxUp = true;
              // While the box tells it: the session runs, nothing was kept, no reset is armed.
              keptNothing = !hosted::variables::Find(gBiosEventLogVariableGuid, u"BiosEventLog").has_value() &&
                            ResetPendingFlag == 0 && !GetEventManager()->MainStop;
            } else if (boxUp && !boxGone) {
              boxGone = true;
              dialogAgain = dialogtest::OnScreen("Save configuration and reset?") && !dialogtest::OnScreen(kFailed);
            }
          });
      },
      [&](Host& host) {
        std::ifstream in(host.stateDir() + "/box.texts.jsonl");
        std::stringstream text;
        text << in.rdbuf();
        boxTexts = text.str();
        unsigned width = 0, height = 0;
        std::vector<uint32_t> pixels;
        if (screencheck::ReadPng(host.stateDir() + "/box.png", &width, &height, &pixels) && width == 1024) {
          const uint32_t p = pixels[size_t(500) * width + 100];
          band = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
        }
      });
  EXPECT_TRUE(boxUp) << "the failed save was told in a box";
  EXPECT_TRUE(keptNothing) << "no log and no reset for a failed save, and the session went on";
  EXPECT_NE(boxTexts.find("\"ERROR\""), std::string::npos) << boxTexts;
  // One Ok alone in the box's button row, centred (the dialog's own buttons show below it).
  const std::vector<std::string> row = ButtonRow(boxTexts, 534, 569);
  ASSERT_EQ(row.size(), 1u) << boxTexts;
  EXPECT_EQ(row[0], "Ok 535") << "its button at 480, 130 wide";
  EXPECT_EQ(band, 0x2B2C2Du) << "the box's band";
  EXPECT_TRUE(dialogAgain) << "Ok on the box brought the dialog back";
  EXPECT_EQ(run.end.kind, hosted::BootEnd::Reset) << "the second Ok saved and reset: " << run.end.detail;
  ASSERT_EQ(run.stored.size(), 2u);
  EXPECT_EQ(run.stored[1], "Bootup NumLock State [On]->[Off]");
}

// The "Last modified" popup over a stored "BiosEventLog" (as this setup wrote it, or as another
// program left it).
std::vector<std::string> LastModified(const std::function<void()>& Store) {
  std::vector<std::string> listed;
  Host host(PageKind::Backdrop);
  std::string error;
  EXPECT_TRUE(
      host.SetScript("wait 800ms\nmouse 703 611\nwait 100ms\nclick\nwait 600ms\nkey ESC\n" + kLeaveAnswer, &error))
      << error;
  UiElementNode* nodes = nullptr;
  bool closed = false;
  host.At(100, [&] {
    if (Store) Store();
    ASSERT_EQ(BuildLastModifiedPopup(&nodes), EFI_SUCCESS);
    dialogtest::ShowDialog(nodes, kPopupCancelId);
  });
  host.At(500, [&] {
    dialogtest::Place list = dialogtest::PlaceOf(nodes, kPopupListId);
    listed = dialogtest::ScreenTexts(&list);
  });
  host.At(1300, [&] { closed = !dialogtest::OnScreen("Show the items that you last modified and saved."); });
  host.RunSession();
  EXPECT_EQ(host.ScriptProblem(), "");
  EXPECT_EQ(host.LastEnd().kind, hosted::BootEnd::Returned) << "Cancel and Escape leave without a reset";
  EXPECT_TRUE(closed) << "Cancel closed the popup";
  host.Boot([&] {
    ReleaseElementWidgets(nodes);
    FreePageTreeNodes(&nodes);
  });
  EXPECT_TRUE(host.Stop());
  return listed;
}

void StoreLog(const std::vector<uint8_t>& Bytes) {
  ASSERT_EQ(PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(u"BiosEventLog"),
                                                          const_cast<EFI_GUID*>(&gBiosEventLogVariableGuid), 7,
                                                          Bytes.size(), const_cast<uint8_t*>(Bytes.data())),
            EFI_SUCCESS);
}

std::vector<uint8_t> Utf16(const std::u16string& Text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : Text) bytes.insert(bytes.end(), {uint8_t(c), uint8_t(c >> 8)});
  return bytes;
}

TEST(SaveResetDialog, LastModifiedShowsTheStoredLinesWithinTheirBounds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;  // empty: no variable
    std::vector<std::string> listed;
  };
  const std::u16string z(1, u'\0');
  std::vector<uint8_t> odd = Utf16(z + z + u"[x]" + z + z + u"[2026/12/28 10:00:00]" + z + u"Tail");
  odd.push_back('x');
  const std::vector<Case> cases = {
      {"none stored", {}, {kNoChanges}},
      {"as the setup keeps it",
       Utf16(u"[2026/12/28 10:00:00]" + z + u"Bootup NumLock State [On]->[Off]" + z),
       {"[2026/12/28 10:00:00]", "Bootup NumLock State [On]->[Off]"}},
      {"empty lines, no last zero and an odd byte", odd, {"[x]", "[2026/12/28 10:00:00]", "Tail"}},
      {"only zeros", std::vector<uint8_t>(64, 0), {kNoChanges}},
      {"a line longer than a change line is cut", Utf16(std::u16string(300, u'W')), {std::string(99, 'W')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stored = c.stored;
    const std::vector<std::string> listed =
        LastModified(stored.empty() ? std::function<void()>() : [stored] { StoreLog(stored); });
    // A line wider than the list wraps: its pieces joined are the line.
    if (c.listed.size() == 1 && c.listed[0].size() == 99) {
      std::string joined;
      for (const std::string& piece : listed) joined += piece;
      EXPECT_EQ(joined, c.listed[0]);
      continue;
    }
    EXPECT_EQ(listed, c.listed);
  }
}

}  // namespace
