// The POST-time boxes other drivers open through the post-manager protocol, built from the text
// message box: the modal message box, the legend box with its own buttons and keys, the progress
// box and the self-closing information box.
#include "boot/post/PostBoxes.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/base/StringUtil.h"
#include "engine/base/StringWidth.h"
#include "engine/hii/HiiStrings.h"
#include "textui/TextAction.h"
#include "textui/TextMessageBox.h"
#include "textui/TextScreen.h"
#include "uefi/Protocol/SimpleTextInEx.h"

// Each box kind's record: its string ids are made on the first call and overwritten later.
MessageRecord PostMessageBoxRecord = {};
MessageRecord LegendBoxRecord = {};
MessageRecord InfoBoxRecord = {};
// The progress box uses the fixed string ids 0x76 and 0x77, written when it opens; the other
// records keep the ids that SetStringAllLanguages returned.
MessageRecord ProgressBoxRecord = {};
// The information box on the screen, closed by its timer.
TextMessageBox* ShownInfoBox = nullptr;

namespace {

// Lies outside the button numbers and doubles as the loop condition in RunLegendMessageBox: while
// the choice is 255, the box stays open.
constexpr UINT8 kNoChoice = 255;
// One bit of the caller's Flags; the remaining bits become the colour scheme. Flags 0x1002 clears
// the screen and draws with scheme 2.
constexpr UINT32 kClearScreenFirst = 0x1000;
constexpr UINTN kMaxLegendButtons = 4;
constexpr EFI_STRING_ID kProgressTitleId = 0x76;
constexpr EFI_STRING_ID kProgressTextId = 0x77;
constexpr UINT64 kHundredNanosecondsPerSecond = 10000000;

// The legend box's choice, set by its callback.
UINT8 LegendChoice = kNoChoice;
MessageBoxCookie LegendCookie = {kMessageBoxCookieKind, kNoChoice};

// Runs from inside the box's own handling and has no return value, so the choice goes out through
// LegendChoice, which the loop in RunLegendMessageBox tests.
VOID EFIAPI LegendCallback(VOID* Context, VOID* Object, VOID* Cookie) {
  const MessageBoxCookie* cookie = static_cast<const MessageBoxCookie*>(Cookie);
  if (cookie != nullptr) LegendChoice = cookie->Value;
}

// Title and text into the record's strings of the driver's package, in every language.
VOID StoreTexts(MessageRecord* Record, const CHAR16* Title, const CHAR16* Text) {
  Record->HiiHandle = ~0ULL;
  // The record's own id is passed back in, so one string is rewritten for each box. A null title
  // is stored as an empty string; skipping the call would leave the previous box's title in place.
  Record->TitleStringId =
      SetStringAllLanguages(DRIVER_HII_HANDLE_ALIAS, Record->TitleStringId, Title != nullptr ? Title : u"");
  Record->TextStringId =
      SetStringAllLanguages(DRIVER_HII_HANDLE_ALIAS, Record->TextStringId, Text != nullptr ? Text : u"");
}

// Gives the box its own copy, terminator included: "Hi" takes 3 units, 6 bytes. Null comes back
// for null text and for a failed allocation alike, and the callers then go on without the line.
CHAR16* CopyText(const CHAR16* Text) {
  if (Text == nullptr) return nullptr;
  const UINTN bytes = (WideStringLength(Text) + 1) * sizeof(CHAR16);
  auto* copy = static_cast<CHAR16*>(AllocateBuffer(bytes));
  if (copy != nullptr) std::memcpy(copy, Text, bytes);
  return copy;
}

// A box of the record initialised and typed; null when it cannot be made.
TextMessageBox* MakeBox(const MessageRecord* Record, UINT8 Type) {
  VOID* object = nullptr;
  if (EFI_ERROR(TextMessageBoxMethods.Base.Create(&object))) return nullptr;
  auto* box = static_cast<TextMessageBox*>(object);
  SetupControlRecord record;
  std::memset(&record, 0, sizeof record);
  // The control record only carries the message record to Initialize: the pointer travels in
  // QuestionOp, and the cast is there to fit that field's type. Every other field stays zero.
  record.HiiHandle = kTextOwnRecordHandle;
  record.Flags = kTextRecordComplete;
  record.QuestionOp = reinterpret_cast<UINT8*>(const_cast<MessageRecord*>(Record));
  // The object already exists here, so a failed Initialize must destroy it before null is
  // returned. The type is set only on an initialised box.
  if (EFI_ERROR(MethodsOf(box)->Initialize(box, &record))) {
    MethodsOf(box)->Destroy(box, TRUE);
    return nullptr;
  }
  TextMessageBoxMethods.SetType(box, Type);
  return box;
}

// Timer notification of the information box. The box may already be gone through
// ResetPostBoxesState, hence the null test. The event closes itself here, so the handle RunInfoBox
// gave its caller is no longer valid afterwards and must not be closed again.
VOID EFIAPI CloseInfoBox(EFI_EVENT Event, VOID* Context) {
  if (ShownInfoBox != nullptr) MethodsOf(ShownInfoBox)->Destroy(ShownInfoBox, TRUE);
  ShownInfoBox = nullptr;
  FlushScreen();
  PlatformServices.BootServices->CloseEvent(Event);
}

}  // namespace

// Zeroed records drop the string ids, so the next box of each kind starts as on the first call.
VOID ResetPostBoxesState() {
  PostMessageBoxRecord = {};
  LegendBoxRecord = {};
  InfoBoxRecord = {};
  ProgressBoxRecord = {};
  if (ShownInfoBox != nullptr) MethodsOf(ShownInfoBox)->Destroy(ShownInfoBox, TRUE);
  ShownInfoBox = nullptr;
  LegendChoice = kNoChoice;
  // Byte for byte as loaded, padding included.
  std::memset(&LegendCookie, 0, sizeof LegendCookie);
  LegendCookie.Kind = kMessageBoxCookieKind;
  LegendCookie.Value = kNoChoice;
}

EFI_STATUS RunPostMessageBox(CHAR16* Title, CHAR16* Text, UINT8 BoxType, UINT8* ChosenButton) {
  StoreTexts(&PostMessageBoxRecord, Title, Text);
  const UINT8 chosen = ShowModalMessageBox(&PostMessageBoxRecord, BoxType);
  // On failure *ChosenButton is left untouched, so the caller must look at the status first.
  if (chosen == kMessageBoxFailed) return EFI_OUT_OF_RESOURCES;
  if (ChosenButton != nullptr) *ChosenButton = chosen;
  return EFI_SUCCESS;
}

EFI_STATUS RunLegendMessageBox(CHAR16* Title, CHAR16* Text, CHAR16* ExtraLine, UINT32 Flags, UINT8 BoxType,
                               UINT16* ButtonIds, UINT16 ButtonCount, LegendKey* LegendKeys, UINT16 LegendCount,
                               UINT8* ChosenButton, LegendKey* Key) {
  if (PlatformServices.SystemTable->ConIn == nullptr) return EFI_NOT_READY;
  // A custom box needs a button array even with a count of 0; the other types need one only when a
  // count is given. The same holds for legend keys.
  if (Title == nullptr || Text == nullptr || (BoxType == kMessageBoxCustom && ButtonIds == nullptr) ||
      (ButtonCount != 0 && ButtonIds == nullptr) || (LegendCount != 0 && LegendKeys == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // The limit is tested for custom boxes only; other types pass with a larger count.
  if (BoxType == kMessageBoxCustom && ButtonCount > kMaxLegendButtons) return EFI_UNSUPPORTED;

  StoreTexts(&LegendBoxRecord, Title, Text);
  TextAction* action = nullptr;
  if (EFI_ERROR(TextActionMethodTable.Create(reinterpret_cast<VOID**>(&action)))) return EFI_OUT_OF_RESOURCES;
  // The box code works with the shared action, so this box puts its own there and keeps the
  // previous one. Each exit below must restore it before destroying the new action, or the shared
  // pointer would dangle.
  TextAction* previous = SharedTextAction;
  SharedTextAction = action;
  if ((Flags & kClearScreenFirst) != 0) ClearScreen();
  TextMessageBox* box = MakeBox(&LegendBoxRecord, BoxType);
  if (box == nullptr) {
    SharedTextAction = previous;
    action->Methods->Destroy(action, TRUE);
    if (ChosenButton != nullptr) *ChosenButton = kNoChoice;
    return EFI_OUT_OF_RESOURCES;
  }
  box->ColorScheme = Flags & ~kClearScreenFirst;
  box->Footer = CopyText(ExtraLine);
  if (ButtonCount != 0) {
    box->CustomButtonIds = static_cast<UINT16*>(AllocateBuffer(ButtonCount * sizeof(UINT16)));
    // The count is set only together with the copied ids, so it never describes an array that
    // could not be allocated.
    if (box->CustomButtonIds != nullptr) {
      std::memcpy(box->CustomButtonIds, ButtonIds, ButtonCount * sizeof(UINT16));
      box->ButtonCount = ButtonCount;
    }
  }
  // MakeBox set the type before the button ids were in place; setting it again lets the box take
  // them into account.
  TextMessageBoxMethods.SetType(box, BoxType);
  // A choice left from an earlier legend box would end the loop before the first draw.
  LegendChoice = kNoChoice;
  LegendCookie = {kMessageBoxCookieKind, kNoChoice};
  MethodsOf(box)->SetCallback(box, nullptr, LegendCallback, &LegendCookie);

  while (LegendChoice == kNoChoice) {
    if (action->Kind != TextActionNone) action->Methods->ClearAction(action);
    MethodsOf(box)->Draw(box);
    // Without an action there is nothing to handle; the loop draws the box again and asks anew.
    if (EFI_ERROR(action->Methods->GetAction(action)) || action->Kind == TextActionNone) continue;
    if (action->Kind == TextActionKey) {
      EFI_KEY_DATA key;
      std::memcpy(&key, action->Data, sizeof key);
      BOOLEAN legend = FALSE;
      // Legend keys are compared before the box sees the key, so a legend key wins over a meaning
      // the box itself gives that key.
      for (UINT16 i = 0; i < LegendCount && !legend; i++) {
        legend = LegendKeys[i].ScanCode == key.Key.ScanCode && LegendKeys[i].UnicodeChar == key.Key.UnicodeChar &&
                 ShiftStateMatches(key.KeyState.KeyShiftState, LegendKeys[i].ShiftState);
      }
      if (legend) {
        // The shift state returned is the one actually pressed, not the one in the matching entry.
        // LegendChoice stays 255 on this way out, so *ChosenButton is not written.
        if (Key != nullptr) *Key = {key.Key.ScanCode, key.Key.UnicodeChar, key.KeyState.KeyShiftState};
        break;
      }
      // With neither buttons nor legend keys nothing else could end the box, so any key closes it.
      if (LegendCount == 0 && BoxType == kMessageBoxNoButtons) break;
    }
    // May call LegendCallback, which sets the choice that ends the loop.
    MethodsOf(box)->HandleAction(box, action);
    FlushScreen();
  }
  if (LegendChoice != kNoChoice && ChosenButton != nullptr) *ChosenButton = LegendChoice;
  // The box goes first, while the shared action is still its own; then the previous action
  // returns, and only then is this one destroyed.
  MethodsOf(box)->Destroy(box, TRUE);
  FlushScreen();
  SharedTextAction = previous;
  action->Methods->Destroy(action, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS RunProgressBox(UINT8 Operation, CHAR16* Title, CHAR16* Text, CHAR16* Line, UINT64 Percent, VOID** Box,
                          LegendKey* Key) {
  switch (Operation) {
    case 1: {
      if (Box == nullptr) return EFI_INVALID_PARAMETER;
      ProgressBoxRecord.HiiHandle = ~0ULL;
      ProgressBoxRecord.TitleStringId =
          SetStringAllLanguages(DRIVER_HII_HANDLE_ALIAS, kProgressTitleId, Title != nullptr ? Title : u"");
      ProgressBoxRecord.TextStringId =
          SetStringAllLanguages(DRIVER_HII_HANDLE_ALIAS, kProgressTextId, Text != nullptr ? Text : u"");
      TextMessageBox* box = MakeBox(&ProgressBoxRecord, kMessageBoxProgress);
      if (box == nullptr) return EFI_UNSUPPORTED;
      box->Percentage = 0;
      box->Footer = CopyText(Line);
      MethodsOf(box)->Draw(box);
      FlushScreen();
      *Box = box;
      return EFI_SUCCESS;
    }
    case 2: {
      if (Box == nullptr || *Box == nullptr) return EFI_UNSUPPORTED;
      auto* box = static_cast<TextMessageBox*>(*Box);
      // Values above 100 are cut: 250 is drawn as 100.
      box->Percentage = Percent > 100 ? 100 : Percent;
      // The new text goes under the id the open box's record already names, so the record needs no
      // change. Null keeps the old text.
      if (Text != nullptr) SetStringAllLanguages(DRIVER_HII_HANDLE_ALIAS, kProgressTextId, Text);
      MethodsOf(box)->Draw(box);
      FlushScreen();
      TextAction* action = nullptr;
      // The bar is already drawn at this point, so a missing action only costs the key check and
      // still counts as success.
      if (EFI_ERROR(TextActionMethodTable.Create(reinterpret_cast<VOID**>(&action)))) return EFI_SUCCESS;
      // *Key is written only when a key arrived; a caller that wants to tell the difference must
      // clear it before the call.
      if (!EFI_ERROR(action->Methods->GetAction(action)) && action->Kind == TextActionKey && Key != nullptr) {
        EFI_KEY_DATA key;
        std::memcpy(&key, action->Data, sizeof key);
        *Key = {key.Key.ScanCode, key.Key.UnicodeChar, key.KeyState.KeyShiftState};
      }
      return action->Methods->Destroy(action, TRUE);
    }
    case 3:
      // Closing a box that was never opened, or closing twice, does nothing, because *Box is set
      // to null after the first close.
      if (Box != nullptr && *Box != nullptr) {
        MethodsOf(*Box)->Destroy(*Box, TRUE);
        *Box = nullptr;
        FlushScreen();
      }
      return EFI_SUCCESS;
    default: return EFI_SUCCESS;
  }
}

EFI_STATUS RunInfoBox(CHAR16* Title, CHAR16* Text, UINT64 TimeoutSeconds, EFI_EVENT* Event) {
  StoreTexts(&InfoBoxRecord, Title, Text);
  // One information box at a time: a new one takes the place of the one shown.
  if (ShownInfoBox != nullptr) MethodsOf(ShownInfoBox)->Destroy(ShownInfoBox, TRUE);
  ShownInfoBox = MakeBox(&InfoBoxRecord, kMessageBoxNoButtons);
  if (ShownInfoBox == nullptr) return EFI_OUT_OF_RESOURCES;
  MethodsOf(ShownInfoBox)->Draw(ShownInfoBox);
  FlushScreen();
  // Without a timeout no event is made and *Event is not written; the box stays until another
  // information box replaces it or ResetPostBoxesState runs.
  if (TimeoutSeconds == 0) return EFI_SUCCESS;
  EFI_EVENT event = nullptr;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  EFI_STATUS status = bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CloseInfoBox, nullptr, &event);
  if (EFI_ERROR(status)) return status;
  // The timer counts in 100-ns units: 5 seconds become 50,000,000.
  status = bs->SetTimer(event, TimerRelative, TimeoutSeconds * kHundredNanosecondsPerSecond);
  if (EFI_ERROR(status)) {
    bs->CloseEvent(event);
    return status;
  }
  if (Event != nullptr) *Event = event;
  return EFI_SUCCESS;
}
