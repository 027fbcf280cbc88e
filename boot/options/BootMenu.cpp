// The boot menu's items and the boot of the chosen one: the list the F8 menu shows, the boot of
// the chosen item and then of every other enabled one, and the popup front end of the
// post-manager protocol on the (dormant) boot-popup hook.
#include "boot/options/BootMenu.h"

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "boot/options/BootManager.h"
#include "boot/options/BootOptions.h"
#include "boot/options/Launch.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookList.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "textui/TextApplication.h"
#include "textui/TextDraw.h"
#include "textui/TextScreen.h"
#include "uefi/Protocol/SimpleTextIn.h"
#include "uefi/Protocol/SimpleTextOut.h"

BootNowEntry* BootNowList = nullptr;
UINT32 BootNowItemCount = 0;
UINT16 ChosenBootMenuItem = 0;

namespace {

constexpr UINTN kMenuColumns = 100;
constexpr UINTN kMenuRows = 31;
constexpr EFI_STRING_ID kHiddenItemId = 1;
constexpr EFI_STRING_ID kEnterSetupId = 0x53;
constexpr EFI_STRING_ID kMenuTitleId = 0x4E;
constexpr EFI_STRING_ID kMenuHelpId = 0x52;
constexpr EFI_GUID kBootFlowVariableGuid = {
    0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};

// ---- the text "BBS MENU" -----------------------------------------------------------------------

constexpr UINTN kBbsBoxColumn = 17;
constexpr UINTN kBbsBoxWidth = 35;
constexpr UINTN kBbsTitleRow = 7;
constexpr UINTN kBbsTitleColumn = 30;
constexpr UINTN kBbsListRow = 9;
constexpr UINTN kBbsItemColumn = 20;
constexpr UINTN kBbsFirstItemRow = 10;
constexpr UINTN kBbsMarkColumn = 50;
constexpr UINT32 kBbsMaxVisible = 8;
constexpr UINTN kBbsLongName = 28;
constexpr UINTN kBbsShortName = 25;
constexpr UINT8 kBbsItemAttribute = 0x07;
constexpr UINT8 kBbsHighlight = 0x0F;
constexpr UINT32 kKeyEsc = 0x170000;
constexpr UINT32 kKeyEnter = 0x0D;
constexpr UINT32 kKeyUp = 0x10000;
constexpr UINT32 kKeyDown = 0x20000;
// Blanks written before a line's name.
constexpr CHAR16 kBbsLineBlanks[] = u"                                           ";
static_assert(sizeof kBbsLineBlanks / sizeof(CHAR16) == 44);

// One run of the text menu: the names as shown (shortened copies, so that the option records
// keep theirs), the highlighted item and its line in the window.
struct BbsMenu {
  CHAR16** Names;
  UINT32 Count;
  UINT32 Visible;
  UINT32 Current;
  UINT32 WindowRow;
};

// A copy of the name, cut to its first 25 characters and "..." when longer than 28.
CHAR16* ShortBootMenuName(const CHAR16* Name) {
  if (Name == nullptr) Name = u"";
  const UINTN length = WideStringLength(Name);
  const UINTN keep = length > kBbsLongName ? kBbsShortName : length;
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((keep + 4) * sizeof(CHAR16)));
  if (copy == nullptr) return nullptr;
  for (UINTN i = 0; i < keep; i++) copy[i] = Name[i];
  if (keep < length) copy[keep] = copy[keep + 1] = copy[keep + 2] = u'.';
  return copy;
}

VOID DrawBbsLine(const BbsMenu& Menu, UINT32 Item, UINTN Row, UINT8 Attribute) {
  DrawString(kBbsItemColumn, Row, kBbsLineBlanks, 0);
  if (Item < Menu.Count && Menu.Names[Item] != nullptr) DrawString(kBbsItemColumn, Row, Menu.Names[Item], Attribute);
}

VOID DrawBbsMark(UINTN Row, CHAR16 Mark) {
  const CHAR16 text[2] = {Mark, 0};
  DrawString(kBbsMarkColumn, Row, text, 0);
}

// The list box, the junctions with the title box, the scroll marks after a move (Upward: the
// move went up; Initial: nothing moved yet), and the POST message area over the whole screen.
VOID DrawBbsFrame(const BbsMenu& Menu, BOOLEAN Initial, BOOLEAN Upward) {
  DrawBoxBorder(kBbsBoxColumn, kBbsListRow, kBbsBoxWidth, Menu.Visible + 2);
  if (ScreenRows > kBbsListRow) {
    DrawString(kBbsBoxColumn, kBbsListRow, u"\u251C", 0);
    DrawString(kBbsBoxColumn + kBbsBoxWidth - 1, kBbsListRow, u"\u2524", 0);
  }
  if (Menu.Count > kBbsMaxVisible) {
    const UINTN downRow = Menu.Visible + kBbsListRow;
    const BOOLEAN downFits = ScreenRows > downRow;
    const BOOLEAN upFits = ScreenRows > kBbsFirstItemRow;
    BOOLEAN down = FALSE, up = FALSE;
    if (Initial) {
      down = TRUE;
    } else if (Upward) {
      down = Menu.Current < Menu.Count - Menu.Visible;
      up = Menu.Current != 0;
    } else if (Menu.Current <= Menu.Visible - 1) {
      down = TRUE;
    } else {
      down = Menu.Current != Menu.Count - 1;
      up = TRUE;
    }
    if (down && downFits) DrawBbsMark(downRow, 0x25BC);
    if (up && upFits) DrawBbsMark(kBbsFirstItemRow, 0x25B2);
  }
  PostAreaTop = 0;
  if (ScreenRows > 0 && PostAreaBottom < ScreenRows - 1) PostAreaBottom = ScreenRows - 1;
  MarkDirtyRows(kBbsTitleRow, kBbsListRow + Menu.Visible + 1);
}

// The window's lines from its first item, the line at WindowRow highlighted.
VOID DrawBbsWindow(const BbsMenu& Menu) {
  const UINT32 first = Menu.Current - Menu.WindowRow;
  for (UINT32 line = 0; line < Menu.Visible; line++) {
    DrawBbsLine(Menu, first + line, kBbsFirstItemRow + line,
                line == Menu.WindowRow ? kBbsHighlight : kBbsItemAttribute);
  }
}

VOID MoveBbsMenu(BbsMenu* Menu, BOOLEAN Up) {
  if (Up) {
    if (Menu->Current == 0) return;
    Menu->Current--;
    if (Menu->WindowRow == 0) {
      DrawBbsWindow(*Menu);  // the window scrolls up by a line
    } else {
      DrawBbsLine(*Menu, Menu->Current + 1, kBbsFirstItemRow + Menu->WindowRow, kBbsItemAttribute);
      Menu->WindowRow--;
      DrawBbsLine(*Menu, Menu->Current, kBbsFirstItemRow + Menu->WindowRow, kBbsHighlight);
    }
  } else {
    if (Menu->Current + 1 >= Menu->Count) return;
    Menu->Current++;
    if (Menu->WindowRow + 1 < Menu->Visible) {
      DrawBbsLine(*Menu, Menu->Current - 1, kBbsFirstItemRow + Menu->WindowRow, kBbsItemAttribute);
      Menu->WindowRow++;
      DrawBbsLine(*Menu, Menu->Current, kBbsFirstItemRow + Menu->WindowRow, kBbsHighlight);
    } else {
      DrawBbsWindow(*Menu);  // the window scrolls down by a line
    }
  }
  DrawBbsFrame(*Menu, FALSE, Up);
}

// The next key typed from now on: keys already waiting are dropped.
BOOLEAN ReadFreshKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn, EFI_INPUT_KEY* Key) {
  while (!EFI_ERROR(ConIn->ReadKeyStroke(ConIn, Key))) {}
  UINTN index = 0;
  if (EFI_ERROR(PlatformServices.BootServices->WaitForEvent(1, &ConIn->WaitForKey, &index))) return FALSE;
  return !EFI_ERROR(ConIn->ReadKeyStroke(ConIn, Key));
}

}  // namespace

VOID ResetBootMenuState() {
  FreePoolAndClear(&BootNowList);
  BootNowItemCount = 0;
  ChosenBootMenuItem = 0;
}

EFI_STATUS BuildBootNowList() {
  if (FormsUi.PrepareGraphicsModeOnce != nullptr) FormsUi.PrepareGraphicsModeOnce();
  UINT16 count = CountBootMenuItems();
  PlatformServices.RuntimeServices->SetVariable(u"BootNowCount", const_cast<EFI_GUID*>(&gBootNowCountVariableGuid),
                                                EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof count, &count);
  EFI_STATUS status = VariableCache == nullptr ? BuildVariableCache(&VariableCache, nullptr) : EFI_SUCCESS;
  if (EFI_ERROR(status)) return status;
  ScreenColumns = kMenuColumns;
  ScreenRows = kMenuRows;

  // The items counted from the lists themselves: a count read back could name items that are not
  // there.
  FreePoolAndClear(&BootNowList);
  BootNowItemCount = 0;
  if (count == 0) return status;
  BootNowList = static_cast<BootNowEntry*>(AllocateZeroedBuffer(count * sizeof(BootNowEntry)));
  if (BootNowList == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 0; i < count; i++) {
    BootNowList[i].Name = GetBootMenuItemName(i, 1, TRUE);
    BootNowList[i].Item = i;
  }
  BootNowItemCount = count;
  return status;
}

UINTN EFIAPI BootChosenMenuItem() {
  if (SetupRequested == 1) return 0;
  BootMenuItem(ChosenBootMenuItem, 0);
  // The chosen item did not take the machine: every other enabled item in turn.
  for (UINT32 item = 0; item < BootNowItemCount; item++) {
    if (item == ChosenBootMenuItem) continue;
    if (IsBootMenuItemDisabled(item, 1, FALSE, FALSE) == 0) BootMenuItem(item, 0);
  }
  return 0;
}

UINTN EFIAPI ShowBbsPopupMenu() {
  PostManagerProtocol* pm = nullptr;
  EFI_STATUS status =
      PlatformServices.BootServices->LocateProtocol(&gPostManagerProtocolGuid, nullptr, reinterpret_cast<VOID**>(&pm));
  if (EFI_ERROR(status)) return status;
  ClearScreen();
  SetTextLayout();

  const UINTN entries = BootNowItemCount + 1;
  auto* items = static_cast<PopupMenuItem*>(AllocateZeroedBuffer(entries * sizeof(PopupMenuItem)));
  if (items == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 0; i < BootNowItemCount; i++) {
    if (IsBootMenuItemDisabled(i, 1, FALSE, FALSE) != 0) {
      items[i].TextStringId = kHiddenItemId;
    } else {
      const CHAR16* name = GetBootMenuItemName(i, 1, TRUE);
      items[i].TextStringId = NewStringInAllLanguages(DRIVER_HII_HANDLE_ALIAS, name != nullptr ? name : u"");
    }
  }
  items[BootNowItemCount].TextStringId = kEnterSetupId;

  ChosenBootMenuItem = 0;
  UINT16 selection = 0;
  status =
      pm->DisplayPopupMenu(DriverHiiHandle, kMenuTitleId, kMenuHelpId, items, static_cast<UINT16>(entries), &selection);
  if (status == EFI_ABORTED) {
    CallHookChain(HOOK_PROCEED_TO_BOOT, EmptyHookFunction);
  } else if (!EFI_ERROR(status)) {
    if (selection == BootNowItemCount) {
      SetupRequested = 1;
    } else {
      ChosenBootMenuItem = selection;
    }
  }
  FreePoolAndClear(&items);
  BootFlowValue = 0;
  UINT32 flow = 0;
  return PlatformServices.RuntimeServices->SetVariable(u"BootFlow", const_cast<EFI_GUID*>(&kBootFlowVariableGuid),
                                                       EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof flow, &flow);
}

UINTN EFIAPI RunBbsPopupMenu() {
  EFI_SYSTEM_TABLE* st = PlatformServices.SystemTable;
  if (st->ConOut == nullptr || st->ConIn == nullptr) return 0;
  SetTextModeToScreenSize();
  ClearGraphicsScreen();
  ClearScreen();
  AllocateScreenBuffers();

  BbsMenu menu = {};
  menu.Count = BootNowList != nullptr ? BootNowItemCount : 0;
  menu.Visible = menu.Count < kBbsMaxVisible ? menu.Count : kBbsMaxVisible;
  if (menu.Count != 0) {
    menu.Names = static_cast<CHAR16**>(AllocateZeroedBuffer(menu.Count * sizeof(CHAR16*)));
    if (menu.Names == nullptr) return 0;
    for (UINT32 i = 0; i < menu.Count; i++) menu.Names[i] = ShortBootMenuName(BootNowList[i].Name);
  }

  DrawBoxBorder(kBbsBoxColumn, kBbsTitleRow, kBbsBoxWidth, 3);
  DrawString(kBbsTitleColumn, kBbsTitleRow + 1, u"BBS MENU", kBbsHighlight);
  DrawBbsWindow(menu);
  st->ConOut->SetCursorPosition(st->ConOut, kBbsItemColumn, kBbsFirstItemRow);
  DrawBbsFrame(menu, TRUE, FALSE);
  FlushScreen();

  for (;;) {
    EFI_INPUT_KEY key = {};
    if (!ReadFreshKey(st->ConIn, &key)) continue;
    const UINT32 k = static_cast<UINT32>(key.ScanCode) * 0x10000 + key.UnicodeChar;
    if (k == kKeyEsc) {
      ChosenBootMenuItem = 0;
      CallHookChain(HOOK_PROCEED_TO_BOOT, EmptyHookFunction);
      break;
    }
    // Only an item of the list can be chosen.
    if (k == kKeyEnter && menu.Current < menu.Count) {
      ChosenBootMenuItem = static_cast<UINT16>(menu.Current);
      FlushScreen();
      break;
    }
    if (k == kKeyUp || k == kKeyDown) MoveBbsMenu(&menu, k == kKeyUp);
    FlushScreen();
  }
  for (UINT32 i = 0; i < menu.Count; i++) FreePoolAndClear(&menu.Names[i]);
  FreePoolAndClear(&menu.Names);
  return 0;
}
