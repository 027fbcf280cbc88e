// The text-mode setup over the demo board's forms, as a person at the console sees and uses it:
// pages and tabs, moving through the controls, changing a one-of, a checkbox, a number in decimal
// and hexadecimal, a string, a date and a time, reordering an ordered list, and saving; the saved
// values are then in the board's storage and the variable store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "board/forms/FormDrivers.h"
#include "boot/options/BootOptions.h"
#include "boot/pages/OrderPages.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/FormsModel.h"
#include "engine/model/PackageNotify.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/ExitActions.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "platform/console/Console.h"
#include "platform/variables/VariableStore.h"
#include "sim/BootDeviceSelection.h"
#include "tests/support/MessageBoxTestHost.h"
#include "tests/support/TextSetupHost.h"
#include "textui/TextExitSeam.h"
#include "textui/TextMessageBox.h"
#include "textui/TextOrderedListControl.h"
#include "textui/TextPopupList.h"
#include "textui/TextSelectionControl.h"
#include "tools/lib/IfrBuilder.h"
#include "uefi/Guids.h"

namespace {

using namespace textsetup;
namespace forms = board::forms;

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Gives the current page's control whose prompt is Prompt a new prompt text (in the string
// database, as a driver's string update would) and redraws the page.
void Reword(Host& host, const std::u16string& prompt, const std::u16string& text) {
  bool found = false;
  host.Boot([&] {
    TextFrame* main = CurrentPageFrame(host.application(), TextFrameMain);
    for (UINT32 i = 0; main != nullptr && i < main->ControlCount && !found; i++) {
      const auto* control = static_cast<const TextControl*>(main->Controls[i]);
      if (control == nullptr) continue;
      auto handle = reinterpret_cast<EFI_HII_HANDLE>(control->Record.HiiHandle);
      const EFI_STRING_ID id = GetIfrPromptStringId(control->Record.QuestionOp);
      CHAR16* shown = GetStringInCurrentLanguage(handle, id, nullptr);
      found = shown != nullptr && std::u16string(reinterpret_cast<char16_t*>(shown)) == prompt;
      if (shown != nullptr) PlatformServices.BootServices->FreePool(shown);
      if (found) SetStringForLanguage(handle, id, u"en-US", reinterpret_cast<const CHAR16*>(text.c_str()));
    }
  });
  ASSERT_TRUE(found) << Narrow(prompt);
  host.RunKeys();
}
// Cells of a row, from Column on, Count of them.
std::string Cells(Host& host, unsigned row, unsigned column, unsigned count) {
  return Narrow(host.Row(row).substr(column, count));
}

class TextSetupTest : public ::testing::Test {
 protected:
  void OpenRecorder() {
    ASSERT_EQ(host.OpenAt(forms::HiiHandle(forms::Driver::Recorder), forms::kRecorderForm), EFI_SUCCESS);
  }
  void OpenLighting() { ASSERT_EQ(host.OpenAt(forms::HiiHandle(forms::Driver::Lighting), 1), EFI_SUCCESS); }
  // Selects the control and feeds the keys.
  void On(const std::u16string& prompt, const std::vector<std::u16string>& keys) {
    ASSERT_TRUE(host.SelectControl(prompt)) << Narrow(prompt) << "\n" << host.Screen();
    for (const std::u16string& key : keys) {
      if (key == u"<Up>")
        PressScan(kScanUp);
      else if (key == u"<Down>")
        PressScan(kScanDown);
      else if (key == u"<Esc>")
        PressScan(kScanEsc);
      else if (key == u"<F10>")
        PressScan(kScanF10);
      else if (key == u"<ShiftTab>")
        PressShiftTab();
      else
        Type(key);
    }
    host.RunKeys();
  }
  std::string Value(const std::u16string& prompt) { return Narrow(host.ValueOf(prompt)); }

  Host host;
};

TEST_F(TextSetupTest, PagesTabsAndSubmenus) {
  ASSERT_EQ(host.Open(), EFI_SUCCESS);
  std::string screen = host.Screen();
  EXPECT_NE(screen.find("Setup Menu  Board Values"), std::string::npos) << screen;
  EXPECT_EQ(host.SelectedPrompt(), u"My Favorites");
  EXPECT_NE(host.RowOf(u"Advanced"), -1);
  // The navigation help and the first control's help stand beside the controls.
  EXPECT_NE(screen.find("ESC: Exit"), std::string::npos);

  // Up on the first control wraps to the last, Down on the last back to the first.
  PressScan(kScanUp);
  host.RunKeys();
  EXPECT_EQ(host.SelectedPrompt(), u"Exit");
  PressScan(kScanDown);
  host.RunKeys();
  EXPECT_EQ(host.SelectedPrompt(), u"My Favorites");

  // The help frame shows the selected control's help.
  ASSERT_TRUE(host.SelectControl(u"Advanced"));
  PressChar(kEnter);
  host.RunKeys();
  EXPECT_EQ(host.SelectedPrompt(), u"CPU Configuration");
  EXPECT_NE(Narrow(host.Row(3)).find("Processor features."), std::string::npos) << host.Screen();
  PressScan(kScanEsc);
  host.RunKeys();

  // Enter on a submenu opens its page; Esc goes back to the page it came from.
  ASSERT_TRUE(host.SelectControl(u"Advanced"));
  PressChar(kEnter);
  host.RunKeys();
  EXPECT_NE(host.RowOf(u"SVM Mode"), -1) << host.Screen();
  EXPECT_EQ(host.RowOf(u"My Favorites"), -1);
  ASSERT_TRUE(host.SelectControl(u"\u25BA USB Configuration") || host.SelectControl(u"USB Configuration"));
  PressChar(kEnter);
  host.RunKeys();
  EXPECT_EQ(host.RowOf(u"SVM Mode"), -1) << host.Screen();
  PressScan(kScanEsc);
  host.RunKeys();
  EXPECT_NE(host.RowOf(u"SVM Mode"), -1) << host.Screen();
  PressScan(kScanEsc);
  host.RunKeys();
  EXPECT_NE(host.RowOf(u"Advanced"), -1) << host.Screen();

  // Right and Left switch between the top-level pages on the tabs.
  ASSERT_TRUE(host.SelectTab(u"Board Values"));
  EXPECT_EQ(host.RowOf(u"Advanced"), -1) << host.Screen();
  PressScan(kScanLeft);
  host.RunKeys();
  EXPECT_NE(host.RowOf(u"Advanced"), -1) << host.Screen();
  EXPECT_EQ(host.application()->ExitResult, TextExitNone);

  // Esc on a top-level page asks, then leaves the setup without saving.
  PressScan(kScanEsc);
  PressScan(kScanRight);  // No
  PressChar(kEnter);
  host.RunKeys();
  EXPECT_EQ(host.application()->ExitResult, TextExitNone) << host.Screen();
  PressScan(kScanEsc);
  PressChar(kEnter);  // Yes
  host.RunKeys();
  EXPECT_EQ(host.application()->ExitResult, TextExitDiscarded);
}

TEST_F(TextSetupTest, ShowsEachKindOfControl) {
  OpenRecorder();
  struct Case {
    std::u16string prompt;
    std::string value;
  } cases[] = {
      {u"Choice", "[First]"},    {u"Number", "0"},
      {u"Switch", "[Disabled]"}, {u"Day", "[Tuesday 00/00/0000]"},  // a date of zeros still names a weekday
      {u"Hour", "[00:00:00]"},   {u"Order", "[Item 1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(c.prompt), c.value) << Narrow(c.prompt) << "\n" << host.Screen();
  // Every option of the ordered list has a row of its own.
  const int order = host.RowOf(u"Order");
  ASSERT_GE(order, 0);
  for (int i = 1; i < 4; i++)
    EXPECT_NE(Narrow(host.Row(order + i)).find("[Item " + std::to_string(i + 1) + "]"), std::string::npos);
  EXPECT_NE(host.Row(order + 4).find(u"\u25BA Details"), std::u16string::npos) << Narrow(host.Row(order + 4));
}

TEST_F(TextSetupTest, ChangesEveryKindOfValueAndSavesIt) {
  OpenRecorder();
  On(u"Choice", {u"+"});
  EXPECT_EQ(Value(u"Choice"), "[Second]");
  // Enter opens the option list; Down and Enter choose the next option.
  On(u"Choice", {u"\r"});
  EXPECT_NE(host.Screen().find("Third"), std::string::npos);
  On(u"Choice", {u"<Down>", u"\r"});
  EXPECT_EQ(Value(u"Choice"), "[Third]") << host.Screen();
  On(u"Switch", {u"+"});
  EXPECT_EQ(Value(u"Switch"), "[Enabled]");
  On(u"Number", {u"742", u"\r"});
  EXPECT_EQ(Value(u"Number"), "742");
  On(u"Text", {u"\r", u"abc", u"\r"});
  EXPECT_EQ(Value(u"Text"), "abc") << host.Screen();
  // Digits go into the current field; Enter takes them and moves to the next field.
  On(u"Day", {u"12", u"\r", u"25", u"\r", u"2030", u"\r"});
  EXPECT_EQ(Value(u"Day"), "[Wednesday 12/25/2030]") << host.Screen();
  On(u"Hour", {u"13", u"\r", u"45", u"\r", u"30", u"\r"});
  EXPECT_EQ(Value(u"Hour"), "[13:45:30]");
  // Enter opens the order; the second item moves up with + and Enter closes the list.
  On(u"Order", {u"\r", u"<Down>", u"+", u"\r"});
  const int order = host.RowOf(u"Order");
  ASSERT_GE(order, 0);
  EXPECT_EQ(Value(u"Order"), "[Item 2]") << host.Screen();
  EXPECT_NE(Narrow(host.Row(order + 1)).find("[Item 1]"), std::string::npos);

  // Nothing is in storage before the save.
  const std::vector<uint8_t> before = host.Variable(forms::kRecorderVariableName, forms::kRecorderVariableGuid);
  ASSERT_GE(before.size(), 20u);
  EXPECT_EQ(before[0], 0);
  // F10 asks; Enter (Yes) saves and leaves.
  PressScan(kScanF10);
  PressChar(kEnter);
  host.RunKeys();
  EXPECT_EQ(host.application()->ExitResult, TextExitSaved);

  const std::vector<uint8_t> data = forms::RecorderStore();
  ASSERT_GE(data.size(), 26u);
  EXPECT_EQ(data[0], 2);  // Third
  EXPECT_EQ(data[2] | (data[3] << 8), 742);
  EXPECT_EQ(data[4], 1);
  EXPECT_EQ(data[6], 'a');
  EXPECT_EQ(data[8], 'b');
  EXPECT_EQ(data[10], 'c');
  EXPECT_EQ(data[22] | (data[23] << 8), 2030);
  EXPECT_EQ(data[24], 12);
  EXPECT_EQ(data[25], 25);
  const std::vector<uint8_t> stored = host.Variable(forms::kRecorderVariableName, forms::kRecorderVariableGuid);
  ASSERT_GE(stored.size(), 20u);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 3), (std::vector<uint8_t>{13, 45, 30}));
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 16, stored.begin() + 20), (std::vector<uint8_t>{2, 1, 3, 4}));
}

TEST_F(TextSetupTest, NumericEntryInEachBase) {
  OpenLighting();
  struct Case {
    std::u16string prompt;
    std::vector<std::u16string> keys;
    std::string shown;
    bool refused;  // an "Invalid Input Range" box came (and was closed with Enter)
  } cases[] = {
      {u"Brightness", {u"55", u"\r"}, "55", false},
      {u"Brightness", {u"+"}, "60", false},                  // step 5
      {u"Brightness", {u"100", u"\r", u"+"}, "100", false},  // + at the maximum does nothing
      {u"Brightness", {u"-"}, "95", false},
      {u"Brightness", {u"101", u"\r", u"\r"}, "95", true},   // above the maximum
      {u"Brightness", {u"9999", u"\r", u"\r"}, "95", true},  // the typed text stops at 4 characters
      {u"Brightness", {u"3a7", u"\r"}, "37", false},         // a decimal number takes no letters
      {u"Brightness", {u"4", u"<Esc>"}, "37", false},        // Esc gives the typed digits up
      {u"Brightness", {u"\b\b", u"\r"}, "0", false},         // an emptied text stores the minimum
      {u"Color", {u"AbCdEf", u"\r"}, "abcdef", false},
      {u"Color", {u"1000000", u"\r", u"\r"}, "abcdef", true},  // above 0xFFFFFF
      {u"Color", {u"fg", u"\r"}, "f", false},
      {u"Color", {u"12", u"<Up>"}, "12", false},  // moving away takes the typed number
  };
  for (const Case& c : cases) {
    On(c.prompt, c.keys);
    EXPECT_EQ(Value(c.prompt), c.shown) << Narrow(c.prompt) << " after " << Narrow(c.keys[0]) << "\n" << host.Screen();
  }
}

TEST_F(TextSetupTest, DateAndTimeFields) {
  OpenRecorder();
  // Each row goes on from the state the one before it left.
  struct Case {
    std::u16string prompt;
    std::vector<std::u16string> keys;
    std::string shown;
  } cases[] = {
      {u"Hour", {u"-"}, "[23:00:00]"},                           // the hour wraps below 0
      {u"Hour", {u"+"}, "[00:00:00]"},                           // and above 23
      {u"Hour", {u"7", u"\r"}, "[07:00:00]"},                    // Enter takes the digits and moves to the minute
      {u"Hour", {u"-"}, "[07:59:00]"},                           // the minute wraps below 0
      {u"Hour", {u"\t", u"+"}, "[07:59:01]"},                    // Tab moves to the second
      {u"Hour", {u"\t", u"123", u"\r"}, "[23:59:01]"},           // 7, then 71, 12, 23
      {u"Hour", {u"<ShiftTab>", u"5", u"<Esc>"}, "[23:59:01]"},  // Esc drops typed digits
      {u"Day", {u"12", u"\r", u"31", u"\r", u"2030", u"\r"}, "[Tuesday 12/31/2030]"},
      {u"Day", {u"\t", u"+"}, "[Sunday 12/01/2030]"},           // day 31 wraps to 1
      {u"Day", {u"<ShiftTab>", u"+"}, "[Tuesday 01/01/2030]"},  // month 12 wraps to 1
      {u"Day", {u"\t", u"\t", u"-"}, "[Monday 01/01/2029]"},
  };
  for (const Case& c : cases) {
    On(c.prompt, c.keys);
    std::string keys;
    for (const std::u16string& k : c.keys) keys += Narrow(k) + " ";
    EXPECT_EQ(Value(c.prompt), c.shown) << Narrow(c.prompt) << " after " << keys << "\n" << host.Screen();
  }
  // A control that gets the focus back starts on its first field.
  On(u"Choice", {});
  On(u"Hour", {u"+"});
  EXPECT_EQ(Value(u"Hour"), "[00:59:01]");
}

// What the recorder's storage holds for the date (its data bytes 22..25) and the time (its
// variable's bytes 0..2), taken by the setup as on a discard.
void StoreDateAndTime(Host& host, UINT16 year, UINT8 month, UINT8 day, UINT8 hour, UINT8 minute, UINT8 second) {
  std::vector<uint8_t>& data = forms::RecorderStore();
  ASSERT_GE(data.size(), 26u);
  data[22] = static_cast<uint8_t>(year);
  data[23] = static_cast<uint8_t>(year >> 8);
  data[24] = month;
  data[25] = day;
  std::vector<uint8_t> value = host.Variable(forms::kRecorderVariableName, forms::kRecorderVariableGuid);
  ASSERT_GE(value.size(), 3u);
  value[0] = hour;
  value[1] = minute;
  value[2] = second;
  host.Boot([&] {
    ASSERT_EQ(
        PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(forms::kRecorderVariableName),
                                                      const_cast<EFI_GUID*>(&forms::kRecorderVariableGuid),
                                                      forms::kRecorderVariableAttributes, value.size(), value.data()),
        EFI_SUCCESS);
    ASSERT_EQ(TextExitActions.DiscardChanges(), EFI_SUCCESS);
  });
}

// The date as the control shows it, without the day of the week.
std::string ShownDate(const std::string& value) {
  const size_t blank = value.rfind(' ');
  return blank == std::string::npos ? value : value.substr(blank + 1);
}

TEST_F(TextSetupTest, StepsOfAStoredDateKeepADayOfTheCalendar) {
  OpenRecorder();
  struct Case {
    UINT16 year;
    UINT8 month, day;
    std::vector<std::u16string> keys;  // from the month field
    std::string shown;
  } cases[] = {
      {2023, 2, 30, {u"\t", u"+"}, "02/01/2023]"},         // a day past the month's end goes up to 1
      {2024, 2, 30, {u"\t", u"-"}, "02/29/2024]"},         // and down to its last day
      {2023, 2, 28, {u"\t", u"+"}, "02/01/2023]"},         // February's last day wraps to 1
      {2024, 2, 28, {u"\t", u"+"}, "02/29/2024]"},         // except in a leap year
      {2023, 2, 1, {u"\t", u"-"}, "02/28/2023]"},          // 1 wraps to the month's last day
      {2000, 2, 1, {u"\t", u"-"}, "02/29/2000]"},          // a leap year of a fourth century
      {2100, 2, 1, {u"\t", u"-"}, "02/28/2100]"},          // not one of another century
      {2023, 4, 31, {u"\t", u"+"}, "04/01/2023]"},         // a month of 30 days
      {2023, 12, 31, {u"\t", u"+"}, "12/01/2023]"},        // and one of 31
      {2023, 1, 31, {u"+"}, "02/28/2023]"},                // the month steps into a shorter one
      {2024, 3, 31, {u"-"}, "02/29/2024]"},                //
      {2024, 2, 29, {u"\t", u"\t", u"+"}, "02/28/2025]"},  // the year steps out of a leap year
  };
  for (const Case& c : cases) {
    StoreDateAndTime(host, c.year, c.month, c.day, 12, 0, 0);
    // A control that gets the focus starts on its first field.
    On(u"Choice", {});
    On(u"Day", c.keys);
    std::string keys;
    for (const std::u16string& k : c.keys) keys += Narrow(k) + " ";
    EXPECT_EQ(ShownDate(Value(u"Day")), c.shown)
        << c.year << "-" << int(c.month) << "-" << int(c.day) << " after " << keys << "\n"
        << host.Screen();
  }
  // What the control shows is what the save stores.
  PressScan(kScanF10);
  PressChar(kEnter);
  host.RunKeys();
  ASSERT_EQ(host.application()->ExitResult, TextExitSaved);
  const std::vector<uint8_t>& data = forms::RecorderStore();
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 22, data.begin() + 26), (std::vector<uint8_t>{0xE9, 0x07, 2, 28}));
}

TEST_F(TextSetupTest, FieldsAboveTheirRangeShowNoDigitsOfTheirs) {
  OpenRecorder();
  struct Case {
    UINT16 year;
    UINT8 month, day, hour, minute, second;
    std::string date, time;
  } cases[] = {
      {65535, 255, 255, 255, 255, 255, "?\?/?\?/????]", "[??:??:??]"},
      {10000, 13, 32, 24, 60, 60, "?\?/?\?/????]", "[??:??:??]"},
      {9999, 12, 31, 23, 59, 59, "12/31/9999]", "[23:59:59]"},
      {2026, 0, 0, 0, 0, 0, "00/00/2026]", "[00:00:00]"},
      {2026, 12, 99, 99, 7, 99, "12/?\?/2026]", "[??:07:??]"},
  };
  for (const Case& c : cases) {
    StoreDateAndTime(host, c.year, c.month, c.day, c.hour, c.minute, c.second);
    host.RunKeys();
    EXPECT_EQ(ShownDate(Value(u"Day")), c.date) << c.year << "-" << int(c.month) << "-" << int(c.day);
    EXPECT_EQ(Value(u"Hour"), c.time) << int(c.hour) << ":" << int(c.minute) << ":" << int(c.second);
  }
}

TEST_F(TextSetupTest, OrderedListFollowsTheStoredOrder) {
  OpenRecorder();
  // An order stored as 3, 1, 2, 4 shows in that order; moving the second up stores 1, 3, 2, 4.
  std::vector<uint8_t> value = host.Variable(forms::kRecorderVariableName, forms::kRecorderVariableGuid);
  ASSERT_GE(value.size(), 20u);
  const uint8_t order[] = {3, 1, 2, 4};
  memcpy(value.data() + 16, order, sizeof order);
  host.Boot([&] {
    ASSERT_EQ(
        PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(forms::kRecorderVariableName),
                                                      const_cast<EFI_GUID*>(&forms::kRecorderVariableGuid),
                                                      forms::kRecorderVariableAttributes, value.size(), value.data()),
        EFI_SUCCESS);
    // The setup takes storage's values again, as on a discard.
    ASSERT_EQ(TextExitActions.DiscardChanges(), EFI_SUCCESS);
  });
  On(u"Choice", {u"<Down>"});
  const int row = host.RowOf(u"Order");
  ASSERT_GE(row, 0);
  std::vector<std::string> shown;
  for (int i = 0; i < 4; i++) shown.push_back(Narrow(host.Row(row + i)).substr(40, 8));
  EXPECT_EQ(shown, (std::vector<std::string>{"[Item 3]", "[Item 1]", "[Item 2]", "[Item 4]"})) << host.Screen();
  On(u"Order", {u"\r", u"<Down>", u"+", u"\r"});
  shown.clear();
  for (int i = 0; i < 4; i++) shown.push_back(Narrow(host.Row(row + i)).substr(40, 8));
  EXPECT_EQ(shown, (std::vector<std::string>{"[Item 1]", "[Item 3]", "[Item 2]", "[Item 4]"})) << host.Screen();
  // - moves the chosen item down; Esc closes the list, which keeps the new order too.
  On(u"Order", {u"\r", u"-", u"-", u"<Esc>"});
  shown.clear();
  for (int i = 0; i < 4; i++) shown.push_back(Narrow(host.Row(row + i)).substr(40, 8));
  EXPECT_EQ(shown, (std::vector<std::string>{"[Item 3]", "[Item 2]", "[Item 1]", "[Item 4]"})) << host.Screen();
}

// The boot order's positions as an order page shows them: one one-of question per position whose
// choices are every boot option and "Disabled", stored in the cached "BootOrder"; the controls are
// added to the page shown, prompts "Boot Option #1" to "#4".
void AddBootOrderPositions(Host& host, std::vector<SetupControlRecord>& records, std::vector<tools::Bytes>& ops) {
  host.Boot([&] {
    sim::ConnectAllControllers();
    ScanBootOptions();
    ASSERT_EQ(BootOptionCount, 4u);
    TextFrame* main = CurrentPageFrame(host.application(), TextFrameMain);
    ASSERT_NE(main, nullptr);
    records.resize(4);
    ops.resize(4);
    for (UINT16 position = 0; position < 4; ++position) {
      const std::u16string prompt = u"Boot Option #" + std::u16string(1, static_cast<char16_t>(u'1' + position));
      const EFI_STRING_ID id =
          NewStringInAllLanguages(DriverHiiHandle, reinterpret_cast<const CHAR16*>(prompt.c_str()));
      tools::IfrBuilder ifr;
      ifr.OneOf({.prompt = id,
                 .help = id,
                 .questionId = static_cast<UINT16>(0x700 + position),
                 .varStoreId = 1,
                 .varStoreInfo = static_cast<UINT16>(2 * position)},
                EFI_IFR_NUMERIC_SIZE_2);
      ifr.OneOfOption(id, 0, tools::IfrValue::U16(0));
      ifr.End();
      ops[position] = ifr.Ops();
      SetupControlRecord& record = records[position];
      record = {};
      record.HiiHandle = reinterpret_cast<UINT64>(DriverHiiHandle);
      record.VariableIndex = kVarBootOrder;
      record.ControlType = kControlOneOf;
      record.Flags = kControlFlagParsed;
      record.QuestionOp = ops[position].data();
      ASSERT_EQ(BuildBootOrderList(&record, position), EFI_SUCCESS);
      ASSERT_EQ(AddControlToFrame(main, &record), EFI_SUCCESS);
    }
  });
  host.RunKeys();
}

std::vector<UINT16> CachedBootOrder(Host& host) {
  std::vector<UINT16> order;
  host.Boot([&] {
    const VariableCacheEntry& entry = VariableCache[kVarBootOrder];
    for (UINTN i = 0; i + 1 < entry.Size; i += 2)
      order.push_back(static_cast<UINT16>(entry.Buffer[i] | (entry.Buffer[i + 1] << 8)));
  });
  return order;
}

TEST_F(TextSetupTest, PlusAndMinusOnABootOrderPositionMoveItsOption) {
  OpenRecorder();
  std::vector<SetupControlRecord> records;
  std::vector<tools::Bytes> ops;
  AddBootOrderPositions(host, records, ops);
  ASSERT_FALSE(HasFailure()) << host.Screen();
  const std::vector<UINT16> first = CachedBootOrder(host);
  ASSERT_EQ(first, (std::vector<UINT16>{0, 1, 2, 3}));
  UINT16 marker = 0;
  host.Boot([&] { marker = BootDisabledMarker; });
  const UINT16 M = marker;
  auto prompt = [](int position) {
    return u"Boot Option #" + std::u16string(1, static_cast<char16_t>(u'1' + position));
  };
  // Each option's name as its position shows it now.
  std::vector<std::string> names;
  for (int p = 0; p < 4; ++p) names.push_back(Value(prompt(p)));
  ASSERT_EQ(names.size(), 4u);
  EXPECT_NE(names[0], names[1]) << host.Screen();

  struct Case {
    const char* what;
    std::vector<UINT16> cached;
    int position;
    const char16_t* key;
    std::vector<UINT16> expected;
  };
  const Case cases[] = {
      {"+ moves the second option up", {0, 1, 2, 3}, 1, u"+", {1, 0, 2, 3}},
      {"- moves the second option down", {0, 1, 2, 3}, 1, u"-", {0, 2, 1, 3}},
      {"+ on the first position leaves the order", {0, 1, 2, 3}, 0, u"+", {0, 1, 2, 3}},
      {"- on the last position leaves the order", {0, 1, 2, 3}, 3, u"-", {0, 1, 2, 3}},
      {"- before a disabled position leaves the order", {0, 1, 2, M}, 2, u"-", {0, 1, 2, M}},
      {"a disabled position stays put", {0, 1, 2, M}, 3, u"+", {0, 1, 2, M}},
      {"+ after an option disabled in place does not disable the option", {0, M, 2, 3}, 2, u"+", {0, M, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.Boot([&] {
      VariableCacheEntry& entry = VariableCache[kVarBootOrder];
      ASSERT_EQ(entry.Size, 2 * c.cached.size());
      for (size_t i = 0; i < c.cached.size(); ++i) {
        entry.Buffer[2 * i] = static_cast<UINT8>(c.cached[i]);
        entry.Buffer[2 * i + 1] = static_cast<UINT8>(c.cached[i] >> 8);
      }
    });
    host.RunKeys();
    On(prompt(c.position), {c.key});
    EXPECT_EQ(CachedBootOrder(host), c.expected);
    for (int p = 0; p < 4; ++p) {
      const std::string shown = c.expected[p] == M ? "[Disabled]" : names[c.expected[p]];
      EXPECT_EQ(Value(prompt(p)), shown) << "position " << p << "\n" << host.Screen();
    }
  }

  // The moved order is what the save writes.
  host.Boot([&] {
    const UINT8 order[] = {0, 0, 1, 0, 2, 0, 3, 0};
    memcpy(VariableCache[kVarBootOrder].Buffer, order, sizeof order);
  });
  On(prompt(2), {u"+"});
  PressScan(kScanF10);
  PressChar(kEnter);
  host.RunKeys();
  EXPECT_EQ(host.application()->ExitResult, TextExitSaved);
  EXPECT_EQ(host.Variable(u"BootOrder", gEfiGlobalVariableGuid), (std::vector<uint8_t>{0, 0, 2, 0, 1, 0, 3, 0}));
}

TEST_F(TextSetupTest, DriverCallbacksSeeEachChange) {
  OpenRecorder();
  forms::RecorderLog().clear();
  On(u"Choice", {u"+"});
  On(u"Number", {u"12", u"\r"});
  // An action has no value: Enter on it calls its driver back.
  On(u"Run", {u"\r"});
  std::vector<EFI_QUESTION_ID> changed;
  for (const forms::CallbackRecord& call : forms::RecorderLog()) {
    if (call.action == EFI_BROWSER_ACTION_CHANGING) changed.push_back(call.question);
  }
  EXPECT_EQ(changed,
            (std::vector<EFI_QUESTION_ID>{forms::kRecorderOneOf, forms::kRecorderNumeric, forms::kRecorderAction}));
}

TEST_F(TextSetupTest, FunctionKeysAndHelp) {
  OpenRecorder();
  // F2 asks before it gives every changed value back as storage holds it.
  On(u"Choice", {u"+"});
  ASSERT_EQ(Value(u"Choice"), "[Second]");
  PressScan(0x0C);  // F2, then Yes
  PressChar(kEnter);
  host.RunKeys();
  EXPECT_EQ(Value(u"Choice"), "[First]") << host.Screen();
  // F1 shows the general help until Enter.
  PressScan(0x0B);
  PressChar(kEnter);
  host.RunKeys();
  EXPECT_EQ(host.application()->ExitResult, TextExitNone);
  EXPECT_EQ(Value(u"Choice"), "[First]");
  // A key the pages do not use changes nothing.
  PressScan(0x11);  // F7: the graphical setup's
  host.RunKeys();
  EXPECT_EQ(host.application()->ExitResult, TextExitNone);
}

TEST_F(TextSetupTest, ALongPageScrollsWithABar) {
  host.Boot([] {
    for (int i = 0; i < 30; i++) ASSERT_EQ(forms::DynamicAddItem(), EFI_SUCCESS);
  });
  ASSERT_EQ(host.OpenAt(forms::HiiHandle(forms::Driver::Dynamic), 1), EFI_SUCCESS);
  // The main frame shows 25 rows (its last row stays free); the bar stands right of it.
  const unsigned barColumn = 65;
  auto cell = [&](unsigned row) { return host.Row(row)[barColumn]; };
  auto visible = [&](const std::string& name) { return host.Screen().find(" " + name + " ") != std::string::npos; };
  // Two actions, then the devices.
  EXPECT_TRUE(visible("Device 23")) << host.Screen();
  EXPECT_FALSE(visible("Device 24"));
  EXPECT_EQ(cell(3), u'\u25B2');
  EXPECT_EQ(cell(27), u'\u25BC');
  EXPECT_EQ(cell(4), u'\u2588');  // the thumb at the top
  EXPECT_EQ(cell(26), u'\u2591');
  EXPECT_EQ(host.Row(28)[barColumn], u' ');

  struct Case {
    UINT16 scan;
    std::string selected, shown, hidden;
  } cases[] = {
      {kScanEnd, "Device 31", "Device 31", "Device 6 "},
      {kScanHome, "Add a Device", "Device 1 ", "Device 24"},
      {kScanUp, "Device 31", "Device 31", "Device 6 "},       // Up on the first wraps to the last
      {kScanDown, "Add a Device", "Device 1 ", "Device 24"},  // and Down on the last to the first
      {kScanPageDown, "Device 24", "Device 24", "Add a Device"},
      {kScanPageUp, "Add a Device", "Device 1 ", "Device 24"},
  };
  for (const Case& c : cases) {
    PressScan(c.scan);
    host.RunKeys();
    EXPECT_EQ(Narrow(host.SelectedPrompt()), c.selected) << "scan " << c.scan << "\n" << host.Screen();
    EXPECT_NE(host.Screen().find(c.shown), std::string::npos) << "scan " << c.scan;
    EXPECT_EQ(host.Screen().find(" " + c.hidden), std::string::npos) << "scan " << c.scan << "\n" << host.Screen();
  }
}

TEST(TextSetupWrapTest, LongPromptsWrapOverTheirControlsRows) {
  // Controls stand from column 3 on, values from column 40; a prompt wraps in the 35 cells before
  // the value, a submenu's over the control's width with its arrow in the indent of its first row.
  struct Case {
    const char* what;
    bool recorder;
    std::u16string prompt, text;
    bool arrow;
    std::string firstRow, secondRow;  // cells from column 3 on
    std::u16string next;              // the control below, pushed down one row
  } cases[] = {
      {"one-of", true, u"Choice", u"A choice whose prompt is far too long to stand on one row", false,
       "A choice whose prompt is far too     [First]", "long to stand on one row", u"Number"},
      {"submenu", false, u"Advanced",
       u"Advanced settings of the processor, the chipset, the storage and the onboard devices of this board", true,
       "Advanced settings of the processor, the chipset, the  ", "storage and the onboard devices of this board",
       u"Monitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    if (c.recorder)
      ASSERT_EQ(host.OpenAt(forms::HiiHandle(forms::Driver::Recorder), forms::kRecorderForm), EFI_SUCCESS);
    else
      ASSERT_EQ(host.Open(), EFI_SUCCESS);
    const int row = host.RowOf(c.prompt);
    ASSERT_GE(row, 0) << host.Screen();
    ASSERT_EQ(host.RowOf(c.next), row + 1) << host.Screen();
    Reword(host, c.prompt, c.text);
    EXPECT_EQ(Cells(host, row, 3, static_cast<unsigned>(c.firstRow.size())), c.firstRow) << host.Screen();
    EXPECT_EQ(Cells(host, row + 1, 3, static_cast<unsigned>(c.secondRow.size())), c.secondRow) << host.Screen();
    EXPECT_EQ(host.Row(row)[1], c.arrow ? u'\u25BA' : u' ');
    EXPECT_EQ(host.Row(row + 1)[1], u' ');
    EXPECT_EQ(host.RowOf(c.next), row + 2) << host.Screen();
  }
}

TEST_F(TextSetupTest, TabsBeyondTheRowShowInGroupsWithArrows) {
  ASSERT_EQ(host.Open(), EFI_SUCCESS);
  // Every tab's title longer than half the 100-column row: one tab to a group.
  unsigned tabs = 0;
  host.Boot([&] {
    TextApplication* app = host.application();
    for (UINT32 i = 0; i < app->PageCount; i++) {
      TextPage* page = app->Pages[i];
      if (page == nullptr || page->ParentPageId != 0 || page->TitleStringId == 0) continue;
      const std::u16string text = u"A tab whose title is long enough to fill more than half of the row " +
                                  std::u16string(1, u'A' + static_cast<char16_t>(tabs % 26));
      SetStringForLanguage(reinterpret_cast<EFI_HII_HANDLE>(page->HiiHandle), page->TitleStringId, u"en-US",
                           reinterpret_cast<const CHAR16*>(text.c_str()));
      tabs++;
    }
  });
  ASSERT_GE(tabs, 2u) << "the demo board needs more than one group of tabs";
  host.RunKeys();
  // The first group: no arrow before it, ► after it.
  EXPECT_EQ(host.Row(1)[0], u' ') << host.Screen();
  EXPECT_EQ(host.Row(1)[99], u'\u25BA') << host.Screen();
  EXPECT_NE(Narrow(host.Row(1)).find(" A tab whose title is long enough to fill more than half of the row A "),
            std::string::npos);
  // Left from the first tab goes to the last: its group has ◄ before it and nothing after it.
  PressScan(kScanLeft);
  host.RunKeys();
  EXPECT_EQ(host.Row(1)[0], u'\u25C4') << host.Screen();
  EXPECT_EQ(host.Row(1)[99], u' ') << host.Screen();
  // The shown tab of the last group is the current one.
  const std::u16string last = u" A tab whose title is long enough to fill more than half of the row ";
  const size_t at = host.Row(1).find(last);
  ASSERT_NE(at, std::u16string::npos) << host.Screen();
  EXPECT_EQ(hosted::console::CellAt(static_cast<unsigned>(at) + 1, 1).attribute, 0x71);
  // Right wraps back to the first group.
  PressScan(kScanRight);
  host.RunKeys();
  EXPECT_EQ(host.Row(1)[0], u' ') << host.Screen();
  EXPECT_EQ(host.Row(1)[99], u'\u25BA');
}

TEST_F(TextSetupTest, TitleAndVersionLinesAreFilledIn) {
  ASSERT_EQ(host.Open(), EFI_SUCCESS);
  const std::string title = Narrow(host.Row(0));
  const std::string status = Narrow(host.Row(30));
  EXPECT_NE(title.find("Setup Utility - Copyright (C) 2019"), std::string::npos) << title;
  const size_t version = status.find("Version ");
  ASSERT_NE(version, std::string::npos) << status;
  // The board's version, in the line's own shape: "Version M.mm.bbbb. Copyright (C) yyyy".
  const std::string line = status.substr(version, 37);
  EXPECT_EQ(line.find('%'), std::string::npos) << status;
  EXPECT_EQ(line.substr(9, 1), ".");
  EXPECT_EQ(line.substr(12, 1), ".");
  EXPECT_EQ(line.substr(17, 16), ". Copyright (C) ");
  for (size_t at : {8u, 10u, 11u, 13u, 14u, 15u, 16u, 33u, 34u, 35u, 36u})
    EXPECT_TRUE(line[at] >= '0' && line[at] <= '9') << line;
  // Centred: as many blanks before as after (within one).
  const size_t lead = title.find_first_not_of(' ');
  const size_t trail = title.size() - 1 - title.find_last_not_of(' ');
  EXPECT_LE(lead > trail ? lead - trail : trail - lead, 1u) << title;
}

TEST_F(TextSetupTest, TheExitPageListsItsSixItems) {
  ASSERT_EQ(host.OpenExitPage(forms::HiiHandle(forms::Driver::Recorder)), EFI_SUCCESS);
  struct Item {
    std::u16string prompt;
    std::string help;
  } items[] = {
      {u"Load Fail-Safe Defaults", "Load Fail-Safe Defaults"},
      {u"Load Optimized Defaults", "Load Optimized Defaults"},
      {u"Save & Exit Setup", "Save Data to NVRAM"},
      {u"Exit Without Saving", "Abandon all Data"},
      {u"Save & reset", "Save Data to NVRAM"},
      {u"Reset Without Saving", "Abandon all Data"},
  };
  const int first = host.RowOf(items[0].prompt);
  ASSERT_EQ(first, 3) << host.Screen();
  for (size_t i = 0; i < std::size(items); i++) {
    SCOPED_TRACE(Narrow(items[i].prompt));
    EXPECT_EQ(host.RowOf(items[i].prompt), first + static_cast<int>(i)) << host.Screen();
    ASSERT_TRUE(host.SelectControl(items[i].prompt)) << host.Screen();
    EXPECT_NE(Cells(host, 3, 67, 32).find(items[i].help), std::string::npos) << host.Screen();
  }
  // Nothing of the form's own controls.
  EXPECT_EQ(host.RowOf(u"Choice"), -1);
  // Leaving without saving asks first: No stays, Yes leaves.
  ASSERT_TRUE(host.SelectControl(u"Exit Without Saving"));
  PressChar(kEnter);
  PressScan(kScanRight);  // No
  PressChar(kEnter);
  host.RunKeys();
  EXPECT_EQ(host.application()->ExitResult, TextExitNone) << host.Screen();
  PressChar(kEnter);
  PressChar(kEnter);  // Yes
  host.RunKeys();
  EXPECT_EQ(host.application()->ExitResult, TextExitDiscarded) << host.Screen();
}

TEST(TextSetupLayoutTest, AConsoleWithout100ColumnsGetsThe80ColumnLayout) {
  // The console's modes are fixed when the boot starts.
  hosted::console::Config().offer100x31 = false;
  Host host;
  const EFI_STATUS opened = host.Open();
  hosted::console::Config().offer100x31 = true;
  ASSERT_EQ(opened, EFI_SUCCESS);
  ASSERT_TRUE(host.SelectControl(u"Advanced"));
  PressChar(kEnter);
  host.RunKeys();
  // Values from column 1 + 2 + 24 on; the help frames from column 54 on; nothing past 80.
  const int row = host.RowOf(u"SVM Mode");
  ASSERT_GE(row, 0) << host.Screen();
  EXPECT_EQ(Narrow(host.Row(row)).substr(27, 9), "[Enabled]") << host.Screen();
  const std::string screen = host.Screen();
  const size_t help = screen.find("Enter: Select");
  ASSERT_NE(help, std::string::npos);
  EXPECT_EQ(Narrow(host.Row(15)).find("Enter: Select"), 55u) << screen;
  for (unsigned r = 0; r < 24; r++) EXPECT_LE(host.Row(r).find_last_not_of(u' ') + 1, 80u);
}

}  // namespace

// The control record of a question, found by its package list and id over every page of the
// forms model (inside the boot); null when none.
SetupControlRecord* FindQuestion(EFI_HII_HANDLE handle, EFI_QUESTION_ID question) {
  for (UINT32 page = 0; page < GetPageCount(); page++) {
    UINT32 count = 0;
    if (EFI_ERROR(GetPageControlCount(page, &count))) continue;
    for (UINT32 i = 0; i < count; i++) {
      SetupControlRecord* record = nullptr;
      if (EFI_ERROR(GetPageControl(page, i, &record)) || record == nullptr) continue;
      if (record->HiiHandle == reinterpret_cast<UINT64>(handle) && record->QuestionId == question) return record;
    }
  }
  return nullptr;
}

// The first byte of a question's value as the setup holds it (its value cache); -1 when none.
int CachedByte(Host& host, EFI_HII_HANDLE handle, EFI_QUESTION_ID question) {
  int value = -1;
  host.Boot([&] {
    SetupControlRecord* record = FindQuestion(handle, question);
    UINT8 byte = 0;
    if (record != nullptr &&
        !EFI_ERROR(GetCachedValue(record->VariableIndex,
                                  GetQuestionVarOffsetForHandle(record->QuestionOp, record->HiiHandle), 1, &byte,
                                  FALSE)))
      value = byte;
  });
  return value;
}

// Gives a question a new first byte in the value cache, as a change on its page would.
void SetCachedByte(Host& host, EFI_HII_HANDLE handle, EFI_QUESTION_ID question, UINT8 value) {
  host.Boot([&] {
    SetupControlRecord* record = FindQuestion(handle, question);
    ASSERT_NE(record, nullptr);
    SetCachedValue(record->VariableIndex, GetQuestionVarOffsetForHandle(record->QuestionOp, record->HiiHandle), 1,
                   &value);
  });
}

constexpr EFI_QUESTION_ID kLightingMode = 0x4001;
constexpr EFI_QUESTION_ID kLightingBrightness = 0x4002;

TEST_F(TextSetupTest, ExitPageItemsLoadDefaultsSaveAndReset) {
  const EFI_HII_HANDLE lighting = forms::HiiHandle(forms::Driver::Lighting);
  const EFI_HII_HANDLE recorder = forms::HiiHandle(forms::Driver::Recorder);
  ASSERT_EQ(host.OpenExitPage(recorder), EFI_SUCCESS);
  auto set = [&](EFI_HII_HANDLE handle, EFI_QUESTION_ID question, UINT8 value) {
    SetCachedByte(host, handle, question, value);
  };
  auto choose = [&](const std::u16string& item, bool yes) {
    ASSERT_TRUE(host.SelectControl(item)) << host.Screen();
    PressChar(kEnter);
    if (!yes) PressScan(kScanRight);
    PressChar(kEnter);
    host.RunKeys();
  };

  // The two defaults sets, each after its question: No keeps the values. Brightness has a
  // standard default only; Mode has both.
  set(lighting, kLightingMode, 2);
  set(lighting, kLightingBrightness, 15);
  choose(u"Load Optimized Defaults", false);
  EXPECT_EQ(CachedByte(host, lighting, kLightingBrightness), 15);
  choose(u"Load Optimized Defaults", true);
  EXPECT_EQ(CachedByte(host, lighting, kLightingBrightness), 80);
  EXPECT_EQ(CachedByte(host, lighting, kLightingMode), 1);
  set(lighting, kLightingMode, 2);
  choose(u"Load Fail-Safe Defaults", true);
  EXPECT_EQ(CachedByte(host, lighting, kLightingMode), 1);
  EXPECT_EQ(host.application()->ExitResult, TextExitNone);

  // Save & reset writes the values and asks for the reset at the end of setup.
  set(recorder, forms::kRecorderOneOf, 2);
  choose(u"Save & reset", false);
  EXPECT_EQ(host.application()->ExitResult, TextExitNone);
  EXPECT_EQ(forms::RecorderStore()[0], 0);
  choose(u"Save & reset", true);
  EXPECT_EQ(host.application()->ExitResult, TextExitSaved);
  EXPECT_EQ(forms::RecorderStore()[0], 2);
  EXPECT_TRUE(SaveResetRequested);
  EXPECT_EQ(ResetPendingFlag, 1);
}

TEST_F(TextSetupTest, ASaveThatLeavesAValueUnwrittenIsToldAndSetupStays) {
  const EFI_HII_HANDLE recorder = forms::HiiHandle(forms::Driver::Recorder);
  ASSERT_EQ(host.OpenExitPage(recorder), EFI_SUCCESS);
  host.Boot([] { msgboxhost::WatchScreenAtKeys(); });
  struct Case {
    const char* what;
    const char16_t* item;  // the exit item chosen with Enter; null: F10
  };
  const Case cases[] = {
      {"Save & Exit Setup", u"Save & Exit Setup"}, {"Save & reset", u"Save & reset"}, {"F10", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.item != nullptr) {
      ASSERT_TRUE(host.SelectControl(c.item)) << host.Screen();
      PressChar(kEnter);
    } else {
      PressScan(kScanF10);
    }
    hosted::variables::FailNextSet(EFI_DEVICE_ERROR, forms::kRecorderVariableName);
    const size_t shots = msgboxhost::ScreensAtKeys().size();
    PressChar(kEnter);  // Yes
    PressChar(kEnter);  // Ok to the failure
    host.RunKeys();
    bool told = false;
    for (size_t i = shots; i < msgboxhost::ScreensAtKeys().size(); ++i)
      told = told || msgboxhost::ScreensAtKeys()[i].find("Not every setting") != std::string::npos;
    EXPECT_TRUE(told) << host.Screen();
    EXPECT_EQ(host.application()->ExitResult, TextExitNone) << "setup stays";
    EXPECT_FALSE(SaveResetRequested);
  }
  // With storage working again the same save goes through.
  ASSERT_TRUE(host.SelectControl(u"Save & reset"));
  PressChar(kEnter);
  PressChar(kEnter);
  host.RunKeys();
  EXPECT_EQ(host.application()->ExitResult, TextExitSaved);
  EXPECT_TRUE(SaveResetRequested);
}

TEST_F(TextSetupTest, ResetWithoutSavingDropsTheChanges) {
  const EFI_HII_HANDLE recorder = forms::HiiHandle(forms::Driver::Recorder);
  ASSERT_EQ(host.OpenExitPage(recorder), EFI_SUCCESS);
  SetCachedByte(host, recorder, forms::kRecorderOneOf, 1);
  ASSERT_EQ(CachedByte(host, recorder, forms::kRecorderOneOf), 1);
  ASSERT_TRUE(host.SelectControl(u"Reset Without Saving"));
  PressChar(kEnter);
  PressChar(kEnter);  // Yes
  host.RunKeys();
  EXPECT_EQ(host.application()->ExitResult, TextExitDiscarded);
  EXPECT_EQ(CachedByte(host, recorder, forms::kRecorderOneOf), 0);
  EXPECT_EQ(forms::RecorderStore()[0], 0);
  EXPECT_EQ(ResetPendingFlag, 1);
}

// The navigation help's rows, 100 x 31 screen: its zone starts at row 16, the lines F1 to Esc are
// rows 20 to 24.
constexpr unsigned kHelpColumn = 70;
constexpr unsigned kHelpF1 = 20, kHelpF2 = 21, kHelpF3 = 22, kHelpF4 = 23, kHelpEsc = 24;

TEST_F(TextSetupTest, ClicksOnTheNavigationHelpAndTheMainFrame) {
  OpenLighting();
  const EFI_HII_HANDLE lighting = forms::HiiHandle(forms::Driver::Lighting);
  const int stored = CachedByte(host, lighting, kLightingBrightness);
  ASSERT_NE(stored, 15);
  On(u"Brightness", {u"15", u"\r"});
  ASSERT_EQ(Value(u"Brightness"), "15");
  // "F3: Optimized Defaults", answered Yes.
  PressChar(kEnter);
  host.Click(kHelpColumn, kHelpF3, kClickPlain);
  EXPECT_EQ(Value(u"Brightness"), "80") << host.Screen();
  // "F2: Previous Values": what storage holds.
  PressChar(kEnter);
  host.Click(kHelpColumn, kHelpF2, kClickEnter);
  EXPECT_EQ(CachedByte(host, lighting, kLightingBrightness), stored);
  // A click of a kind the zone does not take, and a plain click on the main frame, change nothing.
  On(u"Brightness", {u"25", u"\r"});
  host.Click(kHelpColumn, kHelpF3, kClickHeld);
  host.Click(10, 5, kClickPlain);
  EXPECT_EQ(Value(u"Brightness"), "25");
  EXPECT_EQ(host.application()->ExitResult, TextExitNone);
  // The Esc kind of click on the main frame asks to quit without saving: No stays.
  PressScan(kScanRight);
  PressChar(kEnter);
  host.Click(10, 5, kClickEsc);
  EXPECT_EQ(host.application()->ExitResult, TextExitNone) << host.Screen();
  // "F4: Save & Exit", answered Yes: saved, and the reset asked for.
  PressChar(kEnter);
  host.Click(kHelpColumn, kHelpF4, kClickPlain);
  EXPECT_EQ(host.application()->ExitResult, TextExitSaved);
  EXPECT_TRUE(SaveResetRequested);
}

TEST_F(TextSetupTest, ClicksOnTheHelpLinesOfASubPage) {
  OpenRecorder();
  // "ESC: Exit" on a page reached by a reference goes back to the page it came from.
  On(u"Details", {u"\r"});
  ASSERT_NE(host.RowOf(u"Level"), -1) << host.Screen();
  host.Click(kHelpColumn, kHelpEsc, kClickPlain);
  EXPECT_NE(host.RowOf(u"Choice"), -1) << host.Screen();
  // The Esc kind of click outside the zones does the same as Esc.
  On(u"Details", {u"\r"});
  host.Click(2, 30, kClickEsc);
  EXPECT_NE(host.RowOf(u"Choice"), -1) << host.Screen();
  // "F1: General Help" shows the help until Enter (the Enter does not reach the selected control,
  // whose option list would open).
  ASSERT_TRUE(host.SelectControl(u"Choice"));
  PressChar(kEnter);
  host.Click(kHelpColumn, kHelpF1, kClickPlain);
  EXPECT_EQ(host.application()->ExitResult, TextExitNone);
  const TextFrame* main = CurrentPageFrame(host.application(), TextFrameMain);
  EXPECT_EQ(static_cast<const TextControl*>(main->Controls[main->Selected])->Modified, 0) << host.Screen();
}

TEST_F(TextSetupTest, TheChosenItemOfAnOrderedListFollowsDrags) {
  OpenRecorder();
  On(u"Order", {u"\r"});  // the list opens on Item 1
  const auto* list = static_cast<const TextSelectionControl*>(
      static_cast<const VOID*>(CurrentPageFrame(host.application(), TextFrameMain)
                                   ->Controls[CurrentPageFrame(host.application(), TextFrameMain)->Selected]));
  ASSERT_NE(list->Popup, nullptr) << host.Screen();
  const TextControl& box = list->Popup->Popup.Control;
  const unsigned column = box.Column + 2;
  auto chosenRow = [&] { return box.Row + list->Popup->Selected - list->Popup->FirstVisible + 1u; };
  // A held click away from the chosen item starts nothing; on it, the drag starts.
  host.Click(column, chosenRow() + 2, kClickHeld);
  EXPECT_EQ(OrderedListDragging, 0);
  host.Click(column, chosenRow(), kClickHeld);
  EXPECT_EQ(OrderedListDragging, 1);
  // Below the item it moves down one row per click; above, up.
  host.Click(column, chosenRow() + 1, kClickHeld);
  host.Click(column, chosenRow() + 1, kClickHeld);
  host.Click(column, chosenRow() - 1, kClickHeld);
  // A plain click ends the drag: the item stays.
  host.Click(column, chosenRow() + 1, kClickPlain);
  EXPECT_EQ(OrderedListDragging, 0);
  host.Click(column, chosenRow() + 1, kClickHeld);
  PressChar(kEnter);
  host.RunKeys();
  const int row = host.RowOf(u"Order");
  ASSERT_GE(row, 0);
  std::vector<std::string> shown;
  for (int i = 0; i < 4; i++) shown.push_back(Narrow(host.Row(row + i)).substr(40, 8));
  EXPECT_EQ(shown, (std::vector<std::string>{"[Item 2]", "[Item 1]", "[Item 3]", "[Item 4]"})) << host.Screen();
  PressScan(kScanF10);
  PressChar(kEnter);
  host.RunKeys();
  const std::vector<uint8_t> stored = host.Variable(forms::kRecorderVariableName, forms::kRecorderVariableGuid);
  ASSERT_GE(stored.size(), 20u);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 16, stored.begin() + 20), (std::vector<uint8_t>{2, 1, 3, 4}));
}

TEST_F(TextSetupTest, PackageListsChangedByADriverReachThePagesBetweenActions) {
  OpenRecorder();
  const UINT32 pages = host.application()->PageCount;
  auto pagesOf = [&](EFI_HII_HANDLE handle) {
    unsigned count = 0;
    for (UINT32 i = 0; i < host.application()->PageCount; i++) {
      const TextPage* page = host.application()->Pages[i];
      if (page != nullptr && page->HiiHandle == reinterpret_cast<UINT64>(handle)) count++;
    }
    return count;
  };
  const EFI_HII_HANDLE dynamic = forms::HiiHandle(forms::Driver::Dynamic);
  const unsigned dynamicPages = pagesOf(dynamic);
  ASSERT_GT(dynamicPages, 0u);

  // A driver adds a form while a control edits: the change waits until the editing ends.
  On(u"Choice", {u"\r"});
  host.Boot([] { ASSERT_EQ(forms::DynamicAddItem(), EFI_SUCCESS); });
  EXPECT_TRUE(PackageNotifyBusy);
  On(u"Choice", {u"<Down>"});
  EXPECT_TRUE(PackageNotifyBusy);
  EXPECT_EQ(host.application()->PageCount, pages);
  On(u"Choice", {u"<Esc>"});
  // The next action applies it: the new form has its page, the page shown stays.
  PressChar(u'x');
  host.RunKeys();
  EXPECT_FALSE(PackageNotifyBusy);
  EXPECT_GT(host.application()->PageCount, pages);
  EXPECT_EQ(pagesOf(dynamic), dynamicPages + 1);
  EXPECT_NE(host.RowOf(u"Choice"), -1) << host.Screen();

  // The whole list goes: no page of it is left, and the pages still work.
  host.Boot([] { ASSERT_EQ(forms::DynamicRemoveList(), EFI_SUCCESS); });
  PressChar(u'x');
  host.RunKeys();
  EXPECT_EQ(pagesOf(dynamic), 0u);
  On(u"Choice", {u"+"});
  EXPECT_EQ(Value(u"Choice"), "[Second]") << host.Screen();
}
