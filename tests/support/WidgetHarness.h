// The harness of the widget library's tests: a boot of the demo board with the graphical runtime
// around the widgets (the board's interface fonts, screen buffer, compositor root and cursor, the desktop's page layer as the
// input dispatcher's root, the board's pointer device), the time moved by hand, builders for
// attribute lists, bound values and descriptors, a recording owner for the widgets' element
// events, and a recording canvas that draws one sink into a bitmap of its own. Expected pixels
// come from the drawing rules (premultiplied source-over), never from another library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SetupRecords.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Protocol/GraphicsOutput.h"

class CControl;
class CEventManager;
class CEventSink;
class CWidgetBase;
struct UiElementNode;
struct ElementEvent;

namespace widgettest {

// ---- attributes ----------------------------------------------------------------------------------

// One row of a layout table: a number (the list stores it at its id's width, sizes and positions
// scaled as the tables' are) or a 16-byte GUID.
struct Attr {
  UINT32 id;
  uint8_t value[16];
  static Attr Num(UINT32 id, uint64_t number);
  static Attr Guid(UINT32 id, const EFI_GUID& guid);
};

// ---- values (pool buffers, as the element data provider hands them over) -------------------------

VOID* U8(uint8_t v);
VOID* U16(uint16_t v);
VOID* U32(uint32_t v);
VOID* U64(uint64_t v);
VOID* I8(int8_t v);
VOID* I16(int16_t v);
VOID* I32(int32_t v);
VOID* I64(int64_t v);
VOID* Text(const std::u16string& text);  // with its terminator
VOID* Date(uint16_t year, uint8_t month, uint8_t day);
VOID* Time(uint8_t hour, uint8_t minute, uint8_t second);
// An option list descriptor of entries with these texts (each a pool copy, null for nullptr).
VOID* OptionList(const std::vector<const char16_t*>& texts, const char16_t* title = nullptr);
std::u16string Utf16(const std::string& text);
std::string Utf8(const CHAR16* text);

// ---- the owner -----------------------------------------------------------------------------------

struct RaisedEvent {
  UiElementNode* record;
  UINT32 kind;
  bool hasData;
  uint32_t data;  // what the data points at: a byte for the kinds below 25 (key actions), else 32 bits
};
// The element events the widgets raise, in order; its callback is the widgets' event callback.
class Owner {
 public:
  Owner();
  ~Owner();
  static VOID* Callback();  // what a widget's SetEventCallback takes
  std::vector<RaisedEvent> events;
  // A consumable key action (its data a byte) is consumed when this is set.
  bool consumeKeys = false;
  // Kinds only, in order.
  std::vector<UINT32> Kinds() const;
  void Clear() { events.clear(); }
};
// A record address to bind widgets to (never dereferenced).
UiElementNode* Record(uintptr_t n);

// ---- the recording canvas -------------------------------------------------------------------------

struct DrawnText {
  std::u16string text;
  int32_t left, top, right, bottom;
};

// Draws the sink into a zeroed bitmap of its control's size, as the paint phase does, and keeps the
// premultiplied pixels and every text the kit drew.
class RecordingCanvas {
 public:
  explicit RecordingCanvas(CEventSink* sink);
  uint32_t At(int32_t x, int32_t y) const;  // premultiplied ARGB; 0 outside
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  std::vector<DrawnText> texts;
  // Pixels that are not 0 (drawn on at all).
  uint64_t Drawn() const;
  // Rows (or columns) where any pixel is drawn.
  std::vector<int32_t> DrawnRows() const;
};

// ---- the fixture ---------------------------------------------------------------------------------

class WidgetFixture : public driverboot::DriverTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The desktop's page layer (screen size): the place of a top-level page, the dispatcher's root.
  CControl* layer = nullptr;
  CControl* root = nullptr;
  CControl* cursor = nullptr;
  CEventManager* manager = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  Owner owner;

  // A widget of the class under Parent at (x, y), w x h, owned by its control.
  template <typename W>
  W* Make(CControl* parent, INT32 x, INT32 y, INT32 w, INT32 h) {
    W* widget = new W(parent);
    widget->Release();
    Place(widget, x, y, w, h);
    return widget;
  }
  static void Place(CWidgetBase* widget, INT32 x, INT32 y, INT32 w, INT32 h);
  // Record, callback, normal state and the focus list, as the binding passes give them.
  void Bind(CWidgetBase* widget, uintptr_t record = 1);

  // A list the fixture frees at the end.
  LayoutAttribute* Attributes(const std::vector<Attr>& rows);

  // One main-loop pass; passes Ms (virtual) milliseconds apart.
  void Pass();
  void PassAfter(uint64_t ms, const std::function<void(uint64_t)>& changes = {});
  void RunFor(uint64_t ms, uint64_t stepMs = 10);
  // A key as the keyboard gives it (scan code or character) through the key map to the key
  // listeners.
  void Key(UINT16 scan, CHAR16 character = 0);
  // The pointer moved to (x, y), then a left click there.
  void MoveTo(INT32 x, INT32 y);
  void Click(INT32 x, INT32 y);
  // The pointer as the board's device gives it to the event manager: every mouse listener (the
  // input dispatcher and the gestures that hold a slot) sees the press, the moves with the button
  // held and the release; the deferred calls run after each.
  void PointerDown(INT32 x, INT32 y);
  void PointerMove(INT32 x, INT32 y);
  void PointerUp(INT32 x, INT32 y);
  // Press at (x1, y1), Steps moves StepMs apart under the virtual clock to (x2, y2), release there.
  void Drag(INT32 x1, INT32 y1, INT32 x2, INT32 y2, int steps = 10, uint64_t stepMs = 16);
  // A wheel step: the key the event manager makes of it (Up or Down).
  void Wheel(bool up);
  // The control holding the key focus.
  CControl* Focused() const;
  // The frame buffer's pixel, 0xFFRRGGBB.
  uint32_t Screen(INT32 x, INT32 y) const;

 private:
  std::vector<LayoutAttribute*> lists_;
  uint64_t next_ = 0;
};

}  // namespace widgettest
