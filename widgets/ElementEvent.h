// What a widget tells its owner: an element event of a kind, with the element record the widget is
// bound to and a pointer to a kind-dependent value, through the owner's event callback (the
// graphical setup's element event handler). Also the messages the widgets and containers send each
// other up the control tree beside the widget base's, and the containers' class tags.
#pragma once

#include "UiElementNode.h"
#include "uefi/UefiBase.h"

class CWidgetBase;

// ---- event kinds (a key action that no widget consumes goes with its action code as the kind)
constexpr UINT32 kEventRowFocus = 3;  // data null: the focus came in; non-null: it left
constexpr UINT32 kEventActivate = 9;
constexpr UINT32 kEventCancel = 13;
constexpr UINT32 kEventEditorState = 23;  // data null (a page's tick) or an editor code
constexpr UINT32 kEditorOpened = 3001;
constexpr UINT32 kEditorClosed = 3002;
constexpr UINT32 kEventFocusIn = 26;
constexpr UINT32 kEventFocusOut = 27;
constexpr UINT32 kEventPointerEnter = 28;
constexpr UINT32 kEventPointerLeave = 29;
constexpr UINT32 kEventCurrentRecord = 30;
constexpr UINT32 kEventEditStarted = 31;
constexpr UINT32 kEventClick = 32;

struct ElementEvent {
  UINT32 Kind;
};

// The owner's callback: the widget's element record (never null or all ones when a widget that
// checks it raises), the event and its data.
typedef VOID(EFIAPI* ELEMENT_EVENT_CALLBACK)(UiElementNode* Record, ElementEvent* Event, VOID* Data);

// The record is set: neither null nor all ones.
BOOLEAN HasElementRecord(const CWidgetBase* Widget);
// Calls the widget's event callback with its record; false (nothing called) without a callback.
BOOLEAN RaiseElementEvent(CWidgetBase* Widget, UINT32 Kind, VOID* Data);

// ---- messages up the tree (beside the widget base's focus, pointer and navigation messages)
constexpr UINTN kMessageRelayout = 3;        // a child asks its container to lay out again
constexpr UINTN kMessagePackKeeps = 0x9001;  // the pack container passes it on to nobody
constexpr UINTN kMessageCollapseAll = 0x900E;
constexpr UINTN kMessageExpandAll = 0x900F;
constexpr UINTN kMessageDropDownClosed = 0x10009;

// ---- class tags: the address of the class's name, kept in its sinks' user data
extern const CHAR8 kTagPageContainer[];
extern const CHAR8 kTagSetupPageContainer[];
extern const CHAR8 kTagVerticalListContainer[];
extern const CHAR8 kTagHorizontalListContainer[];
extern const CHAR8 kTagTreeNodeContainer[];
