// A test-only host for the text-mode setup: boots the demo board with the driver, parses every
// form package into the forms model, lays out a 100 x 31 text screen, creates the text
// application and runs its cycle over keys fed through the platform's key queue. Nothing in the
// product creates the text application; this host stands for the one that would.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "textui/TextApplication.h"
#include "uefi/HiiPackages.h"

namespace textsetup {

class Host {
 public:
  // Boots the platform and starts the driver (state in a fresh folder).
  Host();
  // Ends the boot through the driver's teardown (which destroys the application).
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Inside the running boot: parse, cache, layout, application, first draw. Returns the status
  // of CreateTextApplication.
  EFI_STATUS Open();
  // The same, opening first the page of that HII package list and form (as a boot flow that
  // names a start page does).
  EFI_STATUS OpenAt(EFI_HII_HANDLE handle, UINT16 formId);
  // The same, with page 0 given the package list of Handle (the forms model leaves page 0
  // without one) and made current, so that the exit page shows.
  EFI_STATUS OpenExitPage(EFI_HII_HANDLE handle);
  // Runs passes until every key fed has been offered, then one more to settle the screen.
  void RunKeys(unsigned maxPasses = 4000);
  // A pointer click of that kind on the cell at Column, Row, as the application's pending action
  // (keys fed before it answer the questions it asks), then the keys left and one more pass.
  void Click(unsigned column, unsigned row, uint32_t kind);
  // Presses Right until the page tabs show Title as the current tab; FALSE when no tab is.
  bool SelectTab(const std::u16string& title);
  // Down until the selected control's row starts with Prompt (after the indent); FALSE when none.
  bool SelectControl(const std::u16string& prompt);

  TextApplication* application() const { return application_; }
  // The screen as a person sees it, and one row of it.
  std::string Screen() const;
  std::u16string Row(unsigned row) const;
  // The row of the main frame whose prompt is Prompt; -1 when it is not shown.
  int RowOf(const std::u16string& prompt) const;
  // The text right of the value column on that row (the value as shown), trimmed.
  std::u16string ValueOf(const std::u16string& prompt) const;
  // The prompt of the selected control of the current page.
  std::u16string SelectedPrompt() const;

  // Runs Body inside the boot (the driver's code must run there).
  void Boot(const std::function<void()>& body);

  // The hosted variable store: a variable's bytes (empty when it does not exist).
  std::vector<uint8_t> Variable(const std::u16string& name, const EFI_GUID& guid) const;

 private:
  EFI_STATUS OpenWith(EFI_HII_HANDLE handle, UINT16 formId, EFI_HII_HANDLE exitPageHandle);

  std::string state_;
  TextApplication* application_ = nullptr;
};

// Keys, fed Spacing after one another.
void PressScan(UINT16 scan);
void PressChar(CHAR16 character);
void Type(const std::u16string& text);
// Tab with the left Shift key held.
void PressShiftTab();

// Click kinds: the one the click map turns into Esc, a plain click, Enter, and the held button.
constexpr uint32_t kClickEsc = 1;
constexpr uint32_t kClickPlain = 2;
constexpr uint32_t kClickEnter = 4;
constexpr uint32_t kClickHeld = 6;

constexpr UINT16 kScanUp = 0x01;
constexpr UINT16 kScanDown = 0x02;
constexpr UINT16 kScanRight = 0x03;
constexpr UINT16 kScanLeft = 0x04;
constexpr UINT16 kScanHome = 0x05;
constexpr UINT16 kScanEnd = 0x06;
constexpr UINT16 kScanPageUp = 0x09;
constexpr UINT16 kScanPageDown = 0x0A;
constexpr UINT16 kScanF10 = 0x14;
constexpr UINT16 kScanEsc = 0x17;
constexpr CHAR16 kEnter = 0x0D;
constexpr CHAR16 kTab = 0x09;
constexpr CHAR16 kBackspace = 0x08;

}  // namespace textsetup
