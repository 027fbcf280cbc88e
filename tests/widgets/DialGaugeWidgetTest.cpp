// The dial gauge: the needles' angle for a table of values, the ticks and numbers it draws for its
// start and end angles (a full circle, a part, equal ends), the value's text in the display base
// of a signed range and for a 64-bit type, and the tick's pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "tests/support/WidgetHarness.h"
#include "widgets/DialGaugeWidget.h"

namespace {

using widgettest::Attr;

class DialGauge : public widgettest::WidgetFixture {
 protected:
  CDialGaugeWidget* Gauge(INT32 start, INT32 end) {
    auto* gauge = Make<CDialGaugeWidget>(layer, 100, 100, 200, 200);
    gauge->ApplyAttributes(
        Attributes({Attr::Num(kAttrGaugeStartAngle, uint32_t(start)), Attr::Num(kAttrGaugeEndAngle, uint32_t(end))}));
    gauge->SetAuxValue(kValueU16);
    return gauge;
  }
  static std::vector<std::string> Numbers(const widgettest::RecordingCanvas& canvas) {
    std::vector<std::string> out;
    for (const widgettest::DrawnText& t : canvas.texts)
      out.push_back(widgettest::Utf8(reinterpret_cast<const CHAR16*>(t.text.c_str())));
    return out;
  }
};

TEST_F(DialGauge, TheNeedlesTurnToTheValue) {
  struct Case {
    INT32 start, end;
    uint16_t value;
    INT32 angle;
  } cases[] = {
      {0, 270, 0, 90},     {0, 270, 450, 225},  {0, 270, 900, 360}, {0, 270, 1, 90},
      {45, 315, 450, 270}, {45, 315, 900, 405}, {0, 0, 900, 90},    {0, 270, 1000, 390},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.start) + ".." + std::to_string(k.end) + " value " + std::to_string(k.value));
    auto* gauge = Gauge(k.start, k.end);
    gauge->BindEngineData(widgettest::U16(k.value));
    EXPECT_EQ(gauge->Needle->GetRotation(), k.angle);
    EXPECT_EQ(gauge->SecondNeedle->GetRotation(), k.angle);
    EXPECT_EQ(widgettest::Utf8(gauge->ValueLabel->Text), std::to_string(k.value));
    layer->RemoveChild(gauge->GetControl());
  }
}

TEST_F(DialGauge, NumbersStandAtTheMajorTicksAndAFullCircleLeavesOutItsLast) {
  struct Case {
    INT32 start, end;
    std::vector<std::string> numbers;
  } cases[] = {
      // 61 tick positions, 13 major: the number at 360 would lie on the one at 0.
      {0, 360, {"0", "75", "150", "225", "300", "375", "450", "525", "600", "675", "750", "825"}},
      // 100 per major tick; the last, at 315, has its number.
      {45, 315, {"0", "100", "200", "300", "400", "500", "600", "700", "800", "900"}},
      // Equal ends: a tick and no number (no step to divide by).
      {0, 0, {}},
      // An end before the start draws nothing at all.
      {90, 30, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.start) + ".." + std::to_string(k.end));
    auto* gauge = Gauge(k.start, k.end);
    widgettest::RecordingCanvas canvas(gauge);
    EXPECT_EQ(Numbers(canvas), k.numbers);
    EXPECT_EQ(canvas.Drawn() != 0, k.end >= k.start);
    layer->RemoveChild(gauge->GetControl());
  }
}

TEST_F(DialGauge, TheFirstTickPointsInwardFromTheRightAndMinorTicksAreShorter) {
  // Start 0 lies 90 degrees clockwise from the top: the first major tick runs from the tick circle
  // (diameter 0.8 x 200, so x 180) 8 pixels inward; the next minor tick 6 degrees further is 5 long.
  auto* gauge = Gauge(0, 270);
  widgettest::RecordingCanvas canvas(gauge);
  EXPECT_EQ(canvas.At(176, 100), 0xFFD06515u);
  EXPECT_EQ(canvas.At(168, 100), 0u) << "inside the tick's length only";
  EXPECT_EQ(canvas.At(186, 100), 0u) << "outside the circle nothing";
  // The last major tick, at 270 + 90 = 360: at the top, pointing down.
  EXPECT_EQ(canvas.At(100, 24), 0xFFD06515u);
  // A minor tick in the grey of the minor ticks somewhere between.
  bool minor = false;
  for (int y = 0; y < 200 && !minor; ++y)
    for (int x = 0; x < 200 && !minor; ++x) minor = canvas.At(x, y) == 0xFF404040u;
  EXPECT_TRUE(minor);
}

TEST_F(DialGauge, TheValueTextTakesTheBaseOfASignedRangeAndWideTypesReadOnlyTheValue) {
  auto* gauge = Gauge(0, 270);
  // A signed type with a hexadecimal range: the text in hexadecimal.
  gauge->SetAuxValue(kValueI16);
  auto* range = static_cast<Range16Descriptor*>(AllocateZeroedBuffer(sizeof(Range16Descriptor)));
  range->Kind = kDescRangeI16;
  range->DisplayBase = kDisplayHex;
  gauge->SetKind(INT32(kDescRangeI16));
  gauge->BindOptionList(range);
  gauge->BindEngineData(widgettest::U16(450));
  EXPECT_EQ(widgettest::Utf8(gauge->ValueLabel->Text), "1C2");
  // A type that is no number keeps the base it had.
  auto* other = Gauge(0, 270);
  other->SetAuxValue(kValueString);
  auto* range2 = static_cast<Range16Descriptor*>(AllocateZeroedBuffer(sizeof(Range16Descriptor)));
  range2->Kind = kDescRangeU16;
  range2->DisplayBase = kDisplayHex;
  other->SetKind(INT32(kDescRangeU16));
  other->BindOptionList(range2);
  EXPECT_EQ(other->DisplayBase, 0);
  // A 64-bit type reads the value widened, not the bytes beyond the bound word.
  other->SetAuxValue(kValueU64);
  auto* bytes = static_cast<uint8_t*>(AllocateZeroedBuffer(2));
  bytes[0] = 0xC2, bytes[1] = 0x01;
  other->BindEngineData(bytes);
  EXPECT_EQ(widgettest::Utf8(other->ValueLabel->Text), "450");
  // Without bytes: 0 and the start's angle.
  other->BindEngineData(nullptr);
  EXPECT_EQ(widgettest::Utf8(other->ValueLabel->Text), "0");
  EXPECT_EQ(other->Needle->GetRotation(), 90);
}

TEST_F(DialGauge, TheNeedlesFillTheInnerControlAndTurnAboutTheFacesCentre) {
  auto* gauge = Gauge(0, 270);
  EXPECT_EQ(gauge->Needle->GetWidth(), 200);
  EXPECT_EQ(gauge->SecondNeedle->GetHeight(), 200);
  EXPECT_EQ(gauge->ValueLabel->GetControl()->GetX(), 114);
  EXPECT_EQ(gauge->ValueLabel->GetControl()->GetY(), 114);
}

}  // namespace
