// The character-cell UI's C-style classes: records whose first word points to their class's static
// table of operations, single inheritance by listing the base's operations first (replacing the
// overridden ones) and calling the base's table directly.
//
// Every object is pool memory. Create takes an out pointer: when it holds null the class's record
// is allocated zero-filled, then the base's Create runs on the same pointer (it allocates nothing)
// and the class's own table is stored. Destroy releases what the object owns and frees the object
// itself only when its free flag is set. Initialize runs the base's Initialize first.
//
// Files: TextObject.cpp (the root and the filler operations), TextControl.cpp, TextAction.cpp,
// TextHotKey.cpp, TextHotClick.cpp, TextPopup.cpp, TextPopupEdit.cpp.
#pragma once

#include <cstddef>

#include "KeyEvent.h"
#include "SetupDataLayout.h"
#include "textui/TextScreen.h"
#include "uefi/UefiSpec.h"

struct TextAction;

// ---- the method table --------------------------------------------------------------------------

// Called as Callback (context, object, cookie) when an object reports something.
typedef VOID(EFIAPI* TEXT_OBJECT_CALLBACK)(VOID* Context, VOID* Object, VOID* Cookie);

typedef EFI_STATUS(EFIAPI* TEXT_CREATE)(VOID** Object);
typedef EFI_STATUS(EFIAPI* TEXT_DESTROY)(VOID* Object, UINT8 FreeObject);
typedef EFI_STATUS(EFIAPI* TEXT_INITIALIZE)(VOID* Object, VOID* Record);
typedef EFI_STATUS(EFIAPI* TEXT_DRAW)(VOID* Object);
typedef EFI_STATUS(EFIAPI* TEXT_HANDLE_ACTION)(VOID* Object, TextAction* Action);
typedef EFI_STATUS(EFIAPI* TEXT_SET_CALLBACK)(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback,
                                              VOID* Cookie);
typedef EFI_STATUS(EFIAPI* TEXT_SET_FLAG)(VOID* Object, UINT8 Flag);
typedef EFI_STATUS(EFIAPI* TEXT_SET_PAIR16)(VOID* Object, UINT16 First, UINT16 Second);
typedef EFI_STATUS(EFIAPI* TEXT_SET_PAIR8)(VOID* Object, UINT8 First, UINT8 Second);
typedef EFI_STATUS(EFIAPI* TEXT_GET_HEIGHT)(VOID* Object, VOID* Layout, UINT16* Height);

// Slots 0 to 10, common to every class; a class with slots 11 and 12 puts this first in its own
// table record. The slots that the Parts list for controls only (6 to 10) hold ReturnUnsupported
// in the tables of classes that are no controls.
struct ControlMethods {
  // lifetime
  TEXT_CREATE Create;          // 0
  TEXT_DESTROY Destroy;        // 1: free flag
  TEXT_INITIALIZE Initialize;  // 2: initialisation record
  // drawing and input
  TEXT_DRAW Draw;                  // 3: into the active screen, no flush
  TEXT_HANDLE_ACTION HandleAction; // 4: EFI_UNSUPPORTED when the action is not for this object
  TEXT_SET_CALLBACK SetCallback;   // 5
  // controls only
  TEXT_SET_FLAG SetFocus;          // 6
  TEXT_SET_PAIR16 SetPosition;     // 7: column, row
  TEXT_SET_PAIR16 SetDimensions;   // 8: width, height
  TEXT_SET_PAIR8 SetAttributes;    // 9: a zero argument leaves that attribute unchanged
  TEXT_GET_HEIGHT GetHeight;       // 10: rows the control needs (at least 1)
};
static_assert(offsetof(ControlMethods, Draw) == 3 * sizeof(VOID*));
static_assert(offsetof(ControlMethods, GetHeight) == 10 * sizeof(VOID*));
static_assert(sizeof(ControlMethods) == 11 * sizeof(VOID*));

// The fillers of the tables: ReturnSuccess does nothing and succeeds, ReturnUnsupported returns
// EFI_UNSUPPORTED. One form per slot signature, so a table names them like any operation.
EFI_STATUS EFIAPI ReturnSuccess(VOID* Object);
EFI_STATUS EFIAPI ReturnSuccess(VOID* Object, VOID* Record);
EFI_STATUS EFIAPI ReturnSuccess(VOID* Object, UINT8 Flag);
EFI_STATUS EFIAPI ReturnSuccess(VOID* Object, TextAction* Action);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, VOID* Record);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, UINT8 Flag);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, TextAction* Action);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, UINT16 First, UINT16 Second);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, UINT8 First, UINT8 Second);
EFI_STATUS EFIAPI ReturnUnsupported(VOID* Object, VOID* Layout, UINT16* Height);

// The table of an object: the first word of every object.
inline const ControlMethods* MethodsOf(const VOID* Object) {
  return *static_cast<const ControlMethods* const*>(Object);
}

// ---- TextObject (TextObject.cpp) -------------------------------------------------------------------

struct TextObject {
  const ControlMethods* Methods;
  TEXT_OBJECT_CALLBACK Callback;
  UINT64 Context;
  UINT64 Cookie;
};
static_assert(offsetof(TextObject, Callback) == 8);
static_assert(offsetof(TextObject, Context) == 16);
static_assert(offsetof(TextObject, Cookie) == 24);
static_assert(sizeof(TextObject) == 32);

extern const ControlMethods TextObjectMethods;

EFI_STATUS EFIAPI TextObjectCreate(VOID** Object);
EFI_STATUS EFIAPI TextObjectDestroy(VOID* Object, UINT8 FreeObject);
// Stores the context, the callback and the cookie.
EFI_STATUS EFIAPI TextObjectSetCallback(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie);
// Runs the object's callback (context, object, cookie) when one is set.
VOID CallObjectCallback(TextObject* Object, VOID* Cookie);

// ---- TextControl (TextControl.cpp) -----------------------------------------------------------------

// The control record's flags bit that a complete record carries.
constexpr UINT32 kTextRecordComplete = 0x01;
// The HII handle of a record that stands for no form question.
constexpr UINT64 kTextOwnRecordHandle = ~static_cast<UINT64>(0);

// The 64-byte head of a SetupControlRecord, without its default slots, as a control keeps it.
struct ControlRecordHead {
  UINT64 HiiHandle;
  UINT32 VariableIndex;
  UINT16 QuestionId;
  UINT16 DevicePathStringId;
  UINT8 DefaultCount;
  UINT8 Reserved0;
  UINT16 RefQuestionId;
  UINT16 ControlType;
  UINT16 PageId;
  UINT16 DestinationPageId;
  UINT16 Reserved1;
  UINT32 Flags;
  UINT16 HelpStringId;
  UINT16 StaticKey;
  UINT16 ScopeOrdinal;
  UINT16 Reserved2;
  UINT8* QuestionOp;
  UINT8* ConditionOp;
  UINT16 ValueWidth;
  UINT16 SlotWidth;
  UINT16 PromptStringId;
  UINT16 Reserved3;
};
static_assert(sizeof(ControlRecordHead) == sizeof(SetupControlRecord));
static_assert(offsetof(ControlRecordHead, VariableIndex) == offsetof(SetupControlRecord, VariableIndex));
static_assert(offsetof(ControlRecordHead, ControlType) == offsetof(SetupControlRecord, ControlType));
static_assert(offsetof(ControlRecordHead, Flags) == offsetof(SetupControlRecord, Flags));
static_assert(offsetof(ControlRecordHead, HelpStringId) == offsetof(SetupControlRecord, HelpStringId));
static_assert(offsetof(ControlRecordHead, QuestionOp) == offsetof(SetupControlRecord, QuestionOp));
static_assert(offsetof(ControlRecordHead, ConditionOp) == offsetof(SetupControlRecord, ConditionOp));
static_assert(offsetof(ControlRecordHead, PromptStringId) == offsetof(SetupControlRecord, PromptStringId));

struct TextControl {
  TextObject Object;
  ControlRecordHead Record;  // a copy of the 64-byte head of the control's record
  UINT16 Column;
  UINT16 Row;
  UINT16 Width;
  UINT16 Height;
  UINT8 FirstAttribute;   // drawing ORs the two: one normally carries the foreground bits,
  UINT8 SecondAttribute;  // the other the background bits
  UINT8 Focused;
  UINT8 Modified;         // in edit: set by the first change of an editing control
  UINT32 DisplayMode;     // set by the frame that lays the control out; 2 = scrollable help memo
};
static_assert(sizeof(SetupControlRecord) == 64);
static_assert(offsetof(TextControl, Record) == 32);
static_assert(offsetof(TextControl, Column) == 96);
static_assert(offsetof(TextControl, FirstAttribute) == 104);
static_assert(offsetof(TextControl, Modified) == 107);
static_assert(offsetof(TextControl, DisplayMode) == 108);
static_assert(sizeof(TextControl) == 112);

extern const ControlMethods TextControlMethods;

EFI_STATUS EFIAPI TextControlCreate(VOID** Object);
EFI_STATUS EFIAPI TextControlDestroy(VOID* Object, UINT8 FreeObject);
// The base's Initialize, then the record (a SetupControlRecord head) is copied when its question
// op pointer is set and its flags carry bit 0; EFI_UNSUPPORTED (nothing copied) otherwise.
EFI_STATUS EFIAPI TextControlInitialize(VOID* Object, VOID* Record);
EFI_STATUS EFIAPI TextControlSetCallback(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie);
EFI_STATUS EFIAPI TextControlSetPosition(VOID* Object, UINT16 Column, UINT16 Row);
EFI_STATUS EFIAPI TextControlSetDimensions(VOID* Object, UINT16 Width, UINT16 Height);
EFI_STATUS EFIAPI TextControlSetAttributes(VOID* Object, UINT8 First, UINT8 Second);

// ---- TextAction (TextAction.cpp): the input reader every modal loop polls ----------------------------

enum TextActionKind : UINT16 {
  TextActionNone = 0,
  TextActionKey = 1,    // data: the 20-byte key record
  TextActionTicks = 2,  // data: the 32-bit tick count
  TextActionClick = 3,  // data: a click record (row, column, kind)
};

constexpr UINTN kTextActionDataSize = 20;
// The tick timer's period and the key wait, in 100-ns units.
constexpr UINT64 kTextActionTickPeriod = 1000000;  // 0.1 s
constexpr UINT64 kKeyWaitTimeout = 500000;         // 0.05 s

struct TextAction {
  const struct TextActionMethods* Methods;
  UINT16 Kind;
  UINT8 Data[kTextActionDataSize];  // read with memcpy: it is not aligned
  UINT32 TickCounter;                // incremented by the timer's notification
  EFI_EVENT TimerEvent;
};
static_assert(offsetof(TextAction, Kind) == 8);
static_assert(offsetof(TextAction, Data) == 10);
static_assert(offsetof(TextAction, TickCounter) == 32);
static_assert(offsetof(TextAction, TimerEvent) == 40);

typedef EFI_STATUS(EFIAPI* TEXT_ACTION_OPERATION)(TextAction* Action);

struct TextActionMethods {
  TEXT_CREATE Create;                 // 0: also starts the tick timer
  TEXT_DESTROY Destroy;               // 1
  TEXT_ACTION_OPERATION GetAction;    // 2
  TEXT_ACTION_OPERATION ClearAction;  // 3
};

extern const TextActionMethods TextActionMethodTable;

EFI_STATUS EFIAPI TextActionCreate(VOID** Object);
EFI_STATUS EFIAPI TextActionDestroy(VOID* Object, UINT8 FreeObject);
// A pending action stays (EFI_SUCCESS); else counted ticks become a kind-2 action; else a key read
// within 0.05 s becomes a kind-1 action (the read's status); no key: EFI_UNSUPPORTED, kind 0.
EFI_STATUS EFIAPI TextActionGetAction(TextAction* Action);
// Kind and data become zero; the tick counter stays.
EFI_STATUS EFIAPI TextActionClear(TextAction* Action);
// The timer's notification: one more tick.
VOID EFIAPI TextActionTick(EFI_EVENT Event, VOID* Context);

// ---- TextHotKey (TextHotKey.cpp) and TextHotClick (TextHotClick.cpp) --------------------------------

struct TextHotKey {
  TextObject Object;
  UINT16 ScanCode;
  CHAR16 Character;
  UINT32 ShiftState;
  UINT32 Flag;
};
static_assert(offsetof(TextHotKey, ScanCode) == 32);
static_assert(offsetof(TextHotKey, ShiftState) == 36);
static_assert(offsetof(TextHotKey, Flag) == 40);

// The initialisation record of a hot key; the handler is installed with SetCallback.
struct HotKeyRow {
  UINT16 ScanCode;
  CHAR16 Character;
  UINT32 ShiftState;
  VOID* Handler;
  UINT64 Flag;  // low 32 bits kept
};
static_assert(offsetof(HotKeyRow, Handler) == 8);
static_assert(offsetof(HotKeyRow, Flag) == 16);
static_assert(sizeof(HotKeyRow) == 24);

struct TextHotClick {
  TextObject Object;
  UINT32 Left;
  UINT32 Top;
  UINT32 Right;
  UINT32 Bottom;
  UINT32 Flag;
};
static_assert(offsetof(TextHotClick, Left) == 32);
static_assert(offsetof(TextHotClick, Flag) == 48);

struct HotClickRow {
  UINT32 Left;
  UINT32 Top;
  UINT32 Right;
  UINT32 Bottom;
  VOID* Handler;
  UINT64 Flag;  // low 32 bits kept
};
static_assert(offsetof(HotClickRow, Handler) == 16);
static_assert(offsetof(HotClickRow, Flag) == 24);
static_assert(sizeof(HotClickRow) == 32);

extern const ControlMethods TextHotKeyMethods;
extern const ControlMethods TextHotClickMethods;

EFI_STATUS EFIAPI TextHotKeyCreate(VOID** Object);
EFI_STATUS EFIAPI TextHotKeyDestroy(VOID* Object, UINT8 FreeObject);
EFI_STATUS EFIAPI TextHotKeyInitialize(VOID* Object, VOID* Row);
// Fires (callback, then ClearAction) for a key with the hot key's scan code and character whose
// shift state matches: EFI_SUCCESS; else EFI_UNSUPPORTED.
EFI_STATUS EFIAPI TextHotKeyHandleAction(VOID* Object, TextAction* Action);
EFI_STATUS EFIAPI TextHotClickCreate(VOID** Object);
EFI_STATUS EFIAPI TextHotClickInitialize(VOID* Object, VOID* Row);
// Fires for a click inside left..right, top..bottom while the text application shows a page
// without the modal flag: EFI_SUCCESS; else EFI_UNSUPPORTED.
EFI_STATUS EFIAPI TextHotClickHandleAction(VOID* Object, TextAction* Action);

// ---- TextPopup (TextPopup.cpp) ------------------------------------------------------------------------

struct TextPopup {
  TextControl Control;
  CHAR16* Title;       // owned, or null
  UINT8 Initialized;   // set by Initialize
  UINT8 Border;        // draw the single-line frame
  UINT16 LegendMode;   // non-zero: title box, body and legend box
  CHAR16* LegendText;  // owned, or null; lines end in CR, LF or CR LF
  CHAR16* Extra[2];    // owned strings of derived classes
};
static_assert(offsetof(TextPopup, Title) == 112);
static_assert(offsetof(TextPopup, Initialized) == 120);
static_assert(offsetof(TextPopup, LegendMode) == 122);
static_assert(offsetof(TextPopup, LegendText) == 128);
static_assert(sizeof(TextPopup) == 152);

extern const ControlMethods TextPopupMethods;

EFI_STATUS EFIAPI TextPopupCreate(VOID** Object);
// The control's Destroy; with the free flag the owned strings and the popup are freed.
EFI_STATUS EFIAPI TextPopupDestroy(VOID* Object, UINT8 FreeObject);
EFI_STATUS EFIAPI TextPopupInitialize(VOID* Object, VOID* Record);
// Centres the popup on the screen (storing its column and row) and draws its box, title and legend.
EFI_STATUS EFIAPI TextPopupDraw(VOID* Object);
EFI_STATUS EFIAPI TextPopupSetCallback(VOID* Object, VOID* Context, TEXT_OBJECT_CALLBACK Callback, VOID* Cookie);
EFI_STATUS EFIAPI TextPopupSetPosition(VOID* Object, UINT16 Column, UINT16 Row);
// One title or legend line on a row: a string or password question's prompt wrapped inside the
// box, any other text cut with "..." to the popup's width and centred on the screen.
VOID DrawPopupTitle(TextPopup* Popup, const CHAR16* Text, UINTN Row);
// Frees the legend and the two extra strings every popup class owns.
VOID FreePopupTexts(TextPopup* Popup);

// ---- TextPopupEdit (TextPopupEdit.cpp) ------------------------------------------------------------

struct TextPopupEdit {
  TextPopup Popup;
  TextScreenBuffer* SavedScreen;  // taken at Initialize, put back at Destroy
  UINT8 MaskMode;                 // 1: masked (password) input
  CHAR16* BlankLine;              // width - 2 blanks
  UINT16 MaxLength;               // characters
  CHAR16* Text;                   // capacity MaxLength + 1
  CHAR16* Backup;                 // the text before the first change, same capacity
  CHAR16 MaskCharacter;           // "*" in mask mode 1, else 0
};
static_assert(offsetof(TextPopupEdit, SavedScreen) == 152);
static_assert(offsetof(TextPopupEdit, MaskMode) == 160);
static_assert(offsetof(TextPopupEdit, BlankLine) == 168);
static_assert(offsetof(TextPopupEdit, MaxLength) == 176);
static_assert(offsetof(TextPopupEdit, Text) == 184);
static_assert(offsetof(TextPopupEdit, MaskCharacter) == 200);

typedef EFI_STATUS(EFIAPI* TEXT_SET_MASK_MODE)(VOID* Object, UINT8 Mode);
typedef EFI_STATUS(EFIAPI* TEXT_SET_TEXT)(VOID* Object, const CHAR16* Text);

struct TextPopupEditMethodTable {
  ControlMethods Base;             // 0 to 10
  TEXT_SET_MASK_MODE SetMaskMode;  // 11
  TEXT_SET_TEXT SetText;           // 12
};
static_assert(offsetof(TextPopupEditMethodTable, SetMaskMode) == 11 * sizeof(VOID*));
static_assert(offsetof(TextPopupEditMethodTable, SetText) == 12 * sizeof(VOID*));

extern const TextPopupEditMethodTable TextPopupEditMethods;

// The console cursor position an edit popup leaves after drawing (behind its text).
extern UINT16 EditCursorColumn;
extern UINT16 EditCursorRow;
// Puts the edit cursor back (the driver's teardown).
VOID ResetPopupEditState();

EFI_STATUS EFIAPI TextPopupEditCreate(VOID** Object);
EFI_STATUS EFIAPI TextPopupEditDestroy(VOID* Object, UINT8 FreeObject);
EFI_STATUS EFIAPI TextPopupEditInitialize(VOID* Object, VOID* Record);
EFI_STATUS EFIAPI TextPopupEditDraw(VOID* Object);
EFI_STATUS EFIAPI TextPopupEditHandleAction(VOID* Object, TextAction* Action);
EFI_STATUS EFIAPI TextPopupEditSetFocus(VOID* Object, UINT8 Focus);
EFI_STATUS EFIAPI TextPopupEditSetDimensions(VOID* Object, UINT16 Width, UINT16 Height);
EFI_STATUS EFIAPI TextPopupEditSetMaskMode(VOID* Object, UINT8 Mode);
EFI_STATUS EFIAPI TextPopupEditSetText(VOID* Object, const CHAR16* Text);

// ---- ControlCallbackData: the cookie a text control hands to its callback ----------------------------

enum ControlCallbackKind : UINT32 {
  ControlCallbackGoToPage = 1,
  ControlCallbackStoreValue = 2,
  ControlCallbackStorePassword = 7,
  ControlCallbackItemBar = 8,
};

struct ControlCallbackData {
  UINT32 Kind;
  UINT32 Size;
  UINT32 FirstValue;   // the variable index; for kinds 1 and 8 a 16-bit page index
  UINT32 ValueOffset;
  UINT32 ValueWidth;   // bytes
  VOID* ValuePointer;
};
static_assert(offsetof(ControlCallbackData, FirstValue) == 8);
static_assert(offsetof(ControlCallbackData, ValueWidth) == 16);
static_assert(offsetof(ControlCallbackData, ValuePointer) == 24);
static_assert(sizeof(ControlCallbackData) == 32);
