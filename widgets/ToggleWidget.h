// The toggle switch (element kind 1003) of checkbox questions: one image chosen by the state and
// the value, with optional legends on its two halves. A click on the other state's half or Enter
// asks the owner to flip the value; the look changes only when the new value is bound back.
#pragma once

#include "gui/widget/TextLabel.h"
#include "gui/widget/WidgetBase.h"
#include "widgets/WidgetCallback.h"

constexpr UINT32 kAttrToggleLegendMode = 398;
constexpr UINT32 kAttrToggleImageNameFirst = 501;   // 501-510
constexpr UINT32 kAttrToggleImageFileFirst = 539;   // 539-548
constexpr UINT32 kAttrToggleImageIndexFirst = 549;  // 549-558
constexpr UINT32 kToggleLegendColour = 0xFFF2B700;
constexpr INT32 kToggleLegendSize = 14;
constexpr UINTN kToggleLegendBytes = 100;

// The ten images: the look and the value.
enum ToggleImage : UINT32 {
  kToggleNormalOn,
  kToggleFocusedOn,
  kToggleNormalOff,
  kToggleFocusedOff,
  kToggleDisabledOn,
  kToggleDisabledOff,
  kToggleHoverOn,
  kToggleHoverOff,
  kToggleHoverFocusedOn,
  kToggleHoverFocusedOff,
  kToggleImageCount
};

class CToggleWidget : public CWidgetBase {
 public:
  explicit CToggleWidget(CControl* Parent);
  ~CToggleWidget() override;

  // ---- pointer, keys, focus
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnFocusIn() override;
  void OnFocusOut() override;

  // ---- geometry: the switch fills the inner control, the legends on its quarter lines
  void OnXChanged() override;
  void OnYChanged() override;
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // Asks the owner for the opposite value.
  void Activate() override;
  void ApplyAttributes(const LayoutAttribute* List) override;
  // A non-null value sets the switch to (first byte != 0).
  void BindEngineData(VOID* Data) override;
  void SetState(INT32 NewState) override;
  CControl* GetChildParentView() override { return SwitchControl; }
  void UpdateStateLook() override;

  // The image the look shows now: its slot, or -1 when the look leaves the image as it was.
  INT32 ShownImage() const { return Shown; }

  UINT32 LegendMode = 1;
  CTextLabel* LeftLegend = nullptr;
  CTextLabel* RightLegend = nullptr;
  CHAR16* LeftText = nullptr;  // owned, 100-byte buffers
  CHAR16* RightText = nullptr;
  CControl* SwitchControl = nullptr;
  EFI_GUID* ImageName[kToggleImageCount] = {};  // owned copies
  UINT16 ImageIndex[kToggleImageCount] = {};
  EFI_GUID* ImageFileKey[kToggleImageCount] = {};  // owned, preset to the resources file
  UINT8 Value = 0;
  CWidgetCallback* ActivationCallback = nullptr;  // owned

 private:
  void RaiseActivation(VOID* Argument);
  void MakeLegendTexts(BOOLEAN Upper);
  struct LegendPair {
    CTextLabel* Labels[2];
    CTextLabel* const* begin() const { return Labels; }
    CTextLabel* const* end() const { return Labels + 2; }
  };
  LegendPair Legends() const { return {{LeftLegend, RightLegend}}; }
  BOOLEAN HasLegends() const { return LegendMode != 0; }
  BOOLEAN HasImage(UINT32 Slot) const { return ImageName[Slot] != nullptr || ImageIndex[Slot] != 0; }
  // Shows the image of the slot by name when Both (this look's pair) has names, else by key.
  void ShowByNameOrKey(UINT32 On, UINT32 Off);
  void ShowByName(UINT32 Slot);
  void ShowByKey(UINT32 Slot);
  void RaisePointerEvent(UINT32 Kind, UINT32 Argument);
  INT32 Shown = -1;
};
