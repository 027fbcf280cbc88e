// The widget base: the setup's layer over the widget root, from which every widget, container and
// the screen widget derive. It keeps the widget's state (normal, disabled, hidden), hover and focus,
// the per-look colours, images, font and values that the layout attributes give, the binding to its
// element node, engine data and option list, turns key navigation into messages to the nearest
// ancestor sink, tells its ancestors of focus and hover, and scrolls a child into view with a short
// animation.
#pragma once

#include "gui/widget/WidgetRoot.h"
#include "uefi/UefiBase.h"

struct KeyEventRecord;
struct LayoutAttribute;
struct UiElementNode;

// The five looks, the index of every per-look table.
constexpr UINT32 kLookNormal = 0;
constexpr UINT32 kLookFocused = 1;
constexpr UINT32 kLookDisabled = 2;
constexpr UINT32 kLookHover = 3;
constexpr UINT32 kLookHoverFocused = 4;
constexpr UINT32 kLookCount = 5;

constexpr INT32 kWidgetNormal = 0;
constexpr INT32 kWidgetDisabled = 1;
constexpr INT32 kWidgetHidden = 2;

// Messages the widget base sends up the tree, and the navigation messages of key actions.
constexpr UINTN kMessageFocusIn = 0x10001;
constexpr UINTN kMessageFocusOut = 0x10002;
constexpr UINTN kMessagePointerIn = 0x10003;
constexpr UINTN kMessagePointerOut = 0x10004;
constexpr UINTN kMessageShowFocused = 0x900C;
constexpr UINTN kMessageLeft = 0x9006;
constexpr UINTN kMessageRight = 0x9007;
constexpr UINTN kMessageUp = 0x9008;
constexpr UINTN kMessageDown = 0x9009;
constexpr UINTN kMessagePageUp = 0x9010;
constexpr UINTN kMessagePageDown = 0x9011;
constexpr UINTN kMessageHome = 0x9012;
constexpr UINTN kMessageEnd = 0x9013;
constexpr UINTN kMessageTab = 0x900D;

// The cursor images of the resources file.
constexpr UINT32 kCursorArrowImage = 2560;
constexpr UINT32 kCursorHandImage = 2561;

// An image by resource index: the index and the resource file's GUID (a pool buffer the widget owns).
struct WidgetImageId {
  UINT16 Index;
  EFI_GUID* File;
};

class CWidgetBase;

// Forgets the scroll animation's target when that control dies while the widget lives on.
class CScrollTargetWatch final : public CControlWatch {
 public:
  void ForgetControl(CControl* Control) override;
  void LetGo() override;
  CWidgetBase* Owner = nullptr;
};

class CWidgetBase : public CWidgetRoot, public CAnimationOwner {
 public:
  explicit CWidgetBase(CControl* Parent);
  ~CWidgetBase() override;

  void SetControl(CControl* NewControl) override;

  // ---- pointer, keys, focus, messages
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  // Navigation keys become messages to the nearest ancestor sink (true); other actions are not
  // handled.
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnFocusIn() override;
  void OnFocusOut() override;
  // The focus and show-focused messages go on to the nearest ancestor sink; the rest stop here.
  void OnMessage(UINTN Message) override;
  // Takes the control's is-active-item flag.
  void OnActiveItemChanged() override;

  // ---- what the widget classes override
  virtual void Activate() {}
  virtual void ApplyAttributes(const LayoutAttribute* List);
  virtual void SetElementNode(UiElementNode* Node) { ElementNode = Node; }
  virtual UiElementNode* GetElementNode() { return ElementNode; }
  virtual void SetAuxValue(INT32 Value) { AuxValue = Value; }
  virtual void SetKind(INT32 Value) { Kind = Value; }
  virtual void SetEventCallback(VOID* Callback) { EventCallback = Callback; }
  // Frees the data bound before; the widget owns the new pool buffer.
  virtual void BindEngineData(VOID* Data);
  // Visible unless hidden, focus-enabled only when normal.
  virtual void SetState(INT32 State);
  virtual INT32 GetState() { return State; }
  // Releases the option list bound before (by the value kind); the widget owns the new one.
  virtual void BindOptionList(VOID* Descriptor);
  virtual void SetFocusable(BOOLEAN Focusable);
  // A focusable control enters the focus lists, enabled when the widget's state is normal.
  virtual void RegisterFocusable();
  virtual CControl* GetChildParentView() { return nullptr; }
  virtual CHAR16 GetLastKeyChar();
  virtual UINT16 GetLastKeyScan();
  // Navigate on each filled key listener in slot order.
  virtual void BroadcastNavigate(UINT32 Kind, CControl** Out);
  // MoveGroup, InsertAfter and RemoveList on each filled key listener in slot order.
  virtual void BroadcastMoveGroup(CControl* const* Controls, UINT32 Count);
  virtual void BroadcastInsertAfter(CControl* Anchor, CControl* const* Controls, UINT32 Count);
  virtual void BroadcastRemoveList(CControl* Anchor, CControl* const* Controls, UINT32 Count);
  // The last key read; null when RequireKeyProtocol is 1 and the board's key-code protocol is absent.
  virtual KeyEventRecord* GetLastKeyEvent(BOOLEAN RequireKeyProtocol);
  // The frame colours of the look that state, hover and focus choose; a 0 entry keeps the colour.
  virtual void UpdateStateLook();

  // ---- the scroll animation's steps
  void OnAnimationStep(UINT32 Id, double Value) override;

  // ---- helpers of the widget classes
  // Index 0: a fresh copy of Size bytes as the look's firmware-file image; else the bytes go into
  // the look's resource-image GUID and the index is kept. Neither shows the image.
  void SetNormalImageSource(UINTN Size, const VOID* Data, UINT16 Index);
  void SetFocusedImageSource(UINTN Size, const VOID* Data, UINT16 Index);
  void SetHoverImageSource(UINTN Size, const VOID* Data, UINT16 Index);
  void SetFontFile(UINTN Size, const VOID* Data);
  // Frees the pool buffer a slot holds and clears the slot.
  static void FreeWidgetPointer(VOID** Slot);
  // Frees the attribute copies: the extra value, the firmware-file images and the font file.
  void FreeAttributeCopies();
  // Moves Content (relative to its parent) so that Child (absolute) lies at the start (Where 1) or
  // the end (Where 2) of View (absolute), Margin pixels in, on the axis (0 vertical, 1 horizontal),
  // through the 100-ms animation; other values of Where restart the animation toward the old end.
  void ScrollChildIntoView(CControl* Content, CControl* Child, CControl* View, INT32 Margin, UINT32 Axis, UINT32 Where);
  // The vertical case at once, without the animation.
  void ScrollChildIntoViewNow(CControl* Content, CControl* Child, CControl* View, INT32 Margin, UINT32 Where);

  INT32 State = kWidgetNormal;
  INT32 Hover = 0;
  BOOLEAN LookImageFlags[4] = {};  // own images for focused, disabled, hover, hover-and-focused
  BOOLEAN Focused = 0;
  BOOLEAN ActiveMark = 0;
  BOOLEAN ClassFlag = 0;
  UiElementNode* ElementNode = nullptr;  // never dereferenced; null and -1 both mean none
  INT32 AuxValue = 0;
  INT32 Kind = 0;
  VOID* EventCallback = nullptr;
  VOID* EngineData = nullptr;
  VOID* OptionList = nullptr;
  // The list last applied: not owned, and never read after ApplyAttributes returns (a later
  // rebuild of the element's list frees it).
  const LayoutAttribute* Attributes = nullptr;
  UINT32 TextColour[kLookCount] = {0xFF404040, 0, 0, 0, 0};
  UINT32 BackgroundColour[kLookCount] = {};
  UINT32 FillByState[kLookCount] = {0xFFFFFFFF, 0xFFF2B700, 0, 0xFFF2B700, 0};
  UINT32 BorderByState[kLookCount] = {0x33FFFFFF, 0x33FFFFFF, 0x0CFFFFFF, 0x33FFFFFF, 0};
  UINT32 ExtraColour = 0;  // the active item's text colour
  VOID* ClassPointers[5] = {};
  EFI_GUID* ImageFile[kLookCount] = {};
  WidgetImageId ImageId[kLookCount] = {};
  WidgetImageId ExtraImageId[kLookCount] = {};  // the icon slots
  VOID* ExtraValue = nullptr;
  INT32 ExtraNumber = 0;  // the text size
  EFI_GUID* FontFile = nullptr;
  INT32 ExtraByte = 0;  // the alignment byte
  INT32 ClassValues[2] = {};
  INT32 ExtraWords[8] = {-1, 0, 0, 0, 0, 0, 0, 0};  // the container layout's words, unscaled
  CTimedAnimation* ScrollTween = nullptr;           // owned: 100 ms, ease-in cubic, id 0
  INT32 ScrollFromX = 0, ScrollFromY = 0;
  INT32 ScrollToX = 0, ScrollToY = 0;
  CControl* ScrollTarget = nullptr;
  CScrollTargetWatch ScrollWatch;

 private:
  void SetImageSource(UINT32 Look, UINTN Size, const VOID* Data, UINT16 Index);
  void SendToAncestor(UINTN Message);
  void ShowCursor(UINT32 Image);
};

// The control of the widget that took the key focus last (containers read it); null when it died.
extern CControl* gLastFocusedControl;

// Releases a value descriptor bound as an option list: an option list's entry array with it.
VOID FreeValueDescriptor(VOID* Descriptor, INT32 Kind);

// The driver's teardown.
VOID ResetWidgetState();
