// Built without type information: it calls the runtime's classes, which carry none.
#include "setupapp/PasswordDialog.h"

#include <cstring>

#include "ValueDescriptor.h"
#include "boot/pages/DiskPasswords.h"
#include "engine/base/BaseLib.h"
#include "engine/base/KeyMap.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "engine/values/PasswordEncoding.h"
#include "engine/values/VariableCache.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/widget/WidgetBase.h"
#include "setupapp/DialogRows.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementTree.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/SessionState.h"
#include "setupapp/SetupSession.h"

// The Ok handler asks its questions through this pointer, and ResetPasswordDialogState puts the
// default back. A replacement must answer 0 for Ok, because the handler compares the result with
// kAnswerOk.
UINT8(EFIAPI* PasswordMessageBox)(UINT16 TitleId, UINT16 TextId, UINT8 BoxType) = ShowMessageBoxIds;
// The state the handlers share between key presses: the copied question, whether one is armed,
// whether a password is installed, and the typed text of the three fields with its buffer sizes.
PasswordDialogState PasswordDialogCheck;

namespace {

using dialogrows::End;
using dialogrows::Row;
using dialogrows::Text;

constexpr UINT16 kEnterPasswordId = 0x13;
constexpr UINT16 kInvalidPasswordId = 0x14;
constexpr UINT16 kCurrentPasswordId = 0x43;
constexpr UINT16 kNewPasswordId = 0x44;
constexpr UINT16 kConfirmPasswordId = 0x45;
constexpr UINT16 kClearOldPasswordId = 0x46;
constexpr UINT16 kErrorTitleId = 0x47;
constexpr UINT16 kWarningTitleId = 0x48;
constexpr UINT16 kWrongCurrentId = 0xAF;
// The box's answer that lets the Ok handler go on; each other value takes it down the cancel
// branch.
constexpr UINT8 kAnswerOk = 0;

// Item numbers and the element ids beside the header's.
enum : UINT32 {
  // Rows name their parent by item number, so a number must stay unique in the table. Each of the
  // three packs (29, 32, 35) is followed by its label and its field, for example 30 and 31 under
  // 29.
  kRootItem = 24,
  kListItem = 28,
  kCurrentRowItem = 29,
  kNewRowItem = 32,
  kConfirmRowItem = 35,
  kShadeId = 0x2001,
  kBandId = 0x2002,
  kTitleId = 0x2003,
  kListId = 0x2004,
  kNewRowId = 0x2008,
  kNewLabelId = 0x2009,
  kConfirmRowId = 0x2011,
  kConfirmLabelId = 0x2012,
};
// The sub-kind of a field before a question is armed into it.
constexpr UINT32 kRolePasswordField = 0x10141;

// The buttons' handlers are set after the build (a handler's address is no constant here).
constexpr PageTableRow kPasswordRows[] = {
    MakePageRow(nullptr, 0, 0, kElementTimedPage, 0, kRootItem, kPasswordRootId),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kRootItem, 25, kShadeId),
    MakePageRow(nullptr, 0, 0, kElementIconButton, kRootItem, 26, kBandId),
    MakePageRow(nullptr, kEnterPasswordId, kValueString, kElementLabel, kRootItem, 27, kTitleId),
    MakePageRow(nullptr, 0, 0, kElementVerticalList, kRootItem, kListItem, kListId),
    MakePageRow(nullptr, 0, 0, kElementPack, kListItem, kCurrentRowItem, kPasswordCurrentRowId),
    MakePageRow(nullptr, kCurrentPasswordId, kValueString, kElementLabel, kCurrentRowItem, 30, kPasswordCurrentLabelId),
    MakePageRow(nullptr, 0, kValuePassword, kElementEdit, kCurrentRowItem, 31, kPasswordCurrentId),
    MakePageRow(nullptr, 0, 0, kElementPack, kListItem, kNewRowItem, kNewRowId),
    MakePageRow(nullptr, kNewPasswordId, kValueString, kElementLabel, kNewRowItem, 33, kNewLabelId),
    MakePageRow(nullptr, 0, kValuePassword, kElementEdit, kNewRowItem, 34, kPasswordNewId),
    MakePageRow(nullptr, 0, 0, kElementPack, kListItem, kConfirmRowItem, kConfirmRowId),
    MakePageRow(nullptr, kConfirmPasswordId, kValueString, kElementLabel, kConfirmRowItem, 36, kConfirmLabelId),
    MakePageRow(nullptr, 0, kValuePassword, kElementEdit, kConfirmRowItem, 37, kPasswordConfirmId),
    MakePageRow(nullptr, kOkStringId, kValueString, kElementSettingRow, kRootItem, 38, kPasswordOkId),
    MakePageRow(nullptr, kCancelStringId, kValueString, kElementSettingRow, kRootItem, 39, kPasswordCancelId),
};

// A row's label: its place and width, auto height, the interface font in white.
#define FWSETUP_PASSWORD_LABEL(Node, X, Y, W, Size)                                                    \
  Row(Node, kAttrX, X), Row(Node, kAttrY, Y), Row(Node, kAttrWidth, W), Row(Node, kAttrAutoHeight, 1), \
      Row(Node, kAttrTextSize, Size), Row(Node, kAttrTextColour, 0xFFFFFFFF), Text(Node), End(Node)
// A masked field: 280 x 30, its text 10 in from the edges, the dialogs' button colours; the focused
// field's marks in the band's dark grey, which shows on its cyan fill.
#define FWSETUP_PASSWORD_FIELD(Node, X, Y)                                                                         \
  FWSETUP_RECT(Node, X, Y, 280, 30), Row(Node, kAttrHorizontalMargin, 10), Row(Node, kAttrVerticalMargin, 10),     \
      Row(Node, 333, 5), Row(Node, kAttrTextColourFocused, 0xFF2B2C2D),                                            \
      Row(Node, kAttrTextColourDisabled, 0xFF727271), Row(Node, kAttrDrawOutline, 1), Row(Node, 1000, 0xFFFFFFFF), \
      Row(Node, 1001, 0xCC1CECFE), Row(Node, 1002, 0xFF727271), Row(Node, 1003, 0xCC1CECFE),                       \
      Row(Node, 1004, 0xCC1CECFE), Row(Node, kAttrTextSize, 15), Text(Node), End(Node)
#define FWSETUP_PASSWORD_ROW(Node, X, Y, W)                                                                        \
  FWSETUP_RECT(Node, X, Y, W, 40), Row(Node, 342, 10), Row(Node, 343, 10), Row(Node, 344, 10), Row(Node, 345, 10), \
      End(Node)

// Rows are grouped by element id, each group closed by End and the table by the zero row. The band
// covers y 229 to 579, so the buttons at y 526 with height 36 end at 562, inside it; a taller
// dialog needs both changed.
constexpr LayoutAttributeRow kPasswordLayout[] = {
    FWSETUP_RECT(kPasswordRootId, 0, 0, 1024, 768),
    End(kPasswordRootId),
    FWSETUP_RECT(kShadeId, 0, 0, 1024, 768),
    Row(kShadeId, kAttrBackgroundColour, 0xFF000000),
    Row(kShadeId, kAttrAlpha, 70),
    End(kShadeId),
    FWSETUP_RECT(kBandId, 0, 229, 1024, 350),
    Row(kBandId, kAttrBackgroundColour, 0xFF2B2C2D),
    End(kBandId),
    FWSETUP_PASSWORD_LABEL(kTitleId, 200, 244, 600, 25),
    FWSETUP_RECT(kListId, 200, 350, 900, 700),
    End(kListId),
    FWSETUP_PASSWORD_ROW(kPasswordCurrentRowId, 50, 380, 800),
    FWSETUP_PASSWORD_LABEL(kPasswordCurrentLabelId, 200, 380, 200, 15),
    FWSETUP_PASSWORD_FIELD(kPasswordCurrentId, 0, 0),
    FWSETUP_PASSWORD_ROW(kNewRowId, 50, 450, 600),
    FWSETUP_PASSWORD_LABEL(kNewLabelId, 100, 450, 200, 15),
    FWSETUP_PASSWORD_FIELD(kPasswordNewId, 300, 450),
    FWSETUP_PASSWORD_ROW(kConfirmRowId, 50, 500, 600),
    FWSETUP_PASSWORD_LABEL(kConfirmLabelId, 100, 500, 200, 15),
    FWSETUP_PASSWORD_FIELD(kPasswordConfirmId, 0, 0),
    FWSETUP_DIALOG_BUTTON(kPasswordOkId, 500, 526, 100, 36),
    FWSETUP_DIALOG_BUTTON(kPasswordCancelId, 636, 526, 100, 36),
    {0, 0, {}},
};

#undef FWSETUP_PASSWORD_LABEL
#undef FWSETUP_PASSWORD_FIELD
#undef FWSETUP_PASSWORD_ROW

// Building, arming and key handling all pick out the edit fields through this test. A further
// field also needs its own slot in SlotOf, which maps an id it does not know to the confirmation's
// slot 2.
BOOLEAN IsField(UINT32 Id) { return Id == kPasswordCurrentId || Id == kPasswordNewId || Id == kPasswordConfirmId; }

UINT32 PasswordRole(const PageTableRow* Row) {
  // The root and the three fields get fixed roles. Other rows use their string id as role, so the
  // title gets 0x13 and a row without text gets 0.
  if (Row->ItemNumber == kRootItem) return kRolePasswordDialog;
  if (IsField(Row->ElementId)) return kRolePasswordField;
  return Row->StringId;
}

const SetupControlRecord* QuestionControl(const UiDataRecord* Record) {
  // The gate for the whole dialog: null unless the record is an engine record whose control is a
  // password. A field that was not armed yet still holds its item payload, so it yields null here
  // and its keys are ignored.
  if (Record == nullptr || Record->Kind != kRecordEngine || Record->Payload == nullptr) return nullptr;
  const auto* control = static_cast<const SetupControlRecord*>(Record->Payload);
  return (control->ControlType & kControlTypeMask) == kControlPassword ? control : nullptr;
}

// The width is in bytes; callers halve it to get the number of characters, so 40 bytes hold 20
// characters.
UINTN StorageWidth(const SetupControlRecord* Control) { return GetQuestionStorageWidth(Control->QuestionOp); }
UINT16 StorageOffset(const SetupControlRecord* Control) {
  return GetQuestionVarOffsetForHandle(Control->QuestionOp, Control->HiiHandle);
}
// The engine keeps these passwords upper-case (and encoded): variables 5 and 6.
BOOLEAN UpperCased(const SetupControlRecord* Control) {
  return Control->VariableIndex == kVarPasswords || Control->VariableIndex == kVarDiskSecurity;
}

// Bytes must not exceed the allocation. The text is zeroed before the memory goes back to the
// pool, since it may hold a password.
VOID WipeAndFree(CHAR16** Text, UINTN Bytes) {
  if (*Text != nullptr && Bytes != 0) SecureZeroMem(*Text, Bytes);
  FreePoolAndClear(Text);
}

VOID WipeFieldText(UiDataRecord* Record) {
  if (Record == nullptr) return;
  if (Record->Text != nullptr) SecureZeroMem(Record->Text, Record->TextLength);
  FreePoolAndClear(&Record->Text);
  Record->TextLength = 0;
}

// Counts at most Most characters, so a text that fills its storage without a terminator is still
// measured within bounds. A null text has length 0.
UINTN TextLength(const CHAR16* Text, UINTN Most) {
  UINTN n = 0;
  while (Text != nullptr && n < Most && Text[n] != 0) ++n;
  return n;
}

// The slot of a field's typed text: 0 current, 1 new, 2 confirmation.
UINTN SlotOf(UINT32 Id) { return Id == kPasswordCurrentId ? 0 : Id == kPasswordNewId ? 1 : 2; }

VOID WipeTyped(UINTN Slot) {
  PasswordDialogState& state = PasswordDialogCheck;
  // The size recorded at allocation is used, not the text's length, so characters behind a
  // shortened text are wiped too. With the slot null again, the next key allocates a fresh buffer.
  if (state.Typed[Slot] != nullptr) SecureZeroMem(state.Typed[Slot], state.TypedBytes[Slot]);
  FreePoolAndClear(&state.Typed[Slot]);
  state.TypedBytes[Slot] = 0;
}

// A zeroed copy of a field's text in a buffer of the storage width + 2 bytes.
CHAR16* FieldCopy(UINTN Slot, UINTN Width) {
  // With a width of 40 the buffer has 42 bytes and at most 20 characters are copied, so the last
  // one stays zero as terminator. The zero padding matters as well: the current password is
  // compared over the full width.
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer(Width + sizeof(CHAR16)));
  if (copy == nullptr) return nullptr;
  const CHAR16* text = PasswordDialogCheck.Typed[Slot];
  // A field nobody typed into has a null slot and gives length 0, so its copy is an empty string.
  // A null return therefore means only that memory ran out.
  const UINTN n = TextLength(text, Width / sizeof(CHAR16));
  if (n != 0) std::memcpy(copy, text, n * sizeof(CHAR16));
  return copy;
}

VOID ShowCurrentPageAgain() {
  // Without a current page the backdrop is shown, so that closing the dialog does not leave it on
  // the screen.
  if (SetupSession.CurrentPage != nullptr)
    ShowElementTree(SetupSession.CurrentPage, SetupSession.CurrentRecord);
  else
    ShowBackdropPage();
}

// Stores Value (Width bytes, or all zero for null) as the question's password through the disk,
// the value cache and the driver's callback. FALSE when nothing was stored.
BOOLEAN StorePassword(SetupControlRecord* Control, CHAR16* Typed, CHAR16* Value) {
  const UINTN width = StorageWidth(Control);
  const BOOLEAN interactive = (Control->Flags & kControlFlagCallback) != 0;
  CHAR16 none = 0;
  // The driver's callback is shown the typed text while the cache keeps the old value.
  if (interactive) {
    // When a password is cleared, Typed is null and an empty string stands in for it. Both saves
    // must come before the store below, which replaces the value they are to keep.
    SaveControlOldString(Control, Typed != nullptr ? Typed : &none);
    SaveControlOldValue(Control);
  }
  // The disk path is tried first and receives the typed text, not the encoded value. Only
  // EFI_UNSUPPORTED leads on to the value cache; another error ends the store, so a refused disk
  // password is not written to the cache instead.
  EFI_STATUS status = SetDiskPasswordFromControl(Control, Typed != nullptr ? Typed : &none);
  if (status == EFI_UNSUPPORTED) {
    // No disk's password: the value cache keeps it.
    auto* zero = static_cast<CHAR16*>(AllocateZeroedBuffer(width));
    if (zero == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
    } else {
      // Exactly width bytes are written, so Value must be at least that long. The zero buffer
      // stands in for a null Value and overwrites the whole stored password, not just its first
      // character.
      status = SetCachedValue(Control->VariableIndex, StorageOffset(Control), width, Value != nullptr ? Value : zero);
      FreePoolAndClear(&zero);
    }
  }
  // A failure from either path returns here, before the disk security state is stored and before
  // the question's callback runs with a change that did not happen.
  if (EFI_ERROR(status)) {
    if (interactive) SaveControlOldValue(nullptr);
    return FALSE;
  }
  StoreDiskSecurityState();
  // Runs after the store, so the driver's callback finds the new value in place. Its result is not
  // looked at: the password counts as stored whatever the callback answers.
  if (interactive) RunQuestionCallback(Control, Control->QuestionId, kCallbackSelectChange);
  return TRUE;
}

VOID ArmAndShow() {
  UiElementNode* tree = SetupSession.PasswordDialog.Nodes;
  if (tree == nullptr || !PasswordDialogCheck.Armed) {
    ShowCurrentPageAgain();
    return;
  }
  // Arming comes first because it works out Installed, which then decides the field that gets the
  // focus: the current password when there is one, otherwise the new password, as the current row
  // is hidden then.
  ArmPasswordDialog(tree, &PasswordDialogCheck.Question);
  UiElementNode* first = FindElementById(tree, PasswordDialogCheck.Installed ? kPasswordCurrentId : kPasswordNewId);
  ShowElementTree(tree, ElementData(first));
}

// The question's password cleared: an all-zero value through the same steps as a store.
VOID ClearStoredPassword() {
  // The question kept in the shared state is used, since the typed texts are already wiped when
  // the user confirms the clearing. The zero value written makes IsPasswordInstalled answer FALSE
  // afterwards.
  auto* control = const_cast<SetupControlRecord*>(QuestionControl(&PasswordDialogCheck.Question));
  if (control == nullptr) return;
  StorePassword(control, nullptr, nullptr);
}

}  // namespace

// ---- the tree --------------------------------------------------------------------------------------

EFI_STATUS BuildPasswordDialog(UiElementNode** Nodes) {
  EFI_STATUS status = BuildPageTree(kPasswordRows, sizeof kPasswordRows / sizeof kPasswordRows[0], kPasswordLayout,
                                    PasswordRole, kHandlerOnCommit, Nodes);
  if (EFI_ERROR(status)) return status;
  // The tree is one array in row order, so an index walk reaches every node. The fields are marked
  // as having a handler so that they take keys; Ok and Cancel get their functions in the payload
  // the build made for them.
  for (UINTN i = 0; i < sizeof kPasswordRows / sizeof kPasswordRows[0]; ++i) {
    UiElementNode& node = (*Nodes)[i];
    if (IsField(node.ElementId)) {
      node.ValueKind = kDescTextLimits;
      node.HasHandler = 1;
    }
    UiDataRecord* record = ElementData(&node);
    auto* payload = record != nullptr ? static_cast<ItemPayload*>(record->Payload) : nullptr;
    if (payload != nullptr && (node.ElementId == kPasswordOkId || node.ElementId == kPasswordCancelId)) {
      payload->OnCommit = node.ElementId == kPasswordOkId ? OnPasswordOk : OnPasswordCancel;
      node.HasHandler = 1;
    }
  }
  return EFI_SUCCESS;
}

BOOLEAN IsPasswordInstalled(const UiDataRecord* Question) {
  const SetupControlRecord* control = QuestionControl(Question);
  if (control == nullptr) return FALSE;
  // The maximum counts characters, so a maximum of 20 reads 40 bytes.
  const UINTN bytes = static_cast<UINTN>(static_cast<UINT8>(GetIfrMaximum(control->QuestionOp))) * sizeof(CHAR16);
  if (bytes == 0) return FALSE;
  auto* stored = static_cast<CHAR16*>(AllocateZeroedBuffer(bytes));
  if (stored == nullptr) return FALSE;
  // Only the first character is tested, which works for encoded and plain passwords alike, as a
  // cleared one is all zero. A value that cannot be read counts as not installed.
  const BOOLEAN installed =
      !EFI_ERROR(GetCachedValue(control->VariableIndex, StorageOffset(control), bytes, stored, FALSE)) &&
      stored[0] != 0;
  WipeAndFree(&stored, bytes);
  return installed;
}

VOID ArmPasswordDialog(UiElementNode* Node, const UiDataRecord* Question) {
  if (Node == nullptr || Question == nullptr) return;
  // Marks each node on the way down, so the whole tree is bound again to its records when it is
  // next shown.
  Node->Dirty = kDirtyRebind;
  UiDataRecord* record = ElementData(Node);
  if (record != nullptr && IsField(Node->ElementId)) {
    // The field edits the question from now on: its own item payload goes, its typed text too.
    WipeFieldText(record);
    // Only an item payload belongs to the field. After the first arming the payload is the
    // question's own control, shared by all three fields, and must not be freed when the dialog is
    // armed again.
    if (record->Kind == kRecordItem) FreePoolAndClear(&record->Payload);
    FreePoolAndClear(&record->Options);
    // The serial is the field's own and is put back after the question's record is copied over it.
    // Options and Text are nulled for a similar reason: the next arming frees them, so they must
    // not point at another record's memory.
    const UINT32 serial = record->Serial;
    *record = *Question;
    record->SubKind = kRoleValue;
    record->Options = nullptr;
    record->Text = nullptr;
    record->TextLength = 0;
    record->Shared = 0;
    record->Serial = serial;
    // The state is worked out once per arming, at the current-password field. A disk's password is
    // asked of the disk code, because the value cache does not decide whether one is set there.
    if (Node->ElementId == kPasswordCurrentId) {
      const SetupControlRecord* control = QuestionControl(Question);
      BOOLEAN installed = FALSE;
      if (control != nullptr && control->VariableIndex == kVarDiskSecurity)
        installed = CheckDiskPasswordControl(control->QuestionOp, nullptr, FALSE) == EFI_SUCCESS;
      else
        installed = IsPasswordInstalled(Question);
      PasswordDialogCheck.Installed = installed;
    }
  }
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next)
    ArmPasswordDialog(child, Question);
  // Without an installed password the current-password row stays hidden.
  if (Node->ElementId == kPasswordRootId && !PasswordDialogCheck.Installed) {
    // This runs in the root's call after its children were visited, because Installed is set
    // during that descent. Done earlier, it would use the answer of the previous question and its
    // marks would be overwritten.
    const UINT32 hidden[] = {kPasswordCurrentRowId, kPasswordCurrentLabelId, kPasswordCurrentId};
    for (UINT32 id : hidden) {
      UiElementNode* node = FindElementById(Node, id);
      if (node == nullptr) continue;
      // Takes back the rebind mark the descent has just set on this node. The widget may not exist
      // yet, in which case there is nothing to hide.
      node->Dirty = kDirtyClean;
      if (CWidgetBase* widget = ElementWidget(node)) {
        widget->SetState(kWidgetHidden);
        if (CControl* control = widget->GetControl()) control->Redraw();
      }
    }
  }
}

VOID OnPasswordFieldKey(UiElementNode* Node, UiDataRecord* Record, VOID* Key, UINT32 Action) {
  if (Node == nullptr || Record == nullptr) return;
  // The record finds the field: the walk goes down the tree until a node holds this very record.
  // Typed text is kept in the shared slots and not in the record, so arming the record anew does
  // not touch it.
  if (ElementData(Node) == Record && IsField(Node->ElementId)) {
    const SetupControlRecord* control = QuestionControl(Record);
    if (control == nullptr) return;
    const UINTN width = StorageWidth(control);
    const UINTN room = width / sizeof(CHAR16);
    const UINTN slot = SlotOf(Node->ElementId);
    PasswordDialogState& state = PasswordDialogCheck;
    if (state.Typed[slot] == nullptr) {
      // One character more than the storage holds, so a full text still ends in zero. Without
      // memory the key is dropped and the slot stays null for the next try.
      state.Typed[slot] = static_cast<CHAR16*>(AllocateZeroedBuffer(width + sizeof(CHAR16)));
      if (state.Typed[slot] == nullptr) return;
      state.TypedBytes[slot] = width + sizeof(CHAR16);
    }
    CHAR16* text = state.Typed[slot];
    const UINTN length = TextLength(text, room);
    if (Action == KeyActionBackspace) {
      // Zeroing the last character keeps everything behind the text zero, which the append below
      // relies on, as it writes no terminator.
      if (length != 0) text[length - 1] = 0;
    } else if (Key != nullptr && length < room) {
      CHAR16 character = 0;
      std::memcpy(&character, Key, sizeof character);
      // Only printable ASCII is taken; other characters are dropped silently. With 40 bytes of
      // storage the 21st character is dropped too, by the room test above.
      if (character >= 0x20 && character <= 0x7E) text[length] = character;
    }
    return;
  }
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next)
    OnPasswordFieldKey(child, Record, Key, Action);
}

namespace {

UiDataRecord* FieldRecord(UiElementNode* Tree, UINT32 Id) { return ElementData(FindElementById(Tree, Id)); }

}  // namespace

EFI_STATUS CheckAndStorePassword(UiElementNode* Node, UiDataRecord* Root, PasswordCheck* Result) {
  if (Node == nullptr || Result == nullptr) return EFI_INVALID_PARAMETER;
  UiDataRecord* current = FieldRecord(Node, kPasswordCurrentId);
  UiDataRecord* fresh = FieldRecord(Node, kPasswordNewId);
  UiDataRecord* confirm = FieldRecord(Node, kPasswordConfirmId);
  auto* control = const_cast<SetupControlRecord*>(QuestionControl(confirm));
  // All three fields carry the same question once armed, so the confirmation's control serves for
  // the entire check. A dialog that was not armed ends here, before any buffer is allocated.
  if (control == nullptr || current == nullptr || fresh == nullptr) return EFI_NOT_READY;
  const UINTN width = StorageWidth(control);
  const UINTN bytes = width + sizeof(CHAR16);
  CHAR16* typedCurrent = FieldCopy(0, width);
  CHAR16* typedNew = FieldCopy(1, width);
  CHAR16* typedConfirm = FieldCopy(2, width);
  CHAR16* stored = static_cast<CHAR16*>(AllocateZeroedBuffer(bytes));
  EFI_STATUS status = EFI_SUCCESS;
  if (typedCurrent == nullptr || typedNew == nullptr || typedConfirm == nullptr || stored == nullptr) {
    status = EFI_OUT_OF_RESOURCES;
  } else {
    const UINTN room = width / sizeof(CHAR16);
    const UINTN currentLength = TextLength(typedCurrent, room);
    const UINTN newLength = TextLength(typedNew, room);
    const UINTN confirmLength = TextLength(typedConfirm, room);
    // Done before any comparison, so for these variables "Abc1" as new password and "aBC1" as
    // confirmation agree, and case does not matter in the current password either.
    if (UpperCased(control)) {
      ToUpperAscii(typedCurrent, currentLength);
      ToUpperAscii(typedNew, newLength);
      ToUpperAscii(typedConfirm, confirmLength);
    }
    const BOOLEAN disk = control->VariableIndex == kVarDiskSecurity;
    PasswordCheck check = kPasswordStored;
    BOOLEAN store = FALSE;
    if (currentLength != 0) {
      BOOLEAN right = FALSE;
      if (disk) {
        // A disk's current password is put to the disk code; it is not compared with the cache.
        right = CheckDiskPasswordControl(control->QuestionOp, typedCurrent, TRUE) == EFI_SUCCESS;
      } else if (!EFI_ERROR(GetCachedValue(control->VariableIndex, StorageOffset(control), width, stored, FALSE))) {
        // The one compare of the engine's stored passwords (encoded, or plain as older stores kept
        // them); another driver's password is compared as its driver stores it.
        right = IsEncodedPasswordControl(control) ? StoredPasswordMatches(stored, typedCurrent, width)
                                                  : CompareBytes(stored, typedCurrent, width) == 0;
      }
      // With the right current password, two empty new fields ask to clear it, which needs the
      // user's consent first. For a disk they go on to the store instead, where the question's
      // minimum decides whether an empty password is accepted.
      if (!right)
        check = kPasswordWrongCurrent;
      else if (newLength == 0 && confirmLength == 0 && !disk)
        check = kPasswordClearOld;
      else
        store = TRUE;
    } else if (PasswordDialogCheck.Installed) {
      // An installed password cannot be replaced with the current field left empty.
      check = kPasswordInvalid;
    } else {
      store = TRUE;
    }
    if (store) {
      const UINT64 minimum = GetIfrMinimum(control->QuestionOp), maximum = GetIfrMaximum(control->QuestionOp);
      // Lengths are in characters and the limits are inclusive. With minimum 3 and maximum 20,
      // "abc" typed twice passes, while "ab" twice or "abc" with "abcd" ends as kPasswordInvalid
      // and nothing is stored.
      if (newLength < minimum || newLength > maximum || confirmLength < minimum || confirmLength > maximum ||
          newLength != confirmLength || CompareBytes(typedNew, typedConfirm, newLength * sizeof(CHAR16)) != 0) {
        check = kPasswordInvalid;
      } else {
        CHAR16* value = typedConfirm;
        // Both texts are equal by now, so encoding the new one serves for the confirmation too. An
        // empty text is not encoded: it stays all zero, the form that means no password.
        if (confirmLength != 0 && IsEncodedPasswordControl(control)) value = EncodePasswordCopy(typedNew, width);
        if (value == nullptr) {
          status = EFI_OUT_OF_RESOURCES;
        } else {
          // Both forms are handed over: the typed text for the disk and the callback, the encoded
          // value for the cache.
          check = StorePassword(control, typedConfirm, value) ? kPasswordStored : kPasswordStoreFailed;
        }
        // Only the encoded copy is released here. When value is still typedConfirm, the common
        // release below takes care of it, and freeing it here would free it twice.
        if (value != typedConfirm) WipeAndFree(&value, width);
      }
    }
    *Result = check;
  }
  // Success and failure both pass through here once the buffers were asked for, so no copy of a
  // password outlives the check. Result counts only with EFI_SUCCESS: when encoding runs out of
  // memory it still reads kPasswordStored.
  WipeAndFree(&typedCurrent, bytes);
  WipeAndFree(&typedNew, bytes);
  WipeAndFree(&typedConfirm, bytes);
  WipeAndFree(&stored, bytes);
  return status;
}

VOID ClearPasswordFields(UiElementNode* Node) {
  // Works on the shared slots alone, which is why the reset can call it without a tree.
  for (UINTN slot = 0; slot < 3; ++slot) WipeTyped(slot);
}

UINTN EFIAPI OnPasswordOk(UiDataRecord* Record) {
  if (reinterpret_cast<UINTN>(Record) == kNoElementData) return 0;
  UiElementNode* tree = SetupSession.PasswordDialog.Nodes;
  PasswordCheck check = kPasswordInvalid;
  // A check that could not run shows nothing: the dialog stays as it is.
  if (EFI_ERROR(CheckAndStorePassword(tree, ElementData(tree), &check))) return 0;
  // The typed texts go before a message box or page appears, so a retry starts with empty fields.
  // The outcome in check is all the steps below need.
  ClearPasswordFields(tree);
  switch (check) {
    case kPasswordStored:
      // Conditions are refreshed before the page is shown, so it comes back in the state that fits
      // the new password.
      RefreshPageConditions(SetupSession.CurrentForm);
      ShowCurrentPageAgain();
      break;
    case kPasswordClearOld:
      // The current password was already found right by the check; this question is the last step
      // before it is erased. Cancel arms the dialog again and leaves the stored password as it
      // was.
      if (PasswordMessageBox(kWarningTitleId, kClearOldPasswordId, kBoxOkCancel) == kAnswerOk) {
        ClearStoredPassword();
        RefreshPageConditions(SetupSession.CurrentForm);
        ShowCurrentPageAgain();
      } else {
        ArmAndShow();
      }
      break;
    default: {
      const UINT16 text = check == kPasswordWrongCurrent ? kWrongCurrentId : kInvalidPasswordId;
      // Covers a wrong current password, an invalid entry and a failed store, the last two with
      // the same text. Ok opens the dialog for another try, Cancel goes back to the page.
      if (PasswordMessageBox(kErrorTitleId, text, kBoxOkCancel) == kAnswerOk)
        ArmAndShow();
      else
        ShowCurrentPageAgain();
      break;
    }
  }
  return 0;
}

UINTN EFIAPI OnPasswordCancel(UiDataRecord* Record) {
  if (reinterpret_cast<UINTN>(Record) == kNoElementData) return 0;
  ClearPasswordFields(SetupSession.PasswordDialog.Nodes);
  ShowCurrentPageAgain();
  return 0;
}

VOID OpenPasswordDialog(UiDataRecord* Question) {
  // A record that is no password question, or a dialog that was never built, is ignored without a
  // message.
  if (QuestionControl(Question) == nullptr || SetupSession.PasswordDialog.Nodes == nullptr) return;
  PasswordDialogCheck.Question = *Question;
  // The copy must not keep pointers to the caller's options and text, which can be freed while the
  // dialog is open. Its payload still points at the question's control, which has to outlive the
  // dialog.
  PasswordDialogCheck.Question.Options = nullptr;
  PasswordDialogCheck.Question.Text = nullptr;
  PasswordDialogCheck.Question.TextLength = 0;
  PasswordDialogCheck.Armed = TRUE;
  // Text left from an earlier question goes first; its buffers were sized for that question's
  // storage width. Armed must be set by now, or ArmAndShow would just show the page again.
  ClearPasswordFields(SetupSession.PasswordDialog.Nodes);
  ArmAndShow();
}

VOID ResetPasswordDialogState() {
  // Must come before the memset, which would otherwise lose the pointers to the typed texts and
  // leave them unwiped in memory.
  ClearPasswordFields(nullptr);
  PasswordMessageBox = ShowMessageBoxIds;
  std::memset(&PasswordDialogCheck, 0, sizeof PasswordDialogCheck);
}
