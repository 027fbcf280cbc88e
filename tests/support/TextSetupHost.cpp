/*
 * Drives the whole text-mode setup as a user would and reads the outcome back from the console.
 * The constructor boots the platform and starts the demo board's drivers; one of the Open calls
 * then builds the forms model, the value cache, the screen and the application, in that order.
 * Keys wait in the platform's queue until RunKeys passes them through the application. The queries
 * cut prompts and values out of the drawn rows by the main frame's layout, so they see what is on
 * screen and not the model. The application pointer is shared by these steps and is null until an
 * Open call has succeeded.
 */
#include "tests/support/TextSetupHost.h"

#include <cstring>
#include <filesystem>
#include <functional>

#include "EngineServices.h"
#include "boot/post/PostScreen.h"
#include "engine/hii/LanguageTable.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "engine/session/FormsUi.h"
#include "engine/values/DefaultOrders.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/TextTestHost.h"
#include "textui/TextFormControl.h"
#include "textui/TextScreen.h"
#include "uefi/Protocol/SimpleTextInEx.h"

namespace textsetup {

namespace console = hosted::console;

namespace {

std::string TempDir() {
  // mkdtemp writes the unique name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/fwsetup-textsetup-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

std::u16string Trim(const std::u16string& text) {
  size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return u"";
  size_t last = text.find_last_not_of(u' ');
  return text.substr(first, last - first + 1);
}

// The first entry of the main kind wins; entry 0 stands in when the table has none.
const FrameLayoutEntry& MainLayout() {
  for (size_t i = 0; i < kTextFrameCount; i++) {
    if (FrameLayout[i].Kind == TextFrameMain) return FrameLayout[i];
  }
  return FrameLayout[0];
}

}  // namespace

Host::Host() : state_(TempDir()) {
  hosted::PlatformOptions options;
  options.stateDir = state_;
  driverboot::Start(options);
  hosted::RunBoot([&] { sim::StartDriver("demo"); });
}

Host::~Host() {
  // The platform keeps its state in this folder, so it is stopped before the folder is removed.
  driverboot::Stop();
  std::filesystem::remove_all(state_);
}

void Host::Boot(const std::function<void()>& body) { hosted::RunBoot(body); }

EFI_STATUS Host::Open() { return OpenAt(nullptr, 0); }

EFI_STATUS Host::OpenAt(EFI_HII_HANDLE handle, UINT16 formId) { return OpenWith(handle, formId, nullptr); }

EFI_STATUS Host::OpenExitPage(EFI_HII_HANDLE handle) { return OpenWith(nullptr, 0, handle); }

EFI_STATUS Host::OpenWith(EFI_HII_HANDLE handle, UINT16 formId, EFI_HII_HANDLE exitPageHandle) {
  // This value comes back when parsing or building the cache fails, as the closure then returns
  // before an application is created.
  EFI_STATUS status = EFI_NOT_STARTED;
  Boot([&] {
    if (EFI_ERROR(ParseAllFormPackages())) return;
    // As the setup's entry does: the default orders and both defaults sets.
    LoadDefaultOrders();
    if (EFI_ERROR(BuildVariableCache(&VariableCache, nullptr))) return;
    // As the setup's entry does: the languages that typed texts are handed over in.
    BuildLanguageTable();
    // As the setup's entry does: the title and version lines filled in from the board's version.
    UpdateVersionStringsAtBoot();
    // The start page is chosen before the application is created. There is no break, so the last
    // page that matches both handle and form id wins; with no match the index stays as it was.
    for (UINT32 i = 0; handle != nullptr && i < GetPageCount(); i++) {
      SetupPageRecord* record = nullptr;
      if (!EFI_ERROR(GetPageRecord(i, &record)) && record->HiiHandle == reinterpret_cast<UINT64>(handle) &&
          record->FormId == formId)
        StartPageIndex = i;
    }
    SetupPageRecord* exitPage = nullptr;
    if (exitPageHandle != nullptr && !EFI_ERROR(GetPageRecord(0, &exitPage))) {
      exitPage->HiiHandle = reinterpret_cast<UINT64>(exitPageHandle);
    }
    // The size comes first, because the layout and the buffers are made for it.
    ScreenColumns = 100;
    ScreenRows = 31;
    SetTextLayout();
    AllocateScreenBuffers();
    ClearScreen();
    status = CreateTextApplication(&application_);
    // Page 0 is made current by hand, and the change flag makes the first pass treat it as a page
    // switch.
    if (!EFI_ERROR(status) && exitPage != nullptr && application_->Pages[0] != nullptr) {
      application_->CurrentPage = 0;
      application_->PageChanged = 1;
    }
    if (!EFI_ERROR(status)) RunTextApplicationPass(application_);
  });
  return status;
}

// The loop ends when no key is left, when the application has an exit result, or at maxPasses; the
// closing pass runs in all three cases.
void Host::RunKeys(unsigned maxPasses) {
  Boot([&] {
    for (unsigned pass = 0; pass < maxPasses; ++pass) {
      if (console::input::PressedKeys() == 0 && console::input::ComingKeys() == 0) break;
      if (application_->ExitResult != TextExitNone) break;
      RunTextApplicationPass(application_);
    }
    RunTextApplicationPass(application_);
  });
}

void Host::Click(unsigned column, unsigned row, uint32_t kind) {
  Boot([&] {
    TextAction* input = application_->Input;
    // ClickRecord takes the row before the column, the reverse of this method's parameters.
    const ClickRecord click = {row, column, kind};
    // The action is cleared before it is filled; clearing it later would wipe the click.
    input->Methods->ClearAction(input);
    input->Kind = TextActionClick;
    memcpy(input->Data, &click, sizeof(click));
    RunTextApplicationPendingPass(application_);
  });
  RunKeys();
}

bool Host::SelectTab(const std::u16string& title) {
  // The spaces on both sides keep a title from matching inside a longer one: "Main" is not found
  // in " Maintenance ".
  const std::u16string wanted = u" " + title + u" ";
  for (unsigned i = 0; i < 40; i++) {
    const std::u16string bar = Row(1);
    size_t at = bar.find(wanted);
    if (at != std::u16string::npos) {
      // The match starts at the leading space, so one column further is the title's first letter,
      // whose attribute tells whether the tab is current. Row skips the second cell of wide
      // glyphs, so this index is a column as long as none stands before it.
      const console::Cell cell = console::CellAt(static_cast<unsigned>(at) + 1, 1);
      if (cell.attribute == 0x71) return true;
    }
    PressScan(kScanRight);
    RunKeys();
  }
  return false;
}

// The trimmed prompt must equal the text, not just begin with it. A control that is already
// selected is accepted without a key press.
bool Host::SelectControl(const std::u16string& prompt) {
  for (unsigned i = 0; i < 80; i++) {
    if (SelectedPrompt() == prompt) return true;
    PressScan(kScanDown);
    RunKeys();
  }
  return false;
}

std::string Host::Screen() const { return texthost::Screen(); }

std::u16string Host::Row(unsigned row) const { return texthost::ScreenRow(row); }

int Host::RowOf(const std::u16string& prompt) const {
  const FrameLayoutEntry& main = MainLayout();
  // The frame's last row is left out: with Top 4 and Height 20 the rows searched are 4 to 22.
  for (unsigned row = main.Top; row + 1 < static_cast<unsigned>(main.Top + main.Height); row++) {
    std::u16string text = Row(row).substr(main.Left + ControlIndent, ValueColumnOffset);
    if (Trim(text) == prompt) return static_cast<int>(row);
  }
  return -1;
}

std::u16string Host::ValueOf(const std::u16string& prompt) const {
  const int row = RowOf(prompt);
  // This marker tells a prompt that is not on screen from one whose value is blank, which gives an
  // empty string.
  if (row < 0) return u"<none>";
  const FrameLayoutEntry& main = MainLayout();
  return Trim(
      Row(row).substr(main.Left + ControlIndent + ValueColumnOffset, main.Width - ControlIndent - ValueColumnOffset));
}

std::u16string Host::SelectedPrompt() const {
  std::u16string prompt;
  // Boot is not const, though the closure just reads, hence the cast.
  const_cast<Host*>(this)->Boot([&] {
    TextFrame* frame = CurrentPageFrame(application_, TextFrameMain);
    // A page without a main frame or without a selectable control gives an empty prompt.
    if (frame == nullptr || frame->Selected >= frame->ControlCount) return;
    const auto* control = static_cast<const TextControl*>(frame->Controls[frame->Selected]);
    const int row = control->Row;
    const FrameLayoutEntry& main = MainLayout();
    prompt = Trim(Row(row).substr(main.Left + ControlIndent, ValueColumnOffset));
    // A submenu's arrow stands in the indent.
    if (prompt.empty() || prompt[0] == u'\u25BA') prompt = Trim(Row(row).substr(main.Left + ControlIndent + 0));
    if (!prompt.empty() && prompt[0] == u'\u25BA') prompt = Trim(prompt.substr(1));
  });
  return prompt;
}

// Empty on any failure, which includes a variable larger than the 4096-byte buffer.
std::vector<uint8_t> Host::Variable(const std::u16string& name, const EFI_GUID& guid) const {
  std::vector<uint8_t> bytes;
  const_cast<Host*>(this)->Boot([&] {
    std::vector<uint8_t> buffer(4096);
    UINTN size = buffer.size();
    UINT32 attributes = 0;
    if (!EFI_ERROR(PlatformServices.RuntimeServices->GetVariable(
            const_cast<CHAR16*>(name.c_str()), const_cast<EFI_GUID*>(&guid), &attributes, &size, buffer.data()))) {
      buffer.resize(size);
      bytes = buffer;
    }
  });
  return bytes;
}

// The spacing is 100 * 10,000 = 1,000,000 ticks of 100 ns, or 100 ms, half the default of the text
// test host.
void PressScan(UINT16 scan) { texthost::PressScan(scan, 100 * texthost::kMillisecond); }
void PressChar(CHAR16 character) { texthost::PressChar(character, 100 * texthost::kMillisecond); }
void PressShiftTab() { texthost::PressShifted(u'\t', EFI_LEFT_SHIFT_PRESSED, 100 * texthost::kMillisecond); }

void Type(const std::u16string& text) {
  for (char16_t c : text) PressChar(c);
}

}  // namespace textsetup
