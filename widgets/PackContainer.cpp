/*
 * Holds a group of packed children in Content and lights the group as a whole, by an image or by a
 * bar behind the children, while the focus or the pointer is inside. Sizes pass from the outer
 * control inwards, except with automatic height, where the layout's content height sets them.
 * OnMessage() moves the focus between the children, keeps FocusInside and Hovered current, or
 * hands a message on to an ancestor.
 */
#include "widgets/PackContainer.h"

#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "widgets/ElementEvent.h"
#include "widgets/KeyFocus.h"
#include "widgets/WidgetAttributes.h"

namespace {

// The data of a focus-left row event: non-null says the focus went.
constexpr UINT32 kRowFocusLost = 3;

}  // namespace

CPackContainer::CPackContainer(CControl* Parent) : CWidgetBase(Parent) {
  if (InnerControl == nullptr) return;
  InnerControl->SetClipChildren(0);
  // The bar first, so that it lies behind the content.
  HighlightBar = new CControl(InnerControl);
  Content = new CControl(InnerControl);
  Layout = new CPackLayout();
  if (Content != nullptr && Layout != nullptr) {
    Content->SetLayout(Layout);
    Layout->Release();  // the content holds it now
  } else if (Layout != nullptr) {
    // Without Content nothing else would hold the layout. Clearing the pointer makes
    // ApplyAttributes() stop after the base's part.
    Layout->Release();
    Layout = nullptr;
  }
}

// The watch calls back into this object, so it has to go before the object does.
CPackContainer::~CPackContainer() { ReleaseWidgetDelegate(&HeightWatch); }

void CPackContainer::SetState(INT32 NewState) {
  CWidgetBase::SetState(NewState);
  if (Control != nullptr) Control->SetVisible(NewState != kWidgetHidden);
}

// ---- attributes and size --------------------------------------------------------------------------

void CPackContainer::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  if (Control == nullptr || Content == nullptr || Layout == nullptr || InnerControl == nullptr) return;
  UINT64 mode = 0;
  if (ReadAttributeNumber(List, kAttrPackingMode, &mode)) PackingMode = INT32(mode);
  // The margins and gaps the widget base kept unscaled (342 to 345).
  Layout->SetLeftMargin(ScaleToScreenX(ExtraWords[2]));
  Layout->SetTopMargin(ScaleToScreenY(ExtraWords[3]));
  Layout->SetHorizontalSpacing(ScaleToScreenX(ExtraWords[4]));
  Layout->SetVerticalSpacing(ScaleToScreenY(ExtraWords[5]));
  Layout->SetPackingMode(PackingMode);
  Layout->Layout(Content);
  if (Control->AutoHeight) {
    Content->SetAutoHeight(1);
    // Attributes can be applied again; one watch on the content is enough.
    if (HeightWatch == nullptr) {
      HeightWatch =
          CWidgetDelegate<CPackContainer>::Watch(Content, kChangeRelayout, this, &CPackContainer::OnHeightChanged);
    }
    // Called directly because the layout run above may have come before the watch existed.
    OnHeightChanged();
  } else {
    InnerControl->SetHeight(Control->Height);
    Content->SetHeight(Control->Height);
  }
}

void CPackContainer::OnWidthChanged() {
  if (Control == nullptr || InnerControl == nullptr) return;
  InnerControl->SetWidth(Control->Width - 2 * MarginX);
  if (Content != nullptr) Content->SetWidth(InnerControl->Width);
  if (HighlightBar != nullptr) HighlightBar->SetWidth(InnerControl->Width);
}

void CPackContainer::OnHeightChanged() {
  if (Control == nullptr || InnerControl == nullptr || Content == nullptr) return;
  if (Content->AutoHeight) {
    const INT32 extent = Layout != nullptr ? Layout->GetContentHeight() : -1;
    // Setting the height can cause another relayout, which the watch brings back here; an
    // unchanged extent ends that circle. -1 stands for a missing layout and gives height 0.
    if (extent != CachedExtent) {
      CachedExtent = extent;
      const INT32 height = extent == -1 ? 0 : extent;
      InnerControl->SetHeight(height);
      Content->SetHeight(height);
    }
  } else {
    InnerControl->SetHeight(Control->Height - 2 * MarginY);
    Content->SetHeight(InnerControl->Height);
  }
  if (HighlightBar == nullptr) return;
  const INT32 inner = InnerControl->Height;
  // At an inner height of 5 or less the bar is taken away by giving it height 0.
  if (inner > 5) {
    HighlightBar->SetHeight(inner - 2 * kPackBarInset);
  } else if (HighlightBar->Height != 0) {
    HighlightBar->SetHeight(0);
  }
}

void CPackContainer::OnYChanged() {
  if (HighlightBar != nullptr && InnerControl != nullptr) HighlightBar->SetY(InnerControl->Y + kPackBarInset);
}

// ---- the lit look ---------------------------------------------------------------------------------

BOOLEAN CPackContainer::HasFocusImage() const {
  // A file alone is enough, while an id counts only with both its file and a non-zero index.
  return ImageFile[kLookFocused] != nullptr ||
         (ImageId[kLookFocused].File != nullptr && ImageId[kLookFocused].Index != 0);
}

void CPackContainer::ShowFocusImage() {
  if (Control == nullptr) return;
  if (ImageFile[kLookFocused] != nullptr)
    Control->SetImageFromFvFile(ImageFile[kLookFocused], 0);
  else
    Control->SetImageFromFvFile(ImageId[kLookFocused].File, ImageId[kLookFocused].Index);
  Control->SetShowImage(1);
}

void CPackContainer::LightUp() {
  // The image goes before the bar. With neither an image nor a focused colour nothing changes.
  if (HasFocusImage()) {
    ShowFocusImage();
  } else if (BackgroundColour[kLookFocused] != 0 && HighlightBar != nullptr) {
    HighlightBar->SetBackgroundColour(BackgroundColour[kLookFocused]);
  }
}

// Clears the image and the bar alike, so it also ends a hover colour.
void CPackContainer::Unlight() {
  if (HasFocusImage() && Control != nullptr) Control->SetShowImage(0);
  if (HighlightBar != nullptr) HighlightBar->SetBackgroundColour(0);
}

// ---- messages -------------------------------------------------------------------------------------

void CPackContainer::MoveFocus(BOOLEAN Forward) {
  if (Control == nullptr || Content == nullptr) return;
  CControl* remembered = Control->LinkedChild;
  CControl* found = nullptr;
  // The search starts beside the child that last had the focus. If it finds nothing, or that child
  // is not directly in Content, it starts over from the end: after the last of three children,
  // forward goes to the first.
  if (remembered != nullptr && remembered->Parent == Content) {
    found = Forward ? Content->FindFocusableForward(remembered->NextSibling)
                    : Content->FindFocusableBackward(remembered->PreviousSibling);
  }
  if (found == nullptr) {
    found = Forward ? Content->FindFocusableForward(Content->FirstChild)
                    : Content->FindFocusableBackward(Content->LastChild);
  }
  GiveKeyFocus(found);
}

void CPackContainer::OnMessage(UINTN Message) {
  if (Control == nullptr) return;
  switch (Message) {
    case kMessageRelayout: {
      // The parent's layout puts its children back in order and the request goes on up.
      CControl* parent = Control->Parent;
      if (parent != nullptr && parent->Layout != nullptr) {
        parent->Layout->ApplyOrder(parent);
        // Stops at the nearest control with a sink, so the request is delivered once.
        for (CControl* c = parent; c != nullptr; c = c->Parent) {
          if (c->Sink != nullptr) {
            c->SendMessage(kMessageRelayout);
            break;
          }
        }
      }
      return;
    }
    case kMessagePackKeeps: return;
    case kMessageLeft:
    case kMessageRight:
      // In mode 0 the arrows belong to an ancestor; in the other modes they move the focus inside
      // the group. Tab stays inside only in mode 1.
      if (PackingMode == 0) {
        Control->PostToAncestorSink(Message);
      } else {
        MoveFocus(Message == kMessageRight);
      }
      return;
    case kMessageTab:
      if (PackingMode == 1)
        MoveFocus(TRUE);
      else
        Control->PostToAncestorSink(Message);
      return;
    case kMessageFocusIn:
      // gLastFocusedControl must be read before it is overwritten with this control: it becomes
      // the place from which MoveFocus() goes on.
      Control->SetLinkedChild(gLastFocusedControl);
      gLastFocusedControl = Control;
      Control->PostToAncestorSink(kMessageFocusIn);
      RaiseElementEvent(this, kEventRowFocus, nullptr);
      FocusInside = 1;
      LightUp();
      return;
    case kMessageFocusOut: {
      Control->PostToAncestorSink(kMessageFocusOut);
      UINT32 lost = kRowFocusLost;
      RaiseElementEvent(this, kEventRowFocus, &lost);
      FocusInside = 0;
      Unlight();
      return;
    }
    case kMessagePointerIn:
      Hovered = 1;
      if (HasFocusImage()) {
        ShowFocusImage();
      } else if (!FocusInside && BackgroundColour[kLookHover] != 0) {
        if (HighlightBar != nullptr) HighlightBar->SetBackgroundColour(BackgroundColour[kLookHover]);
      } else if (BackgroundColour[kLookFocused] != 0) {
        if (HighlightBar != nullptr) HighlightBar->SetBackgroundColour(BackgroundColour[kLookFocused]);
      }
      return;
    case kMessagePointerOut:
      Hovered = 0;
      // While the focus is inside, the group stays lit after the pointer has left.
      if (!FocusInside) Unlight();
      return;
    default: Control->PostToAncestorSink(Message); return;
  }
}
