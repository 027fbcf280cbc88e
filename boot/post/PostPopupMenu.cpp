// The popup menu of the post-manager protocol: the caller's items in a text popup list, hidden
// items (chosen by their hot keys only) behind the shown ones, items whose callbacks run while the
// menu stays, and items that change under the menu while it is shown.
#include <cstring>

#include "EngineServices.h"
#include "KeyEvent.h"
#include "boot/options/BootManager.h"
#include "boot/post/PostBoxes.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/base/StringUtil.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hooks/HookDefaults.h"
#include "engine/hooks/HookList.h"
#include "textui/TextAction.h"
#include "textui/TextPopupList.h"
#include "textui/TextScreen.h"
#include "uefi/Protocol/SimpleTextIn.h"

namespace {

constexpr EFI_STRING_ID kHiddenTextId = 1;
constexpr UINT64 kBootPhaseSecurityMessage = 5;

// One run of the menu; the list's selection callback gets it as its context.
struct PopupMenuRun {
  TextPopupList* List;
  const PopupMenuItem* CallerItems;
  UINT16 CallerCount;
  PopupMenuItem* Ordered;  // the caller's items in list order
  UINT16* Positions;       // list position -> the caller's index
  UINT16 HiddenCount;
  EFI_STRING_ID TitleStringId;
  EFI_STRING_ID HelpStringId;
  EFI_HII_HANDLE HiiHandle;
  UINT16* Selection;
  BOOLEAN Done;
  EFI_STATUS Result;
};

BOOLEAN IsHidden(UINT8 Kind) { return Kind == kPopupItemHotKeyOnly || Kind == kPopupItemHotKeyClose; }

// The caller's items in list order: the shown ones (kinds 0 and 1) first, then the hidden ones
// (kinds 2 and 3), each group in the caller's order; a text id of 1 makes an item hidden.
// Positions names each item's index in the caller's array; the hidden count comes back.
UINT16 OrderItems(const PopupMenuItem* Items, UINT16 Count, PopupMenuItem* Ordered, UINT16* Positions) {
  UINT16 at = 0;
  UINT16 hidden = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (UINT16 i = 0; i < Count; ++i) {
      PopupMenuItem item = Items[i];
      if (item.TextStringId == kHiddenTextId) item.Kind = kPopupItemHotKeyOnly;
      if (IsHidden(item.Kind) != (pass == 1)) continue;
      Ordered[at] = item;
      Positions[at++] = i;
      if (pass == 1) hidden++;
    }
  }
  return hidden;
}

// What the menu compares to see that an item changed under it.
BOOLEAN SameItem(const PopupMenuItem& A, const PopupMenuItem& B) {
  return A.TextStringId == B.TextStringId && A.Kind == B.Kind && A.Callback == B.Callback &&
         A.HotKeyScanCode == B.HotKeyScanCode && A.HotKeyChar == B.HotKeyChar &&
         A.HotKeyShiftState == B.HotKeyShiftState;
}

UINT16 PositionOf(const PopupMenuRun* Run, UINT16 CallerIndex) {
  for (UINT16 p = 0; p < Run->CallerCount; ++p) {
    if (Run->Positions[p] == CallerIndex) return p;
  }
  return 0;
}

// The list's colours: the OR of its two attributes, foreground in the first and background in
// the second.
VOID SplitListColours(TextPopupList* List) {
  TextControl* control = &List->Popup.Control;
  const UINT8 attribute = control->FirstAttribute | control->SecondAttribute;
  control->FirstAttribute = attribute & 0x0F;
  control->SecondAttribute = attribute & 0xF0;
}

EFI_STATUS FillList(PopupMenuRun* Run) {
  PopupMenuRequest request = {};
  request.TitleStringId = Run->TitleStringId;
  request.ItemCount = Run->CallerCount;
  request.Items = Run->Ordered;
  request.LegendStringId = Run->HelpStringId;
  SetupControlRecord record = {};
  record.HiiHandle = reinterpret_cast<UINT64>(Run->HiiHandle);
  request.Record = &record;
  request.HiddenCount = Run->HiddenCount;
  EFI_STATUS status = TextPopupListMethods.InitializeMenu(Run->List, &request);
  if (EFI_ERROR(status)) return status;
  SplitListColours(Run->List);
  return EFI_SUCCESS;
}

// The caller's items again: when any changed, the list is built anew over the screen it was
// opened on, its selection kept on the same caller's item.
VOID RecheckItems(PopupMenuRun* Run) {
  auto* ordered = static_cast<PopupMenuItem*>(AllocateZeroedBuffer(Run->CallerCount * sizeof(PopupMenuItem)));
  auto* order = static_cast<UINT16*>(AllocateZeroedBuffer(Run->CallerCount * sizeof(UINT16)));
  if (ordered == nullptr || order == nullptr) {
    FreePoolAndClear(&ordered);
    FreePoolAndClear(&order);
    return;
  }
  const UINT16 hidden = OrderItems(Run->CallerItems, Run->CallerCount, ordered, order);
  BOOLEAN changed = hidden != Run->HiddenCount;
  for (UINT16 p = 0; p < Run->CallerCount && !changed; ++p) {
    changed = order[p] != Run->Positions[p] || !SameItem(ordered[p], Run->List->Items[p]);
  }
  if (changed) {
    const UINT16 selected = Run->Positions[Run->List->Selected];
    std::memcpy(Run->Ordered, ordered, Run->CallerCount * sizeof(PopupMenuItem));
    std::memcpy(Run->Positions, order, Run->CallerCount * sizeof(UINT16));
    Run->HiddenCount = hidden;
    // The screen under the list comes back before the new list is drawn over it.
    RestoreSavedScreen(Run->List->SavedScreen);
    Run->List->SavedScreen = nullptr;
    if (!EFI_ERROR(FillList(Run))) Run->List->Selected = PositionOf(Run, selected);
  }
  FreePoolAndClear(&ordered);
  FreePoolAndClear(&order);
}

VOID HandDownKey(TextPopupList* List) {
  TextAction down = {};
  down.Kind = TextActionKey;
  KeyEventRecord key = {};
  key.ScanCode = SCAN_DOWN;
  std::memcpy(down.Data, &key, sizeof key);
  TextPopupListMethods.Base.HandleAction(List, &down);
}

// The list chose an item (Cookie: its list position) or was left with Esc (Cookie null).
VOID EFIAPI OnMenuChoice(VOID* Context, VOID* Object, VOID* Cookie) {
  PopupMenuRun* run = static_cast<PopupMenuRun*>(Context);
  if (Cookie == nullptr) {
    run->Done = TRUE;
    run->Result = EFI_ABORTED;
    return;
  }
  UINT16 position = 0;
  std::memcpy(&position, Cookie, sizeof position);
  if (position >= run->CallerCount) return;
  const UINT16 chosen = run->Positions[position];
  *run->Selection = chosen;
  const PopupMenuItem item = run->List->Items[position];
  if (item.Callback == nullptr) {
    run->Done = TRUE;
    run->Result = EFI_SUCCESS;
    return;
  }
  item.Callback(item.UserData, run->List, run->Selection, 0);
  RecheckItems(run);
  const PopupMenuItem& now = run->List->Items[PositionOf(run, chosen)];
  if (now.Kind == kPopupItemDisabled) {
    HandDownKey(run->List);
  } else if (IsHidden(now.Kind) && now.Callback == nullptr) {
    run->Done = TRUE;
    run->Result = EFI_SUCCESS;
  }
}

BOOLEAN IsCloseHotKey(const PopupMenuRun* Run, const KeyEventRecord& Key) {
  for (UINT16 p = 0; p < Run->CallerCount; ++p) {
    const PopupMenuItem& item = Run->List->Items[p];
    if (item.Kind != kPopupItemHotKeyClose) continue;
    if (item.HotKeyScanCode == Key.ScanCode && item.HotKeyChar == Key.UnicodeChar &&
        ShiftStateMatches(Key.KeyShiftState, item.HotKeyShiftState)) {
      return TRUE;
    }
  }
  return FALSE;
}

// A click outside the list box while the security message is shown: Esc when it maps to abort or
// to a plain click.
BOOLEAN IsAbortingClick(const TextPopupList* List, const TextAction* Action) {
  if (BootPhase != kBootPhaseSecurityMessage) return FALSE;
  ClickRecord click;
  std::memcpy(&click, Action->Data, sizeof click);
  const TextControl* control = &List->Popup.Control;
  const UINT32 top = control->Row >= 2 ? control->Row - 2U : 0U;
  const BOOLEAN inside = click.Row >= top && click.Row <= static_cast<UINT32>(control->Row) + control->Height &&
                         click.Column >= control->Column &&
                         click.Column <= static_cast<UINT32>(control->Column) + control->Width;
  if (inside) return FALSE;
  const UINT32 code = HookClickToAction(&click);
  return code == KeyActionAbort || code == KeyActionClick;
}

VOID ReloadTitle(PopupMenuRun* Run) {
  if (Run->TitleStringId == 0 || Run->List->Popup.Title == nullptr) return;
  CHAR16* title = GetStringInCurrentLanguage(Run->HiiHandle, Run->TitleStringId, nullptr);
  if (title == nullptr) return;
  FreePoolAndClear(&Run->List->Popup.Title);
  Run->List->Popup.Title = title;
}

}  // namespace

EFI_STATUS RunPopupMenu(EFI_HII_HANDLE HiiHandle, UINT16 TitleStringId, UINT16 HelpStringId, PopupMenuItem* Items,
                        UINT16 ItemCount, UINT16* Selection) {
  if (Selection == nullptr || Items == nullptr) return EFI_INVALID_PARAMETER;
  PopupMenuRun run = {};
  run.CallerItems = Items;
  run.CallerCount = ItemCount;
  run.TitleStringId = TitleStringId;
  run.HelpStringId = HelpStringId;
  run.HiiHandle = HiiHandle != nullptr ? HiiHandle : DriverHiiHandle;
  run.Selection = Selection;
  run.Result = EFI_ABORTED;

  // A menu of hidden items only (an empty one too) has nothing to show or choose.
  UINT16 shown = 0;
  for (UINT16 i = 0; i < ItemCount; ++i) {
    if (Items[i].TextStringId != kHiddenTextId && !IsHidden(Items[i].Kind)) shown++;
  }
  if (shown == 0) return EFI_UNSUPPORTED;

  run.Ordered = static_cast<PopupMenuItem*>(AllocateZeroedBuffer(ItemCount * sizeof(PopupMenuItem)));
  run.Positions = static_cast<UINT16*>(AllocateZeroedBuffer(ItemCount * sizeof(UINT16)));
  TextAction* action = nullptr;
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  if (run.Ordered != nullptr && run.Positions != nullptr) {
    status = TextActionMethodTable.Create(reinterpret_cast<VOID**>(&action));
  }
  if (!EFI_ERROR(status)) {
    run.HiddenCount = OrderItems(Items, ItemCount, run.Ordered, run.Positions);
    VOID* list = nullptr;
    status = TextPopupListMethods.Base.Create(&list);
    run.List = static_cast<TextPopupList*>(list);
  }
  if (!EFI_ERROR(status)) status = FillList(&run);
  if (EFI_ERROR(status)) {
    if (run.List != nullptr) MethodsOf(run.List)->Destroy(run.List, TRUE);
    if (action != nullptr) action->Methods->Destroy(action, TRUE);
    FreePoolAndClear(&run.Ordered);
    FreePoolAndClear(&run.Positions);
    return status;
  }

  // The caller's item is selected when it can be, else the first normal one (no separator).
  UINT16 first = PositionOf(&run, *Selection < ItemCount ? *Selection : 0);
  if (*Selection >= ItemCount || run.Ordered[first].Kind != kPopupItemNormal) {
    first = 0;
    for (UINT16 p = 0; p < ItemCount; ++p) {
      if (run.Ordered[p].Kind == kPopupItemNormal && run.Ordered[p].TextStringId != 0) {
        first = p;
        break;
      }
    }
  }
  run.List->Selected = first;
  MethodsOf(run.List)->SetCallback(run.List, &run, OnMenuChoice, nullptr);
  MethodsOf(run.List)->Draw(run.List);
  FlushScreen();

  while (!run.Done) {
    if (action->Kind != TextActionNone) action->Methods->ClearAction(action);
    MethodsOf(run.List)->Draw(run.List);
    FlushScreen();
    if (EFI_ERROR(action->Methods->GetAction(action)) || action->Kind == TextActionNone) continue;
    *Selection = run.Positions[run.List->Selected];
    UINT32 code = KeyActionNone;
    if (action->Kind == TextActionKey) {
      KeyEventRecord key;
      std::memcpy(&key, action->Data, sizeof key);
      code = HookKeyToAction(&key);
      if (IsCloseHotKey(&run, key)) {
        run.Result = EFI_ABORTED;
        break;
      }
    } else if (action->Kind == TextActionClick && IsAbortingClick(run.List, action)) {
      run.Result = EFI_ABORTED;
      break;
    }
    MethodsOf(run.List)->HandleAction(run.List, action);
    if (run.Done) break;
    if (code == KeyActionSelect) {
      ReloadTitle(&run);
      RecheckItems(&run);
    } else if (code == KeyActionAbort) {
      run.Result = EFI_ABORTED;
      break;
    }
  }

  MethodsOf(run.List)->Destroy(run.List, TRUE);
  action->Methods->Destroy(action, TRUE);
  FreePoolAndClear(&run.Ordered);
  FreePoolAndClear(&run.Positions);
  MarkDirtyRows(0, ScreenRows > 0 ? ScreenRows - 1 : 0);
  FlushScreen();
  return run.Result;
}
