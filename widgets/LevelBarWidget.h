// The level bar (element kind 1012): a white track with a fill control whose width shows the bound
// 32-bit value as a share of its maximum; the graphical progress box shows progress with it.
#pragma once

#include "gui/widget/WidgetBase.h"

constexpr UINT32 kLevelBarTrack = 0xFFFFFFFF;
constexpr UINT32 kLevelBarFill = 0xFFF08040;
// Without a length the value is a percentage.
constexpr UINT32 kLevelBarDefaultMaximum = 100;
// The widest fill: far beyond any screen.
constexpr INT32 kLevelBarWidest = 0x7FFF;

class CLevelBarWidget : public CWidgetBase {
 public:
  explicit CLevelBarWidget(CControl* Parent);

  // ---- size: the fill follows the inner control until the next binding
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // ---- binding
  // A non-zero background colour also colours the fill.
  void ApplyAttributes(const LayoutAttribute* List) override;
  // The value without a length: a percentage.
  void BindEngineData(VOID* Data) override;
  // The bytes and their length: the maximum is the length (100 for 0) and the value the first
  // min(length, 4) bytes (4 for 0), little-endian.
  void BindLevelData(VOID* Data, UINT32 Length);
  void SetState(INT32 NewState) override;

  CControl* GetFillControl() const { return Fill; }

  CControl* Fill = nullptr;  // a child of the inner control, which holds it
  UINT32 Maximum = kLevelBarDefaultMaximum;
  UINT32 Value = 0;
};
