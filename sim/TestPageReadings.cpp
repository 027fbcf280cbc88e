/*
 * Lays out a table of sensor readings as rows of labels and rewrites a value's label when its
 * reading changes. The table kReadings drives everything: Build places a name and a value label
 * for each row, and Refresh calls the protocol member named in the same row. Row i of the table
 * belongs to lines[i], so both share one order. Build locates the protocol, creates the labels,
 * runs Refresh once and then registers the timer that repeats it; Destroy stops the timer before
 * it drops the pointers.
 */
#include "sim/TestPageReadings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "UiElementNode.h"
#include "ValueDescriptor.h"
#include "engine/base/BaseLib.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/LayoutAttributes.h"
#include "sim/TestPage.h"
#include "widgets/LabelWidget.h"
#include "widgets/WidgetFactory.h"

namespace sim {

namespace {

// The readings in the block's order: a column per kind, the protocol member that answers it.
struct ReadingRow {
  const char16_t* name;
  UINT32 column;
  // A pointer to member, so that one loop can call the temperature, voltage and fan functions
  // alike.
  BOARD_SENSOR_READ BOARD_SENSOR_PROTOCOL::*member;
  UINT16 code;
  ReadingUnit unit;
};
// Lines stack within a column in table order. The table must fill all kReadingCount rows, since a
// missing one would have a null name, and a sixth line in a column would also need a larger
// kReadingsHeight.
constexpr ReadingRow kReadings[kReadingCount] = {
    {u"CPU", 0, &BOARD_SENSOR_PROTOCOL::Temperature, kSensorCpuTemperature, ReadingUnit::Tenths},
    {u"Board", 0, &BOARD_SENSOR_PROTOCOL::Temperature, kSensorBoardTemperature, ReadingUnit::Tenths},
    {u"Core", 1, &BOARD_SENSOR_PROTOCOL::Voltage, kSensorCoreVoltage, ReadingUnit::Millivolts},
    {u"+12V", 1, &BOARD_SENSOR_PROTOCOL::Voltage, kSensorPlus12V, ReadingUnit::Millivolts},
    {u"+5V", 1, &BOARD_SENSOR_PROTOCOL::Voltage, kSensorPlus5V, ReadingUnit::Millivolts},
    {u"+3.3V", 1, &BOARD_SENSOR_PROTOCOL::Voltage, kSensorPlus3V3, ReadingUnit::Millivolts},
    {u"Fan 1", 2, &BOARD_SENSOR_PROTOCOL::FanSpeed, kSensorFan[0], ReadingUnit::Rpm},
    {u"Fan 2", 2, &BOARD_SENSOR_PROTOCOL::FanSpeed, kSensorFan[1], ReadingUnit::Rpm},
    {u"Fan 3", 2, &BOARD_SENSOR_PROTOCOL::FanSpeed, kSensorFan[2], ReadingUnit::Rpm},
    {u"Fan 4", 2, &BOARD_SENSOR_PROTOCOL::FanSpeed, kSensorFan[3], ReadingUnit::Rpm},
    {u"Pump", 2, &BOARD_SENSOR_PROTOCOL::FanSpeed, kSensorFan[4], ReadingUnit::Rpm},
};
constexpr const char16_t* kHeadings[3] = {u"Temperatures", u"Voltages", u"Fans"};

// The buffer is zeroed and one unit longer than the text, which gives the terminator; null when
// the allocation fails.
CHAR16* PoolText(const std::u16string& text) {
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((text.size() + 1) * sizeof(CHAR16)));
  if (copy != nullptr) std::memcpy(copy, text.data(), text.size() * sizeof(CHAR16));
  return copy;
}

// A label of the widget library at a place of the design, showing Text (in the board's bold
// interface font for a heading).
CLabelWidget* MakeLabel(CControl* Parent, INT32 X, INT32 Y, INT32 W, UINT32 Colour, const std::u16string& Text,
                        bool Bold = false) {
  auto* label = static_cast<CLabelWidget*>(CreateWidgetOfKind(kElementLabel, Parent));
  if (label == nullptr) return nullptr;
  // X and Y pass through UINT32 so that a negative place keeps its 32-bit pattern and is not
  // sign-extended: -1 becomes 0xFFFFFFFF in the 64-bit value.
  const struct {
    UINT32 id;
    UINT64 value;
  } attributes[] = {{kAttrX, UINT64(UINT32(X))},
                    {kAttrY, UINT64(UINT32(Y))},
                    {kAttrWidth, UINT64(W)},
                    {kAttrHeight, UINT64(kReadingsLineH)},
                    {kAttrTextColour, Colour}};
  std::vector<LayoutAttributeRow> rows;
  for (const auto& a : attributes) {
    LayoutAttributeRow row{1, a.id, {}};
    std::memcpy(row.Value, &a.value, sizeof a.value);
    rows.push_back(row);
  }
  // The row with id 0 ends the table.
  rows.push_back({1, 0, {}});
  LayoutAttribute* list = nullptr;
  // If the list cannot be built, the label is still returned, only without its place and colour.
  if (!EFI_ERROR(BuildLayoutAttributeList(&list, rows.data()))) {
    label->ApplyAttributes(list);
    FreeLayoutAttributeList(&list);
  }
  // Shown, not pointed at: the pointer goes on to the page.
  label->GetControl()->SetAcceptsPointer(0);
  if (Bold && label->GetTextObject() != nullptr) label->GetTextObject()->FontFile = &gUiBoldFontFileGuid;
  // The kind is set before the data is bound, so that the buffer is taken as a string.
  label->SetAuxValue(kValueString);
  label->BindEngineData(PoolText(Text));
  label->SetState(kWidgetNormal);
  return label;
}

}  // namespace

std::u16string ReadingText(INT32 Raw, ReadingUnit Unit) {
  char text[32];
  // Widened so that the absolute value also exists for the smallest INT32.
  const long long raw = Raw;
  switch (Unit) {
    case ReadingUnit::Tenths:
      // The sign is printed apart because integer division loses it: -5 gives "-0.5" while -5 / 10
      // is 0; 455 gives "45.5". The literal is split after \xB0 because the C would otherwise be
      // read as another hex digit.
      std::snprintf(text, sizeof text,
                    "%s%lld.%lld \xB0"
                    "C",
                    raw < 0 ? "-" : "", std::llabs(raw) / 10, std::llabs(raw) % 10);
      break;
    case ReadingUnit::Millivolts: std::snprintf(text, sizeof text, "%lld mV", raw); break;
    case ReadingUnit::Rpm: std::snprintf(text, sizeof text, "%lld RPM", raw); break;
  }
  // Latin-1 into UTF-16 (the degree sign is the only character past ASCII).
  std::u16string out;
  // Through unsigned char, so that 0xB0 becomes U+00B0 even where char is signed.
  for (const char* c = text; *c != 0; ++c) out.push_back(char16_t(static_cast<unsigned char>(*c)));
  return out;
}

EFI_STATUS TestPageReadings::Build(CControl* Content, INT32 Top) {
  VOID* interface = nullptr;
  sensors_ = nullptr;
  if (!EFI_ERROR(PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gBoardSensorProtocolGuid),
                                                               nullptr, &interface)))
    sensors_ = static_cast<BOARD_SENSOR_PROTOCOL*>(interface);
  // Counts the lines already placed in each column.
  INT32 line[3] = {};
  for (UINT32 column = 0; column < 3; ++column) {
    const INT32 x = kReadingsX + kReadingsColumnStep * INT32(column);
    if (MakeLabel(Content, x + kReadingsNameX, Top, kReadingsNameW + kReadingsValueW, kTestPageText, kHeadings[column],
                  true) == nullptr)
      return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN i = 0; i < kReadingCount; ++i) {
    const ReadingRow& reading = kReadings[i];
    const INT32 x = kReadingsX + kReadingsColumnStep * INT32(reading.column);
    // The counter goes up after use: +5V is the third voltage, so its line lies at Top + 32 + 28 *
    // 2 = Top + 88.
    const INT32 y = Top + kReadingsFirstLine + kReadingsLineH * line[reading.column]++;
    lines[i].name = MakeLabel(Content, x + kReadingsNameX, y, kReadingsNameW, kTestPageText, reading.name);
    // The dash stays for as long as the reading cannot be made.
    lines[i].value = MakeLabel(Content, x + kReadingsValueX, y, kReadingsValueW, kTestPageValueText, u"-");
    // Makes the first Refresh write the label even when the reading is 0, which equals the initial
    // raw value.
    lines[i].shown = false;
    if (lines[i].name == nullptr || lines[i].value == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  // The first values are read here, before the timer is registered, so they do not wait a whole
  // period.
  Refresh();
  tick_.owner = this;
  registration_ = AddTimerCallback(GetTimerScheduler(), &tick_, kReadingsPeriodTicks);
  return EFI_SUCCESS;
}

void TestPageReadings::Refresh() {
  if (sensors_ == nullptr) return;
  for (UINTN i = 0; i < kReadingCount; ++i) {
    Line& line = lines[i];
    const ReadingRow& reading = kReadings[i];
    BOARD_SENSOR_READ read = sensors_->*reading.member;
    // A protocol may leave a member null; the rows that use it are skipped and the others still
    // refresh.
    if (line.value == nullptr || read == nullptr) continue;
    const INT32 raw = read(reading.code);
    // Compares the raw number, so an unchanged sensor costs neither a new buffer nor a new
    // binding.
    if (line.shown && raw == line.raw) continue;
    line.raw = raw;
    line.shown = true;
    line.value->BindEngineData(PoolText(ReadingText(raw, reading.unit)));
  }
}

// Every step tolerates a block that was never built or is already destroyed. The labels are not
// deleted here; only the pointers to them are reset.
void TestPageReadings::Destroy() {
  if (registration_ != kNoTimerCallback) RemoveTimerCallback(GetTimerScheduler(), registration_);
  registration_ = kNoTimerCallback;
  tick_.owner = nullptr;
  sensors_ = nullptr;
  for (Line& line : lines) line = Line();
}

}  // namespace sim
