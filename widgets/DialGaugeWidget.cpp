/*
 * Draws a round gauge and turns two needles to one bound 16-bit value. The constructor builds the
 * needles and the value label inside the inner control; ApplyAttributes then supplies the images
 * and the two end angles. BindEngineData turns the needles and renews the text, while Draw paints
 * ticks and numbers between the same two angles. The needles and the text are worked out only when
 * a value is bound, so the angles and the display base from BindOptionList have to arrive before
 * the value they should affect.
 */
#include "widgets/DialGaugeWidget.h"

#include <cstring>

#include "SetupRecords.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "widgets/TypedValue.h"
#include "widgets/WidgetAttributes.h"

namespace {

constexpr CHAR16 kGaugeStartText[] = u"0";
constexpr INT32 kGaugeValueTextSize = 18;
constexpr UINT32 kGaugeValueColour = 0xFF404040;
constexpr float kGaugeDefaultTextSize = 12.0f;
constexpr INT32 kGaugeNumberGap = 20;

// Returns a buffer that the caller owns, or null when memory runs out. An attribute shorter than a
// GUID leaves the remaining bytes zero; a longer one is cut.
EFI_GUID* GuidCopy(const LayoutAttribute* Attribute) {
  auto* guid = static_cast<EFI_GUID*>(AllocateZeroedBuffer(sizeof(EFI_GUID)));
  if (guid != nullptr) {
    memcpy(guid, Attribute->Value, Attribute->Length < sizeof(EFI_GUID) ? Attribute->Length : sizeof(EFI_GUID));
  }
  return guid;
}

// The decimal digits of N without leading zeros; "0" for 0. Returns the count.
UINTN WriteDigits(UINT32 N, CHAR8* Out) {
  // Ten places hold the largest 32-bit number, 4294967295. No terminator is written, so the caller
  // has to pass the returned count along with the digits.
  CHAR8 reversed[10];
  UINTN count = 0;
  // Testing after the division gives 0 its one digit. The digits come out lowest first: 450 is
  // stored as 0, 5, 4 and turned round below.
  do {
    reversed[count++] = CHAR8('0' + N % 10);
    N /= 10;
  } while (N != 0);
  for (UINTN i = 0; i < count; ++i) Out[i] = reversed[count - 1 - i];
  return count;
}

}  // namespace

CDialGaugeWidget::CDialGaugeWidget(CControl* Parent) : CWidgetBase(Parent) {
  if (Control != nullptr) Control->SetHasContent(1);
  if (InnerControl == nullptr) return;
  Needle = new CControl(InnerControl);
  SecondNeedle = new CControl(InnerControl);
  CControl* needles[] = {Needle, SecondNeedle};
  for (CControl* needle : needles) {
    if (needle == nullptr) continue;
    needle->SetShowImage(1);
    needle->SetAcceptsPointer(0);
  }
  ValueLabel = new CTextLabel(InnerControl);
  if (ValueLabel == nullptr) return;
  ValueLabel->Release();  // its control keeps it
  ValueLabel->FontSize = kGaugeValueTextSize;
  ValueLabel->HorizontalAlign = 1;
  if (CControl* label = ValueLabel->GetControl()) {
    label->SetAutoSize(1);
    label->SetTextColour(kGaugeValueColour);
  }
  // Until a value is bound the label shows this constant, and ValueText stays null, so the
  // destructor has nothing of it to free.
  SetLabelText(ValueLabel, kGaugeStartText);
}

CDialGaugeWidget::~CDialGaugeWidget() {
  // The label died with the control before this sink: nothing shows the text any more.
  FreePoolAndClear(&ValueText);
  for (UINT32 i = 0; i < 3; ++i) {
    FreePoolAndClear(&ImageNames[i]);
    FreePoolAndClear(&ImageFiles[i]);
  }
}

CControl* CDialGaugeWidget::ImageControl(UINT32 Which) const {
  // The same 0, 1, 2 order indexes ImageNames, ImageFiles and ImageIndexes and follows from the
  // attribute ids, so the three have to change together.
  return Which == 0 ? Control : Which == 1 ? Needle : SecondNeedle;
}

void CDialGaugeWidget::ShowFileImage(UINT32 Which) {
  CControl* target = ImageControl(Which);
  // File and index come as separate attributes in either order. Each calls here, and the image is
  // set once both are known; index 0 counts as not yet given.
  if (target == nullptr || ImageFiles[Which] == nullptr || ImageIndexes[Which] == 0) return;
  target->SetShowImage(1);
  target->SetImageFromFvFile(ImageFiles[Which], ImageIndexes[Which]);
}

// ---- size -----------------------------------------------------------------------------------------

void CDialGaugeWidget::OnWidthChanged() {
  CWidgetBase::OnWidthChanged();
  if (InnerControl == nullptr) return;
  const INT32 width = InnerControl->Width;
  CControl* needles[] = {Needle, SecondNeedle};
  for (CControl* needle : needles) {
    if (needle == nullptr) continue;
    needle->SetWidth(width);
    // A fixed point rather than half the width: 100 is the middle only of a control 200 wide.
    needle->SetPivotX(kGaugePivot);
  }
  if (ValueLabel != nullptr && ValueLabel->GetControl() != nullptr) {
    ValueLabel->GetControl()->SetX(INT32(float(width) * 0.57f));
  }
}

void CDialGaugeWidget::OnHeightChanged() {
  CWidgetBase::OnHeightChanged();
  if (InnerControl == nullptr) return;
  const INT32 height = InnerControl->Height;
  CControl* needles[] = {Needle, SecondNeedle};
  for (CControl* needle : needles) {
    if (needle == nullptr) continue;
    needle->SetHeight(height);
    needle->SetPivotY(kGaugePivot);
  }
  if (ValueLabel != nullptr && ValueLabel->GetControl() != nullptr) {
    ValueLabel->GetControl()->SetY(INT32(float(height) * 0.57f));
  }
}

// ---- binding --------------------------------------------------------------------------------------

void CDialGaugeWidget::ApplyAttributes(const LayoutAttribute* List) {
  CWidgetBase::ApplyAttributes(List);
  for (const LayoutAttribute* a = List; a != nullptr; a = a->Next) {
    const UINT32 id = a->Id;
    if (id >= kAttrGaugeFaceImage && id <= kAttrGaugeSecondNeedleImage) {
      // An image by name: the whole firmware file the GUID names.
      const UINT32 which = id - kAttrGaugeFaceImage;
      FreePoolAndClear(&ImageNames[which]);
      ImageNames[which] = GuidCopy(a);
      CControl* target = ImageControl(which);
      if (target != nullptr && ImageNames[which] != nullptr) {
        target->SetShowImage(1);
        target->SetImageFromFvFile(ImageNames[which], 0);
      }
      continue;
    }
    if (id >= kAttrGaugeImageFileFirst && id < kAttrGaugeImageFileFirst + 3) {
      // The gauge keeps its own file buffers, so that images by file and index show too.
      const UINT32 which = id - kAttrGaugeImageFileFirst;
      FreePoolAndClear(&ImageFiles[which]);
      ImageFiles[which] = GuidCopy(a);
      ShowFileImage(which);
      continue;
    }
    UINT64 number = 0;
    // The GUID attributes have been handled above and never get here; what cannot be read as a
    // number is skipped.
    if (!ReadAttributeValue(a, &number)) continue;
    if (id >= kAttrGaugeImageIndexFirst && id < kAttrGaugeImageIndexFirst + 3) {
      const UINT32 which = id - kAttrGaugeImageIndexFirst;
      ImageIndexes[which] = UINT16(number);
      ShowFileImage(which);
    } else if (id == kAttrGaugeStartAngle) {
      // The low 32 bits are taken as signed, so 0xFFFFFFA6 means -90. The float copy is the one
      // NeedleAngle and Draw calculate with, so both fields are set together.
      StartAngle = INT32(UINT32(number));
      StartDegrees = float(StartAngle);
    } else if (id == kAttrGaugeEndAngle) {
      EndAngle = INT32(UINT32(number));
      EndDegrees = float(EndAngle);
    }
  }
}

INT32 CDialGaugeWidget::NeedleAngle(UINT16 Value) const {
  // With start 0 and end 270, a value of 450 gives 0 + 90 + 135 = 225. Nothing limits the value
  // here: above 900 the needle turns past the end angle.
  return INT32(StartDegrees + 90.0f + (EndDegrees - StartDegrees) * float(Value) / float(kGaugeFullScale));
}

void CDialGaugeWidget::BindEngineData(VOID* Data) {
  CWidgetBase::BindEngineData(Data);
  UINT16 value = 0;
  // Without data the value stays 0, which rests the needles at the start angle.
  if (EngineData != nullptr) memcpy(&value, EngineData, sizeof value);
  const INT32 angle = NeedleAngle(value);
  if (Needle != nullptr) Needle->SetRotation(angle);
  if (SecondNeedle != nullptr) SecondNeedle->SetRotation(angle);
  // The value widened to 64 bits: a type of any width reads its own bytes of it.
  const UINT64 wide = value;
  // Stays null if no text is produced; the label then gets an empty constant and ValueText becomes
  // null.
  CHAR16* text = nullptr;
  FormatTypedValue(&wide, &text, UINT32(AuxValue), DisplayBase);
  // The new text is shown before the old goes: the label keeps the pointer.
  SetLabelText(ValueLabel, text != nullptr ? text : u"");
  FreePoolAndClear(&ValueText);
  ValueText = text;
  if (Control != nullptr) Control->Redraw();
}

void CDialGaugeWidget::BindOptionList(VOID* Descriptor) {
  CWidgetBase::BindOptionList(Descriptor);
  const UINT32 type = UINT32(AuxValue);
  // The kind is read from the descriptor only for the signed types; for others DisplayBase keeps
  // what it had.
  if (Descriptor == nullptr || type < kValueI8 || type > kValueI64) return;
  UINT32 kind = 0;
  // The leading 32 bits tell which range structure follows, so they are read before any cast.
  // Signed and unsigned ranges of one width share a structure.
  memcpy(&kind, Descriptor, sizeof kind);
  switch (kind) {
    case kDescRangeI8:
    case kDescRangeU8: DisplayBase = static_cast<Range8Descriptor*>(Descriptor)->DisplayBase; break;
    case kDescRangeI16:
    case kDescRangeU16: DisplayBase = static_cast<Range16Descriptor*>(Descriptor)->DisplayBase; break;
    case kDescRangeI32:
    case kDescRangeU32: DisplayBase = static_cast<Range32Descriptor*>(Descriptor)->DisplayBase; break;
    case kDescRangeI64:
    case kDescRangeU64: DisplayBase = static_cast<Range64Descriptor*>(Descriptor)->DisplayBase; break;
    default: break;
  }
}

// ---- drawing --------------------------------------------------------------------------------------

void CDialGaugeWidget::Draw(CControlBitmap* Bitmap) {
  CControl* control = Control;
  if (Bitmap == nullptr || control == nullptr) return;
  gfx::Canvas& canvas = Bitmap->Canvas;
  const INT32 w = control->Width, h = control->Height;
  const float cx = float(w) / 2.0f, cy = float(h) / 2.0f;
  gfx::Paint paint;
  paint.setAntiAlias(true);
  paint.setTextSize(kGaugeDefaultTextSize);
  paint.setTextEncoding(gfx::Paint::Utf8Encoding);
  canvas.save();
  // The same 90 degrees that NeedleAngle adds, so ticks and needles count from one origin. Change
  // both or neither.
  canvas.rotate(90.0f, cx, cy);
  canvas.rotate(StartDegrees, cx, cy);
  const float span = EndDegrees - StartDegrees;
  // Equal ends give no step between numbers: the ticks are drawn, no number.
  const BOOLEAN numbered = span != 0.0f;
  const BOOLEAN fullCircle = span == 360.0f;
  // What one major step is worth: a span of 270 gives 900 x 30 / 270 = 100, so the numbers run 0,
  // 100 and on to 900.
  const float numberStep = numbered ? float(kGaugeFullScale) * MajorStep / span : 0.0f;
  // Half of what the face ratio leaves over: with height 200 and ratio 0.8 the ticks start about
  // 20 below the top edge.
  const float y0 = float(h) * (1.0f - FaceRatio) * 0.5f;
  float number = 0.0f;
  // The angles counted in whole minor steps, so that the last one is reached exactly.
  const INT32 steps = span >= 0.0f ? INT32(span / MinorStep) : -1;
  // Each tick is drawn straight up from the centre, and the canvas turns beneath it. A span of 270
  // makes 46 ticks, both ends included; a negative span makes none.
  for (INT32 i = 0; i <= steps; ++i) {
    const float a = StartDegrees + float(i) * MinorStep;
    const float along = a - StartDegrees;
    // Major when the distance from the start is a whole multiple of MajorStep: 60 / 30 gives 2 and
    // 2 x 30 is 60 again, but 66 also gives 2 and fails. The comparison is exact, so steps that a
    // float cannot hold exactly could miss.
    const BOOLEAN major = float(INT32(along / MajorStep)) * MajorStep == along;
    if (major) {
      paint.setStrokeWidth(float(MajorTickWidth));
      paint.setColor(MajorTickColour);
      canvas.drawLine(cx, y0, cx, y0 + float(MajorTickLength), paint);
      // A full circle's last number would lie on its first.
      if (numbered && !(a == EndDegrees && fullCircle)) {
        CHAR8 digits[10];
        const UINTN count = WriteDigits(UINT32(number), digits);
        paint.setTextSize(float(NumberTextSize));
        paint.setColor(NumberColour);
        // Centres the number by taking a digit as half the text size wide: three digits at size 10
        // count as 15, so x is 92 on a width of 200.
        const INT32 x = (w - NumberTextSize * INT32(count) / 2) / 2;
        canvas.drawText(digits, count, float(x), y0 + float(MajorTickLength + kGaugeNumberGap), paint);
        number += numberStep;
      }
    } else {
      paint.setStrokeWidth(float(MinorTickWidth));
      paint.setColor(MinorTickColour);
      canvas.drawLine(cx, y0, cx, y0 + float(MinorTickLength), paint);
    }
    // Turned after minor and major ticks alike, which keeps the canvas in step with i.
    canvas.rotate(MinorStep, cx, cy);
  }
  canvas.restore();
}
