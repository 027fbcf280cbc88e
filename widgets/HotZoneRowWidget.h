// The hot-zone row (element kind 1022) of the favourites list: a one-line row like the setting
// row, with a small hot zone at its right edge. A click in the zone or Delete raises an activation
// with argument 0 (remove the favourite); activating the row, F4 or a third-button click outside
// the zone raise it with argument 3 (open its setting). While the pointer is over the row a 10 x 10
// marker near the right edge shows one image, and another while the pointer is on the marker.
#pragma once

#include "widgets/SettingRowWidget.h"

constexpr UINT32 kAttrHotZoneMarkerImage = 604;
constexpr UINT32 kAttrHotZoneMarkerOnImage = 605;
constexpr INT32 kHotZoneWidth = 23;
constexpr INT32 kHotZoneMarkerSize = 10;
constexpr UINT32 kHotZoneRemove = 0;
constexpr UINT32 kHotZoneOpen = 3;

class CHotZoneRowWidget : public CSettingRowWidget {
 public:
  explicit CHotZoneRowWidget(CControl* Parent);
  ~CHotZoneRowWidget() override;

  // ---- pointer, keys, focus
  void OnClick(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnThirdButton(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseEnter(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  void OnMouseLeave(INT32 X, INT32 Y, UINT32 Flags, CControl* Hit) override;
  BOOLEAN OnKeyAction(UINT32 Action) override;
  void OnFocusIn() override;
  void OnFocusOut() override;

  // Raises the activation with argument 3, then the look.
  void Activate() override;
  void ApplyAttributes(const LayoutAttribute* List) override;
  // The value's text laid out as the setting row's modes 0 to 2 have it (modes 1 and 2 only with
  // the container fitting its text), then the marker at the right edge.
  void BindEngineData(VOID* Data) override;
  void UpdateStateLook() override;
  // The hover-focused icon does not count.
  BOOLEAN HasIcon() const override;

  // The pointer at (X, Y) of the row is on the marker, in the hot zone.
  BOOLEAN IsOnMarker(INT32 X, INT32 Y) const;
  BOOLEAN IsInHotZone(INT32 X, INT32 Y) const;

  CControl* MarkerControl = nullptr;
  UINT16 MarkerImage = 0;
  UINT16 MarkerOnImage = 0;
  UINT8 MarkerFlag = 0;
  UINT8 OnMarker = 0;
  CWidgetCallback* OpenCallback = nullptr;  // owned: raises the activation with argument 3

 private:
  void RaiseOpen(VOID* Argument);
  void RaiseHotZoneEvent(UINT32 Argument);
  void PlaceMarker();
};
