// Built without type information: it makes and calls the runtime's classes, which carry none.
#include "setupapp/ElementBinding.h"

#include <cstring>

#include "SetupDataLayout.h"
#include "engine/base/BaseLib.h"
#include "engine/model/QuestionAccess.h"
#include "engine/session/Callbacks.h"
#include "gui/runtime/Clock.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/WidgetBase.h"
#include "setupapp/ElementData.h"
#include "setupapp/ElementEvents.h"
#include "setupapp/ElementTree.h"
#include "setupapp/GopBridge.h"
#include "setupapp/MessageBoxes.h"
#include "setupapp/SessionState.h"
#include "widgets/PageContainer.h"
#include "widgets/WidgetFactory.h"

// Carried from one ShowElementTree call to the next: the tree and record last shown, the page
// timer's slot and the last page serial given out. Reshow is set only while a show runs, and
// SyncElementTree reads it. The slot starts at kNoPageTimer because 0 is a usable slot index.
ElementShowState ElementShow = {nullptr, nullptr, 0, kNoPageTimer, 0, 0};

namespace {

// The page timer ticks the shown page every second (ten 100-ms ticks).
constexpr UINT32 kPageTimerTicks = 10;

// The kinds whose control is tagged with a page identity in CreateElementWidgets; ShowElementTree
// finds a page already on the screen by that tag.
BOOLEAN IsPageContainer(UINT32 Kind) {
  return Kind == kElementPage || Kind == kElementTimedPage || Kind == kElementSetupPage;
}

// The widget library's element record is the data record, which no widget looks into.
UiElementNode* AsWidgetRecord(UiDataRecord* Record) { return reinterpret_cast<UiElementNode*>(Record); }

// Keeps the higher of the pending and the requested level, so a later, weaker mark cannot cancel
// work still waiting for SyncElementTree. Null is accepted, so a node's parent can be passed
// unchecked.
VOID Raise(UiElementNode* Node, UINT8 Level) {
  if (Node != nullptr && Node->Dirty < Level) Node->Dirty = Level;
}

// Payload is untyped, and only an engine record's may be read as a control; the kind is tested
// before the cast.
const SetupControlRecord* EngineControl(const UiDataRecord* Record) {
  if (Record == nullptr || Record->Kind != kRecordEngine) return nullptr;
  return static_cast<const SetupControlRecord*>(Record->Payload);
}

// A missing control gives type 0, so callers can compare types without testing the pointer first.
UINT16 ControlType(const SetupControlRecord* Control) {
  return Control != nullptr ? static_cast<UINT16>(Control->ControlType & kControlTypeMask) : 0;
}

// A missing manager, pointer source, device or IsActive function counts as an idle pointer.
// RefreshElementValues uses the answer to hold back some polls.
BOOLEAN PointerIsActive() {
  CEventManager* manager = GetEventManager();
  if (manager == nullptr || manager->PointerSource == nullptr || manager->PointerSource->Device == nullptr)
    return FALSE;
  BOARD_POINTER_PROTOCOL* device = manager->PointerSource->Device;
  return device->IsActive != nullptr && device->IsActive(device);
}

}  // namespace

// ---- widgets ---------------------------------------------------------------------------------------

CWidgetBase* ElementWidget(const UiElementNode* Node) {
  // A view node's Widget holds a bare CControl, so casting it to CWidgetBase would be wrong; such
  // a node answers null here and is reached through ElementControl instead.
  if (Node == nullptr || Node->Widget == nullptr || Node->ElementKind == kElementView) return nullptr;
  return static_cast<CWidgetBase*>(Node->Widget);
}

CControl* ElementControl(const UiElementNode* Node) {
  if (Node == nullptr || Node->Widget == nullptr) return nullptr;
  if (Node->ElementKind == kElementView) return static_cast<CControl*>(Node->Widget);
  return static_cast<CWidgetBase*>(Node->Widget)->GetControl();
}

// The serial is given out at the first request and kept in the data record, not the node, so nodes
// that share a record share an identity. A node without a record has identity 0, which
// ShowElementTree does not search for.
UINT32 ElementPageIdentity(const UiElementNode* Node) {
  UiDataRecord* record = ElementData(Node);
  if (record == nullptr) return 0;
  if (record->Serial == 0) {
    // Zero means "no serial yet", so a counter that wraps to 0 is stepped once more and hands out
    // 1.
    if (++ElementShow.NextSerial == 0) ++ElementShow.NextSerial;
    record->Serial = ElementShow.NextSerial;
  }
  return record->Serial;
}

VOID* CreateWidgetForElement(UiElementNode* Node, CControl* ParentView) {
  if (Node == nullptr) return nullptr;
  if (Node->ElementKind == kElementView) {
    // A plain control of the screen's size, under no parent: its owner places it.
    CControl* view = new CControl(nullptr);
    if (view == nullptr) return nullptr;
    view->SetWidth(static_cast<INT32>(SetupSession.ScreenWidth));
    view->SetHeight(static_cast<INT32>(SetupSession.ScreenHeight));
    return view;
  }
  CWidgetBase* widget = CreateWidgetOfKind(Node->ElementKind, ParentView);
  // An option item takes the width of the view it is made in.
  if (widget != nullptr && Node->ElementKind == kElementOptionItem && ParentView != nullptr)
    widget->GetControl()->SetWidth(ParentView->GetWidth());
  return widget;
}

// Works from the parent down, since a child's widget needs the view its parent's widget provides.
// It only creates and tags; attributes, handlers and values come from the BindElementTree passes.
VOID CreateElementWidgets(UiElementNode* Node) {
  if (Node == nullptr) return;
  // The view the node's widget goes in: its parent's content; a parent without a widget (a kind
  // without one) passes its children on to the nearest ancestor that has one, and a tree without
  // any to the desktop's page layer.
  CControl* parentView = nullptr;
  const UiElementNode* above = Node->Parent;
  while (above != nullptr && above->Widget == nullptr) above = above->Parent;
  if (above == nullptr) {
    CDesktopWidget* desktop = GetDesktopWidget();
    parentView = desktop != nullptr ? desktop->GetControl() : nullptr;
  } else if (above->ElementKind == kElementView) {
    parentView = static_cast<CControl*>(above->Widget);
  } else if (CWidgetBase* parent = ElementWidget(above)) {
    // A widget may name a separate view for its children; without one they go straight into its
    // own control.
    parentView = parent->GetChildParentView() != nullptr ? parent->GetChildParentView() : parent->GetControl();
  }
  // A node that already has a widget keeps it, so a second call over the same tree only fills the
  // gaps.
  if (Node->Widget == nullptr) Node->Widget = CreateWidgetForElement(Node, parentView);
  if (Node->Widget != nullptr && IsPageContainer(Node->ElementKind)) {
    if (CControl* control = ElementControl(Node)) control->SetId(ElementPageIdentity(Node));
  }
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next) CreateElementWidgets(child);
}

// ---- binding ---------------------------------------------------------------------------------------

VOID BindElementTree(UiElementNode* Node, UINTN Pass) {
  // One call makes one pass over the whole tree, parents first. The attach pass must come before
  // the value pass, so that attributes and handlers are in place when values arrive. View nodes
  // have nothing to bind, but their children are still visited.
  if (Node == nullptr) return;
  if (Node->ElementKind != kElementView) {
    if (Pass == kBindAttach)
      AttachElementToWidget(Node);
    else if (Pass == kBindValue)
      BindElementValue(Node);
  }
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next) BindElementTree(child, Pass);
}

VOID AttachElementToWidget(UiElementNode* Node) {
  CWidgetBase* widget = ElementWidget(Node);
  if (widget == nullptr) return;
  UiDataRecord* record = ElementData(Node);
  widget->SetElementNode(AsWidgetRecord(Node->Data));
  if (Node->Attributes != nullptr) widget->ApplyAttributes(Node->Attributes);
  // A label backed by an engine record gets the event callback even when its node declares no
  // handler; other elements get it only with HasHandler.
  const BOOLEAN engineLabel = record != nullptr && record->Kind == kRecordEngine && Node->ElementKind == kElementLabel;
  if (Node->HasHandler || engineLabel) widget->SetEventCallback(reinterpret_cast<VOID*>(&OnElementEvent));
}

// The order matters: the option list is bound before the current value is pushed, and the
// focusable flag is set before ApplyElementState calls RegisterFocusable.
VOID BindElementValue(UiElementNode* Node) {
  CWidgetBase* widget = ElementWidget(Node);
  if (widget == nullptr) return;
  // ValueKind 0 marks an element without an option list. The descriptor starts null, so a build
  // that yields nothing binds null and not a stray pointer.
  if (Node->ValueKind != 0) {
    VOID* descriptor = nullptr;
    BuildValueDescriptor(Node, &descriptor);
    widget->SetKind(static_cast<INT32>(Node->ValueKind));
    widget->BindOptionList(descriptor);
  }
  PushElementValueToWidget(Node);
  UpdateElementFocusable(Node);
  ApplyElementState(Node);
}

// Reads the value afresh for the widget instead of handing over record->Text: the widget takes
// ownership of its bytes, while the record keeps its own copy for RefreshElementConditions to
// compare with.
VOID PushElementValueToWidget(UiElementNode* Node) {
  if (Node == nullptr || Node->ValueType == 0) return;
  VOID* data = nullptr;
  UINT32 length = 0;
  if (UiDataRecord* record = ElementData(Node)) {
    // A failed read binds null to the widget, so the previous value does not stay on show as if it
    // were current.
    if (EFI_ERROR(GetElementData(record, &data, &length))) data = nullptr;
  }
  CWidgetBase* widget = ElementWidget(Node);
  if (widget == nullptr) {
    // With no widget to take the bytes over, they must be freed here.
    FreePoolAndClear(&data);
    return;
  }
  widget->SetAuxValue(static_cast<INT32>(Node->ValueType));
  widget->BindEngineData(data);  // the widget owns the bytes
}

// Focus is refused unless a case grants it. Item records are judged by element kind, engine
// records by their role in the row and the type of their control; a node without a record is never
// focusable.
VOID UpdateElementFocusable(UiElementNode* Node) {
  if (Node == nullptr) return;
  BOOLEAN focusable = FALSE;
  UiDataRecord* record = ElementData(Node);
  if (record != nullptr && record->Kind == kRecordItem) {
    switch (Node->ElementKind) {
      case kElementSettingRow:
      case kElementToggle:
      case kElementOptionList:
      case kElementEdit:
      case kElementDropDown:
      case kElementOptionItem:
      case kElementClock:
      case kElementImageButton:
      case kElementHotZoneRow:
      case kElementTreeNode: focusable = TRUE; break;
      default: break;
    }
    // These two roles override the element kind: a toggle with one of them does not take the
    // focus.
    if (record->SubKind == kRoleNotFocusableA || record->SubKind == kRoleNotFocusableB) focusable = FALSE;
  } else if (const SetupControlRecord* control = EngineControl(record)) {
    const BOOLEAN readOnly = (control->Flags & kControlFlagReadOnly) != 0;
    const UINT16 type = ControlType(control);
    switch (record->SubKind) {
      case kRolePrompt:
        // A row's focus can sit on its prompt or its value. An action takes it on the prompt and
        // not on the value; a checkbox takes it on the value and not on the prompt. A read-only
        // control gives it to neither.
        focusable = !readOnly && (type == kControlRef || type == kControlPassword || type == kControlAction);
        break;
      case kRoleValue:
        focusable = !(readOnly || type == kControlText || type == kControlDate || type == kControlTime ||
                      type == kControlSubtitle || type == kControlAction);
        break;
      // Unlike the two roles above, this one stays focusable even when the control is read-only.
      case kRoleQuestionPrompt: focusable = TRUE; break;
      default: break;
    }
  }
  if (CWidgetBase* widget = ElementWidget(Node)) widget->SetFocusable(focusable);
}

// The state is stored in the record as well as the widget, because RefreshElementConditions marks
// a node only when a newly evaluated state differs from the stored one. A node without a record
// counts as normal.
VOID ApplyElementState(UiElementNode* Node) {
  if (Node == nullptr) return;
  UINT8 state = kRecordNormal;
  if (UiDataRecord* record = ElementData(Node)) {
    state = GetElementConditionState(record);
    record->State = state;
  }
  if (CWidgetBase* widget = ElementWidget(Node)) {
    widget->SetState(state);
    widget->RegisterFocusable();
  }
}

// Carries out the work the Mark and Refresh functions only noted in Dirty. A value change also
// reapplies the state, and a rebind covers options, value, focusability and state. Each node is
// handled before its children, and its mark is then cleared.
VOID SyncElementTree(UiElementNode* Node) {
  if (Node == nullptr) return;
  const UINT8 level = Node->Dirty;
  switch (level) {
    case kDirtyState: ApplyElementState(Node); break;
    case kDirtyValue:
      PushElementValueToWidget(Node);
      ApplyElementState(Node);
      break;
    case kDirtyRebind: BindElementValue(Node); break;
    case kDirtyRecreate:
      // The focus lists and the hover must let go of the old controls before these are released.
      // During a reshow ShowElementTree has already emptied the lists, and clearing them again
      // would drop the nodes registered earlier in this walk.
      if (!ElementShow.Reshow) ClearFocusLists(GetEventManager());
      ClearPointerHover(GetEventManager());
      ReleaseElementWidgets(Node);
      CreateElementWidgets(Node);
      BindElementTree(Node, kBindAttach);
      BindElementTree(Node, kBindValue);
      break;
    default: break;
  }
  Node->Dirty = kDirtyClean;
  // The children were made anew with the node.
  if (level == kDirtyRecreate) return;
  // A reshow starts with empty focus lists. Marked nodes registered again through
  // ApplyElementState, so clean ones must do it here or they would be missing from the lists.
  if (level == kDirtyClean && ElementShow.Reshow) {
    if (CWidgetBase* widget = ElementWidget(Node)) widget->RegisterFocusable();
  }
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next) SyncElementTree(child);
}

// Takes only the topmost control out of its parent; the controls beneath go with it. The child
// nodes therefore just have their pointers cleared, as releasing them one by one would release
// them twice.
VOID EFIAPI ReleaseElementWidgets(UiElementNode* Node) {
  if (Node == nullptr) return;
  if (CControl* control = ElementControl(Node)) {
    if (CControl* parent = control->GetParent()) {
      parent->RemoveChild(control);
    } else if (Node->ElementKind == kElementView) {
      control->Release();  // a view nobody placed
    }
  }
  Node->Widget = nullptr;
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next)
    ClearElementWidgetPointers(child);
}

// Forgets the widgets without releasing them; call it only when an ancestor's control has already
// been taken away.
VOID ClearElementWidgetPointers(UiElementNode* Node) {
  if (Node == nullptr) return;
  Node->Widget = nullptr;
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next)
    ClearElementWidgetPointers(child);
}

// ---- showing ---------------------------------------------------------------------------------------

VOID ShowElementTree(UiElementNode* Root, UiDataRecord* FocusRecord) {
  // Finds or creates the page, brings its widgets up to date, then moves the timer, the focus and
  // the record of what is shown. Reshow tells the steps in between whether the page on view has
  // changed.
  if (Root == nullptr) return;
  CCompositor* compositor = GetCompositor();
  if (compositor != nullptr && compositor->Tooltip != nullptr) {
    compositor->Tooltip->SendToBack();
    compositor->Tooltip->Redraw();
  }
  ElementShow.Reshow = 0;
  CEventManager* manager = GetEventManager();

  // A page already on the screen carries its identity in its control's tag.
  CControl* found = nullptr;
  const UINT32 identity = ElementPageIdentity(Root);
  CDesktopWidget* desktop = GetDesktopWidget();
  CControl* layer = desktop != nullptr ? desktop->GetControl() : nullptr;
  // Only the desktop control's direct children are searched, as a page's control is placed there
  // when no ancestor has a widget.
  if (layer != nullptr && identity != 0) {
    for (CControl* c = layer->GetFirstChild(); c != nullptr && found == nullptr; c = c->GetNextSibling()) {
      if (c->GetId() == identity) found = c;
    }
  }
  if (found == nullptr) {
    CreateElementWidgets(Root);
    BindElementTree(Root, kBindAttach);
    ElementShow.Reshow = 1;
  } else {
    if (CControl* control = ElementControl(Root)) control->BringToFront();
    // Showing page A, then B, then A again finds A's control but sets Reshow, since B was shown
    // last. Showing A twice in a row leaves it clear, so the focus lists and mouse captures
    // survive.
    if (Root->Data != ElementShow.ShownRecord) ElementShow.Reshow = 1;
  }
  if (ElementShow.Reshow && manager != nullptr) {
    CancelMouseCaptures(manager);
    ClearFocusLists(manager);
  }
  // The creation branch above only attached the widgets; values and states are applied here,
  // according to each node's Dirty level.
  SyncElementTree(Root);

  // One slot of the timer scheduler ticks the shown page; taken once, then re-pointed.
  CControl* rootControl = ElementControl(Root);
  if (rootControl != nullptr) {
    CTimerScheduler* scheduler = GetTimerScheduler();
    if (!ElementShow.PageTimerRegistered && scheduler != nullptr) {
      ElementShow.PageTimerSlot = kNoPageTimer;
      // Takes the first inactive slot. If all are taken, PageTimerSlot stays kNoPageTimer, which
      // the branch below tests before using it as an index.
      for (UINT32 i = 0; i < kControlTickEntries; ++i) {
        if (scheduler->ControlTicks[i].Active) continue;
        scheduler->ControlTicks[i] = {1, rootControl, kPageTimerTicks, kPageTimerTicks, 0};
        ElementShow.PageTimerSlot = i;
        break;
      }
      ElementShow.PageTimerRegistered = 1;
    } else if (Root != ElementShow.ShownTree && scheduler != nullptr && ElementShow.PageTimerSlot != kNoPageTimer) {
      // The slot is kept across page changes; only its control is switched, so the ticks go to the
      // page now shown.
      scheduler->ControlTicks[ElementShow.PageTimerSlot].Control = rootControl;
    }
  }
  // The focus is set after the sync, which may have recreated the controls and rebuilt the focus
  // lists. The record is looked up within Root, so a record with no node there leaves the focus
  // alone.
  if (FocusRecord != nullptr && manager != nullptr) {
    if (CControl* focus = ElementControl(FindElementByData(FocusRecord, Root))) SetKeyFocus(manager, focus);
  }
  // A page found on the screen was not created anew, so its whole area is marked for redrawing
  // here.
  if (found != nullptr && ElementShow.Reshow && rootControl != nullptr) AddDirtyRect(rootControl);
  UpdateGopBridgeForTree(Root);
  if (compositor != nullptr) compositor->KeyFallback = rootControl;
  // Stored last, because the reshow and timer tests above need the previous page's values.
  ElementShow.ShownTree = Root;
  ElementShow.ShownRecord = Root->Data;
  // Later syncs outside a show rely on this being 0: a recreated node then clears the focus lists
  // itself, and clean nodes are not registered again.
  ElementShow.Reshow = 0;
}

// Passes on the focus node's record, not the node, so the focus lands on whichever node of Root
// carries that record.
VOID EFIAPI ShowElementTreeForEngine(UiElementNode* Root, UiElementNode* Focus) {
  ShowElementTree(Root, Focus != nullptr ? ElementData(Focus) : nullptr);
}

VOID EFIAPI ShowCurrentPageFocused(UiElementNode* Focus) {
  // Before the model's pages stand there is no page to show again, and Focus is not read.
  if (SetupSession.CurrentPage == nullptr) return;
  ShowElementTreeForEngine(SetupSession.CurrentPage, Focus);
}

// ---- marking ---------------------------------------------------------------------------------------

VOID MarkElementTreeDirty(UiElementNode* Node) {
  // Marks for a full refresh without comparing old and new values. No widget is touched until
  // SyncElementTree walks the tree.
  if (Node == nullptr) return;
  if (Node->ValueKind != 0 || Node->ElementKind == kElementPack) Raise(Node, kDirtyRebind);
  if (Node->ElementKind == kElementSetupPage && Node->Dirty == kDirtyClean) Node->Dirty = kDirtyState;
  if (Node->ValueType != 0) {
    if (UiDataRecord* record = ElementData(Node)) {
      VOID* data = nullptr;
      UINT32 length = 0;
      // Only a successful, non-empty read replaces the record's text, and the record then owns the
      // new bytes. On an empty or failed read the old text stays and no value mark is raised.
      if (!EFI_ERROR(GetElementData(record, &data, &length)) && data != nullptr && length != 0) {
        FreePoolAndClear(&record->Text);
        record->Text = static_cast<UINT8*>(data);
        record->TextLength = length;
        Raise(Node, kDirtyValue);
      } else {
        FreePoolAndClear(&data);
      }
    }
  }
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next) MarkElementTreeDirty(child);
}

// Marks only one-of values that have an option list; the lists themselves are rebuilt at the next
// sync.
VOID MarkTypedItemsForRebuild(UiElementNode* Node) {
  if (Node == nullptr) return;
  if (Node->ValueKind != 0 && Node->ElementId == kElementIdOneOfValue) Raise(Node, kDirtyRebind);
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next) MarkTypedItemsForRebuild(child);
}

VOID MarkNumericRowsForRebuild(UiElementNode* Node) {
  if (Node == nullptr) return;
  if (Node->ValueKind != 0 && Node->ElementId == kElementIdEditValue) {
    Raise(Node, kDirtyRebind);
    // The row around the edit is marked too, so that its own value is pushed again along with the
    // rebound field.
    Raise(Node->Parent, kDirtyValue);
  }
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next) MarkNumericRowsForRebuild(child);
}

// ---- refreshing ------------------------------------------------------------------------------------

VOID RefreshMainPanes() {
  SetupTree* trees[] = {&SetupSession.StartPage, &SetupSession.BootPage, &SetupSession.BootPopupPage};
  for (SetupTree* tree : trees) {
    // A tree whose root has no widget is not on the screen, so nothing is read for it.
    if (tree->Nodes != nullptr && tree->Nodes->Widget != nullptr) MarkElementTreeDirty(tree->Nodes);
  }
  RefreshSetupPages();
}

// Searches depth first for the form content in use. A hidden match is passed over and the search
// goes on with the next sibling; a match without a control is accepted. The visibility test is
// made by the caller's loop, so a Node that is itself the content is returned unchecked.
UiElementNode* FindFormContentElement(UiElementNode* Node) {
  if (Node == nullptr) return nullptr;
  UiDataRecord* record = ElementData(Node);
  if (record != nullptr && record->SubKind == kRoleFormContent) return Node;
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next) {
    UiElementNode* found = FindFormContentElement(child);
    if (found == nullptr) continue;
    CControl* control = ElementControl(found);
    if (control == nullptr || control->IsVisible()) return found;
  }
  return nullptr;
}

// Evaluates the condition once, for the row, and gives the result to its direct children, so a
// prompt and its value cannot differ in state. A node that is not a form row is left alone.
VOID RefreshElementConditions(UiElementNode* Row, BOOLEAN WithValues) {
  UiDataRecord* rowRecord = ElementData(Row);
  if (rowRecord == nullptr || rowRecord->SubKind != kRoleFormRow) return;
  const UINT8 state = GetElementConditionState(rowRecord);
  if (state != rowRecord->State) {
    rowRecord->State = state;
    Raise(Row, kDirtyState);
  }
  for (UiElementNode* child = Row->FirstChild; child != nullptr; child = child->Next) {
    UiDataRecord* record = ElementData(child);
    if (record == nullptr) continue;
    if (record->State != state) {
      record->State = state;
      Raise(child, kDirtyState);
    }
    // Values are read each time, prompts only on request, and other roles get the state alone.
    const BOOLEAN fetch = record->SubKind == kRoleValue || (record->SubKind == kRolePrompt && WithValues);
    if (!fetch) continue;
    VOID* data = nullptr;
    UINT32 length = 0;
    if (EFI_ERROR(GetElementData(record, &data, &length))) continue;
    // A missing buffer or a different length already counts as a change, so CompareBytes runs only
    // on two buffers of equal length. On a change the record takes over the new bytes; otherwise
    // they are freed at the end of the loop.
    if (length != record->TextLength || data == nullptr || record->Text == nullptr ||
        CompareBytes(data, record->Text, length) != 0) {
      FreePoolAndClear(&record->Text);
      record->Text = static_cast<UINT8*>(data);
      record->TextLength = length;
      Raise(child, kDirtyValue);
      continue;
    }
    // A one-of is bound again all the same: its options may have changed with the value.
    if (record->SubKind == kRoleValue && child->ElementId == kElementIdOneOfValue) child->Dirty = kDirtyRebind;
    FreePoolAndClear(&data);
  }
}

// Accepts a form page, from which it goes down to the form content, or the content node itself.
// The rows must be the content's direct children, as no deeper level is searched.
VOID RefreshPageConditions(UiElementNode* FormNode) {
  UiElementNode* node = FormNode;
  UiDataRecord* record = ElementData(node);
  if (record != nullptr && record->SubKind == kRoleFormPage) {
    node = FindFormContentElement(node);
    record = ElementData(node);
  }
  if (node == nullptr || record == nullptr || record->Kind != kRecordEngine) return;
  for (UiElementNode* child = node->FirstChild; child != nullptr; child = child->Next)
    RefreshElementConditions(child, TRUE);
}

// Chooses the smallest refresh that will do: everything when RefreshAll asks for it, once; on the
// advanced page the current form; elsewhere the page's first child. The closing sync brings the
// resulting marks to the widgets.
VOID RefreshCurrentPage() {
  if (SetupSession.RefreshAll == 1) {
    RefreshMainPanes();
    SetupSession.RefreshAll = 0;
  } else if (SetupSession.CurrentPage != nullptr && SetupSession.CurrentPage == SetupSession.AdvancedPage) {
    RefreshPageConditions(SetupSession.CurrentForm);
  } else if (SetupSession.CurrentPage != nullptr) {
    RefreshPageConditions(SetupSession.CurrentPage->FirstChild);
  }
  SyncElementTree(SetupSession.CurrentPage);
}

// Each call counts down once for every polled element, and an element is refreshed when its count
// reaches 0. A count already at 0 means the element is not polled. Widgets change only at the next
// sync; Changed is only ever set to TRUE, so the caller must clear it beforehand.
VOID RefreshElementValues(UiElementNode* Node, BOOLEAN* Changed) {
  if (Node == nullptr) return;
  UiDataRecord* record = ElementData(Node);
  if (record != nullptr && record->RefreshCountdown != 0 && --record->RefreshCountdown == 0) {
    SetupControlRecord* control = nullptr;
    if (record->Kind == kRecordEngine) {
      // An option button's payload is not read as a control record, so it continues with no
      // control and type 0.
      control = record->SubKind == kRoleOptionButton ? nullptr : static_cast<SetupControlRecord*>(record->Payload);
    }
    const UINT16 type = ControlType(control);
    // The interval sits in Flags from bit 8 up. An interval of 10 restarts a date or time at 2
    // calls and an action at 10; other elements use their RefreshReload, or 1 call when that is 0.
    const UINT32 interval = control != nullptr ? (control->Flags & kControlFlagRefreshMask) >> 8 : 0;
    // 1. The countdown again.
    if (type == kControlDate || type == kControlTime)
      record->RefreshCountdown = static_cast<UINT8>(interval / 5);
    else if (type == kControlAction)
      record->RefreshCountdown = static_cast<UINT8>(interval);
    else
      record->RefreshCountdown = record->RefreshReload != 0 ? record->RefreshReload : static_cast<UINT8>(interval / 10);
    const BOOLEAN animating = PageAnimationIdle == 0;
    BOOLEAN succeeded = FALSE, conditions = FALSE;
    if (record->SubKind == kRoleOptionButton && record->RefreshReload != 0) {
      // 4. An option button's text: only while nothing moves.
      if (!animating && !SetupSession.InsideValueChange && !PointerIsActive()) {
        CControl* c = ElementControl(Node);
        CCompositor* compositor = GetCompositor();
        if (c != nullptr && compositor != nullptr && compositor->Root != nullptr) {
          const FloatRect a = c->GetBounds(), b = compositor->Root->GetBounds();
          // The button is refreshed only if it overlaps the compositor's root. Touching edges do
          // not count: with the root's right edge at 1024, a button whose left edge is 1024 is
          // skipped.
          if (a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom) {
            Node->Dirty = kDirtyValue;
            if (Changed != nullptr) *Changed = TRUE;
          }
        }
      }
    } else if (control != nullptr && type == kControlAction) {
      // 2. A polled action.
      if (GetSuppressIfCompareValue(control->ConditionOp, control->QuestionOp) == 11) {
        if ((control->Flags & kControlFlagCallback) != 0) InvokeActionCallback(control, control->QuestionId);
        // The parent is the action's row, so this is the row before it; its parts are marked to
        // have their values pushed again after the callback.
        UiElementNode* previous = Node->Parent != nullptr ? Node->Parent->Prev : nullptr;
        if (previous != nullptr) {
          for (UiElementNode* c = previous->FirstChild; c != nullptr; c = c->Next) c->Dirty = kDirtyValue;
        }
        succeeded = conditions = TRUE;
      }
      Node->Dirty = kDirtyValue;
    } else if (control != nullptr && (type == kControlOneOf || type == kControlCheckbox || type == kControlString) &&
               record->RefreshReload != 0) {
      // 3. A polled question.
      const BOOLEAN held = SetupSession.CurrentPageKey == kHardwareMonitorPageId && PointerIsActive();
      // On the hardware monitor page an active pointer suspends these polls, and on every page a
      // running animation does. The countdown has already restarted, so the question waits for its
      // next turn.
      if (!held && !animating) {
        if ((control->Flags & kControlFlagCallback) != 0 && type != kControlString) {
          // The old value is saved before the callback runs, since the callback may change the
          // current one.
          SaveControlOldValue(control);
          RunQuestionCallback(control, control->QuestionId, kCallbackSelectRetrieve);
        }
        succeeded = conditions = TRUE;
      }
    } else if (control != nullptr) {
      // 5. The value from storage.
      succeeded = !EFI_ERROR(RefreshControlFromStorage(control));
    }
    if (succeeded) {
      if (Changed != nullptr) *Changed = TRUE;
      // Polled actions and questions may affect the whole row, so on the advanced page prompts are
      // read again and one-of lists rebuilt. A value read from storage leaves conditions FALSE and
      // takes the lighter branch, which skips the prompts.
      if (conditions && !animating && SetupSession.CurrentPage == SetupSession.AdvancedPage &&
          SetupSession.AdvancedPage != nullptr) {
        RefreshElementConditions(Node->Parent, TRUE);
        if (Node->ElementId == kElementIdOneOfValue) Raise(Node, kDirtyRebind);
        MarkTypedItemsForRebuild(Node->FirstChild);
      } else if (Node->Parent != nullptr) {
        RefreshElementConditions(Node->Parent, conditions);
      }
    }
  }
  // The children are visited whether or not this node was due, since each keeps its own countdown.
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next)
    RefreshElementValues(child, Changed);
}

VOID ResetElementBindingState() {
  // Byte for byte as loaded: the padding too.
  std::memset(&ElementShow, 0, sizeof ElementShow);
  // Zeroing alone would leave slot 0 looking like the page timer's. With PageTimerRegistered also
  // back at 0, the next ShowElementTree looks for a free slot again.
  ElementShow.PageTimerSlot = kNoPageTimer;
}
