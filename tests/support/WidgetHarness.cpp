// Built without type information (cmake/Tests.cmake): it derives from the driver's classes.
#include "tests/support/WidgetHarness.h"

#include <cstring>

#include "EngineServices.h"
#include "ValueDescriptor.h"
#include "board/Board.h"
#include "board/PointerDevice.h"
#include "engine/base/BaseLib.h"
#include "gfx/DrawObserver.h"
#include "gui/media/FontTable.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/InputDispatcher.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/tree/EventSink.h"
#include "gui/widget/LayoutAttributes.h"
#include "gui/widget/WidgetBase.h"
#include "platform/core/Services.h"
#include "uefi/Guids.h"
#include "widgets/ElementEvent.h"
#include "widgets/WidgetSeams.h"

namespace widgettest {

namespace {

// One millisecond in ticks of the virtual clock, so a step of 16 ms moves next_ by 160,000.
constexpr uint64_t kMs = 10'000;  // clock ticks

// Copies v to the start of a buffer of at least 8 bytes. The padding lets a reader that takes up
// to 64 bits stay inside the buffer, but it is zero and not a sign extension: I8(-1) gives FF
// followed by seven zero bytes.
template <typename T>
VOID* PoolValue(T v) {
  auto* p = static_cast<T*>(AllocateZeroedBuffer(sizeof(T) < 8 ? 8 : sizeof(T)));
  std::memcpy(p, &v, sizeof v);
  return p;
}

// The callback is a plain function with no context argument, so it finds its owner through this
// pointer. The Owner constructed last receives the events.
Owner* gOwner = nullptr;

VOID EFIAPI RecordEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  // An event raised while no Owner is alive, as during teardown, is dropped.
  if (gOwner == nullptr || Event == nullptr) return;
  RaisedEvent raised{Record, Event->Kind, Data != nullptr, 0};
  // A key action's data is the byte its handler sets (the kinds below 25 but the editor state);
  // the other kinds point at 32 bits. Only a byte is read of a kind that may be either.
  const bool keyAction = Event->Kind < 25 && Event->Kind != kEventEditorState;
  // With null Data the entry keeps hasData false and data 0, which tells it apart from an event
  // whose data is a real 0.
  if (Data != nullptr) {
    if (keyAction) {
      // The byte is recorded before it may be overwritten below, so a test sees what the handler
      // passed and not the 1 that consumes the key.
      raised.data = *static_cast<UINT8*>(Data);
      if (gOwner->consumeKeys) *static_cast<UINT8*>(Data) = 1;
    } else if (Event->Kind == kEventCurrentRecord) {
      // Here the pointer itself is the value. It is a made-up address from Record and must not be
      // read through: Record(3) is recorded as 0x300.
      raised.data = uint32_t(reinterpret_cast<uintptr_t>(Data));
    } else {
      std::memcpy(&raised.data, Data, sizeof raised.data);
    }
  }
  gOwner->events.push_back(raised);
}

// The kit's texts while a recording canvas draws.
struct TextCapture {
  // Borrowed from the canvas being drawn; null outside its draw, which makes CaptureText do
  // nothing.
  std::vector<DrawnText>* texts;
};
TextCapture gCapture = {nullptr};
// The length comes in bytes for both encodings, so a UTF-16 run of 10 bytes becomes 5 units. In
// the other branch each byte becomes one unit, which matches the text as long as it is ASCII.
void CaptureText(void*, const void*, const gfx::IRect& device, const void* text, size_t bytes, bool utf16) {
  if (gCapture.texts == nullptr) return;
  DrawnText t;
  if (utf16) {
    t.text.assign(static_cast<const char16_t*>(text), bytes / 2);
  } else {
    for (size_t i = 0; i < bytes; ++i) t.text.push_back(char16_t(static_cast<const uint8_t*>(text)[i]));
  }
  t.left = device.left, t.top = device.top, t.right = device.right, t.bottom = device.bottom;
  gCapture.texts->push_back(t);
}
// Bitmaps and fills are judged by the canvas's pixels, so these two callbacks just fill their
// places in the observer table.
void IgnoreBitmap(void*, const gfx::Bitmap&, const gfx::IRect&, const void*, const gfx::Rect&, const gfx::IRect&,
                  uint32_t) {}
void IgnoreFill(void*, const void*, const gfx::IRect&) {}
const gfx::DrawObserver kCaptureObserver = {nullptr, CaptureText, IgnoreBitmap, IgnoreFill};

}  // namespace

// ---- attributes and values ------------------------------------------------------------------------

Attr Attr::Num(UINT32 id, uint64_t number) {
  Attr a{id, {}};
  // The number fills the first 8 bytes in little-endian order and the rest stay 0, so a reader of
  // a narrower width finds the low part at the start of the value.
  std::memcpy(a.value, &number, sizeof number);
  return a;
}

Attr Attr::Guid(UINT32 id, const EFI_GUID& guid) {
  Attr a{id, {}};
  std::memcpy(a.value, &guid, sizeof guid);
  return a;
}

VOID* U8(uint8_t v) { return PoolValue(v); }
VOID* U16(uint16_t v) { return PoolValue(v); }
VOID* U32(uint32_t v) { return PoolValue(v); }
VOID* U64(uint64_t v) { return PoolValue(v); }
VOID* I8(int8_t v) { return PoolValue(v); }
VOID* I16(int16_t v) { return PoolValue(v); }
VOID* I32(int32_t v) { return PoolValue(v); }
VOID* I64(int64_t v) { return PoolValue(v); }

VOID* Text(const std::u16string& text) {
  // The extra unit is left as the zeroed buffer has it and is the terminator: "abc" takes 8 bytes,
  // of which 6 are copied.
  auto* p = static_cast<CHAR16*>(AllocateZeroedBuffer((text.size() + 1) * sizeof(CHAR16)));
  std::memcpy(p, text.data(), text.size() * sizeof(CHAR16));
  return p;
}

// The value is a whole EFI_TIME whose time fields are 0; Time below does the reverse and leaves
// the date at 0.
VOID* Date(uint16_t year, uint8_t month, uint8_t day) {
  EFI_TIME t{};
  t.Year = year, t.Month = month, t.Day = day;
  return PoolValue(t);
}

VOID* Time(uint8_t hour, uint8_t minute, uint8_t second) {
  EFI_TIME t{};
  t.Hour = hour, t.Minute = minute, t.Second = second;
  return PoolValue(t);
}

VOID* OptionList(const std::vector<const char16_t*>& texts, const char16_t* title) {
  auto* list = static_cast<OptionListDescriptor*>(AllocateZeroedBuffer(sizeof(OptionListDescriptor)));
  list->Kind = kDescOptionList;
  // The count is a byte, so a list holds at most 255 texts.
  list->Count = UINT8(texts.size());
  // The title is stored as the caller's pointer, unlike the entry texts, which are copied. It must
  // outlive the list.
  list->Title = title;
  // An empty list allocates no entry array and keeps Entries as the zeroed descriptor has it.
  if (!texts.empty()) {
    auto* entries = static_cast<OptionEntry*>(AllocateZeroedBuffer(texts.size() * sizeof(OptionEntry)));
    for (size_t i = 0; i < texts.size(); ++i) {
      entries[i].Kind = kDescOptionEntry;
      entries[i].ValueType = kValueString;
      entries[i].Text = texts[i] ? static_cast<CHAR16*>(Text(texts[i])) : nullptr;
    }
    list->Entries = entries;
  }
  return list;
}

// Widens char by char without decoding, so it is meant for ASCII text.
std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Null gives an empty string, and each unit of 0x80 or above becomes one '?', which keeps the
// length equal to the source's.
std::string Utf8(const CHAR16* text) {
  std::string out;
  for (; text != nullptr && *text; ++text) out.push_back(*text < 0x80 ? char(*text) : '?');
  return out;
}

// ---- the owner ------------------------------------------------------------------------------------

Owner::Owner() { gOwner = this; }
// Clears the pointer only if it is still this owner's, so destroying an older owner does not cut
// off a newer one.
Owner::~Owner() {
  if (gOwner == this) gOwner = nullptr;
}
VOID* Owner::Callback() { return reinterpret_cast<VOID*>(&RecordEvent); }
std::vector<UINT32> Owner::Kinds() const {
  std::vector<UINT32> kinds;
  for (const RaisedEvent& e : events) kinds.push_back(e.kind);
  return kinds;
}

// Spreads small numbers into distinct non-null addresses: Record(1) is 0x100 and Record(2) is
// 0x200. Record(0) is null.
UiElementNode* Record(uintptr_t n) { return reinterpret_cast<UiElementNode*>(n * 0x100); }

// ---- the recording canvas -------------------------------------------------------------------------

RecordingCanvas::RecordingCanvas(CEventSink* sink) {
  CControl* control = sink != nullptr ? sink->GetControl() : nullptr;
  // Without a control of positive size the canvas stays 0 by 0, with no pixels and no texts, and
  // At answers 0.
  if (control == nullptr || control->Width <= 0 || control->Height <= 0) return;
  width = control->Width, height = control->Height;
  CControlBitmap* bitmap = CreateOffscreenBitmap(width, height);
  if (bitmap == nullptr) return;
  // The observer is global, so the one found here is put back after the draw. The capture pointer
  // is set before the observer goes in and cleared after it is out, so no callback writes to a
  // canvas that is gone.
  const gfx::DrawObserver* before = gfx::GetDrawObserver();
  gCapture.texts = &texts;
  gfx::SetDrawObserver(&kCaptureObserver);
  sink->Draw(bitmap);
  gfx::SetDrawObserver(before);
  gCapture.texts = nullptr;
  pixels.resize(size_t(width) * size_t(height));
  // Copied row by row through each row's own address, because the bitmap's rows may be padded
  // while pixels is packed at exactly width values a row.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(&pixels[size_t(y) * size_t(width)], bitmap->Bitmap.getAddr32(0, y), size_t(width) * 4);
  FreeControlBitmap(&bitmap);
}

uint32_t RecordingCanvas::At(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  // Row-major index: with a width of 100, the pixel (5, 2) is element 205.
  return pixels[size_t(y) * size_t(width) + size_t(x)];
}

uint64_t RecordingCanvas::Drawn() const {
  uint64_t n = 0;
  for (uint32_t p : pixels) n += p != 0;
  return n;
}

std::vector<int32_t> RecordingCanvas::DrawnRows() const {
  std::vector<int32_t> rows;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (At(x, y) != 0) {
        // One drawn pixel settles the row, so each row appears once and the list ascends.
        rows.push_back(y);
        break;
      }
  return rows;
}

// ---- the fixture ----------------------------------------------------------------------------------

void WidgetFixture::SetUp() {
  driverboot::DriverTest::SetUp();
  // The widgets by themselves: their element nodes are stand-in numbers, which the graphical
  // setup's routines behind the seams would read as nodes; each test puts in what it needs.
  ResetWidgetSetupSeams();
  hosted::RunBoot([] {
    board::BoardInstance instance;
    ASSERT_TRUE(board::InstallBoard("demo", &instance));
  });
  VOID* found = nullptr;
  ASSERT_FALSE(EFI_ERROR(PlatformServices.BootServices->LocateProtocol(
      const_cast<EFI_GUID*>(&gEfiGraphicsOutputProtocolGuid), nullptr, &found)));
  gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(found);
  manager = GetEventManager();
  AttachScreenBuffer(gop);
  const INT32 w = INT32(gop->Mode->Info->HorizontalResolution), h = INT32(gop->Mode->Info->VerticalResolution);
  SetLayoutScaleForScreen(UINT32(w), UINT32(h));
  // The board's interface fonts, as the session's start loads them.
  hosted::RunBoot([] { ASSERT_FALSE(EFI_ERROR(LoadInterfaceFonts())); });
  // The desktop: its root (owned by it, freed by the teardown) and its page layer.
  CDesktopWidget* desktop = GetDesktopWidget();
  root = new CControl(nullptr);
  root->SetWidth(w), root->SetHeight(h);
  root->SetBackgroundColour(0xFF808080);
  desktop->Root = root;
  desktop->ScreenWidth = UINT32(w), desktop->ScreenHeight = UINT32(h);
  layer = new CControl(root);
  layer->SetWidth(w), layer->SetHeight(h);
  layer->SetSink(desktop);
  cursor = new CControl(root);
  cursor->SetWidth(32), cursor->SetHeight(32);
  ASSERT_TRUE(AttachCompositorRoot(root, cursor, nullptr));
  ASSERT_NE(GetInputDispatcher(), nullptr);
  ASSERT_EQ(PushInputRoot(layer), EFI_SUCCESS);
  // The result is not needed. Whatever clock time the call takes is spent before next_ is read
  // from the clock below.
  GetTscTicksPerSecond();
  // The next whole millisecond strictly after now: at 25,000 ticks it is 30,000, and at exactly
  // 30,000 it is 40,000.
  next_ = (hosted::clock::Now() / kMs + 1) * kMs;
}

void WidgetFixture::TearDown() {
  // The input root is popped while layer still exists; the base teardown comes last.
  PopInputRoot(layer);
  for (LayoutAttribute*& list : lists_) FreeLayoutAttributeList(&list);
  lists_.clear();
  driverboot::DriverTest::TearDown();
}

void WidgetFixture::Place(CWidgetBase* widget, INT32 x, INT32 y, INT32 w, INT32 h) {
  CControl* c = widget->GetControl();
  c->SetX(x), c->SetY(y), c->SetWidth(w), c->SetHeight(h);
}

// The record number is what tells widgets apart in the recorded events, so a test that binds
// several passes a different one for each.
void WidgetFixture::Bind(CWidgetBase* widget, uintptr_t record) {
  widget->SetElementNode(Record(record));
  widget->SetEventCallback(Owner::Callback());
  widget->SetState(kWidgetNormal);
  widget->RegisterFocusable();
}

LayoutAttribute* WidgetFixture::Attributes(const std::vector<Attr>& rows) {
  std::vector<LayoutAttributeRow> table;
  for (const Attr& a : rows) {
    LayoutAttributeRow row{7, a.id, {}};
    std::memcpy(row.Value, a.value, sizeof a.value);
    table.push_back(row);
  }
  // The builder gets a bare pointer and no count, so this row with id 0 marks the end of the
  // table.
  table.push_back({7, 0, {}});
  LayoutAttribute* list = nullptr;
  EXPECT_FALSE(EFI_ERROR(BuildLayoutAttributeList(&list, table.data())));
  lists_.push_back(list);
  return list;
}

void WidgetFixture::Pass() { RunMessageLoopPass(manager); }

void WidgetFixture::PassAfter(uint64_t ms, const std::function<void(uint64_t)>& changes) {
  // Counts from the later of the planned time and the clock, since a pass may itself have used
  // time. With next_ at 100 ms, the clock at 130 ms and a step of 16, the new time is 146 ms and
  // the clock does not run backwards.
  next_ = std::max(next_, hosted::clock::Now()) + ms * kMs;
  hosted::clock::AdvanceTo(next_);
  hosted::events::SetExternalDeadline(next_ + kMs);
  // Runs after the clock has moved and before the pass, so the pass sees the changes at the new
  // time. The argument is in ticks, not milliseconds.
  if (changes) changes(next_);
  RunMessageLoopPass(manager);
}

void WidgetFixture::RunFor(uint64_t ms, uint64_t stepMs) {
  // Whole steps only, rounded up: 25 ms in steps of 10 makes 3 passes and moves 30 ms. stepMs must
  // not be 0, or the loop does not end.
  for (uint64_t t = 0; t < ms; t += stepMs) PassAfter(stepMs);
}

void WidgetFixture::Key(UINT16 scan, CHAR16 character) {
  // Clears what an earlier key left in the structure before the two fields are set.
  manager->Key = {};
  manager->Key.ScanCode = scan;
  manager->Key.UnicodeChar = character;
  DispatchKeyAction(manager);
  // Handlers may put work off to the deferred list; running it here lets a test check the result
  // as soon as the call returns.
  FlushDeferredCalls(GetDeferredCallList());
}

void WidgetFixture::MoveTo(INT32 x, INT32 y) { GetInputDispatcher()->Move(x, y, 0); }

// Goes straight to the input dispatcher and leaves the event manager's pointer position and held
// state alone, unlike PointerDown and PointerUp.
void WidgetFixture::Click(INT32 x, INT32 y) {
  CInputDispatcher* dispatcher = GetInputDispatcher();
  dispatcher->Move(x, y, 0);
  dispatcher->LeftDown(x, y, 0);
  dispatcher->LeftUp(x, y, 0);
  FlushDeferredCalls(GetDeferredCallList());
}

void WidgetFixture::PointerDown(INT32 x, INT32 y) {
  manager->PointerX = x, manager->PointerY = y;
  // A press still held from before is ended first by a report without the button; otherwise the
  // next report would count as a drag of the old press instead of a new one.
  if (manager->LeftHeld) DispatchPointerMove(manager);
  DispatchLeftButton(manager);
  FlushDeferredCalls(GetDeferredCallList());
}

void WidgetFixture::PointerMove(INT32 x, INT32 y) {
  manager->PointerX = x, manager->PointerY = y;
  // With the button held a move is the held button's report again.
  if (manager->LeftHeld)
    DispatchLeftButton(manager);
  else
    DispatchPointerMove(manager);
  FlushDeferredCalls(GetDeferredCallList());
}

void WidgetFixture::PointerUp(INT32 x, INT32 y) {
  manager->PointerX = x, manager->PointerY = y;
  // A report without the button is what ends a held press, so the release is dispatched as a move.
  DispatchPointerMove(manager);
  FlushDeferredCalls(GetDeferredCallList());
}

void WidgetFixture::Drag(INT32 x1, INT32 y1, INT32 x2, INT32 y2, int steps, uint64_t stepMs) {
  PointerDown(x1, y1);
  for (int i = 1; i <= steps; ++i) {
    PassAfter(stepMs);
    // Multiplying before dividing keeps the path even and makes the last move land exactly on (x2,
    // y2): from 10 to 110 in 10 steps, move 3 is at 40.
    PointerMove(x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
  }
  // One more interval passes before the release, so the default drag takes 11 passes, or 176 ms.
  PassAfter(stepMs);
  PointerUp(x2, y2);
}

void WidgetFixture::Wheel(bool up) { Key(up ? SCAN_UP : SCAN_DOWN); }

CControl* WidgetFixture::Focused() const {
  CInputDispatcher* dispatcher = GetInputDispatcher();
  return dispatcher->FocusList != nullptr ? dispatcher->FocusList->CurrentControl() : nullptr;
}

uint32_t WidgetFixture::Screen(INT32 x, INT32 y) const {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL p = {};
  gop->Blt(gop, &p, EfiBltVideoToBltBuffer, UINTN(x), UINTN(y), 0, 0, 1, 1, 0);
  // The screen's pixel carries no alpha, so it is set to opaque here and can be compared with an
  // ARGB colour.
  return 0xFF000000u | (uint32_t(p.Red) << 16) | (uint32_t(p.Green) << 8) | p.Blue;
}

}  // namespace widgettest
