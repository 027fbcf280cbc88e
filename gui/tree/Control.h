// The control: the display node of the graphical user interface. A rectangle placed relative to
// its position reference, an ordered list of children (the first is painted first, the last lies
// on top), visual properties and an optional event sink that draws its content and receives its
// events. Reference counted: the creator holds the first reference, a parent one per child.
// Geometry setters add the old and the new rectangle to the compositor's damage; content is
// repainted only through InvalidateControl and the paint phase. Change listeners (attachments) are
// deferred calls that run at the end of the loop pass.
#pragma once

#include "gui/tree/GuiObject.h"
#include "uefi/UefiBase.h"

class CControlLayout;
class CDeferredCall;
class CEventSink;
struct CControlBitmap;
namespace gfx {
class Bitmap;
}

// Change masks of the attachments.
constexpr UINT64 kChangeX = 1;
constexpr UINT64 kChangeY = 2;
constexpr UINT64 kChangeWidth = 4;
constexpr UINT64 kChangeHeight = 8;
constexpr UINT64 kChangeContent = 16;
constexpr UINT64 kChangeBroughtToFront = 17;
constexpr UINT64 kChangeRelayout = 18;

constexpr UINT32 kAttachmentGrowth = 100;

// Alignments: 0 start + margin, 1 centre, 2 end - margin, others leave the position as set.
constexpr UINT32 kAlignStart = 0;
constexpr UINT32 kAlignCentre = 1;
constexpr UINT32 kAlignEnd = 2;
constexpr UINT32 kAlignNone = 3;

struct ControlAttachment {
  CDeferredCall* Object;
  UINT64 Mask;
};

struct FloatRect {
  float Left, Top, Right, Bottom;
};

class CControl : public GuiObject {
 public:
  explicit CControl(CControl* Parent);
  // Reference counting: the control destroys itself when the last reference goes.
  void AddRef() { ++References; }
  void Release();
  UINT32 ReferenceCount() const { return References; }
  // Destroys the control whatever its count (the desktop's end of its root).
  void DestroyNow() { delete this; }

  // ---- position
  INT32 GetAbsoluteX() const { return AbsoluteX; }
  INT32 GetAbsoluteY() const { return AbsoluteY; }
  INT32 GetRelativeX(const CControl* Other) const { return Other->AbsoluteX - AbsoluteX; }
  INT32 GetRelativeY(const CControl* Other) const { return Other->AbsoluteY - AbsoluteY; }
  FloatRect GetBounds() const;
  INT32 GetX() const { return X; }
  INT32 GetY() const { return Y; }
  INT32 GetWidth() const { return Width; }
  INT32 GetHeight() const { return Height; }
  virtual void SetX(INT32 Value);
  virtual void SetY(INT32 Value);
  virtual void SetWidth(INT32 Value);
  virtual void SetHeight(INT32 Value);
  void SetPositionReference(CControl* Reference);
  CControl* GetPositionReference() const { return PositionReference; }
  void SetChildReference(CControl* Reference) { ChildReference = Reference; }
  void SetKeepPositionReference(BOOLEAN Value) { KeepPositionReference = Value; }
  void SetHorizontalAlignment(UINT32 Value);
  void SetVerticalAlignment(UINT32 Value);
  void SetHorizontalMargin(INT32 Value) { HorizontalMargin = Value; }
  void SetVerticalMargin(INT32 Value) { VerticalMargin = Value; }
  void AutoSize();
  void ChildGeometryChanged(BOOLEAN Relayout);
  void ScrollIntoView();
  void SetAutoSize(BOOLEAN Value) { AutoSizeBoth = Value; }
  void SetAutoWidth(BOOLEAN Value) { AutoWidth = Value; }
  void SetAutoHeight(BOOLEAN Value) { AutoHeight = Value; }
  void SetExtraWidth1(INT32 Value) { ExtraWidth1 = Value; }
  void SetExtraWidth2(INT32 Value) { ExtraWidth2 = Value; }
  void SetScrollIntoViewOnResize(BOOLEAN Value) { ScrollOnResize = Value; }
  void SetNoParentRelayout(BOOLEAN Value) { NoParentRelayout = Value; }

  // ---- the tree
  CControl* GetParent() const { return Parent; }
  virtual void SetParent(CControl* NewParent);
  CControl* AppendChild(CControl* Child);
  void NotifyLayoutChildAdded(CControl* Child);
  void RemoveChild(CControl* Child);
  void MoveChildToFront(CControl* Child);
  void MoveChildToBack(CControl* Child);
  void BringToFront();
  void SendToBack();
  CControl* GetFirstChild() const { return FirstChild; }
  CControl* GetLastChild() const { return LastChild; }
  CControl* GetNextSibling() const { return NextSibling; }
  CControl* GetPreviousSibling() const { return PreviousSibling; }
  CControl* FindById(UINT32 Value);
  CControl* GetLinkedChild() const { return LinkedChild; }
  void SetLinkedChild(CControl* Child) { LinkedChild = Child; }
  CControlLayout* GetLayout() const { return Layout; }
  CControlLayout* SetLayout(CControlLayout* NewLayout);
  void Relayout();

  // ---- sink and attachments
  CEventSink* GetSink() const { return Sink; }
  void SetSink(CEventSink* NewSink);
  void AddAttachment(CDeferredCall* Object, UINT64 Mask);
  void RemoveAttachment(CDeferredCall* Object);
  void NotifyAttachments(UINT64 Mask);
  UINT32 GetAttachmentCapacity() const { return AttachmentCapacity; }
  UINT32 GetAttachmentCount() const { return AttachmentCount; }
  const ControlAttachment* GetAttachments() const { return Attachments; }

  // ---- damage and repaint
  void AddDirty();
  void Redraw();
  void MarkChanged();
  BOOLEAN IsChanged() const { return Changed; }
  void ClearChanged() { Changed = 0; }
  void InvalidateSubtreeCache() { SubtreeCacheValid = 0; }

  // ---- visual properties
  UINT8 GetAlpha() const { return Alpha; }
  void SetAlpha(UINT8 Value);
  UINT32 GetBackgroundColour() const { return BackgroundColour; }
  void SetBackgroundColour(UINT32 Value);
  UINT32 GetTextColour() const { return TextColour; }
  void SetTextColour(UINT32 Value);
  INT32 GetRotation() const { return Rotation; }
  void SetRotation(INT32 Value);
  void SetPivotX(INT32 Value);
  void SetPivotY(INT32 Value);
  void SetCacheSubtree(BOOLEAN Value);
  void SetClipChildren(BOOLEAN Value);
  BOOLEAN GetClipChildren() const { return ClipChildren; }
  void SetDrawShadow(BOOLEAN Value);
  void SetDrawFill(BOOLEAN Value);
  void SetDrawBorder(BOOLEAN Value);
  BOOLEAN IsVisible() const { return Visible; }
  void SetVisible(BOOLEAN Value);
  void SetDamageMarginEnabled(BOOLEAN Value);
  void SetDamageMargin(INT32 Value);
  void SetUserNumber(float Value);
  void SetShowImage(BOOLEAN Value);
  void SetScale(float Value);
  BOOLEAN HasContent() const { return HasOwnContent; }
  void SetHasContent(BOOLEAN Value) { HasOwnContent = Value; }
  void SetColorMatrix(const float* Matrix);
  void SetId(UINT32 Value) { Id = Value; }
  UINT32 GetId() const { return Id; }
  void SetFocusable(BOOLEAN Value) { Focusable = Value; }
  void SetFocusEnabled(BOOLEAN Value) { FocusEnabled = Value; }
  void SetAcceptsPointer(BOOLEAN Value) { AcceptsPointer = Value; }

  // ---- images (kept by the image cache, never freed here)
  void SetImageByName(const CHAR16* Name);
  void SetImageFromFvFile(const EFI_GUID* File, UINT32 Index);
  void SetImageFromBuffer(const VOID* Buffer, UINTN Size, const CHAR16* Name);
  gfx::Bitmap* GetImageBitmap() const { return Image; }

  // ---- events, hit tests
  BOOLEAN ContainsPoint(INT32 Px, INT32 Py) const;
  CControl* HitTest(INT32 Px, INT32 Py, BOOLEAN RequireAccepting);
  CControl* FindClipAncestor();
  void SetFocus();
  void KillFocus();
  void SendMessage(UINTN Message);
  void BroadcastMessage(UINTN Message);
  void PostToAncestorSink(UINTN Message);
  BOOLEAN OnKeyAction(UINT32 Action);
  void OnMouseEvent(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit);
  void OnLeftDown(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit);
  void OnLeftUp(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit);
  void OnClick(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit);
  void OnReleaseElsewhere(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit);
  void OnThirdButton(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit);
  void OnMouseMove(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit);
  void OnMouseEnter(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit);
  void OnMouseLeave(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit);
  void OnTimerTick(UINT32 Argument);
  // The right button reaches no sink.
  void OnRightDown(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit) { (void)Px, (void)Py, (void)Flags, (void)Hit; }
  void OnRightUp(INT32 Px, INT32 Py, UINT32 Flags, CControl* Hit) { (void)Px, (void)Py, (void)Flags, (void)Hit; }

  // ---- focus search and the active item (ControlEvents.cpp)
  // The first visible, focusable, focus-enabled control with a sink from Start through its
  // siblings, depth first through each one's linked child and then its children; null when none.
  CControl* FindFocusableForward(CControl* Start);
  CControl* FindFocusableBackward(CControl* Start);
  // Marks the end of the linked-child chain as the active item (tracking controls only).
  void UpdateActiveItem();

 protected:
  virtual ~CControl();

 private:
  static void RecomputeAbsoluteX(CControl* Control);
  static void RecomputeAbsoluteY(CControl* Control);
  static void Align(CControl* Control);
  static void UnlinkChild(CControl* Parent, CControl* Child);
  static void InvalidateSubtreeCaches(CControl* From);
  void SetDrawFlag(BOOLEAN* Flag, BOOLEAN Value);
  void TakeImage(gfx::Bitmap* Bitmap);

 public:
  // The record; the setters above keep its rules. Read freely; write through the setters.
  CControl* Parent = nullptr;
  CControl* FirstChild = nullptr;
  CControl* LastChild = nullptr;
  CControl* NextSibling = nullptr;
  CControl* PreviousSibling = nullptr;
  BOOLEAN Changed = 0;
  CEventSink* Sink = nullptr;
  CControlBitmap* Bitmap = nullptr;
  BOOLEAN SubtreeCacheValid = 0;
  gfx::Bitmap* SubtreeCache = nullptr;
  INT32 AbsoluteX = 0;
  INT32 AbsoluteY = 0;
  CControlLayout* Layout = nullptr;
  CControl* LinkedChild = nullptr;
  UINT32 Id = 0;
  INT32 X = 0;
  INT32 Y = 0;
  INT32 Width = 0;
  INT32 Height = 0;
  INT32 Rotation = 0;
  INT32 PivotX = 0;
  INT32 PivotY = 0;
  UINT8 Alpha = 255;
  UINT32 BackgroundColour = 0;
  UINT32 TextColour = 0;
  BOOLEAN CacheSubtree = 0;
  BOOLEAN Focusable = 0;
  BOOLEAN KeyDelegation = 0;
  BOOLEAN ClipChildren = 0;
  BOOLEAN FocusEnabled = 0;
  BOOLEAN DrawShadow = 0;
  BOOLEAN DrawFill = 1;
  BOOLEAN DrawBorder = 1;
  UINT32 HorizontalAlignment = kAlignNone;
  UINT32 VerticalAlignment = kAlignNone;
  BOOLEAN Visible = 1;
  BOOLEAN KeepPositionReference = 0;
  CControl* ChildReference = nullptr;
  CControl* PositionReference = nullptr;
  BOOLEAN DamageMarginEnabled = 0;
  UINT32 TextBlurStyle = 0;  // a label's blurred text: 2 an outer blur, other values a normal one
  INT32 DamageMargin = 0;
  INT32 HorizontalMargin = 0;
  INT32 VerticalMargin = 0;
  float UserNumber = 0;  // kept for the control's owner; nothing here reads it
  BOOLEAN AcceptsPointer = 0;
  BOOLEAN BlurBackdrop = 0;
  BOOLEAN ShowImage = 0;
  BOOLEAN HasOwnContent = 0;
  BOOLEAN Opaque = 0;
  BOOLEAN NoParentRelayout = 0;
  INT32 ExtraWidth1 = 0;
  INT32 ExtraWidth2 = 0;
  BOOLEAN AutoSizeBoth = 0;
  BOOLEAN AutoWidth = 0;
  BOOLEAN AutoHeight = 0;
  BOOLEAN ScrollOnResize = 0;
  BOOLEAN ColorMatrixEnabled = 0;
  float Scale = 1.0f;
  BOOLEAN KeepBitmapContents = 0;
  CControl* ActiveItem = nullptr;
  BOOLEAN TracksActiveItem = 0;
  BOOLEAN IsActiveItem = 0;
  UINT32 AttachmentCapacity = 0;
  UINT32 AttachmentCount = 0;
  ControlAttachment* Attachments = nullptr;
  gfx::Bitmap* Image = nullptr;
  INT32 ImageWidth = 0;
  INT32 ImageHeight = 0;
  float ColorMatrix[20] = {};
  UINT32 References = 1;
};
