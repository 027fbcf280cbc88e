/*
 * Turns pointer, focus and key events into widget flags and messages to an ancestor sink, and a
 * layout attribute list into settings on the widget's control. ApplyAttributes stores the per-look
 * colours; UpdateStateLook later picks the frame colours from state, hover and focus. GUID copies,
 * engine data and the option list are pool buffers, freed on replacement and in the destructor.
 * ScrollChildIntoView records start and end positions and starts the tween, whose steps arrive in
 * OnAnimationStep. The scroll target can die midway, so a watch clears it and the step tests it
 * first.
 */
#include "gui/widget/WidgetBase.h"

#include <cstring>

#include "BoardProtocols.h"
#include "KeyEvent.h"
#include "SetupRecords.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "gui/runtime/Animation.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"

// Shared by all widgets. Losing focus does not clear it, so between two focus changes it still
// names the control that had the focus before.
CControl* gLastFocusedControl = nullptr;

constexpr UINT32 kScrollTweenMs = 100;

namespace {

// A fresh zeroed 16-byte block holding the resource file's GUID (null when memory runs out).
EFI_GUID* NewResourceGuid() {
  auto* guid = static_cast<EFI_GUID*>(AllocateZeroedBuffer(sizeof(EFI_GUID)));
  if (guid != nullptr) *guid = gUiResourcesFileGuid;
  return guid;
}

// A fresh 16-byte block with up to 16 bytes of Data: every later use reads a whole GUID, so a short
// value leaves the rest zero and a long one is cut.
EFI_GUID* NewGuidCopy(UINTN Size, const VOID* Data) {
  auto* guid = static_cast<EFI_GUID*>(AllocateZeroedBuffer(sizeof(EFI_GUID)));
  if (guid != nullptr && Data != nullptr) memcpy(guid, Data, Size < sizeof(EFI_GUID) ? Size : sizeof(EFI_GUID));
  return guid;
}

// Rewrites a GUID block in place, so its address stays valid for its holder. Zeroing first means a
// 4-byte value leaves 12 zero bytes rather than the tail of the old GUID. With null Data the old
// GUID stays, whereas NewGuidCopy then gives a zero block.
VOID CopyIntoGuid(EFI_GUID* Guid, UINTN Size, const VOID* Data) {
  if (Guid == nullptr || Data == nullptr) return;
  memset(Guid, 0, sizeof(EFI_GUID));
  memcpy(Guid, Data, Size < sizeof(EFI_GUID) ? Size : sizeof(EFI_GUID));
}

// An all-ones pointer counts as no node, just like null, so a plain null test is not enough.
BOOLEAN HasNode(const UiElementNode* Node) {
  return Node != nullptr && Node != reinterpret_cast<const UiElementNode*>(~static_cast<UINTN>(0));
}

// An attribute's value as a number of its own width (1, 2, 4 or 8 bytes, little-endian); false
// for a value too short to hold one.
BOOLEAN ReadNumber(const LayoutAttribute* Attribute, UINT64* Value) {
  UINT16 length = Attribute->Length;
  if (length == 0) return FALSE;
  UINT64 v = 0;
  // Copying into a zeroed 64-bit value zero-extends short values: the two bytes 34 12 give 0x1234.
  // Of a value longer than 8 bytes the first 8 count.
  memcpy(&v, Attribute->Value, length < 8 ? length : 8);
  if (length == 1) v &= 0xFF;
  if (length == 2) v &= 0xFFFF;
  if (length == 4 || length == 3) v &= 0xFFFFFFFF;
  *Value = v;
  return TRUE;
}

struct NavigationRow {
  UINT32 Action;
  UINTN Message;
};
// Searched from the top by OnKeyAction; an action without a row here counts as unhandled.
constexpr NavigationRow kNavigation[] = {
    {1, kMessageLeft},     {2, kMessageRight}, {3, kMessageUp},    {4, kMessageDown}, {5, kMessagePageUp},
    {6, kMessagePageDown}, {7, kMessageTab},   {18, kMessageHome}, {19, kMessageEnd},
};

}  // namespace

// Clears the target only when the dying control is the one being scrolled, so the death of another
// control does not stop a running scroll.
void CScrollTargetWatch::ForgetControl(CControl* Control) {
  if (Owner != nullptr && Owner->ScrollTarget == Control) Owner->ScrollTarget = nullptr;
}

void CScrollTargetWatch::LetGo() {
  if (Owner != nullptr) Owner->ScrollTarget = nullptr;
}

// The root's constructor runs first, so Control and InnerControl can be read in the body; both are
// tested because either may be null.
CWidgetBase::CWidgetBase(CControl* Parent) : CWidgetRoot(Parent) {
  ScrollWatch.Owner = this;
  MarginX = 0;
  MarginY = 0;
  FillColour = 0;
  BorderColour = 0;
  CornerRadius = 0;
  FrameInset = 3;
  for (UINT32 i = 0; i < kLookCount; ++i) {
    // Index 0 means no image chosen yet. The GUID is filled in beforehand so that an attribute
    // list can give just an index and still get an image from the resources file.
    ImageId[i] = {0, NewResourceGuid()};
    ExtraImageId[i] = {0, NewResourceGuid()};
  }
  CControl* control = Control;
  if (InnerControl != nullptr) {
    InnerControl->SetHorizontalMargin(0);
    InnerControl->SetVerticalMargin(MarginY);
    InnerControl->SetX(MarginX);
    InnerControl->SetY(MarginY);
  }
  if (control != nullptr) control->SetAcceptsPointer(1);
  // Id 0 and this owner tie the tween to OnAnimationStep. It is created once here and restarted
  // for each scroll.
  ScrollTween = new CTimedAnimation(this, 0, kScrollTweenMs, EaseInCubic);
  if (control != nullptr) {
    // A new widget draws no frame at all; the shadow, fill and outline passes are turned on one by
    // one through their attributes.
    control->SetDrawShadow(0);
    control->SetDrawFill(0);
    control->SetDrawBorder(0);
  }
}

CWidgetBase::~CWidgetBase() {
  FreePoolAndClear(&EngineData);
  // The kind decides how the descriptor is released, so Kind must still be the one that fits it.
  // The call gets the pointer by value, which is why the member is cleared separately.
  FreeValueDescriptor(OptionList, Kind);
  OptionList = nullptr;
  FreeAttributeCopies();
  // These GUID blocks last as long as the widget and are not among the attribute copies freed
  // above, so they are released here.
  for (UINT32 i = 0; i < kLookCount; ++i) {
    FreePoolAndClear(&ImageId[i].File);
    FreePoolAndClear(&ExtraImageId[i].File);
  }
  // Its destruction takes it out of the animation manager's table.
  delete ScrollTween;
  ScrollTween = nullptr;
}

void CWidgetBase::SetControl(CControl* NewControl) {
  if (NewControl == nullptr) {
    // The dying control leaves the pointer that would outlive it.
    if (Control != nullptr && gLastFocusedControl == Control) gLastFocusedControl = nullptr;
  }
  CWidgetRoot::SetControl(NewControl);
}

// ---- messages up the tree -----------------------------------------------------------------------

void CWidgetBase::SendToAncestor(UINTN Message) {
  if (Control != nullptr) Control->PostToAncestorSink(Message);
}

void CWidgetBase::ShowCursor(UINT32 Image) {
  // The cursor changes only for a widget that can be acted on: it needs a callback, an element
  // node and a focusable control. The same test guards the return to the arrow.
  if (EventCallback == nullptr || !HasNode(ElementNode) || Control == nullptr || !Control->Focusable) return;
  CControl* cursor = GetCompositorCursorControl();
  if (cursor != nullptr) cursor->SetImageFromFvFile(&gUiResourcesFileGuid, Image);
}

void CWidgetBase::OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  // Repeated enter events while the pointer stays inside send a single message up; the next one
  // needs a leave first.
  if (Hover == 1) return;
  Hover = 1;
  SendToAncestor(kMessagePointerIn);
  ShowCursor(kCursorHandImage);
}

void CWidgetBase::OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) {
  (void)X, (void)Y, (void)Flags, (void)Hit;
  Hover = 0;
  SendToAncestor(kMessagePointerOut);
  ShowCursor(kCursorArrowImage);
}

void CWidgetBase::OnFocusIn() {
  Focused = 1;
  gLastFocusedControl = Control;
  SendToAncestor(kMessageFocusIn);
}

// Leaves gLastFocusedControl alone, so the last focused control can still be found after the focus
// has gone.
void CWidgetBase::OnFocusOut() {
  Focused = 0;
  SendToAncestor(kMessageFocusOut);
}

// Action 18, for example, finds the row with kMessageHome, sends it and returns TRUE; action 8 has
// no row and returns FALSE. A known action counts as handled even when the widget has no control
// to send from.
BOOLEAN CWidgetBase::OnKeyAction(UINT32 Action) {
  for (const NavigationRow& row : kNavigation) {
    if (row.Action != Action) continue;
    SendToAncestor(row.Message);
    return TRUE;
  }
  return FALSE;
}

void CWidgetBase::OnMessage(UINTN Message) {
  // Every widget base on the way relays these three, so a focus change deep in nested widgets
  // climbs further than the first sink. Pointer messages are not relayed.
  if (Message == kMessageShowFocused || Message == kMessageFocusIn || Message == kMessageFocusOut) {
    SendToAncestor(Message);
  }
}

void CWidgetBase::OnActiveItemChanged() {
  if (Control != nullptr) ActiveMark = Control->IsActiveItem;
}

// ---- state and look -----------------------------------------------------------------------------

void CWidgetBase::SetState(INT32 NewState) {
  // Kept even without a control. The frame colours do not follow from here; they change when
  // UpdateStateLook runs.
  State = NewState;
  if (Control == nullptr) return;
  // A disabled widget stays visible but cannot take focus; a hidden one loses both.
  Control->SetVisible(NewState != kWidgetHidden);
  Control->SetFocusEnabled(NewState == kWidgetNormal);
}

void CWidgetBase::UpdateStateLook() {
  UINT32 look = kLookNormal;
  // The order sets the priority: disabled beats hover and focus, and the combined look must be
  // tested before either single one or it would not be reached.
  if (State == kWidgetDisabled) {
    look = kLookDisabled;
  } else if (Hover == 1 && Focused) {
    look = kLookHoverFocused;
  } else if (Hover == 1) {
    look = kLookHover;
  } else if (Focused) {
    look = kLookFocused;
  }
  const UINT32 fill = FillByState[look];
  const UINT32 border = BorderByState[look];
  // A 0 entry keeps the present colour: with the default table, going from focused to hovered and
  // focused finds 0 and keeps 0xFFF2B700. Comparing with the present colour avoids a redraw when
  // nothing changes.
  if (fill != 0 && fill != FillColour) {
    FillColour = fill;
    if (Control != nullptr) Control->Redraw();
  }
  if (border != 0 && border != BorderColour) {
    BorderColour = border;
    if (Control != nullptr) Control->Redraw();
  }
}

// ---- bindings -----------------------------------------------------------------------------------

void CWidgetBase::BindEngineData(VOID* Data) {
  // The old buffer is freed before the new one is stored, so Data must not be the buffer already
  // bound.
  FreePoolAndClear(&EngineData);
  EngineData = Data;
}

void CWidgetBase::BindOptionList(VOID* Descriptor) {
  // Kind must still describe the old descriptor here, since it decides whether an entry array is
  // freed too. Change the kind only after the old list has been released.
  FreeValueDescriptor(OptionList, Kind);
  OptionList = Descriptor;
}

void CWidgetBase::SetFocusable(BOOLEAN Focusable) {
  if (Control != nullptr) Control->SetFocusable(Focusable != 0);
}

void CWidgetBase::RegisterFocusable() {
  if (Control != nullptr && Control->Focusable) {
    AddFocusableControl(GetEventManager(), Control, State == kWidgetNormal);
  }
}

// Gives 0 without an event manager, which a caller cannot tell from a key that has no character,
// such as an arrow key.
CHAR16 CWidgetBase::GetLastKeyChar() {
  CEventManager* manager = GetEventManager();
  return manager != nullptr ? manager->Key.UnicodeChar : 0;
}

UINT16 CWidgetBase::GetLastKeyScan() {
  CEventManager* manager = GetEventManager();
  return manager != nullptr ? manager->Key.ScanCode : 0;
}

// All listeners share the one Out, and the loop does not stop at the first answer, so a later
// listener can overwrite what an earlier one stored.
void CWidgetBase::BroadcastNavigate(UINT32 NavigateKind, CControl** Out) {
  CEventManager* manager = GetEventManager();
  if (manager == nullptr) return;
  for (CKeyListener* listener : manager->KeyListeners) {
    if (listener != nullptr) listener->Navigate(NavigateKind, Out);
  }
}

void CWidgetBase::BroadcastMoveGroup(CControl* const* Controls, UINT32 Count) {
  CEventManager* manager = GetEventManager();
  if (manager == nullptr) return;
  for (CKeyListener* listener : manager->KeyListeners) {
    if (listener != nullptr) listener->MoveGroup(Controls, Count);
  }
}

void CWidgetBase::BroadcastInsertAfter(CControl* Anchor, CControl* const* Controls, UINT32 Count) {
  CEventManager* manager = GetEventManager();
  if (manager == nullptr) return;
  for (CKeyListener* listener : manager->KeyListeners) {
    if (listener != nullptr) listener->InsertAfter(Anchor, Controls, Count);
  }
}

void CWidgetBase::BroadcastRemoveList(CControl* Anchor, CControl* const* Controls, UINT32 Count) {
  CEventManager* manager = GetEventManager();
  if (manager == nullptr) return;
  for (CKeyListener* listener : manager->KeyListeners) {
    if (listener != nullptr) listener->RemoveList(Anchor, Controls, Count);
  }
}

KeyEventRecord* CWidgetBase::GetLastKeyEvent(BOOLEAN RequireKeyProtocol) {
  CEventManager* manager = GetEventManager();
  if (manager == nullptr) return nullptr;
  // Only the exact value 1 asks for the protocol; any other value accepts the key without it.
  if (RequireKeyProtocol == 1 && manager->KeyCode == nullptr) return nullptr;
  // This points at the manager's own record, not a copy: read it before the next key replaces it,
  // and do not free it.
  return &manager->Key;
}

// ---- attributes ---------------------------------------------------------------------------------

void CWidgetBase::FreeWidgetPointer(VOID** Slot) {
  if (Slot == nullptr) return;
  FreePoolAndClear(Slot);
}

// Runs before each new attribute list and in the destructor. The resource-image GUID blocks are
// left out because they are reused rather than reallocated.
void CWidgetBase::FreeAttributeCopies() {
  FreePoolAndClear(&ExtraValue);
  for (EFI_GUID*& file : ImageFile) FreePoolAndClear(&file);
  FreePoolAndClear(&FontFile);
}

void CWidgetBase::SetImageSource(UINT32 Look, UINTN Size, const VOID* Data, UINT16 Index) {
  if (Index == 0) {
    FreePoolAndClear(&ImageFile[Look]);
    ImageFile[Look] = NewGuidCopy(Size, Data);
    return;
  }
  // Without a GUID block the index is not stored either, so the call leaves the look's image as it
  // was.
  if (ImageId[Look].File == nullptr) return;
  CopyIntoGuid(ImageId[Look].File, Size, Data);
  ImageId[Look].Index = Index;
}

void CWidgetBase::SetNormalImageSource(UINTN Size, const VOID* Data, UINT16 Index) {
  SetImageSource(kLookNormal, Size, Data, Index);
}
void CWidgetBase::SetFocusedImageSource(UINTN Size, const VOID* Data, UINT16 Index) {
  SetImageSource(kLookFocused, Size, Data, Index);
}
void CWidgetBase::SetHoverImageSource(UINTN Size, const VOID* Data, UINT16 Index) {
  SetImageSource(kLookHover, Size, Data, Index);
}

void CWidgetBase::SetFontFile(UINTN Size, const VOID* Data) {
  FreePoolAndClear(&FontFile);
  FontFile = NewGuidCopy(Size, Data);
}

void CWidgetBase::ApplyAttributes(const LayoutAttribute* List) {
  // Copies from the former list go first, even when there is no control. Colours, indexes and
  // numbers are not reset: an id absent from the new list keeps its earlier value.
  FreeAttributeCopies();
  Attributes = List;
  CControl* control = Control;
  if (control == nullptr) return;
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    const UINT32 id = a->Id;
    UINT64 number = 0;
    const BOOLEAN hasNumber = ReadNumber(a, &number);
    // The low 32 bits taken as signed: four bytes FF give -1, but two bytes FF give 65535, because
    // short values are zero-extended.
    const INT32 value = static_cast<INT32>(static_cast<UINT32>(number));
    const BOOLEAN flag = hasNumber && number != 0;
    // Shows a look's resource image once both its GUID block and a nonzero index are there. It
    // runs after either attribute, so the two may come in any order; if the index comes first, the
    // image is set with the old GUID and then again with the new one.
    auto showImage = [&](UINT32 look) {
      if (ImageId[look].File != nullptr && ImageId[look].Index != 0) {
        control->SetImageFromFvFile(ImageId[look].File, ImageId[look].Index);
      }
    };
    // Ids whose value is a GUID or other bytes.
    switch (id) {
      case kAttrExtraValue:
        // Freed again here because a list may hold the same id twice, and the second copy would
        // otherwise leak the first.
        FreePoolAndClear(&ExtraValue);
        ExtraValue = NewGuidCopy(a->Length, a->Value);
        // Here continue moves on to the next attribute, so bytes of a GUID are not taken for a
        // number further down.
        continue;
      case kAttrFontFile:
        FreePoolAndClear(&FontFile);
        FontFile = NewGuidCopy(a->Length, a->Value);
        continue;
      case kAttrImageFileNormal:
      case kAttrImageFileFocused:
      case kAttrImageFileHover:
      case kAttrImageFileHoverFocused: {
        // The disabled look has no image id, so its slot is not reached from here.
        const UINT32 look = id == kAttrImageFileNormal    ? kLookNormal
                            : id == kAttrImageFileFocused ? kLookFocused
                            : id == kAttrImageFileHover   ? kLookHover
                                                          : kLookHoverFocused;
        FreePoolAndClear(&ImageFile[look]);
        ImageFile[look] = NewGuidCopy(a->Length, a->Value);
        if (ImageFile[look] != nullptr) control->SetImageFromFvFile(ImageFile[look], 0);
        continue;
      }
      case kAttrResourceFileNormal:
      case kAttrResourceFileFocused:
      case kAttrResourceFileHover:
      case kAttrResourceFileHoverFocused: {
        const UINT32 look = id == kAttrResourceFileNormal    ? kLookNormal
                            : id == kAttrResourceFileFocused ? kLookFocused
                            : id == kAttrResourceFileHover   ? kLookHover
                                                             : kLookHoverFocused;
        CopyIntoGuid(ImageId[look].File, a->Length, a->Value);
        showImage(look);
        continue;
      }
      default: break;
    }
    // The range test also bounds the slot index, so the id range must not span more than the
    // kLookCount slots.
    if (id >= kAttrIconFileFirst && id <= kAttrIconFileLast) {
      CopyIntoGuid(ExtraImageId[id - kAttrIconFileFirst].File, a->Length, a->Value);
      continue;
    }
    // A numeric attribute with an empty value is skipped, not read as 0, so the earlier setting
    // stays.
    if (!hasNumber) continue;
    switch (id) {
      case kAttrX: control->SetX(value); break;
      case kAttrY: control->SetY(value); break;
      case kAttrWidth: control->SetWidth(value); break;
      case kAttrHeight: control->SetHeight(value); break;
      // The normal look's text and background colours go to the control at once; those of the
      // other looks are just stored in their tables.
      case kAttrTextColour:
        TextColour[kLookNormal] = UINT32(number);
        control->SetTextColour(UINT32(number));
        break;
      case kAttrBackgroundColour:
        BackgroundColour[kLookNormal] = UINT32(number);
        control->SetBackgroundColour(UINT32(number));
        break;
      case kAttrTextSize: ExtraNumber = value; break;
      case kAttrAlignment: ExtraByte = value; break;
      case kAttrTextColourFocused: TextColour[kLookFocused] = UINT32(number); break;
      case kAttrTextColourDisabled: TextColour[kLookDisabled] = UINT32(number); break;
      case kAttrTextColourHover: TextColour[kLookHover] = UINT32(number); break;
      case kAttrTextColourHoverFocused: TextColour[kLookHoverFocused] = UINT32(number); break;
      case kAttrHorizontalMargin:
        control->SetHorizontalMargin(value);
        // The inner control takes the margin and is also moved by it: a margin of 12 puts it at X
        // 12.
        if (InnerControl != nullptr) {
          InnerControl->SetHorizontalMargin(value);
          InnerControl->SetX(value);
        }
        break;
      case kAttrVerticalMargin:
        control->SetVerticalMargin(value);
        if (InnerControl != nullptr) {
          InnerControl->SetVerticalMargin(value);
          InnerControl->SetY(value);
        }
        break;
      // Only the low byte counts, so 256 would give an alpha of 0.
      case kAttrAlpha: control->SetAlpha(UINT8(number)); break;
      case kAttrAutoHeight: control->SetAutoHeight(flag); break;
      case kAttrAutoWidth: control->SetAutoWidth(flag); break;
      case kAttrAutoSize: control->SetAutoSize(flag); break;
      case kAttrFocusable: control->SetFocusable(flag); break;
      case kAttrBackgroundColourFocused: BackgroundColour[kLookFocused] = UINT32(number); break;
      case kAttrBackgroundColourHover: BackgroundColour[kLookHover] = UINT32(number); break;
      case kAttrBackgroundColourHoverFocused: BackgroundColour[kLookHoverFocused] = UINT32(number); break;
      case kAttrBackgroundColourDisabled: BackgroundColour[kLookDisabled] = UINT32(number); break;
      case kAttrTracksActiveItem: control->TracksActiveItem = flag; break;
      case kAttrResourceIndexNormal:
      case kAttrResourceIndexFocused:
      case kAttrResourceIndexHover:
      case kAttrResourceIndexHoverFocused: {
        const UINT32 look = id == kAttrResourceIndexNormal    ? kLookNormal
                            : id == kAttrResourceIndexFocused ? kLookFocused
                            : id == kAttrResourceIndexHover   ? kLookHover
                                                              : kLookHoverFocused;
        // Cut to 16 bits. An index of 0 is stored but shows nothing, and it does not take away an
        // image already shown.
        ImageId[look].Index = UINT16(number);
        showImage(look);
        break;
      }
      // The frame's three passes: fill, outline, shadow.
      case kAttrDrawFill: control->SetDrawFill(flag); break;
      case kAttrDrawOutline: control->SetDrawBorder(flag); break;
      case kAttrDrawShadow: control->SetDrawShadow(flag); break;
      case kAttrKeyDelegation: control->KeyDelegation = flag; break;
      case kAttrActiveItemTextColour: ExtraColour = UINT32(number); break;
      default:
        // The remaining ids come in consecutive runs, where the distance from the first id is the
        // table index.
        if (id >= kAttrLayoutWordFirst && id <= kAttrLayoutWordLast) ExtraWords[id - kAttrLayoutWordFirst] = value;
        if (id >= kAttrIconIndexFirst && id <= kAttrIconIndexLast) {
          ExtraImageId[id - kAttrIconIndexFirst].Index = UINT16(number);
        }
        // The first fill id plus 3 sets entry 3, the hover look. The new colour appears once
        // UpdateStateLook picks that entry.
        if (id >= kAttrFillColourFirst && id < kAttrFillColourFirst + kLookCount) {
          FillByState[id - kAttrFillColourFirst] = UINT32(number);
        }
        if (id >= kAttrOutlineColourFirst && id < kAttrOutlineColourFirst + kLookCount) {
          BorderByState[id - kAttrOutlineColourFirst] = UINT32(number);
        }
        break;
    }
  }
}

// ---- scrolling a child into view ----------------------------------------------------------------

void CWidgetBase::ScrollChildIntoView(CControl* Content, CControl* Child, CControl* View, INT32 Margin, UINT32 Axis,
                                      UINT32 Where) {
  if (Content == nullptr || Child == nullptr || View == nullptr) return;
  ScrollTarget = Content;
  // The start is where the content is now, so a scroll begun during another one goes on from the
  // current place without a jump.
  ScrollFromX = Content->X;
  ScrollFromY = Content->Y;
  if (Axis == 0) {
    // The other axis ends where it starts, so the steps leave it still.
    ScrollToX = Content->X;
    // The content shifts by the distance from the child to its goal. With content at -40, view at
    // 100, child at 80 and margin 10 the end is -10: a shift of 30 that brings the child to 110,
    // 10 pixels inside the view.
    if (Where == 1) ScrollToY = Margin + Content->Y + View->AbsoluteY - Child->AbsoluteY;
    if (Where == 2) {
      // Here the far edges are lined up. With content at 0, a view at 100 of height 200, a child
      // at 300 of height 50 and margin 10 the end is -60, and the child's bottom moves from 350 to
      // 290.
      ScrollToY = Content->Y + View->Height + View->AbsoluteY - Margin - Child->AbsoluteY - Child->Height;
    }
  } else if (Axis == 1) {
    ScrollToY = Content->Y;
    if (Where == 1) ScrollToX = Margin + Content->X + View->AbsoluteX - Child->AbsoluteX;
    if (Where == 2) {
      ScrollToX = Content->X + View->Width + View->AbsoluteX - Margin - Child->AbsoluteX - Child->Width;
    }
  }
  // Nothing has moved yet at this point; the positions stored above are used by the later steps.
  if (ScrollTween != nullptr) StartAnimation(ScrollTween);
}

void CWidgetBase::ScrollChildIntoViewNow(CControl* Content, CControl* Child, CControl* View, INT32 Margin,
                                         UINT32 Where) {
  if (Content == nullptr || Child == nullptr || View == nullptr) return;
  ScrollTarget = Content;
  ScrollFromY = Content->Y;
  INT32 offset = 0;
  if (Where == 1) {
    // The view's absolute position is still missing in both branches and is added once below; the
    // sum is then the same as in the animated version.
    offset = Margin + Content->Y - Child->AbsoluteY;
  } else if (Where == 2) {
    offset = Content->Y + View->Height - Margin - Child->AbsoluteY - Child->Height;
  } else {
    // Any other value of Where leaves the content in place, though target and start are already
    // recorded.
    return;
  }
  ScrollToY = offset + View->AbsoluteY;
  Content->SetY(ScrollToY);
}

void CWidgetBase::OnAnimationStep(UINT32 Id, double Value) {
  (void)Id;
  // The watch clears the target when its control dies, so steps still arriving after that do
  // nothing.
  if (ScrollTarget == nullptr) return;
  // A step that does not move the content damages nothing.
  const INT32 x = static_cast<INT32>(double(ScrollToX - ScrollFromX) * Value + double(ScrollFromX));
  // Goes in a straight line from start to end and cuts the fraction toward zero: from -40 to -10,
  // a value of 0.25 gives -32.5 and so -32. A value of 1 lands exactly on the end.
  const INT32 y = static_cast<INT32>(double(ScrollToY - ScrollFromY) * Value + double(ScrollFromY));
  if (ScrollTarget->GetX() != x) ScrollTarget->SetX(x);
  // The target is tested again because it may have been cleared in the course of SetX.
  if (ScrollTarget != nullptr && ScrollTarget->GetY() != y) ScrollTarget->SetY(y);
}

// ---- value descriptors --------------------------------------------------------------------------

VOID FreeValueDescriptor(VOID* Descriptor, INT32 Kind) {
  if (Descriptor == nullptr) return;
  // Only an option list has an entry array of its own. It must be freed before the record, which
  // holds the pointer to it.
  if (Kind == INT32(kDescOptionList)) {
    auto* list = static_cast<OptionListDescriptor*>(Descriptor);
    if (list->Count != 0) FreePoolAndClear(&list->Entries);
  }
  // Every kind owns its record: one left unfreed would leak with each rebinding.
  FreePoolAndClear(&Descriptor);
}

// Clears the globals only and frees nothing: the focused control belongs to the tree, and the
// screen size goes back to 0.
VOID ResetWidgetState() {
  gLastFocusedControl = nullptr;
  gScreenWidth = 0;
  gScreenHeight = 0;
}
