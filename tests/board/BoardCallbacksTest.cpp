// The board's drivers tell the event log of every callback the setup makes ("board.callback": the
// driver, the question, the browser action's number and the value the driver got). Driven through
// the text front end over the running board: a change made by keys reaches the driver as CHANGING,
// and once the driver accepted it as CHANGED, both with the new value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "board/forms/FormDrivers.h"
#include "tests/support/BoardCallbackLog.h"
#include "tests/support/TextSetupHost.h"
#include "textui/TextApplication.h"
#include "textui/TextFormControl.h"
#include "uefi/Protocol/FormBrowser2.h"

namespace {

using namespace textsetup;
using boardlog::BoardCallback;
using boardlog::BoardCallbacks;
namespace forms = board::forms;

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The question id of the control the text setup has selected.
EFI_QUESTION_ID SelectedQuestion(Host& host) {
  EFI_QUESTION_ID id = 0;
  host.Boot([&] {
    TextFrame* frame = CurrentPageFrame(host.application(), TextFrameMain);
    if (frame == nullptr || frame->Selected >= frame->ControlCount) return;
    const auto* control = static_cast<const TextControl*>(frame->Controls[frame->Selected]);
    const UINT8* op = control->Record.QuestionOp;
    if (op == nullptr) return;
    EFI_IFR_QUESTION_HEADER header;
    std::memcpy(&header, op + sizeof(EFI_IFR_OP_HEADER), sizeof header);
    id = header.QuestionId;
  });
  return id;
}

void Press(const std::u16string& key) {
  if (key == u"<Up>")
    PressScan(kScanUp);
  else if (key == u"<Down>")
    PressScan(kScanDown);
  else
    Type(key);
}

TEST(BoardCallbacks, AChangeByKeysIsLoggedAsChangingThenChangedWithTheNewValue) {
  struct Case {
    const char* what;
    forms::Driver owner;
    EFI_FORM_ID form;
    const char16_t* prompt;
    std::vector<std::u16string> keys;
    const char* driver;
    const char16_t* shown;        // the value the row shows afterwards (null: a row without one)
    std::vector<int64_t> values;  // the value of each change, in order
  };
  const Case cases[] = {
      // Auto is the default; the option above it is PWM (1).
      {"fan mode set to PWM",
       forms::Driver::Setup,
       forms::kFormMonitor,
       u"CPU Fan Control Mode",
       {u"\r", u"<Up>", u"\r"},
       "Setup",
       u"[PWM]",
       {1}},
      {"a number typed in",
       forms::Driver::Recorder,
       forms::kRecorderForm,
       u"Number",
       {u"742", u"\r"},
       "Recorder",
       u"742",
       {742}},
      {"a checkbox turned on",
       forms::Driver::Recorder,
       forms::kRecorderForm,
       u"Switch",
       {u"+"},
       "Recorder",
       u"[Enabled]",
       {1}},
      // A change per field, each with the date so far: year, month and day as the value's bytes.
      {"a date typed in",
       forms::Driver::Recorder,
       forms::kRecorderForm,
       u"Day",
       {u"12", u"\r", u"25", u"\r", u"2030", u"\r"},
       "Recorder",
       u"[Wednesday 12/25/2030]",
       {12 << 16, 12 << 16 | 25 << 24, 2030 | 12 << 16 | 25 << 24}},
      // An action comes with the type "other", which tells no size: the recorder reads its
      // configuration string's id, a driver that does not know better gets no value logged.
      {"an action pressed",
       forms::Driver::Recorder,
       forms::kRecorderForm,
       u"Run",
       {u"\r"},
       "Recorder",
       nullptr,
       {forms::kRecorderActionConfig}},
      {"an action of the driver that changes its list",
       forms::Driver::Dynamic,
       1,
       u"Add a Device",
       {u"\r"},
       "Dynamic",
       nullptr,
       {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    ASSERT_EQ(host.OpenAt(forms::HiiHandle(c.owner), c.form), EFI_SUCCESS);
    ASSERT_TRUE(host.SelectControl(c.prompt)) << host.Screen();
    const EFI_QUESTION_ID question = SelectedQuestion(host);
    ASSERT_NE(question, 0);
    const std::vector<BoardCallback> before = BoardCallbacks(question);
    for (const std::u16string& key : c.keys) Press(key);
    host.RunKeys();
    if (c.shown != nullptr) { ASSERT_EQ(Narrow(host.ValueOf(c.prompt)), Narrow(c.shown)) << host.Screen(); }
    std::vector<BoardCallback> after = BoardCallbacks(question);
    ASSERT_GE(after.size(), before.size());
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size()));
    std::vector<BoardCallback> expected;
    for (int64_t value : c.values) {
      expected.push_back({c.driver, EFI_BROWSER_ACTION_CHANGING, value});
      expected.push_back({c.driver, EFI_BROWSER_ACTION_CHANGED, value});
    }
    EXPECT_EQ(after, expected);
  }
}

}  // namespace
