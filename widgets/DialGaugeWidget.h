// The dial gauge (element kind 1009): a round face (the control's own image) with major and minor
// ticks and numbers drawn between a start and an end angle, two needle layers turned to the bound
// 16-bit value (0 to 900 across the dial) about the point (100, 100) of their controls, and the
// value as text.
#pragma once

#include "gui/widget/TextLabel.h"
#include "gui/widget/WidgetBase.h"

constexpr UINT32 kAttrGaugeFaceImage = 514;
constexpr UINT32 kAttrGaugeNeedleImage = 515;
constexpr UINT32 kAttrGaugeSecondNeedleImage = 516;
constexpr UINT32 kAttrGaugeStartAngle = 517;
constexpr UINT32 kAttrGaugeEndAngle = 518;
constexpr UINT32 kAttrGaugeImageFileFirst = 559;  // face, needle, second needle
constexpr UINT32 kAttrGaugeImageIndexFirst = 562;

// The value that turns the needles across the whole dial.
constexpr UINT32 kGaugeFullScale = 900;
// The needles' pivot in their controls: the centre of a 200 x 200 face.
constexpr INT32 kGaugePivot = 100;

class CDialGaugeWidget : public CWidgetBase {
 public:
  explicit CDialGaugeWidget(CControl* Parent);
  ~CDialGaugeWidget() override;

  // ---- the ticks and numbers over the face
  void Draw(CControlBitmap* Bitmap) override;

  // ---- size: the needles fill the inner control, the value text sits at 57 % of it
  void OnWidthChanged() override;
  void OnHeightChanged() override;

  // ---- binding
  void ApplyAttributes(const LayoutAttribute* List) override;
  // The needles turn to the value, the text shows it.
  void BindEngineData(VOID* Data) override;
  // A signed value type takes the display base of its range.
  void BindOptionList(VOID* Descriptor) override;

  // The angle the needles take for a value: start + 90 + (end - start) x value / 900, truncated.
  INT32 NeedleAngle(UINT16 Value) const;

  CControl* Needle = nullptr;  // children of the inner control, which holds them
  CControl* SecondNeedle = nullptr;
  CTextLabel* ValueLabel = nullptr;
  CHAR16* ValueText = nullptr;   // owned; the label shows it
  EFI_GUID* ImageNames[3] = {};  // owned copies: face, needle, second needle
  EFI_GUID* ImageFiles[3] = {};  // owned
  UINT16 ImageIndexes[3] = {};
  INT32 StartAngle = 0;
  INT32 EndAngle = 0;
  float StartDegrees = 0.0f;
  float EndDegrees = 0.0f;
  INT32 MajorTickWidth = 3, MajorTickLength = 8;
  INT32 MinorTickWidth = 2, MinorTickLength = 5;
  UINT8 DisplayBase = 0;
  INT32 NumberTextSize = 10;
  UINT32 MajorTickColour = 0xFFD06515;
  UINT32 MinorTickColour = 0xFF404040;
  UINT32 NumberColour = 0xFF404040;
  float MajorStep = 30.0f;
  float MinorStep = 6.0f;
  float FaceRatio = 0.8f;

 private:
  CControl* ImageControl(UINT32 Which) const;
  void ShowFileImage(UINT32 Which);
};
